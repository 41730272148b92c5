#include "platform.h"
#include "script_web_view_host.h"
#include "shell/win32/win32_platform.h"

// The Windows program exactly as shipped, but for its web view.
namespace bfp::app {

Result<std::optional<AppServices>, std::string> build_platform(int argc, char** argv) {
    return shell::build_win32_platform(argc, argv, test::create_script_web_view_host);
}

}  // namespace bfp::app
