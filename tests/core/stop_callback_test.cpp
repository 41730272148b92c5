#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

namespace bfp {
namespace {

// A transfer ends its stop callback while a stop runs that callback on
// another thread: the destructor must wait for the callback and then return.
// With the mingw build's default semaphore it missed the wake-up now and then
// and slept for ever (the job loop never ended after a stop).
TEST(StopCallback, EndsWhileItsStopRunsItOnAnotherThread) {
    constexpr int ROUNDS = 1000;
    int ran = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        std::stop_source source;
        std::atomic<bool> running{false};
        std::thread stopper;
        {
            std::stop_callback callback(source.get_token(), [&] {
                running = true;
                // Long enough that the destructor below finds it running.
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
                while (std::chrono::steady_clock::now() < until) {
                }
            });
            stopper = std::thread([source]() mutable { source.request_stop(); });
            while (!running)
                std::this_thread::yield();
        }
        stopper.join();
        ++ran;
    }
    EXPECT_EQ(ran, ROUNDS);
}

}  // namespace
}  // namespace bfp
