/*
 * Tests the updater directly against two fake servers, one over https with a certificate made for
 * the test and one over plain http, both serving the same manifest and release. update_endpoint's
 * mapping from a server base to the manifest address is checked on its own. Every other test sets
 * the text or status the manifest route returns, builds an Updater through UpdaterBuilder from
 * settings that trust the test certificate, and calls check and then download. The cases cover
 * signatures, version order, strict reading of this platform's entry only, https-only addresses
 * refused before any request, certificate trust, manifest errors and the public key.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "https_fixture.h"
#include "json/strict_json.h"
#include "support/fake_service.h"
#include "test_signing.h"

namespace bfp::updater {
namespace {

namespace fs = std::filesystem;
using test::FakeService;
using test::RecordedRequest;
using test::ScriptedReply;
using testing::TestKey;

// Both servers serve exactly these bytes, and each signature is made over them, so signing any
// other bytes makes verification fail.
const std::string RELEASE = "MZ this stands for a signed installer";

TEST(UpdateEndpoint, UsesTheServerBaseOrTheDefault) {
    const std::string def =
        std::string(build::DEFAULT_API_BASE) + "/downloads/print-agent/latest.json";
    EXPECT_EQ(update_endpoint(""), def);
    EXPECT_EQ(update_endpoint("   \t"), def);
    // Empty text, ASCII whitespace and the ideographic space all count as blank and give the
    // default server.
    EXPECT_EQ(update_endpoint("\u3000"), def);
    EXPECT_EQ(update_endpoint("https://shop.example"),
              "https://shop.example/downloads/print-agent/latest.json");
    // Trailing slashes collapse, so three of them still give one slash before the path.
    EXPECT_EQ(update_endpoint("https://shop.example///"),
              "https://shop.example/downloads/print-agent/latest.json");
    // Not blank: used as stored, untrimmed, so the check fails on it visibly.
    EXPECT_EQ(update_endpoint(" https://x.example "),
              " https://x.example /downloads/print-agent/latest.json");
    // A base of only slashes is not blank, so all of it is stripped and only the path remains.
    EXPECT_EQ(update_endpoint("///"), "/downloads/print-agent/latest.json");
}

class UpdaterOverHttps : public ::testing::Test {
  protected:
    // The random suffix gives each run its own certificate folder. Both servers read
    // manifest_status_ and manifest_ when a request arrives, so a test changes the reply just by
    // assigning them.
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("bfp-update-tls-" + std::to_string(std::random_device{}()));
        tls_ = testing::make_self_signed(folder_);
        https_ = std::make_unique<FakeService>(tls_);
        http_ = std::make_unique<FakeService>();
        for (FakeService* s : {https_.get(), http_.get()}) {
            s->serve("/release.exe", RELEASE, "application/octet-stream");
            s->route("GET", "/downloads/print-agent/latest.json", [this](const RecordedRequest&) {
                return ScriptedReply::json(manifest_status_, manifest_);
            });
        }
    }
    // Servers are stopped before the folder holding their certificate is removed.
    void TearDown() override {
        https_.reset();
        http_.reset();
        fs::remove_all(folder_);
    }

    // The linux entry, with a dummy address and signature, sits beside the windows-x86_64 entry
    // that build::UPDATE_PLATFORM selects in these tests; every offer must come from the latter.
    std::string manifest(const std::string& version, const std::string& url,
                         const std::string& signature) {
        json::Value m = {
            {"version", version},
            {"notes", "Fixes"},
            {"pub_date", "2024-05-01T12:00:00Z"},
            {"platforms",
             {{"linux-x86_64", {{"url", "https://elsewhere.example/x"}, {"signature", "x"}}},
              {"windows-x86_64", {{"url", url}, {"signature", signature}}}}}};
        return m.dump();
    }

    // The running version is 0.1.1, which every version case compares against. With trust_server,
    // the test certificate is the configured authority file.
    UpdaterSettings settings(bool trust_server = true) {
        UpdaterSettings s;
        s.public_key = key_.public_key_file();
        s.current_version = "0.1.1";
        s.platform = std::string(build::UPDATE_PLATFORM);
        s.endpoints = {update_endpoint(https_->base_url())};
        s.user_agent = "test";
        s.make_transport = [](const http::ClientSettings& c)
            -> Result<std::unique_ptr<http::Transport>, http::Error> {
            return testing::make_test_transport(c);
        };
        if (trust_server)
            s.ca_file = tls_.certificate.string();
        return s;
    }

    // An empty endpoint means the https server's manifest address. The builder's endpoints call
    // checks the address, and a refusal there is returned before build runs, so no request is
    // made.
    Result<Updater, std::string> build(UpdaterSettings s, std::string endpoint = {}) {
        UpdaterBuilder builder(std::move(s));
        if (auto ok = builder.endpoints(
                {endpoint.empty() ? update_endpoint(https_->base_url()) : endpoint});
            !ok) {
            return make_err(ok.error());
        }
        // Every updater these tests build uses CHECK_TIMEOUT.
        builder.timeout(CHECK_TIMEOUT);
        return builder.build();
    }

    // Every request either server received.
    std::size_t requests() const { return https_->requests().size() + http_->requests().size(); }

    fs::path folder_;
    test::TlsCertificate tls_;
    std::unique_ptr<FakeService> https_;
    std::unique_ptr<FakeService> http_;
    TestKey key_ = TestKey::make();
    std::string manifest_;
    int manifest_status_ = 200;
};

TEST_F(UpdaterOverHttps, OffersANewerReleaseAndReturnsItOnlyVerified) {
    // The test signer's prehashed switch gives both signature forms, and each must verify.
    for (bool prehashed : {true, false}) {
        testing::SignOptions o;
        o.prehashed = prehashed;
        manifest_ = manifest("0.2.0", https_->base_url() + "/release.exe",
                             testing::sign_file(key_, RELEASE, o));
        auto updater = build(settings());
        ASSERT_TRUE(updater.ok()) << updater.error();
        auto offer = updater->check();
        ASSERT_TRUE(offer.ok()) << offer.error();
        ASSERT_TRUE(offer->has_value());
        EXPECT_EQ((*offer)->version, "0.2.0");
        EXPECT_EQ((*offer)->notes, "Fixes");
        EXPECT_EQ((*offer)->url, https_->base_url() + "/release.exe");
        // download returns the bytes only once their signature has verified.
        auto bytes = updater->download(**offer);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(bytes.value(), RELEASE);
    }
}

TEST_F(UpdaterOverHttps, RefusesABadSignatureWrongKeyOrTamperedComment) {
    const TestKey other = TestKey::make();
    testing::SignOptions tampered;
    tampered.shown_trusted_comment = "timestamp:1\tfile:evil.exe";
    testing::SignOptions wrong_id;
    wrong_id.key_id_override = std::string(8, '\x42');
    // Each case pairs a signature with the start of the error download must give: other bytes
    // signed, another key, key_ with an overriding key id, a trusted comment changed after
    // signing, and a string that is not a signature at all.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {testing::sign_file(key_, RELEASE + "!"), "the release signature is not valid"},
        {testing::sign_file(other, RELEASE), "the release is signed by another key"},
        {testing::sign_file(key_, RELEASE, wrong_id), "the release is signed by another key"},
        {testing::sign_file(key_, RELEASE, tampered),
         "the trusted comment of the release signature is not valid"},
        {"bm90IGEgc2lnbmF0dXJl", "malformed signature"},
    };
    for (const auto& [signature, text] : cases) {
        manifest_ = manifest("0.2.0", https_->base_url() + "/release.exe", signature);
        auto updater = build(settings());
        ASSERT_TRUE(updater.ok()) << updater.error();
        auto offer = updater->check();
        // The check itself succeeds; the signature is checked only on download.
        ASSERT_TRUE(offer.ok() && offer->has_value());
        auto bytes = updater->download(**offer);
        ASSERT_FALSE(bytes.ok());
        EXPECT_EQ(bytes.error().rfind(text, 0), 0u) << bytes.error();
    }
}

TEST_F(UpdaterOverHttps, OffersOnlyAStrictlyNewerVersion) {
    const std::string sig = testing::sign_file(key_, RELEASE);
    // Against 0.1.1, equal, older, build-metadata-only and same-version pre-release offers give
    // nothing: 0.1.1+build.2 ranks equal and 0.1.1-rc.1 ranks below. A leading v is accepted and
    // parts compare as numbers, so v0.10.0 is newer.
    for (const char* version :
         {"0.1.1", "v0.1.1", "0.1.0", "0.0.9", "0.1.1+build.2", "0.1.1-rc.1"}) {
        manifest_ = manifest(version, https_->base_url() + "/release.exe", sig);
        auto offer = build(settings())->check();
        ASSERT_TRUE(offer.ok()) << offer.error();
        EXPECT_FALSE(offer->has_value()) << version;
    }
    for (const char* version : {"0.1.2", "1.0.0", "v0.10.0"}) {
        manifest_ = manifest(version, https_->base_url() + "/release.exe", sig);
        auto offer = build(settings())->check();
        ASSERT_TRUE(offer.ok()) << offer.error();
        EXPECT_TRUE(offer->has_value()) << version;
    }
}

// A release build is never moved onto a test build; a test build follows
// newer test builds and its release.
TEST_F(UpdaterOverHttps, OffersPreReleasesOnlyToPreReleaseBuilds) {
    // Each case gives the running version, the offered one and whether an offer is expected.
    const std::string sig = testing::sign_file(key_, RELEASE);
    const struct {
        const char* running;
        const char* offered;
        bool offer;
    } cases[] = {
        {"0.1.1", "0.1.2-beta.1", false}, {"0.1.1", "1.0.0-rc.1+build.7", false},
        {"0.1.1", "0.1.2", true},         {"0.1.2-beta.1", "0.1.2-beta.2", true},
        {"0.1.2-beta.1", "0.1.2", true},  {"0.1.2-beta.2", "0.1.2-beta.1", false},
    };
    // From 0.1.2-beta.1, both 0.1.2-beta.2 and 0.1.2 are offered, but 0.1.2-beta.1 is not offered
    // to 0.1.2-beta.2, since it ranks lower.
    for (const auto& c : cases) {
        manifest_ = manifest(c.offered, https_->base_url() + "/release.exe", sig);
        auto s = settings();
        s.current_version = c.running;
        auto offer = build(std::move(s))->check();
        ASSERT_TRUE(offer.ok()) << offer.error();
        EXPECT_EQ(offer->has_value(), c.offer) << c.running << " offered " << c.offered;
    }
}

// Only this platform's entry is read strictly: a release server that lists a
// faulty entry for another platform still updates this one.
TEST_F(UpdaterOverHttps, ReadsOnlyThisPlatformsEntry) {
    const std::string url = https_->base_url() + "/release.exe";
    const std::string sig = testing::sign_file(key_, RELEASE);
    // Four faulty shapes for the linux entry: a string, a numeric url, a signature with no url,
    // and an array.
    for (const json::Value& other : {json::Value("not an object"), json::Value{{"url", 5}},
                                     json::Value{{"signature", "s"}}, json::Value::array({1, 2})}) {
        json::Value m = {
            {"version", "0.2.0"},
            {"platforms",
             {{"linux-x86_64", other}, {"windows-x86_64", {{"url", url}, {"signature", sig}}}}}};
        manifest_ = m.dump();
        auto offer = build(settings())->check();
        ASSERT_TRUE(offer.ok()) << offer.error() << " for " << other.dump();
        ASSERT_TRUE(offer->has_value());
        EXPECT_EQ((*offer)->url, url);
    }
    // A key given twice for another platform is that platform's fault too.
    manifest_ = R"({"version":"0.2.0","platforms":{"linux-x86_64":1,"linux-x86_64":2,)"
                R"("windows-x86_64":{"url":")" +
                url + R"(","signature":")" + sig + R"("}}})";
    // The raw text repeats the linux key, and the check still succeeds because only the windows
    // entry is read strictly.
    auto twice = build(settings())->check();
    ASSERT_TRUE(twice.ok()) << twice.error();
    EXPECT_TRUE(twice->has_value());
    // The same fault in this platform's own entry is an error naming the platform and the field.
    json::Value m = {{"version", "0.2.0"},
                     {"platforms",
                      {{"linux-x86_64", {{"url", url}, {"signature", sig}}},
                       {"windows-x86_64", {{"url", 5}, {"signature", sig}}}}}};
    manifest_ = m.dump();
    EXPECT_EQ(build(settings())->check().error(),
              "invalid update manifest: platform `windows-x86_64`: invalid type: an integer, "
              "expected a string for `url`");
}

TEST_F(UpdaterOverHttps, RefusesAPlainHttpEndpointBeforeAnyRequest) {
    // The plain-http manifest address is refused at the builder's endpoints step, and the error
    // repeats the address.
    auto updater = build(settings(), update_endpoint(http_->base_url()));
    ASSERT_FALSE(updater.ok());
    EXPECT_EQ(updater.error(),
              "update endpoint " + update_endpoint(http_->base_url()) + " does not use https");
    EXPECT_EQ(requests(), 0u);

    UpdaterBuilder builder(settings());
    // An upper-case scheme is refused as well, and so is an address with no scheme.
    EXPECT_FALSE(builder.endpoints({"HTTP://127.0.0.1/x"}).ok());
    EXPECT_FALSE(builder.endpoints({"app.example.com/downloads/print-agent/latest.json"}).ok());
    auto defaults = settings();
    // Endpoints given in the settings rather than through endpoints() are checked by build itself.
    defaults.endpoints = {update_endpoint(http_->base_url())};
    EXPECT_FALSE(UpdaterBuilder(defaults).build().ok());
    EXPECT_EQ(requests(), 0u);
}

TEST_F(UpdaterOverHttps, RefusesAPlainHttpDownloadAddress) {
    // The manifest comes over https but names an http release, and check refuses it after only the
    // manifest request.
    manifest_ =
        manifest("0.2.0", http_->base_url() + "/release.exe", testing::sign_file(key_, RELEASE));
    auto updater = build(settings());
    ASSERT_TRUE(updater.ok()) << updater.error();
    auto offer = updater->check();
    ASSERT_FALSE(offer.ok());
    EXPECT_EQ(offer.error(),
              "update download address " + http_->base_url() + "/release.exe does not use https");
    EXPECT_EQ(requests(), 1u);  // the manifest only

    // An offer made by hand with an http address is refused by download too, before any request.
    UpdateOffer forged{
        "0.2.0", {}, {}, http_->base_url() + "/release.exe", testing::sign_file(key_, RELEASE)};
    EXPECT_FALSE(updater->download(forged).ok());
    EXPECT_EQ(requests(), 1u);
}

TEST_F(UpdaterOverHttps, TrustsOnlyTheConfiguredCertificate) {
    manifest_ =
        manifest("0.2.0", https_->base_url() + "/release.exe", testing::sign_file(key_, RELEASE));
    auto s = settings();
    // A certificate file that does not exist still lets the builder succeed; the failure comes at
    // the first fetch, under the manifest-fetch prefix.
    s.ca_file = (folder_ / "missing.pem").string();
    auto updater = build(std::move(s));
    ASSERT_TRUE(updater.ok()) << updater.error();
    auto offer = updater->check();
    ASSERT_FALSE(offer.ok());
    EXPECT_EQ(offer.error().rfind("could not fetch the update manifest: ", 0), 0u) << offer.error();
}

TEST_F(UpdaterOverHttps, ReportsAFailedOrUnreadableManifest) {
    manifest_status_ = 404;
    // The 404 reply has a JSON body, yet the status alone decides the error.
    manifest_ = "{}";
    EXPECT_EQ(build(settings())->check().error(), "the update server answered HTTP 404");
    manifest_status_ = 200;
    // Not JSON at all: our own words, not the parser's offsets and tokens.
    for (std::string bad : {std::string("<html>"), std::string(R"({"version":"0.2.0",)"),
                            std::string(""), std::string("{} trailing")}) {
        manifest_ = bad;
        EXPECT_EQ(build(settings())->check().error(),
                  "invalid update manifest: the manifest is not JSON")
            << bad;
    }
    // Valid JSON with a wrong shape: no platforms, a repeated top-level key, a version that is not
    // a version, this platform listed twice, and an entry with no signature.
    for (std::string bad :
         {std::string(R"({"version":"0.2.0"})"),
          std::string(R"({"version":"0.2.0","version":"9.0.0","platforms":{}})"),
          std::string(R"({"version":"two","platforms":{}})"),
          std::string(R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://x",)"
                      R"("signature":"s"},"windows-x86_64":{"url":"https://y","signature":"s"}}})"),
          std::string(
              R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://x"}}})")}) {
        manifest_ = bad;
        auto r = build(settings())->check();
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().rfind("invalid update manifest: ", 0), 0u) << r.error();
    }
    // A manifest that lists only another platform gets its own error, naming the missing platform.
    manifest_ =
        R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://x","signature":"s"}}})";
    EXPECT_EQ(build(settings())->check().error(),
              "the update manifest has no release for windows-x86_64");
}

// A key of a later manifest format may hold anything, a number beyond a double too.
TEST_F(UpdaterOverHttps, SkipsAnUnknownKeyWhateverItsValue) {
    const std::string m =
        manifest("0.2.0", https_->base_url() + "/release.exe", testing::sign_file(key_, RELEASE));
    // The unknown key goes in place of the opening brace of a valid manifest, and its value 1e400
    // overflows a double.
    manifest_ = R"({"rollout":1e400,)" + m.substr(1);
    auto offer = build(settings())->check();
    ASSERT_TRUE(offer.ok()) << offer.error();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "0.2.0");
}

TEST_F(UpdaterOverHttps, RefusesAnUnusableBuiltInKey) {
    auto s = settings();
    // A key this short is refused when the updater is built, before any check.
    s.public_key = "AAAA";
    auto r = build(std::move(s));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("the update public key is unusable: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace bfp::updater
