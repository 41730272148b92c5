#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "log/logging.h"
#include "shell/embedded_ui.h"
#include "shell/win32/win32_text.h"
#include "shell/win32/win32_tray.h"
#include "support/log_lines.h"
#include "support/manual_clock.h"
#include "wine_display.h"

namespace bfp::shell {
namespace {

using namespace std::chrono_literals;

// Explorer's notification area as the tray sees it through Shell_NotifyIconW,
// in the states Wine's own never takes: not ready at log-on, busy, slow. The
// state is process-wide because the tray's table holds a plain function pointer.
struct FakeNotificationArea {
    bool ready = false;
    // Refusals even while ready (Explorer too busy to answer in time).
    int busy_adds = 0;
    // The first refusal brings the task bar up, which announces itself.
    bool comes_up_after_first_refusal = false;
    // Explorer takes the icon but NIM_ADD times out before it hears so.
    bool add_times_out_after_taking = false;
    // How far the tray's clock moves during one NIM_ADD.
    std::chrono::milliseconds add_takes{0};

    test::ManualClock clock;
    std::set<std::pair<HWND, UINT>> icons;
    int adds = 0;
    int refused_adds = 0;
};

FakeNotificationArea* area = nullptr;

BOOL WINAPI fake_notify_icon(DWORD message, PNOTIFYICONDATAW data) {
    FakeNotificationArea& a = *area;
    auto icon = std::make_pair(data->hWnd, data->uID);
    switch (message) {
        case NIM_ADD: {
            ++a.adds;
            a.clock.advance(a.add_takes);
            bool busy = a.busy_adds > 0;
            if (busy)
                --a.busy_adds;
            if (a.ready && !busy && !a.icons.contains(icon)) {
                a.icons.insert(icon);
                if (a.add_times_out_after_taking) {
                    SetLastError(ERROR_TIMEOUT);
                    return FALSE;
                }
                return TRUE;
            }
            ++a.refused_adds;
            if (a.comes_up_after_first_refusal) {
                a.comes_up_after_first_refusal = false;
                a.ready = true;
                PostMessageW(data->hWnd, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
            }
            // What Shell_NotifyIconW leaves when it found no task bar.
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        case NIM_MODIFY:
            return a.icons.contains(icon) ? TRUE : FALSE;
        case NIM_DELETE:
            return a.icons.erase(icon) ? TRUE : FALSE;
        default:
            return FALSE;
    }
}

class TrayRetry : public ::testing::Test {
  protected:
    void SetUp() override {
        area = &fake;
        lines->capture("info");
        api.Shell_NotifyIconW = fake_notify_icon;
        api.clock = &fake.clock;
    }
    void TearDown() override { area = nullptr; }

    ShellResult<std::unique_ptr<Win32Tray>> create() {
        TraySpec spec;
        spec.id = "main";
        spec.tooltip = "Bramblefield Print";
        spec.menu = {{"open", "Open Bramblefield Print"}, {"quit", "Quit"}};
        return Win32Tray::create(std::move(spec), default_window_icon(), api);
    }

    FakeNotificationArea fake;
    Win32TrayApi api;
    std::shared_ptr<test::LogLines> lines = std::make_shared<test::LogLines>();
};

TEST_F(TrayRetry, AnIconRefusedBeforeTheTaskBarIsUpIsAddedOnTaskbarCreated) {
    SKIP_WITHOUT_DISPLAY();
    fake.comes_up_after_first_refusal = true;
    // The timer is due at once too, but a posted message comes before
    // WM_TIMER, so the retry that succeeds is the broadcast's.
    api.retry_every = 1ms;

    auto tray = create();
    ASSERT_TRUE(tray.ok()) << tray.error().message;
    EXPECT_EQ(fake.adds, 2);
    EXPECT_TRUE(tray.value()->icon_present());
    EXPECT_TRUE(lines->contains("trying again for up to 60s"));
    EXPECT_TRUE(lines->contains("tray icon added on retry 1 (TaskbarCreated)"));

    // Destroying the tray still takes the icon away.
    HWND window = tray.value()->window();
    tray.value().reset();
    EXPECT_FALSE(fake.icons.contains({window, Win32Tray::ICON_ID}));
}

TEST_F(TrayRetry, ABusyNotificationAreaIsTriedAgainOnTheTimer) {
    SKIP_WITHOUT_DISPLAY();
    fake.ready = true;
    fake.busy_adds = 2;
    api.retry_every = 1ms;

    auto tray = create();
    ASSERT_TRUE(tray.ok()) << tray.error().message;
    EXPECT_EQ(fake.adds, 3);
    EXPECT_TRUE(tray.value()->icon_present());
    EXPECT_TRUE(lines->contains("tray icon retry 1 (timer) failed"));
    EXPECT_TRUE(lines->contains("tray icon added on retry 2 (timer)"));
}

TEST_F(TrayRetry, AnAddThatTimedOutAfterExplorerTookTheIconIsNotRetried) {
    SKIP_WITHOUT_DISPLAY();
    fake.ready = true;
    fake.add_times_out_after_taking = true;
    api.retry_every = 1ms;

    auto tray = create();
    ASSERT_TRUE(tray.ok()) << tray.error().message;
    EXPECT_EQ(fake.adds, 1);
    EXPECT_TRUE(tray.value()->icon_present());
    EXPECT_FALSE(lines->contains("trying again"));
}

TEST_F(TrayRetry, PastSixtySecondsTheSetupFailsWithTheTrayError) {
    SKIP_WITHOUT_DISPLAY();
    // Each refused NIM_ADD takes 10 s of the tray's clock: the first at 0-10 s
    // starts the 60 s, retries follow at 10, 20 … 60 s, none at 70 s.
    fake.add_takes = 10s;
    api.retry_every = 1ms;
    auto started = fake.clock.now();

    auto tray = create();
    ASSERT_FALSE(tray.ok());
    EXPECT_EQ(tray.error().message,
              "cannot add the tray icon: " + win32_error_text(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(fake.adds, 7);
    EXPECT_EQ(fake.refused_adds, 7);
    EXPECT_GE(fake.clock.now() - started, 70s);
    EXPECT_TRUE(lines->contains("tray icon retry 6 (timer) failed"));
    EXPECT_FALSE(lines->contains("tray icon retry 7"));
    EXPECT_TRUE(lines->contains("the tray icon could not be added in 60s (6 retries)"));
    EXPECT_TRUE(fake.icons.empty());
}

}  // namespace
}  // namespace bfp::shell
