// Stand-ins until the pairing commands are built: each says plainly that
// pairing is not available, and changes nothing.
#include "lib/pairing.h"

namespace bfp::app {

namespace {
constexpr const char* NOT_BUILT = "pairing is not available in this build yet";
}

Result<UiState, std::string> pair(const AppHandle&, std::string, std::optional<std::string>) {
    return make_err(std::string(NOT_BUILT));
}

Result<UiState, std::string> pair_via_browser(const AppHandle&, std::string,
                                              std::optional<std::string>) {
    return make_err(std::string(NOT_BUILT));
}

Result<UiState, std::string> unpair(const AppHandle&) {
    return make_err(std::string(NOT_BUILT));
}

}  // namespace bfp::app
