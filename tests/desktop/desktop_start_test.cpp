#include <gtest/gtest.h>

#include "desktop/desktop_fixture.h"

namespace bfp::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* PAIRING_TEXT =
    "Connect this computer to your store to print shipping labels.";
constexpr const char* SHOWN = "visible=1 width=480 height=680";
constexpr const char* HIDDEN = "visible=0 width=480 height=680";

TEST_F(DesktopTest, StartsWithThePairingPageAndQuitEndsWithCodeZero) {
    app = launch({}, "app.log");
    // The page got its record from get_state: only then does it draw the
    // pairing form with the product's version.
    ASSERT_TRUE(wait_for_page(PAIRING_TEXT)) << hook_file("page.txt");
    ASSERT_TRUE(wait_for_page("v0.1.1"));
    EXPECT_NE(app_log().find("page command get_state"), std::string::npos);
    ASSERT_TRUE(wait_for_window(SHOWN)) << hook_file("window.txt");
    screenshot("desktop-pairing.png");

    launch_again({"--test-tray-menu=quit"});
    EXPECT_EQ(app->wait(20s), std::optional<int>(0));
    // The lock and the socket went with it: the next launch is the running
    // instance again.
    EXPECT_FALSE(
        std::filesystem::exists(dir / "run" / "com.bramblefield.printagent" / "instance.sock"));
    std::filesystem::remove(dir / "hooks" / "page.txt");
    app = launch({"--hidden"}, "app-2.log");
    ASSERT_TRUE(wait_for_page(PAIRING_TEXT));
    launch_again({"--test-tray-menu=quit"});
    EXPECT_EQ(app->wait(20s), std::optional<int>(0));
}

TEST_F(DesktopTest, HiddenStartShowsNoWindowUntilASecondLaunch) {
    app = launch({"--hidden"}, "app.log");
    // The page is loaded and live while the window stays hidden.
    ASSERT_TRUE(wait_for_page(PAIRING_TEXT));
    EXPECT_EQ(hook_file("window.txt"), std::string(HIDDEN) + "\n");

    // Even with "--hidden", a second launch shows the running instance's window.
    launch_again({"--hidden"});
    ASSERT_TRUE(wait_for_window(SHOWN)) << hook_file("window.txt");
    EXPECT_TRUE(app->running());
    launch_again({"--test-tray-menu=quit"});
    EXPECT_EQ(app->wait(20s), std::optional<int>(0));
}

TEST_F(DesktopTest, ClosingHidesAndTheTrayBringsTheWindowBack) {
    app = launch({}, "app.log");
    ASSERT_TRUE(wait_for_page(PAIRING_TEXT));
    ASSERT_TRUE(wait_for_window(SHOWN));

    launch_again({"--test-close"});
    ASSERT_TRUE(wait_for_window(HIDDEN));
    EXPECT_TRUE(app->running());

    launch_again({"--test-tray-click=left"});
    ASSERT_TRUE(wait_for_window(SHOWN));
    // The same page, not a new one.
    EXPECT_NE(hook_file("page.txt").find(PAIRING_TEXT), std::string::npos);

    launch_again({"--test-close"});
    ASSERT_TRUE(wait_for_window(HIDDEN));
    launch_again({"--test-tray-menu=open"});
    ASSERT_TRUE(wait_for_window(SHOWN));

    launch_again({"--test-tray-menu=quit"});
    EXPECT_EQ(app->wait(20s), std::optional<int>(0));
}

}  // namespace
}  // namespace bfp::test
