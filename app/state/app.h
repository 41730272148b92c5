#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "jobs/job_loop.h"
#include "platform/credential_store.h"
#include "platform/data_protection.h"
#include "printing/printer_backend.h"
#include "shell/desktop_shell.h"
#include "state/app_state.h"
#include "updater/update_facility.h"
#include "util/clock.h"

namespace bfp::app {

// Builds the printer backend of a worker run or a test print, given the folder
// searched first for PDFium: WindowsPrinter on Windows, the CUPS stand-in on
// Linux, a recording fake in tests.
using PrinterFactory = std::function<std::shared_ptr<PrinterBackend>(
    std::optional<std::filesystem::path> pdfium_folder)>;

// What the program is assembled from; the entry point fills it with the
// platform's facilities, tests with fakes.
struct AppServices {
    std::shared_ptr<shell::DesktopShell> shell;
    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<DataProtection> protection;
    PrinterFactory make_printer;
    // Clock, handled-job memory and host name of the job loops.
    JobLoopEnv job_env;
    // The clock of the shell's own waits (the pairing poll); tests swap it.
    // Shared, so a poll still running keeps it alive.
    std::shared_ptr<Clock> clock = std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
    // The updater facility; none: every update pass fails with a plain text.
    std::shared_ptr<updater::UpdateFacility> updates;
    // Time of the self-update: the loop's waits, the "uptodate" pause, the
    // download limit and the install stage's deadline. Shared, because the
    // update loop never ends and keeps it.
    std::shared_ptr<Clock> update_clock = std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
    // Whether the timer wins when it and a stored check request are ready
    // together; none: a fair coin.
    std::function<bool()> update_timer_wins;
};

// The application handle that commands and tasks hold. The state is set once
// by setup_app on the event-loop thread before any command or task runs, and
// never replaced.
class App {
  public:
    explicit App(AppServices services) : services_(std::move(services)) {}

    shell::DesktopShell& shell() const { return *services_.shell; }
    const AppServices& services() const { return services_; }

    bool has_state() const { return state_ != nullptr; }
    AppState& state() const { return *state_; }
    void set_state(std::unique_ptr<AppState> state) { state_ = std::move(state); }

  private:
    AppServices services_;
    std::unique_ptr<AppState> state_;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace bfp::app
