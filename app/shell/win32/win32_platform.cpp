/*
 * Builds the Windows application services. It creates the Win32 shell, which may hand this launch
 * over to a running instance; in that case the result is an empty optional, and a creation failure
 * becomes an error string. Otherwise it wires in the update facility from the shell's updater
 * hooks, the shell itself, the platform credential store, data protection and a printer factory.
 * report_fatal_error forwards to show_fatal_error.
 */
#include "shell/win32/win32_platform.h"

#include <variant>

#include "build_settings.h"
#include "platform.h"
#include "platform/credential_store.h"
#include "platform/data_protection.h"
#include "printing/windows/windows_printer.h"
#include "shell/win32/win32_fatal_error.h"
#include "shell/win32/win32_folders.h"
#include "shell/win32/win32_shell.h"
#include "shell/win32/win32_updater.h"

namespace bfp::shell {

Result<std::optional<app::AppServices>, std::string> build_win32_platform(
    int argc, char** argv, const WebViewHostFactory& make_web_view, std::string update_public_key,
    std::chrono::milliseconds release_hidden_after) {
    // The after_instance callback opens the log file in the local app-data folder; if that folder
    // is unknown, no log file is added.
    auto created = Win32Shell::create(
        argc, argv, make_web_view,
        [](const Win32ShellOptions&) {
            // Only the running instance writes the log file.
            if (auto folder = local_app_data_dir(build::APP_IDENTIFIER))
                add_log_file(folder.value());
        },
        release_hidden_after);
    if (!created)
        return make_err(created.error().message);
    // A handed-over launch gets no services at all.
    if (std::holds_alternative<Win32Shell::HandedOver>(created.value()))
        return std::optional<app::AppServices>();

    app::AppServices services;
    // The updater hooks are taken here, before the shell is moved into services.
    auto shell = std::get<std::shared_ptr<Win32Shell>>(std::move(created).value());
    services.updates =
        make_win32_update_facility(shell->updater_hooks(), std::move(update_public_key));
    services.shell = std::move(shell);
    services.credentials = platform_credential_store();
    services.protection = platform_data_protection();
    // Each call builds a new WindowsPrinter and passes it the optional pdfium folder.
    services.make_printer =
        [](std::optional<std::filesystem::path> pdfium_folder) -> std::shared_ptr<PrinterBackend> {
        return std::make_shared<WindowsPrinter>(std::move(pdfium_folder));
    };
    return std::optional<app::AppServices>(std::move(services));
}

}  // namespace bfp::shell

namespace bfp::app {

void report_fatal_error(const std::string& error) {
    shell::show_fatal_error(error);
}

}  // namespace bfp::app
