#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bfp::http {

// A reply body as it arrives, held to its limit. Its capacity grows to the
// limit halved as often as still fits (limit / 2^k), never by doubling: a
// body just short of its limit never reserves twice the limit, and the last
// growth copies at most half of it, so reading costs at most the limit.
class BodyBuffer {
  public:
    enum class Added { Kept, OverLimit, OutOfMemory };

    explicit BodyBuffer(std::uint64_t limit) : limit_(limit) {}

    // Past the limit, or out of memory, every byte held is let go at once.
    Added add(std::string_view bytes) noexcept;

    std::uint64_t limit() const { return limit_; }
    std::size_t size() const { return bytes_.size(); }
    // The most bytes reserved so far, a body let go included.
    std::size_t peak_capacity() const { return peak_; }
    // The bytes, with the capacity they were read into; the buffer is empty after.
    std::string take() noexcept;

  private:
    void let_go() noexcept;

    std::uint64_t limit_;
    std::string bytes_;
    std::size_t peak_ = 0;
};

}  // namespace bfp::http
