#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bfp::test {

// Polls until done() holds; false when it did not within the timeout.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The test agent's page, driven through the files of its test web view
// (tests/win32_agent/script_web_view_host.h) in a folder of the test's.
class TestPage {
  public:
    // page_url: the address of the embedded page, whose commands count.
    TestPage(std::filesystem::path folder, std::string page_url)
        : folder_(std::move(folder)), page_url_(std::move(page_url)) {}

    const std::filesystem::path& folder() const { return folder_; }
    // One page message as the page posts it, from the document at source.
    void post(const std::string& source, const std::string& text);
    // Lines of the scripts the shell ran in the page.
    std::vector<std::string> scripts() const;
    // The answer script of command id, once there.
    std::optional<std::string> answer(std::int64_t id) const;
    // Sends a page command from the embedded page and waits for its answer script.
    std::string command(const std::string& cmd, nlohmann::json args = nlohmann::json::object());
    // The newest "agent-state" record the page received.
    std::optional<nlohmann::json> last_state() const;

  private:
    std::filesystem::path folder_;
    std::string page_url_;
    int messages_ = 0;
    std::int64_t commands_ = 0;
};

}  // namespace bfp::test
