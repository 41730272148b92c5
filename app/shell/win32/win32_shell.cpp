/*
 * Implements the desktop shell on Windows around a message loop owned by the shell. create
 * resolves the arguments and the executable, then takes the single-instance lock, and a second
 * launch hands over and returns there. It then resolves the folders, sets the task-bar identity,
 * builds the web-view host and attaches it to the new shell's main window. run creates the window,
 * starts the web view, runs the setup hook, begins accepting handovers and pumps the loop until
 * exit. Work from other threads enters through post and run_on_loop. close_down is the shared
 * teardown used by quit, failure, session end, the updater and the destructor. Callbacks that can
 * outlive the shell hold weak pointers.
 */
#include "shell/win32/win32_shell.h"

#include <shellapi.h>

#include <condition_variable>
#include <cstdlib>
#include <system_error>

#include "api/address_rules.h"
#include "build_settings.h"
#include "log/logging.h"
#include "shell/embedded_ui.h"
#include "shell/page_bridge.h"
#include "shell/win32/win32_app_identity.h"
#include "shell/win32/win32_fatal_error.h"
#include "shell/win32/win32_folders.h"
#include "shell/win32/win32_text.h"
#include "shell/win32/win32_ui_clock.h"
#include "updater/portable/installer_command.h"

namespace bfp::shell {

namespace {

// Restart Manager ends the agent to replace its files or the WebView2
// runtime's; Windows starts it again afterwards, hidden as at log-on. Not
// after a crash or a hang (a loop of restarts nobody asked for), nor after a
// reboot, where the log-on entry starts it when the user wants it.
void register_restart() {
    const HRESULT hr = RegisterApplicationRestart(
        widen(build::HIDDEN_ARG).c_str(), RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
    // A failed registration is only logged; the agent runs on without it.
    if (FAILED(hr))
        log::get(log::APP)->warn("Windows will not start the agent again after an update: {}",
                                 win32_error_text(static_cast<DWORD>(hr)));
}

// Gives an empty string when the current folder cannot be read, so a handover still goes ahead
// without it.
std::string working_folder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : narrow(cwd.wstring());
}

// The process arguments as UTF-8, from the wide command line (argv of a
// mingw program is in the ANSI code page).
std::vector<std::string> wide_args(int argc, char** argv) {
    std::vector<std::string> args;
    int count = 0;
    // The array from CommandLineToArgvW must be released with LocalFree. If the call fails, the
    // code falls back to argv, and null entries become empty strings.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        for (int i = 0; i < count; ++i)
            args.push_back(narrow(wide[i]));
        LocalFree(wide);
        return args;
    }
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i] ? argv[i] : "");
    return args;
}

// Only the main window's label is recognised; every other label names no window.
bool is_main(std::string_view label) {
    return label == build::MAIN_WINDOW_LABEL;
}

ShellError no_window(std::string_view label) {
    return ShellError{"there is no window labelled \"" + std::string(label) + "\""};
}

}  // namespace

ShellResult<std::variant<std::shared_ptr<Win32Shell>, Win32Shell::HandedOver>> Win32Shell::create(
    int argc, char** argv, const WebViewHostFactory& make_web_view,
    const std::function<void(const Win32ShellOptions&)>& after_instance,
    std::chrono::milliseconds release_hidden_after) {
    Win32ShellOptions options;
    options.args = wide_args(argc, argv);
    options.release_hidden_after = release_hidden_after;
    auto exe = executable_path();
    if (!exe)
        return make_err(exe.error());
    options.executable = exe.value();

    // Single instance first: a second launch ends here, having created nothing.
    auto instance = std::make_unique<Win32SingleInstance>(std::string(build::APP_IDENTIFIER));
    // When another instance holds the lock, acquire hands it these arguments and the working
    // folder.
    auto outcome = instance->acquire(Handover{options.args, working_folder()});
    if (!outcome)
        return make_err(outcome.error());
    if (std::holds_alternative<Win32SingleInstance::HandedOver>(outcome.value()))
        return {HandedOver{}};

    // An unknown folder fails the setup step, which asks for it first.
    auto config = roaming_app_config_dir(build::APP_IDENTIFIER);
    // A missing config folder is kept as an error rather than failing startup, and
    // app_config_dir() returns it later.
    if (config)
        options.config_dir = config.value();
    else
        options.config_error = config.error();
    if (after_instance)
        after_instance(options);
    // Before the first window, so the task bar groups every one of them.
    if (auto identity = set_process_app_user_model_id(); !identity)
        log::get(log::APP)->warn("{}", identity.error().message);

    auto data = local_app_data_dir(build::APP_IDENTIFIER);
    if (!data)
        return make_err(data.error());
    WebViewHostOptions view_options;
    // The web view's profile data lives under the local app-data folder, in a WebView2 subfolder.
    view_options.user_data_folder = data.value() / L"WebView2";
    view_options.program_folder = options.executable.parent_path();
    view_options.clock = win32_ui_clock();
    auto web_view = make_web_view(view_options);
    if (!web_view)
        return make_err(web_view.error());

    // The shell takes over the instance, and its member loop_ creates its message window on this
    // thread, so create must run on the thread that later calls run().
    auto shell = std::make_shared<Win32Shell>(std::move(options), std::move(instance));
    if (!shell->loop_.ready())
        return make_err(ShellError{"cannot create the shell's message window: " +
                                   win32_error_text(shell->loop_.create_error())});
    // The host is only attached after the readiness check, so a shell without a message window
    // never gets a web view.
    shell->main_window_.set_web_view(make_web_view, std::move(view_options),
                                     std::move(web_view).value());
    return {std::move(shell)};
}

// Members are built in declaration order: options_ comes before autostart_ and main_window_, which
// read it, and loop_ comes before main_window_, whose event callbacks post to it.
Win32Shell::Win32Shell(Win32ShellOptions options, std::unique_ptr<Win32SingleInstance> instance)
    : options_(std::move(options)),
      handovers_(std::move(instance)),
      autostart_(widen(build::PRODUCT_NAME), options_.executable, {std::string(build::HIDDEN_ARG)}),
      main_window_(main_window_events(), win32_ui_clock(), options_.release_hidden_after) {}

// The teardown runs before the message window goes, while tasks can still reach it.
Win32Shell::~Win32Shell() {
    close_down();
    loop_.destroy();
}

ShellResult<std::filesystem::path> Win32Shell::app_config_dir() {
    if (options_.config_error)
        return make_err(*options_.config_error);
    return options_.config_dir;
}

// start() comes before setup so that a stop() made during setup is not overwritten.
int Win32Shell::run() {
    loop_.start();
    auto window = main_window_.create();
    if (!window) {
        // fail tears down and shows the error, and run returns 1 without entering the loop.
        fail(window.error().message);
        return 1;
    }
    auto view = main_window_.start_web_view();
    if (!view) {
        fail(view.error().message);
        return 1;
    }
    if (setup_hook_) {
        auto ready = setup_hook_();
        if (!ready) {
            fail(ready.error());
            return 1;
        }
    }
    // Hand-overs wait in the pipe until setup is done, so every second
    // launch finds the application state in place.
    listen_for_handovers();
    register_restart();

    // run() returns after stop() or WM_QUIT; the teardown then runs here on the loop thread, and
    // the exit code is whatever request_exit or fail stored.
    loop_.run();
    close_down();
    return exit_code_.load();
}

// The loop is stopped first so that, if it is running, it ends after the current dispatch.
void Win32Shell::fail(const std::string& error) {
    loop_.stop();
    close_down();
    show_fatal_error(error);
    exit_code_.store(1);
}

void Win32Shell::listen_for_handovers() {
    // A handover that arrives after the shell is gone posts nothing, and the poster reports false.
    std::weak_ptr<Win32Shell> weak = weak_from_this();
    auto post_to_loop = [weak](std::function<void()> fn) {
        auto shell = weak.lock();
        return shell && shell->post([fn = std::move(fn)](Win32Shell&) { fn(); });
    };
    // Only ever run by a task on this shell's loop.
    handovers_.listen(std::move(post_to_loop),
                      [this](Handover handover) { on_handover(std::move(handover)); });
}

void Win32Shell::close_down() {
    // The order is: new handovers refused, tray icon, window, and the lock last, so a new launch
    // cannot take the lock while the window still exists.
    handovers_.refuse();
    // The icon leaves the notification area before the process goes.
    tray_.reset();
    main_window_.destroy();
    handovers_.release();
}

void Win32Shell::request_exit(int code) {
    // From now on a second launch waits for the lock and starts itself.
    handovers_.refuse();
    exit_code_.store(code);
    // The task runs on the loop thread, stopping the loop and posting WM_QUIT so that GetMessageW
    // wakes up even when no other message is waiting.
    bool posted = post([](Win32Shell& s) {
        s.loop_.stop();
        PostQuitMessage(0);
    });
    if (!posted) {
        // Nothing vetoes an exit: the icon goes and the process ends here.
        if (loop_.on_loop_thread())
            close_down();
        Win32MessageLoop::end_process(code);
    }
}

bool Win32Shell::post(std::function<void(Win32Shell&)> fn) {
    // The loop is this shell's: its tasks never outlive it.
    return loop_.post([this, fn = std::move(fn)] { fn(*this); });
}

void Win32Shell::run_on_loop(const std::function<void(Win32Shell&)>& fn) {
    loop_.run_and_wait([this, fn] { fn(*this); });
}

// The script is built on the caller's thread, and a payload that is not JSON is dropped there;
// delivery happens on the loop.
void Win32Shell::emit(std::string_view event, std::string payload_json) {
    auto script = emit_script(event, payload_json);
    if (!script) {
        log::get(log::APP)->warn("dropped the event {}: its payload is not JSON", event);
        return;
    }
    post([e = std::string(event), s = std::move(*script)](Win32Shell& shell) mutable {
        shell.main_window_.deliver_event(e, std::move(s));
    });
}

void Win32Shell::on_page_message(const std::string& source_url, const std::string& text) {
    // Only the embedded page may command the agent; the host refuses
    // navigation away, and this check holds even if something slipped past.
    if (!address::path_in_origin(source_url, WIN32_UI_ORIGIN)) {
        log::get(log::APP)->warn("ignored a page command from {}",
                                 source_url.empty() ? "an unknown page" : source_url);
        return;
    }
    // The page generation at arrival goes with the answer to main_window_.answer. The reply
    // callback may run on any thread, so it posts back to the loop, and only while the shell still
    // exists.
    const std::uint64_t generation = main_window_.page_generation();
    std::weak_ptr<Win32Shell> weak = weak_from_this();
    dispatch_page_message(text, command_handler_, [weak, generation](std::string script) {
        if (auto shell = weak.lock()) {
            shell->post([script = std::move(script), generation](Win32Shell& s) {
                s.main_window_.answer(script, generation);
            });
        }
    });
}

// Only addresses that opener_accepts allows are passed to the system opener; failures are logged,
// not returned.
void Win32Shell::on_external_link(const std::string& url) {
    if (!address::opener_accepts(url)) {
        log::get(log::APP)->warn("blocked a navigation to {}", url);
        return;
    }
    auto opened = open_url(url);
    if (!opened)
        log::get(log::APP)->warn("could not open {}: {}", url, opened.error().message);
}

// Without a handler the handover is dropped.
void Win32Shell::on_handover(Handover handover) {
    if (second_instance_handler_)
        second_instance_handler_(std::move(handover.args), std::move(handover.cwd));
}

// This is false for any other label, and also once the main window has been destroyed and its hwnd
// is null.
bool Win32Shell::has_window(std::string_view label) {
    return is_main(label) && main_window_.hwnd() != nullptr;
}

// The action is applied through a pointer to member: show_window(MAIN_WINDOW_LABEL) calls
// main_window_.show(), while an unknown label returns the no_window error.
ShellResult<void> Win32Shell::on_window(std::string_view label, void (Win32MainWindow::*act)()) {
    if (!has_window(label))
        return make_err(no_window(label));
    (main_window_.*act)();
    return {};
}

ShellResult<void> Win32Shell::show_window(std::string_view label) {
    return on_window(label, &Win32MainWindow::show);
}

ShellResult<void> Win32Shell::hide_window(std::string_view label) {
    return on_window(label, &Win32MainWindow::hide);
}

ShellResult<void> Win32Shell::unminimize_window(std::string_view label) {
    return on_window(label, &Win32MainWindow::unminimize);
}

ShellResult<void> Win32Shell::focus_window(std::string_view label) {
    if (!has_window(label))
        return make_err(no_window(label));
    // Unlike the other actions, focus reports its own result.
    return main_window_.focus();
}

ShellResult<void> Win32Shell::create_tray(TraySpec spec) {
    // Only one tray icon may exist at a time.
    if (tray_)
        return make_err(ShellError{"the tray icon exists already"});
    // The spec is kept even if creation fails, so undo_exit_cleanup_here can try again with it.
    tray_spec_ = spec;
    auto tray = Win32Tray::create(std::move(spec), default_window_icon(), {}, tray_ending());
    if (!tray)
        return make_err(tray.error());
    tray_ = std::move(tray).value();
    return {};
}

Win32TrayEnding Win32Shell::tray_ending() {
    // Tray callbacks that fire after the shell is gone do nothing.
    std::weak_ptr<Win32Shell> weak = weak_from_this();
    Win32TrayEnding ending;
    ending.on_close = [weak] {
        if (auto s = weak.lock()) {
            log::get(log::APP)->info("asked to close: quitting");
            s->request_exit(0);
        }
    };
    ending.on_session_end = [weak] {
        if (auto s = weak.lock())
            s->end_session();
    };
    return ending;
}

Win32MainWindow::Events Win32Shell::main_window_events() {
    Win32MainWindow::Events events;
    // The handler may set cancel_close; without a handler it stays false and the close goes ahead.
    events.close_requested = [this] {
        WindowEvent event{WindowEvent::Kind::CloseRequested, std::string(build::MAIN_WINDOW_LABEL),
                          false};
        if (window_handler_)
            window_handler_(event);
        return event.cancel_close;
    };
    events.session_end = [this] { end_session(); };
    // Callbacks here capture this directly; they belong to main_window_, a member of this shell.
    events.post = [this](std::function<void()> fn) { return loop_.post(std::move(fn)); };
    events.page_message = [this](const std::string& source_url, const std::string& text) {
        on_page_message(source_url, text);
    };
    events.external_link = [this](const std::string& url) { on_external_link(url); };
    // After fail, WM_QUIT ends a loop that is already running.
    events.cannot_show = [this](const std::string& error) {
        fail(error);
        PostQuitMessage(0);
    };
    return events;
}

// end_process never returns, so the teardown has to happen first.
void Win32Shell::end_session() {
    log::get(log::APP)->info("the session ends: quitting");
    close_down();
    Win32MessageLoop::end_process(0);
}

ShellResult<void> Win32Shell::open_url(std::string_view url) {
    return open_web_address(url);
}

// Reverses close_down step by step. The tray is rebuilt from the saved spec only if it is gone and
// had been created. The window is recreated only if its hwnd is null.
void Win32Shell::undo_exit_cleanup_here() {
    if (!tray_ && tray_spec_) {
        auto tray = Win32Tray::create(*tray_spec_, default_window_icon(), {}, tray_ending());
        if (tray)
            tray_ = std::move(tray).value();
        else
            log::get(log::APP)->warn("could not bring the tray icon back: {}",
                                     tray.error().message);
    }
    if (!main_window_.hwnd()) {
        if (auto window = main_window_.create_again(); !window)
            log::get(log::APP)->warn("could not bring the main window back: {}",
                                     window.error().message);
    }
    // The lock went with the clean-up; a launch in between may hold it now.
    if (handovers_.acquire_again(Handover{options_.args, working_folder()})) {
        listen_for_handovers();
    } else {
        log::get(log::APP)->warn("this instance no longer holds the single-instance lock");
    }
}

void Win32Shell::restart_process() {
    // args[0] is replaced with the full executable path, or added when args is empty, so the new
    // process gets the same arguments with the program named exactly.
    std::vector<std::string> args = options_.args;
    if (args.empty())
        args.push_back(narrow(options_.executable.wstring()));
    else
        args[0] = narrow(options_.executable.wstring());
    std::wstring line = widen(updater::windows_command_line(args));
    // The teardown runs on the loop thread, and this waits (up to the loop's bound) so the lock is
    // normally released before the new process starts.
    run_on_loop([](Win32Shell& s) { s.close_down(); });
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(options_.executable.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                       nullptr, nullptr, &startup, &process)) {
        // Neither handle is needed; this process ends with code 0 whether or not the start
        // succeeded.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        log::get(log::APP)->error("could not start the program again: {}",
                                  win32_error_text(GetLastError()));
    }
    Win32MessageLoop::end_process(0);
}

updater::ShellHooks Win32Shell::updater_hooks() {
    std::weak_ptr<Win32Shell> weak = weak_from_this();
    updater::ShellHooks hooks;
    // Each hook holds only a weak pointer and does nothing once the shell is gone. The two
    // teardown hooks run on the loop and wait for it, while restart runs on the caller's thread.
    hooks.exit_cleanup = [weak] {
        if (auto s = weak.lock())
            s->run_on_loop([](Win32Shell& shell) { shell.close_down(); });
    };
    hooks.undo_exit_cleanup = [weak] {
        if (auto s = weak.lock())
            s->run_on_loop([](Win32Shell& shell) { shell.undo_exit_cleanup_here(); });
    };
    hooks.restart = [weak] {
        if (auto s = weak.lock())
            s->restart_process();
    };
    hooks.process_args = options_.args;
    return hooks;
}

}  // namespace bfp::shell
