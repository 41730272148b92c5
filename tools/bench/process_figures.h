#pragma once

#include <sys/types.h>

#include <cstdint>

namespace bfp::bench {

// Figures of a running process read from /proc (Linux; a Wine program is a
// Linux process too). Zero when the process is gone.
struct ProcessFigures {
    std::uint64_t rss_kb = 0;
    std::uint64_t peak_rss_kb = 0;  // since the start or the last reset_peak_rss
    double cpu_seconds = 0;         // user and system, all threads
    std::uint64_t switches = 0;     // voluntary and involuntary, all threads
    std::uint64_t threads = 0;
};

ProcessFigures read_process_figures(pid_t pid);
// Starts the peak resident size over from the current size.
bool reset_peak_rss(pid_t pid);

}  // namespace bfp::bench
