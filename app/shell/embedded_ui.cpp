/*
 * Looks up files compiled into the executable by exact path and finds the default window icon
 * among them.
 */
#include "shell/embedded_ui.h"

#include <algorithm>

#include "shell/embedded_files.h"

namespace bfp::shell {

const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> table, std::string_view path) {
    // Linear scan: the first entry whose path matches exactly wins.
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const EmbeddedFile& f) { return f.path == path; });
    return it == table.end() ? nullptr : &*it;
}

std::span<const unsigned char> default_window_icon() {
    const EmbeddedFile* icon = find_embedded_file(resource_files(), WINDOW_ICON_FILE);
    // A missing icon yields an empty span, not an error.
    return icon ? icon->bytes : std::span<const unsigned char>();
}

}  // namespace bfp::shell
