#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace bfp::dev {

// The development service's command line.
struct DevOptions {
    // The pairing code it accepts; none: six random digits.
    std::optional<std::string> code;
    // Written with the service's address once it listens.
    std::optional<std::string> ready_file;
    // The printers the two labels are sent to (none: the agent's default).
    std::optional<std::string> pdf_printer;
    std::optional<std::string> raw_printer;
};

inline constexpr const char* DEV_USAGE =
    "usage: bfp-dev-service [--code DIGITS] [--ready-file PATH] [--pdf-printer NAME]\n"
    "                       [--raw-printer NAME]\n";

Result<DevOptions, std::string> parse_dev_options(const std::vector<std::string>& args);

}  // namespace bfp::dev
