/*
 * Checks how an installer is launched. It covers the quoting of single arguments by
 * windows_command_line, and the passive-mode arguments and msiexec parameters built from the
 * agent's own arguments. On this system it also checks that start_installer_process runs an
 * executable by full path with no shell, and that it fails on files that cannot run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_folder.h"
#include "updater/portable/installer_command.h"
#include "updater/portable/installer_start.h"

namespace bfp::updater {
namespace {

TEST(InstallerCommand, QuotesEachArgumentTheWayWindowsSplitsIt) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--hidden"}, "--hidden"},
        {{"a b", ""}, "\"a b\" \"\""},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"C:\\dir x\\"}, "\"C:\\dir x\\\\\""},
        {{"C:\\plain\\path"}, "C:\\plain\\path"},
        {{"a\\\\\"b"}, "\"a\\\\\\\\\\\"b\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_command_line(c.args), c.line);
}

TEST(InstallerCommand, AsksForThePassiveModeAndARelaunchWithTheAgentsArguments) {
    EXPECT_EQ(passive_installer_arguments({"--hidden"}),
              (std::vector<std::string>{"/passive", "/relaunch", "--", "--hidden"}));
    EXPECT_EQ(passive_installer_arguments({}),
              (std::vector<std::string>{"/passive", "/relaunch", "--"}));
    // The relaunch arguments are first joined as a Windows command line, --hidden "a \"b\"". Then
    // every quote in it is doubled and the whole is wrapped in quotes as the BFP_RELAUNCH_ARGS
    // value. The package path has no space and so stays bare.
    EXPECT_EQ(msiexec_parameters("C:\\Users\\me\\update-1\\setup.msi", {"--hidden", "a \"b\""}),
              "/i C:\\Users\\me\\update-1\\setup.msi /passive BFP_RELAUNCH=1 "
              "BFP_RELAUNCH_ARGS=\"--hidden \"\"a \\\"\"b\\\"\"\"\"\"");
}

// The stand-in runs the executable itself by its full path, no shell between.
TEST(LinuxInstallerStart, RunsTheExecutableWithThePassiveArguments) {
    test::TempFolder folder;
    const auto record = folder / "args.txt";
    const auto script = folder / "setup.exe";
    // The script writes to a .tmp file and then renames it, so the record appears only once
    // complete and the poll below never reads half of it.
    test::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                 record.string() + ".tmp\"\nmv \"" + record.string() + ".tmp\" \"" +
                                 record.string() + "\"\n");
    ASSERT_TRUE(start_installer_process(script, InstallerKind::Executable,
                                        {"--hidden", "two words", "$(touch x)"})
                    .ok());
    // start_installer_process returns without waiting for the process, so the test polls every 5
    // ms for up to 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(test::read_file(record),
              "/passive\n/relaunch\n--\n--hidden\ntwo words\n$(touch x)\n");
    // $(touch x) arrives as literal text and no file x is made, so no shell expanded the
    // arguments.
    EXPECT_FALSE(std::filesystem::exists(folder / "x"));
}

TEST(LinuxInstallerStart, AFileThatCannotRunIsAnError) {
    test::TempFolder folder;
    const auto bogus = folder / "setup.exe";
    test::write_file(bogus, "MZ not a program for this system");
    auto started = start_installer_process(bogus, InstallerKind::Executable, {});
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().rfind("the installer could not be started: ", 0), 0u)
        << started.error();

    // A relative path fails, and so does a Windows Installer package on this system.
    EXPECT_FALSE(start_installer_process("setup.exe", InstallerKind::Executable, {}).ok());
    EXPECT_FALSE(start_installer_process(bogus, InstallerKind::WindowsInstaller, {}).ok());
}

}  // namespace
}  // namespace bfp::updater
