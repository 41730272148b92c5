/*
 * Checks how a device token is kept in a credential store and found again. Entries are keyed by
 * service name and device id. A token in the store is preferred over the one in the agent's config
 * record, and the record's token is used when the store has no entry or refused the write.
 * memory_credential_store gives each test its own store, and can be made to refuse writes.
 */
#include "config/device_token.h"

#include <gtest/gtest.h>

namespace bfp {
namespace {

constexpr std::string_view SERVICE = "com.bramblefield.printagent";

// Builds a config record with a fixed api_base, so only the device id and the record's own token
// vary between cases.
AgentConfig record(std::string device_id, std::optional<std::string> token) {
    AgentConfig c;
    c.api_base = "https://a";
    c.device_id = std::move(device_id);
    c.token = std::move(token);
    return c;
}

TEST(DeviceToken, StoredTokenIsLoadedForTheDeviceId) {
    auto store = memory_credential_store();
    EXPECT_TRUE(store_device_token(*store, SERVICE, "dev-1", "bfd_one"));
    EXPECT_EQ(load_device_token(*store, SERVICE, record("dev-1", std::nullopt)), "bfd_one");
    // A different device id or service name misses the stored entry, so the lookup falls back to
    // the record, whose token is empty here.
    EXPECT_EQ(load_device_token(*store, SERVICE, record("dev-2", std::nullopt)), std::nullopt);
    EXPECT_EQ(load_device_token(*store, "other.service", record("dev-1", std::nullopt)),
              std::nullopt);
}

TEST(DeviceToken, CredentialStoreWinsOverTheRecord) {
    auto store = memory_credential_store();
    ASSERT_TRUE(store_device_token(*store, SERVICE, "dev-1", "bfd_store"));
    EXPECT_EQ(load_device_token(*store, SERVICE, record("dev-1", "bfd_file")), "bfd_store");
}

TEST(DeviceToken, FallsBackToTheRecordWithoutAnEntry) {
    auto store = memory_credential_store();
    EXPECT_EQ(load_device_token(*store, SERVICE, record("dev-1", "bfd_file")), "bfd_file");
    EXPECT_EQ(load_device_token(*store, SERVICE, record("dev-1", std::nullopt)), std::nullopt);
}

TEST(DeviceToken, RefusingStoreReportsFalse) {
    auto store = memory_credential_store(/*refuse_writes=*/true);
    EXPECT_FALSE(store_device_token(*store, SERVICE, "dev-1", "bfd_one"));
    // The refused write left no entry, so load gives back the record's token.
    EXPECT_EQ(load_device_token(*store, SERVICE, record("dev-1", "bfd_kept")), "bfd_kept");
}

TEST(DeviceToken, DeleteRemovesTheEntryAndIgnoresAMissingOne) {
    auto store = memory_credential_store();
    ASSERT_TRUE(store_device_token(*store, SERVICE, "dev-1", "bfd_one"));
    ASSERT_TRUE(store_device_token(*store, SERVICE, "dev-old", "bfd_old"));
    delete_device_token(*store, SERVICE, "dev-1");
    EXPECT_EQ(load_device_token(*store, SERVICE, record("dev-1", std::nullopt)), std::nullopt);
    // Deleting an id that is already gone, or deleting from a store that refuses writes, must pass
    // without failing.
    delete_device_token(*store, SERVICE, "dev-1");
    delete_device_token(*memory_credential_store(true), SERVICE, "dev-1");
    // An entry of an earlier pairing is left untouched.
    EXPECT_EQ(load_device_token(*store, SERVICE, record("dev-old", std::nullopt)), "bfd_old");
}

TEST(DeviceToken, StoringAgainReplacesTheSecret) {
    auto store = memory_credential_store();
    ASSERT_TRUE(store_device_token(*store, SERVICE, "dev-1", "bfd_one"));
    ASSERT_TRUE(store_device_token(*store, SERVICE, "dev-1", "bfd_two"));
    EXPECT_EQ(load_device_token(*store, SERVICE, record("dev-1", std::nullopt)), "bfd_two");
}

}  // namespace
}  // namespace bfp
