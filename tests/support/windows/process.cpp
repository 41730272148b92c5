/*
 * Starts and tracks child programs for tests and finds their top-level windows. The Process
 * constructor opens the output file as an inheritable handle and passes it as both stdout and
 * stderr, keeping only the process handle and id. wait and running poll that handle, and the
 * destructor terminates a child that is still running before closing it. windows_of enumerates
 * top-level windows separately from Process, matching them by class name and, when pid is not 0,
 * by owning process.
 */
#include "support/windows/process.h"

#include <string_view>

#include "platform/windows/wide_text.h"

namespace bfp::test {

Process::Process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                 const std::filesystem::path& output) {
    // Setting bInheritHandle to TRUE, together with inheritHandles TRUE in CreateProcessW, lets
    // the child write to out. CREATE_ALWAYS truncates the output of an earlier run.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring line = L"\"" + exe.wstring() + L"\"";
    for (const auto& a : args)
        line += L" " + win::to_wide(a);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &info)) {
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        pid_ = info.dwProcessId;
    }
    // The parent's copy is closed whether or not the start succeeded, since the child holds its
    // own inherited copy.
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
}

Process::~Process() {
    if (process_) {
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            // Exit code 99 marks a forced end. The wait of up to 10 seconds lets the process
            // finish before its handle is closed.
            TerminateProcess(process_, 99);
            WaitForSingleObject(process_, 10000);
        }
        CloseHandle(process_);
    }
}

std::optional<DWORD> Process::wait(std::chrono::milliseconds timeout) {
    if (!process_ ||
        WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

bool Process::running() {
    return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

std::vector<HWND> windows_of(const wchar_t* window_class, DWORD pid) {
    struct Search {
        const wchar_t* window_class;
        DWORD pid;
        std::vector<HWND> found;
    } search{window_class, pid, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            wchar_t name[256] = {};
            GetClassNameW(hwnd, name, 256);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (std::wstring_view(name) == s->window_class && (s->pid == 0 || owner == s->pid))
                s->found.push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace bfp::test
