/*
 * Reads a zip archive held wholly in memory. list_zip scans back from the tail for the
 * end-of-central-directory record, walks the central directory into ZipEntry records, and refuses
 * multi-part, ZIP64, encrypted and badly named entries. read_zip_entry then finds an entry's data
 * through its local header, copies or raw-inflates it with zlib, and checks the CRC-32. Each
 * multi-byte field is read little-endian by u16 and u32, and every caller checks bounds before the
 * read. The two functions share no state, so an entry has to come from list_zip over the same
 * bytes.
 */
#include "updater/zip_reader.h"

#include <zlib.h>

#include <algorithm>

namespace bfp::updater {
namespace {

// Record signatures and fixed header sizes from the zip format. The sizes leave out the
// variable-length name, extra and comment fields that follow each record.
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::uint32_t MAX_DEFLATE_RATIO = 1032;

// Little-endian: the bytes 0x34 0x12 give 0x1234. The caller must make sure at + 1 is inside s.
std::uint16_t u16(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      (static_cast<unsigned char>(s[at + 1]) << 8));
}
// Joins two u16 halves, low half first. It needs four readable bytes from at.
std::uint32_t u32(std::string_view s, std::size_t at) {
    return static_cast<std::uint32_t>(u16(s, at)) |
           (static_cast<std::uint32_t>(u16(s, at + 2)) << 16);
}

std::string damaged(std::string_view what) {
    return "damaged zip archive: " + std::string(what);
}

}  // namespace

// Accepts a name only if it is not empty, does not start with a separator, and holds no ':' or
// NUL. Each part between "/" or "\" is then compared to "..". For example "a/../b" fails on its
// second part, while "a..b" passes. When sep is npos, sep - start is very large and substr simply
// stops at the end, so the last part is checked too.
bool is_safe_entry_name(std::string_view name) {
    if (name.empty())
        return false;
    if (name.front() == '/' || name.front() == '\\')
        return false;
    if (name.find(':') != std::string_view::npos)
        return false;
    if (name.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sep = name.find_first_of("/\\", start);
        if (name.substr(start, sep - start) == "..")
            return false;
        if (sep == std::string_view::npos)
            return true;
        start = sep + 1;
    }
}

Result<std::vector<ZipEntry>, std::string> list_zip(std::string_view archive) {
    // Without this check, archive.size() - END_SIZE would wrap around for an archive shorter than
    // 22 bytes.
    if (archive.size() < END_SIZE)
        return make_err(damaged("too short"));
    // The end record sits in the last 22 bytes plus at most a 65,535-byte comment.
    const std::size_t lowest =
        archive.size() > END_SIZE + 0xFFFF ? archive.size() - END_SIZE - 0xFFFF : 0;
    // Scans back one byte at a time from the last place the record can start. For a 100-byte
    // archive, lowest is 0 and the scan starts at 78, so every u32 read stays inside the data.
    std::size_t end = archive.size() - END_SIZE;
    while (u32(archive, end) != END_SIGNATURE) {
        if (end == lowest)
            return make_err(damaged("no end of central directory"));
        --end;
    }
    // The disk numbers at +4 and +6 are zero only in a single-part archive.
    if (u16(archive, end + 4) != 0 || u16(archive, end + 6) != 0) {
        return make_err(std::string("multi-part zip archives are not supported"));
    }
    // Reads the total entry count at +10; the per-disk count at +8 is not used.
    const std::uint16_t count = u16(archive, end + 10);
    const std::uint32_t dir_size = u32(archive, end + 12);
    const std::uint32_t dir_offset = u32(archive, end + 16);
    // All-ones values in these fields mark an archive that keeps the real values in ZIP64 records.
    if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) {
        return make_err(std::string("ZIP64 archives are not supported"));
    }
    // The sum is done in 64 bits so that two large 32-bit fields cannot wrap around. The directory
    // must end before the end record.
    if (static_cast<std::uint64_t>(dir_offset) + dir_size > end)
        return make_err(damaged("central directory"));

    std::vector<ZipEntry> entries;
    std::size_t at = dir_offset;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (at + CENTRAL_SIZE > end || u32(archive, at) != CENTRAL_SIGNATURE) {
            return make_err(damaged("central directory entry"));
        }
        ZipEntry e;
        // Bit 0 of the general-purpose flags marks an encrypted entry.
        const std::uint16_t flags = u16(archive, at + 8);
        e.method = u16(archive, at + 10);
        e.crc32 = u32(archive, at + 16);
        e.compressed_size = u32(archive, at + 20);
        e.size = u32(archive, at + 24);
        const std::uint16_t name_length = u16(archive, at + 28);
        const std::uint16_t extra_length = u16(archive, at + 30);
        const std::uint16_t comment_length = u16(archive, at + 32);
        e.local_header_offset = u32(archive, at + 42);
        // The name, extra and comment fields follow the fixed 46 bytes. The next entry starts
        // after all three, and it must also stay before the end record.
        const std::size_t next = at + CENTRAL_SIZE + name_length + extra_length + comment_length;
        if (next > end)
            return make_err(damaged("central directory entry"));
        e.name = std::string(archive.substr(at + CENTRAL_SIZE, name_length));
        // Checked after the name is read so that the error can name the entry.
        if (flags & 0x0001)
            return make_err("encrypted zip entry " + e.name);
        if (e.size == 0xFFFFFFFF || e.compressed_size == 0xFFFFFFFF ||
            e.local_header_offset == 0xFFFFFFFF) {
            return make_err(std::string("ZIP64 archives are not supported"));
        }
        if (!is_safe_entry_name(e.name))
            return make_err("unsafe zip entry name \"" + e.name + "\"");
        entries.push_back(std::move(e));
        // Moves to the next record only after this entry passed every check. Any failure rejects
        // the whole archive.
        at = next;
    }
    return entries;
}

Result<std::string, std::string> read_zip_entry(std::string_view archive, const ZipEntry& entry) {
    // at + LOCAL_SIZE is summed in size_t, so a 32-bit offset near its maximum cannot wrap around.
    const std::size_t at = entry.local_header_offset;
    if (at + LOCAL_SIZE > archive.size() || u32(archive, at) != LOCAL_SIGNATURE) {
        return make_err(damaged("local header of " + entry.name));
    }
    // The local header's own name and extra lengths, at +26 and +28, can differ from the central
    // ones. The data starts after them, but its sizes come from the central directory.
    const std::size_t data = at + LOCAL_SIZE + u16(archive, at + 26) + u16(archive, at + 28);
    if (data + entry.compressed_size > archive.size())
        return make_err(damaged("data of " + entry.name));
    const std::string_view packed = archive.substr(data, entry.compressed_size);

    std::string out;
    if (entry.method == 0) {
        if (entry.compressed_size != entry.size)
            return make_err(damaged("stored size of " + entry.name));
        out = std::string(packed);
    } else if (entry.method == 8) {
        // Deflate expands at most 1032 to 1; a larger size in the directory is
        // damage, and must not make us reserve gigabytes for a small archive.
        if (entry.size / MAX_DEFLATE_RATIO > entry.compressed_size)
            return make_err(damaged("size of " + entry.name));
        out.resize(entry.size);
        z_stream z{};
        // Negative window bits select raw deflate with no zlib header or trailer, which is how zip
        // stores the data.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return make_err(std::string("cannot start inflating"));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        z.avail_in = static_cast<uInt>(packed.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        // All input and the whole output buffer are given at once, so one Z_FINISH call must
        // finish the stream.
        const int status = inflate(&z, Z_FINISH);
        // Z_STREAM_END alone is not enough: a stream that ends early stops short of entry.size.
        const bool complete = status == Z_STREAM_END && z.total_out == entry.size;
        inflateEnd(&z);
        // Output that would run past the declared size stops the inflate with
        // Z_BUF_ERROR, so a false size cannot make it grow without bound.
        if (!complete)
            return make_err(damaged("compressed data of " + entry.name));
    } else {
        return make_err("unsupported compression in zip entry " + entry.name);
    }
    // The CRC is computed over the output of either method and compared with the value in the
    // central directory.
    const auto crc =
        ::crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    if (crc != entry.crc32)
        return make_err(damaged("checksum of " + entry.name));
    return out;
}

}  // namespace bfp::updater
