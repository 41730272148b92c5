#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "printing/printer_backend.h"

namespace bfp {

// The printers of a backend's last successful listing. A printer name from
// outside is used only when it is listed; checking it against the last
// listing (refreshed by the printer report every few minutes) spares each job
// an enumeration, which for connected network printers can take long. Only a
// miss lists afresh. Safe to use from several threads at once.
class ListedPrinters {
  public:
    using List = std::function<Result<std::vector<PrinterInfo>, PrintError>()>;

    // Remembers a successful listing; a failed one leaves the last in place.
    void remember(const std::vector<PrinterInfo>& printers);

    // Succeeds when `name` is among the remembered printers; otherwise lists
    // with `list` and checks again: PrinterNotFound, or the listing's error.
    Result<void, PrintError> require(const std::string& name, const List& list);

  private:
    bool knows(const std::string& name) const;

    mutable std::mutex m_;
    std::vector<std::string> names_;
};

}  // namespace bfp
