/*
 * Reads the arguments as flag-and-value pairs into DevOptions. It returns an error text for an
 * unknown flag, or for a flag with no value after it.
 */
#include "dev-service/dev_options.h"

namespace bfp::dev {

Result<DevOptions, std::string> parse_dev_options(const std::vector<std::string>& args) {
    DevOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::optional<std::string>* slot = nullptr;
        if (arg == "--code")
            slot = &options.code;
        else if (arg == "--ready-file")
            slot = &options.ready_file;
        else if (arg == "--pdf-printer")
            slot = &options.pdf_printer;
        else if (arg == "--raw-printer")
            slot = &options.raw_printer;
        else
            return make_err("unknown argument " + arg);
        if (i + 1 >= args.size())
            return make_err(arg + " needs a value");
        *slot = args[++i];
    }
    return options;
}

}  // namespace bfp::dev
