// The address readers: the HTTP transports' URL reader and its reference
// resolution, the general absolute-address reader, and the server-base rules.
// Input: a base address, a line feed, a reference.
#include "api/api_client.h"
#include "api/http_url.h"
#include "api/url_reference.h"
#include "fuzz_input.h"
#include "util/absolute_url.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = bfp::fuzz::text(data, size);
    const auto [first, rest] = bfp::fuzz::split_line(input);
    check_normal_form(input);
    check_normal_form(first);
    (void)bfp::parse_absolute_url(input);
    (void)bfp::parse_absolute_url(first);

    static const auto fallback = *bfp::http::parse_url("https://shop.example/companion/agent/");
    const auto base = bfp::http::parse_url(first).value_or(fallback);
    if (auto target = bfp::http::resolve_reference(base, rest))
        check_normal_form(target->text());

    (void)bfp::url_is_on_api_base(first, rest);
    (void)bfp::join_url(first, rest);
    return 0;
}
