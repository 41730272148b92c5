#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace bfp::test {

// What a running program holds, read from outside through its process handle.
struct AgentResources {
    std::size_t handles = 0;   // kernel handles
    std::size_t gdi = 0;       // GDI objects
    std::size_t user = 0;      // USER objects
    std::size_t resident = 0;  // working set, bytes
    std::size_t commit = 0;    // bytes committed: the pagefile-backed memory
};

// Where each count came from: GetProcessHandleCount and GetGuiResources when
// the system answers them. Wine answers neither (a handle count of 0 and
// ERROR_CALL_NOT_IMPLEMENTED); there the handles are the process's entries in
// the system handle list, GDI objects the live entries of the process's GDI
// handle table, and USER objects the windows it owns (top-level, child and
// message-only), USER's only objects with a known owner.
struct ResourceSources {
    std::string handles, gdi, user;
};

AgentResources read_agent_resources(HANDLE process, DWORD pid, ResourceSources* sources = nullptr);

}  // namespace bfp::test
