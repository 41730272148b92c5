#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bfp {

// Text for a Windows call: UTF-16, zero-terminated (c_str). A zero character
// inside the text is passed through, so Windows sees the text end there.
std::wstring to_wide(std::string_view text);

// Text from Windows, up to its terminating zero unit (or `max_units`).
std::optional<std::string> from_wide_strict(const wchar_t* text,
                                            std::size_t max_units = std::wstring::npos);
std::string from_wide_lenient(const wchar_t* text, std::size_t max_units = std::wstring::npos);

}  // namespace bfp
