#pragma once

#include <chrono>
#include <stop_token>
#include <thread>

#include "util/clock.h"
#include "util/task.h"

namespace bfp::app {

// Waits until the task ends or the clock reaches deadline. The task's end is
// looked at first, so a task that ended counts even when the deadline has
// passed by the time anyone looks.
template <class T>
bool task_ended_by(const TaskHandle<T>& task, Clock& clock, Clock::Instant deadline) {
    if (task.is_finished())
        return true;
    std::stop_source ended;
    // The clock's wait ends on a stop only, so the task's end is turned into one.
    std::jthread watcher([&task, &ended](std::stop_token give_up) {
        if (task.wait(give_up))
            ended.request_stop();
    });
    const auto now = clock.now();
    if (deadline > now) {
        clock.sleep_for(std::chrono::ceil<std::chrono::milliseconds>(deadline - now),
                        ended.get_token());
    }
    watcher.request_stop();
    watcher.join();
    return task.is_finished();
}

}  // namespace bfp::app
