#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bfp::test {

// A program started with its standard output and error in a file; ended
// when the test lets go of it while it still runs.
class Process {
  public:
    Process(const std::filesystem::path& exe, const std::vector<std::string>& args,
            const std::filesystem::path& output);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD pid() const { return pid_; }
    HANDLE handle() const { return process_; }
    std::optional<DWORD> wait(std::chrono::milliseconds timeout);
    bool running();

  private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// Top-level windows of this class; of one process when pid is not 0.
std::vector<HWND> windows_of(const wchar_t* window_class, DWORD pid = 0);

}  // namespace bfp::test
