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
    std::filesystem::remove(dir / "hooks" / "window.txt");
    app = launch({"--hidden"}, "app-2.log");
    ASSERT_TRUE(wait_for_window(HIDDEN));
    launch_again({"--test-tray-menu=quit"});
    EXPECT_EQ(app->wait(20s), std::optional<int>(0));
}

TEST_F(DesktopTest, HiddenStartShowsNoWindowUntilASecondLaunch) {
    app = launch({"--hidden"}, "app.log");
    // A hidden window holds no page at all until it is shown.
    ASSERT_TRUE(wait_for_web_view("released"));
    EXPECT_EQ(hook_file("window.txt"), std::string(HIDDEN) + "\n");
    EXPECT_EQ(hook_file("page.txt"), "");

    // Even with "--hidden", a second launch shows the running instance's window.
    launch_again({"--hidden"});
    ASSERT_TRUE(wait_for_window(SHOWN)) << hook_file("window.txt");
    ASSERT_TRUE(wait_for_page(PAIRING_TEXT));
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
    ASSERT_TRUE(wait_for_web_view("released"));
    EXPECT_TRUE(app->running());

    launch_again({"--test-tray-click=left"});
    ASSERT_TRUE(wait_for_window(SHOWN));
    ASSERT_TRUE(wait_for_page(PAIRING_TEXT)) << hook_file("page.txt");

    launch_again({"--test-close"});
    ASSERT_TRUE(wait_for_window(HIDDEN));
    launch_again({"--test-tray-menu=open"});
    ASSERT_TRUE(wait_for_window(SHOWN));

    launch_again({"--test-tray-menu=quit"});
    EXPECT_EQ(app->wait(20s), std::optional<int>(0));
}

TEST_F(DesktopTest, AHiddenWindowReleasesThePageAndShowingBringsItsStateBack) {
    // Paired to a server that refuses connections: the status view shows the
    // device, the shop and the worker's offline state, all from the record.
    write_config(R"({"api_base":"http://127.0.0.1:9","device_id":"dev-1",)"
                 R"("shop":"acme-goods.myshopify.com","device_name":"PACKING-PC-2"})");
    app = launch({}, "app.log");
    ASSERT_TRUE(wait_for_page("PACKING-PC-2")) << hook_file("page.txt");
    ASSERT_TRUE(wait_for_page("acme-goods.myshopify.com"));
    ASSERT_TRUE(wait_for_page("Offline"));
    const std::string shown = hook_file("page.txt");

    for (int round = 0; round < 2; ++round) {
        launch_again({"--test-close"});
        ASSERT_TRUE(wait_for_web_view("released"));
        EXPECT_EQ(hook_file("page.txt"), "");
        launch_again({"--test-tray-menu=open"});
        ASSERT_TRUE(wait_for_window(SHOWN));
        ASSERT_TRUE(wait_for_web_view("loaded"));
        ASSERT_TRUE(wait_for_page("Offline")) << hook_file("page.txt");
        EXPECT_EQ(hook_file("page.txt"), shown);
    }
    // One get_state for each page the window loaded.
    std::size_t reads = 0;
    for (auto at = app_log().find("page command get_state"); at != std::string::npos;
         at = app_log().find("page command get_state", at + 1))
        ++reads;
    EXPECT_EQ(reads, 3u);

    launch_again({"--test-tray-menu=quit"});
    EXPECT_EQ(app->wait(20s), std::optional<int>(0));
}

}  // namespace
}  // namespace bfp::test
