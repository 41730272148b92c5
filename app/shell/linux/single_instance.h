#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "shell/desktop_shell.h"
#include "shell/handover_message.h"
#include "shell/linux/app_config_dir.h"

// One running instance per user and application identifier: an exclusive
// lock on a file in a folder only the user can enter, and a Unix socket
// beside it through which a second launch hands over its arguments and
// working folder before it ends.
namespace bfp::shell {

// The folder holding the lock and the socket: $XDG_RUNTIME_DIR/<key> when
// XDG_RUNTIME_DIR is an absolute path, else /tmp/<key>-<uid>. Created with
// mode 0700; an existing one must be a real folder owned by the user with no
// access for anybody else, or it is refused (another user could have made it).
ShellResult<std::filesystem::path> instance_folder(std::string_view key, GetEnv get_env);

class SingleInstance {
  public:
    // This process is now the running instance; the lock is held until the
    // object is destroyed.
    struct Primary {};
    // Another instance runs and has taken the hand-over.
    struct HandedOver {};
    using Outcome = std::variant<Primary, HandedOver>;

    // patience: how long a second launch waits for a running instance that
    // holds the lock but does not answer yet (it may still be starting).
    explicit SingleInstance(std::filesystem::path folder,
                            std::chrono::milliseconds patience = std::chrono::seconds(5));
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock, or hands `handover` to the instance holding it. An
    // instance that holds the lock but does not answer within the patience
    // is an error.
    ShellResult<Outcome> acquire(const Handover& handover);

    // Only for the primary: accepts hand-overs on a thread of its own and
    // calls on_handover there for each one from the same user.
    ShellResult<void> listen(std::function<void(Handover)> on_handover);

    // Stops listening, removes the socket and lets go of the lock.
    void release();

  private:
    void serve(std::function<void(Handover)> on_handover);

    std::filesystem::path folder_;
    std::chrono::milliseconds patience_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::thread listener_;
};

}  // namespace bfp::shell
