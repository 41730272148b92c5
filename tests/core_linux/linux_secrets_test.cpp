/*
 * Checks secret handling on Linux. platform_data_protection seals data with a per-user key file
 * under XDG_DATA_HOME. AgentConfig saves its token sealed and loads it back, and a token sealed
 * with another key loads as none. Also checks the error text for a path that runs through a file,
 * the credential store with no session bus, and host_name against gethostname.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "build_settings.h"
#include "config/agent_config.h"
#include "config/device_token.h"
#include "platform/credential_store.h"
#include "platform/data_protection.h"
#include "platform/host_name.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "util/base64.h"

namespace bfp {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempFolder;
using test::write_file;

std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// Each test points XDG_DATA_HOME at a fresh temporary folder, so the key file is made there and
// not in the user's data folder.
class SecretBox : public ::testing::Test {
  protected:
    void SetUp() override { env_.set("XDG_DATA_HOME", data_.path().string()); }
    TempFolder data_;
    ScopedEnv env_;
    // The key file sits in a folder named after the app identifier inside the data folder.
    std::filesystem::path key_file() const {
        return data_ / std::string(build::APP_IDENTIFIER) / "token.key";
    }
};

TEST_F(SecretBox, KeyFileIsMadeOnFirstUseForThisUserOnly) {
    auto protection = platform_data_protection();
    EXPECT_FALSE(std::filesystem::exists(key_file()));
    ASSERT_TRUE(protection->protect(bytes("bfd_secret")).ok());
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    // Mode 0600 means only the owner may read and write, and the 32-byte key is the whole file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    // Nothing but the key is left in the folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator(key_file().parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(SecretBox, SealsAndOpensAcrossInstances) {
    auto sealed = platform_data_protection()->protect(bytes("bfd_secret"));
    ASSERT_TRUE(sealed.ok());
    // The sealed bytes must not contain the plaintext.
    EXPECT_EQ(std::string(sealed->begin(), sealed->end()).find("bfd_secret"), std::string::npos);
    auto again = platform_data_protection()->protect(bytes("bfd_secret"));
    ASSERT_TRUE(again.ok());
    EXPECT_NE(*sealed, *again) << "every seal has its own nonce";
    // A later process reads the same key.
    auto opened = platform_data_protection()->unprotect(*sealed);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, bytes("bfd_secret"));
}

TEST_F(SecretBox, TamperedOrShortDataDoesNotOpen) {
    auto protection = platform_data_protection();
    auto sealed = protection->protect(bytes("bfd_secret"));
    ASSERT_TRUE(sealed.ok());
    auto tampered = *sealed;
    // Flipping the low bit of the last byte must stop the data from opening, and so must input too
    // short to be sealed data.
    tampered.back() ^= 1;
    EXPECT_FALSE(protection->unprotect(tampered).ok());
    EXPECT_FALSE(protection->unprotect(bytes("short")).ok());
}

TEST_F(SecretBox, DamagedKeyFileIsAnErrorAndIsKept) {
    std::filesystem::create_directories(key_file().parent_path());
    // A key file of the wrong size is reported as damaged, and its content is left as it was.
    write_file(key_file(), "too short");
    auto r = platform_data_protection()->protect(bytes("bfd_secret"));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("damaged"), std::string::npos) << r.error().message;
    EXPECT_EQ(read_file(key_file()), "too short");
}

TEST_F(SecretBox, ProtectedTokenRoundTripsThroughConfigFile) {
    auto protection = platform_data_protection();
    AgentConfig c;
    c.api_base = "https://app.example.test";
    c.device_id = "dev-1";
    c.token = "bfd_secret";
    const auto path = data_ / "config" / "config.json";
    ASSERT_TRUE(c.save(path, *protection).ok());
    const std::string text = read_file(path);
    EXPECT_EQ(text.find("bfd_secret"), std::string::npos);
    // The token key is still written, with the sealed text as its value.
    EXPECT_NE(text.find("\"token\": \""), std::string::npos);
    EXPECT_EQ(load_agent_config(path, *platform_data_protection()), c);
}

TEST_F(SecretBox, TokenOfAnotherKeyIsNoToken) {
    AgentConfig c;
    c.api_base = "https://app.example.test";
    c.device_id = "dev-1";
    c.token = "bfd_secret";
    const auto path = data_ / "config.json";
    ASSERT_TRUE(c.save(path, *platform_data_protection()).ok());
    // Another user's key (or a lost key file): the protected text is not sent as a token.
    TempFolder other;
    // A second ScopedEnv points XDG_DATA_HOME at another empty folder, so a different key is used
    // and the stored token cannot be opened, while the rest of the config still loads.
    ScopedEnv other_user;
    other_user.set("XDG_DATA_HOME", other.path().string());
    AgentConfig loaded = load_agent_config(path, *platform_data_protection());
    EXPECT_EQ(loaded.token, std::nullopt);
    EXPECT_EQ(loaded.device_id, "dev-1");
}

TEST(LinuxFileErrors, FolderBlockedByAFile) {
    TempFolder dir;
    write_file(dir / "blocker", "x");
    auto protection = platform_data_protection();
    auto r = AgentConfig{}.save(dir / "blocker" / "config.json", *protection);
    ASSERT_FALSE(r.ok());
    // The message is the system's text followed by the errno, ENOTDIR, which is 20 on Linux.
    EXPECT_EQ(r.error().display(), "Not a directory (os error 20)");
}

TEST(LinuxCredentialStore, RefusesWithoutASecretService) {
    TempFolder runtime;
    ScopedEnv env;
    // Unsetting the bus address and giving an empty runtime folder leaves no session bus to reach.
    env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env.set("XDG_RUNTIME_DIR", runtime.path().string());
    auto store = platform_credential_store();
    // Storing the token fails, so loading falls back to the token held in the config.
    EXPECT_FALSE(store_device_token(*store, build::APP_IDENTIFIER, "dev-1", "bfd_secret"));
    AgentConfig c;
    c.device_id = "dev-1";
    c.token = "bfd_from_file";
    EXPECT_EQ(load_device_token(*store, build::APP_IDENTIFIER, c), "bfd_from_file");
    delete_device_token(*store, build::APP_IDENTIFIER, "dev-1");
}

TEST(LinuxHostName, MatchesTheSystem) {
    char buf[256] = {};
    // One byte is held back so the zero-filled buffer stays terminated even if the name fills the
    // rest.
    ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
    EXPECT_EQ(host_name(), std::string(buf));
    EXPECT_FALSE(host_name().empty());
}

}  // namespace
}  // namespace bfp
