#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace bfp::updater {

enum class InstallerKind {
    Executable,        // a Windows program ("MZ")
    WindowsInstaller,  // a Windows Installer package (OLE compound file)
};

// Kind of a file by its first bytes; none for anything else.
std::optional<InstallerKind> installer_kind(std::string_view bytes);

struct PreparedInstaller {
    InstallerKind kind;
    // Full path of the installer, inside a folder made for it alone.
    std::filesystem::path path;
};

// Takes the verified release file (an installer, or a zip holding exactly one)
// and writes the installer into a fresh folder created under parent (a per-user
// folder), with a fixed name of our own.
Result<PreparedInstaller, std::string> prepare_installer(std::string_view release,
                                                         const std::filesystem::path& parent);

}  // namespace bfp::updater
