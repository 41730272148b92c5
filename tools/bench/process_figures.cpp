/*
 * Reads a Linux process's resident memory, CPU time, thread count and context switches from /proc.
 * Memory comes from status lines, CPU ticks from stat, and switch counts from each thread's task
 * status. Any figure whose file cannot be read stays zero.
 */
#include "process_figures.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bfp::bench {
namespace {

std::uint64_t status_value(const std::filesystem::path& status, const std::string& key) {
    std::ifstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        // stoull skips the spaces after the key and stops at the " kB" unit. The result is 0 when
        // the file or key is missing.
        if (line.starts_with(key))
            return std::stoull(line.substr(key.size()));
    }
    return 0;
}

}  // namespace

ProcessFigures read_process_figures(pid_t pid) {
    ProcessFigures f;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    f.rss_kb = status_value(proc / "status", "VmRSS:");
    f.peak_rss_kb = status_value(proc / "status", "VmHWM:");
    // utime and stime are fields 14 and 15, after the parenthesised name.
    std::ifstream stat(proc / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // rfind, because the process name inside the parentheses may itself contain ')'. Adding 2
    // skips ") " to reach field 3.
    const auto close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string skip;
        // Discards fields 3 through 13, so the next two reads are fields 14 and 15.
        for (int i = 3; i < 14; ++i)
            fields >> skip;
        std::uint64_t utime = 0, stime = 0;
        fields >> utime >> stime;
        // Converts clock ticks to seconds: 250 ticks at 100 per second gives 2.5 s.
        f.cpu_seconds =
            static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(proc / "task", error)) {
        ++f.threads;
        f.switches += status_value(task.path() / "status", "voluntary_ctxt_switches:") +
                      status_value(task.path() / "status", "nonvoluntary_ctxt_switches:");
    }
    return f;
}

bool reset_peak_rss(pid_t pid) {
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    // Writing 5 to clear_refs makes the kernel reset VmHWM to the current RSS. The function
    // returns false when the write fails, for example when the process has ended.
    out << "5\n";
    return static_cast<bool>(out.flush());
}

}  // namespace bfp::bench
