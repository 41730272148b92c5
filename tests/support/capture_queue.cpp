/*
 * Finds the file a CUPS capture queue writes for a test's print job. unique_title makes a title
 * that is distinct per process and per call. wait_for_capture polls the queue's folder every 100
 * ms for a file whose name ends in "-<title>.prn". A match needs file_safe to rewrite the title
 * exactly as the backend does, in both character substitution and length; otherwise the suffix
 * never matches and the wait runs out.
 */
#include "support/capture_queue.h"

#include <atomic>
#include <random>
#include <sstream>
#include <thread>

namespace bfp::test {
namespace {

// The capture backend keeps only these characters of a title.
std::string file_safe(std::string_view title) {
    // Example: "a b/c" becomes "a_b_c". A title longer than 100 characters is matched only on its
    // first 100.
    std::string out(title);
    for (char& c : out) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!keep)
            c = '_';
    }
    return out.substr(0, 100);
}

}  // namespace

std::filesystem::path capture_folder(std::string_view queue) {
    return std::filesystem::path(BFP_TEST_CAPTURE_ROOT) / std::string(queue);
}

std::string unique_title(std::string_view what) {
    static std::atomic<int> counter{0};
    // Drawn once per process, so parallel test processes get different titles, while the counter
    // separates calls within one process, e.g. "bfp-test-label-<hex run>-3".
    static const auto run = std::random_device{}();
    std::ostringstream title;
    title << "bfp-test-" << what << "-" << std::hex << run << "-" << std::dec << ++counter;
    return title.str();
}

std::optional<std::filesystem::path> wait_for_capture(std::string_view queue,
                                                      std::string_view title,
                                                      std::chrono::seconds timeout) {
    const std::string suffix = "-" + file_safe(title) + ".prn";
    const auto folder = capture_folder(queue);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // The error_code overload turns a missing or unreadable folder into an empty iteration
        // instead of an exception, so the wait simply goes on until the deadline.
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            // Strictly longer, so at least one character (the job's prefix) must come before the
            // "-".
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return entry.path();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

}  // namespace bfp::test
