/*
 * Returns the machine's physical DNS host name as UTF-8, or an empty string when it cannot be
 * read.
 */
#include "platform/host_name.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide_text.h"

namespace bfp {

std::string host_name() {
    DWORD size = 0;
    // With a null buffer the call reports the needed size, terminator included. The second call
    // sets size to the length without it.
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
    if (size == 0)
        return {};
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size))
        return {};
    name.resize(size);
    if (std::size_t nul = name.find(L'\0'); nul != std::wstring::npos)
        name.resize(nul);
    return win::narrow(name);
}

}  // namespace bfp
