/*
 * Checks printer names from jobs against the names of the last listing, held under one mutex, and
 * lists again only when a name is missing.
 */
#include "printing/listed_printers.h"

#include <algorithm>

namespace bfp {

// The names are copied before locking so the mutex guards only the swap; an empty listing leaves
// no names, so every later require lists afresh.
void ListedPrinters::remember(const std::vector<PrinterInfo>& printers) {
    std::vector<std::string> names;
    names.reserve(printers.size());
    for (const PrinterInfo& printer : printers)
        names.push_back(printer.name);
    std::lock_guard lock(m_);
    names_ = std::move(names);
}

bool ListedPrinters::knows(const std::string& name) const {
    std::lock_guard lock(m_);
    return std::find(names_.begin(), names_.end(), name) != names_.end();
}

// The fresh listing is searched directly, so a match counts whether or not list has called
// remember.
Result<void, PrintError> ListedPrinters::require(const std::string& name, const List& list) {
    if (knows(name))
        return {};
    // The listing remembers itself (the backend's list_printers calls remember).
    auto printers = list();
    if (!printers)
        return make_err(std::move(printers).error());
    if (std::none_of(printers->begin(), printers->end(),
                     [&](const PrinterInfo& p) { return p.name == name; })) {
        return make_err(PrintError::printer_not_found(name));
    }
    return {};
}

}  // namespace bfp
