// A stand-in for the running agent in the installer tests: a hidden top-level
// window of the class given, the way the agent's tray window is made, that
// ends the program with code 0 on WM_CLOSE. With --ignore-close it stays, as
// a hung agent would.
//   fake_agent.exe <window class> <record file> [--ignore-close]
// The record file says "running" once the window exists, and on WM_CLOSE
// "closed" followed by what version.txt beside the program held then: Wine
// replaces and deletes the files of a running program, so this is how a test
// sees that the agent was closed before its files were touched.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

bool ignore_close = false;
std::wstring record_path;

bool write_record(const std::string& text) {
    // Written under another name first, so the test never reads half a file.
    const std::wstring part = record_path + L".part";
    FILE* f = _wfopen(part.c_str(), L"wb");
    if (!f)
        return false;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return MoveFileExW(part.c_str(), record_path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

std::string version_beside_program() {
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2)
        return "(no program path)";
    std::wstring file(path, n);
    file = file.substr(0, file.find_last_of(L'\\') + 1) + L"version.txt";
    FILE* f = _wfopen(file.c_str(), L"rb");
    if (!f)
        return "(no version.txt)";
    char buffer[64];
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    return std::string(buffer, got);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        if (!ignore_close) {
            write_record("closed\n" + version_beside_program());
            PostQuitMessage(0);
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3)
        return 2;
    const std::wstring window_class = argv[1];
    record_path = argv[2];
    ignore_close = argc > 3 && std::wstring(argv[3]) == L"--ignore-close";
    LocalFree(argv);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = window_class.c_str();
    if (!RegisterClassExW(&wc))
        return 3;
    HWND window = CreateWindowExW(0, window_class.c_str(), L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                  nullptr, instance, nullptr);
    if (!window)
        return 4;
    if (!write_record("running\n"))
        return 5;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DestroyWindow(window);
    return static_cast<int>(message.wParam);
}
