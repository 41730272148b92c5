#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "shell/win32/web_view_host.h"
#include "shell/win32/win32_fatal_error.h"
#include "shell/win32/win32_folders.h"
#include "shell/win32/win32_single_instance.h"
#include "shell/win32/win32_text.h"
#include "shell/win32/win32_tray.h"
#include "support/capture_queue.h"
#include "support/fake_service.h"
#include "support/pairing_service.h"
#include "support/pdf_fixtures.h"
#include "support/temp_folder.h"
#include "support/windows/grey_picture.h"
#include "support/windows/process.h"
#include "support/windows/test_page.h"

// The Windows program under Wine: the shipped executable from the dist folder,
// and its test variant, whose only difference is the web view (see
// tests/win32_agent/script_web_view_host.h). Everything is driven as a user
// or Windows would: page messages, window and tray-menu messages.
namespace bfp::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::filesystem::path PRODUCT = BFP_PRODUCT_EXECUTABLE;
const std::filesystem::path TEST_AGENT = BFP_TEST_AGENT_EXECUTABLE;
constexpr const wchar_t* MAIN_CLASS = L"BramblefieldPrintWindow";
constexpr const wchar_t* TRAY_CLASS = L"BramblefieldPrintTray";
const std::string PAGE_URL = std::string(shell::WIN32_UI_ORIGIN) + "/index.html";
constexpr UINT OPEN_ITEM = shell::Win32Tray::FIRST_COMMAND + 0;
constexpr UINT QUIT_ITEM = shell::Win32Tray::FIRST_COMMAND + 1;

// Every text in a dialog: its caption and its controls'.
std::string dialog_text(HWND dialog) {
    std::string text;
    auto add = [&](HWND hwnd) {
        wchar_t buffer[1024] = {};
        GetWindowTextW(hwnd, buffer, 1024);
        text += shell::narrow(buffer) + "\n";
    };
    add(dialog);
    std::function<void(HWND)> each = add;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM param) -> BOOL {
            (*reinterpret_cast<std::function<void(HWND)>*>(param))(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&each));
    return text;
}

// A label job for the service to hand out, printed on `printer`.
void queue_label(FakeService& service, const std::string& id, const std::string& format,
                 const std::string& url, const std::string& title, const std::string& printer) {
    service.queue_job(bfp::json::Value::parse(json{
        {"id", id},
        {"type", "label"},
        {"format", format},
        {"url", url},
        {"order_name", title},
        {"printer", printer}}.dump()));
}

// The record's connection state, "" while there is none.
std::string conn_state(const json& state) {
    const auto conn = state.find("conn");
    return conn != state.end() && conn->is_object() ? conn->value("state", "") : "";
}

std::filesystem::path log_file() {
    return shell::local_app_data_dir(build::APP_IDENTIFIER).value() / shell::LOG_FILE_NAME;
}

class Win32DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(page_dir());
        SetEnvironmentVariableW(L"BFP_TEST_PAGE_DIR", page_dir().c_str());
        // The program's own folders, as a first start on this user account finds them.
        std::error_code ec;
        std::filesystem::remove_all(shell::roaming_app_config_dir(build::APP_IDENTIFIER).value(),
                                    ec);
        std::filesystem::remove(log_file(), ec);
    }
    void TearDown() override { SetEnvironmentVariableW(L"BFP_TEST_PAGE_DIR", nullptr); }

    std::filesystem::path page_dir() const { return test_page.folder(); }

    std::unique_ptr<Process> launch(const std::filesystem::path& exe,
                                    const std::vector<std::string>& args) {
        ++launches;
        auto p = std::make_unique<Process>(exe, args,
                                           dir / ("output-" + std::to_string(launches) + ".txt"));
        EXPECT_TRUE(p->started()) << exe;
        return p;
    }
    std::string output(int launch) const {
        return read_file(dir / ("output-" + std::to_string(launch) + ".txt"));
    }

    // The running test agent, set up (tray built, hand-overs taken) and with its page.
    std::unique_ptr<Process> start_agent(const std::vector<std::string>& args) {
        auto agent = launch(TEST_AGENT, args);
        const DWORD pid = agent->pid();
        EXPECT_TRUE(eventually([&] {
            return std::filesystem::exists(page_dir() / "loaded") &&
                   !windows_of(TRAY_CLASS, pid).empty() && !windows_of(MAIN_CLASS, pid).empty();
        })) << output(launches);
        return agent;
    }

    HWND main_window(DWORD pid) {
        auto found = windows_of(MAIN_CLASS, pid);
        return found.empty() ? nullptr : found.front();
    }
    void choose_tray_item(DWORD pid, UINT item) {
        auto trays = windows_of(TRAY_CLASS, pid);
        ASSERT_EQ(trays.size(), 1u);
        PostMessageW(trays.front(), WM_COMMAND, MAKEWPARAM(item, 0), 0);
    }

    void post_page_message(const std::string& source, const std::string& text) {
        test_page.post(source, text);
    }
    std::optional<std::string> answer(std::int64_t id) const { return test_page.answer(id); }
    std::string command(const std::string& cmd, json args = json::object()) {
        return test_page.command(cmd, std::move(args));
    }
    std::optional<json> last_state() const { return test_page.last_state(); }

    // Pairs by code through the page; the worker has reported its connection.
    void pair_by_code(const std::string& code, const std::string& api_base) {
        const std::string paired = command("pair", {{"code", code}, {"apiBase", api_base}});
        ASSERT_TRUE(paired.starts_with("window.__bfp.resolve(")) << paired;
        ASSERT_TRUE(eventually([&] {
            auto s = last_state();
            return s && !(*s)["conn"].is_null();
        })) << read_file(page_dir() / "scripts.txt");
    }

    // Lines of one of the test view's record files (created.txt, focus.txt).
    std::size_t lines_of(const std::string& name) const {
        std::istringstream in(read_file(page_dir() / name));
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }
    // A file the test view takes as a whole.
    void drop_page_file(const std::string& name, const std::string& text) {
        write_file((page_dir() / (name + ".tmp")).string(), text);
        std::filesystem::rename(page_dir() / (name + ".tmp"), page_dir() / name);
    }

    TempFolder dir;
    TestPage test_page{dir / "page", PAGE_URL};
    int launches = 0;
};

// What Explorer and Windows read from the file: the version record, the
// application icon group and the manifest.
TEST(Win32Executable, CarriesItsVersionIconAndManifest) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(PRODUCT.c_str(), &ignored);
    ASSERT_GT(size, 0u) << PRODUCT;
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(PRODUCT.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));  // 0.1
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 1));  // .1.0
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT length = 0;
        std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
            return std::string("<none>");
        return shell::narrow(value);
    };
    EXPECT_EQ(text(L"ProductName"), "Bramblefield Print");
    EXPECT_EQ(text(L"FileDescription"), "Bramblefield Print");
    EXPECT_EQ(text(L"CompanyName"), "bramblefield");
    EXPECT_EQ(text(L"ProductVersion"), "0.1.1");
    EXPECT_EQ(text(L"FileVersion"), "0.1.1");

    HMODULE exe = LoadLibraryExW(PRODUCT.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(exe, nullptr);
    HRSRC group = FindResourceW(exe, MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    // The group's header: reserved, type 1 (icon), image count.
    const auto* header = static_cast<const WORD*>(LockResource(LoadResource(exe, group)));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header[1], 1);
    EXPECT_EQ(header[2], 6);
    HRSRC manifest = FindResourceW(exe, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    const std::string xml(static_cast<const char*>(LockResource(LoadResource(exe, manifest))),
                          SizeofResource(exe, manifest));
    EXPECT_NE(xml.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos);
    EXPECT_NE(xml.find(">PerMonitorV2<"), std::string::npos);
    // The program's own identity carries the build's version.
    EXPECT_NE(xml.find("name=\"bramblefield.BramblefieldPrint\" version=\"" +
                       std::string(build::VERSION) + ".0\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("level=\"asInvoker\""), std::string::npos);
    FreeLibrary(exe);
}

TEST_F(Win32DesktopTest, WithoutTheWebViewRuntimeTheProgramSaysSoAndEndsNonZero) {
    auto product = launch(PRODUCT, {});
    // A GUI program has no console: the error must reach the user in a box.
    std::vector<HWND> boxes;
    ASSERT_TRUE(eventually([&] {
        return !(boxes = windows_of(L"#32770", product->pid())).empty();
    })) << output(1);
    // The box fills in its texts once it is created.
    std::string text;
    EXPECT_TRUE(eventually([&] {
        text = dialog_text(boxes.front());
        return text.find("WebView2 Runtime") != std::string::npos;
    }));
    EXPECT_NE(text.find("error while running Bramblefield Print: "), std::string::npos) << text;
    EXPECT_NE(text.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << text;
    PostMessageW(boxes.front(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);

    auto code = product->wait(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0u);
    const std::string log = read_file(log_file());
    EXPECT_NE(log.find("error while running Bramblefield Print: "), std::string::npos) << log;
    EXPECT_NE(log.find("WebView2 Runtime"), std::string::npos) << log;
    EXPECT_NE(output(1).find("error while running Bramblefield Print: "), std::string::npos);
    EXPECT_TRUE(windows_of(TRAY_CLASS, product->pid()).empty());
}

TEST_F(Win32DesktopTest, ASecondLaunchHandsOverShowsTheWindowAndEndsWithCodeZero) {
    auto agent = start_agent({"--hidden"});
    const DWORD pid = agent->pid();
    ASSERT_NE(main_window(pid), nullptr);
    EXPECT_FALSE(IsWindowVisible(main_window(pid)));
    // The client area is the declared size (logical pixels at 96 DPI here).
    RECT client{};
    GetClientRect(main_window(pid), &client);
    EXPECT_EQ(client.right, build::MAIN_WINDOW_WIDTH);
    EXPECT_EQ(client.bottom, build::MAIN_WINDOW_HEIGHT);

    // The shipped executable, even with "--hidden", hands over before it
    // needs a web view, and the running instance shows its window.
    EXPECT_EQ(lines_of("focus.txt"), 0u);
    auto second = launch(PRODUCT, {"--hidden"});
    EXPECT_EQ(second->wait(30s), std::optional<DWORD>(0)) << output(2);
    ASSERT_TRUE(eventually([&] { return IsWindowVisible(main_window(pid)) != FALSE; }));
    EXPECT_EQ(windows_of(TRAY_CLASS).size(), 1u);
    // Shown, the keys go into the page; and again whenever the window is
    // activated or given the focus.
    EXPECT_TRUE(eventually([&] { return lines_of("focus.txt") > 0; }));
    for (UINT message : {WM_ACTIVATE, WM_SETFOCUS}) {
        const std::size_t before = lines_of("focus.txt");
        PostMessageW(main_window(pid), message, message == WM_ACTIVATE ? WA_ACTIVE : 0, 0);
        EXPECT_TRUE(eventually([&] { return lines_of("focus.txt") > before; })) << message;
    }
    // It cannot be made smaller than the minimum size.
    SetWindowPos(main_window(pid), nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(main_window(pid), &client);
    EXPECT_EQ(client.right, build::MAIN_WINDOW_MIN_WIDTH);
    EXPECT_EQ(client.bottom, build::MAIN_WINDOW_MIN_HEIGHT);

    // Closing hides; the tray's "Open" brings the same window back.
    PostMessageW(main_window(pid), WM_CLOSE, 0, 0);
    ASSERT_TRUE(eventually([&] { return IsWindowVisible(main_window(pid)) == FALSE; }));
    EXPECT_TRUE(agent->running());
    choose_tray_item(pid, OPEN_ITEM);
    ASSERT_TRUE(eventually([&] { return IsWindowVisible(main_window(pid)) != FALSE; }));

    choose_tray_item(pid, QUIT_ITEM);
    EXPECT_EQ(agent->wait(30s), std::optional<DWORD>(0));
    EXPECT_TRUE(windows_of(TRAY_CLASS).empty());
}

TEST_F(Win32DesktopTest, PairsByCodeAndPrintsBothLabelsThenQuitsFromTheTray) {
    auto owned_service = std::make_unique<FakeService>();
    FakeService& service = *owned_service;
    PairingService pairing(service);
    pairing.accept_code("HJKL-4321", IssuedDevice{});
    const std::string zpl = "^XA^FO50,50^A0N,40,40^FDWindows end to end^FS^XZ\r\n";
    service.serve("/docs/label.pdf", label_pdf());
    service.serve("/docs/label.zpl", zpl, "application/octet-stream");

    auto agent = start_agent({});
    const DWORD pid = agent->pid();
    ASSERT_TRUE(eventually([&] { return IsWindowVisible(main_window(pid)) != FALSE; }));

    // Commands count only from the embedded page.
    post_page_message("https://elsewhere.example/index.html",
                      json{{"id", 900}, {"cmd", "get_state"}, {"args", json::object()}}.dump());
    const std::string state = command("get_state");
    EXPECT_NE(state.find("\"version\":\"0.1.1\""), std::string::npos) << state;
    EXPECT_FALSE(answer(900).has_value());

    pair_by_code("HJKL-4321", service.base_url());
    if (HasFatalFailure())
        return;

    const std::string pdf_title = unique_title("win-e2e-pdf");
    const std::string zpl_title = unique_title("win-e2e-zpl");
    queue_label(service, "job-pdf", "pdf", "/docs/label.pdf", pdf_title, OFFICE_QUEUE);
    queue_label(service, "job-zpl", "zpl", "/docs/label.zpl", zpl_title, LABEL_QUEUE);

    const auto raw = wait_for_capture(LABEL_QUEUE, "Bramblefield " + zpl_title, 60s);
    ASSERT_TRUE(raw) << "no ZPL job in " << capture_folder(LABEL_QUEUE);
    EXPECT_EQ(read_file(*raw), zpl);

    const auto postscript = wait_for_capture(OFFICE_QUEUE, "Bramblefield " + pdf_title, 60s);
    ASSERT_TRUE(postscript) << "no PDF job in " << capture_folder(OFFICE_QUEUE);
    ASSERT_EQ(read_file(*postscript).rfind("%!PS", 0), 0u);
    ASSERT_TRUE(service.wait_for_requests("/companion/agent/jobs/job-pdf/ack.json", 1, 30s));
    ASSERT_TRUE(service.wait_for_requests("/companion/agent/jobs/job-zpl/ack.json", 1, 30s));
    for (const auto& ack : service.acks())
        EXPECT_EQ(json::parse(ack.body)["status"], "printed") << ack.body;
    ASSERT_TRUE(eventually([&] {
        auto s = last_state();
        if (!s || (*s)["log"].size() < 2)
            return false;
        for (const auto& entry : (*s)["log"])
            if (entry["status"] != "printed")
                return false;
        return true;
    })) << read_file(page_dir() / "scripts.txt");

    choose_tray_item(pid, QUIT_ITEM);
    EXPECT_EQ(agent->wait(30s), std::optional<DWORD>(0)) << output(1);

    // The service's threads are joined before a Linux program is started:
    // under Wine a join after one ran fails now and then ("No such process").
    owned_service.reset();
    constexpr int DPI = 72;
    const std::filesystem::path picture = postscript->string() + ".pgm";
    const auto page = render_postscript(*postscript, picture, DPI, DPI);
    ASSERT_TRUE(page) << "Ghostscript gave no picture of " << *postscript;
    // The label's frame, at its own size: 4 × 6 inches less the inset on each side.
    const Box ink = dark_box(*page);
    const double frame_w = 4 * 72 - 2 * LABEL_FRAME_INSET_PT;
    const double frame_h = 6 * 72 - 2 * LABEL_FRAME_INSET_PT;
    EXPECT_NEAR(ink.x1 - ink.x0 + 1, frame_w, 3);
    EXPECT_NEAR(ink.y1 - ink.y0 + 1, frame_h, 3);

    std::filesystem::remove(*raw);
    std::filesystem::remove(*postscript);
    std::filesystem::remove(picture);
}

// A hidden page gets the newest record held for it at the latest when the
// window is shown.
TEST_F(Win32DesktopTest, AHiddenPageGetsTheNewestRecordWhenTheWindowIsShown) {
    auto owned_service = std::make_unique<FakeService>();
    FakeService& service = *owned_service;
    PairingService pairing(service);
    pairing.accept_code("ZXCV-1357", IssuedDevice{});

    auto agent = start_agent({"--hidden"});
    const DWORD pid = agent->pid();
    const std::string paired =
        command("pair", {{"code", "ZXCV-1357"}, {"apiBase", service.base_url()}});
    ASSERT_TRUE(paired.starts_with("window.__bfp.resolve(")) << paired;
    // Polling again, the worker has reported "online".
    ASSERT_TRUE(service.wait_for_requests("/companion/agent/jobs.json", 2, 30s));

    choose_tray_item(pid, OPEN_ITEM);
    EXPECT_TRUE(eventually([&] {
        auto s = last_state();
        return s && conn_state(*s) == "online";
    })) << read_file(page_dir() / "scripts.txt");

    choose_tray_item(pid, QUIT_ITEM);
    EXPECT_EQ(agent->wait(30s), std::optional<DWORD>(0)) << output(1);
    owned_service.reset();
}

// Windows ends the agent the way it ends any program: log-off and shut-down
// ask every top-level window, Restart Manager (an update of the agent or of
// the WebView2 runtime), the installer and taskkill send WM_CLOSE. Each ends
// it like "Quit": code 0, no tray icon left, the single-instance lock free.
TEST_F(Win32DesktopTest, LogOffRestartManagerAndACloseOfTheTrayEndItLikeQuit) {
    struct Case {
        const char* name;
        bool to_tray;  // else to the main window
        bool session_end;  // else WM_CLOSE
    };
    const Case cases[] = {
        {"log-off, to the tray's window", true, true},
        {"log-off, to the main window", false, true},
        {"WM_CLOSE to the tray's window", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        std::filesystem::remove(page_dir() / "loaded", ec);
        std::filesystem::remove(log_file(), ec);
        auto agent = start_agent({"--hidden"});
        const DWORD pid = agent->pid();
        auto trays = windows_of(TRAY_CLASS, pid);
        ASSERT_EQ(trays.size(), 1u);
        HWND target = c.to_tray ? trays.front() : main_window(pid);
        ASSERT_NE(target, nullptr);
        // The main window's close only hides it.
        PostMessageW(main_window(pid), WM_CLOSE, 0, 0);
        DWORD_PTR answer = 0;
        ASSERT_TRUE(SendMessageTimeoutW(target, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP,
                                        SMTO_BLOCK, 30000, &answer));
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
        EXPECT_TRUE(agent->running());
        if (c.session_end) {
            // The agent ends inside the handler: no answer comes back.
            SendMessageTimeoutW(target, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_BLOCK,
                                30000, &answer);
        } else {
            PostMessageW(target, WM_CLOSE, 0, 0);
        }
        EXPECT_EQ(agent->wait(30s), std::optional<DWORD>(0)) << output(launches);
        EXPECT_TRUE(windows_of(TRAY_CLASS).empty());
        NOTIFYICONDATAW icon{};
        icon.cbSize = sizeof icon;
        icon.hWnd = trays.front();
        icon.uID = shell::Win32Tray::ICON_ID;
        EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &icon)) << "the tray icon is still there";
        shell::Win32SingleInstance lock{std::string(build::APP_IDENTIFIER)};
        auto outcome = lock.acquire({{"bramblefield-print.exe"}, "C:\\"});
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_TRUE(std::holds_alternative<shell::Win32SingleInstance::Primary>(outcome.value()));
        const std::string log = read_file(log_file());
        EXPECT_NE(log.find(c.session_end ? "the session ends: quitting" : "asked to close: quitting"),
                  std::string::npos)
            << log;
    }
}

// Hidden past the delay, the window lets its web view go; shown, it has a new
// one whose page reads the state whole.
TEST_F(Win32DesktopTest, AHiddenWindowReleasesItsWebViewAndAShowMakesANewOne) {
    SetEnvironmentVariableW(L"BFP_TEST_RELEASE_HIDDEN_MS", L"1000");
    auto agent = start_agent({"--hidden"});
    SetEnvironmentVariableW(L"BFP_TEST_RELEASE_HIDDEN_MS", nullptr);
    const DWORD pid = agent->pid();
    ASSERT_EQ(lines_of("created.txt"), 1u);
    ASSERT_TRUE(eventually([&] { return lines_of("released.txt") == 1; })) << output(1);
    EXPECT_EQ(lines_of("created.txt"), 1u);
    EXPECT_TRUE(agent->running());

    std::filesystem::remove(page_dir() / "loaded");
    choose_tray_item(pid, OPEN_ITEM);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(page_dir() / "loaded"); }))
        << read_file(log_file());
    EXPECT_EQ(lines_of("created.txt"), 2u);
    EXPECT_EQ(lines_of("released.txt"), 1u);
    const std::string state = command("get_state");
    EXPECT_NE(state.find("\"paired\":false"), std::string::npos) << state;

    // Hidden again: let go again.
    PostMessageW(main_window(pid), WM_CLOSE, 0, 0);
    ASSERT_TRUE(eventually([&] { return lines_of("released.txt") == 2; }));
    EXPECT_EQ(lines_of("created.txt"), 2u);

    choose_tray_item(pid, QUIT_ITEM);
    EXPECT_EQ(agent->wait(30s), std::optional<DWORD>(0)) << output(1);
    const std::string log = read_file(log_file());
    EXPECT_NE(log.find("the window was hidden for 1s: releasing its web view"), std::string::npos)
        << log;
    EXPECT_NE(log.find("making the web view (attempt 1)"), std::string::npos) << log;
}

// The web view's browser process ends while the agent is paired: the program
// goes on, the web view is made again (waiting longer after each failed try),
// and a job queued meanwhile prints and is acknowledged once.
TEST_F(Win32DesktopTest, OutlivesItsWebViewAndPrintsAJobQueuedMeanwhileOnce) {
    auto owned_service = std::make_unique<FakeService>();
    FakeService& service = *owned_service;
    PairingService pairing(service);
    pairing.accept_code("QWER-8765", IssuedDevice{});
    const std::string zpl = "^XA^FO50,50^A0N,40,40^FDAfter the web view^FS^XZ\r\n";
    service.serve("/docs/outage.zpl", zpl, "application/octet-stream");

    auto agent = start_agent({});
    const DWORD pid = agent->pid();
    pair_by_code("QWER-8765", service.base_url());
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(eventually([&] {
        auto s = last_state();
        return s && conn_state(*s) == "online";
    })) << read_file(page_dir() / "scripts.txt");
    ASSERT_EQ(lines_of("created.txt"), 1u);

    // The next two tries to make it again fail.
    drop_page_file("fail-creates", "2");
    std::filesystem::remove(page_dir() / "loaded");
    drop_page_file("lose", "");
    const std::string title = unique_title("win-outage-zpl");
    queue_label(service, "job-outage", "zpl", "/docs/outage.zpl", title, LABEL_QUEUE);

    const auto raw = wait_for_capture(LABEL_QUEUE, "Bramblefield " + title, 60s);
    ASSERT_TRUE(raw) << "no ZPL job in " << capture_folder(LABEL_QUEUE);
    EXPECT_EQ(read_file(*raw), zpl);
    ASSERT_TRUE(service.wait_for_requests("/companion/agent/jobs/job-outage/ack.json", 1, 30s));

    // The page is back through a new web view, and answers again.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(page_dir() / "loaded"); }))
        << read_file(log_file());
    EXPECT_EQ(lines_of("created.txt"), 2u);
    const std::string state = command("get_state");
    EXPECT_NE(state.find("\"paired\":true"), std::string::npos) << state;
    EXPECT_TRUE(agent->running());

    // Printed and acknowledged exactly once.
    std::size_t acks = 0;
    for (const auto& ack : service.acks()) {
        if (ack.job_id == "job-outage") {
            ++acks;
            EXPECT_EQ(json::parse(ack.body)["status"], "printed") << ack.body;
        }
    }
    EXPECT_EQ(acks, 1u);
    std::size_t printed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(capture_folder(LABEL_QUEUE)))
        printed += entry.path().filename().string().find(title) != std::string::npos ? 1 : 0;
    EXPECT_EQ(printed, 1u);

    choose_tray_item(pid, QUIT_ITEM);
    EXPECT_EQ(agent->wait(30s), std::optional<DWORD>(0)) << output(1);
    // Each failed try waited longer than the one before.
    const std::string log = read_file(log_file());
    EXPECT_NE(log.find("the web view was lost: "), std::string::npos) << log;
    EXPECT_NE(log.find("next try in 1s"), std::string::npos) << log;
    EXPECT_NE(log.find("next try in 2s"), std::string::npos) << log;
    EXPECT_NE(log.find("the web view is back after 3 attempt(s)"), std::string::npos) << log;
    owned_service.reset();
    std::filesystem::remove(*raw);
}

}  // namespace
}  // namespace bfp::test
