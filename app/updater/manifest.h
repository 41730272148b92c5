#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace bfp::updater {

// One platform's release file: its address and the base64 text of its whole
// minisign signature file.
struct PlatformRelease {
    std::string url;
    std::string signature;
};

// The release manifest served at "{base}/downloads/print-agent/latest.json":
//   {"version": "0.2.0", "notes": "...", "pub_date": "2024-05-01T12:00:00Z",
//    "platforms": {"windows-x86_64": {"url": "https://...", "signature": "..."}}}
struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // The entry of the platform asked for; none when the manifest has none.
    std::optional<PlatformRelease> release;
};

// Strict JSON; unknown keys skipped; version required, and url and signature
// of the one platform asked for. Other platforms' entries are not read: a
// fault in one of them must not hold back this platform's update.
Result<Manifest, std::string> read_manifest(std::string_view text, std::string_view platform);

}  // namespace bfp::updater
