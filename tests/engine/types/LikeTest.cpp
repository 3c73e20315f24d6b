#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/ACRLike.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "platform/Utf16.h"

namespace {

using acr::MatchLikeAnsi;
using acr::MatchLikeWide;
using platform::Utf8ToUtf16;

struct Case {
  const char* str;
  const char* pattern;
  bool ignoreCase;
  bool expected;
};

const Case kCases[] = {
    {"ABC", "a%", true, true},
    {"ABC", "a%", false, false},
    {"abc", "a_c", false, true},
    {"ac", "a_c", false, false},
    {"", "%", false, true},
    {"", "%%", false, true},  // a run of "%" matches the empty rest
    {"abc", "%", false, true},
    {"abc", "%%", false, true},
    {"", "", false, true},
    {"a", "", false, false},
    {"", "_", false, false},
    {"abc", "abc", false, true},
    {"abc", "ab", false, false},
    {"abc", "%c", false, true},
    {"abc", "%b", false, false},
    {"abcbd", "%b_", false, true},
    {"aXbXc", "a%b%c", false, true},
    {"mississippi", "%sip%", false, true},
    {"mississippi", "m%iss%ppi", false, true},
    {"mississippi", "m%ss%x%", false, false},
    {"中文论坛", "中文%", false, true},
    {"中文论坛", "%论_", false, true},
    {"中文论坛", "____", false, true},  // four characters, not twelve bytes
    {"中文论坛", "___", false, false},
    {"中文论坛", "%坛", false, true},
    {"论坛Ab", "论坛aB", true, true},
    {"论坛Ab", "论坛aB", false, false},
    {"😀x", "_x", false, true},        // a character outside the BMP is one character
    {"100%", "100!%", false, false},  // there is no escape character
};

TEST(MatchLike, AnsiAndWideTables) {
  for (const auto& c : kCases) {
    EXPECT_EQ(MatchLikeAnsi(c.str, c.pattern, c.ignoreCase), c.expected) << c.str << " LIKE " << c.pattern;
    EXPECT_EQ(MatchLikeWide(Utf8ToUtf16(c.str), Utf8ToUtf16(c.pattern), c.ignoreCase), c.expected)
        << c.str << " LIKE " << c.pattern;
  }
}

TEST(MatchLike, WideWildcardsAreWholeCharacters) {
  // U+4E25 and U+4E5F end in the bytes 0x25 ("%") and 0x5F ("_").
  const std::u16string percentLow(1, char16_t(0x4E25)), underscoreLow(1, char16_t(0x5F5F));
  EXPECT_FALSE(MatchLikeWide(u"abc", percentLow, false));
  EXPECT_TRUE(MatchLikeWide(percentLow, percentLow, false));
  EXPECT_FALSE(MatchLikeWide(u"x", underscoreLow, false));
  // The same in UTF-8: the lead and trail bytes of a character never act as wildcards.
  EXPECT_FALSE(MatchLikeAnsi("abc", platform::Utf16ToUtf8(percentLow), false));
}

TEST(MatchLike, LongMemoWithManyWildcardsStaysLinearAndShallow) {
  // A pattern that makes naive recursion exponential and a 1 MB text that
  // would make it recurse a million deep.
  const std::string memo(1 << 20, 'a');
  EXPECT_TRUE(MatchLikeAnsi(memo, "%a", false));
  EXPECT_FALSE(MatchLikeAnsi(memo, "%%%%%%%%%%%%%%%%b", false));
  EXPECT_FALSE(MatchLikeAnsi(std::string(5000, 'a'), "%a%a%a%a%a%a%a%a%a%a%a%a%b", false));
  EXPECT_TRUE(MatchLikeWide(std::u16string(1 << 20, u'中'), u"%中_", false));
}

}  // namespace
