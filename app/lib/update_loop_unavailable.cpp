// Stand-in until the self-update is built: no update loop runs, so a wake-up
// from check_for_updates stays pending in update_notify.
#include "lib/update_loop.h"

namespace bfp::app {

void spawn_update_loop(const AppHandle&) {}

}  // namespace bfp::app
