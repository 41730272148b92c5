#pragma once

#include <cstdint>
#include <span>

namespace bfp::app {

// The built-in test document: one 4 x 6 in page (288 x 432 pt) with a border,
// a dot in each corner and a short instruction, written by this program.
extern const std::span<const std::uint8_t> TEST_PAGE_PDF;

}  // namespace bfp::app
