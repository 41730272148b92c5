/*
 * Turns what a user typed as their store address into name plus STORE_DOMAIN, or into a message
 * saying why it cannot. The input is trimmed, ASCII-lowercased and stripped of an http or https
 * scheme, then split into host and rest at the first slash, question mark or hash. An admin-host
 * link, a host ending in the store domain and a bare name are tried in that order.
 */
#include "shop/normalize_shop.h"

#include "build_settings.h"
#include "util/white_space.h"

namespace bfp {
namespace {

using build::ADMIN_HOST;
using build::STORE_DOMAIN;

// Only lowercase letters and digits qualify, because the input is lowercased before any name
// check.
bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A name starts with a letter or digit and may hold hyphens after that, so "a-" passes while "-a"
// and the empty name fail.
bool is_store_name(std::string_view name) {
    if (name.empty() || !is_name_start(name.front()))
        return false;
    for (char c : name.substr(1)) {
        if (!is_name_start(c) && c != '-')
            return false;
    }
    return true;
}

std::string canonical(std::string_view name) {
    return std::string(name) + "." + std::string(STORE_DOMAIN);
}

std::string empty_input_text() {
    return "Enter your store's address, e.g. myshop." + std::string(STORE_DOMAIN) + ".";
}

std::string admin_link_text() {
    return "That " + std::string(ADMIN_HOST) +
           " link has no store in it \u2014 copy the URL from your browser while inside the "
           "store's "
           "admin, or enter myshop." +
           std::string(STORE_DOMAIN) + ".";
}

std::string invalid_name_text(std::string_view host) {
    return "\"" + std::string(host) + "\" is not a valid ." + std::string(STORE_DOMAIN) +
           " address.";
}

std::string not_a_store_text(std::string_view trimmed) {
    return "\"" + std::string(trimmed) +
           "\" doesn't look like a Shopify store address. Enter the store's ." +
           std::string(STORE_DOMAIN) + " address (e.g. myshop." + std::string(STORE_DOMAIN) +
           ") or its " + std::string(ADMIN_HOST) +
           " URL \u2014 a custom storefront domain won't work.";
}

// substr clamps to the string's length, so a shorter s simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

Result<std::string, std::string> normalize_shop(std::string_view input) {
    const std::string_view trimmed = trim_white_space(input);
    if (trimmed.empty())
        return make_err(empty_input_text());

    std::string lower(trimmed);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }

    std::string_view text = lower;
    if (starts_with(text, "https://")) {
        text.remove_prefix(8);
    } else if (starts_with(text, "http://")) {
        text.remove_prefix(7);
    }

    const std::size_t cut = text.find_first_of("/?#");
    const std::string_view host = text.substr(0, cut);
    const std::string_view rest =
        cut == std::string_view::npos ? std::string_view{} : text.substr(cut);

    // For the admin host only a /store/<name> path counts: "/store/my-shop/orders" gives my-shop,
    // and anything else gives the admin-link error.
    if (host == ADMIN_HOST) {
        constexpr std::string_view store_path = "/store/";
        if (starts_with(rest, store_path)) {
            const std::string_view after = rest.substr(store_path.size());
            const std::string_view candidate = after.substr(0, after.find_first_of("/?#"));
            if (is_store_name(candidate))
                return canonical(candidate);
        }
        return make_err(admin_link_text());
    }

    const std::string suffix = "." + std::string(STORE_DOMAIN);
    // A host with a further subdomain, such as a.b before the suffix, fails here because a dot is
    // not a name character.
    if (host.size() >= suffix.size() && host.substr(host.size() - suffix.size()) == suffix) {
        const std::string_view candidate = host.substr(0, host.size() - suffix.size());
        if (is_store_name(candidate))
            return canonical(candidate);
        return make_err(invalid_name_text(host));
    }

    // A bare name counts only without a path, so "myshop/orders" falls through to the last error.
    if (is_store_name(host) && rest.empty())
        return canonical(host);

    // This message quotes the trimmed input in its original case, while the one above quotes the
    // lowercased host.
    return make_err(not_a_store_text(trimmed));
}

}  // namespace bfp
