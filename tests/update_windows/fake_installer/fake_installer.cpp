// A stand-in installer for the tests: writes the arguments it was started
// with, one per line in UTF-8, to the file named by BFP_FAKE_INSTALLER_RECORD.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

int main() {
    wchar_t record[MAX_PATH * 2];
    const DWORD n = GetEnvironmentVariableW(L"BFP_FAKE_INSTALLER_RECORD", record, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2)
        return 2;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 3;
    std::string text;
    for (int i = 1; i < argc; ++i)
        text += utf8(argv[i]) + "\n";
    LocalFree(argv);
    // Written under another name first, so the test never reads half a file.
    const std::wstring part = std::wstring(record) + L".part";
    FILE* f = _wfopen(part.c_str(), L"wb");
    if (!f)
        return 4;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return MoveFileExW(part.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
