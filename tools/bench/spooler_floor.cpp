/*
 * Gives one file to a CUPS queue with cupsPrintFile and only the raw option, so the queue does not
 * convert it. A job id of 0 means the job was not accepted.
 */
#include "spooler_floor.h"

#include <cups/cups.h>

namespace bfp::bench {

bool hand_off_file(const std::string& queue, const std::filesystem::path& file,
                   const std::string& title) {
    cups_option_t* options = nullptr;
    const int count = cupsAddOption("raw", "true", 0, &options);
    const int id = cupsPrintFile(queue.c_str(), file.c_str(), title.c_str(), count, options);
    cupsFreeOptions(count, options);
    return id != 0;
}

}  // namespace bfp::bench
