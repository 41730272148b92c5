/*
 * Runs start_installer_process on Windows. The first test points BFP_FAKE_INSTALLER_RECORD at a
 * temporary file, starts the recording installer named by BFP_FAKE_INSTALLER and polls until that
 * file appears. It then expects "/passive", "/relaunch" and "--" ahead of the given arguments,
 * each one received intact. The second test checks the error text for a missing installer and that
 * a relative path is refused.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "updater/portable/installer_start.h"

namespace bfp::updater {
namespace {

// ShellExecuteW starts the installer of the project's own, which records the
// arguments it received.
TEST(WindowsInstallerStart, StartsTheInstallerInPassiveModeWithTheRelaunchArguments) {
    test::TempFolder folder;
    const auto record = folder / "args.txt";
    test::ScopedEnv env;
    // The started installer inherits this variable and writes its arguments to the file it names.
    env.set("BFP_FAKE_INSTALLER_RECORD", record.string());

    const std::filesystem::path installer = BFP_FAKE_INSTALLER;
    // These arguments test the quoting: one has a space, one has an embedded quote, and one ends
    // in a backslash inside a path with a space.
    auto started = start_installer_process(installer, InstallerKind::Executable,
                                           {"--hidden", "two words", "quote\"d", "C:\\dir x\\"});
    ASSERT_TRUE(started.ok()) << started.error();
    // The installer runs on its own. It renames a finished file into place, so once the file
    // exists it is complete.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(test::read_file(record),
              "/passive\n/relaunch\n--\n--hidden\ntwo words\nquote\"d\nC:\\dir x\\\n");
}

TEST(WindowsInstallerStart, AnInstallerThatCannotBeStartedIsAnError) {
    test::TempFolder folder;
    auto started =
        start_installer_process(folder / "missing-setup.exe", InstallerKind::Executable, {});
    ASSERT_FALSE(started.ok());
    // rfind with position 0 returning 0 is a prefix check on the message.
    EXPECT_EQ(started.error().rfind("the installer could not be started (ShellExecuteW error ", 0),
              0u)
        << started.error();
    // A relative installer path is an error even though no file lookup is described here.
    EXPECT_FALSE(start_installer_process("relative-setup.exe", InstallerKind::Executable, {}).ok());
}

}  // namespace
}  // namespace bfp::updater
