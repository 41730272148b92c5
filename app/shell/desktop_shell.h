#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/held_value.h"
#include "util/result.h"

// The whole platform contract of the desktop application: event loop, main
// window with its web view, page commands and events, tray, single instance,
// start at log-on and the opener. The program's logic sees only this header;
// each backend (gtk/, win32/, headless/) implements it in its own folder.
namespace bfp::shell {

// A failure of a platform operation, in the platform's own words.
struct ShellError {
    std::string message;
};

template <class T>
using ShellResult = Result<T, ShellError>;

// One page command's answer: the JSON text of the result, or an error text
// that the page receives as the rejection value.
using CommandReply = Result<std::string, std::string>;

// Answers one page command exactly once, from any thread; later answers are
// ignored. Dropping an unanswered responder rejects the command, so a page
// request never hangs.
class Responder {
  public:
    using Send = std::function<void(CommandReply)>;

    Responder() = default;
    explicit Responder(Send send) : state_(std::make_shared<State>(std::move(send))) {}

    void resolve_json(std::string json_text) { answer(CommandReply(std::move(json_text))); }
    void reject(std::string error) { answer(CommandReply(make_err(std::move(error)))); }

  private:
    struct State {
        explicit State(Send s) : send(std::move(s)) {}
        ~State() {
            if (send)
                send(CommandReply(make_err(std::string("command ended without an answer"))));
        }
        std::mutex m;
        Send send;
    };

    void answer(CommandReply reply) {
        if (!state_)
            return;
        Send send;
        {
            std::lock_guard lock(state_->m);
            send = std::move(state_->send);
            state_->send = nullptr;
        }
        if (send)
            send(std::move(reply));
    }

    std::shared_ptr<State> state_;
};

// One request from the page: the command name and its argument object.
struct CommandRequest {
    std::string name;
    json::HeldValue args;
    Responder responder;
};

// Returns whether the command was known. A handler that returns true owns the
// responder (it may have moved the request away to answer later); for false
// the shell rejects the request with its own text for an unknown command.
using CommandHandler = std::function<bool(CommandRequest&)>;

// Called once on the event-loop thread after the main window was created
// hidden; an error is fatal (the shell reports it and ends the process).
using SetupHook = std::function<Result<void, std::string>()>;

struct WindowEvent {
    enum class Kind { CloseRequested, Other };
    Kind kind = Kind::Other;
    std::string window;  // the window's label
    // Set by the handler to keep the window open on a close request.
    bool cancel_close = false;
};
using WindowEventHandler = std::function<void(WindowEvent&)>;

// A second launch's arguments and working folder, delivered on the
// event-loop thread of the running instance.
using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

struct TrayMenuItem {
    std::string id;
    std::string text;
};

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle, None };
    Kind kind = Kind::Click;
    Button button = Button::None;
    bool released = false;  // for clicks: the button went up
};

// The notification-area icon. The menu opens on a right-button release only;
// the icon comes back by itself after the desktop's task bar restarts.
struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
};

// Start at log-on; the registered entry starts the executable with the launch
// arguments the backend was built with ("--hidden").
class Autostart {
  public:
    virtual ~Autostart() = default;
    virtual ShellResult<void> enable() = 0;
    virtual ShellResult<void> disable() = 0;
    virtual ShellResult<bool> is_enabled() = 0;
};

class DesktopShell {
  public:
    virtual ~DesktopShell() = default;

    // Registration; done before run().
    virtual void set_command_handler(CommandHandler handler) = 0;
    virtual void set_setup_hook(SetupHook hook) = 0;
    virtual void set_window_event_handler(WindowEventHandler handler) = 0;
    virtual void set_second_instance_handler(SecondInstanceHandler handler) = 0;

    // Runs the event loop on the calling thread: creates the main window
    // hidden, calls the setup hook, then dispatches until an exit request.
    // Returns the exit code; a fatal start-up error gives a non-zero code.
    virtual int run() = 0;
    // Asks the event loop to end the process with this code; callable from
    // any thread. Removes the tray icon and releases the single-instance lock.
    virtual void request_exit(int code) = 0;

    // Sends an event with a JSON payload to every page. Callable from any
    // thread; never waits for the event loop (it may post and return).
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    // Window operations by label; called on the event-loop thread.
    virtual bool has_window(std::string_view label) = 0;
    virtual ShellResult<void> show_window(std::string_view label) = 0;
    virtual ShellResult<void> hide_window(std::string_view label) = 0;
    virtual ShellResult<void> unminimize_window(std::string_view label) = 0;
    virtual ShellResult<void> focus_window(std::string_view label) = 0;

    // Builds the tray icon; the shell keeps it until the process ends.
    virtual ShellResult<void> create_tray(TraySpec spec) = 0;

    // The per-application configuration folder (roaming application data on
    // Windows, the XDG config folder on Linux, joined with the application
    // identifier). Not created here.
    virtual ShellResult<std::filesystem::path> app_config_dir() = 0;
    // The folder of bundled resources' parent (the executable's folder).
    virtual ShellResult<std::filesystem::path> resource_dir() = 0;
    // The process arguments, the program's own path first.
    virtual std::vector<std::string> process_args() = 0;

    virtual Autostart& autostart() = 0;
    // Opens an address in the user's default browser.
    virtual ShellResult<void> open_url(std::string_view url) = 0;
};

}  // namespace bfp::shell
