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

constexpr UINT RUN_POSTED = WM_APP + 10;
constexpr const wchar_t* MESSAGE_CLASS = L"BramblefieldPrintMessages";
// How long a second launch's hand-over waits for the event loop; the launch
// itself waits 10 s for the answer.
constexpr auto HANDOVER_WAIT = std::chrono::seconds(5);

// The log reaches its file before the process goes.
[[noreturn]] void end_process_now(int code) {
    log::flush_all();
    std::_Exit(code);
}

// Restart Manager ends the agent to replace its files or the WebView2
// runtime's; Windows starts it again afterwards, hidden as at log-on. Not
// after a crash or a hang (a loop of restarts nobody asked for), nor after a
// reboot, where the log-on entry starts it when the user wants it.
void register_restart() {
    const HRESULT hr = RegisterApplicationRestart(
        widen(build::HIDDEN_ARG).c_str(), RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
    if (FAILED(hr))
        log::get(log::APP)->warn("Windows will not start the agent again after an update: {}",
                                 win32_error_text(static_cast<DWORD>(hr)));
}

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
    auto outcome = instance->acquire(Handover{options.args, working_folder()});
    if (!outcome)
        return make_err(outcome.error());
    if (std::holds_alternative<Win32SingleInstance::HandedOver>(outcome.value()))
        return {HandedOver{}};

    // An unknown folder fails the setup step, which asks for it first.
    auto config = roaming_app_config_dir(build::APP_IDENTIFIER);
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
    view_options.user_data_folder = data.value() / L"WebView2";
    view_options.program_folder = options.executable.parent_path();
    view_options.clock = win32_ui_clock();
    auto web_view = make_web_view(view_options);
    if (!web_view)
        return make_err(web_view.error());

    auto shell = std::make_shared<Win32Shell>(std::move(options), std::move(instance));
    if (!shell->message_window_)
        return make_err(ShellError{"cannot create the shell's message window: " +
                                   win32_error_text(GetLastError())});
    shell->set_web_view(make_web_view, std::move(view_options), std::move(web_view).value());
    return {std::move(shell)};
}

Win32Shell::Win32Shell(Win32ShellOptions options, std::unique_ptr<Win32SingleInstance> instance)
    : options_(std::move(options)),
      instance_(std::move(instance)),
      autostart_(widen(build::PRODUCT_NAME), options_.executable, {std::string(build::HIDDEN_ARG)}),
      loop_thread_(GetCurrentThreadId()),
      clock_(win32_ui_clock()),
      recovery_(clock_, [this] { return make_web_view_again(); }),
      held_events_(clock_, [this](const std::string& script) {
          if (web_view_)
              web_view_->run_script(script);
      }) {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = message_proc;
    wc.hInstance = module;
    wc.lpszClassName = MESSAGE_CLASS;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    message_window_ =
        CreateWindowExW(0, MESSAGE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, this);
}

Win32Shell::~Win32Shell() {
    close_down();
    if (message_window_) {
        SetWindowLongPtrW(message_window_, GWLP_USERDATA, 0);
        DestroyWindow(message_window_);
    }
}

ShellResult<std::filesystem::path> Win32Shell::app_config_dir() {
    if (options_.config_error)
        return make_err(*options_.config_error);
    return options_.config_dir;
}

int Win32Shell::run() {
    running_ = true;
    auto window = create_main_window();
    if (!window) {
        fail(window.error().message);
        return 1;
    }
    auto view = start_web_view();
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

    MSG message;
    while (running_) {
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1)
            break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    running_ = false;
    close_down();
    return exit_code_.load();
}

void Win32Shell::fail(const std::string& error) {
    running_ = false;
    close_down();
    show_fatal_error(error);
    exit_code_.store(1);
}

void Win32Shell::listen_for_handovers() {
    if (!instance_)
        return;
    {
        std::lock_guard lock(handover_gate_->m);
        handover_gate_->closed = false;
    }
    std::weak_ptr<Win32Shell> weak = weak_from_this();
    auto gate = handover_gate_;
    // The listener's thread waits until the event loop took the hand-over or
    // the shell began to quit.
    auto listening = instance_->listen([weak, gate](Handover handover) -> bool {
        auto taken = std::make_shared<std::optional<bool>>();  // guarded by gate->m
        bool posted = false;
        if (auto shell = weak.lock()) {
            posted = shell->post([gate, taken, h = std::move(handover)](Win32Shell& s) mutable {
                bool take = false;
                {
                    std::lock_guard lock(gate->m);
                    take = !gate->closed;
                }
                if (take)
                    s.on_handover(std::move(h));
                {
                    std::lock_guard lock(gate->m);
                    *taken = take;
                }
                gate->cv.notify_all();
            });
        }
        if (!posted)
            return false;
        std::unique_lock lock(gate->m);
        gate->cv.wait_for(lock, HANDOVER_WAIT,
                          [&] { return taken->has_value() || gate->closed; });
        return taken->value_or(false);
    });
    if (!listening)
        log::get(log::APP)->warn("second launches cannot reach this one: {}",
                                 listening.error().message);
}

void Win32Shell::refuse_handovers() {
    {
        std::lock_guard lock(handover_gate_->m);
        handover_gate_->closed = true;
    }
    handover_gate_->cv.notify_all();
}

void Win32Shell::close_down() {
    refuse_handovers();
    // The icon leaves the notification area before the process goes.
    tray_.reset();
    destroy_main_window();
    if (instance_)
        instance_->release();
}

void Win32Shell::request_exit(int code) {
    // From now on a second launch waits for the lock and starts itself.
    refuse_handovers();
    exit_code_.store(code);
    bool posted = post([](Win32Shell& s) {
        s.running_ = false;
        PostQuitMessage(0);
    });
    if (!posted) {
        // Nothing vetoes an exit: the icon goes and the process ends here.
        if (GetCurrentThreadId() == loop_thread_)
            close_down();
        end_process_now(code);
    }
}

bool Win32Shell::post(std::function<void(Win32Shell&)> fn) {
    {
        std::lock_guard lock(posted_m_);
        posted_.push_back(std::move(fn));
    }
    if (PostMessageW(message_window_, RUN_POSTED, 0, 0))
        return true;
    log::get(log::APP)->error("could not reach the event loop: {}",
                              win32_error_text(GetLastError()));
    return false;
}

void Win32Shell::drain_posted() {
    for (;;) {
        std::function<void(Win32Shell&)> fn;
        {
            std::lock_guard lock(posted_m_);
            if (posted_.empty())
                return;
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        try {
            fn(*this);
        } catch (const std::exception& e) {
            log::get(log::APP)->error("event-loop task failed: {}", e.what());
        } catch (...) {
            log::get(log::APP)->error("event-loop task failed");
        }
    }
}

LRESULT CALLBACK Win32Shell::message_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* shell = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (shell && message == RUN_POSTED) {
        shell->drain_posted();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32Shell::run_on_loop(const std::function<void(Win32Shell&)>& fn) {
    if (GetCurrentThreadId() == loop_thread_) {
        fn(*this);
        return;
    }
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    post([fn, done](Win32Shell& s) {
        fn(s);
        std::lock_guard lock(done->m);
        done->done = true;
        done->cv.notify_all();
    });
    // Bounded: a loop that no longer runs must not hold the install up.
    std::unique_lock lock(done->m);
    if (!done->cv.wait_for(lock, std::chrono::seconds(10), [&] { return done->done; }))
        log::get(log::APP)->warn("the event loop did not run the exit clean-up in time");
}

void Win32Shell::emit(std::string_view event, std::string payload_json) {
    auto script = emit_script(event, payload_json);
    if (!script) {
        log::get(log::APP)->warn("dropped the event {}: its payload is not JSON", event);
        return;
    }
    post([e = std::string(event), s = std::move(*script)](Win32Shell& shell) mutable {
        shell.deliver_event(e, std::move(s));
    });
}

bool Win32Shell::window_hidden() const {
    return !window_ || !IsWindowVisible(window_);
}

void Win32Shell::deliver_event(const std::string& event, std::string script) {
    if (!web_view_)
        return;  // a new page asks get_state
    if (window_hidden()) {
        held_events_.hold(event, std::move(script));
        return;
    }
    held_events_.flush();
    web_view_->run_script(script);
}

void Win32Shell::on_page_message(const std::string& source_url, const std::string& text) {
    // Only the embedded page may command the agent; the host refuses
    // navigation away, and this check holds even if something slipped past.
    if (!address::path_in_origin(source_url, WIN32_UI_ORIGIN)) {
        log::get(log::APP)->warn("ignored a page command from {}",
                                 source_url.empty() ? "an unknown page" : source_url);
        return;
    }
    const std::uint64_t generation = page_generation_;
    std::weak_ptr<Win32Shell> weak = weak_from_this();
    dispatch_page_message(text, command_handler_, [weak, generation](std::string script) {
        if (auto shell = weak.lock()) {
            shell->post([script = std::move(script), generation](Win32Shell& s) {
                s.run_page_script(script, generation);
            });
        }
    });
}

void Win32Shell::on_external_link(const std::string& url) {
    if (!address::opener_accepts(url)) {
        log::get(log::APP)->warn("blocked a navigation to {}", url);
        return;
    }
    auto opened = open_url(url);
    if (!opened)
        log::get(log::APP)->warn("could not open {}: {}", url, opened.error().message);
}

void Win32Shell::run_page_script(const std::string& script, std::uint64_t page_generation) {
    if (!web_view_ || page_generation != page_generation_)
        return;
    // Held events came before this answer; they keep their order.
    held_events_.flush();
    web_view_->run_script(script);
}

void Win32Shell::on_handover(Handover handover) {
    if (second_instance_handler_)
        second_instance_handler_(std::move(handover.args), std::move(handover.cwd));
}

bool Win32Shell::has_window(std::string_view label) {
    return is_main(label) && window_ != nullptr;
}

ShellResult<void> Win32Shell::show_window(std::string_view label) {
    if (!has_window(label))
        return make_err(no_window(label));
    ShowWindow(window_, SW_SHOW);
    release_timer_.reset();
    if (!web_view_)
        recovery_.try_now();  // at once: the user is looking
    if (web_view_) {
        web_view_->set_visible(true);
        held_events_.flush();
        web_view_->focus();
    }
    return {};
}

ShellResult<void> Win32Shell::hide_window(std::string_view label) {
    if (!has_window(label))
        return make_err(no_window(label));
    ShowWindow(window_, SW_HIDE);
    if (web_view_)
        web_view_->set_visible(false);
    release_later();
    return {};
}

ShellResult<void> Win32Shell::unminimize_window(std::string_view label) {
    if (!has_window(label))
        return make_err(no_window(label));
    if (IsIconic(window_))
        ShowWindow(window_, SW_RESTORE);
    return {};
}

ShellResult<void> Win32Shell::focus_window(std::string_view label) {
    if (!has_window(label))
        return make_err(no_window(label));
    // Windows may refuse the foreground to a background process; the task
    // bar button then flashes instead, which is the system's rule.
    const bool foreground = SetForegroundWindow(window_) != FALSE;
    if (foreground)
        SetFocus(window_);
    // The keys go to the page, not to the frame around it.
    if (web_view_)
        web_view_->focus();
    if (!foreground)
        return make_err(ShellError{"the window could not take the focus"});
    return {};
}

ShellResult<void> Win32Shell::create_tray(TraySpec spec) {
    if (tray_)
        return make_err(ShellError{"the tray icon exists already"});
    tray_spec_ = spec;
    auto tray = Win32Tray::create(std::move(spec), default_window_icon(), {}, tray_ending());
    if (!tray)
        return make_err(tray.error());
    tray_ = std::move(tray).value();
    return {};
}

Win32TrayEnding Win32Shell::tray_ending() {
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

void Win32Shell::end_session() {
    log::get(log::APP)->info("the session ends: quitting");
    close_down();
    end_process_now(0);
}

ShellResult<void> Win32Shell::open_url(std::string_view url) {
    return open_web_address(url);
}

void Win32Shell::undo_exit_cleanup_here() {
    if (!tray_ && tray_spec_) {
        auto tray = Win32Tray::create(*tray_spec_, default_window_icon(), {}, tray_ending());
        if (tray)
            tray_ = std::move(tray).value();
        else
            log::get(log::APP)->warn("could not bring the tray icon back: {}",
                                     tray.error().message);
    }
    if (!window_) {
        auto window = create_main_window();
        if (window) {
            // Its web view comes the way a lost one does, with the same retries.
            recovery_.released();
            recovery_.try_now();
        } else {
            log::get(log::APP)->warn("could not bring the main window back: {}",
                                     window.error().message);
        }
    }
    // The lock went with the clean-up; a launch in between may hold it now.
    auto instance = std::make_unique<Win32SingleInstance>(std::string(build::APP_IDENTIFIER));
    auto outcome = instance->acquire(Handover{options_.args, working_folder()});
    if (outcome && std::holds_alternative<Win32SingleInstance::Primary>(outcome.value())) {
        instance_ = std::move(instance);
        listen_for_handovers();
    } else {
        log::get(log::APP)->warn("this instance no longer holds the single-instance lock");
    }
}

void Win32Shell::restart_process() {
    std::vector<std::string> args = options_.args;
    if (args.empty())
        args.push_back(narrow(options_.executable.wstring()));
    else
        args[0] = narrow(options_.executable.wstring());
    std::wstring line = widen(updater::windows_command_line(args));
    run_on_loop([](Win32Shell& s) { s.close_down(); });
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(options_.executable.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                       nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        log::get(log::APP)->error("could not start the program again: {}",
                                  win32_error_text(GetLastError()));
    }
    end_process_now(0);
}

updater::ShellHooks Win32Shell::updater_hooks() {
    std::weak_ptr<Win32Shell> weak = weak_from_this();
    updater::ShellHooks hooks;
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
