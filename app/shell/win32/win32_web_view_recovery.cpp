/*
 * Decides when the main window's web view is made again. The owner reports through created, lost,
 * failed, failed_for_good and released, which set owed_, the failure count and the pending timer.
 * attempt calls make_ at once, while wait_and_retry schedules it through clock_.after after the
 * wait from web_view_backoff. A view lost within MUST_LIVE of its creation counts as one more
 * failure; otherwise the counts restart and a new view is made at once.
 */
#include "shell/win32/win32_web_view_recovery.h"

#include "log/logging.h"

namespace bfp::shell {

namespace {

constexpr int MAX_BACKOFF_S = 60;

}  // namespace

// Doubles from 1 s for each earlier failure and clamps to MAX_BACKOFF_S, and the loop stops at the
// cap so a large count cannot overflow. For example 3 gives 4 s, 7 gives 64 clamped to 60, and 0
// or less gives 1.
std::chrono::seconds web_view_backoff(int failed_attempts) {
    int seconds = 1;
    for (int i = 1; i < failed_attempts && seconds < MAX_BACKOFF_S; ++i)
        seconds *= 2;
    return std::chrono::seconds(seconds < MAX_BACKOFF_S ? seconds : MAX_BACKOFF_S);
}

void WebViewRecovery::created() {
    if (attempts_ > 0)
        log::get(log::APP)->info("the web view is back after {} attempt(s)", attempts_);
    ever_created_ = true;
    owed_ = false;
    attempts_ = 0;
    timer_.reset();
    // The failures in a row count on until this view has lived long enough.
    if (clock_.now)
        created_at_ = clock_.now();
}

void WebViewRecovery::lost(const std::string& error) {
    log::get(log::APP)->error("the web view was lost: {}", error);
    ever_created_ = true;
    owed_ = true;
    const auto created_at = created_at_;
    created_at_.reset();
    // With no creation time the view counts as having lived long enough. That happens when the
    // clock has no now, or when no view was created since the last failure.
    if (created_at && clock_.now) {
        const auto lived = clock_.now() - *created_at;
        if (lived < MUST_LIVE) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(lived).count();
            wait_and_retry("it died " + std::to_string(seconds) + "s after it was made");
            return;
        }
    }
    failures_ = 0;
    attempts_ = 0;
    attempt();
}

void WebViewRecovery::failed(const std::string& error) {
    owed_ = true;
    created_at_.reset();
    wait_and_retry(error);
}

void WebViewRecovery::failed_for_good(const std::string& error) {
    owed_ = true;
    created_at_.reset();
    timer_.reset();
    log::get(log::APP)->error(
        "cannot make the web view: {}; not trying again until the window is shown", error);
}

void WebViewRecovery::released() {
    owed_ = true;
    created_at_.reset();
    timer_.reset();
    failures_ = 0;
    attempts_ = 0;
}

void WebViewRecovery::try_now() {
    if (owed_)
        attempt();
}

void WebViewRecovery::stop() {
    timer_.reset();
    owed_ = false;
}

void WebViewRecovery::attempt() {
    // Drops any pending timer so a scheduled try cannot run as a second attempt; after stop or
    // created, owed_ is false and nothing is made.
    timer_.reset();
    if (!owed_ || !make_)
        return;
    ++attempts_;
    log::get(log::APP)->info("making the web view (attempt {})", attempts_);
    auto started = make_();
    // Success only means the host started; how it ends comes back later through created, failed or
    // lost.
    if (!started)
        wait_and_retry(started.error().message);
}

void WebViewRecovery::wait_and_retry(const std::string& error) {
    // failures_ is raised before the backoff is taken, so the first failure waits 1 s.
    const auto wait = web_view_backoff(++failures_);
    log::get(log::APP)->warn("no web view ({} failure(s) in a row): {}; next try in {}s", failures_,
                             error, wait.count());
    timer_.reset();
    // Without a timer source nothing is scheduled, and only try_now retries.
    if (!clock_.after)
        return;
    timer_ = clock_.after(wait, [this] { attempt(); });
}

}  // namespace bfp::shell
