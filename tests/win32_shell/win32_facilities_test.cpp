#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "build_settings.h"
#include "shell/embedded_ui.h"
#include "shell/win32/win32_autostart.h"
#include "shell/win32/win32_folders.h"
#include "shell/win32/win32_single_instance.h"
#include "shell/win32/win32_text.h"
#include "shell/win32/win32_tray.h"

namespace bfp::shell {
namespace {

using namespace std::chrono_literals;

std::wstring read_run_value(const std::wstring& name) {
    wchar_t data[1024] = {};
    DWORD size = sizeof data;
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, Win32Autostart::RUN_KEY, name.c_str(),
                                  RRF_RT_REG_SZ, nullptr, data, &size);
    return status == ERROR_SUCCESS ? std::wstring(data) : std::wstring(L"<none>");
}

std::wstring unique_name(const char* base) {
    return widen(std::string(base) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(GetTickCount64()));
}

TEST(Win32Autostart, TheRunEntryHoldsTheQuotedPathAndHidden) {
    std::wstring name = unique_name("Bramblefield Print test");
    Win32Autostart autostart(name, L"C:\\Program Files\\Bramblefield Print\\bramblefield-print.exe",
                             {"--hidden"});
    EXPECT_EQ(autostart.is_enabled().value(), false);

    ASSERT_TRUE(autostart.enable().ok());
    EXPECT_EQ(read_run_value(name),
              L"\"C:\\Program Files\\Bramblefield Print\\bramblefield-print.exe\" --hidden");
    EXPECT_EQ(autostart.is_enabled().value(), true);

    // What Windows starts at log-on reads back as the path and "--hidden".
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(read_run_value(name).c_str(), &argc);
    ASSERT_EQ(argc, 2);
    EXPECT_STREQ(argv[0], L"C:\\Program Files\\Bramblefield Print\\bramblefield-print.exe");
    EXPECT_STREQ(argv[1], L"--hidden");
    LocalFree(argv);

    ASSERT_TRUE(autostart.disable().ok());
    EXPECT_EQ(read_run_value(name), L"<none>");
    EXPECT_EQ(autostart.is_enabled().value(), false);
    EXPECT_TRUE(autostart.disable().ok());
}

TEST(Win32Folders, TheConfigurationFolderIsInRoamingApplicationData) {
    auto dir = roaming_app_config_dir(build::APP_IDENTIFIER);
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    const wchar_t* appdata = _wgetenv(L"APPDATA");
    ASSERT_NE(appdata, nullptr);
    EXPECT_EQ(dir.value(), std::filesystem::path(appdata) / L"com.bramblefield.printagent");
    EXPECT_EQ(narrow(dir.value().filename().wstring()), "com.bramblefield.printagent");
}

TEST(Win32Folders, OnlyWebAddressesReachTheOpener) {
    for (const char* url :
         {"file:///C:/Windows/notepad.exe", "C:\\Windows\\notepad.exe", "javascript:alert(1)",
          "ms-settings:", "\\\\host\\share\\x.exe", "https:", ""}) {
        auto opened = open_web_address(url);
        ASSERT_FALSE(opened.ok()) << url;
        EXPECT_EQ(opened.error().message, "only http and https addresses are opened") << url;
    }
}

struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Handover> received;
    void put(Handover h) {
        std::lock_guard lock(m);
        received.push_back(std::move(h));
        cv.notify_all();
    }
    bool wait_for(std::size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 20s, [&] { return received.size() >= n; });
    }
};

TEST(Win32SingleInstance, TheKeyNamesTheUser) {
    std::string key = narrow(unique_name("com.example.test"));
    Win32SingleInstance first(key);
    ASSERT_TRUE(first.acquire({{"a"}, "C:\\"}).ok());
    auto sid = Win32SingleInstance::current_user_sid();
    ASSERT_TRUE(sid.ok()) << sid.error().message;
    EXPECT_TRUE(sid.value().starts_with(L"S-1-"));
    EXPECT_EQ(first.pipe_name(), L"\\\\.\\pipe\\" + widen(key) + L"-" + sid.value());
}

TEST(Win32SingleInstance, ASecondLaunchHandsOverArgumentsAndFolder) {
    std::string key = narrow(unique_name("com.example.test"));
    Win32SingleInstance first(key);
    auto outcome = first.acquire({{"bramblefield-print.exe"}, "C:\\"});
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    ASSERT_TRUE(std::holds_alternative<Win32SingleInstance::Primary>(outcome.value()));
    Inbox inbox;
    ASSERT_TRUE(first.listen([&](Handover h) { inbox.put(std::move(h)); }).ok());

    Handover sent{
        {"C:\\Program Files\\Bramblefield Print\\bramblefield-print.exe", "--hidden", "Zoë"},
        "C:\\Users\\someone"};
    for (int i = 0; i < 2; ++i) {
        Win32SingleInstance second(key);
        auto handed = second.acquire(sent);
        ASSERT_TRUE(handed.ok()) << handed.error().message;
        EXPECT_TRUE(std::holds_alternative<Win32SingleInstance::HandedOver>(handed.value()));
    }
    ASSERT_TRUE(inbox.wait_for(2));
    EXPECT_EQ(inbox.received[0].args, sent.args);
    EXPECT_EQ(inbox.received[0].cwd, sent.cwd);
    EXPECT_EQ(inbox.received[1].args, sent.args);

    // Once the first lets go, the next launch is the running instance.
    first.release();
    Win32SingleInstance next(key);
    auto again = next.acquire(sent);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_TRUE(std::holds_alternative<Win32SingleInstance::Primary>(again.value()));
}

// Wine's notification area lives in its desktop window, which needs an X
// display (scripts/test runs the Windows suites under xvfb-run).
#define SKIP_WITHOUT_DISPLAY() \
    if (!_wgetenv(L"DISPLAY")) \
    GTEST_SKIP() << "the tray needs an X display under Wine"

TEST(Win32Tray, MouseMessagesAndMenuCommandsReachTheHandlers) {
    SKIP_WITHOUT_DISPLAY();
    std::vector<TrayIconEvent> icon_events;
    std::vector<std::string> chosen;
    TraySpec spec;
    spec.id = "main";
    spec.tooltip = "Bramblefield Print";
    spec.menu = {{"open", "Open Bramblefield Print"}, {"quit", "Quit"}};
    spec.on_icon = [&](const TrayIconEvent& e) { icon_events.push_back(e); };
    spec.on_menu = [&](const std::string& id) { chosen.push_back(id); };
    auto tray = Win32Tray::create(std::move(spec), default_window_icon());
    ASSERT_TRUE(tray.ok()) << tray.error().message;
    HWND window = tray.value()->window();

    SendMessageW(window, Win32Tray::CALLBACK_MESSAGE, Win32Tray::ICON_ID, WM_LBUTTONDOWN);
    SendMessageW(window, Win32Tray::CALLBACK_MESSAGE, Win32Tray::ICON_ID, WM_LBUTTONUP);
    SendMessageW(window, Win32Tray::CALLBACK_MESSAGE, Win32Tray::ICON_ID, WM_LBUTTONDBLCLK);
    ASSERT_EQ(icon_events.size(), 3u);
    EXPECT_EQ(icon_events[0].button, TrayIconEvent::Button::Left);
    EXPECT_FALSE(icon_events[0].released);
    EXPECT_EQ(icon_events[1].kind, TrayIconEvent::Kind::Click);
    EXPECT_TRUE(icon_events[1].released);
    EXPECT_EQ(icon_events[2].kind, TrayIconEvent::Kind::DoubleClick);

    SendMessageW(window, WM_COMMAND, Win32Tray::FIRST_COMMAND + 1, 0);
    SendMessageW(window, WM_COMMAND, Win32Tray::FIRST_COMMAND + 0, 0);
    SendMessageW(window, WM_COMMAND, Win32Tray::FIRST_COMMAND + 7, 0);
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "open"}));
}

TEST(Win32Tray, TheIconComesBackWhenTheTaskBarRestarts) {
    SKIP_WITHOUT_DISPLAY();
    TraySpec spec;
    spec.id = "main";
    spec.tooltip = "Bramblefield Print";
    spec.menu = {{"open", "Open Bramblefield Print"}, {"quit", "Quit"}};
    auto tray = Win32Tray::create(std::move(spec), default_window_icon());
    ASSERT_TRUE(tray.ok()) << tray.error().message;
    Win32Tray& t = *tray.value();
    ASSERT_TRUE(t.icon_present());

    // What a restarted Explorer finds: no icon, then the broadcast.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = t.window();
    data.uID = Win32Tray::ICON_ID;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_FALSE(t.icon_present());
    SendMessageW(t.window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(t.icon_present());
}

TEST(Win32Tray, TheIconImageIsMadeFromTheRgbaBytes) {
    HICON icon = icon_from_rgba(default_window_icon(), 32);
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 32);
    EXPECT_EQ(bm.bmHeight, 32);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    EXPECT_EQ(icon_from_rgba(std::span<const unsigned char>(), 32), nullptr);
}

}  // namespace
}  // namespace bfp::shell
