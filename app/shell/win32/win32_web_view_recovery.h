#pragma once

#include <chrono>

namespace bfp::shell {

// The wait before the next try to make the main window's web view again,
// after `failed_attempts` tries failed in a row: 1, 2, 4 … up to 60 s.
std::chrono::seconds web_view_backoff(int failed_attempts);

}  // namespace bfp::shell
