#pragma once

#include <functional>
#include <map>
#include <string>

#include "shell/win32/ui_clock.h"

namespace bfp::shell {

// Events for a hidden page. Waking a suspended web view for every record
// costs more than it shows, and each event replaces what the page had: only
// the newest of each is kept, delivered when flushed (the window is shown, an
// answer is due) or at the latest HELD_EVENT_DELAY after it was held.
class HeldEvents {
  public:
    static constexpr std::chrono::milliseconds HELD_EVENT_DELAY{5000};
    using Deliver = std::function<void(const std::string& script)>;

    HeldEvents(UiClock clock, Deliver deliver)
        : clock_(std::move(clock)), deliver_(std::move(deliver)) {}
    HeldEvents(const HeldEvents&) = delete;
    HeldEvents& operator=(const HeldEvents&) = delete;

    void hold(const std::string& event, std::string script);
    // Delivers what is held, in the order of the events' names.
    void flush();
    // Drops what is held (a new page asks for the state itself).
    void clear();

  private:
    UiClock clock_;
    Deliver deliver_;
    std::map<std::string, std::string> held_;
    UiTimer timer_;
};

}  // namespace bfp::shell
