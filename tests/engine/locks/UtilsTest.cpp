/*
 * Exercises the engine's small helpers for tick arithmetic, unique names and wiping strings. Each
 * check stands alone and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "engine/foundation/ACRCriticalSection.h"
#include "engine/foundation/ACRUtils.h"

namespace {

using namespace acr;

TEST(Ticks, DifferenceAcrossTheWrap) {
  // The later reading comes first and the subtraction runs modulo 2^32: from 4294967290 six ticks
  // reach the wrap and five follow, so 5 gives 11.
  EXPECT_EQ(GetTicksDiff(5, 4294967290u), 11u);
  EXPECT_EQ(GetTicksDiff(10, 3), 7u);
  EXPECT_EQ(GetTicksDiff(0, 4294967295u), 1u);
  EXPECT_EQ(GetTicksDiff(7, 7), 0u);
  const uint32_t a = GetTicks(), b = GetTicks();
  EXPECT_LT(GetTicksDiff(b, a), 60000u);  // the counter moves forward
}

TEST(UniqueName, PrefixDigitsDashThreadId) {
  const std::regex form(R"(Expr(\d+)-(\d+))");
  std::smatch m;
  const std::string a = GenerateUniqueName("Expr"), b = GenerateUniqueName("Expr");
  // A failed match leaves no groups to convert, so the test stops here rather than let std::stoull
  // throw.
  ASSERT_TRUE(std::regex_match(a, m, form)) << a;
  EXPECT_LE(std::stoull(m[1]), 4294967295ull);
  EXPECT_EQ(std::stoi(m[2]), CurrentThreadID());
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
  EXPECT_EQ(GenerateUniqueName("TEMPORARY_TABLE_").rfind("TEMPORARY_TABLE_", 0), 0u);
}

TEST(WipeString, EmptiesAndLeavesCopiesAlone) {
  std::string secret = "口令-password";
  const std::string copy = secret;
  WipeString(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(copy, "口令-password");
  // The old storage (kept by the string) holds 0xFF bytes after the new
  // terminator.
  ASSERT_GE(secret.capacity(), copy.size());
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(secret.data());
  // Index 0 is left out because the emptied string's terminator stands there.
  for (size_t i = 1; i < copy.size(); ++i) EXPECT_EQ(raw[i], 0xFF) << i;
  std::u16string wide = u"密码";
  WipeString(wide);
  EXPECT_TRUE(wide.empty());
  std::string empty;
  WipeString(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
