#pragma once

#include <utility>

namespace bfp {

// A value that is never destroyed. Every object a task nobody awaits may
// still touch while the process ends (logging, clock, registries, the
// handled-job memory) lives in one, as a function-local static, so quitting
// never races static destructors.
template <class T>
class Immortal {
  public:
    template <class... Args>
    explicit Immortal(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;
    ~Immortal() {}

    T& get() { return value_; }

  private:
    union {
        T value_;
    };
};

}  // namespace bfp
