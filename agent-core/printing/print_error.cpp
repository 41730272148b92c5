/*
 * Turns a PrintError into text: display gives the message shown to people, prefixed by its kind
 * except for PrintFailed, and job_error_code gives one fixed short code per kind.
 */
#include "printing/printer_backend.h"

namespace bfp {

std::string PrintError::display() const {
    switch (kind) {
        case Kind::PrinterNotFound:
            return "printer not found: " + detail;
        case Kind::NoPrinterAvailable:
            return "no printer available";
        case Kind::UnsupportedFormat:
            return "unsupported job format: " + detail;
        case Kind::InvalidDocument:
            return "invalid document: " + detail;
        case Kind::PrintFailed:
            return detail;
    }
    // Reached only by a kind value outside the listed cases, which falls back to the bare detail.
    return detail;
}

const char* PrintError::job_error_code() const {
    switch (kind) {
        case Kind::PrinterNotFound:
            return "printer_not_found";
        case Kind::NoPrinterAvailable:
            return "no_printer";
        case Kind::UnsupportedFormat:
            return "unsupported_format";
        case Kind::InvalidDocument:
            return "invalid_document";
        case Kind::PrintFailed:
            return "print_failed";
    }
    return "print_failed";
}

}  // namespace bfp
