#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/agent_config.h"
#include "jobs/worker_event.h"
#include "printing/printer_backend.h"
#include "util/notify.h"
#include "util/task.h"
#include "util/watch.h"

namespace bfp::app {

inline constexpr std::size_t LOG_MAX_ENTRIES = 100;

struct PairingView {
    enum class State { Idle, Waiting, Error };
    State state = State::Idle;
    std::optional<std::string> error;
    std::optional<std::string> user_code;
    std::optional<std::string> browser_url;

    static PairingView idle() { return {}; }
    static PairingView failed(std::string message) {
        return {State::Error, std::move(message), {}, {}};
    }
    bool operator==(const PairingView&) const = default;
};
const char* state_word(PairingView::State s);

struct UpdateView {
    enum class State { Idle, Checking, UpToDate, Downloading, Installing, Error };
    State state = State::Idle;
    std::optional<std::string> version;
    std::optional<std::string> error;
    bool operator==(const UpdateView&) const = default;
};
const char* state_word(UpdateView::State s);

// The running job loop: sending true (or dropping the sender) stops it.
struct WorkerHandle {
    WatchSender stop;
    TaskHandle<void> task;
};

// A browser pairing in progress; dropping it closes the poll's cancel signal.
struct PendingPairing {
    std::string request_id;
    std::string poll_token;
    std::string api_base;
    WatchSender cancel;
};

struct RuntimeState {
    std::vector<PrinterInfo> printers;
    std::deque<LogEntry> log;  // newest first
    std::vector<TaskHandle<void>> stopping_workers;
    std::optional<std::string> server_default;
    PairingView pairing;
    std::optional<PendingPairing> pending_pairing;
    UpdateView update;
    std::optional<ConnState> conn;
    std::optional<WorkerHandle> worker;
    bool update_hold = false;
    // Raised by every unpairing; a state-update task applies events only
    // while it still matches the value its worker started with, so a loop
    // begun before the unpairing cannot bring back printers, log or "online".
    std::uint64_t generation = 0;
};

// Stops a worker and keeps its task in stopping_workers, where an update waits
// for it: every worker that is let go goes through here. None does nothing.
void retire_worker(RuntimeState& rs, std::optional<WorkerHandle> handle);

// Puts everything back to its start value except stopping_workers and
// update_hold, and starts a new generation (unpairing). A worker still
// stored is stopped and moved into stopping_workers.
void reset_runtime_state(RuntimeState& rs);

// A value behind its own mutex. At most one of the application's guarded
// values may be locked by a thread at a time; locking a second one while the
// first is held is a programming error and ends the process at once, so a
// lock-order deadlock shows up in the first test that takes that path.
template <class T>
class Guarded {
  public:
    class Lock {
      public:
        explicit Lock(Guarded& g);
        Lock(Lock&&) = delete;
        ~Lock();
        T* operator->() { return &g_.value_; }
        T& operator*() { return g_.value_; }

      private:
        Guarded& g_;
        std::unique_lock<std::mutex> lock_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    Lock lock() { return Lock(*this); }

  private:
    std::mutex m_;
    T value_;
};

namespace detail {
void enter_app_lock();
void leave_app_lock();
}  // namespace detail

template <class T>
Guarded<T>::Lock::Lock(Guarded& g) : g_(g) {
    detail::enter_app_lock();
    lock_ = std::unique_lock(g.m_);
}

template <class T>
Guarded<T>::Lock::~Lock() {
    lock_.unlock();
    detail::leave_app_lock();
}

// The one application state, created by setup_app and kept until the process
// ends.
struct AppState {
    AppState(std::filesystem::path config_path_, std::string credential_service_,
             AgentConfig loaded)
        : config_path(std::move(config_path_)),
          credential_service(std::move(credential_service_)),
          update_notify(std::make_shared<Notify>()),
          config(std::move(loaded)) {}

    const std::filesystem::path config_path;
    const std::string credential_service;
    const std::shared_ptr<Notify> update_notify;
    Guarded<AgentConfig> config;
    Guarded<RuntimeState> runtime;

    // Serialises building and delivering "agent-state", so the page's last
    // record is always the newest state. Taken before (never while holding)
    // config or runtime.
    std::mutex emit_mutex;
};

}  // namespace bfp::app
