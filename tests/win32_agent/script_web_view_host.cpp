/*
 * Implements WebViewHost with a plain child window and files in one folder instead of a browser.
 * create makes the child window, sizes it to the parent, starts a 50 ms poll timer and posts
 * PAGE_LOADED, so the page arrives only after create returns. proc turns that message into the
 * on_created and on_page_loaded events, and each timer tick into take_messages, which reads the
 * lose marker and the numbered message files. create_script_web_view_host takes the folder from
 * BFP_TEST_PAGE_DIR and honours the fail-creates countdown.
 */
#include "script_web_view_host.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "shell/win32/win32_window_owner.h"

namespace bfp::test {

namespace {

constexpr const wchar_t* VIEW_CLASS = L"BramblefieldPrintTestView";
constexpr UINT_PTR POLL_TIMER = 1;
constexpr UINT POLL_MS = 50;
constexpr UINT PAGE_LOADED = WM_APP + 20;

// The next page message to take: one count for the process, so a web view
// made again goes on where the lost one stopped.
int next_message = 1;

void append_line(const std::filesystem::path& file, const std::string& line) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << line << "\n";
}

}  // namespace

ScriptWebViewHost::~ScriptWebViewHost() {
    append_line(folder_ / "released.txt", "released");
    if (view_) {
        // The timer stops before the window goes, so no poll reaches take_messages after this.
        KillTimer(view_, POLL_TIMER);
        SetWindowLongPtrW(view_, GWLP_USERDATA, 0);
        DestroyWindow(view_);
    }
}

shell::ShellResult<void> ScriptWebViewHost::create(HWND parent, shell::WebViewEvents events) {
    events_ = std::move(events);
    parent_ = parent;
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = module;
    wc.lpszClassName = VIEW_CLASS;
    // The result is not checked: from the second host on, the class is already registered and the
    // call fails, but the window below still finds the class.
    RegisterClassExW(&wc);
    append_line(folder_ / "created.txt", "created");
    view_ = CreateWindowExW(0, VIEW_CLASS, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                            module, this);
    if (!view_)
        return make_err(shell::ShellError{"cannot create the test view"});
    fit_to_parent();
    SetTimer(view_, POLL_TIMER, POLL_MS, nullptr);
    // Like WebView2, the document arrives after create() returned.
    PostMessageW(view_, PAGE_LOADED, 0, 0);
    return {};
}

void ScriptWebViewHost::fit_to_parent() {
    RECT client{};
    if (view_ && GetClientRect(parent_, &client))
        MoveWindow(view_, 0, 0, client.right, client.bottom, TRUE);
}

void ScriptWebViewHost::run_script(const std::string& script) {
    append_line(folder_ / "scripts.txt", script);
}

void ScriptWebViewHost::focus() {
    append_line(folder_ / "focus.txt", visible_ ? "shown" : "hidden");
}

void ScriptWebViewHost::take_messages() {
    std::error_code lost;
    // remove answers true only when the file was there, so one lose file is reported once, and no
    // messages are read on that tick.
    if (std::filesystem::remove(folder_ / "lose", lost)) {
        // Like WebView2, the loss is reported from inside the view's own event.
        if (events_.on_lost)
            events_.on_lost(shell::ShellError{"the test view's browser process ended"});
        return;
    }
    // Reads files in number order until the first one missing. They are not deleted; the
    // process-wide count just moves past them. For example, with in-1 and in-2 present and in-3
    // not, two messages go out and the next tick looks for in-3.
    for (;;) {
        const auto file = folder_ / ("in-" + std::to_string(next_message) + ".txt");
        std::error_code ec;
        if (!std::filesystem::exists(file, ec))
            return;
        std::ifstream in(file, std::ios::binary);
        std::string source;
        std::getline(in, source);
        std::ostringstream rest;
        rest << in.rdbuf();
        ++next_message;
        if (events_.on_message)
            events_.on_message(source, rest.str());
    }
}

LRESULT CALLBACK ScriptWebViewHost::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* host = shell::window_owner<ScriptWebViewHost>(hwnd, message, lparam);
    if (host && message == PAGE_LOADED) {
        if (host->events_.on_created)
            host->events_.on_created();
        if (host->events_.on_page_loaded)
            host->events_.on_page_loaded();
        // Written under another name and then renamed, so the test never sees a half-written
        // loaded file.
        std::ofstream(host->folder_ / "loaded.tmp") << "loaded\n";
        std::error_code ec;
        std::filesystem::rename(host->folder_ / "loaded.tmp", host->folder_ / "loaded", ec);
        return 0;
    }
    if (host && message == WM_TIMER && wparam == POLL_TIMER) {
        host->take_messages();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

shell::ShellResult<std::unique_ptr<shell::WebViewHost>> create_script_web_view_host(
    const shell::WebViewHostOptions&) {
    const wchar_t* folder = _wgetenv(L"BFP_TEST_PAGE_DIR");
    if (!folder || !*folder)
        return make_err(shell::ShellError{"BFP_TEST_PAGE_DIR names no folder for the test view"});
    const std::filesystem::path fail_file = std::filesystem::path(folder) / "fail-creates";
    int failing = 0;
    // A missing or unreadable file leaves failing at 0, and the create goes ahead.
    std::ifstream{fail_file} >> failing;
    if (failing > 0) {
        // Counts down by one per refusal: with 2 written, two creates fail, writing 1 and then 0,
        // and the third succeeds.
        std::ofstream(fail_file, std::ios::trunc) << (failing - 1);
        return make_err(shell::ShellError{"the test view cannot be made now"});
    }
    return std::unique_ptr<shell::WebViewHost>(
        std::make_unique<ScriptWebViewHost>(std::filesystem::path(folder)));
}

}  // namespace bfp::test
