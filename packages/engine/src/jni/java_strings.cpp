/*
 * Converts between Java's UTF-16 strings and UTF-8 through code points. In the Java-to-UTF-8
 * direction surrogates are paired and a lone surrogate makes the conversion give up. In the other
 * direction each bad sequence becomes U+FFFD and decoding moves on by one byte, so any byte string
 * yields a Java string.
 */
#include "jni/java_strings.h"

#include <vector>

namespace solvane::jni {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Encodes one code point in 1 to 4 bytes; for example U+00E9 gives 0xC0|(0xE9>>6) = 0xC3 and then
// 0x80|(0xE9&0x3F) = 0xA9.
void putUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A code point above U+FFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives
// 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
void putUtf16(std::vector<jchar>& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<jchar>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<jchar>(0xD800 + (c >> 10)));
    out.push_back(static_cast<jchar>(0xDC00 + (c & 0x3FF)));
  }
}

// The code point starting at `at`, advancing past it; U+FFFD for a malformed, overlong or
// surrogate sequence (advancing one byte).
char32_t nextCodePoint(const std::string& s, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  int extra = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    c = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    c = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    c = lead & 0x07;
    least = 0x10000;
  } else {
    ++at;
    return kReplacement;
  }
  // The lead byte needs `extra` continuation bytes after it; if the string ends before them, only
  // the lead is skipped.
  if (at + static_cast<size_t>(extra) >= s.size()) {
    ++at;
    return kReplacement;
  }
  for (int k = 1; k <= extra; ++k) {
    const unsigned char next = byte(at + static_cast<size_t>(k));
    if ((next & 0xC0) != 0x80) {
      ++at;
      return kReplacement;
    }
    c = (c << 6) | (next & 0x3F);
  }
  // The `least` bound rejects overlong forms; for example 0xC0 0x80 decodes to 0, which is below
  // 0x80. The other bounds reject values past U+10FFFF and surrogate code points.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++at;
    return kReplacement;
  }
  at += static_cast<size_t>(extra) + 1;
  return c;
}

}  // namespace

std::optional<std::string> utf8Of(JNIEnv* env, jstring text) {
  if (text == nullptr) return std::nullopt;
  const jsize length = env->GetStringLength(text);
  const jchar* units = env->GetStringChars(text, nullptr);
  if (units == nullptr) return std::nullopt;
  std::string out;
  bool whole = true;
  for (jsize i = 0; i < length && whole; ++i) {
    const char32_t unit = units[i];
    // A high surrogate followed by a low one becomes one code point, and the i + 1 < length test
    // keeps the lookahead inside the string.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      putUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      whole = false;
    } else {
      putUtf8(out, unit);
    }
  }
  // The characters are released on both paths before an unpaired surrogate turns the result into
  // nothing.
  env->ReleaseStringChars(text, units);
  if (!whole) return std::nullopt;
  return out;
}

jstring javaString(JNIEnv* env, const std::string& utf8) {
  std::vector<jchar> units;
  for (size_t at = 0; at < utf8.size();) putUtf16(units, nextCodePoint(utf8, at));
  return env->NewString(units.data(), static_cast<jsize>(units.size()));
}

}  // namespace solvane::jni
