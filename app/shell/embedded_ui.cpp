#include "shell/embedded_ui.h"

#include <algorithm>
#include <cctype>

#include "shell/embedded_files.h"

namespace bfp::shell {

const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> table, std::string_view path) {
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const EmbeddedFile& f) { return f.path == path; });
    return it == table.end() ? nullptr : &*it;
}

std::span<const unsigned char> default_window_icon() {
    const EmbeddedFile* icon = find_embedded_file(resource_files(), WINDOW_ICON_FILE);
    return icon ? icon->bytes : std::span<const unsigned char>();
}

namespace {

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> path_in_origin(std::string_view url, std::string_view origin) {
    if (!starts_with_no_case(url, origin))
        return std::nullopt;
    std::string_view rest = url.substr(origin.size());
    // The origin must end here: "bfp://app.evil" and "bfp://app:81" are others.
    if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#')
        return std::nullopt;
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (!rest.empty())
        rest.remove_prefix(1);
    return std::string(rest);
}

}  // namespace bfp::shell
