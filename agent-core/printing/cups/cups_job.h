#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "printing/printer_backend.h"

namespace bfp {

// One job option as `lp -o name=value` takes it.
struct CupsJobOption {
    const char* name;
    const char* value;
};

// Submits one CUPS job of one document: `data` written `repeat` times in the
// given format (CUPS_FORMAT_RAW, CUPS_FORMAT_PDF) with the given job options.
// A job that fails after it was created is cancelled, so a cut stream does
// not print.
Result<void, PrintError> submit_cups_job(const std::string& printer, const std::string& title,
                                         const char* format, std::span<const std::uint8_t> data,
                                         std::uint32_t repeat,
                                         std::span<const CupsJobOption> job_options = {});

}  // namespace bfp
