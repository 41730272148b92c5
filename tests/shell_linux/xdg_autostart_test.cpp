/*
 * Tests XdgAutostart, which manages a desktop-entry file at a given path so that a program starts
 * at login, and desktop_exec_argument, which quotes one argument for that entry's Exec line.
 */
#include "shell/linux/xdg_autostart.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace bfp::shell {
namespace {

TEST(XdgAutostart, EnableWritesTheEntryAndDisableRemovesIt) {
    test::TempFolder dir;
    auto entry = dir.path() / "config" / "autostart" / "com.example.app.desktop";
    XdgAutostart autostart(entry, "Bramblefield Print", "/opt/bfp/bramblefield-print",
                           {"--hidden"});

    auto before = autostart.is_enabled();
    ASSERT_TRUE(before.ok());
    EXPECT_FALSE(before.value());

    // enable creates the missing config/autostart folders and writes the entry, joining the
    // program and its arguments into the Exec line.
    ASSERT_TRUE(autostart.enable().ok());
    EXPECT_EQ(test::read_file(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Bramblefield Print\n"
              "Exec=/opt/bfp/bramblefield-print --hidden\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_TRUE(autostart.is_enabled().value());
    // Enabling twice leaves one entry.
    ASSERT_TRUE(autostart.enable().ok());
    EXPECT_TRUE(autostart.is_enabled().value());

    // disable deletes the file; a second disable with no file left still succeeds.
    ASSERT_TRUE(autostart.disable().ok());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(autostart.is_enabled().value());
    EXPECT_TRUE(autostart.disable().ok());
}

TEST(XdgAutostart, AFolderThatCannotBeCreatedIsAnError) {
    test::TempFolder dir;
    // A file named config blocks creating the folders, so enable fails with a message mentioning
    // autostart.
    test::write_file(dir.path() / "config", "a file, not a folder");
    XdgAutostart autostart(dir.path() / "config" / "autostart" / "x.desktop", "X", "/x",
                           {"--hidden"});
    auto enabled = autostart.enable();
    ASSERT_FALSE(enabled.ok());
    EXPECT_NE(enabled.error().message.find("autostart"), std::string::npos);
}

TEST(DesktopExecArgument, QuotesByTheDesktopEntryRules) {
    const struct {
        const char* arg;
        const char* written;
    } cases[] = {
        {"/usr/bin/bramblefield-print", "/usr/bin/bramblefield-print"},
        {"--hidden", "--hidden"},
        {"/opt/My Apps/bfp", "\"/opt/My Apps/bfp\""},
        {"/opt/$HOME/bfp", "\"/opt/\\\\$HOME/bfp\""},
        {"/opt/a\"b", "\"/opt/a\\\\\"b\""},
        {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
        {"/opt/100%/bfp", "/opt/100%%/bfp"},
        {"", "\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop_exec_argument(c.arg), c.written) << c.arg;
}

}  // namespace
}  // namespace bfp::shell
