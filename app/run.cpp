#include "run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "build_settings.h"
#include "log/logging.h"
#include "platform.h"
#include "setup/setup.h"

namespace bfp::app {

void run(int argc, char** argv) {
    log::init_from_env();
    auto built = build_platform(argc, argv);
    if (!built) {
        report_fatal_error(built.error());
        std::exit(1);
    }
    // Handed over to the running instance: nothing was created here.
    if (!built.value())
        std::exit(0);

    auto app = std::make_shared<App>(std::move(*built.value()));
    int code = run_app(app);
    // The process ends here without stopping or awaiting any task: a job in
    // the middle of printing is cut off, as "Quit" promises. Destructors of
    // the application would join the worker threads, so they are skipped.
    log::flush_all();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace bfp::app
