#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace solvane::ble {

// A reason with a code: "message (code)".
std::string why(std::string_view message, std::int64_t code);

// UTF-16 for Java strings. Whatever is not well-formed UTF-8 (names come from other machines)
// becomes U+FFFD, one per bad sequence.
std::u16string utf16(std::string_view utf8);

}  // namespace solvane::ble
