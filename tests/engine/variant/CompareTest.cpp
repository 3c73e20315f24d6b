/*
 * Checks how two values are brought to a common type, how they are ordered, and how they hash. The
 * first tests pin the common type tables, which depend on operand order. The next ones compare
 * variants and raw buffers, covering NULLs, case, partial keys and pairs that have no order. Two
 * property tests then compare every pair and triple of a mixed sample, because sorting needs a
 * consistent order even where the type tables are lopsided. The hash test rebuilds the expected
 * values with zlib.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <limits>
#include <memory>
#include <vector>

#include "VariantTestUtil.h"
#include "engine/foundation/ACRValueCompare.h"

namespace acr {
namespace {

using testing::CodeOf;
using testing::SetExt;
using testing::SetRaw;
using testing::SetText;

// Short aliases that keep the expectation tables in columns. None marks a pair without a common
// type.
constexpr TACRBaseFieldType Ch = bftChar, WCh = bftWideChar, Str = bftVarchar, WStr = bftWideVarchar,
                            Memo = bftMemo, WMemo = bftWideMemo, I8 = bftShortInt, I16 = bftSmallInt,
                            I32 = bftInteger, I64 = bftLargeInt, U8 = bftByte, U16 = bftWord,
                            U32 = bftCardinal, Sgl = bftSingle, Dbl = bftDouble, Ext = bftExtended,
                            Cur = bftCurrency, Bool = bftBoolean, Date = bftDate, Time = bftTime,
                            DT = bftDateTime, None = bftUnknown;

TEST(CommonDataType, TextTable) {
  const TACRBaseFieldType order[6] = {Ch, WCh, Str, WStr, Memo, WMemo};
  // Rows are the left operand and columns the right, and the table is deliberately not symmetric:
  // Str with Memo gives Ch, but Memo with Str gives Str. Mirroring one half onto the other would
  // break it.
  const TACRBaseFieldType expected[6][6] = {
      {Ch, WCh, Str, WStr, Ch, WCh},     {WCh, WCh, WCh, WStr, Ch, WCh},
      {Str, WCh, Str, WStr, Ch, WCh},    {WStr, WStr, WStr, WStr, Ch, WCh},
      {Ch, WCh, Str, WStr, Memo, WMemo}, {WCh, WCh, WStr, WStr, WMemo, WMemo}};
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c)
      EXPECT_EQ(GetCommonDataType(order[r], order[c]), expected[r][c]) << r << "," << c;
}

TEST(CommonDataType, IntegerTable) {
  const TACRBaseFieldType order[7] = {I8, I16, I32, I64, U8, U16, U32};
  // The side matters here too: I8 with U16 gives U16, while U16 with I8 gives I32. Comparisons
  // must still agree from both sides, which NumbersFormATotalOrder checks.
  const TACRBaseFieldType expected[7][7] = {
      {I8, I16, I32, I64, I16, U16, U32},  {I16, I16, I32, I64, I16, U16, U32},
      {I32, I32, I32, I64, I32, I32, I64}, {I64, I64, I64, I64, I64, I64, I64},
      {I16, I16, I32, I64, U8, U16, U32},  {I32, I32, I32, I64, U16, U16, U32},
      {I64, I64, I64, I64, U32, U32, U32}};
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c)
      EXPECT_EQ(GetCommonDataType(order[r], order[c]), expected[r][c]) << r << "," << c;
}

TEST(CommonDataType, OtherRules) {
  struct Case {
    // Text gives way to a date or time but wins over a number. A date and a time join into a
    // date-time, yet a date-time beside a date becomes a date. Between I32 and currency the right
    // operand decides: I32 with Cur gives Cur, Cur with I32 gives I32. BLOB, byte and unknown
    // types have no common type with anything listed.
    TACRBaseFieldType a, b, common;
  } cases[] = {
      {bftBLOB, Str, None}, {Str, bftBytes, None}, {bftVarBytes, I32, None}, {None, I32, None},
      {Memo, I32, None},    {Date, WMemo, None},   {Str, I32, Str},          {Bool, WCh, WCh},
      {Cur, Str, Str},      {Date, Str, Date},     {I64, Time, Time},        {DT, Dbl, DT},
      {Date, Time, DT},     {Time, Date, DT},      {Date, DT, Date},         {DT, Date, Date},
      {Time, DT, Time},     {I32, Dbl, Dbl},       {Sgl, I8, Sgl},           {Sgl, Ext, Ext},
      {Dbl, Sgl, Dbl},      {Bool, I16, I16},      {Ext, Bool, Ext},         {Bool, Bool, Bool},
      {I32, Cur, Cur},      {Cur, I32, I32},       {Dbl, Cur, Cur},          {Cur, Cur, Cur},
      {Bool, Date, None},   {Cur, DT, None},       {Bool, Cur, None},        {I8, U16, U16},
      {U16, I8, I32},       {Str, Memo, Ch},       {Memo, Str, Str},
  };
  for (const auto& c : cases) EXPECT_EQ(GetCommonDataType(c.a, c.b), c.common) << +c.a << "," << +c.b;
  // Both types rest on the base type Integer, and the auto-increment type of the first argument is
  // kept. Where no common type exists the result is 0, as in the Boolean and date pair below.
  EXPECT_EQ(GetCommonAdvancedFieldType(aftAutoInc, aftInteger), aftAutoInc);
  EXPECT_EQ(GetCommonAdvancedFieldType(aftSmallInt, aftByte), aftSmallInt);
  EXPECT_EQ(GetCommonAdvancedFieldType(aftByte, aftShortInt), aftSmallInt);
  EXPECT_EQ(GetCommonAdvancedFieldType(aftBoolean, aftDate), 0);
}

// Returns an owned variant so that operands can be built inside one expression; the temporaries
// live until that expression ends.
std::unique_ptr<TACRVariant> Text(TACRBaseFieldType t, const char* s) {
  auto v = std::make_unique<TACRVariant>();
  SetText(*v, t, s);
  return v;
}
std::unique_ptr<TACRVariant> Int(int32_t i) {
  auto v = std::make_unique<TACRVariant>();
  v->SetAsInteger(i);
  return v;
}

TEST(Compare, NullCodesAndTheirFolding) {
  TACRVariant n(bftInteger), m(bftVarchar);
  auto five = Int(5);
  // The second argument asks for separate NULL codes. Without it they fold into an ordinary order
  // in which NULL comes before any value and two NULLs are equal, whatever their types.
  EXPECT_EQ(n.Compare(*five, true), cmpLeftNull);
  EXPECT_EQ(n.Compare(*five), cmpLess);
  EXPECT_EQ(five->Compare(n, true), cmpRightNull);
  EXPECT_EQ(five->Compare(n), cmpGreater);
  EXPECT_EQ(n.Compare(m, true), cmpBothNull);
  EXPECT_EQ(n.Compare(m), cmpEqual);
  // At buffer level the two flags say which side is NULL, not the pointers: both pointers are null
  // here, but only the left is flagged, so the left is less.
  EXPECT_EQ(CompareValueBuffersSign(nullptr, nullptr, I32, I32, true, false, -1, false), -1);
  const int32_t x = 1;
  // A null pointer that is not flagged as NULL is an error, not a NULL value.
  EXPECT_EQ(CodeOf([&] { CompareValueBuffers(&x, nullptr, I32, I32, false, false, -1, false); }), 30140);
}

TEST(Compare, TextCasesPartialKeysAndMixedTypes) {
  // The third argument of Compare ignores case, and the fourth allows a partial key: "abcdef" then
  // equals "abc" because the right side is a prefix of it.
  EXPECT_EQ(Text(Str, "abc")->Compare(*Text(Str, "ABC"), false, true), cmpEqual);
  EXPECT_NE(Text(Str, "abc")->Compare(*Text(Str, "ABC")), cmpEqual);
  EXPECT_EQ(Text(Str, "abcdef")->Compare(*Text(Str, "abc"), false, false, true), cmpEqual);
  EXPECT_EQ(Text(Str, "abcdef")->Compare(*Text(Str, "abc")), cmpGreater);
  EXPECT_EQ(Int(5)->Compare(*Text(Str, "5")), cmpEqual);
  EXPECT_EQ(Int(10)->Compare(*Text(Str, "9")), cmpLess);  // compared as text
  // Both operand orders are tried because the common type of a memo and a string depends on which
  // one stands left.
  for (auto order : {false, true}) {
    auto memo = Text(Memo, "hello"), str = Text(Str, "hello");
    EXPECT_EQ(order ? memo->Compare(*str) : str->Compare(*memo), cmpEqual);
    auto wide = std::make_unique<TACRVariant>();
    wide->SetAsWideString(u"hello");
    EXPECT_EQ(order ? memo->Compare(*wide) : wide->Compare(*memo), cmpEqual);
  }
  auto blob = std::make_unique<TACRVariant>();
  // Three bytes without a terminator, so the comparison has to respect the size. BLOB and text
  // have no entry in the common type rules, yet they can be compared with each other.
  blob->SetBuffer("abz", 3, bftBLOB, true);
  EXPECT_EQ(blob->Compare(*Text(Str, "abc")), cmpGreater);
  EXPECT_EQ(Text(Str, "abc")->Compare(*blob), cmpLess);
  // The same text in UTF-8 and UTF-16 shares no byte layout, so equality here depends on recoding
  // one side.
  auto zh = Text(Str, "中文"), zhw = std::make_unique<TACRVariant>();
  zhw->SetAsWideString(u"中文");
  EXPECT_EQ(zh->Compare(*zhw), cmpEqual);
}

TEST(Compare, TypesWithoutAnOrder) {
  TACRVariant b, d, x, y;
  b.SetAsBoolean(-1);
  d.SetAsDateDays(5);
  // 30044 means that the two types have no common type. Two BLOBs, further down, share a type but
  // have no order, which is reported as 30047.
  EXPECT_EQ(CodeOf([&] { b.Compare(d); }), 30044);
  TACRVariant cur;
  cur.SetAsCurrency(1);
  EXPECT_EQ(CodeOf([&] { b.Compare(cur); }), 30044);  // Boolean and currency have no common type
  TACRVariant one;
  one.SetAsInteger(1);
  EXPECT_EQ(b.Compare(one), cmpEqual);  // true counts as 1 beside a number, from either side
  EXPECT_EQ(one.Compare(b), cmpEqual);
  x.SetBuffer("a", 1, bftBLOB, true);
  y.SetBuffer("b", 1, bftBLOB, true);
  EXPECT_EQ(CodeOf([&] { x.Compare(y); }), 30047);
}

// Values of every comparable kind, mixed, for the property checks.
std::vector<std::unique_ptr<TACRVariant>> Sample() {
  // The order of the additions matters, as the test below picks entries by index: 0 is the double
  // NaN, 5 is 1e30, 9 the single NaN, 14 the I8 -1 and 17 the U16 65535. Append new values at the
  // end.
  std::vector<std::unique_ptr<TACRVariant>> v;
  auto add = [&](auto set) {
    v.push_back(std::make_unique<TACRVariant>());
    set(*v.back());
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Values such as -1, 2 and 65535 return below in other types, so that equality across types is
  // exercised as well.
  for (double d : {nan, -0.0, 0.0, 2.5, -2.5, 1e30, 65535.0, -1.0, 2.0})
    add([&](TACRVariant& x) { SetRaw(x, Dbl, d); });
  for (float f : {std::numeric_limits<float>::quiet_NaN(), 2.5f, -1.0f})
    add([&](TACRVariant& x) { SetRaw(x, Sgl, f); });
  add([](TACRVariant& x) { SetExt(x, 2.5L); });
  add([](TACRVariant& x) { SetRaw(x, Cur, 2.5); });
  for (int8_t i : {int8_t{-1}, int8_t{2}, int8_t{-128}}) add([&](TACRVariant& x) { SetRaw(x, I8, i); });
  for (uint16_t i : {uint16_t{65535}, uint16_t{2}}) add([&](TACRVariant& x) { SetRaw(x, U16, i); });
  for (uint32_t i : {4294967295u, 0u}) add([&](TACRVariant& x) { SetRaw(x, U32, i); });
  for (int64_t i : {std::numeric_limits<int64_t>::min(), int64_t{-1}, int64_t{1} << 62})
    add([&](TACRVariant& x) { SetRaw(x, I64, i); });
  for (int32_t i : {-1, 2, 65535}) add([&](TACRVariant& x) { x.SetAsInteger(i); });
  // Booleans are left out: they have no common type with currency.
  return v;
}

TEST(Compare, NumbersFormATotalOrder) {
  auto vals = Sample();
  const size_t n = vals.size();
  // All results are computed once. The sample has 27 values, so 729 comparisons serve the 19683
  // triples of the innermost loop.
  std::vector<std::vector<TACRCompareResult>> c(n, std::vector<TACRCompareResult>(n));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) c[i][j] = vals[i]->Compare(*vals[j]);
  // Mirrors less and greater; any other result passes through unchanged.
  auto flip = [](TACRCompareResult r) { return r == cmpLess ? cmpGreater : r == cmpGreater ? cmpLess : r; };
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(c[i][i], cmpEqual) << i;
    for (size_t j = 0; j < n; ++j) {
      EXPECT_EQ(c[j][i], flip(c[i][j])) << i << " vs " << j;
      for (size_t k = 0; k < n; ++k) {
        // Transitivity: if i <= j and j <= k, then i must not be greater than k. Mixed types are
        // where this could fail, since each pair may be compared in a different common type.
        if (c[i][j] != cmpGreater && c[j][k] != cmpGreater && c[i][k] == cmpGreater)
          ADD_FAILURE() << "not transitive: " << i << " <= " << j << " <= " << k;
      }
    }
  }
  // NaN after every number, equal to NaN; -0 equals 0; -1 (I8) below 65535 (U16) from both sides.
  EXPECT_EQ(vals[0]->Compare(*vals[5]), cmpGreater);
  // The NaNs differ in type, one double and one single, and must still count as equal.
  EXPECT_EQ(vals[0]->Compare(*vals[9]), cmpEqual);
  EXPECT_EQ(vals[1]->Compare(*vals[2]), cmpEqual);
  EXPECT_EQ(vals[14]->Compare(*vals[17]), cmpLess);
  EXPECT_EQ(vals[17]->Compare(*vals[14]), cmpGreater);
}

TEST(Compare, TextFormsATotalOrder) {
  // Covers the empty string, case, accents, Han text, prefixes and digits. With four types per
  // word this makes 48 values.
  const char* words[] = {"", "a", "A", "ab", "b", "中", "中文", "Zebra", "éclair", "eclair", "10", "9"};
  std::vector<std::unique_ptr<TACRVariant>> vals;
  for (const char* w : words)
    for (auto t : {Str, Ch, Memo, WStr}) {
      auto v = std::make_unique<TACRVariant>();
      if (t == WStr) {
        // Empty wide text is stored directly, as a bare two-byte terminator, because converting
        // empty text to another text type is an error. Other words replace it through the
        // conversion below.
        v->SetBuffer(u"", 2, WStr, true);
        TACRVariant tmp;
        SetText(tmp, Str, w);
        if (*w != 0) tmp.ConvertTo(WStr);
        if (*w != 0) v->Assign(tmp);
      } else {
        SetText(*v, t, w);
      }
      vals.push_back(std::move(v));
    }
  for (bool ci : {false, true}) {
    const size_t n = vals.size();
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        // Both directions are computed so that the pair can be checked for symmetry: equal from
        // one side means equal from the other, and less means greater.
        const auto a = vals[i]->Compare(*vals[j], false, ci), b = vals[j]->Compare(*vals[i], false, ci);
        EXPECT_EQ(a == cmpEqual, b == cmpEqual) << i << " " << j;
        EXPECT_EQ(a == cmpLess, b == cmpGreater) << i << " " << j;
        for (size_t k = 0; k < n; ++k) {
          if (a != cmpGreater && vals[j]->Compare(*vals[k], false, ci) != cmpGreater) {
            EXPECT_NE(vals[i]->Compare(*vals[k], false, ci), cmpGreater) << i << " " << j << " " << k;
          }
        }
      }
  }
}

uint32_t ZlibEngineCrc(uint32_t seed, const void* p, size_t n) {
  // The engine's CRC has no inversions: it is zlib's with the register inverted around it.
  return ~static_cast<uint32_t>(crc32(~seed, static_cast<const Bytef*>(p), static_cast<uInt>(n)));
}

// Wide text in packed buffers starts at odd addresses: comparisons read it there (the
// sanitizer build checks that no load is misaligned) and give what aligned copies give.
TEST(Compare, WideTextAtOddAddresses) {
  struct Case {
    std::u16string l, r;
    TACRBaseFieldType rt;  // the right side's type: wide, or ANSI recoded
    bool ci;
    int expected;
  };
  const Case cases[] = {
      {u"abc", u"abd", WStr, false, -1}, {u"abc", u"abc", WCh, false, 0},  {u"b", u"abc", WMemo, false, 1},
      {u"ABC", u"abc", WStr, true, 0},   {u"", u"a", WStr, false, -1},     {u"\u4e2d", u"\u4e2d", WStr, false, 0},
      {u"abc", u"abd", Str, false, -1},  {u"x", u"x", Str, false, 0},
  };
  for (const Case& c : cases) {
    // Each value at offset 1 of its buffer, terminated; the ANSI side as bytes.
    std::vector<uint8_t> lb(1 + (c.l.size() + 1) * 2, 0xEE), rb(1 + (c.r.size() + 1) * 2, 0xEE);
    // Copied with memcpy because the target address is odd and must not be written through a
    // char16_t pointer. The 0xEE filling makes any byte left unwritten non-zero.
    std::memcpy(lb.data() + 1, c.l.c_str(), (c.l.size() + 1) * 2);
    // Narrows each unit to one byte, which keeps the text only for ASCII. The rows with an ANSI
    // right side hold nothing else; for wide rows this string serves just the failure message.
    std::string ansi(c.r.begin(), c.r.end());
    if (c.rt == Str) {
      rb.assign(1 + ansi.size() + 1, 0);
      std::memcpy(rb.data() + 1, ansi.c_str(), ansi.size() + 1);
    } else {
      std::memcpy(rb.data() + 1, c.r.c_str(), (c.r.size() + 1) * 2);
    }
    const void* l = lb.data() + 1;
    const void* r = rb.data() + 1;
    // Guards the premise of the test: at an even address the comparisons below would prove
    // nothing.
    ASSERT_NE(reinterpret_cast<uintptr_t>(l) % 2, 0u);
    // Sizes in bytes with the terminator but without the leading pad byte: "abc" gives 8 on the
    // wide side and 4 as ANSI.
    const int32_t ls = static_cast<int32_t>(lb.size() - 1), rs = static_cast<int32_t>(rb.size() - 1);
    const int got = CompareValueBuffersSign(l, r, WStr, c.rt, false, false, -1, c.ci, kACRDefaultLocale, ls, rs);
    EXPECT_EQ(got, c.expected) << std::string(c.l.begin(), c.l.end()) << " / " << ansi;
    // The other way round as well, and with sizes that end before the terminator.
    EXPECT_EQ(CompareValueBuffersSign(r, l, c.rt, WStr, false, false, -1, c.ci, kACRDefaultLocale, rs, ls), -c.expected);
    // With 3 bytes cut off, "abc" has 5 of its 8 bytes left: two whole units and half of another.
    // It must then read as "ab", less than the full text. Empty text has only 2 bytes and cannot
    // be cut this way.
    if (!c.l.empty()) {
      EXPECT_EQ(CompareValueBuffersSign(l, l, WStr, WStr, false, false, -1, c.ci, kACRDefaultLocale, ls - 3, ls), -1);
    }
  }
}

TEST(Hash, NullConstantAndValueBytes) {
  // NULL hashes to one constant whatever its type, and also when the variant held data before, as
  // the next lines check.
  for (auto t : {Str, I32, bftBLOB, DT}) EXPECT_EQ(TACRVariant(t).GetHashValue(), 0x73B58EAFu);
  TACRVariant withData;
  withData.SetAsInteger(9);
  withData.SetNull();
  EXPECT_EQ(withData.GetHashValue(), 0x73B58EAFu);

  auto a = Text(Ch, "ab\0cd"), b = Text(Str, "ab");
  // Character and string values hash their text bytes without the terminator, starting from a
  // fixed seed, so the two types agree.
  EXPECT_EQ(a->GetHashValue(), ZlibEngineCrc(0xDE3C6A08u, "ab", 2));
  EXPECT_EQ(b->GetHashValue(), a->GetHashValue());
  TACRVariant w;
  w.SetAsWideString(u"ab");
  // Wide text hashes its UTF-16 bytes, 4 here against 2 for the narrow form. Equal text in narrow
  // and wide types thus need not share a hash; bring keys to one type before matching them by
  // hash.
  EXPECT_EQ(w.GetHashValue(), ZlibEngineCrc(0xDE3C6A08u, u"ab", 4));
  TACRVariant i, j;
  i.SetAsInteger(0x01020304);
  j.SetAsInteger(0x01020304);
  EXPECT_EQ(i.GetHashValue(), j.GetHashValue());
  const int32_t raw = 0x01020304;
  // A number hashes its four raw bytes in memory order, not its text.
  EXPECT_EQ(i.GetHashValue(), ZlibEngineCrc(0xDE3C6A08u, &raw, 4));
  auto memo = Text(Memo, "ab");  // a memo hashes all its bytes, terminator included
  EXPECT_EQ(memo->GetHashValue(), ZlibEngineCrc(0xDE3C6A08u, "ab", 3));
}

}  // namespace
}  // namespace acr
