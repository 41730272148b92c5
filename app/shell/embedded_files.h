#pragma once

#include <span>
#include <string_view>

// Files compiled into the executable (cmake/BfpEmbed.cmake generates the
// tables). Both tables live for the whole process.
namespace bfp::shell {

struct EmbeddedFile {
    std::string_view path;  // relative to the embedded folder, "/"-separated
    std::string_view mime_type;
    std::span<const unsigned char> bytes;
};

// The page, its script and its style sheet (ui/).
std::span<const EmbeddedFile> ui_files();
// The program's own resources (app/resources/): the default window icon.
std::span<const EmbeddedFile> resource_files();

// The file with exactly this path, or null.
const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> table, std::string_view path);

}  // namespace bfp::shell
