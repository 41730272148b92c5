#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace bfp::updater {

// One file of a zip archive, from its central directory.
struct ZipEntry {
    std::string name;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
    std::uint32_t local_header_offset = 0;
};

// The entries of an archive held in memory. Fails on a damaged archive, on
// ZIP64 and multi-part archives, and on any entry name that could reach out of
// a folder: one holding a ".." part, beginning with "/" or "\", or naming a drive
// ("C:") or a stream (any ":").
Result<std::vector<ZipEntry>, std::string> list_zip(std::string_view archive);

// The entry's bytes, inflated and checked against its CRC-32.
Result<std::string, std::string> read_zip_entry(std::string_view archive, const ZipEntry& entry);

bool is_safe_entry_name(std::string_view name);

}  // namespace bfp::updater
