/*
 * Reads a running process's kernel handles, GDI and USER objects and memory from outside, through
 * its process handle. For each count, read_agent_resources asks the documented call first and
 * falls back when that call gives no answer: handles come from NtQuerySystemInformation's
 * system-wide list filtered by pid, GDI objects from the GDI handle table whose address it reads
 * out of the PEB, and USER objects from the windows the pid owns. The ntdll entry points are
 * looked up by name at run time, and every fallback returns 0 when a query or read fails.
 */
#include "agent_resources.h"

#include <psapi.h>

#include <cstdint>
#include <vector>

namespace bfp::test {
namespace {

// NtQuerySystemInformation's handle list (class 16): a count, then one entry
// per open handle in the system with its owner's process id.
constexpr ULONG SYSTEM_HANDLE_INFORMATION = 16;
// NtQuerySystemInformation returns this status when the buffer is too small; listed_handles grows
// the buffer and asks again.
constexpr LONG STATUS_INFO_LENGTH_MISMATCH = static_cast<LONG>(0xC0000004);
// Only process_id is read. It is 16 bits wide, so listed_handles compares it against the pid
// truncated to 16 bits.
struct SystemHandle {
    USHORT process_id;
    USHORT back_trace;
    UCHAR object_type;
    UCHAR attributes;
    USHORT value;
    void* object;
    ACCESS_MASK access;
};
// handles is a trailing array: count entries follow the count in the same buffer.
struct SystemHandles {
    ULONG count;
    SystemHandle handles[1];
};

// The 64-bit PEB's pointer to the process's GDI handle table, and one cell of
// that table; a cell whose type is not 0 is a live object.
constexpr std::size_t PEB_GDI_TABLE_OFFSET = 0xF8;
constexpr std::size_t GDI_TABLE_CELLS = 0x10000;
// Only type is read; the static_assert pins the 24-byte stride, because the whole table is read as
// one block of these cells.
struct GdiCell {
    std::uint64_t object;
    USHORT process_id;
    USHORT lock;
    UCHAR count;
    UCHAR unique_flags;
    UCHAR type;
    UCHAR flags;
    std::uint64_t user;
};
static_assert(sizeof(GdiCell) == 24);

// Filled by NtQueryInformationProcess with class 0; only peb is used.
struct BasicInformation {
    LONG exit_status;
    void* peb;
    ULONG_PTR affinity;
    LONG priority;
    ULONG_PTR process_id;
    ULONG_PTR parent_id;
};

using QuerySystem = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
using QueryProcess = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

template <typename F>
F ntdll(const char* name) {
    // Yields a null pointer when the export is missing, and every caller checks for that before
    // calling.
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

std::size_t listed_handles(DWORD pid) {
    const auto query = ntdll<QuerySystem>("NtQuerySystemInformation");
    if (!query)
        return 0;
    // Starts at 2^17 eight-byte words (1 MiB) and doubles on each length mismatch; a list needing
    // 1.5 MiB succeeds on the second call, at 2 MiB. The 64-bit element type keeps the buffer
    // aligned for the entries' pointer field.
    std::vector<std::uint64_t> buffer(1 << 17);
    for (;;) {
        ULONG needed = 0;
        const ULONG bytes = static_cast<ULONG>(buffer.size() * sizeof buffer[0]);
        const LONG status = query(SYSTEM_HANDLE_INFORMATION, buffer.data(), bytes, &needed);
        if (status == STATUS_INFO_LENGTH_MISMATCH) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // Any other failure gives a count of 0, and that 0 is reported as the handle count.
        if (status != 0)
            return 0;
        break;
    }
    const auto* list = reinterpret_cast<const SystemHandles*>(buffer.data());
    std::size_t n = 0;
    for (ULONG i = 0; i < list->count; ++i)
        n += list->handles[i].process_id == static_cast<USHORT>(pid) ? 1 : 0;
    return n;
}

std::size_t gdi_table_objects(HANDLE process) {
    const auto query = ntdll<QueryProcess>("NtQueryInformationProcess");
    BasicInformation basic{};
    // If the query fails or there is no PEB, the count is 0.
    if (!query || query(process, 0, &basic, sizeof basic, nullptr) != 0 || !basic.peb)
        return 0;
    std::uint64_t table = 0;
    SIZE_T read = 0;
    if (!ReadProcessMemory(process, static_cast<const char*>(basic.peb) + PEB_GDI_TABLE_OFFSET,
                           &table, sizeof table, &read) ||
        table == 0)
        return 0;
    // Reads all 65,536 cells in one call, 65,536 × 24 bytes = 1.5 MiB; if that read fails, the
    // count is 0 rather than a partial count.
    std::vector<GdiCell> cells(GDI_TABLE_CELLS);
    if (!ReadProcessMemory(process,
                           reinterpret_cast<const void*>(static_cast<std::uintptr_t>(table)),
                           cells.data(), cells.size() * sizeof(GdiCell), &read))
        return 0;
    std::size_t n = 0;
    for (const GdiCell& cell : cells)
        n += cell.type != 0 ? 1 : 0;
    return n;
}

// A window and all its descendants.
std::size_t window_tree(HWND top) {
    // n starts at 1 to count top itself; EnumChildWindows visits all descendants, not only direct
    // children, and each one adds 1.
    std::size_t n = 1;
    EnumChildWindows(
        top,
        [](HWND, LPARAM param) -> BOOL {
            ++*reinterpret_cast<std::size_t*>(param);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&n));
    return n;
}

std::size_t owned_windows(DWORD pid) {
    struct Count {
        DWORD pid;
        std::size_t n;
    } count{pid, 0};
    // EnumWindows lists only top-level windows, so message-only windows are found separately,
    // through the HWND_MESSAGE loop below.
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* c = reinterpret_cast<Count*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (owner == c->pid)
                c->n += window_tree(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    for (HWND hwnd = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); hwnd;
         hwnd = FindWindowExW(HWND_MESSAGE, hwnd, nullptr, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner == pid)
            count.n += window_tree(hwnd);
    }
    return count.n;
}

std::size_t gui_resources(HANDLE process, DWORD kind, bool* answered) {
    // Clearing the last error first separates a true 0 from a call the system does not implement,
    // which returns 0 with ERROR_CALL_NOT_IMPLEMENTED.
    SetLastError(0);
    const DWORD n = GetGuiResources(process, kind);
    *answered = !(n == 0 && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED);
    return n;
}

}  // namespace

AgentResources read_agent_resources(HANDLE process, DWORD pid, ResourceSources* sources) {
    AgentResources r;
    ResourceSources from;
    DWORD handles = 0;
    // A count of 0 is taken as no answer, since a live process holds at least one handle, and the
    // system handle list is used instead.
    if (GetProcessHandleCount(process, &handles) && handles > 0) {
        r.handles = handles;
        from.handles = "GetProcessHandleCount";
    } else {
        r.handles = listed_handles(pid);
        from.handles = "system handle list";
    }
    bool answered = false;
    r.gdi = gui_resources(process, GR_GDIOBJECTS, &answered);
    from.gdi = "GetGuiResources";
    if (!answered) {
        r.gdi = gdi_table_objects(process);
        from.gdi = "GDI handle table";
    }
    r.user = gui_resources(process, GR_USEROBJECTS, &answered);
    from.user = "GetGuiResources";
    if (!answered) {
        r.user = owned_windows(pid);
        from.user = "owned windows";
    }
    // resident and commit stay 0 if the memory query fails.
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(process, &memory, sizeof memory)) {
        r.resident = memory.WorkingSetSize;
        r.commit = memory.PagefileUsage;
    }
    // sources is optional; the repeated readings in a sample pass none.
    if (sources)
        *sources = from;
    return r;
}

}  // namespace bfp::test
