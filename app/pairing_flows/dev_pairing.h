#pragma once

#include "state/app.h"

// Pairing without a person at the page, for the local development service
// (scripts/run). Off unless BFP_DEV_PAIR_CODE and BFP_DEV_PAIR_API_BASE are
// both set; only a server on this computer is accepted. When on and the
// agent is not paired, the setup step sends the page command "pair" with
// that code and server through the command dispatcher, exactly as the page
// would, and logs the outcome.
namespace bfp::app {

inline constexpr const char* DEV_PAIR_CODE_VAR = "BFP_DEV_PAIR_CODE";
inline constexpr const char* DEV_PAIR_API_BASE_VAR = "BFP_DEV_PAIR_API_BASE";

void pair_for_development(const AppHandle& app);

}  // namespace bfp::app
