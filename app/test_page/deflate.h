#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace bfp::app {

// A zlib stream (RFC 1950) of one deflate block with the fixed Huffman codes
// (RFC 1951) and greedy LZ77 matching: small, deterministic and good enough
// for the short content streams the program writes itself.
std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data);

}  // namespace bfp::app
