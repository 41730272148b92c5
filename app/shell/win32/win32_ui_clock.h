#pragma once

#include "shell/win32/ui_clock.h"

namespace bfp::shell {

// The steady clock and thread timers of the calling (UI) thread, fired by its
// message loop.
UiClock win32_ui_clock();

}  // namespace bfp::shell
