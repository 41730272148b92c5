// scripts/release end to end: the installer it builds and the manifest it
// writes, signed by the minisign program, are what the updater accepts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "https_fixture.h"
#include "json/strict_json.h"
#include "support/fake_service.h"
#include "support/temp_folder.h"
#include "test_signing.h"
#include "updater/updater.h"

namespace bfp::updater {
namespace {

namespace fs = std::filesystem;
using bfp::test::read_file;
using bfp::test::write_file;

// Runs a shell command with its output discarded and returns the raw status from std::system, 0
// for success.
int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

TEST(ReleaseScript, ItsSignedInstallerAndManifestAreAcceptedByTheUpdater) {
    const bfp::test::TempFolder folder;
    const fs::path& dir = folder.path();
    fs::create_directories(dir / "dist" / "licenses");
    const std::string program = std::string("MZ\x90\0", 4) + " the program";
    write_file(dir / "dist" / "bramblefield-print.exe", program);
    write_file(dir / "dist" / "licenses" / "notice.txt", "notice");
    // Makes a fresh key pair for this run: the script signs with key.sec and the updater trusts
    // key.pub.
    ASSERT_EQ(run("minisign -G -W -p '" + (dir / "key.pub").string() + "' -s '" +
                  (dir / "key.sec").string() + "'"),
              0)
        << "minisign (Debian's minisign package) is needed";

    const test::TlsCertificate tls = testing::make_self_signed(dir / "tls");
    test::FakeService server(tls);
    std::string manifest, installer;
    bool tamper = false;
    // The routes read manifest, installer and tamper by reference, so they serve what the test
    // sets after the script has run.
    server.route("GET", "/downloads/print-agent/latest.json", [&](const test::RecordedRequest&) {
        return test::ScriptedReply::json(200, manifest);
    });
    server.route_matching("GET", R"(/files/(.+))", [&](const test::RecordedRequest&) {
        std::string bytes = installer;
        if (tamper)
            bytes[bytes.size() / 2] ^= 1;
        return test::ScriptedReply::raw(200, std::move(bytes), "application/octet-stream");
    });

    // The server must already be running, because its base URL goes into the manifest's download
    // URL.
    ASSERT_EQ(run(std::string(BFP_SOURCE_DIR) + "/scripts/release --secret-key '" +
                  (dir / "key.sec").string() + "' --dist '" + (dir / "dist").string() +
                  "' --out '" + (dir / "out").string() + "' --url-base " + server.base_url() +
                  "/files/ --notes 'Label fixes'"),
              0);
    manifest = read_file(dir / "out" / "latest.json");
    auto m = json::parse_strict(manifest);
    ASSERT_TRUE(m.ok()) << manifest;
    const std::string version = (*m)["version"].get<std::string>();
    const std::string name = "bramblefield-print-" + version + "-setup.exe";
    installer = read_file(dir / "out" / name);
    ASSERT_EQ(installer.substr(0, 2), "MZ");
    EXPECT_EQ((*m)["notes"], "Label fixes");
    EXPECT_EQ((*m)["platforms"]["windows-x86_64"]["url"], server.base_url() + "/files/" + name);
    // The manifest carries the signature as base64 of the whole .minisig file.
    EXPECT_EQ((*m)["platforms"]["windows-x86_64"]["signature"],
              testing::to_base64(read_file(dir / "out" / (name + ".minisig"))));

    UpdaterSettings s;
    // The updater takes the public key as base64 of the whole key file, the same form
    // TestKey::public_key_file makes.
    s.public_key = testing::to_base64(read_file(dir / "key.pub"));
    // Set below whatever the script writes, so check() offers the update.
    s.current_version = "0.0.1";
    s.platform = "windows-x86_64";
    s.user_agent = "test";
    s.make_transport =
        [](const http::ClientSettings& c) -> Result<std::unique_ptr<http::Transport>, http::Error> {
        return testing::make_test_transport(c);
    };
    // Trust only the self-signed certificate the fake server presents.
    s.ca_file = tls.certificate.string();
    UpdaterBuilder builder(s);
    ASSERT_TRUE(builder.endpoints({update_endpoint(server.base_url())}).ok());
    auto updater = builder.build();
    ASSERT_TRUE(updater.ok()) << updater.error();
    auto offer = updater->check();
    ASSERT_TRUE(offer.ok()) << offer.error();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, version);
    auto bytes = updater->download(**offer);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(bytes.value(), installer);

    // The same offer fetched again now comes back altered, and download refuses it.
    tamper = true;
    auto tampered = updater->download(**offer);
    ASSERT_FALSE(tampered.ok());
    EXPECT_EQ(tampered.error(), "the release signature is not valid");
}

}  // namespace
}  // namespace bfp::updater
