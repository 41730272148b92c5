/*
 * Builds the Linux services: the GTK shell, the platform's credential store and data protection,
 * and a factory for CUPS printers.
 */
#include <cstdio>
#include <variant>

#include "build_settings.h"

#include "platform.h"
#include "platform/credential_store.h"
#include "platform/data_protection.h"
#include "printing/cups/cups_printer.h"
#include "shell/gtk/gtk_shell.h"

namespace bfp::app {

Result<std::optional<AppServices>, std::string> build_platform(int argc, char** argv) {
    auto created = shell::GtkShell::create(argc, argv);
    if (!created)
        return make_err(created.error().message);
    // An empty optional, not an error, marks a launch that a running instance took over.
    if (std::holds_alternative<shell::GtkShell::HandedOver>(created.value()))
        return std::optional<AppServices>();

    AppServices services;
    services.shell = std::get<std::shared_ptr<shell::GtkShell>>(std::move(created).value());
    services.credentials = platform_credential_store();
    services.protection = platform_data_protection();
    // Each call creates a new CupsPrinter with the folder it was given.
    services.make_printer =
        [](std::optional<std::filesystem::path> pdfium_folder) -> std::shared_ptr<PrinterBackend> {
        return std::make_shared<CupsPrinter>(std::move(pdfium_folder));
    };
    return std::optional<AppServices>(std::move(services));
}

// Uses the same message form as GtkShell::run for a failed setup.
void report_fatal_error(const std::string& error) {
    std::fprintf(stderr, "error while running %s: %s\n", std::string(build::PRODUCT_NAME).c_str(),
                 error.c_str());
}

}  // namespace bfp::app
