#include <variant>

#include "platform.h"
#include "platform/credential_store.h"
#include "platform/data_protection.h"
#include "shell/gtk/gtk_shell.h"

namespace bfp::app {

namespace {

// Stands in until the CUPS printer backend is part of the build.
class NoPrinters final : public PrinterBackend {
  public:
    Result<std::vector<PrinterInfo>, PrintError> list_printers() override {
        return std::vector<PrinterInfo>{};
    }
    Result<void, PrintError> print_pdf(std::span<const std::uint8_t>,
                                       const PrintOptions&) override {
        return make_err(PrintError::no_printer_available());
    }
    Result<void, PrintError> print_raw(std::span<const std::uint8_t>,
                                       const PrintOptions&) override {
        return make_err(PrintError::no_printer_available());
    }
};

}  // namespace

Result<std::optional<AppServices>, std::string> build_platform(int argc, char** argv) {
    auto created = shell::GtkShell::create(argc, argv);
    if (!created)
        return make_err(created.error().message);
    if (std::holds_alternative<shell::GtkShell::HandedOver>(created.value()))
        return std::optional<AppServices>();

    AppServices services;
    services.shell = std::get<std::shared_ptr<shell::GtkShell>>(std::move(created).value());
    services.credentials = platform_credential_store();
    services.protection = platform_data_protection();
    services.make_printer =
        [](std::optional<std::filesystem::path>) -> std::shared_ptr<PrinterBackend> {
        return std::make_shared<NoPrinters>();
    };
    return std::optional<AppServices>(std::move(services));
}

}  // namespace bfp::app
