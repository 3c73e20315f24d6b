/*
 * Orders two typed values held as raw buffers and picks the type in which a mixed pair is worked.
 * CompareValueBuffers settles NULLs first and sends a pair of one type straight to CompareAs;
 * unlike types are tried as 64-bit integers, then as extended floats, then as recoded text, and
 * last through a conversion to the type GetCommonDataType gives. TACRVariant::Compare feeds its
 * own data into that path and sends a BLOB against text through CompareBLOBWithText. Sizes travel
 * with the pointers, and -1 means the size is not known, so the readers check a size only when it
 * is not negative.
 */
#include "engine/foundation/ACRValueCompare.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRValueConvert.h"
#include "platform/Collation.h"
#include "platform/Utf16.h"

namespace acr {
namespace {

// Short names of the tables below.
constexpr TACRBaseFieldType Ch = bftChar, WCh = bftWideChar, Str = bftVarchar, WStr = bftWideVarchar,
                            Memo = bftMemo, WMemo = bftWideMemo, I8 = bftShortInt, I16 = bftSmallInt,
                            I32 = bftInteger, I64 = bftLargeInt, U8 = bftByte, U16 = bftWord,
                            U32 = bftCardinal, Cur = bftCurrency, Bool = bftBoolean, Date = bftDate,
                            Time = bftTime, DT = bftDateTime, None = bftUnknown;

// Row and column number of a text type in kTextCommon, or -1 for any other type. GetCommonDataType
// must see both results at 0 or above before it indexes the table, so the cases have to stay in
// the order of its rows.
int TextIndex(TACRBaseFieldType t) {
  switch (t) {
    case bftChar:
      return 0;
    case bftWideChar:
      return 1;
    case bftVarchar:
      return 2;
    case bftWideVarchar:
      return 3;
    case bftMemo:
      return 4;
    case bftWideMemo:
      return 5;
    default:
      return -1;
  }
}

// Two text types, left by row: Ch, WCh, Str, WStr, Memo, WMemo.
constexpr TACRBaseFieldType kTextCommon[6][6] = {
    {Ch, WCh, Str, WStr, Ch, WCh},     {WCh, WCh, WCh, WStr, Ch, WCh},
    {Str, WCh, Str, WStr, Ch, WCh},    {WStr, WStr, WStr, WStr, Ch, WCh},
    {Ch, WCh, Str, WStr, Memo, WMemo}, {WCh, WCh, WStr, WStr, WMemo, WMemo}};

// Two integer types, left by row: I8, I16, I32, I64, U8, U16, U32 (codes 5..11).
constexpr TACRBaseFieldType kIntCommon[7][7] = {
    {I8, I16, I32, I64, I16, U16, U32},  {I16, I16, I32, I64, I16, U16, U32},
    {I32, I32, I32, I64, I32, I32, I64}, {I64, I64, I64, I64, I64, I64, I64},
    {I16, I16, I32, I64, U8, U16, U32},  {I32, I32, I32, I64, U16, U16, U32},
    {I64, I64, I64, I64, U32, U32, U32}};

// A range test on the enum, so it depends on the float types staying next to each other. Callers
// test for Currency separately.
bool IsFloatType(TACRBaseFieldType t) { return t >= bftSingle && t <= bftExtended; }
bool IsPlainText(TACRBaseFieldType t) { return t >= bftChar && t <= bftWideVarchar; }
bool IsNumberType(TACRBaseFieldType t) { return IsIntegerType(t) || IsFloatType(t); }

// Expects two date or time types. A DateTime paired with a Date gives Date, so CompareValueBuffers
// drops the time of day: day 100 at noon equals the Date 100.
TACRBaseFieldType DateCommon(TACRBaseFieldType a, TACRBaseFieldType b) {
  if (a == b) return a;
  if ((a == Date && b == Time) || (a == Time && b == Date)) return DT;
  return a == DT ? b : a;  // Date or Time with DT is the Date or the Time
}

// --- Exact numbers ---

// Every integer and float type reads exactly as an 80-bit extended float.
long double NumberOf(const void* p, TACRBaseFieldType t, int32_t size) {
  // The argument only supplies the type to read; its value is overwritten by the copy.
  auto get = [&](auto v) {
    if (size >= 0 && size < static_cast<int32_t>(sizeof(v))) RaiseACR(30140);
    std::memcpy(&v, p, sizeof(v));
    return static_cast<long double>(v);
  };
  // ReadExactInteger has no error of its own. For an integer type it fails only on a buffer that
  // is too short, which is raised here.
  if (IsIntegerType(t)) {
    int64_t v = 0;
    if (!ReadExactInteger(p, t, size, v)) RaiseACR(30140);
    return static_cast<long double>(v);
  }
  switch (t) {
    case bftSingle:
      return get(float{});
    case bftDouble:
    case bftCurrency:
      return get(double{});
    case bftExtended: {
      if (size >= 0 && size < 10) RaiseACR(30140);
      // Only 10 bytes are stored, while a long double in memory may be larger, so the rest is
      // zeroed before the copy.
      long double v = 0;
      std::memcpy(&v, p, 10);
      return v;
    }
    // Any nonzero Boolean counts as 1, so a True stored as -1 equals the integer 1 and is less
    // than 2.
    case bftBoolean:
      return get(int16_t{}) != 0 ? 1.0L : 0.0L;
    default:
      return 0;
  }
}

// A total order: NaN after every number, NaN equal to NaN, -0 equal to 0.
template <class F>
TACRCompareResult CompareFloats(F a, F b) {
  if (a < b) return cmpLess;
  if (a > b) return cmpGreater;
  if (a == b) return cmpEqual;
  // Reached only when <, > and == all failed, which means at least one side is NaN. If just one
  // is, that side is the greater.
  const bool na = std::isnan(a), nb = std::isnan(b);
  return na && nb ? cmpEqual : na ? cmpGreater : cmpLess;
}

template <class T>
TACRCompareResult Order(T a, T b) {
  return a < b ? cmpLess : b < a ? cmpGreater : cmpEqual;
}

// Copies the value out instead of casting the pointer, because a field in a packed buffer may not
// be aligned for T. A known size below that of T raises 30140 before any byte is read.
template <class T>
T Read(const void* p, int32_t size) {
  if (size >= 0 && size < static_cast<int32_t>(sizeof(T))) RaiseACR(30140);
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// --- Text ---

std::string_view AnsiView(const void* p, int32_t size) {
  // The view points into the caller's buffer and copies nothing, so it must not outlive that
  // buffer. With a known size the search for the terminator stays inside it, and text that fills
  // the whole buffer needs no terminator.
  const char* s = static_cast<const char*>(p);
  if (size < 0) return std::string_view(s);
  const void* nul = std::memchr(s, 0, size);
  return std::string_view(s, nul ? static_cast<const char*>(nul) - s : size);
}

// Wide text at `p` up to its terminator or `size` bytes. Record buffers and keys are packed,
// so the text may start at an odd address: every unit is read with memcpy, and the view is
// onto `p` itself only when it is aligned, else onto an aligned copy kept in `store`.
std::u16string_view WideView(const void* p, int32_t size, std::u16string& store) {
  const char* b = static_cast<const char*>(p);
  size_t n = 0;
  for (;; ++n) {
    // Stops before a unit that would cross the end, so 5 bytes give at most 2 units. The 64-bit
    // product keeps the test from overflowing.
    if (size >= 0 && static_cast<int64_t>(n + 1) * 2 > size) break;
    char16_t c;
    std::memcpy(&c, b + n * 2, 2);
    if (c == 0) break;
  }
  if (reinterpret_cast<uintptr_t>(p) % alignof(char16_t) == 0)
    return std::u16string_view(static_cast<const char16_t*>(p), n);
  store.resize(n);
  std::memcpy(store.data(), p, n * 2);
  return store;
}

// The first n characters of UTF-8 text counted as the engine counts text
// length (bytes), never cutting inside a character.
std::string_view CutAnsi(std::string_view s, int32_t n) {
  // A negative n means no limit.
  if (n < 0 || static_cast<size_t>(n) >= s.size()) return s;
  // s[k] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so k moves back to where that character starts. For the bytes 61 C3 A9 62 and n =
  // 2, s[2] is A9, so k becomes 1 and only the first letter is kept.
  size_t k = n;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  return s.substr(0, k);
}

// Counts 16-bit units, not bytes; a negative n keeps the whole text.
std::u16string_view CutWide(std::u16string_view s, int32_t n) {
  return n < 0 || static_cast<size_t>(n) >= s.size() ? s : s.substr(0, n);
}

TACRCompareResult FromSign(int c) { return c < 0 ? cmpLess : c > 0 ? cmpGreater : cmpEqual; }

// Two texts compared in the width of `t`; a side of the other width is
// recoded (an empty text stays an empty text rather than "no data").
TACRCompareResult CompareTexts(TACRBaseFieldType t, const void* l, TACRBaseFieldType lt, int32_t ls,
                               const void* r, TACRBaseFieldType rt, int32_t rs, int32_t maxLength, bool ci) {
  // The cut comes after the recoding, so maxLength counts 16-bit units in this branch and UTF-8
  // bytes in the one below.
  if (IsWideBaseType(t)) {
    std::u16string ls16, rs16;
    // Each side is held as a string of its own, so the views CutWide returns stay valid during the
    // comparison.
    const std::u16string lw =
        IsWideBaseType(lt) ? std::u16string(WideView(l, ls, ls16)) : platform::Utf8ToUtf16(AnsiView(l, ls));
    const std::u16string rw =
        IsWideBaseType(rt) ? std::u16string(WideView(r, rs, rs16)) : platform::Utf8ToUtf16(AnsiView(r, rs));
    return FromSign(platform::CompareWide(CutWide(lw, maxLength), CutWide(rw, maxLength), ci));
  }
  std::u16string ls16, rs16;
  const std::string la =
      IsWideBaseType(lt) ? platform::Utf16ToUtf8(WideView(l, ls, ls16)) : std::string(AnsiView(l, ls));
  const std::string ra =
      IsWideBaseType(rt) ? platform::Utf16ToUtf8(WideView(r, rs, rs16)) : std::string(AnsiView(r, rs));
  return FromSign(platform::CompareAnsi(CutAnsi(la, maxLength), CutAnsi(ra, maxLength), ci));
}

// Both buffers must already hold type t; nothing is converted here. maxLength and ci matter to the
// text types only.
TACRCompareResult CompareAs(TACRBaseFieldType t, const void* l, int32_t ls, const void* r, int32_t rs,
                            int32_t maxLength, bool ci) {
  switch (t) {
    case bftChar:
    case bftVarchar:
    case bftMemo:
      return FromSign(platform::CompareAnsi(CutAnsi(AnsiView(l, ls), maxLength),
                                            CutAnsi(AnsiView(r, rs), maxLength), ci));
    case bftWideChar:
    case bftWideVarchar:
    case bftWideMemo: {
      // Each side needs its own store, since WideView may return a view onto it when the buffer is
      // unaligned.
      std::u16string ls16, rs16;
      return FromSign(platform::CompareWide(CutWide(WideView(l, ls, ls16), maxLength),
                                            CutWide(WideView(r, rs, rs16), maxLength), ci));
    }
    case bftShortInt:
      return Order(Read<int8_t>(l, ls), Read<int8_t>(r, rs));
    case bftSmallInt:
      return Order(Read<int16_t>(l, ls), Read<int16_t>(r, rs));
    case bftInteger:
      return Order(Read<int32_t>(l, ls), Read<int32_t>(r, rs));
    case bftLargeInt:
      return Order(Read<int64_t>(l, ls), Read<int64_t>(r, rs));
    case bftByte:
      return Order(Read<uint8_t>(l, ls), Read<uint8_t>(r, rs));
    case bftWord:
      return Order(Read<uint16_t>(l, ls), Read<uint16_t>(r, rs));
    case bftCardinal:
      return Order(Read<uint32_t>(l, ls), Read<uint32_t>(r, rs));
    case bftSingle:
      return CompareFloats(Read<float>(l, ls), Read<float>(r, rs));
    case bftDouble:
    case bftCurrency:
      return CompareFloats(Read<double>(l, ls), Read<double>(r, rs));
    case bftExtended:
      return CompareFloats(NumberOf(l, t, ls), NumberOf(r, t, rs));
    case bftDate:
    case bftTime:
      return Order(Read<int32_t>(l, ls), Read<int32_t>(r, rs));
    // The day decides, and the time counts only when the days are equal. A Time of -1, which the
    // conversions write for a missing time, sorts before midnight.
    case bftDateTime: {
      const auto a = Read<TACRTimeStamp>(l, ls), b = Read<TACRTimeStamp>(r, rs);
      const auto c = Order(a.Date, b.Date);
      return c != cmpEqual ? c : Order(a.Time, b.Time);
    }
    // Both sides are reduced to true or false first, so True stored as 1 and True stored as -1 are
    // equal.
    case bftBoolean:
      return Order(Read<int16_t>(l, ls) != 0, Read<int16_t>(r, rs) != 0);
    // Two BLOBs or two byte fields end here, because equal types skip the search for a common
    // type.
    default:
      RaiseACR(30047, BaseFieldTypeToName(t));
  }
}

}  // namespace

// The tests run from special to general and the first match wins, so their order is part of the
// result. Swapping the arguments can change the answer, for integers of different signs and for
// Currency with another number.
TACRBaseFieldType GetCommonDataType(TACRBaseFieldType a, TACRBaseFieldType b) {
  // Tries the two tests both ways round, so a rule written once covers either order of the
  // operands.
  auto either = [&](auto pa, auto pb) { return (pa(a) && pb(b)) || (pa(b) && pb(a)); };
  auto is_memo = [](TACRBaseFieldType t) { return t == Memo || t == WMemo; };
  auto is_any = [](TACRBaseFieldType) { return true; };
  auto is_num_or_bool = [](TACRBaseFieldType t) { return IsNumberType(t) || t == Cur || t == Bool; };
  auto is_text_or_num = [](TACRBaseFieldType t) { return IsPlainText(t) || IsNumberType(t); };
  auto is_date = [](TACRBaseFieldType t) { return IsDateTimeBaseType(t); };

  for (auto t : {a, b})
    if (t == None || t == bftBLOB || t == bftBytes || t == bftVarBytes || t > bftVarBytes) return None;
  if (TextIndex(a) >= 0 && TextIndex(b) >= 0) return kTextCommon[TextIndex(a)][TextIndex(b)];
  // Two text types have already returned, so here a memo faces something that is not text, and
  // such a pair has no common type.
  if (either(is_memo, is_any)) return None;
  // The number gives way to the text, so the text '10' and the integer 9 are compared as the texts
  // '10' and '9', by collation and not by size.
  if (either(IsPlainText, is_num_or_bool)) return IsPlainText(a) ? a : b;
  // The text or number is brought to the date type, so text here has to parse as a date or time.
  if (either(is_date, is_text_or_num)) return is_date(a) ? a : b;
  if (is_date(a) && is_date(b)) return DateCommon(a, b);
  // Subtracting I8 turns the enum value into a table index, which needs the seven integer types in
  // one unbroken run. The table is not symmetric: ShortInt with Word gives Word, but Word with
  // ShortInt gives Integer.
  if (IsIntegerType(a) && IsIntegerType(b)) return kIntCommon[a - I8][b - I8];
  if (either(IsIntegerType, IsFloatType)) return IsFloatType(a) ? a : b;
  // The higher enum value wins, so Extended with any other float type is Extended.
  if (IsFloatType(a) && IsFloatType(b)) return a > b ? a : b;
  if (either(IsNumberType, [](TACRBaseFieldType t) { return t == Bool; })) return a == Bool ? b : a;
  if (a == Bool && b == Bool) return Bool;
  // Between Currency and another number the right operand decides: Integer with Currency gives
  // Currency, and Currency with Integer gives Integer.
  if (IsNumberType(a) && b == Cur) return Cur;
  if (a == Cur && IsNumberType(b)) return b;
  if (a == Cur && b == Cur) return Cur;
  return None;
}

TACRAdvancedFieldType GetCommonAdvancedFieldType(TACRAdvancedFieldType left, TACRAdvancedFieldType right) {
  const TACRBaseFieldType c =
      GetCommonDataType(AdvancedToBaseFieldType(left), AdvancedToBaseFieldType(right));
  if (c == None) return 0;
  // Returning an operand's own column type keeps detail that the base type would lose. Left is
  // tested first, so it wins when both have the common base type.
  if (c == AdvancedToBaseFieldType(left)) return left;
  if (c == AdvancedToBaseFieldType(right)) return right;
  return BaseToAdvancedFieldType(c);
}

bool IsSameTextKind(TACRBaseFieldType a, TACRBaseFieldType b) {
  return IsTextBaseType(a) && IsTextBaseType(b) && IsWideBaseType(a) == IsWideBaseType(b);
}

// After this a caller can no longer tell a NULL from an ordinary smaller value, so code that
// treats NULL specially has to look at the raw code first.
TACRCompareResult NormaliseCompareResult(TACRCompareResult r) {
  switch (r) {
    case cmpLeftNull:
      return cmpLess;
    case cmpRightNull:
      return cmpGreater;
    case cmpBothNull:
      return cmpEqual;
    default:
      return r;
  }
}

// Each step handles the pairs it can and leaves the rest to the next, so the order matters: the
// exact number paths must come before the common type, whose choice can depend on the side.
TACRCompareResult CompareValueBuffers(const void* left, const void* right, TACRBaseFieldType leftType,
                                      TACRBaseFieldType rightType, bool leftNull, bool rightNull,
                                      int32_t maxLength, bool caseInsensitive, int32_t /*locale*/,
                                      int32_t leftSize, int32_t rightSize) {
  // Comes before the pointer check, so a NULL side may pass a null pointer.
  if (leftNull || rightNull)
    return leftNull && rightNull ? cmpBothNull : leftNull ? cmpLeftNull : cmpRightNull;
  if (left == nullptr || right == nullptr) RaiseACR(30140);
  // The common case of keys and conditions: one type on both sides.
  if (leftType == rightType)
    return CompareAs(leftType, left, leftSize, right, rightSize, maxLength, caseInsensitive);
  // Numbers compare by their exact values, so the order does not depend on
  // which side a type stands (the common type of some pairs depends on it).
  // Two integers of different widths are exact as 64-bit integers.
  int64_t li = 0, ri = 0;
  // Integer -1 against Cardinal 4294967295 gives less, whereas in 32 bits the two would have the
  // same pattern. A buffer that is too short also makes this test fail; the pair then reaches
  // NumberOf, which raises 30140.
  if (ReadExactInteger(left, leftType, leftSize, li) && ReadExactInteger(right, rightType, rightSize, ri))
    return Order(li, ri);
  auto numeric = [](TACRBaseFieldType t) { return IsNumberType(t) || t == Cur || t == Bool; };
  // Nothing is rounded to the narrower type, so 0.1 stored as Single is greater than 0.1 stored as
  // Double, because the nearest Single lies slightly above.
  if (leftType != rightType && numeric(leftType) && numeric(rightType) &&
      GetCommonDataType(leftType, rightType) != None)
    return CompareFloats(NumberOf(left, leftType, leftSize), NumberOf(right, rightType, rightSize));

  TACRBaseFieldType t = leftType;
  if (leftType != rightType) {
    t = GetCommonDataType(leftType, rightType);
    if (t == None) RaiseACR(30044, BaseFieldTypeToName(leftType), BaseFieldTypeToName(rightType));
  }
  if (IsTextBaseType(t) && IsTextBaseType(leftType) && IsTextBaseType(rightType)) {
    if (leftType == rightType)
      return CompareAs(t, left, leftSize, right, rightSize, maxLength, caseInsensitive);
    // Text of unlike types is not sent through ConvertValueBuffer, which raises 30052 for an empty
    // text. CompareTexts lets an empty text compare as empty.
    return CompareTexts(t, left, leftType, leftSize, right, rightType, rightSize, maxLength, caseInsensitive);
  }
  // These blocks own the converted bytes that left and right point to afterwards, so they have to
  // live until CompareAs returns.
  TACRMemoryBlock lconv, rconv;
  if (t != leftType && !IsSameTextKind(t, leftType)) {
    // The old size goes in by value and the converted size comes back in the same variable, so
    // pointer and size again describe one buffer.
    lconv = ConvertValueBuffer(left, leftSize, leftType, t, leftSize);
    left = lconv.get();
  }
  if (t != rightType && !IsSameTextKind(t, rightType)) {
    rconv = ConvertValueBuffer(right, rightSize, rightType, t, rightSize);
    right = rconv.get();
  }
  return CompareAs(t, left, leftSize, right, rightSize, maxLength, caseInsensitive);
}

// Raw NULL codes are folded into the sign, so two NULLs give 0 just as two equal values do.
int32_t CompareValueBuffersSign(const void* left, const void* right, TACRBaseFieldType leftType,
                                TACRBaseFieldType rightType, bool leftNull, bool rightNull, int32_t maxLength,
                                bool caseInsensitive, int32_t locale, int32_t leftSize, int32_t rightSize) {
  switch (CompareValueBuffers(left, right, leftType, rightType, leftNull, rightNull, maxLength,
                              caseInsensitive, locale, leftSize, rightSize)) {
    case cmpLess:
    case cmpLeftNull:
      return -1;
    case cmpGreater:
    case cmpRightNull:
      return 1;
    default:
      return 0;
  }
}

TACRCompareResult CompareBLOBWithText(const TACRVariant& blobValue, bool blobOnRight,
                                      const TACRVariant& textValue, bool caseInsensitive, bool partialKey) {
  const TACRBaseFieldType t = textValue.DataType();
  // A binary BLOB is read as text of the text value's width; a memo keeps its
  // own width, so an ANSI memo and wide text meet in their common type.
  const TACRBaseFieldType bt = blobValue.DataType() == bftBLOB ? t : blobValue.DataType();
  const int32_t term = IsWideBaseType(bt) ? 2 : 1;
  const int32_t n = blobValue.IsNull() ? 0 : blobValue.Size();
  // The copy has room for one terminator of the text's width. Nothing here writes it, so the zero
  // has to come from Alloc. An empty BLOB still gets a buffer this way and compares as empty text
  // instead of raising 30140.
  TACRMemoryBlock copy = TACRMemoryBlock::Alloc(static_cast<int64_t>(n) + term);
  if (n > 0) std::memcpy(copy.get(), blobValue.Data(), n);
  // A partial match looks only at as many characters as the text value has, so a BLOB 'abcdef'
  // equals the key 'abc'.
  const int32_t maxLength = partialKey ? textValue.GetLength() : -1;
  const bool blobNull = blobValue.IsNull(), textNull = textValue.IsNull();
  // The operands keep their original sides, so that less and greater still refer to the left one.
  if (blobOnRight)
    return CompareValueBuffers(textValue.Data(), copy.get(), t, bt, textNull, blobNull, maxLength,
                               caseInsensitive, kACRDefaultLocale, textValue.Size(), n + term);
  return CompareValueBuffers(copy.get(), textValue.Data(), bt, t, blobNull, textNull, maxLength,
                             caseInsensitive, kACRDefaultLocale, n + term, textValue.Size());
}

TACRCompareResult TACRVariant::Compare(const TACRVariant& value, bool rawCodes, bool caseInsensitive,
                                       bool partialKey) const {
  TACRCompareResult r;
  const bool both = !IsNull() && !value.IsNull();
  // Only a BLOB or memo against plain text takes this way, and only when neither is NULL; a NULL
  // on either side falls to the last branch, which yields the NULL codes.
  if (both && value.IsBLOB() && IsText() && !IsBLOB()) {
    r = CompareBLOBWithText(value, true, *this, caseInsensitive, partialKey);
  } else if (both && IsBLOB() && value.IsText() && !value.IsBLOB()) {
    r = CompareBLOBWithText(*this, false, value, caseInsensitive, partialKey);
  } else {
    // The length comes from the argument, so `value` is the key prefix: 'Smith' compared with
    // 'Smi' is equal, while 'Smi' compared with 'Smith' is less.
    const int32_t maxLength = partialKey ? value.GetLength() : -1;
    r = CompareValueBuffers(data_, value.data_, data_type_, value.data_type_, IsNull(), value.IsNull(),
                            maxLength, caseInsensitive, kACRDefaultLocale, IsNull() ? -1 : size_,
                            value.IsNull() ? -1 : value.size_);
  }
  return rawCodes ? r : NormaliseCompareResult(r);
}

uint32_t TACRVariant::GetHashValue() const {
  if (null_flag_ != 0 || data_ == nullptr) return kACRNullHash;
  int32_t n = size_;
  std::u16string wide;
  // Text is hashed up to its terminator only, so whatever follows it in the buffer has no effect.
  // The hash covers stored bytes: 5 as SmallInt feeds 2 bytes and 5 as Integer feeds 4, and upper
  // and lower case differ, so hashes are comparable only within one type and by exact text.
  if (IsText() && !IsBLOB())
    n = IsWideText() ? static_cast<int32_t>(WideView(data_, size_, wide).size()) * 2
                     : static_cast<int32_t>(AnsiView(data_, size_).size());
  return UpdateCRC32(kACRHashSeed, data_, n);
}

}  // namespace acr
