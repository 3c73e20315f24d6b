/*
 * Turns one field value into a newly allocated buffer of another type. ConvertValueBuffer wraps
 * the input in a Src and calls Convert, which picks a From function by source type; that function
 * picks the output form by target type and returns an Out. Failure travels in two ways: an
 * exception for a value that cannot be read, parsed or fitted, raised as 30051, and an Out without
 * a block for a pair or value that gives no data, raised as 30052. Text is worked on as UTF-8 and
 * recoded at the edges.
 */
#include "engine/foundation/ACRValueConvert.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/foundation/ACRDateTime.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRFormatSettings.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRValueText.h"
#include "platform/Utf16.h"

namespace acr {
namespace {

constexpr int32_t kNullDate = kACRNullDate;

// A converted value: no block means the conversion gave no data.
struct Out {
  TACRMemoryBlock block;
  // Bytes in the block; for text this includes the terminator.
  int32_t size = 0;
};

// The source bytes and how many of them may be read (-1: not known).
struct Src {
  const uint8_t* p;
  int32_t size;

  template <class T>
  T Get() const {
    // The exception ends as error 30051 in ConvertValueBuffer. An unknown size passes, so the
    // caller then vouches for the full width of T.
    if (size >= 0 && size < static_cast<int32_t>(sizeof(T))) throw ERangeError();
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
  }
  long double GetExtended() const {
    // An extended float takes 10 bytes in a buffer, whatever sizeof(long double) is, so Get cannot
    // be used for it.
    if (size >= 0 && size < 10) throw ERangeError();
    long double v = 0;
    std::memcpy(&v, p, 10);
    return v;
  }
  std::string Ansi() const {
    // With a known size the text ends at the first zero or at the size, whichever comes first, so
    // an unterminated field is read only to its end.
    const size_t max = size < 0 ? std::strlen(reinterpret_cast<const char*>(p)) : static_cast<size_t>(size);
    const void* nul = std::memchr(p, 0, max);
    return std::string(reinterpret_cast<const char*>(p), nul ? static_cast<const uint8_t*>(nul) - p : max);
  }
  std::u16string Wide() const {
    std::u16string s;
    // The i + 1 test needs both bytes of a unit inside the buffer, so a single odd byte at the end
    // is ignored.
    for (int32_t i = 0; size < 0 || i + 1 < size; i += 2) {
      char16_t c;
      std::memcpy(&c, p + i, 2);
      if (c == 0) break;
      s.push_back(c);
    }
    return s;
  }
};

Out Block(const void* bytes, int32_t n) {
  Out o;
  o.block = TACRMemoryBlock::Get(n);
  std::memcpy(o.block.get(), bytes, n);
  o.size = n;
  return o;
}

// Empty text gives no block, so converting to an empty string ends in error 30052 and not in an
// empty result. Callers that must accept empty text have to deal with it before they convert.
Out AnsiOut(const std::string& s) {
  if (s.empty()) return {};
  Out o;
  o.block = TACRMemoryBlock::Alloc(static_cast<int64_t>(s.size()) + 1);
  // Only the characters are copied; the extra byte counted in the size is the terminator, which
  // has to come from Alloc.
  std::memcpy(o.block.get(), s.data(), s.size());
  o.size = static_cast<int32_t>(s.size()) + 1;
  return o;
}

Out WideOut(const std::u16string& s) {
  if (s.empty()) return {};
  Out o;
  // The size is in bytes with a two-byte terminator, so a text of 2 units takes 6.
  o.size = static_cast<int32_t>((s.size() + 1) * 2);
  o.block = TACRMemoryBlock::Alloc(o.size);
  std::memcpy(o.block.get(), s.data(), s.size() * 2);
  return o;
}

Out TextOut(const std::string& s, TACRBaseFieldType to) {
  return IsWideBaseType(to) ? WideOut(platform::Utf8ToUtf16(s)) : AnsiOut(s);
}

template <class T>
Out FixedOut(T v) {
  return Block(&v, sizeof(T));
}

Out ExtendedOut(long double v) {
  // The zeroed scratch buffer lets 10 bytes be taken even where long double is smaller than that,
  // and the copy is capped at its 16 bytes.
  uint8_t bytes[16] = {};
  std::memcpy(bytes, &v, sizeof(v) < 16 ? sizeof(v) : 16);
  return Block(bytes, 10);
}

// True is stored as -1, all bits set, while readers take any nonzero value as True.
Out BoolOut(bool b) { return FixedOut<int16_t>(b ? -1 : 0); }

bool IsAnsiText(TACRBaseFieldType t) { return t == bftChar || t == bftVarchar; }
bool IsWideString(TACRBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }
// Memo types are left out on purpose of this test: they are BLOB targets, filled by TextToBLOB or
// refused by Convert.
bool IsStringTarget(TACRBaseFieldType t) { return IsAnsiText(t) || IsWideString(t); }
// This test and the next two are enum ranges, so a type inserted between the bounds would be taken
// for a member of the group.
bool IsSigned(TACRBaseFieldType t) { return t >= bftShortInt && t <= bftLargeInt; }
bool IsUnsigned(TACRBaseFieldType t) { return t >= bftByte && t <= bftCardinal; }
bool IsFloat(TACRBaseFieldType t) { return t >= bftSingle && t <= bftExtended; }

// Stores the low bits of `v` in an integer type: no range check.
Out IntOut(int64_t v, TACRBaseFieldType to) {
  switch (to) {
    case bftShortInt:
      return FixedOut(static_cast<int8_t>(v));
    case bftSmallInt:
      return FixedOut(static_cast<int16_t>(v));
    case bftInteger:
      return FixedOut(static_cast<int32_t>(v));
    case bftLargeInt:
      return FixedOut(v);
    case bftByte:
      return FixedOut(static_cast<uint8_t>(v));
    case bftWord:
      return FixedOut(static_cast<uint16_t>(v));
    default:
      return FixedOut(static_cast<uint32_t>(v));
  }
}

void Check(bool ok) {
  if (!ok) throw ERangeError();
}

// The check compares infinity before and after narrowing. A finite 1e300 becomes infinite as
// Single and is refused, while a source that is already infinite passes, and so does NaN.
Out FloatOut(long double v, TACRBaseFieldType to) {
  switch (to) {
    case bftSingle: {
      const float f = static_cast<float>(v);
      Check(std::isinf(f) == std::isinf(v));
      return FixedOut(f);
    }
    case bftExtended:
      return ExtendedOut(v);
    default: {  // bftDouble, bftCurrency
      const double d = static_cast<double>(v);
      Check(std::isinf(d) == std::isinf(v));
      return FixedOut(d);
    }
  }
}

// The numbers a date, time or date-time part gives to the integer types.
Out IntFromDayNumber(int32_t d, TACRBaseFieldType to) {
  // As an unsigned number a negative day becomes very large, so one upper bound rejects both ends:
  // -1 turns into 4294967295 and fails the test against 255.
  const uint32_t u = static_cast<uint32_t>(d);
  switch (to) {
    case bftShortInt:
    case bftByte:
      Check(u <= 255);
      break;
    case bftSmallInt:
    // SmallInt accepts the range of Word and keeps the bit pattern, so 40000 is stored as -25536.
    // ShortInt does the same with the range of Byte.
    case bftWord:
      Check(u <= 65535);
      break;
    case bftCardinal:
      Check(d >= 0);
      break;
    default:
      break;
  }
  return IntOut(d, to);
}

Out FromDayNumber(int32_t d, TACRBaseFieldType to) {
  if (IsSigned(to) || IsUnsigned(to)) return IntFromDayNumber(d, to);
  if (IsFloat(to) || to == bftCurrency) return FloatOut(d, to);
  return {};
}

// Integer targets get the low bits without a range check, so 300 to Byte gives 44. FromUnsigned,
// in contrast, refuses a value above its limit.
Out FromSigned(int64_t v, TACRBaseFieldType to) {
  if (IsStringTarget(to)) return TextOut(std::to_string(v), to);
  if (IsSigned(to) || IsUnsigned(to)) return IntOut(v, to);
  if (IsFloat(to) || to == bftCurrency) return FloatOut(static_cast<long double>(v), to);
  const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(v));
  switch (to) {
    case bftDate:
    case bftTime:
      return FixedOut(low);
    case bftDateTime:
      // The number is taken as the day, and -1 marks the time as missing.
      return FixedOut(TACRTimeStamp{low, -1});
    case bftBoolean:
      return BoolOut(v != 0);
    default:
      return {};
  }
}

Out FromUnsigned(uint64_t u, TACRBaseFieldType from, TACRBaseFieldType to) {
  if (IsStringTarget(to)) return TextOut(std::to_string(u), to);
  // Largest source value each integer target takes; narrower sources always fit.
  static constexpr uint64_t kLimit[] = {0,     0,          0,          0,   0,     255,
                                        65535, 2147483647, UINT64_MAX, 255, 65535, 4294967295u};
  if (IsSigned(to) || IsUnsigned(to)) {
    // The limit is looked up by enum value, so the table has to follow the order of the types. The
    // ShortInt entry is 255, hence a Word of 200 passes and is stored as -56.
    Check(u <= kLimit[to]);
    return IntOut(static_cast<int64_t>(u), to);
  }
  if (IsFloat(to) || to == bftCurrency) return FloatOut(static_cast<long double>(u), to);
  if (to == bftBoolean) return BoolOut(u != 0);
  // FromSigned keeps only the low 32 bits for a date, so a larger Cardinal would turn negative:
  // 3000000000 would become -1294967296.
  if (from == bftCardinal && IsDateTimeBaseType(to)) Check(u <= 2147483647u);
  return FromSigned(static_cast<int64_t>(u), to);
}

// Text, float and Boolean targets are served before the finite check, so infinity and NaN can
// still reach them; each later target needs a finite number.
Out FromFloat(long double x, TACRBaseFieldType from, TACRBaseFieldType to) {
  const auto& fs = EngineFormatSettings();
  if (IsStringTarget(to))
    return TextOut(from == bftCurrency ? CurrToStr(static_cast<double>(x), fs) : FloatToStr(x, fs), to);
  if (IsFloat(to) || to == bftCurrency) return FloatOut(x, to);
  if (to == bftBoolean) return BoolOut(x != 0.0L);
  // Infinities and NaN fail every range check below before any conversion.
  Check(std::isfinite(x));
  // Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. The ranges below test this whole part,
  // which lets -0.5 into Byte as 0.
  const long double w = std::trunc(x);
  auto in = [&](long double lo, long double hi) { Check(w >= lo && w <= hi); };
  switch (to) {
    case bftShortInt:
    case bftByte:
      // ShortInt shares the range of Byte, so 200 is accepted and stored as -56, whereas -1 is
      // refused.
      in(0, 255);
      return IntOut(static_cast<int64_t>(w), to);
    case bftSmallInt:
    case bftWord:
      in(0, 65535);
      return IntOut(static_cast<int64_t>(w), to);
    case bftInteger:
      in(INT32_MIN, INT32_MAX);
      return IntOut(static_cast<int64_t>(w), to);
    case bftLargeInt:
      in(-9223372036854775808.0L, 9223372036854775807.0L);
      return IntOut(static_cast<int64_t>(w), to);
    case bftCardinal:
      in(0, 4294967295.0L);
      return IntOut(static_cast<int64_t>(w), to);
    default:
      break;
  }
  // Currency has no date or time form; the empty result becomes error 30052.
  if (from == bftCurrency) return {};
  in(INT32_MIN, INT32_MAX);
  const int32_t date = static_cast<int32_t>(w);
  // The part after the decimal point is the share of a day, so 0.5 is half of kACRMSecsPerDay. It
  // has the sign of x, which is why the Time case takes its absolute value.
  const long double frac_ms = (x - w) * kACRMSecsPerDay;
  switch (to) {
    case bftDate:
      return FixedOut(date);
    case bftTime: {
      // A float is read as a day-count date-time: its time of day.
      const long double ms = std::nearbyint(std::fabs(frac_ms));
      // Rounding can push a fraction just below 1 up to a full day, which is no valid time of day,
      // so it is held at the last millisecond.
      return FixedOut(static_cast<int32_t>(ms >= kACRMSecsPerDay ? kACRMSecsPerDay - 1 : ms));
    }
    case bftDateTime: {
      // Only Double is rounded to the nearest millisecond; Single and Extended are cut. A part of
      // 10.7 ms becomes 11 from Double and 10 from the others.
      const long double ms = from == bftDouble ? std::nearbyint(frac_ms) : std::trunc(frac_ms);
      return FixedOut(TACRTimeStamp{date, static_cast<int32_t>(ms)});
    }
    default:
      return {};
  }
}

Out FromDate(int32_t d, TACRBaseFieldType to) {
  // The null date has no text, so it gives no data and ends as error 30052.
  if (IsStringTarget(to))
    return d == kNullDate ? Out{} : TextOut(DateToStr(ACRDateToDateTime(d), EngineFormatSettings()), to);
  switch (to) {
    case bftDate:
      return FixedOut(d);
    case bftTime:
      return FixedOut(static_cast<int32_t>(d % kACRMSecsPerDay));
    case bftDateTime:
      return FixedOut(TACRTimeStamp{d, -1});
    // As a Boolean a date tells whether it is set, so day 0 is True unless 0 is the null date.
    case bftBoolean:
      return BoolOut(d != kNullDate);
    default:
      return FromDayNumber(d, to);
  }
}

Out FromTime(int32_t t, TACRBaseFieldType to) {
  if (IsStringTarget(to))
    return t == -1 ? Out{} : TextOut(TimeToStr(ACRTimeToDateTime(t), EngineFormatSettings()), to);
  switch (to) {
    case bftDate:
    case bftTime:
      return FixedOut(t);
    case bftDateTime:
      // The day is marked as missing, the mirror of FromDate, which marks the time as missing.
      return FixedOut(TACRTimeStamp{kNullDate, t});
    case bftBoolean:
      return BoolOut(t != -1);
    default:
      return FromDayNumber(t, to);
  }
}

Out FromDateTime(TACRTimeStamp ts, TACRBaseFieldType to) {
  // Both parts must be missing for the value to count as empty; a time without a day is still a
  // value.
  const bool empty = ts.Date == kNullDate && ts.Time == -1;
  if (IsStringTarget(to))
    return empty ? Out{} : TextOut(DateTimeToStr(ACRTimeStampToDateTime(ts), EngineFormatSettings()), to);
  if (IsFloat(to) || to == bftCurrency) {
    long double f = 0;
    // A missing part adds nothing, so day 100 with half a day gives 100.5, and day 100 without a
    // time gives 100.
    if (ts.Date != kNullDate) f += ts.Date;
    if (ts.Time != -1) f += static_cast<long double>(ts.Time) / kACRMSecsPerDay;
    // Rounds to four decimals for Currency, so day 100 with a third of a day gives 100.3333.
    if (to == bftCurrency) f = std::nearbyint(f * 10000) / 10000;
    return FloatOut(f, to);
  }
  switch (to) {
    case bftDate:
      return FixedOut(ts.Date);
    case bftTime:
      return FixedOut(ts.Time);
    case bftDateTime:
      return FixedOut(ts);
    case bftBoolean:
      return BoolOut(!empty);
    default:
      // Integers receive the day number only, and the time of day is dropped.
      return IsSigned(to) || IsUnsigned(to) ? IntFromDayNumber(ts.Date, to) : Out{};
  }
}

Out FromBoolean(int16_t b, TACRBaseFieldType to) {
  if (IsStringTarget(to)) return TextOut(b != 0 ? "True" : "False", to);
  // As a number True is 1, although a Boolean buffer holds -1 for it.
  if (IsSigned(to) || IsUnsigned(to)) return IntOut(b != 0 ? 1 : 0, to);
  if (IsFloat(to)) return FloatOut(b != 0 ? 1.0L : 0.0L, to);
  if (to == bftBoolean) return FixedOut(b);
  return {};
}

Out TextToBLOB(const Src& src, TACRBaseFieldType from, TACRBaseFieldType to) {
  // A wide memo holds two-byte text and a memo ANSI text whatever the source;
  // a binary BLOB keeps the source's own form.
  const bool wide_out = to == bftWideMemo || (to == bftBLOB && IsWideBaseType(from));
  // The output helpers count a terminator into the size here too, and an empty text gives no
  // block.
  if (!wide_out)
    return IsWideBaseType(from) ? AnsiOut(platform::Utf16ToUtf8(src.Wide())) : AnsiOut(src.Ansi());
  return IsWideBaseType(from) ? WideOut(src.Wide()) : WideOut(platform::Utf8ToUtf16(src.Ansi()));
}

Out FromText(const Src& src, TACRBaseFieldType from, TACRBaseFieldType to) {
  if (IsBLOBBaseType(to)) return TextToBLOB(src, from, to);
  // Wide to wide is copied directly, without the detour through UTF-8 that the other cases take.
  if (IsWideString(to) && IsWideBaseType(from)) return WideOut(src.Wide());
  const std::string text = IsWideBaseType(from) ? platform::Utf16ToUtf8(src.Wide()) : src.Ansi();
  if (IsStringTarget(to)) return TextOut(text, to);
  // Text from a memo or BLOB gets the unsigned range for the two small signed types. '200' to
  // ShortInt is stored as -56 when it comes from a memo, but raises 30051 when it comes from a
  // Varchar.
  const bool blob = IsBLOBBaseType(from);
  const auto& fs = EngineFormatSettings();
  auto ranged = [&](int64_t lo, int64_t hi) {
    const int64_t v = StrToInt(text);
    Check(v >= lo && v <= hi);
    return IntOut(v, to);
  };
  switch (to) {
    case bftShortInt:
      return blob ? ranged(0, 255) : ranged(-128, 127);
    case bftSmallInt:
      return blob ? ranged(0, 65535) : ranged(-32768, 32767);
    case bftInteger:
      return IntOut(StrToInt(text), to);
    case bftLargeInt:
      return IntOut(StrToInt64(text), to);
    case bftByte:
      return ranged(0, 255);
    case bftWord:
      return ranged(0, 65535);
    case bftCardinal: {  // the whole unsigned range
      const int64_t v = StrToInt64(text);
      // Parsed in 64 bits because the upper half of the range does not fit a signed 32-bit
      // integer.
      Check(v >= 0 && v <= 4294967295LL);
      return IntOut(v, to);
    }
    case bftSingle:
    case bftDouble:
    case bftExtended:
      return FloatOut(StrToFloatDot(text), to);
    case bftDate:
      return FixedOut(DateTimeToACRDate(StrToDate(text, fs)));
    case bftTime:
      return FixedOut(DateTimeToACRTime(StrToTime(text, fs)));
    case bftDateTime:
      return FixedOut(DateTimeToACRTimeStamp(StrToDateTime(text, fs)));
    // Only '1' and 'TRUE' in any case count as True. Every other text, '-1' and 'yes' included, is
    // False without an error.
    case bftBoolean: {
      std::string u = text;
      for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return BoolOut(u == "1" || u == "TRUE");
    }
    case bftCurrency:
      return FixedOut(StrToCurr(text, fs));
    default:
      return {};
  }
}

Out SameType(const Src& src, TACRBaseFieldType t) {
  // Strings are read and written anew even when the type stays the same, which drops whatever lies
  // behind the terminator and gives the block an exact size.
  if (IsAnsiText(t)) return AnsiOut(src.Ansi());
  if (IsWideString(t)) return WideOut(src.Wide());
  if (IsBLOBBaseType(t) || t == bftBytes || t == bftVarBytes) {
    // These types have no terminator, so without a known size their end cannot be found, and the
    // result is no data.
    if (src.size <= 0) return {};
    return Block(src.p, src.size);
  }
  const int32_t n = GetFieldDataSize(t, 0);
  // An unknown size is accepted here, because the type itself fixes how many bytes to copy.
  Check(src.size < 0 || src.size >= n);
  return Block(src.p, n);
}

Out Convert(const Src& src, TACRBaseFieldType from, TACRBaseFieldType to) {
  if (from == bftUnknown || to == bftUnknown) return {};
  if (from == to) return SameType(src, from);
  // Comes after the same-type test, so bytes to bytes is a plain copy while bytes to or from
  // anything else gives no data.
  if (from == bftBytes || from == bftVarBytes || to == bftBytes || to == bftVarBytes) return {};
  // A binary BLOB is read as text, so one holding the characters '12' converts to the integer 12.
  if (IsTextBaseType(from) || from == bftBLOB) return FromText(src, from, to);
  // Text sources have been dealt with by now, so a number, date or Boolean never becomes a memo or
  // BLOB.
  if (IsBLOBBaseType(to)) return {};
  switch (from) {
    case bftShortInt:
      return FromSigned(src.Get<int8_t>(), to);
    case bftSmallInt:
      return FromSigned(src.Get<int16_t>(), to);
    case bftInteger:
      return FromSigned(src.Get<int32_t>(), to);
    case bftLargeInt:
      return FromSigned(src.Get<int64_t>(), to);
    case bftByte:
      return FromUnsigned(src.Get<uint8_t>(), from, to);
    case bftWord:
      return FromUnsigned(src.Get<uint16_t>(), from, to);
    case bftCardinal:
      return FromUnsigned(src.Get<uint32_t>(), from, to);
    case bftSingle:
      return FromFloat(src.Get<float>(), from, to);
    case bftDouble:
    case bftCurrency:
      return FromFloat(src.Get<double>(), from, to);
    case bftExtended:
      return FromFloat(src.GetExtended(), from, to);
    case bftDate:
      return FromDate(src.Get<int32_t>(), to);
    case bftTime:
      return FromTime(src.Get<int32_t>(), to);
    case bftDateTime:
      return FromDateTime(src.Get<TACRTimeStamp>(), to);
    case bftBoolean:
      return FromBoolean(src.Get<int16_t>(), to);
    default:
      return {};
  }
}

}  // namespace

// The result is never an empty block: the call either returns data or raises 30051 or 30052 with
// the names of both types.
TACRMemoryBlock ConvertValueBuffer(const void* buffer, int32_t bufferSize, TACRBaseFieldType fromType,
                                   TACRBaseFieldType toType, int32_t& size) {
  Out out;
  try {
    // Thrown inside the try so that a missing buffer is reported as 30051 like any other
    // unreadable value.
    if (buffer == nullptr) throw ERangeError();
    out = Convert(Src{static_cast<const uint8_t*>(buffer), bufferSize}, fromType, toType);
  } catch (const std::exception&) {
    RaiseACR(30051, BaseFieldTypeToName(fromType), BaseFieldTypeToName(toType));
  }
  if (!out.block) RaiseACR(30052, BaseFieldTypeToName(fromType), BaseFieldTypeToName(toType));
  // Set only on success and after bufferSize was taken by value, so a caller may pass one variable
  // for both sizes, as CompareValueBuffers does.
  size = out.size;
  return std::move(out.block);
}

}  // namespace acr
