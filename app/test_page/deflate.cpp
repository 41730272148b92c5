/*
 * Writes a zlib stream by hand. zlib_compress emits the header, then one final deflate block with
 * the fixed Huffman codes and greedy LZ77 matches found by a linear search of the last 32 KiB. It
 * closes with the end-of-block symbol and the Adler-32 of the input, most significant byte first.
 * BitWriter packs bits into bytes from each byte's lowest bit, as deflate requires, and
 * literal_or_length and match turn symbols into fixed codes and extra bits. Empty input gives the
 * header, a block holding only the end symbol, and checksum 1.
 */
#include "test_page/deflate.h"

#include <array>

namespace bfp::app {

namespace {

class BitWriter {
  public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    // Values go out least significant bit first (extra bits, block header).
    void bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            put((value >> i) & 1u);
    }
    // Huffman codes go out most significant bit first.
    void code(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
            put((value >> i) & 1u);
    }
    // Writes a partly filled byte with its unused high bits zero. It is called after the
    // end-of-block symbol so the checksum starts on a byte boundary.
    void flush() {
        if (used_ != 0)
            out_.push_back(current_);
        current_ = 0;
        used_ = 0;
    }

  private:
    void put(std::uint32_t bit) {
        current_ = static_cast<std::uint8_t>(current_ | (bit << used_));
        if (++used_ == 8)
            flush();
    }
    std::vector<std::uint8_t>& out_;
    std::uint8_t current_ = 0;
    int used_ = 0;
};

constexpr std::array<int, 29> LENGTH_BASE = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                             15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> DIST_BASE = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> DIST_EXTRA = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr int MIN_MATCH = 3;
constexpr int MAX_MATCH = 258;
constexpr std::size_t WINDOW = 32768;

// These are the fixed code ranges of RFC 1951: 0 to 143 take 8 bits, 144 to 255 take 9, 256 to 279
// take 7, and 280 to 287 take 8. For example 'A' (65) becomes 0x71 in 8 bits, and 256, the end of
// block, is seven zero bits.
void literal_or_length(BitWriter& w, int symbol) {
    if (symbol <= 143) {
        w.code(0x30 + symbol, 8);
    } else if (symbol <= 255) {
        w.code(0x190 + (symbol - 144), 9);
    } else if (symbol <= 279) {
        w.code(symbol - 256, 7);
    } else {
        w.code(0xC0 + (symbol - 280), 8);
    }
}

void match(BitWriter& w, int length, int distance) {
    // Scans down to the largest base not above length. Length 10 gives index 7 (symbol 264, no
    // extra bits), and 258 gives index 28 (symbol 285).
    int li = 28;
    while (LENGTH_BASE[li] > length)
        --li;
    literal_or_length(w, 257 + li);
    w.bits(static_cast<std::uint32_t>(length - LENGTH_BASE[li]), LENGTH_EXTRA[li]);
    int di = 29;
    while (DIST_BASE[di] > distance)
        --di;
    // A fixed distance code is its code number in 5 bits. Distance 100 gives code 13, then 100 -
    // 97 = 3 in 5 extra bits.
    w.code(static_cast<std::uint32_t>(di), 5);
    w.bits(static_cast<std::uint32_t>(distance - DIST_BASE[di]), DIST_EXTRA[di]);
}

std::uint32_t adler32(std::span<const std::uint8_t> data) {
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

}  // namespace

std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out = {0x78, 0x01};
    BitWriter w(out);
    w.bits(1, 1);  // final block
    w.bits(1, 2);  // fixed Huffman codes

    const std::size_t n = data.size();
    std::size_t i = 0;
    while (i < n) {
        int best_len = 0;
        std::size_t best_dist = 0;
        std::size_t start = i > WINDOW ? i - WINDOW : 0;
        // Plain search; the documents here are a few kilobytes.
        for (std::size_t j = start; j < i; ++j) {
            int len = 0;
            // The compare may run past i into bytes not yet coded, which allows overlapping
            // matches such as long runs of one byte; it stops at the end of input or at 258.
            while (len < MAX_MATCH && i + len < n && data[j + len] == data[i + len])
                ++len;
            // On equal lengths the nearer match wins.
            if (len > best_len || (len == best_len && len > 0 && i - j < best_dist)) {
                best_len = len;
                best_dist = i - j;
            }
        }
        // Matches shorter than 3 cannot be coded and go out as literals instead.
        if (best_len >= MIN_MATCH) {
            match(w, best_len, static_cast<int>(best_dist));
            i += static_cast<std::size_t>(best_len);
        } else {
            literal_or_length(w, data[i]);
            ++i;
        }
    }
    literal_or_length(w, 256);
    w.flush();

    std::uint32_t check = adler32(data);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(check >> shift));
    return out;
}

}  // namespace bfp::app
