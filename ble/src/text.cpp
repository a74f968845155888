/*
 * Builds reason strings and converts UTF-8 to UTF-16, replacing each malformed sequence with one
 * U+FFFD.
 */
#include "text.h"

namespace solvane::ble {

std::string why(std::string_view message, std::int64_t code) {
  std::string text(message);
  text += " (";
  text += std::to_string(code);
  text += ")";
  return text;
}

std::u16string utf16(std::string_view utf8) {
  constexpr char16_t kReplacement = 0xFFFD;
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // Leads from 0x80 to 0xC1 and above 0xF4 start no valid sequence and get length 0.
    int length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Keeps the lead's payload bits: the mask is 0x1F, 0x0F or 0x07 for two, three or four bytes.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    int taken = 1;
    // Second-byte bounds exclude overlong forms, surrogates and code points above U+10FFFF.
    const unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    for (; taken < length && i + taken < utf8.size(); ++taken) {
      const auto next = static_cast<unsigned char>(utf8[i + taken]);
      if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) break;
      code = code << 6 | (next & 0x3F);
    }
    if (taken < length) {
      out += kReplacement;
      // Skips the lead and the continuations accepted so far; the byte that broke the sequence is
      // read again as a lead.
      i += taken;
      continue;
    }
    if (code >= 0x10000) {
      // Example: U+1F600 leaves 0xF600 here, giving 0xD83D and then 0xDE00.
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += length;
  }
  return out;
}

}  // namespace solvane::ble
