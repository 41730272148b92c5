#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/http_url.h"

namespace bfp::win {

// The proxy settings of the standard environment variables: "http_proxy",
// "https_proxy", "all_proxy" and "no_proxy", each also in upper case.
struct ProxyRules {
    std::optional<std::string> http;  // "host:port", as WinHTTP names a proxy
    std::optional<std::string> https;
    bool bypass_all = false;          // no_proxy "*"
    std::vector<std::string> bypass;  // hosts and domains, lower case

    // The proxy for a request to url, or none for a direct connection.
    const std::optional<std::string>& proxy_for(const http::Url& url) const;
};

using EnvReader = std::function<std::optional<std::string>(const char* name)>;

ProxyRules proxy_rules_from(const EnvReader& env);
// From the process environment.
ProxyRules proxy_rules_from_environment();

}  // namespace bfp::win
