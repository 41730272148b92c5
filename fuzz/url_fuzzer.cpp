// The address reader with its reference resolution and fault texts, and the
// address rules built on it.
// Input: a base address, a line feed, a reference.
#include <algorithm>
#include <string>

#include "api/address_rules.h"
#include "api/api_client.h"
#include "api/http_url.h"
#include "fuzz_input.h"

namespace {

void check_normal_form(std::string_view text) {
    auto url = bfp::http::parse_url(text);
    if (!url)
        return;
    const std::string normal = url->text();
    auto again = bfp::http::parse_url(normal);
    bfp::fuzz::require(again.has_value(), "a URL's normal form reads back");
    bfp::fuzz::require(again->text() == normal, "the normal form is a fixed point");
    bfp::fuzz::require(again->same_origin(*url), "the normal form keeps the origin");
}

// The rules cut with the reader's own cut, so they never disagree with it on
// what an address is.
void check_rules(std::string_view text) {
    namespace address = bfp::address;
    const bool opener = address::opener_accepts(text);
    const bool blank_free = std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
    });
    if (blank_free && address::request_url(text))
        bfp::fuzz::require(opener, "the opener takes every address the client sends to");
    if (opener)
        bfp::fuzz::require(bfp::http::split_url(text).has_value(), "an openable address has parts");
    if (auto path = address::path_in_origin(text, "bfp://app"))
        bfp::fuzz::require(path->find_first_of("?#") == std::string::npos,
                           "an origin's path holds no query or fragment");
    (void)address::check_server_base(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = bfp::fuzz::text(data, size);
    const auto [first, rest] = bfp::fuzz::split_line(input);
    check_normal_form(input);
    check_normal_form(first);
    check_rules(input);
    check_rules(first);
    if (auto read = bfp::http::read_url(input); !read)
        (void)read.error().describe();

    static const auto fallback = *bfp::http::parse_url("https://shop.example/companion/agent/");
    const auto base = bfp::http::parse_url(first).value_or(fallback);
    if (auto target = bfp::http::resolve_reference(base, rest))
        check_normal_form(target->text());

    (void)bfp::url_is_on_api_base(first, rest);
    (void)bfp::join_url(first, rest);
    return 0;
}
