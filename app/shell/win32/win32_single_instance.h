#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <variant>

#include "shell/desktop_shell.h"
#include "shell/handover_message.h"
#include "shell/win32/win32_handles.h"

namespace bfp::shell {

// The window-manager call of the hand-over, replaceable so tests can record it.
struct Win32SingleInstanceApi {
    decltype(&::AllowSetForegroundWindow) AllowSetForegroundWindow = ::AllowSetForegroundWindow;
};

// One running instance per user and application identifier: the first
// instance of the named pipe "\\.\pipe\<key>-<user's SID>", which only that
// user may open, is the lock; a second launch connects to it and hands over
// its arguments and working folder before it ends.
class Win32SingleInstance {
  public:
    struct Primary {};
    struct HandedOver {};
    using Outcome = std::variant<Primary, HandedOver>;

    // patience: how long a second launch waits for a busy running instance;
    // quitting_patience: how long it waits for the lock of one that refused
    // the hand-over because it is quitting.
    explicit Win32SingleInstance(
        std::string key, std::chrono::milliseconds patience = std::chrono::seconds(5),
        Win32SingleInstanceApi api = {},
        std::chrono::milliseconds quitting_patience = std::chrono::seconds(30));
    ~Win32SingleInstance();
    Win32SingleInstance(const Win32SingleInstance&) = delete;
    Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;

    ShellResult<Outcome> acquire(const Handover& handover);
    // Only for the primary: takes hand-overs on a thread of its own and calls
    // on_handover there for each. The second launch is told it was taken
    // only when on_handover returns true (it may wait for the event loop);
    // told false, it waits for the lock and becomes the running instance.
    ShellResult<void> listen(std::function<bool(Handover)> on_handover);
    // Stops listening and closes the pipe, which lets the next launch in.
    void release();

    // Empty until acquire() has run.
    const std::wstring& pipe_name() const { return pipe_name_; }

    // The signed-in user's SID as text ("S-1-5-21-...").
    static ShellResult<std::wstring> current_user_sid();

  private:
    // gone: the pipe vanished, the running instance has just ended;
    // refused: it is quitting and did not take the hand-over.
    ShellResult<Outcome> hand_over(const Handover& handover, bool& gone, bool& refused);
    void serve(std::function<bool(Handover)> on_handover);

    std::string key_;
    std::chrono::milliseconds patience_;
    std::chrono::milliseconds quitting_patience_;
    Win32SingleInstanceApi api_;
    std::wstring pipe_name_;
    std::wstring sid_;
    unique_handle pipe_;
    unique_handle stop_;
    std::thread listener_;
};

}  // namespace bfp::shell
