/*
 * Tests proxy_rules_from, which builds ProxyRules from an environment lookup, and proxy_for, which
 * gives host:port of the proxy for a URL or nothing for a direct connection. The lookup reads a
 * map, so each case sees exactly the variables it lists and none from the real environment.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/windows/proxy_rules.h"

namespace bfp::win {
namespace {

ProxyRules rules(std::map<std::string, std::string> env) {
    // A name missing from the map yields nullopt, the same as an unset variable.
    return proxy_rules_from([&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end())
            return std::nullopt;
        return it->second;
    });
}

std::string proxy_of(const ProxyRules& r, const char* url) {
    auto parsed = http::parse_url(url);
    EXPECT_TRUE(parsed) << url;
    // "direct" stands for the empty result, so cases can compare plain strings.
    return r.proxy_for(*parsed).value_or("direct");
}

TEST(ProxyRules, PicksTheProxyOfTheScheme) {
    // The cases show these rules. A scheme's own variable wins over ALL_PROXY. Lower-case names
    // count. Credentials and path are dropped. A blank value means no proxy. An http proxy without
    // a port gets 80.
    struct Case {
        std::map<std::string, std::string> env;
        const char* url;
        const char* expected;
    } cases[] = {
        {{}, "http://a.example/", "direct"},
        {{{"HTTP_PROXY", "http://proxy.example:3128"}}, "http://a.example/", "proxy.example:3128"},
        {{{"HTTP_PROXY", "http://proxy.example:3128"}}, "https://a.example/", "direct"},
        {{{"http_proxy", "proxy.example:8080"}}, "http://a.example/", "proxy.example:8080"},
        {{{"HTTPS_PROXY", "http://user:pw@secure.example:8443/"}},
         "https://a.example/",
         "secure.example:8443"},
        {{{"ALL_PROXY", "http://all.example:1"}, {"HTTPS_PROXY", "http://s.example:2"}},
         "https://a.example/",
         "s.example:2"},
        {{{"all_proxy", "http://all.example:1"}}, "http://a.example/", "all.example:1"},
        {{{"HTTP_PROXY", "  "}}, "http://a.example/", "direct"},
        {{{"HTTP_PROXY", "http://proxy.example"}}, "http://a.example/", "proxy.example:80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proxy_of(rules(c.env), c.url), c.expected) << c.url;
}

TEST(ProxyRules, NoProxyMatchesHostsAndDomainSuffixes) {
    const char* proxy = "p.example:1";
    // The cases show these rules. "*" bypasses everything. An entry matches the host and its
    // subdomains, with or without a leading dot, but never a bare string suffix or prefix.
    // Matching ignores case and any port in the entry. IPv6 matches with or without brackets, and
    // list items are trimmed. Empty items match nothing, and "*." is not a wildcard.
    struct Case {
        const char* no_proxy;
        const char* url;
        bool direct;
    } cases[] = {
        {"*", "http://anything.example/", true},
        {"example.com", "http://example.com/", true},
        {"example.com", "http://api.example.com/", true},
        {".example.com", "http://api.example.com/", true},
        {".example.com", "http://example.com/", true},
        {"example.com", "http://badexample.com/", false},
        {"example.com", "http://example.com.evil.test/", false},
        {"a.test, 127.0.0.1 ,b.test", "http://127.0.0.1:8080/", true},
        {"EXAMPLE.com", "http://Example.COM/", true},
        {"localhost:8080", "http://localhost:9/", true},
        {"[::1]", "http://[::1]:8080/", true},
        {"::1", "http://[::1]/", true},
        {"", "http://example.com/", false},
        {",", "http://example.com/", false},
        {"*.example.com", "http://a.example.com/", false},
    };
    for (const Case& c : cases) {
        // HTTP_PROXY is always set, so a miss in NO_PROXY shows up as the proxy rather than
        // direct.
        auto r = rules({{"HTTP_PROXY", "http://p.example:1"}, {"NO_PROXY", c.no_proxy}});
        EXPECT_EQ(proxy_of(r, c.url), c.direct ? "direct" : proxy)
            << "NO_PROXY=" << c.no_proxy << " " << c.url;
    }
}

}  // namespace
}  // namespace bfp::win
