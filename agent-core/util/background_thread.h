#pragma once

#include <functional>

namespace bfp {

// Starts body on a thread of its own that nobody waits for. The thread is
// never detached: a reaper joins it once body has returned. On the mingw
// build std::thread::detach is winpthreads' pthread_detach, which races with
// a thread that is still starting or already ending: under load a detached
// thread now and then never ran, or crashed on its way out.
// Throws std::system_error when no thread can be started, as std::thread does.
void start_background_thread(std::function<void()> body);

}  // namespace bfp
