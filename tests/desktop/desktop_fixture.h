#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

// The real executable on a virtual screen: every test gets an Xvfb server of
// its own, a fresh home, configuration and runtime folder, and the program's
// test hooks writing into a folder the test reads (see
// app/shell/gtk/gtk_test_hooks.h).
namespace bfp::test {

// A child process with its standard output and error in a file.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::filesystem::path& output);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // The exit code once the process ended within the timeout; none while it
    // runs (or when it was killed by a signal).
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    void terminate();

  private:
    int pid_ = -1;
    std::optional<int> status_;
};

class DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<std::string> app_env() const;
    // Starts the executable with these arguments (its own path comes first).
    std::unique_ptr<Child> launch(const std::vector<std::string>& args,
                                  const std::string& log_name);
    // A second launch that must hand over and end with code 0.
    void launch_again(const std::vector<std::string>& args);

    // Waits until the hook file satisfies pred; returns its last content.
    bool wait_for_file(const std::string& name, const std::function<bool(const std::string&)>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool wait_for_page(const std::string& text);
    bool wait_for_window(const std::string& state);
    // "loaded" or "released".
    bool wait_for_web_view(const std::string& state);
    // Writes the program's config.json before it starts.
    void write_config(const std::string& json);
    std::string hook_file(const std::string& name) const;
    std::string app_log() const;
    void screenshot(const std::string& name);

    TempFolder dir;
    std::string display;
    std::unique_ptr<Child> xvfb;
    std::unique_ptr<Child> app;
    int launches = 0;
};

}  // namespace bfp::test
