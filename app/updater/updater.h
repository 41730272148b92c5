#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_transport.h"
#include "util/result.h"

namespace bfp::updater {

inline constexpr std::chrono::seconds CHECK_TIMEOUT{30};
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{1800};
inline constexpr std::string_view MANIFEST_PATH = "/downloads/print-agent/latest.json";

// The manifest address for a configured server base: DEFAULT_API_BASE when the
// base is empty or blank, else the base as stored; trailing "/" removed.
std::string update_endpoint(std::string_view api_base);

using TransportFactory = std::function<Result<std::unique_ptr<http::Transport>, http::Error>(
    const http::ClientSettings&)>;

struct UpdaterSettings {
    // The base64 text of the whole minisign public-key file.
    std::string public_key;
    std::string current_version;
    // The manifest's platform key of this build.
    std::string platform;
    std::vector<std::string> endpoints;
    std::string user_agent;
    // The platform's HTTP client (http::make_transport), or a test's.
    TransportFactory make_transport;
    // Trust only this PEM file's certificates (tests).
    std::optional<std::string> ca_file;
};

// What a check offers: a strictly newer release with an "https" address.
struct UpdateOffer {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};

class Updater {
  public:
    // The first endpoint that answers with a readable manifest decides; none
    // when its version is not newer than the running one.
    Result<std::optional<UpdateOffer>, std::string> check(std::stop_token stop = {}) const;
    // The release file, returned only after its signature verified against the
    // public key; nothing is written anywhere.
    Result<std::string, std::string> download(const UpdateOffer& offer,
                                              std::stop_token stop = {}) const;

  private:
    friend class UpdaterBuilder;
    Updater(UpdaterSettings settings, std::vector<std::string> endpoints,
            std::unique_ptr<http::Transport> check_transport,
            std::unique_ptr<http::Transport> download_transport)
        : settings_(std::move(settings)),
          endpoints_(std::move(endpoints)),
          check_transport_(std::move(check_transport)),
          download_transport_(std::move(download_transport)) {}

    Result<std::optional<UpdateOffer>, std::string> check_endpoint(const std::string& endpoint,
                                                                   std::stop_token stop) const;

    UpdaterSettings settings_;
    std::vector<std::string> endpoints_;
    std::shared_ptr<http::Transport> check_transport_;
    std::shared_ptr<http::Transport> download_transport_;
};

class UpdaterBuilder {
  public:
    explicit UpdaterBuilder(UpdaterSettings settings);

    // Replaces the endpoint list; refuses an address that is not "https".
    Result<void, std::string> endpoints(std::vector<std::string> urls);
    // The limit of the manifest request (the download has its own).
    void timeout(std::chrono::seconds limit) { timeout_ = limit; }

    Result<Updater, std::string> build();

  private:
    UpdaterSettings settings_;
    std::chrono::seconds timeout_ = CHECK_TIMEOUT;
};

// Refuses anything but an absolute "https" address with a host.
Result<void, std::string> require_https(std::string_view url, std::string_view what);

}  // namespace bfp::updater
