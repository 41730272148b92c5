/*
 * Tests prepare_installer and the zip reader against archives built in memory with zlib. make_zip
 * writes stored or deflated entries in the zip layout, exe_bytes and msi_bytes give contents that
 * prepare_installer tells apart, and the PrepareInstaller fixture gives each test its own parent
 * folder. The tests cover where and how the installer is written, taking it out of an archive, and
 * refusing unknown or ambiguous updates without writing anything. They also cover unsafe entry
 * names and damaged or oversized entries.
 */
#include "updater/installer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <vector>

#include "support/temp_folder.h"
#include "updater/zip_reader.h"

namespace bfp::updater {
namespace {

namespace fs = std::filesystem;

// One archive entry. data is the uncompressed content; with deflate set it is stored compressed
// under method 8, otherwise as is under method 0.
struct ZipFile {
    std::string name;
    std::string data;
    bool deflate = false;
};

// Appends the low 16 bits of v in little-endian order, as zip fields are stored; put32 builds on
// it, low half first.
void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

std::string raw_deflate(std::string_view data) {
    z_stream z{};
    // Negative window bits give raw deflate data with no zlib header or checksum, the form a zip
    // entry holds.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the worst-case output size, so the single Z_FINISH call below completes in
    // one pass and total_out is the real length.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A zip archive as the usual tools write it: local headers, central directory, end record.
std::string make_zip(const std::vector<ZipFile>& files) {
    std::string zip, central;
    for (const auto& f : files) {
        const std::string packed = f.deflate ? raw_deflate(f.data) : f.data;
        // The CRC is taken over the uncompressed data, not the packed bytes.
        const auto crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(f.data.data()), static_cast<uInt>(f.data.size())));
        // Where this entry's local header starts; the central directory records it so a reader can
        // find the entry.
        const auto offset = static_cast<std::uint32_t>(zip.size());
        // Local header: signature, version needed, flags, method, time and date, CRC, compressed
        // and uncompressed sizes, name length and extra length, followed by the name and the data.
        put32(zip, 0x04034b50);
        put16(zip, 20);
        put16(zip, 0);
        put16(zip, f.deflate ? 8 : 0);
        put32(zip, 0);  // time, date
        put32(zip, crc);
        put32(zip, static_cast<std::uint32_t>(packed.size()));
        put32(zip, static_cast<std::uint32_t>(f.data.size()));
        put16(zip, static_cast<std::uint32_t>(f.name.size()));
        put16(zip, 0);
        zip += f.name + packed;

        // Central directory entry: the same fields plus version made by, comment length, disk
        // number, internal and external attributes, and the local header offset.
        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, f.deflate ? 8 : 0);
        put32(central, 0);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(packed.size()));
        put32(central, static_cast<std::uint32_t>(f.data.size()));
        put16(central, static_cast<std::uint32_t>(f.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += f.name;
    }
    const auto dir_offset = static_cast<std::uint32_t>(zip.size());
    zip += central;
    // End record: disk numbers, entry counts on this disk and in total, directory size and offset,
    // and comment length.
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, static_cast<std::uint32_t>(files.size()));
    put16(zip, static_cast<std::uint32_t>(files.size()));
    put32(zip, static_cast<std::uint32_t>(central.size()));
    put32(zip, dir_offset);
    put16(zip, 0);
    return zip;
}

// Starts with MZ and then 5000 varied bytes, 5002 in all, so deflate has real work to do;
// prepare_installer reports this content as an executable.
std::string exe_bytes() {
    std::string s = "MZ";
    for (int i = 0; i < 5000; ++i)
        s += static_cast<char>(i * 7 % 251);
    return s;
}
// Eight fixed leading bytes and 600 filler bytes, which prepare_installer reports as
// InstallerKind::WindowsInstaller.
std::string msi_bytes() {
    return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, 'x');
}

using test::read_file;

class PrepareInstaller : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test name and a random number keep runs apart. The folder is removed first and not
        // created, so prepare_installer must make it.
        parent_ = fs::temp_directory_path() /
                  ("bfp-installer-" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                   "-" + std::to_string(std::random_device{}()));
        fs::remove_all(parent_);
    }
    void TearDown() override { fs::remove_all(parent_); }
    fs::path parent_;
};

TEST_F(PrepareInstaller, WritesAnExecutableIntoAFreshFolderByFullPath) {
    auto a = prepare_installer(exe_bytes(), parent_);
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->kind, InstallerKind::Executable);
    EXPECT_TRUE(a->path.is_absolute());
    EXPECT_EQ(a->path.extension(), ".exe");
    // The installer sits in a subfolder of parent_ of its own, and the check below expects that
    // subfolder to be open to its owner only.
    EXPECT_EQ(a->path.parent_path().parent_path(), fs::absolute(parent_));
    EXPECT_EQ(read_file(a->path), exe_bytes());
    EXPECT_EQ(fs::status(a->path.parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);

    // A second call gets a new subfolder rather than reusing the first.
    auto b = prepare_installer(exe_bytes(), parent_);
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_NE(a->path.parent_path(), b->path.parent_path());
}

TEST_F(PrepareInstaller, RecognisesAWindowsInstallerPackage) {
    auto r = prepare_installer(msi_bytes(), parent_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->kind, InstallerKind::WindowsInstaller);
    EXPECT_EQ(r->path.extension(), ".msi");
    EXPECT_EQ(read_file(r->path), msi_bytes());
}

TEST_F(PrepareInstaller, TakesTheInstallerOutOfAZip) {
    for (bool deflate : {false, true}) {
        const std::string zip =
            make_zip({{"README.txt", "notes", deflate},
                      {"dist/Bramblefield Print Setup.EXE", exe_bytes(), deflate}});
        auto r = prepare_installer(zip, parent_);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->kind, InstallerKind::Executable);
        // The entry's folder is dropped, and its name is lowercased with spaces turned into
        // hyphens.
        EXPECT_EQ(r->path.filename(), "bramblefield-print-setup.exe");
        EXPECT_EQ(read_file(r->path), exe_bytes());
    }
    auto msi = prepare_installer(make_zip({{"setup.msi", msi_bytes(), true}}), parent_);
    ASSERT_TRUE(msi.ok()) << msi.error();
    EXPECT_EQ(msi->kind, InstallerKind::WindowsInstaller);
}

TEST_F(PrepareInstaller, RefusesWhatIsNoInstaller) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain text", "the update is not an installer"},
        {"", "the update is not an installer"},
        {make_zip({{"notes.txt", "x"}}), "the update archive holds no installer"},
        {make_zip({{"a.exe", exe_bytes()}, {"b.msi", msi_bytes()}}),
         "the update archive holds more than one installer"},
        {make_zip({{"setup.exe", "not a program"}}), "the update is not an installer"},
    };
    for (const auto& [bytes, text] : cases) {
        auto r = prepare_installer(bytes, parent_);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), text);
    }
    // parent_ may be missing or empty, but it must hold nothing after every refusal.
    EXPECT_FALSE(fs::exists(parent_) && !fs::is_empty(parent_))
        << "nothing may be written for a refused file";
}

class UnsafeEntry : public ::testing::TestWithParam<const char*> {};

// list_zip refuses names that climb out with .., start from a root or drive, use backslashes or
// name an alternate stream, and the error quotes the name.
TEST_P(UnsafeEntry, RefusesTheWholeArchive) {
    const std::string zip = make_zip({{GetParam(), exe_bytes()}});
    auto entries = list_zip(zip);
    ASSERT_FALSE(entries.ok());
    EXPECT_EQ(entries.error(), "unsafe zip entry name \"" + std::string(GetParam()) + "\"");
    // An unsafe name beside a good installer spoils the archive too.
    EXPECT_FALSE(list_zip(make_zip({{"setup.exe", exe_bytes()}, {GetParam(), "x"}})).ok());
}

INSTANTIATE_TEST_SUITE_P(Names, UnsafeEntry,
                         ::testing::Values("../setup.exe", "dist/../../setup.exe", "..\\setup.exe",
                                           "a\\..\\b.exe", "/tmp/setup.exe", "\\Windows\\setup.exe",
                                           "C:setup.exe", "C:\\setup.exe", "c:/setup.exe",
                                           "setup.exe:stream", ".."));

TEST(ZipReader, AcceptsHarmlessNames) {
    // A .. inside a component and a leading ./ are harmless.
    for (const char* name : {"setup.exe", "dist/setup.exe", "a..b/setup..exe", "./setup.exe"}) {
        EXPECT_TRUE(is_safe_entry_name(name)) << name;
    }
}

TEST(ZipReader, RefusesDamagedData) {
    std::string zip = make_zip({{"setup.exe", exe_bytes(), true}});
    auto entries = list_zip(zip);
    ASSERT_TRUE(entries.ok()) << entries.error();
    // The local header is 30 bytes plus the 9-byte name, so byte 40 is the second byte of the
    // deflated data.
    zip[40] ^= 0x55;  // inside the compressed data
    auto r = read_zip_entry(zip, entries->front());
    EXPECT_FALSE(r.ok());

    std::string wrong_size = make_zip({{"setup.exe", exe_bytes(), true}});
    auto e = list_zip(wrong_size).value().front();
    e.size = 10;  // a false size stops the inflate instead of growing it
    EXPECT_FALSE(read_zip_entry(wrong_size, e).ok());
    // A local header signature followed by too few bytes is no archive.
    EXPECT_FALSE(list_zip("PK\x03\x04 truncated").ok());
}

// Found by the zip fuzzer: a directory claiming a 4 GB entry made the reader
// reserve 4 GB before inflating a few bytes.
TEST(ZipReader, RefusesASizeNoDeflatedDataCanReach) {
    const std::string zip = make_zip({{"setup.exe", exe_bytes(), true}});
    auto entry = list_zip(zip).value().front();
    // Both sizes lie beyond what this entry's deflated bytes are allowed to give, and
    // read_zip_entry refuses each with the size error naming the entry.
    for (const std::uint32_t size : {0xFFFFFFFEu, entry.compressed_size * 1032u + 1032u}) {
        entry.size = size;
        auto r = read_zip_entry(zip, entry);
        ASSERT_FALSE(r.ok()) << size;
        EXPECT_EQ(r.error(), "damaged zip archive: size of setup.exe");
    }
}

}  // namespace
}  // namespace bfp::updater
