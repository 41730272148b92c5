// The Windows program's updater as build_platform makes it: the built-in key
// and version are usable, only "https" is accepted, and an unusable release
// fails before the shell's exit clean-up runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/win32/win32_updater.h"

namespace bfp::shell {
namespace {

// Recorded logs the name of each shell hook as it runs, so a test can show that none ran by
// finding calls empty; the hooks capture this, so the Recorded must outlive the facility built
// from them.
struct Recorded {
    std::vector<std::string> calls;
    updater::ShellHooks hooks() {
        updater::ShellHooks h;
        h.exit_cleanup = [this] { calls.push_back("exit_cleanup"); };
        h.undo_exit_cleanup = [this] { calls.push_back("undo_exit_cleanup"); };
        h.restart = [this] { calls.push_back("restart"); };
        h.process_args = {"C:\\Programs\\bramblefield-print.exe", "--hidden"};
        return h;
    }
};

TEST(Win32Updater, BuildsWithTheBuiltInKeyOverHttpsOnly) {
    Recorded r;
    auto facility = make_win32_update_facility(r.hooks());
    // The https endpoint builds; the same URL over http is refused with an error that names the
    // URL.
    auto built = facility->build("https://127.0.0.1:9/downloads/print-agent/latest.json",
                                 updater::CHECK_TIMEOUT);
    EXPECT_TRUE(built.ok()) << built.error();
    auto plain = facility->build("http://127.0.0.1:9/downloads/print-agent/latest.json",
                                 updater::CHECK_TIMEOUT);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(),
              "update endpoint http://127.0.0.1:9/downloads/print-agent/latest.json does not "
              "use https");
    // Building, whether it succeeds or is refused, calls no hook.
    EXPECT_TRUE(r.calls.empty());
}

TEST(Win32Updater, AReleaseThatIsNoInstallerFailsBeforeTheExitCleanUp) {
    Recorded r;
    auto facility = make_win32_update_facility(r.hooks());
    updater::UpdateOffer offer{"0.2.0", {}, {}, "https://127.0.0.1:9/r.exe", "sig"};
    // The body is a shell script rather than a Windows installer, so install refuses it.
    auto installed = facility->install(offer, "#!/bin/sh\nnot a Windows installer\n");
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), "the update is not an installer");
    // Empty calls shows the refusal came before exit_cleanup, so neither undo_exit_cleanup nor
    // restart was needed.
    EXPECT_TRUE(r.calls.empty());
}

}  // namespace
}  // namespace bfp::shell
