#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "printing/printer_backend.h"
#include "state/app.h"
#include "util/result.h"

namespace bfp::app {

// The page's test print: the given printer, else the server's default
// printer, else the system default. Leaves the log and the page state alone.
Result<void, std::string> test_print(const AppHandle& app,
                                     const std::optional<std::string>& printer);

// The blocking part: prints TEST_PAGE_PDF on a printer backend of its own.
Result<void, PrintError> print_test_page_job(const PrinterFactory& make_printer,
                                             std::optional<std::filesystem::path> pdfium_folder,
                                             std::optional<std::string> printer);

}  // namespace bfp::app
