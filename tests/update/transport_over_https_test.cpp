// The platform transport (libcurl here) against an HTTPS server of the test's
// own: what only a reply fetched over TLS can show.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "api/http_transport.h"
#include "build_settings.h"
#include "https_fixture.h"
#include "support/fake_service.h"
#include "support/scoped_env.h"
#include "test_signing.h"
#include "updater/updater.h"

namespace bfp::updater {
namespace {

namespace fs = std::filesystem;
using test::FakeService;
using test::ScriptedReply;

class TransportOverHttps : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("bfp-transport-tls-" + std::to_string(std::random_device{}()));
        tls_ = testing::make_self_signed(folder_);
        https_ = std::make_unique<FakeService>(tls_);
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            env_.set(name, std::nullopt);
    }
    void TearDown() override {
        https_.reset();
        fs::remove_all(folder_);
    }

    http::ClientSettings settings() const {
        http::ClientSettings s;
        s.user_agent = std::string(build::USER_AGENT);
        s.total_timeout = std::chrono::seconds(10);
        s.ca_file = tls_.certificate.string();
        return s;
    }

    // A body announced at length bytes that never comes: the connection
    // closes instead.
    void serve_announced(const std::string& path, std::size_t length) {
        https_->set_reply("GET", path, ScriptedReply::cut_body(200, "", length));
    }

    fs::path folder_;
    test::TlsCertificate tls_;
    std::unique_ptr<FakeService> https_;
    test::ScopedEnv env_;
};

// A label fetched over https never crosses the network in the clear: a
// redirect to plain http is refused, except to this computer.
TEST_F(TransportOverHttps, ARedirectToPlainHttpIsRefusedExceptToLoopback) {
    FakeService plain;
    plain.serve("/label.pdf", "label on loopback");
    // A request that wrongly went on would reach the proxy, not the network.
    FakeService proxy;
    proxy.set_reply("GET", "http://shop.example/label.pdf", ScriptedReply::raw(200, "leaked"));
    env_.set("http_proxy", proxy.base_url());
    env_.set("no_proxy", "127.0.0.1");

    https_->set_reply("GET", "/to-shop",
                      ScriptedReply::redirect(302, "http://shop.example/label.pdf"));
    const std::string loopback = plain.base_url() + "/label.pdf";
    https_->set_reply("GET", "/to-loopback", ScriptedReply::redirect(307, loopback));
    auto transport = http::make_transport(settings());
    ASSERT_TRUE(transport.ok());

    http::Request refused;
    refused.url = https_->base_url() + "/to-shop";
    refused.headers = {{"authorization", "Bearer bfd_secret", true}};
    auto r = (*transport)->send(refused, {});
    ASSERT_FALSE(r.ok()) << r->status << " " << r->body;
    EXPECT_EQ(r.error().kind, http::ErrorKind::Redirect);
    EXPECT_EQ(r.error().describe(), "error following redirect for url (" + refused.url + ")");
    EXPECT_TRUE(proxy.requests().empty());

    http::Request followed;
    followed.url = https_->base_url() + "/to-loopback";
    auto f = (*transport)->send(followed, {});
    ASSERT_TRUE(f.ok()) << f.error().describe();
    EXPECT_EQ(f->body, "label on loopback");
    EXPECT_EQ(f->url, loopback);
    EXPECT_TRUE(proxy.requests().empty());
}

// The update's manifest and installer each have their limit; a server that
// announces more fails the check or the download with it.
TEST_F(TransportOverHttps, AManifestOrInstallerOverItsLimitFailsTheUpdate) {
    serve_announced("/downloads/print-agent/latest.json", build::MANIFEST_LIMIT + 1);
    serve_announced("/release.exe", build::INSTALLER_LIMIT + 1);

    UpdaterSettings s;
    s.public_key = testing::TestKey::make().public_key_file();
    s.current_version = "0.1.1";
    s.platform = std::string(build::UPDATE_PLATFORM);
    s.user_agent = std::string(build::USER_AGENT);
    s.make_transport = http::make_transport;
    s.ca_file = tls_.certificate.string();
    UpdaterBuilder builder(std::move(s));
    const std::string endpoint = update_endpoint(https_->base_url());
    ASSERT_TRUE(builder.endpoints({endpoint}).ok());
    auto updater = builder.build();
    ASSERT_TRUE(updater.ok()) << updater.error();

    auto check = updater->check();
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error(),
              "could not read the update manifest: response body larger than the limit of 1 MB "
              "for url (" +
                  endpoint + ")");

    const UpdateOffer offer{"0.2.0", std::nullopt, std::nullopt,
                            https_->base_url() + "/release.exe", "unused"};
    auto download = updater->download(offer);
    ASSERT_FALSE(download.ok());
    EXPECT_EQ(download.error(),
              "response body larger than the limit of 512 MB for url (" + offer.url + ")");
}

}  // namespace
}  // namespace bfp::updater
