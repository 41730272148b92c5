#pragma once

#include <windows.h>

#include "printing/system_error.h"

namespace bfp {

// The SystemError for the thread's last error; call it right after the
// failed Windows call, before anything else can change that value.
SystemError last_system_error();
// The SystemError for a given last-error value.
SystemError system_error_for(DWORD last_error);

}  // namespace bfp
