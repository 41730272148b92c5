/*
 * Records each updater platform call as a text line under one mutex and wakes every waiter on the
 * condition variable, so a test thread can block in wait_for_call until the code under test, on
 * another thread, makes that call. Nothing is ended or run: end_process and restart only leave
 * their text. start_installer reads the installer file, records the call, then either returns the
 * error set by fail_starts or keeps the path, kind, relaunch arguments and bytes for starts().
 */
#include "shell/headless/headless_updater_platform.h"

#include <fstream>
#include <iterator>

namespace bfp::shell {

void HeadlessUpdaterPlatform::record(std::string call) {
    std::lock_guard lock(m_);
    calls_.push_back(std::move(call));
    cv_.notify_all();
}

void HeadlessUpdaterPlatform::exit_cleanup() {
    record("exit_cleanup");
}

void HeadlessUpdaterPlatform::undo_exit_cleanup() {
    record("undo_exit_cleanup");
}

Result<void, std::string> HeadlessUpdaterPlatform::start_installer(
    const std::filesystem::path& installer, updater::InstallerKind kind,
    const std::vector<std::string>& relaunch) {
    // The file is read before the lock is taken, so file I/O stays outside the critical section; a
    // missing or unreadable file gives empty bytes rather than an error.
    std::ifstream in(installer, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::lock_guard lock(m_);
    // The call is recorded even when the start then fails, so calls() lists attempts while
    // starts() lists only the successful ones.
    calls_.push_back("start_installer");
    cv_.notify_all();
    if (start_error_)
        return make_err(*start_error_);
    starts_.push_back(Start{installer, kind, relaunch, std::move(bytes)});
    return {};
}

void HeadlessUpdaterPlatform::end_process(int code) {
    record("end_process " + std::to_string(code));
}

void HeadlessUpdaterPlatform::restart() {
    record("restart");
}

void HeadlessUpdaterPlatform::fail_starts(std::optional<std::string> message) {
    std::lock_guard lock(m_);
    start_error_ = std::move(message);
}

std::vector<std::string> HeadlessUpdaterPlatform::calls() const {
    std::lock_guard lock(m_);
    return calls_;
}

std::vector<HeadlessUpdaterPlatform::Start> HeadlessUpdaterPlatform::starts() const {
    std::lock_guard lock(m_);
    return starts_;
}

bool HeadlessUpdaterPlatform::wait_for_call(const std::string& call,
                                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_);
    // The whole history is searched, so a call made before waiting began still counts; false means
    // the timeout ran out first.
    return cv_.wait_for(lock, timeout, [&] {
        for (const auto& c : calls_) {
            if (c == call)
                return true;
        }
        return false;
    });
}

}  // namespace bfp::shell
