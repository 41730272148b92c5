/*
 * Turns a verified release file into an installer written on disk, ready to start.
 * prepare_installer unwraps a zip release to its single .exe or .msi entry and checks the first
 * bytes with installer_kind. It then makes a new folder with a random name under parent through
 * fresh_folder and writes the bytes there under a fixed name chosen by kind. Each failure returns
 * a text for the user, and no later step runs after it.
 */
#include "updater/installer.h"

#include <sodium.h>

#include <fstream>
#include <optional>
#include <system_error>

#include "updater/zip_reader.h"

namespace bfp::updater {
namespace {

constexpr std::string_view OLE_MAGIC = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// These are the first bytes of a zip local file header; a release starting with them is unpacked,
// and any other release is taken as the installer itself.
constexpr std::string_view ZIP_MAGIC = "PK\x03\x04";

// suffix must be given in lower case: only s is folded, and only ASCII capitals, so "SETUP.EXE"
// matches ".exe".
bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = s[s.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

// The one installer in a zip: an entry named *.exe or *.msi.
Result<std::string, std::string> installer_from_zip(std::string_view archive) {
    auto entries = list_zip(archive);
    if (!entries)
        return make_err(std::move(entries).error());
    const ZipEntry* found = nullptr;
    for (const auto& e : *entries) {
        // Entries with other names are skipped. A second match fails at once rather than picking
        // one of the two.
        if (!ends_with_ci(e.name, ".exe") && !ends_with_ci(e.name, ".msi"))
            continue;
        if (found)
            return make_err(std::string("the update archive holds more than one installer"));
        found = &e;
    }
    if (!found)
        return make_err(std::string("the update archive holds no installer"));
    return read_zip_entry(archive, *found);
}

// Eight random bytes from libsodium, two hex digits each, give 16 lowercase characters;
// fresh_folder runs sodium_init before the first call.
std::string random_hex() {
    unsigned char raw[8];
    randombytes_buf(raw, sizeof raw);
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : raw) {
        s += hex[b >> 4];
        s += hex[b & 0x0F];
    }
    return s;
}

// A folder nobody else made: create_directory fails when the name exists.
Result<std::filesystem::path, std::string> fresh_folder(const std::filesystem::path& parent) {
    // A relative folder would put the installer wherever the agent was started.
    if (!parent.is_absolute())
        return make_err("the folder for installers is not known (" + parent.string() + ")");
    // create_directories does not set ec when parent already exists, so only a real failure stops
    // here.
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec)
        return make_err("cannot create " + parent.string() + ": " + ec.message());
    if (sodium_init() < 0)
        return make_err(std::string("the random source could not start"));
    // create_directory returns false without setting ec when a directory of that name exists,
    // which only leads to another random name; after 16 such clashes the folder is given up.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto folder = parent / ("update-" + random_hex());
        if (std::filesystem::create_directory(folder, ec)) {
            // replace sets the bits to owner_all exactly, clearing any group and other access.
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            return folder;
        }
        if (ec)
            return make_err("cannot create " + folder.string() + ": " + ec.message());
    }
    return make_err("cannot create a fresh folder in " + parent.string());
}

}  // namespace

std::optional<InstallerKind> installer_kind(std::string_view bytes) {
    // substr from position 0 clamps to the length, so input shorter than a magic compares unequal
    // instead of throwing.
    if (bytes.substr(0, 2) == "MZ")
        return InstallerKind::Executable;
    if (bytes.substr(0, OLE_MAGIC.size()) == OLE_MAGIC)
        return InstallerKind::WindowsInstaller;
    return std::nullopt;
}

Result<PreparedInstaller, std::string> prepare_installer(std::string_view release,
                                                         const std::filesystem::path& parent) {
    std::string unpacked;
    std::string_view installer = release;
    // unpacked owns the extracted bytes and installer is repointed to it, so unpacked must outlive
    // every later use of installer.
    if (release.substr(0, ZIP_MAGIC.size()) == ZIP_MAGIC) {
        auto inner = installer_from_zip(release);
        if (!inner)
            return make_err(std::move(inner).error());
        unpacked = std::move(inner).value();
        installer = unpacked;
    }
    const auto kind = installer_kind(installer);
    if (!kind)
        return make_err(std::string("the update is not an installer"));

    auto folder = fresh_folder(parent);
    if (!folder)
        return make_err(std::move(folder).error());
    // The file name comes from the kind, never from the archive entry's name.
    const auto path =
        *folder / (*kind == InstallerKind::Executable ? "bramblefield-print-setup.exe"
                                                      : "bramblefield-print-setup.msi");
    {
        // The flush before the check makes a failed write show in the stream state while the file
        // is still open.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(installer.data(), static_cast<std::streamsize>(installer.size()));
        out.flush();
        if (!out)
            return make_err("cannot write " + path.string());
    }
    std::error_code ec;
    // The path returned is absolute, as start_installer_process requires.
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return make_err("cannot resolve " + path.string() + ": " + ec.message());
    return PreparedInstaller{*kind, absolute};
}

}  // namespace bfp::updater
