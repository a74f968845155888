#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace solvane {

// Conversions between the engine's UTF-8 and the UTF-16 of the Windows API.

// Nothing when the bytes are not well-formed UTF-8 (a path must name exactly one file).
std::optional<std::wstring> wideOf(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string utf8Of(std::wstring_view wide);

}  // namespace solvane
