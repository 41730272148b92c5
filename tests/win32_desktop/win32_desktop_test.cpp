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
    auto second = launch(PRODUCT, {"--hidden"});
    EXPECT_EQ(second->wait(30s), std::optional<DWORD>(0)) << output(2);
    ASSERT_TRUE(eventually([&] { return IsWindowVisible(main_window(pid)) != FALSE; }));
    EXPECT_EQ(windows_of(TRAY_CLASS).size(), 1u);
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

    const std::string paired =
        command("pair", {{"code", "HJKL-4321"}, {"apiBase", service.base_url()}});
    ASSERT_TRUE(paired.starts_with("window.__bfp.resolve(")) << paired;
    ASSERT_TRUE(eventually([&] {
        auto s = last_state();
        return s && !(*s)["conn"].is_null();
    })) << read_file(page_dir() / "scripts.txt");

    const std::string pdf_title = unique_title("win-e2e-pdf");
    const std::string zpl_title = unique_title("win-e2e-zpl");
    service.queue_job(bfp::json::Value::parse(json{
        {"id", "job-pdf"},
        {"type", "label"},
        {"format", "pdf"},
        {"url", "/docs/label.pdf"},
        {"order_name", pdf_title},
        {"printer", OFFICE_QUEUE}}.dump()));
    service.queue_job(bfp::json::Value::parse(json{
        {"id", "job-zpl"},
        {"type", "label"},
        {"format", "zpl"},
        {"url", "/docs/label.zpl"},
        {"order_name", zpl_title},
        {"printer", LABEL_QUEUE}}.dump()));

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

}  // namespace
}  // namespace bfp::test
