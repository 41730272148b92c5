#include "api/body_buffer.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace bfp::http {
namespace {

// The smallest limit / 2^k that holds needed bytes. Each step at least
// doubles the one before, so the standard library's own growth rule (at
// least twice the old capacity) gives exactly what is asked for.
std::uint64_t next_capacity(std::uint64_t needed, std::uint64_t limit) {
    std::uint64_t capacity = limit;
    while (capacity / 2 >= needed)
        capacity /= 2;
    return capacity;
}

}  // namespace

BodyBuffer::Added BodyBuffer::add(std::string_view bytes) noexcept {
    if (bytes.size() > limit_ || bytes_.size() > limit_ - bytes.size()) {
        let_go();
        return Added::OverLimit;
    }
    const std::uint64_t needed = bytes_.size() + bytes.size();
    try {
        if (needed > bytes_.capacity())
            bytes_.reserve(static_cast<std::size_t>(next_capacity(needed, limit_)));
        bytes_.append(bytes);
        peak_ = std::max(peak_, bytes_.capacity());
    } catch (const std::bad_alloc&) {
        let_go();
        return Added::OutOfMemory;
    } catch (const std::length_error&) {
        let_go();
        return Added::OutOfMemory;
    }
    return Added::Kept;
}

std::string BodyBuffer::take() noexcept {
    return std::exchange(bytes_, std::string());
}

void BodyBuffer::let_go() noexcept {
    std::string().swap(bytes_);
}

}  // namespace bfp::http
