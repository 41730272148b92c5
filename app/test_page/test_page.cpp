/*
 * Runs the test print. test_print picks the printer and the PDFium folder on the calling thread,
 * then hands print_test_page_job to run_blocking. That job makes a fresh backend and prints
 * TEST_PAGE_PDF with one copy.
 */
#include "test_page/test_page.h"

#include "build_settings.h"
#include "test_page/test_page_pdf.h"
#include "util/task.h"
#include "worker/worker_control.h"

namespace bfp::app {

Result<void, PrintError> print_test_page_job(const PrinterFactory& make_printer,
                                             std::optional<std::filesystem::path> pdfium_folder,
                                             std::optional<std::string> printer) {
    std::shared_ptr<PrinterBackend> backend = make_printer(std::move(pdfium_folder));
    PrintOptions options;
    options.document_name = std::string(build::TEST_PAGE_DOCUMENT_NAME);
    options.printer = std::move(printer);
    options.copies = 1;
    return backend->print_pdf(TEST_PAGE_PDF, options);
}

Result<void, std::string> test_print(const AppHandle& app,
                                     const std::optional<std::string>& printer) {
    std::optional<std::string> chosen = printer;
    // With no printer given, the server's default is read under the runtime lock, which is
    // released at the end of this block before the blocking print. If that is empty too, the
    // backend gets no printer.
    if (!chosen) {
        auto rs = app->state().runtime.lock();
        chosen = rs->server_default;
    }
    std::optional<std::filesystem::path> folder = resolve_pdfium_folder(*app);

    auto outcome =
        run_blocking([app, folder = std::move(folder), chosen = std::move(chosen)]() mutable {
            return print_test_page_job(app->services().make_printer, std::move(folder),
                                       std::move(chosen));
        });
    // There are two layers of failure, first the blocking run itself and then the print's
    // PrintError, and both become text.
    if (!outcome)
        return make_err(outcome.error().message);
    if (!outcome.value())
        return make_err(outcome.value().error().display());
    return {};
}

}  // namespace bfp::app
