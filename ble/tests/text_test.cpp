#include "text.h"

#include <gtest/gtest.h>

namespace solvane::ble {
namespace {

TEST(Why, PutsTheCodeInParentheses) {
  EXPECT_EQ("Couldn't advertise (1)", why("Couldn't advertise", 1));
  EXPECT_EQ("Scan failed (-2147023673)", why("Scan failed", -2147023673));
}

// Names come from other machines: anything not well-formed is replaced, never passed on.
TEST(Utf16, ConvertsWellFormedTextAndReplacesEveryBadSequence) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"Deck A", u"Deck A"},
      {"D\xC3\xA9j\xC3\xA0", u"D\u00E9j\u00E0"},             // two-byte forms
      {"\xE2\x82\xAC", u"\u20AC"},                             // three bytes
      {"\xF0\x9F\x8E\xA7", u"\U0001F3A7"},                     // a surrogate pair
      {"a\x80" "b", u"a\uFFFD" "b"},                           // a lone continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                           // overlong
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},                 // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},                 // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},       // beyond U+10FFFF
      {"\xE2\x82", u"\uFFFD"},                                 // cut short at the end
      {"\xE2\x82x", u"\uFFFDx"},                               // cut short by another character
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},    // NUL passes as a character
  };
  for (const auto& c : cases) EXPECT_EQ(c.utf16, utf16(c.utf8)) << "input of " << c.utf8.size() << " bytes";
}

}  // namespace
}  // namespace solvane::ble
