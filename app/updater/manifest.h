#pragma once

#include <map>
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
    std::map<std::string, PlatformRelease, std::less<>> platforms;
};

// Strict JSON; unknown keys skipped; version and each platform's url and
// signature required.
Result<Manifest, std::string> read_manifest(std::string_view text);

}  // namespace bfp::updater
