/*
 * Checks the platform layer's string comparison, prefix comparison, case mapping and UTF-8/UTF-16
 * conversion against fixed tables. The collation locale is state shared by all the comparison
 * calls, so the fixture sets it to root before and after its tests, and a test may switch it
 * freely in between. Results are reduced to their sign before they are compared. The byte-string
 * functions and the wide ones are given the same text, converted from one UTF-8 literal, so that
 * both are held to one order.
 */
#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Collation.h"
#include "platform/Utf16.h"

namespace {

using platform::CompareAnsi;
using platform::CompareWide;
using platform::Utf8ToUtf16;

// Brings a result of whatever size down to -1, 0 or 1, so that it can be held against a table
// entry: for -5 this is 0 - 1 = -1.
int Sign(int v) { return (v > 0) - (v < 0); }

struct Order {
  const char* a;
  const char* b;
  bool ignoreCase;
  int expected;
};

// Root collation: letters by alphabet with lower case first, punctuation
// counting and before letters, Han characters by code point.
const Order kRootOrders[] = {
    {"abc", "abd", false, -1},  {"a", "B", false, -1},         {"a", "A", false, -1},
    {"a", "A", true, 0},        {"Folder", "FOLDER", true, 0}, {"Folder", "FOLDER", false, -1},
    {"a-b", "ab", false, -1},   {"a b", "a-b", false, -1},     {"ab", "ab.", false, -1},
    {"", "a", false, -1},       {"10", "9", false, -1},        {"中", "阿", false, -1},
    {"中文", "中文", false, 0}, {"中文a", "中文B", true, -1},  {"é", "e", false, 1},
    {"é", "E", true, 1},        {"ǅ", "ǆ", true, 0},
};

class CollationTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetCollationLocale("root"); }
  void TearDown() override { platform::SetCollationLocale("root"); }
};

TEST_F(CollationTest, RootOrderForAnsiAndWide) {
  EXPECT_EQ(platform::CollationLocale(), "root");
  for (const auto& o : kRootOrders) {
    EXPECT_EQ(Sign(CompareAnsi(o.a, o.b, o.ignoreCase)), o.expected) << o.a << " " << o.b;
    // Swapping the two texts must turn the sign round, so a row expecting -1 is also checked for
    // 1, and a row expecting 0 stays 0.
    EXPECT_EQ(Sign(CompareAnsi(o.b, o.a, o.ignoreCase)), -o.expected) << o.a << " " << o.b;
    EXPECT_EQ(Sign(CompareWide(Utf8ToUtf16(o.a), Utf8ToUtf16(o.b), o.ignoreCase)), o.expected)
        << o.a << " " << o.b;
  }
}

TEST_F(CollationTest, AnsiAndWideAgreeOnEveryPair) {
  // The list holds the empty string, blanks and two characters outside the basic plane, which take
  // a surrogate pair in UTF-16 and four bytes in UTF-8. The 19 words give 19 * 19 * 2 = 722
  // comparisons, each word with itself included.
  const std::vector<std::string> words = {"",   "a", "A", "ab", "a-b", "Ab", "b",  "中", "中文", "阿",
                                          "z9", "Z", "😀", "𠀀", "é",   "e",  "  ", "_x", "%"};
  for (const auto& a : words)
    for (const auto& b : words)
      for (bool ic : {false, true})
        EXPECT_EQ(Sign(CompareAnsi(a, b, ic)), Sign(CompareWide(Utf8ToUtf16(a), Utf8ToUtf16(b), ic)))
            << a << " " << b << " " << ic;
}

TEST_F(CollationTest, EnvironmentLocaleChangesNothing) {
  // The signs are taken before the locale is touched, so that the loop below compares with them
  // and not with the table.
  std::vector<int> before;
  for (const auto& o : kRootOrders) before.push_back(Sign(CompareAnsi(o.a, o.b, o.ignoreCase)));
  for (const char* env : {"C", "zh_CN.UTF-8"}) {
    setenv("LANG", env, 1);
    setenv("LC_ALL", env, 1);
    // An empty name makes setlocale read the environment, so both variables have to be set before
    // it.
    std::setlocale(LC_ALL, "");
    UErrorCode status = U_ZERO_ERROR;
    // ICU keeps a default locale apart from the C library's, so it has to be changed by its own
    // call.
    uloc_setDefault(env[0] == 'C' ? "en_US_POSIX" : "zh_CN", &status);
    for (size_t i = 0; i < std::size(kRootOrders); ++i) {
      const auto& o = kRootOrders[i];
      EXPECT_EQ(Sign(CompareAnsi(o.a, o.b, o.ignoreCase)), before[i]) << env << " " << o.a << " " << o.b;
    }
    EXPECT_EQ(platform::UpperCaseAnsi("title i"), "TITLE I") << env;
  }
  std::setlocale(LC_ALL, "C");
}

TEST_F(CollationTest, TheSettingChoosesTheLocale) {
  // Pinyin order puts 阿 (a) before 中 (zhong); root keeps code-point order.
  platform::SetCollationLocale("zh");
  EXPECT_EQ(platform::CollationLocale(), "zh");
  EXPECT_EQ(Sign(CompareAnsi("阿", "中", false)), -1);
  platform::SetCollationLocale("");
  EXPECT_EQ(platform::CollationLocale(), "root");
  // The sign turns round from the zh case because 阿 is U+963F and 中 is U+4E2D.
  EXPECT_EQ(Sign(CompareAnsi("阿", "中", false)), 1);
}

TEST_F(CollationTest, PrefixComparison) {
  struct Case {
    const char* text;
    const char* prefix;
    bool ignoreCase;
    int expected;
  };
  const Case cases[] = {
      {"Folder", "Fol", false, 0},  {"Folder", "fol", true, 0}, {"Folder", "fol", false, 1},
      {"中文版", "中文", false, 0}, {"中", "中文", false, -1},  {"abc", "", false, 0},
      {"😀x", "😀", false, 0},        {"abd", "abc", false, 1},
  };
  for (const auto& c : cases) {
    // Zero means that the text begins with the prefix, whatever follows it, and an empty prefix
    // fits any text. Otherwise the sign gives the order: 中 is shorter than the prefix 中文 and comes
    // before it, -1.
    EXPECT_EQ(Sign(platform::ComparePrefixAnsi(c.text, c.prefix, c.ignoreCase)), c.expected) << c.text;
    EXPECT_EQ(Sign(platform::ComparePrefixWide(Utf8ToUtf16(c.text), Utf8ToUtf16(c.prefix), c.ignoreCase)),
              c.expected)
        << c.text;
  }
}

TEST_F(CollationTest, CaseMappingByCharacters) {
  // The mapping can change the number of characters: the single ß becomes the two letters SS.
  EXPECT_EQ(platform::UpperCaseAnsi("folder ä ß 中文"), "FOLDER Ä SS 中文");
  EXPECT_EQ(platform::LowerCaseAnsi("FOLDER Ä 中文"), "folder ä 中文");
  EXPECT_EQ(platform::UpperCaseWide(u"abc 中 ω"), u"ABC 中 Ω");
  EXPECT_EQ(platform::LowerCaseWide(u"ABC Ω"), u"abc ω");
  EXPECT_EQ(platform::FoldCase(U'A'), U'a');
  EXPECT_EQ(platform::FoldCase(U'中'), U'中');
  // A name that is refused is reported by an exception and not replaced by root in silence.
  EXPECT_THROW(platform::SetCollationLocale("not a locale @@@ ###"), std::invalid_argument);
}

TEST(Utf16, RoundTripsAndReplacesMalformedInput) {
  const std::string text = "a中😀é";
  EXPECT_EQ(Utf8ToUtf16(text), u"a中😀é");
  EXPECT_EQ(platform::Utf16ToUtf8(Utf8ToUtf16(text)), text);
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xFF
  // escape.
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            u"a\uFFFDb");
  // These are the first two bytes of a three-byte character; each stray byte gives a replacement
  // character of its own.
  EXPECT_EQ(Utf8ToUtf16("\xE4\xB8"), u"\uFFFD\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
  // A high surrogate without its partner has no UTF-8 form, so it becomes U+FFFD, the bytes EF BF
  // BD.
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
