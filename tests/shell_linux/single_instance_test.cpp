/*
 * Tests the Linux single-instance guard. The first SingleInstance to acquire in a folder becomes
 * Primary and listens. Each later one hands its arguments and working folder to the first over a
 * socket in that folder, until the first releases. instance_folder picks the folder and reads the
 * environment only through the lookup it is given. The tests pass get_fake_env, so XDG_RUNTIME_DIR
 * points at a temporary folder that is set up again before each test. They also cover a stale
 * socket file, a held lock with nobody listening, the folder's mode and owner, and the fallback
 * under /tmp.
 */
#include "shell/linux/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "support/inbox.h"
#include "support/temp_folder.h"

namespace bfp::shell {
namespace {

using namespace std::chrono_literals;

// A function-local static, so every test and get_fake_env share one map; SetUp clears it, so no
// test sees values set by another.
std::map<std::string, std::string>& fake_env() {
    static std::map<std::string, std::string> env;
    return env;
}

// Stands in for the real environment when passed to instance_folder: an unset name gives null, and
// the pointer stays valid until that entry of the map changes.
const char* get_fake_env(const char* name) {
    auto it = fake_env().find(name);
    return it == fake_env().end() ? nullptr : it->second.c_str();
}

// The hand-overs the listener thread delivers.
using Inbox = test::Inbox<Handover>;

// Each test gets its own temporary runtime folder, so instance folders, sockets and lock files
// never collide between tests.
class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_env().clear();
        fake_env()["XDG_RUNTIME_DIR"] = dir.path().string();
    }
    // On failure this records a non-fatal failure with the error's message and returns an empty
    // path, so the calling test goes on and fails at its next step.
    std::filesystem::path folder() {
        auto f = instance_folder("com.example.test", get_fake_env);
        EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.error().message);
        return f.ok() ? f.value() : std::filesystem::path();
    }

    test::TempFolder dir;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsItsArgumentsAndFolderToTheFirst) {
    SingleInstance first(folder());
    auto outcome = first.acquire({{"bramblefield-print"}, "/"});
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    // The first acquire in an empty folder becomes Primary; listen then feeds each received
    // Handover into inbox from the listener thread.
    ASSERT_TRUE(std::holds_alternative<SingleInstance::Primary>(outcome.value()));
    Inbox inbox;
    ASSERT_TRUE(first.listen([&](Handover h) { inbox.put(std::move(h)); }).ok());

    // Arguments are bytes: spaces, an empty one and text that is not UTF-8.
    Handover sent{{"/usr/bin/bramblefield-print", "--hidden", "", "two words", "\xff\xfe"},
                  "/home/some one"};
    // A second guard on the same folder reaches the first, sends its Handover and reports
    // HandedOver instead of Primary.
    SingleInstance second(folder());
    auto handed = second.acquire(sent);
    ASSERT_TRUE(handed.ok()) << handed.error().message;
    EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(handed.value()));

    // Delivery happens on the listener thread, so the test waits before comparing; every byte must
    // come back unchanged, including the empty argument and the one that is not UTF-8.
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.received[0].args, sent.args);
    EXPECT_EQ(inbox.received[0].cwd, sent.cwd);
}

TEST_F(SingleInstanceTest, EveryLaterLaunchIsHandedOverUntilTheFirstReleases) {
    SingleInstance first(folder());
    ASSERT_TRUE(first.acquire({{"a"}, "/"}).ok());
    Inbox inbox;
    ASSERT_TRUE(first.listen([&](Handover h) { inbox.put(std::move(h)); }).ok());
    // Three fresh guards in a row, each handed over; the listener must receive all three.
    for (int i = 0; i < 3; ++i) {
        SingleInstance again(folder());
        auto outcome = again.acquire({{"a", std::to_string(i)}, "/"});
        ASSERT_TRUE(outcome.ok());
        EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(outcome.value()));
    }
    ASSERT_TRUE(inbox.wait_for(3));

    // release removes the socket file, so the next acquire in the same folder becomes Primary
    // again.
    first.release();
    EXPECT_FALSE(std::filesystem::exists(folder() / "instance.sock"));
    SingleInstance next(folder());
    auto outcome = next.acquire({{"a"}, "/"});
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(std::holds_alternative<SingleInstance::Primary>(outcome.value()));
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedInstanceIsReplaced) {
    std::filesystem::path f = folder();
    // A plain file where the socket belongs and no lock held, as a crash leaves it; acquire must
    // replace it and become Primary rather than fail.
    std::ofstream(f / "instance.sock") << "left over";
    SingleInstance first(f);
    auto outcome = first.acquire({{"a"}, "/"});
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_TRUE(std::holds_alternative<SingleInstance::Primary>(outcome.value()));
}

TEST_F(SingleInstanceTest, AnInstanceThatHoldsTheLockButCannotBeReachedIsAnError) {
    std::filesystem::path f = folder();
    // Holds the lock from this process with no socket listening, so the second guard finds a held
    // lock it cannot reach.
    int fd = ::open((f / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    SingleInstance second(f, 200ms);
    // The lock stays held until acquire returns, so the guard cannot become Primary; the outcome
    // must be an error whose message says the instance cannot be reached.
    auto outcome = second.acquire({{"a"}, "/"});
    ::close(fd);
    ASSERT_FALSE(outcome.ok());
    EXPECT_NE(outcome.error().message.find("cannot be reached"), std::string::npos)
        << outcome.error().message;
}

TEST_F(SingleInstanceTest, TheFolderIsPrivateToTheUser) {
    std::filesystem::path f = folder();
    // The folder is <runtime>/<key>, with mode 0700 and owned by the effective user, so other
    // users cannot reach its socket or lock.
    EXPECT_EQ(f, dir.path() / "com.example.test");
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(SingleInstanceTest, AFolderOthersCanEnterIsRefused) {
    // A folder that already exists with mode 0755 is refused, not tightened and used.
    std::filesystem::create_directories(dir.path() / "com.example.open");
    ::chmod((dir.path() / "com.example.open").c_str(), 0755);
    EXPECT_FALSE(instance_folder("com.example.open", get_fake_env).ok());

    // Nor a link to somewhere else, even a private folder.
    std::filesystem::create_directories(dir.path() / "elsewhere");
    ::chmod((dir.path() / "elsewhere").c_str(), 0700);
    // A symlink under the key's name is refused even when its target is private.
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere",
                                              dir.path() / "com.example.link");
    EXPECT_FALSE(instance_folder("com.example.link", get_fake_env).ok());
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderTheKeyNamesTheUser) {
    // A relative runtime folder is passed over and the folder falls back to /tmp with the
    // effective uid appended; e.g. key com.example.test-1234 and uid 1000 give
    // /tmp/com.example.test-1234-1000. The pid in the key keeps parallel runs apart, and
    // remove_all cleans up the shared /tmp.
    fake_env()["XDG_RUNTIME_DIR"] = "relative/dir";  // ignored, as the base-directory rules say
    std::string key = "com.example.test-" + std::to_string(::getpid());
    auto f = instance_folder(key, get_fake_env);
    ASSERT_TRUE(f.ok()) << f.error().message;
    EXPECT_EQ(f.value(), std::filesystem::path("/tmp") / (key + "-" + std::to_string(::geteuid())));
    std::filesystem::remove_all(f.value());
}

}  // namespace
}  // namespace bfp::shell
