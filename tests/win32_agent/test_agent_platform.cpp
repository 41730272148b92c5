#include <cstdlib>

#include "platform.h"
#include "script_web_view_host.h"
#include "shell/win32/win32_platform.h"

// The Windows program exactly as shipped, but for its web view and, when a
// test names one in BFP_TEST_UPDATE_PUBLIC_KEY, the key its releases are
// verified against (a test cannot sign with the product's key), and for how
// long a hidden window keeps its web view (BFP_TEST_RELEASE_HIDDEN_MS). Test-only:
// the shipped program takes no key from outside.
namespace bfp::app {

Result<std::optional<AppServices>, std::string> build_platform(int argc, char** argv) {
    const char* key = std::getenv("BFP_TEST_UPDATE_PUBLIC_KEY");
    // A hidden window lets its web view go after a minute; a test need not wait that long.
    const char* release_ms = std::getenv("BFP_TEST_RELEASE_HIDDEN_MS");
    const auto release_after = release_ms && *release_ms
                                   ? std::chrono::milliseconds(std::atoll(release_ms))
                                   : shell::RELEASE_HIDDEN_WEB_VIEW_AFTER;
    return shell::build_win32_platform(
        argc, argv, test::create_script_web_view_host,
        key && *key ? std::string(key) : std::string(build::UPDATE_PUBLIC_KEY), release_after);
}

}  // namespace bfp::app
