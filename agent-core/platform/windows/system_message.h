#pragma once

#include <string>

#include "util/os_error.h"

namespace bfp::win {

// The system's text for a Win32 error number (from module's message table
// when one is given, as WinHTTP keeps its own), without the trailing line
// break; empty when the system has none.
std::string system_message(unsigned long code, void* module = nullptr);

// A Win32 error number with its system text.
OsError os_error(unsigned long code);

}  // namespace bfp::win
