/*
 * Exercises application setup through the headless shell fixture. It covers what a first start
 * shows and how the --hidden argument, a damaged or valid configuration and a stored token shape
 * the start. It also checks which setup failures are fatal and what the tray, menu, close request
 * and a second launch do afterwards. Calling build() and then shell->start() directly lets a test
 * inspect a setup error. The last test feeds environment maps to the XDG config folder lookup.
 */
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "setup/main_window.h"
#include "setup/setup.h"
#include "shell/linux/app_config_dir.h"
#include "shell_fixture.h"

namespace bfp::app {
namespace {

using json = nlohmann::json;
using Icon = shell::TrayIconEvent;

using SetupTest = test::ShellFixture;

TEST_F(SetupTest, FirstStartShowsTheWindowAndBuildsTheTray) {
    // With no stored config or token, the window is shown and focused, the tray gets its two menu
    // items, and no worker is started.
    start();
    EXPECT_TRUE(shell->window().visible);
    EXPECT_TRUE(shell->window().focused);
    auto tray = shell->tray();
    ASSERT_TRUE(tray.has_value());
    EXPECT_EQ(tray->id, "main");
    EXPECT_EQ(tray->tooltip, "Bramblefield Print");
    ASSERT_EQ(tray->menu.size(), 2u);
    EXPECT_EQ(tray->menu[0].id, "open");
    EXPECT_EQ(tray->menu[0].text, "Open Bramblefield Print");
    EXPECT_EQ(tray->menu[1].id, "quit");
    EXPECT_EQ(tray->menu[1].text, "Quit");
    EXPECT_EQ(app->state().config_path, options.config_dir / "config.json");
    EXPECT_EQ(app->state().credential_service, "com.bramblefield.printagent");
    auto rs = app->state().runtime.lock();
    EXPECT_FALSE(rs->worker.has_value());
}

TEST_F(SetupTest, HiddenOnlyForTheExactArgument) {
    // Only the exact argument counts, in any position including the first. Other casing, a suffix,
    // a leading space or a single dash do not.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"agent.exe", "--hidden"}, true},
        {{"agent.exe", "--other", "--hidden"}, true},
        {{"--hidden"}, true},
        {{"agent.exe"}, false},
        {{"agent.exe", "--Hidden"}, false},
        {{"agent.exe", "--hidden=1"}, false},
        {{"agent.exe", " --hidden"}, false},
        {{"agent.exe", "-hidden"}, false},
    };
    for (const auto& [args, hidden] : cases)
        EXPECT_EQ(started_hidden(args), hidden);
}

TEST_F(SetupTest, StartedHiddenKeepsTheWindowHidden) {
    options.args = {"agent", "--hidden"};
    start();
    EXPECT_FALSE(shell->window().visible);
    EXPECT_TRUE(shell->tray().has_value());
}

TEST_F(SetupTest, DamagedConfigGivesTheWholeDefaultRecordAndStaysOnDisk) {
    // The first text has poll_wait as a string and the second has a trailing comma. Either way the
    // whole default record is used instead of any parsed fields, and the file keeps exactly the
    // bytes written.
    for (const char* text : {R"({"api_base":"https://a.test","device_id":"d","poll_wait":"20"})",
                             R"({"api_base":"https://a.test","device_id":"d",})"}) {
        std::filesystem::create_directories(options.config_dir);
        std::ofstream(options.config_dir / "config.json") << text;
        start();
        EXPECT_EQ(*app->state().config.lock(), AgentConfig{}) << text;
        std::ifstream in(options.config_dir / "config.json");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    }
}

TEST_F(SetupTest, LoadsTheConfiguration) {
    write_config({{"api_base", "http://127.0.0.1:1"},
                  {"device_id", "d"},
                  {"shop", "s.myshopify.com"},
                  {"device_name", "Desk"},
                  {"poll_wait", 7}});
    // The token is stored under the credential service and the config's device id, which together
    // let the worker start.
    ASSERT_TRUE(credentials->set("com.bramblefield.printagent", "d", "bfd_token").ok());
    start();
    auto cfg = app->state().config.lock()->clone();
    EXPECT_EQ(cfg.shop, "s.myshopify.com");
    EXPECT_EQ(cfg.poll_wait, 7u);
    // Paired with a stored token: the worker runs, even with the window hidden or not.
    EXPECT_TRUE(app->state().runtime.lock()->worker.has_value());
}

TEST_F(SetupTest, ConfigFolderFailureIsFatal) {
    options.config_dir_error = "no roaming folder";
    // build() runs without start(), so the shell's own start() returns the setup error. The folder
    // fails before any state is registered or any tray is built.
    build();
    auto started = shell->start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "no roaming folder");
    EXPECT_FALSE(app->has_state());
    EXPECT_FALSE(shell->tray().has_value());
}

TEST_F(SetupTest, TrayFailureIsFatalButTheStateStaysRegistered) {
    options.tray_error = "tray unavailable";
    build();
    // The state is registered before the tray is made, so it survives the tray error, and the
    // window is never shown.
    auto started = shell->start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "tray unavailable");
    EXPECT_TRUE(app->has_state());
    EXPECT_FALSE(shell->window().visible);
}

TEST_F(SetupTest, RunEndsWithTheExitCodeAndASetupErrorIsNonZero) {
    options.config_dir_error = "x";
    build();
    EXPECT_NE(shell->run(), 0);
}

TEST_F(SetupTest, ClosingOnlyHides) {
    start();
    ASSERT_TRUE(shell->window().visible);
    // request_close() returns false, refusing the close: the window is only hidden, still exists,
    // and no exit code is set.
    EXPECT_FALSE(shell->request_close());
    EXPECT_FALSE(shell->window().visible);
    EXPECT_TRUE(shell->window().exists);
    EXPECT_FALSE(shell->exit_code().has_value());
}

TEST_F(SetupTest, TrayLeftReleaseShowsEverythingElseDoesNothing) {
    options.args = {"agent", "--hidden"};
    start();
    // None of these shows the window. Only a left Click with its flag set does, and that also
    // restores a minimized window and focuses it.
    const Icon nothing[] = {{Icon::Kind::Click, Icon::Button::Left, false},
                            {Icon::Kind::Click, Icon::Button::Right, true},
                            {Icon::Kind::Click, Icon::Button::Middle, true},
                            {Icon::Kind::DoubleClick, Icon::Button::Left, false},
                            {Icon::Kind::Enter, Icon::Button::None, false},
                            {Icon::Kind::Move, Icon::Button::None, false},
                            {Icon::Kind::Leave, Icon::Button::None, false}};
    for (const auto& e : nothing)
        shell->tray_icon(e);
    EXPECT_EQ(shell->window().show_calls, 0);
    shell->minimize();
    shell->tray_icon({Icon::Kind::Click, Icon::Button::Left, true});
    auto w = shell->window();
    EXPECT_TRUE(w.visible);
    EXPECT_FALSE(w.minimized);
    EXPECT_TRUE(w.focused);
}

TEST_F(SetupTest, MenuOpenShowsAndQuitExitsWithZero) {
    options.args = {"agent", "--hidden"};
    start();
    // An unknown menu id is ignored.
    shell->tray_menu("unknown");
    EXPECT_FALSE(shell->window().visible);
    shell->tray_menu("open");
    EXPECT_TRUE(shell->window().visible);
    shell->tray_menu("quit");
    EXPECT_EQ(shell->exit_code(), 0);
}

TEST_F(SetupTest, SecondLaunchShowsTheWindowEvenWithHidden) {
    options.args = {"agent", "--hidden"};
    start();
    // The second launch's --hidden is ignored, and the tray is not built again.
    shell->second_launch({"agent", "--hidden"}, "/tmp");
    EXPECT_TRUE(shell->window().visible);
    EXPECT_EQ(shell->tray_creations(), 1);
}

TEST(XdgConfigDir, FollowsTheBaseDirectoryRules) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> expected;
    };
    // An absolute XDG_CONFIG_HOME wins, and an empty or relative one falls back to HOME/.config.
    // With neither variable set, the lookup fails.
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}},
         "/x/cfg/com.bramblefield.printagent"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
         "/home/u/.config/com.bramblefield.printagent"},
        {{{"XDG_CONFIG_HOME", "relative/cfg"}, {"HOME", "/home/u"}},
         "/home/u/.config/com.bramblefield.printagent"},
        {{{"HOME", "/home/u"}}, "/home/u/.config/com.bramblefield.printagent"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The lambda captures nothing and reaches the current case through this static pointer,
        // which is reset for each case.
        static const std::map<std::string, std::string>* current;
        current = &c.env;
        auto get = [](const char* name) -> const char* {
            auto it = current->find(name);
            return it == current->end() ? nullptr : it->second.c_str();
        };
        auto dir = shell::xdg_app_config_dir("com.bramblefield.printagent", get);
        if (c.expected) {
            ASSERT_TRUE(dir.ok());
            EXPECT_EQ(dir.value(), *c.expected);
        } else {
            EXPECT_FALSE(dir.ok());
        }
    }
}

}  // namespace
}  // namespace bfp::app
