/*
 * Tests the platform CredentialStore against the Windows Credential Manager. It goes through the
 * store's set, get and remove, and also reads and writes the raw CREDENTIALW records directly. The
 * raw checks pin down the stored form: a generic credential whose target is the account, a dot and
 * the service, holding a UTF-16LE blob. Each test gets a fresh service name from the fixture.
 * TearDown removes the device-7 entry so a failed test leaves nothing behind.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/credential_store.h"

namespace bfp {
namespace {

// Records from CredReadW are returned to the system through CredFree; the unique_ptr does this on
// every exit path.
struct CredFreeDeleter {
    void operator()(CREDENTIALW* c) const { CredFree(c); }
};
using unique_credential = std::unique_ptr<CREDENTIALW, CredFreeDeleter>;

// A service name of the test's own, so no two runs share an entry.
std::string unique_service() {
    std::random_device rd;
    // A random number followed by the process id, as decimal digits, keeps concurrent and repeated
    // runs apart.
    return "com.bramblefield.test." + std::to_string(rd()) + std::to_string(GetCurrentProcessId());
}

// Returns null when CredReadW fails, for example when no entry exists for the target.
unique_credential read_raw(const std::wstring& target) {
    CREDENTIALW* raw = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw))
        return nullptr;
    return unique_credential(raw);
}

void write_raw(const std::wstring& target, const std::vector<BYTE>& blob) {
    // CREDENTIALW takes non-const string pointers, so the target and user are copied into locals
    // that stay alive until CredWriteW returns. Local-machine persistence differs from what the
    // store itself writes, so reading does not depend on it.
    std::wstring target_copy = target;
    std::wstring user = L"device-7";
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target_copy.data();
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
    cred.CredentialBlob = const_cast<BYTE*>(blob.data());
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    cred.UserName = user.data();
    ASSERT_TRUE(CredWriteW(&cred, 0)) << GetLastError();
}

class CredentialStoreTest : public ::testing::Test {
  protected:
    // The result is discarded because tests that already removed the entry make this remove fail.
    void TearDown() override { (void)store->remove(service, "device-7"); }

    std::shared_ptr<CredentialStore> store = platform_credential_store();
    std::string service = unique_service();
};

TEST_F(CredentialStoreTest, StoresReadsAndDeletesTheToken) {
    ASSERT_TRUE(store->set(service, "device-7", "bfpt_s3cret").ok());
    auto read = store->get(service, "device-7");
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, "bfpt_s3cret");

    // A second set for the same account replaces the first token.
    ASSERT_TRUE(store->set(service, "device-7", "bfpt_second").ok());
    EXPECT_EQ(store->get(service, "device-7").value(), "bfpt_second");

    EXPECT_TRUE(store->remove(service, "device-7").ok());
    EXPECT_FALSE(store->get(service, "device-7").ok());
    EXPECT_FALSE(store->remove(service, "device-7").ok()) << "a second delete finds nothing";
}

TEST_F(CredentialStoreTest, WritesAGenericEnterpriseCredentialWithUtf16Secret) {
    const std::string token = "bfpt_\xc3\xa9\xf0\x9f\x96\xa8";  // é and a printer emoji
    ASSERT_TRUE(store->set(service, "device-7", token).ok());

    // Widening each char works because the service name is ASCII: a literal prefix plus digits.
    const std::wstring target = L"device-7." + std::wstring(service.begin(), service.end());
    auto cred = read_raw(target);
    ASSERT_TRUE(cred) << "no credential under " << std::string(target.begin(), target.end());
    EXPECT_EQ(cred->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(std::wstring(cred->TargetName), target);
    ASSERT_TRUE(cred->UserName);
    EXPECT_EQ(std::wstring(cred->UserName), L"device-7");
    // The store writes enterprise persistence, not local-machine.
    EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    // "bfpt_" é U+1F5A8 as UTF-16LE code units, no terminating zero.
    const std::vector<BYTE> expected = {'b', 0, 'f',  0,    'p',  0,    't',  0,
                                        '_', 0, 0xE9, 0x00, 0x3D, 0xD8, 0xA8, 0xDD};
    // 16 bytes is 8 UTF-16 units: five for the prefix, one for é, and two for the surrogate pair.
    ASSERT_EQ(cred->CredentialBlobSize, expected.size());
    EXPECT_EQ(
        std::vector<BYTE>(cred->CredentialBlob, cred->CredentialBlob + cred->CredentialBlobSize),
        expected);
}

TEST_F(CredentialStoreTest, ReadsAnEntryWrittenByAnotherProgram) {
    const std::wstring target = L"device-7." + std::wstring(service.begin(), service.end());
    // "tok" as six UTF-16LE bytes with no terminator; get must turn it into UTF-8.
    write_raw(target, {'t', 0, 'o', 0, 'k', 0});
    auto read = store->get(service, "device-7");
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, "tok");
}

TEST_F(CredentialStoreTest, ASecretThatIsNotUtf16FailsToRead) {
    const std::wstring target = L"device-7." + std::wstring(service.begin(), service.end());
    // An unpaired high surrogate.
    write_raw(target, {'a', 0, 0x00, 0xD8, 'b', 0});
    EXPECT_FALSE(store->get(service, "device-7").ok());
    // An odd number of bytes is no UTF-16 either.
    write_raw(target, {'a', 0, 'b'});
    EXPECT_FALSE(store->get(service, "device-7").ok());
}

// An account never written for this service.
TEST_F(CredentialStoreTest, MissingEntryFailsToRead) {
    auto read = store->get(service, "nobody");
    ASSERT_FALSE(read.ok());
    EXPECT_FALSE(read.error().message.empty());
}

// The account is part of the target name, so removing one account's entry leaves the other's
// intact.
TEST_F(CredentialStoreTest, EntriesOfOtherAccountsStayApart) {
    ASSERT_TRUE(store->set(service, "device-7", "first").ok());
    ASSERT_TRUE(store->set(service, "device-8", "second").ok());
    EXPECT_EQ(store->get(service, "device-7").value(), "first");
    EXPECT_EQ(store->get(service, "device-8").value(), "second");
    EXPECT_TRUE(store->remove(service, "device-8").ok());
    EXPECT_EQ(store->get(service, "device-7").value(), "first");
}

}  // namespace
}  // namespace bfp
