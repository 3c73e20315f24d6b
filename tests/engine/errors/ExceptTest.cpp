/*
 * Checks the engine's error texts layer by layer: the code suffix EACRException appends, the
 * formatter alone, then RaiseACR and RaiseACRRow, which look a text up by code and fill it. A bad
 * format ends differently by layer: ACRFormat throws std::invalid_argument, while CreateFmt still
 * returns an error carrying the raw text. The later tests go through ExpectTexts, which compares
 * whole messages, suffix included.
 */
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"

namespace {

using acr::EACRException;

// Each call raises the engine's error with exactly its text.
struct RaiseCase {
  std::function<void()> raise;
  const char* text;
};
// Catches only EACRException; an exception of another type leaves the loop and fails the test. A
// call that returns without raising is a non-fatal failure, so the remaining cases still run.
void ExpectTexts(std::initializer_list<RaiseCase> cases) {
  for (const auto& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << c.text;
    } catch (const EACRException& e) {
      EXPECT_EQ(e.Message(), c.text);
    }
  }
}

TEST(EACRException, MessageEndsWithFiveDigitCode) {
  struct Case {
    int32_t code;
    const char* msg;
    const char* text;
  };
  // Five digits is a minimum width: 7 becomes 00007, while 123456 keeps all six. An empty message
  // still gets the separator, so its text starts with a space.
  const Case cases[] = {
      {30001, "Invalid pointer", "Invalid pointer - Native error: 30001"},
      {2011, "x", "x - Native error: 02011"},
      {7, "", " - Native error: 00007"},
      {123456, "big", "big - Native error: 123456"},
  };
  for (const auto& c : cases) {
    EACRException e(c.code, c.msg);
    EXPECT_EQ(e.Message(), c.text);
    EXPECT_STREQ(e.what(), c.text);
    EXPECT_EQ(e.NativeError(), c.code);
  }
}

TEST(EACRException, CreateFmtFormatsOrFallsBack) {
  auto ok = EACRException::CreateFmt(30004, "Memory limit exceeded (Limit = %d bytes)", {52428800});
  EXPECT_EQ(ok.Message(), "Memory limit exceeded (Limit = 52428800 bytes) - Native error: 30004");
  // Too few arguments and an argument of the wrong kind both fall back.
  auto missing = EACRException::CreateFmt(10081, "Stream size = %d too small. Should be at least = %d", {5});
  // The fallback leaves every placeholder unfilled, even the first %d, which 5 could have filled.
  EXPECT_EQ(
      missing.Message(),
      "Stream size = %d too small. Should be at least = %d Arguments are invalid! - Native error: 10081");
  auto kind = EACRException::CreateFmt(30050, "Unknown DataType: '%s'", {42});
  EXPECT_EQ(kind.Message(), "Unknown DataType: '%s' Arguments are invalid! - Native error: 30050");
}

TEST(ACRFormat, Directives) {
  using acr::ACRFormat;
  struct Case {
    const char* fmt;
    std::vector<acr::TACRFormatArg> args;
    std::string out;
  };
  // Precision depends on the directive: %.5d pads 42 to 00042, %.3s cuts abcdef to abc, and %.3e
  // counts significant digits, giving -2.50E-120. An index before a colon counts from zero, so
  // %1:s takes "b".
  const Case cases[] = {
      {"%d|%5d|%-5d|%.5d", {-12, 3, 4, 42}, "-12|    3|4    |00042"},
      {"%s=%x %u", {"a", 255, uint32_t{4000000000u}}, "a=FF 4000000000"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%.3s|%5s", {"abcdef", "ab"}, "abc|   ab"},
      {"%f %.1f %n", {1.5, 2.25, 1234567.5}, "1.50 2.2 1,234,567.50"},
      {"%e", {1234.5}, "1.23450000000000E+003"},
      {"%.3e|%.2e|%.1e", {-2.5e-120, 1e1000L, 0.0}, "-2.50E-120|1.0E+1000|0E+000"},
      {"%g", {0.5}, "0.5"},
      {"100%% %1:s %0:s", {"a", "b"}, "100% b a"},
      {"%s", {std::u16string(u"中文")}, "中文"},
      {"%d", {int64_t{-9000000000}}, "-9000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(ACRFormat(c.fmt, c.args), c.out) << c.fmt;
  // The one argument is a string, so %d and %f fail on its kind, "%s %" on the lone percent sign
  // at its end, and %q as an unknown directive.
  for (const char* bad : {"%d", "%s %", "%q", "%f"})
    EXPECT_THROW(ACRFormat(bad, {std::string("x")}), std::invalid_argument) << bad;
}

TEST(RaiseACR, UsesTheMessageTable) {
  try {
    acr::RaiseACR(10105, "a.dat", 3);
    // FAIL returns from the test, so the second half runs only if this call threw.
    FAIL();
  } catch (const EACRException& e) {
    EXPECT_EQ(e.Message(), "Cannot open file. FileName = a.dat, Mode = 3 - Native error: 10105");
    EXPECT_EQ(e.NativeError(), 10105);
  }
  try {
    acr::RaiseACR(1);
    FAIL();
  } catch (const EACRException& e) {
    EXPECT_EQ(e.Message(), "Unknown error - Native error: 00001");
  }
}

// A code two sites share with different texts raises the text whose
// placeholders the site's arguments fill.
TEST(RaiseACR, PicksTheTextOfASharedCodeByItsArgumentsOrItsRow) {
  // The second argument of RaiseACRRow is the row, not a placeholder value: (10515, 7, 5, 2) takes
  // row 7 and fills in 5 and 2, reaching the text that RaiseACR(10515, 5, 2) finds by its
  // arguments alone.
  ExpectTexts({
      {[] { acr::RaiseACR(10414); }, "Nil pointer occured - Native error: 10414"},
      {[] { acr::RaiseACR(10414, 3, 7, 2); },
       "Cannot find record position in index 3, RecordID = 7 2 - Native error: 10414"},
      {[] { acr::RaiseACR(11165); },
       "Cannot perform this operation inside a transaction - Native error: 11165"},
      {[] { acr::RaiseACR(11165, "Topic"); },
       "Error - table 'Topic' is not opened in exclusive mode - Native error: 11165"},
      {[] { acr::RaiseACR(10515); }, "Error creating table - no fields were specified - Native error: 10515"},
      {[] { acr::RaiseACR(10515, 5, 2); }, "Invalid PageNo = 5, Count = 2 - Native error: 10515"},
      // Arguments that fit no text take the first.
      {[] { acr::RaiseACR(10414, 1); }, "Nil pointer occured - Native error: 10414"},
      // Texts taking the same arguments are named by their row.
      {[] { acr::RaiseACRRow(20059, 0); }, "Pointer is nil - Native error: 20059"},
      {[] { acr::RaiseACRRow(20059, 1); }, "Invalid index No (IndexOf) - Native error: 20059"},
      {[] { acr::RaiseACRRow(10729, 1, 0); }, "Invalid item count - ItemCount = 0 - Native error: 10729"},
      {[] { acr::RaiseACRRow(10515, 7, 5, 2); }, "Invalid PageNo = 5, Count = 2 - Native error: 10515"},
  });
}

// Texts that break a line (a lock release's error log, a cut-off sub-query) break it with a
// carriage return and a line feed, as the log they carry does.
TEST(RaiseACR, ALineBreakInATextIsACarriageReturnAndALineFeed) {
  // The log in the first case ends with its own line break, so the code suffix starts a new line
  // there.
  ExpectTexts({
      {[] { acr::RaiseACR(11570, 4, std::string("first\r\nsecond\r\n")); },
       "Error removing all locks for session 4. Error log:\r\nfirst\r\nsecond\r\n - Native error: 11570"},
      {[] { acr::RaiseACR(11656, std::string("SELECT")); },
       "Error parsing sub-query - invalid SQL statement: \r\nSELECT - Native error: 11656"},
  });
}

}  // namespace
