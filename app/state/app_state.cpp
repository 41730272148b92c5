#include "state/app_state.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace bfp::app {

const char* state_word(PairingView::State s) {
    switch (s) {
        case PairingView::State::Idle:
            return "idle";
        case PairingView::State::Waiting:
            return "waiting";
        case PairingView::State::Error:
            return "error";
    }
    return "idle";
}

const char* state_word(UpdateView::State s) {
    switch (s) {
        case UpdateView::State::Idle:
            return "idle";
        case UpdateView::State::Checking:
            return "checking";
        case UpdateView::State::UpToDate:
            return "uptodate";
        case UpdateView::State::Downloading:
            return "downloading";
        case UpdateView::State::Installing:
            return "installing";
        case UpdateView::State::Error:
            return "error";
    }
    return "idle";
}

void retire_worker(RuntimeState& rs, std::optional<WorkerHandle> handle) {
    if (!handle)
        return;
    // A loop that has already ended has no receiver, and the send is ignored.
    handle->stop.send(true);
    rs.stopping_workers.push_back(std::move(handle->task));
}

void reset_runtime_state(RuntimeState& rs) {
    // A worker stored since the caller's stop (a pairing finishing meanwhile)
    // is stopped and kept like any other, so an update still waits for it.
    retire_worker(rs, std::exchange(rs.worker, std::nullopt));
    auto stopping = std::move(rs.stopping_workers);
    bool hold = rs.update_hold;
    std::uint64_t generation = rs.generation;
    rs = RuntimeState{};
    rs.stopping_workers = std::move(stopping);
    rs.update_hold = hold;
    rs.generation = generation + 1;
}

namespace detail {

namespace {
thread_local int app_locks_held = 0;
}

void enter_app_lock() {
    if (app_locks_held != 0) {
        std::fputs("fatal: an application state lock was taken while another is held\n", stderr);
        std::terminate();
    }
    ++app_locks_held;
}

void leave_app_lock() {
    --app_locks_held;
}

}  // namespace detail

}  // namespace bfp::app
