/*
 * Implements the updater. UpdaterBuilder checks its settings and makes two HTTP clients: one for
 * the manifest with the check timeout, and one for downloads with DOWNLOAD_TIMEOUT. A check tries
 * the endpoints in order and returns the first answer that is not an error. An offer needs a
 * strictly newer version and https addresses. A download is returned only after its minisign
 * signatures verify against the configured public key. Every address passes require_https,
 * including the one a response ended at.
 */
#include "updater/updater.h"

#include "api/http_url.h"
#include "build_settings.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/version.h"

namespace bfp::updater {
namespace {

// The body limit is MANIFEST_LIMIT for the manifest and INSTALLER_LIMIT for the release file.
http::Request get_request(const std::string& url, std::uint64_t body_limit) {
    http::Request request;
    request.method = "GET";
    request.url = url;
    request.body_limit = body_limit;
    return request;
}

}  // namespace

Result<void, std::string> require_https(std::string_view url, std::string_view what) {
    auto parsed = http::read_url(url);
    // A parse failure is reported as invalid unless its kind is OtherScheme. That case falls
    // through to the next test and is reported as not using https, like a parsed address with
    // another scheme.
    if (!parsed && parsed.error().kind != http::UrlFault::Kind::OtherScheme)
        return make_err(std::string(what) + " " + std::string(url) +
                        " is not valid: " + parsed.error().describe());
    if (!parsed || parsed->scheme != "https") {
        return make_err(std::string(what) + " " + std::string(url) + " does not use https");
    }
    return {};
}

UpdaterBuilder::UpdaterBuilder(UpdaterSettings settings) : settings_(std::move(settings)) {}

// Every address is checked before anything is replaced, so a refused list leaves the previous
// endpoints in place.
Result<void, std::string> UpdaterBuilder::endpoints(std::vector<std::string> urls) {
    for (const auto& url : urls) {
        if (auto ok = require_https(url, "update endpoint"); !ok)
            return ok;
    }
    settings_.endpoints = std::move(urls);
    return {};
}

Result<Updater, std::string> UpdaterBuilder::build() {
    if (settings_.endpoints.empty())
        return make_err(std::string("no update endpoint"));
    // Checked again because endpoints may come straight from the settings without passing through
    // endpoints().
    for (const auto& url : settings_.endpoints) {
        if (auto ok = require_https(url, "update endpoint"); !ok)
            return make_err(ok.error());
    }
    // The key and the running version are parsed here only so the build fails early;
    // verify_release and check_endpoint parse them again when used.
    if (auto key = parse_public_key(settings_.public_key); !key) {
        return make_err("the update public key is unusable: " + key.error());
    }
    if (auto v = parse_version(settings_.current_version); !v)
        return make_err(v.error());
    if (!settings_.make_transport)
        return make_err(std::string("no HTTP client for the updater"));

    http::ClientSettings client;
    client.user_agent = settings_.user_agent;
    client.ca_file = settings_.ca_file;
    client.total_timeout = timeout_;
    // Both transports share these ClientSettings; only total_timeout differs: timeout_ for the
    // check, DOWNLOAD_TIMEOUT (1800 s) for the download.
    auto check = settings_.make_transport(client);
    if (!check)
        return make_err(check.error().describe());
    client.total_timeout = DOWNLOAD_TIMEOUT;
    auto download = settings_.make_transport(client);
    if (!download)
        return make_err(download.error().describe());

    // The endpoint list is copied before settings_ is moved into the Updater.
    std::vector<std::string> endpoints = settings_.endpoints;
    return Updater(std::move(settings_), std::move(endpoints), std::move(check).value(),
                   std::move(download).value());
}

Result<std::optional<UpdateOffer>, std::string> Updater::check(std::stop_token stop) const {
    // With no endpoints this text is returned. Otherwise each failure overwrites it, so the last
    // endpoint's error is reported. Any success ends the loop, even one without an offer.
    std::string last_error = "no update endpoint";
    for (const auto& endpoint : endpoints_) {
        auto r = check_endpoint(endpoint, stop);
        if (r)
            return r;
        last_error = std::move(r).error();
    }
    return make_err(std::move(last_error));
}

Result<std::optional<UpdateOffer>, std::string> Updater::check_endpoint(
    const std::string& endpoint, std::stop_token stop) const {
    auto response = check_transport_->send(get_request(endpoint, build::MANIFEST_LIMIT), stop);
    if (!response)
        return make_err("could not fetch the update manifest: " + response.error().describe());
    // A redirect must not take the manifest off https.
    if (!response->url.empty()) {
        if (auto ok = require_https(response->url, "update manifest address"); !ok)
            return make_err(ok.error());
    }
    // Only 2xx is accepted; for example, 404 makes this endpoint fail, and check moves on to the
    // next one.
    if (response->status < 200 || response->status > 299) {
        return make_err("the update server answered HTTP " + std::to_string(response->status));
    }
    if (response->body_error) {
        return make_err("could not read the update manifest: " + response->body_error->describe());
    }
    auto manifest = read_manifest(response->body, settings_.platform);
    if (!manifest)
        return make_err("invalid update manifest: " + manifest.error());

    auto offered = parse_version(manifest->version);
    if (!offered)
        return make_err("invalid update manifest: " + offered.error());
    // value() cannot fail here because build refused an unparsable current_version.
    const Version running = parse_version(settings_.current_version).value();
    // For example, offered 1.2.0 against running 1.2.0 compares equal, so there is no offer.
    // Offered 1.2.0 against running 1.2.0-beta.1 is newer.
    if (compare_versions(*offered, running) <= 0)
        return std::optional<UpdateOffer>{};
    // A test build ("-beta.1") is for those who run test builds already.
    if (!offered->pre.empty() && running.pre.empty())
        return std::optional<UpdateOffer>{};

    // The version is tested first, so a missing release for this platform is an error only when
    // the version would have been offered.
    if (!manifest->release)
        return make_err("the update manifest has no release for " + settings_.platform);
    if (auto ok = require_https(manifest->release->url, "update download address"); !ok) {
        return make_err(ok.error());
    }
    return std::optional<UpdateOffer>{UpdateOffer{offered->text(), manifest->notes,
                                                  manifest->pub_date, manifest->release->url,
                                                  manifest->release->signature}};
}

Result<std::string, std::string> Updater::download(const UpdateOffer& offer,
                                                   std::stop_token stop) const {
    // Checked here as well, so download does not rely on the offer having come from check.
    if (auto ok = require_https(offer.url, "update download address"); !ok)
        return make_err(ok.error());
    auto response = download_transport_->send(get_request(offer.url, build::INSTALLER_LIMIT), stop);
    if (!response)
        return make_err(response.error().describe());
    if (!response->url.empty()) {
        if (auto ok = require_https(response->url, "update download address"); !ok)
            return make_err(ok.error());
    }
    if (response->status < 200 || response->status > 299) {
        return make_err("the download server answered HTTP " + std::to_string(response->status));
    }
    if (response->body_error)
        return make_err(response->body_error->describe());
    // The key comes from the settings and the signature text from the offer. The body is returned
    // only when verify_release accepts both the file signature and the trusted-comment signature.
    if (auto ok = verify_release(response->body, settings_.public_key, offer.signature); !ok) {
        return make_err(ok.error());
    }
    return std::move(response->body);
}

}  // namespace bfp::updater
