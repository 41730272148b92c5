/*
 * Turns the proxy environment variables into ProxyRules and picks a proxy for each request URL.
 * proxy_rules_from reads through an EnvReader, and proxy_rules_from_environment just supplies a
 * reader over the process environment. proxy_for returns a reference, either to a member or to one
 * shared empty value that means a direct connection.
 */
#include "platform/windows/proxy_rules.h"

#include <windows.h>

#include "platform/windows/wide_text.h"
#include "util/immortal.h"

namespace bfp::win {
namespace {

// Changes only ASCII letters, so the result does not depend on the locale.
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string without_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return std::string(host);
}

// The lower-case name wins. A value of only spaces or tabs counts as unset, so the upper-case name
// is tried next.
std::optional<std::string> first_set(const EnvReader& env, const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        if (auto v = env(name); v && !trimmed(*v).empty())
            return std::string(trimmed(*v));
    }
    return std::nullopt;
}

// "http://user@proxy.example:3128/" → "proxy.example:3128"; a bare
// "proxy.example:3128" is an http proxy too.
std::optional<std::string> proxy_server(const std::optional<std::string>& value) {
    if (!value)
        return std::nullopt;
    std::string text = *value;
    if (text.find("://") == std::string::npos)
        text = "http://" + text;
    auto url = http::parse_url(text);
    // A value that does not parse as a URL gives no proxy, so such requests go direct.
    if (!url)
        return std::nullopt;
    return url->host + ":" + std::to_string(url->port);
}

}  // namespace

const std::optional<std::string>& ProxyRules::proxy_for(const http::Url& url) const {
    // One empty optional serves every direct answer, so the reference returned for it never
    // dangles.
    static Immortal<const std::optional<std::string>> direct_value;
    const std::optional<std::string>& direct = direct_value.get();
    const auto& proxy = url.scheme == "https" ? https : http;
    if (!proxy || bypass_all)
        return direct;
    const std::string host = without_brackets(url.host);
    for (const std::string& entry : bypass) {
        if (host == entry)
            return direct;
        // A domain entry also matches its subdomains at a dot boundary: "example.com" covers
        // "api.example.com" but not "badexample.com".
        if (host.size() > entry.size() && host.ends_with(entry) &&
            host[host.size() - entry.size() - 1] == '.') {
            return direct;
        }
    }
    return proxy;
}

ProxyRules proxy_rules_from(const EnvReader& env) {
    ProxyRules rules;
    const auto all = first_set(env, "all_proxy", "ALL_PROXY");
    auto http = first_set(env, "http_proxy", "HTTP_PROXY");
    auto https = first_set(env, "https_proxy", "HTTPS_PROXY");
    // A scheme's own variable wins, and all_proxy fills in for whichever one is unset.
    rules.http = proxy_server(http ? http : all);
    rules.https = proxy_server(https ? https : all);

    const std::string list = first_set(env, "no_proxy", "NO_PROXY").value_or("");
    std::size_t pos = 0;
    // The <= also processes the text after the last comma. An empty list yields one empty entry,
    // which is dropped below.
    while (pos <= list.size()) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        std::string entry = lowered(trimmed(std::string_view(list).substr(pos, comma - pos)));
        pos = comma + 1;
        if (entry == "*") {
            rules.bypass_all = true;
            continue;
        }
        // Leading dots are removed, so ".example.com" and "example.com" match the same hosts.
        while (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        // Only a single colon marks a port, so "host:8080" becomes "host", while a bare IPv6
        // address such as "::1" keeps all its colons. Bracketed entries skip this step.
        if (!entry.empty() && entry.front() != '[') {
            // "host:port": the port is not told apart.
            if (std::size_t colon = entry.rfind(':');
                colon != std::string::npos && entry.find(':') == colon)
                entry.resize(colon);
        }
        entry = without_brackets(entry);
        if (!entry.empty())
            rules.bypass.push_back(std::move(entry));
    }
    return rules;
}

ProxyRules proxy_rules_from_environment() {
    return proxy_rules_from([](const char* name) -> std::optional<std::string> {
        const std::wstring wide = to_wide(name);
        const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
        if (size == 0)
            return std::nullopt;
        std::wstring value(size, L'\0');
        const DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
        // A value that grew between the two calls does not fit the buffer and is treated as unset.
        if (n == 0 || n >= size)
            return std::nullopt;
        value.resize(n);
        return narrow(value);
    });
}

}  // namespace bfp::win
