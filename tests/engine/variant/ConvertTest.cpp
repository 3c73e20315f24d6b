/*
 * Checks conversion of values between base types, by ConvertTo and SetDataType on a variant and by
 * ConvertValueBuffer on raw memory. The core is a table whose rows each build a source value,
 * convert it and compare the outcome as text. The other tests cover the error message, the decimal
 * separator, sources shorter than their type and changes of type that keep the data. One test
 * alters the engine-wide format settings and must restore them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VariantTestUtil.h"
#include "engine/foundation/ACRFormatSettings.h"
#include "engine/foundation/ACRValueConvert.h"

namespace acr {
namespace {

using testing::CodeOf;
using testing::Describe;
using testing::SetExt;
using testing::SetRaw;
using testing::SetText;

struct Row {
  const char* rule;
  // A builder rather than a finished value, so each row fills a fresh variant just before its
  // conversion.
  std::function<void(TACRVariant&)> make;
  TACRBaseFieldType to;
  const char* expected;  // Describe() of the result, or "E<code>"
};

// The lambda copies the pointer, not the characters, so `s` has to outlive it. String literals do.
auto Text(TACRBaseFieldType t, const char* s) {
  return [=](TACRVariant& v) { SetText(v, t, s); };
}
// Rows spell out the C++ type, as in int16_t{-1}, so that T has the width of the base type it is
// stored under.
template <class T>
auto Raw(TACRBaseFieldType t, T x) {
  return [=](TACRVariant& v) { SetRaw(v, t, x); };
}
// A day number followed by milliseconds since midnight.
auto Stamp(int32_t d, int32_t t) { return Raw(bftDateTime, TACRTimeStamp{d, t}); }
auto Wide(const std::u16string& s) {
  return [=](TACRVariant& v) {
    // The size is in bytes and includes the terminator: two characters give (2 + 1) * 2 = 6.
    v.SetBuffer(s.c_str(), static_cast<int32_t>(s.size() + 1) * 2, bftWideVarchar, true);
  };
}

// Two codes divide the failures. 30051 means that a rule exists but the value does not fit it,
// such as "4x" to an integer. 30052 means that there is no rule for the pair, or that the source
// has nothing to convert, such as empty text to another text type or a missing time to text.
TEST(ConvertValueBuffer, MatrixOneRowPerRule) {
  // NaN and infinity have no integer value, and a plain C++ cast of them to an integer is
  // undefined, so the conversion has to refuse them before it truncates.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The source type sets how strict a narrowing is. Signed integers keep their low bits: 300 is
  // 0x12C, so a Byte gets 0x2C = 44. Unsigned ones must fit, so 300 from a Cardinal is refused.
  // Text "200" is too large for I8 from a string, but from a memo the range is 0..255 and the byte
  // 200 reads back as 200 - 256 = -56. For date-times the fraction is part of a day: 0.75 *
  // 86400000 = 64800000 ms. A missing half is marked, with -1 for the time.
  const Row rows[] = {
      {"text parses as Int32", Text(bftVarchar, "42"), bftInteger, "42"},
      {"text that does not parse", Text(bftVarchar, "4x"), bftInteger, "E30051"},
      {"empty text to a number", Text(bftVarchar, ""), bftInteger, "E30051"},
      {"empty text to text gives no data", Text(bftVarchar, ""), bftWideChar, "E30052"},
      {"string to I8 range", Text(bftVarchar, "200"), bftShortInt, "E30051"},
      {"BLOB to I8 keeps the low byte", Text(bftMemo, "200"), bftShortInt, "-56"},
      {"BLOB to I8 is 0..255", Text(bftMemo, "-5"), bftShortInt, "E30051"},
      {"BLOB to I16 low 16 bits", Text(bftMemo, "65535"), bftSmallInt, "-1"},
      {"text to Byte range", Text(bftVarchar, "256"), bftByte, "E30051"},
      {"text to Cardinal whole range", Text(bftVarchar, "4294967295"), bftCardinal, "4294967295"},
      {"text to Cardinal not negative", Text(bftVarchar, "-1"), bftCardinal, "E30051"},
      {"text to Int32 overflow", Text(bftVarchar, "2147483648"), bftInteger, "E30051"},
      {"text to Int64", Text(bftVarchar, " -9223372036854775808"), bftLargeInt, "-9223372036854775808"},
      {"text to float with a dot", Text(bftVarchar, "1.5e1"), bftDouble, "15"},
      {"text to Boolean TRUE", Text(bftVarchar, "true"), bftBoolean, "True"},
      {"text to Boolean 1", Text(bftVarchar, "1"), bftBoolean, "True"},
      {"text to Boolean other", Text(bftVarchar, "yes"), bftBoolean, "False"},
      {"text to date", Text(bftVarchar, "2000-01-01"), bftDate, "D730120"},
      {"text to time", Text(bftVarchar, "12:00:00"), bftTime, "T43200000"},
      {"text to date-time", Text(bftVarchar, "2000-01-01 06:00"), bftDateTime, "{730120,21600000}"},
      {"text to currency", Text(bftVarchar, "1.25"), bftCurrency, "1.25"},
      {"wide text to ANSI", Wide(u"中文"), bftVarchar, "'中文'"},
      {"ANSI text to wide", Text(bftVarchar, "中文"), bftWideVarchar, "w'中文'"},
      {"ANSI text to memo", Text(bftVarchar, "abc"), bftMemo, "'abc'"},
      {"wide text to wide memo", Wide(u"中"), bftWideMemo, "w'中'"},
      {"wide memo is read as wide text", [](TACRVariant& v) { v.SetBuffer(u"12", 6, bftWideMemo, true); },
       bftInteger, "12"},
      {"signed to narrower: low bits", Raw(bftInteger, int32_t{300}), bftByte, "44"},
      {"signed to I8: low bits", Raw(bftInteger, int32_t{300}), bftShortInt, "44"},
      {"signed -1 to Byte", Raw(bftLargeInt, int64_t{-1}), bftByte, "255"},
      {"signed sign-extends", Raw(bftSmallInt, int16_t{-1}), bftCardinal, "4294967295"},
      {"signed to text", Raw(bftInteger, int32_t{-17}), bftVarchar, "'-17'"},
      {"signed to date: low 32 bits", Raw(bftLargeInt, int64_t{0x100000005}), bftDate, "D5"},
      {"signed to date-time", Raw(bftInteger, int32_t{9}), bftDateTime, "{9,-1}"},
      {"signed to Boolean", Raw(bftShortInt, int8_t{-3}), bftBoolean, "True"},
      {"unsigned to narrower must fit", Raw(bftCardinal, uint32_t{300}), bftByte, "E30051"},
      {"Word to I16 keeps 16 bits", Raw(bftWord, uint16_t{65535}), bftSmallInt, "-1"},
      {"Byte to I8 is the byte", Raw(bftByte, uint8_t{200}), bftShortInt, "-56"},
      {"Cardinal to I32 must fit", Raw(bftCardinal, uint32_t{2147483648u}), bftInteger, "E30051"},
      {"Cardinal to date must fit", Raw(bftCardinal, uint32_t{3000000000u}), bftDate, "E30051"},
      {"unsigned to text", Raw(bftCardinal, uint32_t{4000000000u}), bftVarchar, "'4000000000'"},
      {"float truncates toward zero", Raw(bftDouble, 2.9), bftInteger, "2"},
      {"negative float truncates", Raw(bftDouble, -2.9), bftInteger, "-2"},
      {"float to Byte is 0..255", Raw(bftDouble, -2.9), bftByte, "E30051"},
      {"float to I8 is 0..255", Raw(bftDouble, 200.5), bftShortInt, "-56"},
      {"NaN to an integer", Raw(bftDouble, kNaN), bftInteger, "E30051"},
      {"infinity to Int64", Raw(bftDouble, kInf), bftLargeInt, "E30051"},
      {"float above Int64", Raw(bftDouble, 1e19), bftLargeInt, "E30051"},
      {"float beyond single", Raw(bftDouble, 1e300), bftSingle, "E30051"},
      {"float to date-time", Raw(bftDouble, 36526.75), bftDateTime, "{36526,64800000}"},
      {"float to date is the day number", Raw(bftDouble, 36526.75), bftDate, "D36526"},
      {"float to time of day", Raw(bftDouble, 36526.75), bftTime, "T64800000"},
      {"float to text", Raw(bftDouble, 0.1), bftVarchar, "'0.1'"},
      {"single widened to text", Raw(bftSingle, 0.1f), bftVarchar, "'0.100000001490116'"},
      {"large float to text", Raw(bftDouble, 1.5e20), bftVarchar, "'1.5E20'"},
      {"currency to text", Raw(bftCurrency, 1.23456), bftVarchar, "'1.2346'"},
      {"currency to date has no rule", Raw(bftCurrency, 1.0), bftDate, "E30052"},
      {"float to Boolean", [](TACRVariant& v) { SetExt(v, 0.0L); }, bftBoolean, "False"},
      {"date-time to double", Stamp(10, 43200000), bftDouble, "10.5"},
      {"date-time to extended", Stamp(10, 43200000), bftExtended, "10.5"},
      {"date-time to currency", Stamp(10, 43200000), bftCurrency, "10.5"},
      {"empty date-time to text", Stamp(kACRNullDate, -1), bftVarchar, "E30052"},
      {"empty date-time to Boolean", Stamp(kACRNullDate, -1), bftBoolean, "False"},
      {"date-time to date", Stamp(730120, 5), bftDate, "D730120"},
      {"date-time to integer uses the date", Stamp(730120, 5), bftInteger, "730120"},
      {"null date to text", Raw(bftDate, kACRNullDate), bftVarchar, "E30052"},
      {"null date to Boolean", Raw(bftDate, kACRNullDate), bftBoolean, "False"},
      {"date to text", Raw(bftDate, int32_t{730120}), bftVarchar, "'2000-01-01'"},
      {"date to I8 must fit unsigned", Raw(bftDate, int32_t{-1}), bftShortInt, "E30051"},
      {"date to time", Raw(bftDate, int32_t{86400005}), bftTime, "T5"},
      {"missing time to text", Raw(bftTime, int32_t{-1}), bftVarchar, "E30052"},
      {"time to text", Raw(bftTime, int32_t{43200000}), bftVarchar, "'12:00:00'"},
      {"time to date-time", Raw(bftTime, int32_t{7}), bftDateTime, "{-2147483648,7}"},
      {"Boolean to text", Raw(bftBoolean, int16_t{-1}), bftVarchar, "'True'"},
      {"Boolean to integer", Raw(bftBoolean, int16_t{-1}), bftInteger, "1"},
      {"Boolean to date has no rule", Raw(bftBoolean, int16_t{0}), bftDate, "E30052"},
      {"integer to BLOB has no rule", Raw(bftInteger, int32_t{1}), bftBLOB, "E30052"},
      {"bytes to anything has no rule", Raw(bftBytes, int32_t{1}), bftInteger, "E30052"},
      {"anything to unknown has no rule", Raw(bftInteger, int32_t{1}), bftUnknown, "E30052"},
  };
  for (const auto& r : rows) {
    TACRVariant v;
    r.make(v);
    std::string got;
    // When the conversion throws, Describe is never reached and `got` stays empty, so the code
    // below takes its place. A code of 0 means that nothing was thrown.
    const int32_t code = CodeOf([&] {
      v.ConvertTo(r.to);
      got = Describe(v);
    });
    if (code != 0) got = "E" + std::to_string(code);
    EXPECT_EQ(got, r.expected) << r.rule;
    if (code != 0) {
      // The check works because each failing row converts to a type other than its source type. A
      // new failing row has to keep to that.
      EXPECT_NE(v.DataType(), r.to) << r.rule << ": a failed conversion leaves the value";
    }
  }
}

TEST(ConvertValueBuffer, FailureMessagesNameBothTypes) {
  TACRVariant v;
  SetText(v, bftVarchar, "4x");
  try {
    v.ConvertTo(bftInteger);
    FAIL();
  } catch (const EACRException& e) {
    // Searches for the part with the two type names only, which leaves the rest of the message
    // free to change.
    EXPECT_NE(std::string(e.what()).find("Cannot cast from 'STRING' to 'INTEGER'"), std::string::npos)
        << e.what();
  }
  // The failed conversion must not have damaged the source text.
  EXPECT_EQ(v.GetAsString(), "4x");
}

TEST(ConvertValueBuffer, FloatTextIgnoresTheLocaleSeparator) {
  // The settings are shared by the whole engine, so the old ones are kept here and put back at the
  // end for the tests that follow.
  const TFormatSettings saved = EngineFormatSettings();
  TFormatSettings comma = saved;
  comma.DecimalSeparator = ',';
  SetEngineFormatSettings(comma);
  TACRVariant v;
  // Reading and writing differ on purpose: text is parsed with a dot whatever the settings say,
  // but written with the configured separator. Under a comma setting, 1.5 is written as "1,5", and
  // that text does not convert back.
  SetText(v, bftVarchar, "1.5");
  v.ConvertTo(bftDouble);
  EXPECT_EQ(v.GetAsDouble(), 1.5);
  // Parsing with a dot must not leave the dot behind in the shared settings.
  EXPECT_EQ(EngineFormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(v.GetAsString(), "1,5");  // written with the locale's separator
  TACRVariant bad;
  SetText(bad, bftVarchar, "1,5");
  EXPECT_EQ(CodeOf([&] { bad.ConvertTo(bftDouble); }), 30051);
  SetEngineFormatSettings(saved);
}

TEST(ConvertValueBuffer, ShortSourcesAreRefused) {
  const int32_t two = 7;
  int32_t size = 0;
  // Two bytes cannot hold a four-byte integer, so the conversion must stop before reading past the
  // given size. A null source is refused even with a plausible size.
  EXPECT_EQ(CodeOf([&] { ConvertValueBuffer(&two, 2, bftInteger, bftVarchar, size); }), 30051);
  EXPECT_EQ(CodeOf([&] { ConvertValueBuffer(nullptr, 4, bftInteger, bftVarchar, size); }), 30051);
  // Text without a terminator is read within its size.
  auto block = ConvertValueBuffer("12345", 2, bftVarchar, bftInteger, size);
  // Only the first two characters belong to the value, so the result is 12 and not 12345.
  EXPECT_EQ(*block.as<int32_t>(), 12);
}

TEST(VariantConversion, ConvertToAndSetDataType) {
  TACRVariant v;
  SetText(v, bftChar, "abc");
  // Character and string types share one layout, so this conversion changes only the type: the
  // same buffer stays, with its 3 characters and terminator. Pointers taken earlier remain valid
  // here.
  void* before = v.Data();
  v.ConvertTo(bftVarchar);
  EXPECT_EQ(v.DataType(), bftVarchar);
  EXPECT_EQ(v.Data(), before);
  EXPECT_EQ(v.Size(), 4);

  // SetDataType turns a value that cannot be converted into NULL of the new type, where ConvertTo
  // throws and leaves the value alone.
  v.SetDataType(bftInteger);  // "abc" cannot be an integer: NULL, no error
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftInteger);

  TACRVariant n(bftInteger);
  // A NULL has no data to convert, so only its type changes and no conversion rule can fail.
  n.ConvertTo(bftVarchar);
  EXPECT_TRUE(n.IsNull());
  EXPECT_EQ(n.DataType(), bftVarchar);

  TACRVariant w;
  SetRaw(w, bftWord, uint16_t{65535});
  // The 16 bits are kept and read as signed: 65535 becomes -1, as in the table's Word to I16 row.
  w.SetDataType(bftSmallInt);
  EXPECT_EQ(w.GetAsSmallInt(), -1);
}

}  // namespace
}  // namespace acr
