/*
 * Keeps, under one mutex, the job ids that worker runs are printing and the outcomes of recently
 * finished jobs. A run calls claim first. On Claimed it prints the job and then must call
 * remember, which releases the claim and wakes any wait_settled callers. forget_outcomes bumps the
 * pairing count, so an outcome for a claim made before that goes to settled_earlier_ for its
 * waiter and is not kept as a remembered outcome.
 */
#include "jobs/handled_jobs.h"

#include "util/immortal.h"

namespace bfp {

HandledJobs::Claim HandledJobs::claim(const std::string& id, HandledJob* outcome) {
    std::lock_guard lock(m_);
    if (auto it = handled_jobs_.find(id); it != handled_jobs_.end()) {
        if (outcome)
            *outcome = it->second;
        return Claim::Remembered;
    }
    // try_emplace leaves an existing claim as it is, so a second claimant of the same id gets
    // InFlight; a new claim records the current pairing count.
    if (!in_flight_.try_emplace(id, pairing_).second)
        return Claim::InFlight;
    return Claim::Claimed;
}

void HandledJobs::remember(const std::string& id, HandledJob outcome) {
    std::lock_guard lock(m_);
    auto claimed = in_flight_.find(id);
    // A claim stamped with an older pairing count was made before forget_outcomes, so its outcome
    // must not become a remembered outcome of the new pairing.
    const bool earlier = claimed != in_flight_.end() && claimed->second != pairing_;
    if (claimed != in_flight_.end())
        in_flight_.erase(claimed);
    // Waiters cannot re-check until this lock is released, and by then the outcome below is
    // stored.
    settled_.notify_all();
    if (earlier) {
        settled_earlier_.insert_or_assign(id, std::move(outcome));
        return;
    }
    auto [it, inserted] = handled_jobs_.insert_or_assign(id, std::move(outcome));
    // A job remembered again keeps its place in the order.
    if (!inserted)
        return;
    handled_order_.push_back(id);
    // Oldest first out: with a limit of 256, the 257th distinct id drops the first one pushed.
    if (handled_order_.size() > HANDLED_JOBS_MAX) {
        handled_jobs_.erase(handled_order_.front());
        handled_order_.pop_front();
    }
}

std::optional<HandledJob> HandledJobs::wait_settled(const std::string& id, std::stop_token stop) {
    std::unique_lock lock(m_);
    if (!settled_.wait(lock, stop, [&] { return !in_flight_.contains(id); }))
        return std::nullopt;
    if (auto it = handled_jobs_.find(id); it != handled_jobs_.end())
        return it->second;
    auto earlier = settled_earlier_.find(id);
    if (earlier == settled_earlier_.end())
        return std::nullopt;
    // An earlier outcome is handed to one waiter and then removed, so a second waiter for the same
    // id gets none.
    HandledJob outcome = std::move(earlier->second);
    settled_earlier_.erase(earlier);
    return outcome;
}

void HandledJobs::forget_outcomes() {
    std::lock_guard lock(m_);
    handled_jobs_.clear();
    handled_order_.clear();
    settled_earlier_.clear();
    ++pairing_;
}

std::optional<HandledJob> HandledJobs::find(const std::string& id) const {
    std::lock_guard lock(m_);
    auto it = handled_jobs_.find(id);
    if (it == handled_jobs_.end())
        return std::nullopt;
    return it->second;
}

std::size_t HandledJobs::size() const {
    std::lock_guard lock(m_);
    return handled_jobs_.size();
}

std::shared_ptr<HandledJobs> process_handled_jobs() {
    // One instance for the whole process; every call returns a shared pointer to that same memory.
    static Immortal<std::shared_ptr<HandledJobs>> memory(std::make_shared<HandledJobs>());
    return memory.get();
}

}  // namespace bfp
