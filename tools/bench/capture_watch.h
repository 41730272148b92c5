#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace bfp::bench {

// Notes the moment each finished job file lands in a capture folder (the
// capture backend renames a job into place when it is complete), so a job's
// arrival is timed by the kernel's notification rather than by polling.
class CaptureWatch {
  public:
    using Instant = std::chrono::steady_clock::time_point;

    explicit CaptureWatch(std::filesystem::path folder);
    ~CaptureWatch();
    CaptureWatch(const CaptureWatch&) = delete;
    CaptureWatch& operator=(const CaptureWatch&) = delete;

    // When a file whose name ends with `suffix` arrived; none after the timeout.
    std::optional<Instant> wait(const std::string& suffix, std::chrono::milliseconds timeout);
    // How many arrived files end with `suffix`.
    int count(const std::string& suffix);
    // Deletes the files that arrived while watching whose names hold `tag`
    // (the queues are shared: other programs' jobs are left alone).
    void remove_arrived(const std::string& tag);

  private:
    void read_events();

    std::filesystem::path folder_;
    int fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::mutex m_;
    std::condition_variable arrived_;
    std::multimap<std::string, Instant> files_;
    std::thread reader_;
};

}  // namespace bfp::bench
