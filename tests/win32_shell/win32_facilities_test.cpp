/*
 * Tests the Windows shell helpers against the live system. It covers autostart entries under the
 * current user's Run key and their StartupApproved marks, the process's app user model identifier,
 * the roaming configuration folder, the web-address opener, the named-pipe single-instance lock
 * with its hand-over of arguments and folder, and the notification-area icon. Registry tests build
 * value names from the process id and tick count, so separate runs touch separate values, and they
 * remove what they wrote through disable() and delete_approved_value. Single-instance tests put
 * the running instance and later launches on one key inside this process and collect hand-overs in
 * an Inbox.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "shell/embedded_ui.h"
#include "shell/win32/win32_app_identity.h"
#include "shell/win32/win32_autostart.h"
#include "shell/win32/win32_folders.h"
#include "shell/win32/win32_single_instance.h"
#include "shell/win32/win32_text.h"
#include "shell/win32/win32_tray.h"
#include "support/inbox.h"
#include "wine_display.h"

namespace bfp::shell {
namespace {

using namespace std::chrono_literals;

std::wstring read_run_value(const std::wstring& name) {
    wchar_t data[1024] = {};
    // RegGetValueW takes the size in bytes, not characters: 1024 wide characters give 2048.
    DWORD size = sizeof data;
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, Win32Autostart::RUN_KEY, name.c_str(),
                                  RRF_RT_REG_SZ, nullptr, data, &size);
    return status == ERROR_SUCCESS ? std::wstring(data) : std::wstring(L"<none>");
}

// Gives names such as base-4120-9876543 from the process id and the milliseconds since boot, so
// values left by another run or process do not clash.
std::wstring unique_name(const char* base) {
    return widen(std::string(base) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(GetTickCount64()));
}

TEST(Win32Autostart, TheRunEntryHoldsTheQuotedPathAndHidden) {
    std::wstring name = unique_name("Bramblefield Print test");
    // The path contains spaces, so the stored line is expected to quote it; unquoted, it would
    // split at "Program".
    Win32Autostart autostart(name, L"C:\\Program Files\\Bramblefield Print\\bramblefield-print.exe",
                             {"--hidden"});
    // A fresh unique name has no Run value yet, so is_enabled() starts false.
    EXPECT_EQ(autostart.is_enabled().value(), false);

    ASSERT_TRUE(autostart.enable().ok());
    EXPECT_EQ(read_run_value(name),
              L"\"C:\\Program Files\\Bramblefield Print\\bramblefield-print.exe\" --hidden");
    EXPECT_EQ(autostart.is_enabled().value(), true);

    // What Windows starts at log-on reads back as the path and "--hidden".
    int argc = 0;
    // CommandLineToArgvW splits the stored line the way the started program would see it: the
    // quotes keep the spaced path whole as argv[0], which gives exactly 2 entries.
    LPWSTR* argv = CommandLineToArgvW(read_run_value(name).c_str(), &argc);
    ASSERT_EQ(argc, 2);
    EXPECT_STREQ(argv[0], L"C:\\Program Files\\Bramblefield Print\\bramblefield-print.exe");
    EXPECT_STREQ(argv[1], L"--hidden");
    // The array and its strings come back as one block, released with LocalFree.
    LocalFree(argv);

    ASSERT_TRUE(autostart.disable().ok());
    EXPECT_EQ(read_run_value(name), L"<none>");
    EXPECT_EQ(autostart.is_enabled().value(), false);
    // A second disable() on a value that is already gone must still succeed.
    EXPECT_TRUE(autostart.disable().ok());
}

// ASSERT_EQ in a void helper returns only from the helper, so a failed write marks the test failed
// while the caller goes on.
void write_value(const wchar_t* key, const std::wstring& name, DWORD type, const void* data,
                 std::size_t size) {
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, key, name.c_str(), type, data, static_cast<DWORD>(size)),
        ERROR_SUCCESS);
}

void write_run_value(const std::wstring& name, const std::wstring& line) {
    // The size is in bytes and includes the terminating null: "ab" gives (2 + 1) * 2 = 6.
    write_value(Win32Autostart::RUN_KEY, name, REG_SZ, line.c_str(),
                (line.size() + 1) * sizeof(wchar_t));
}

void write_approved_value(const std::wstring& name, const std::vector<BYTE>& data) {
    write_value(Win32Autostart::APPROVED_KEY, name, REG_BINARY, data.data(), data.size());
}

void delete_approved_value(const std::wstring& name) {
    // The result is ignored, because this is cleanup and the value may never have been written.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, Win32Autostart::APPROVED_KEY, name.c_str());
}

// The first byte of the value, or -1 when there is none.
int approved_flag(const std::wstring& name) {
    BYTE data[64] = {};
    DWORD size = sizeof data;
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, Win32Autostart::APPROVED_KEY, name.c_str(),
                                  RRF_RT_REG_BINARY, nullptr, data, &size);
    // A failed read, such as an absent value or one over 64 bytes, also yields -1.
    return status == ERROR_SUCCESS && size > 0 ? data[0] : -1;
}

// What Task Manager writes: four flag bytes, then a FILETIME (zero when enabled).
std::vector<BYTE> approved(BYTE flag, bool stamped) {
    // Twelve bytes: the flag in byte 0, three zero bytes, then eight bytes for the time at offsets
    // 4 to 11.
    std::vector<BYTE> v = {flag, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (stamped) {
        const BYTE when[8] = {0xd4, 0x0d, 0x43, 0x8d, 0xc8, 0x3b, 0xd9, 0x01};
        std::copy(std::begin(when), std::end(when), v.begin() + 4);
    }
    return v;
}

TEST(Win32Autostart, AnEntrySwitchedOffInTaskManagerIsNotEnabled) {
    struct Case {
        const char* what;
        std::optional<std::vector<BYTE>> value;
        bool enabled;
    };
    // Flags 02 and 06 must read as enabled, 03 and 07 as disabled, and no StartupApproved value at
    // all as enabled.
    const Case cases[] = {
        {"no StartupApproved value", std::nullopt, true},
        {"enabled (02)", approved(0x02, false), true},
        {"enabled (06)", approved(0x06, false), true},
        {"disabled (03)", approved(0x03, true), false},
        {"disabled (07)", approved(0x07, true), false},
    };
    for (const Case& c : cases) {
        std::wstring name = unique_name("Bramblefield Print approved");
        Win32Autostart autostart(name, L"C:\\Bramblefield Print\\bramblefield-print.exe",
                                 {"--hidden"});
        if (c.value)
            write_approved_value(name, *c.value);
        // Without the Run entry a mark means nothing: nothing would start.
        EXPECT_EQ(autostart.is_enabled().value(), false) << c.what;
        // The Run entry as an earlier enable() left it, before Task Manager's mark.
        write_run_value(name, autostart.command_line());

        auto enabled = autostart.is_enabled();
        ASSERT_TRUE(enabled.ok()) << c.what << ": " << enabled.error().message;
        EXPECT_EQ(enabled.value(), c.enabled) << c.what;
        // Both values are removed, so nothing is left behind for later runs.
        ASSERT_TRUE(autostart.disable().ok());
        delete_approved_value(name);
    }
}

TEST(Win32Autostart, EnablingClearsTheDisabledMarkOfOurEntryOnly) {
    std::wstring ours = unique_name("Bramblefield Print ours");
    std::wstring other = unique_name("Someone else's program");
    // Both names get a disabled mark, so the test can show that enable() removes only the one
    // named for this autostart.
    write_approved_value(ours, approved(0x03, true));
    write_approved_value(other, approved(0x03, true));
    Win32Autostart autostart(ours, L"C:\\Bramblefield Print\\bramblefield-print.exe", {"--hidden"});

    ASSERT_TRUE(autostart.enable().ok());
    // -1 means enable() deleted the disabled mark rather than rewriting its flag.
    EXPECT_EQ(approved_flag(ours), -1);
    EXPECT_EQ(autostart.is_enabled().value(), true);
    EXPECT_EQ(approved_flag(other), 0x03);

    // An enabled mark is not ours to change.
    write_approved_value(ours, approved(0x06, false));
    ASSERT_TRUE(autostart.enable().ok());
    // An enabled mark (0x06) survives enable() unchanged.
    EXPECT_EQ(approved_flag(ours), 0x06);
    EXPECT_EQ(autostart.is_enabled().value(), true);

    // Switched off again in Task Manager: the page sees it, and a switch on
    // from the page wins over it.
    write_approved_value(ours, approved(0x07, true));
    EXPECT_EQ(autostart.is_enabled().value(), false);
    ASSERT_TRUE(autostart.enable().ok());
    EXPECT_EQ(autostart.is_enabled().value(), true);

    ASSERT_TRUE(autostart.disable().ok());
    delete_approved_value(ours);
    delete_approved_value(other);
}

TEST(Win32AppIdentity, TheProcessTakesTheIdentifierOfTheInstallersShortcut) {
    const std::wstring id = app_user_model_id();
    // The identifier must match the build setting the installer's shortcut uses, or the shell
    // would not group the process with that shortcut.
    EXPECT_EQ(id, widen(build::APP_USER_MODEL_ID));
    // Windows' rules for the identifier: at most 128 characters, no spaces.
    EXPECT_LE(id.size(), 128u);
    EXPECT_EQ(id.find(L' '), std::wstring::npos);
    ASSERT_TRUE(set_process_app_user_model_id());
    // Wine keeps the identifier but does not answer for it; Windows does.
    PWSTR read = nullptr;
    const HRESULT hr = GetCurrentProcessExplicitAppUserModelID(&read);
    // E_NOTIMPL skips the read-back. Every other result must succeed and return the same string.
    if (hr != E_NOTIMPL) {
        ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        EXPECT_EQ(std::wstring(read), id);
        // The returned string is COM task memory that the caller must free.
        CoTaskMemFree(read);
    }
}

TEST(Win32Folders, TheConfigurationFolderIsInRoamingApplicationData) {
    auto dir = roaming_app_config_dir(build::APP_IDENTIFIER);
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    const wchar_t* appdata = _wgetenv(L"APPDATA");
    ASSERT_NE(appdata, nullptr);
    // The expected folder is %APPDATA% joined with the identifier, so the test also checks that
    // build::APP_IDENTIFIER is that literal.
    EXPECT_EQ(dir.value(), std::filesystem::path(appdata) / L"com.bramblefield.printagent");
    EXPECT_EQ(narrow(dir.value().filename().wstring()), "com.bramblefield.printagent");
}

TEST(Win32Folders, OnlyWebAddressesReachTheOpener) {
    // All of these, including a bare "https:" with nothing after the scheme and the empty string,
    // must be refused with the one message.
    for (const char* url :
         {"file:///C:/Windows/notepad.exe", "C:\\Windows\\notepad.exe", "javascript:alert(1)",
          "ms-settings:", "\\\\host\\share\\x.exe", "https:", ""}) {
        auto opened = open_web_address(url);
        ASSERT_FALSE(opened.ok()) << url;
        EXPECT_EQ(opened.error().message, "only http and https addresses are opened") << url;
    }
}

using Inbox = test::Inbox<Handover>;

TEST(Win32SingleInstance, TheKeyNamesTheUser) {
    std::string key = narrow(unique_name("com.example.test"));
    Win32SingleInstance first(key);
    ASSERT_TRUE(first.acquire({{"a"}, "C:\\"}).ok());
    auto sid = Win32SingleInstance::current_user_sid();
    ASSERT_TRUE(sid.ok()) << sid.error().message;
    EXPECT_TRUE(sid.value().starts_with(L"S-1-"));
    // The pipe name is \\.\pipe\, then the key, a dash and the user's SID string, so each user on
    // the machine gets a separate pipe for the same key.
    EXPECT_EQ(first.pipe_name(), L"\\\\.\\pipe\\" + widen(key) + L"-" + sid.value());
}

TEST(Win32SingleInstance, ASecondLaunchHandsOverArgumentsAndFolder) {
    std::string key = narrow(unique_name("com.example.test"));
    Win32SingleInstance first(key);
    auto outcome = first.acquire({{"bramblefield-print.exe"}, "C:\\"});
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    ASSERT_TRUE(std::holds_alternative<Win32SingleInstance::Primary>(outcome.value()));
    Inbox inbox;
    // The listener returns true to accept each hand-over.
    ASSERT_TRUE(first.listen([&](Handover h) {
        inbox.put(std::move(h));
        return true;
    }).ok());

    // A spaced path and a non-ASCII argument check that the hand-over keeps both intact across the
    // pipe.
    Handover sent{
        {"C:\\Program Files\\Bramblefield Print\\bramblefield-print.exe", "--hidden", "Zoë"},
        "C:\\Users\\someone"};
    // Two launches in a row each find the lock held and hand over; each must report HandedOver.
    for (int i = 0; i < 2; ++i) {
        Win32SingleInstance second(key);
        auto handed = second.acquire(sent);
        ASSERT_TRUE(handed.ok()) << handed.error().message;
        EXPECT_TRUE(std::holds_alternative<Win32SingleInstance::HandedOver>(handed.value()));
    }
    // The listener fills the inbox outside acquire(), so the test waits for both hand-overs before
    // reading received.
    ASSERT_TRUE(inbox.wait_for(2));
    EXPECT_EQ(inbox.received[0].args, sent.args);
    EXPECT_EQ(inbox.received[0].cwd, sent.cwd);
    EXPECT_EQ(inbox.received[1].args, sent.args);

    // Once the first lets go, the next launch is the running instance.
    first.release();
    // Once release() has dropped the lock, a new instance on the same key becomes Primary.
    Win32SingleInstance next(key);
    auto again = next.acquire(sent);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_TRUE(std::holds_alternative<Win32SingleInstance::Primary>(again.value()));
}

// "Quit" and a new launch at the same moment: the quitting instance refuses
// the hand-over, and the launch waits for the lock and runs itself.
TEST(Win32SingleInstance, ALaunchRefusedByAQuittingInstanceWaitsForTheLockAndRuns) {
    std::string key = narrow(unique_name("com.example.test"));
    Win32SingleInstance first(key);
    ASSERT_TRUE(first.acquire({{"bramblefield-print.exe"}, "C:\\"}).ok());
    std::mutex m;
    std::condition_variable cv;
    int refused = 0;
    ASSERT_TRUE(first
                    .listen([&](Handover) {
                        std::lock_guard lock(m);
                        ++refused;
                        cv.notify_all();
                        // Returning false refuses the hand-over, which is what an instance that is
                        // quitting does.
                        return false;
                    })
                    .ok());

    std::optional<std::string> error;
    bool primary = false;
    // acquire() does not return until the refused launch gets the lock, so it runs on its own
    // thread. The main thread waits for the first refusal before calling release(), which fixes
    // the order: refusal, then release, then the launch takes the lock.
    std::thread launch([&] {
        Win32SingleInstance second(key);
        auto outcome = second.acquire({{"bramblefield-print.exe"}, "C:\\"});
        if (!outcome)
            error = outcome.error().message;
        else
            primary = std::holds_alternative<Win32SingleInstance::Primary>(outcome.value());
    });
    {
        std::unique_lock lock(m);
        // Waits at most 20 seconds. The predicate guards against spurious wake-ups and against a
        // notify that came before the wait.
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return refused > 0; });
    }
    first.release();
    launch.join();
    EXPECT_GE(refused, 1);
    // The streamed *error is evaluated only when the check fails, and that happens only when error
    // holds a message.
    EXPECT_FALSE(error) << *error;
    EXPECT_TRUE(primary) << "the refused launch did not become the running instance";
}

// What the second launch granted through AllowSetForegroundWindow, and how
// many hand-overs the running instance had received at that moment.
struct ForegroundGrants {
    // The process ids passed to each AllowSetForegroundWindow call, in call order.
    std::vector<DWORD> pids;
    // For each grant, the inbox size at that moment, which shows whether a hand-over had already
    // arrived.
    std::vector<std::size_t> received_before;
    Inbox* inbox = nullptr;
};
ForegroundGrants* grants = nullptr;

BOOL WINAPI record_foreground_grant(DWORD pid) {
    grants->pids.push_back(pid);
    // The inbox's own mutex is taken so its size is read consistently with the listener, which
    // adds to received.
    std::lock_guard lock(grants->inbox->m);
    grants->received_before.push_back(grants->inbox->received.size());
    return TRUE;
}

TEST(Win32SingleInstance, TheSecondLaunchLetsTheRunningInstanceTakeTheForeground) {
    std::string key = narrow(unique_name("com.example.test"));
    Win32SingleInstance first(key);
    ASSERT_TRUE(first.acquire({{"bramblefield-print.exe"}, "C:\\"}).ok());
    Inbox inbox;
    ASSERT_TRUE(first.listen([&](Handover h) {
        inbox.put(std::move(h));
        return true;
    }).ok());

    ForegroundGrants recorded;
    recorded.inbox = &inbox;
    grants = &recorded;
    Win32SingleInstanceApi api;
    // Only this entry of the API table is replaced; the rest keep their defaults.
    api.AllowSetForegroundWindow = record_foreground_grant;
    Win32SingleInstance second(key, std::chrono::seconds(5), api);
    auto handed = second.acquire({{"bramblefield-print.exe", "--hidden"}, "C:\\"});
    // Cleared right after acquire(), so the pointer never outlives recorded.
    grants = nullptr;
    ASSERT_TRUE(handed.ok()) << handed.error().message;
    EXPECT_TRUE(std::holds_alternative<Win32SingleInstance::HandedOver>(handed.value()));

    // The running instance is this test process; the right is granted before
    // the hand-over goes out, so it is there when the window is shown.
    EXPECT_EQ(recorded.pids, std::vector<DWORD>{GetCurrentProcessId()});
    // {0} shows the grant came before any hand-over had reached the running instance.
    EXPECT_EQ(recorded.received_before, std::vector<std::size_t>{0});
    ASSERT_TRUE(inbox.wait_for(1));
}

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

    // These imitate the shell's callback messages: wParam carries the icon id and lParam the mouse
    // message.
    SendMessageW(window, Win32Tray::CALLBACK_MESSAGE, Win32Tray::ICON_ID, WM_LBUTTONDOWN);
    SendMessageW(window, Win32Tray::CALLBACK_MESSAGE, Win32Tray::ICON_ID, WM_LBUTTONUP);
    SendMessageW(window, Win32Tray::CALLBACK_MESSAGE, Win32Tray::ICON_ID, WM_LBUTTONDBLCLK);
    // Each mouse message gives one event: a left press that is not released, a release reported as
    // a Click, then a DoubleClick.
    ASSERT_EQ(icon_events.size(), 3u);
    EXPECT_EQ(icon_events[0].button, TrayIconEvent::Button::Left);
    EXPECT_FALSE(icon_events[0].released);
    EXPECT_EQ(icon_events[1].kind, TrayIconEvent::Kind::Click);
    EXPECT_TRUE(icon_events[1].released);
    EXPECT_EQ(icon_events[2].kind, TrayIconEvent::Kind::DoubleClick);

    // Command ids are FIRST_COMMAND plus the menu index, so +1 is "quit" and +0 is "open". The id
    // at +7 has no menu entry and must reach no handler.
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
    // Deleting the icon directly leaves the tray as a restarted Explorer finds it, with the icon
    // gone.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_FALSE(t.icon_present());
    // RegisterWindowMessageW returns the same id for the same string in every process, which is
    // how the tray window recognises the broadcast and adds its icon again.
    SendMessageW(t.window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(t.icon_present());
}

TEST(Win32Tray, TheIconImageIsMadeFromTheRgbaBytes) {
    // The icon is built from the default RGBA bytes at 32 pixels square.
    HICON icon = icon_from_rgba(default_window_icon(), 32);
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    // GetIconInfo hands back new colour and mask bitmaps that the caller must delete, which is why
    // both are deleted below.
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 32);
    EXPECT_EQ(bm.bmHeight, 32);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    // Empty RGBA input yields nullptr instead of an icon.
    EXPECT_EQ(icon_from_rgba(std::span<const unsigned char>(), 32), nullptr);
}

}  // namespace
}  // namespace bfp::shell
