#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "updater/update_facility.h"

// The updater's platform for tests: every call is recorded in order; the
// process is not ended and the installer is not run.
namespace bfp::shell {

class HeadlessUpdaterPlatform final : public updater::UpdaterPlatform {
  public:
    struct Start {
        std::filesystem::path installer;
        updater::InstallerKind kind;
        std::vector<std::string> relaunch;
        // The installer's bytes as they stood when it was started.
        std::string bytes;
    };

    explicit HeadlessUpdaterPlatform(std::vector<std::string> args) : args_(std::move(args)) {}

    void exit_cleanup() override;
    void undo_exit_cleanup() override;
    Result<void, std::string> start_installer(const std::filesystem::path& installer,
                                              updater::InstallerKind kind,
                                              const std::vector<std::string>& relaunch) override;
    std::vector<std::string> process_args() override { return args_; }
    void end_process(int code) override;
    void restart() override;

    // --- for tests ---
    // The next starts fail with this text (as ShellExecuteW's error would).
    void fail_starts(std::optional<std::string> message);
    // "exit_cleanup", "undo_exit_cleanup", "start_installer", "end_process 0", "restart".
    std::vector<std::string> calls() const;
    std::vector<Start> starts() const;
    // Waits (real time, bounded) until a call with this text was made.
    bool wait_for_call(const std::string& call,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  private:
    void record(std::string call);

    const std::vector<std::string> args_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::optional<std::string> start_error_;
    std::vector<std::string> calls_;
    std::vector<Start> starts_;
};

}  // namespace bfp::shell
