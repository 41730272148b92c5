#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "printing/printer_backend.h"

namespace bfp::test {

// A job's print options as the job loop would fill them.
inline PrintOptions print_options(std::optional<std::string> printer, std::uint32_t copies = 1,
                                  std::string name = "Bramblefield 1001") {
    PrintOptions o;
    o.document_name = std::move(name);
    o.printer = std::move(printer);
    o.copies = copies;
    return o;
}

}  // namespace bfp::test
