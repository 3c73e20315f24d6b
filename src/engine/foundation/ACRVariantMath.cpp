// Arithmetic, numeric functions, bit operations and hexadecimal text of
// TACRVariant, in place on the value they are called on. Integer arithmetic
// is checked: a result outside its type raises ERangeError for every width,
// never wraps silently and never divides the most negative value by -1.
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRTypeTests.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/foundation/ACRVariant.h"

namespace acr {
namespace {

// Does not return, so callers need nothing after it. Several of them pass the same "*" as the
// operator text, so the error code is what tells the operators apart.
[[noreturn]] void NotNumeric(int32_t code, const char* op) {
  throw EACRException::CreateFmt(code, "Not numeric argument in numeric operator '%s'", {op});
}

// These three tests rely on the order of the type codes: a new code placed between the ends of a
// range would be taken into it.
bool IsSignedInt(TACRBaseFieldType t) { return t >= bftShortInt && t <= bftLargeInt; }
bool IsUnsignedInt(TACRBaseFieldType t) { return t >= bftByte && t <= bftCardinal; }
bool IsFloatOrCur(TACRBaseFieldType t) { return (t >= bftSingle && t <= bftExtended) || t == bftCurrency; }

// Hands `v` back so that the check can sit inside an expression.
int64_t Checked(int64_t v, TACRBaseFieldType t) {
  const TACRIntegerRange r = IntegerTypeRange(t);
  if (v < r.Lo || v > r.Hi) throw ERangeError();
  return v;
}

// The builtin reports the overflow instead of running into undefined signed overflow. Only the
// Int64 limits are checked here; narrower types are checked when WriteInt stores the result.
int64_t CheckedAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw ERangeError();
  return r;
}
int64_t CheckedMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw ERangeError();
  return r;
}
int64_t CheckedDiv(int64_t a, int64_t b) {
  if (b == 0) throw EDivByZero();
  // The quotient would be 2^63, one more than Int64 holds, and the division is undefined in C++.
  // Other quotients are cut toward zero: -7 / 2 gives -3.
  if (a == INT64_MIN && b == -1) throw ERangeError();
  return a / b;
}
int64_t CheckedMod(int64_t a, int64_t b) {
  if (b == 0) throw EDivByZero();
  // The remainder would be 0, but C++ leaves this pair undefined for % as well. Otherwise the
  // result takes the sign of `a`: -7 % 3 gives -1.
  if (a == INT64_MIN && b == -1) throw ERangeError();
  return a % b;
}

// A whole float as Int64; NaN, infinities and values beyond raise first.
int64_t WholeToInt64(long double w) {
  // Written as a negated range test so that NaN, for which both comparisons are false, raises too.
  // -2^63 itself fits and is let in; 2^63 does not fit, so the upper bound is exclusive.
  if (!(w >= -9223372036854775808.0L && w < 9223372036854775808.0L)) throw ERangeError();
  return static_cast<int64_t>(w);
}

// Reads an integer-typed value (after conversion to `t`) as Int64.
int64_t ReadInt(const TACRVariant& v, TACRBaseFieldType t) {
  // Int64 holds the full range of each type listed here, Cardinal included, so widening loses
  // nothing. Callers test for an integer type first, because the default branch reads as Cardinal.
  switch (t) {
    case bftShortInt:
      return v.GetAsShortInt();
    case bftSmallInt:
      return v.GetAsSmallInt();
    case bftInteger:
      return v.GetAsInteger();
    case bftLargeInt:
      return v.GetAsLargeInt();
    case bftByte:
      return v.GetAsByte();
    case bftWord:
      return v.GetAsWord();
    default:
      return v.GetAsCardinal();
  }
}

// Stores `x` into an integer-typed value of type `t`, checked against the type.
void WriteInt(TACRVariant& v, TACRBaseFieldType t, int64_t x) {
  // Must come before the narrowing casts: without it 200 written to a ShortInt would be stored as
  // -56.
  Checked(x, t);
  switch (t) {
    case bftShortInt:
      return v.SetAsShortInt(static_cast<int8_t>(x));
    case bftSmallInt:
      return v.SetAsSmallInt(static_cast<int16_t>(x));
    case bftInteger:
      return v.SetAsInteger(static_cast<int32_t>(x));
    case bftLargeInt:
      return v.SetAsLargeInt(x);
    case bftByte:
      return v.SetAsByte(static_cast<uint8_t>(x));
    case bftWord:
      return v.SetAsWord(static_cast<uint16_t>(x));
    default:
      return v.SetAsCardinal(static_cast<uint32_t>(x));
  }
}

// Results are worked out in long double and narrowed only here, to the type the value already has.
void WriteFloat(TACRVariant& v, TACRBaseFieldType t, long double x) {
  switch (t) {
    case bftSingle:
      return v.SetAsSingle(static_cast<float>(x));
    case bftDouble:
      return v.SetAsDouble(static_cast<double>(x));
    case bftCurrency:
      return v.SetAsCurrency(static_cast<double>(x));
    default:
      return v.SetAsExtended(x);
  }
}

// Dates and times are calculated in Int64 and return to their Int32 form through here, so a result
// that does not fit raises instead of wrapping.
int32_t Int32Of(int64_t v) { return static_cast<int32_t>(Checked(v, bftInteger)); }

// Brings a time part of 86,400,000 or more into the date part.
TACRTimeStamp Carry(int64_t date, int64_t time) {
  if (time >= kACRMSecsPerDay) {
    // Date 10 with time 93,600,000 becomes date 11 with time 7,200,000, which is 02:00 on the next
    // day.
    date = CheckedAdd(date, time / kACRMSecsPerDay);
    time %= kACRMSecsPerDay;
  }
  return {Int32Of(date), Int32Of(time)};
}

// The enumerators index kCode and kOp in Arithmetic, so their order has to match those arrays.
enum class Op { Add, Multiply, Divide };

int64_t IntOp(Op op, int64_t a, int64_t b) {
  switch (op) {
    case Op::Add:
      return CheckedAdd(a, b);
    case Op::Multiply:
      return CheckedMul(a, b);
    default:
      return CheckedDiv(a, b);
  }
}

long double FloatOp(Op op, long double a, long double b) {
  switch (op) {
    case Op::Add:
      return a + b;
    case Op::Multiply:
      return a * b;
    default:
      // Tested by hand because a floating-point division by zero would quietly give an infinity or
      // NaN. 0 / 0 and NaN / 0 raise EInvalidOp, 5 / 0 raises EZeroDivide.
      if (b == 0) {
        if (a == 0 || std::isnan(a)) throw EInvalidOp();
        throw EZeroDivide();
      }
      return a / b;
  }
}

// X := X op Y, both read as T (X already converted to T).
void Arithmetic(TACRVariant& x, const TACRVariant& y, TACRBaseFieldType t, Op op) {
  // Only `x` is changed; `y` is const and is converted by the getter while it is read.
  if (IsSignedInt(t) || IsUnsignedInt(t)) return WriteInt(x, t, IntOp(op, ReadInt(x, t), ReadInt(y, t)));
  if (IsFloatOrCur(t)) return WriteFloat(x, t, FloatOp(op, x.GetAsExtended(), y.GetAsExtended()));
  switch (t) {
    case bftDate:
      return x.SetAsDateDays(Int32Of(IntOp(op, x.GetAsDateDays(), y.GetAsDateDays())));
    case bftTime:
      return x.SetAsTimeMSecs(Int32Of(IntOp(op, x.GetAsTimeMSecs(), y.GetAsTimeMSecs())));
    case bftDateTime: {
      const TACRTimeStamp a = x.GetAsTimeStamp(), b = y.GetAsTimeStamp();
      return x.SetAsTimeStamp(Carry(IntOp(op, a.Date, b.Date), IntOp(op, a.Time, b.Time)));
    }
    case bftBoolean:
      return x.SetAsBoolean(x.GetAsBoolean() != 0 || y.GetAsBoolean() != 0 ? -1 : 0);
    default:
      break;
  }
  static constexpr int32_t kCode[] = {30124, 30126, 30127};
  static constexpr const char* kOp[] = {"+", "*", "/"};
  NotNumeric(kCode[static_cast<int>(op)], kOp[static_cast<int>(op)]);
}

// Steps 1-3 of the two-operand frame; false when X's result is settled.
bool Frame(TACRVariant& x, const TACRVariant& y, bool clearOnNull, TACRBaseFieldType& t) {
  // `y` is tested first, so when both sides are NULL `clearOnNull` still decides whether the data
  // of `x` is released or only flagged. `t` is set only when the function returns true.
  if (y.IsNull()) {
    if (clearOnNull) {
      x.Clear(x.DataType());
    } else {
      x.SetNull();
    }
    return false;
  }
  if (x.IsNull()) return false;
  t = GetCommonDataType(x.DataType(), y.DataType());
  x.ConvertTo(t);
  return true;
}

// One generator per thread, seeded on the first use in that thread, so no lock is needed.
std::mt19937_64& Rng() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng;
}

}  // namespace

void TACRVariant::Add(const TACRVariant& y) {
  // Text has to be handled before the NULL tests: the string getters give an empty string for
  // NULL, so a NULL side adds nothing instead of making the result NULL.
  if (IsText() || y.IsText()) {
    if (IsWideText() || y.IsWideText()) return SetAsWideString(GetAsWideString() + y.GetAsWideString());
    return SetAsString(GetAsString() + y.GetAsString());
  }
  if (y.IsNull()) return SetNull();
  // A NULL left side takes over a copy of `y`, type included: NULL + 5 is 5, while 5 + NULL is
  // NULL.
  if (IsNull()) return Assign(y, true);
  TACRBaseFieldType t;
  if (Frame(*this, y, false, t)) Arithmetic(*this, y, t, Op::Add);
}

void TACRVariant::Multiply(const TACRVariant& y) {
  TACRBaseFieldType t;
  if (Frame(*this, y, false, t)) Arithmetic(*this, y, t, Op::Multiply);
}

void TACRVariant::Divide(const TACRVariant& y) {
  TACRBaseFieldType t;
  if (!Frame(*this, y, false, t)) return;
  if (!IsNumericBaseType(t) && !IsDateTimeBaseType(t) && t != bftBoolean) NotNumeric(30127, "/");
  try {
    Arithmetic(*this, y, t, Op::Divide);
  } catch (const EACRException&) {
    // Engine errors keep their own code; other standard exceptions leave as 30128 with their text.
    throw;
  } catch (const std::exception& e) {
    RaiseACR(30128, e.what());
  }
}

void TACRVariant::Modulo(TACRVariant& y) {
  if (IsNull() || !IsNumeric() || !y.IsNumeric()) return SetNull();
  // Both operands are converted in place, so the caller's `y` is a LargeInt afterwards as well.
  ConvertTo(bftLargeInt);
  y.ConvertTo(bftLargeInt);
  SetAsLargeInt(CheckedMod(GetAsLargeInt(), y.GetAsLargeInt()));
}

void TACRVariant::Power(TACRVariant& y) {
  if (IsNull() || !IsNumeric() || !y.IsNumeric()) return SetNull();
  if (IsInteger() && y.IsInteger()) {
    ConvertTo(bftLargeInt);
    y.ConvertTo(bftLargeInt);
    // The power is calculated in long double and cut to a whole number: 2 to the power -1 is 0.5
    // and gives 0, while 2 to the power 63 no longer fits Int64 and raises ERangeError.
    const long double r =
        std::pow(static_cast<long double>(GetAsLargeInt()), static_cast<long double>(y.GetAsLargeInt()));
    return SetAsLargeInt(WholeToInt64(std::trunc(r)));
  }
  ConvertTo(bftExtended);
  y.ConvertTo(bftExtended);
  SetAsExtended(std::pow(GetAsExtended(), y.GetAsExtended()));
}

void TACRVariant::Negate() {
  if (IsNull()) return;
  const TACRBaseFieldType t = data_type_;
  // CheckedMul catches the smallest Int64 and WriteInt the smallest value of the narrower types: a
  // ShortInt of -128 would become 128 and raises.
  if (IsSignedInt(t)) return WriteInt(*this, t, CheckedMul(ReadInt(*this, t), -1));
  // An unsigned value is negated in the signed type of its width and stored
  // back through the setter, so its low bits remain (5 becomes 251).
  if (t == bftByte) return SetAsShortInt(static_cast<int8_t>(Checked(-ReadInt(*this, t), bftShortInt)));
  // The negated value must fit SmallInt: 32768 passes as -32768, 32769 raises.
  if (t == bftWord) return SetAsSmallInt(static_cast<int16_t>(Checked(-ReadInt(*this, t), bftSmallInt)));
  if (t == bftCardinal) {
    const int64_t v = -ReadInt(*this, t);
    // Cardinal follows the same rule with Int32 as the signed type. 5 is stored as 4294967291, the
    // low 32 bits of -5.
    if (v < INT32_MIN) throw ERangeError();
    return SetAsCardinal(static_cast<uint32_t>(v));
  }
  if (IsFloatOrCur(t)) return WriteFloat(*this, t, -GetAsExtended());
  switch (t) {
    case bftDate:
      // Widened before the minus sign, because negating the smallest Int32 in its own type would
      // overflow; Int32Of then raises for it.
      return SetAsDateDays(Int32Of(-static_cast<int64_t>(GetAsDateDays())));
    case bftTime:
      // A time is mirrored within the day: 06:00 (21,600,000) becomes 18:00 (64,800,000).
      return SetAsTimeMSecs(kACRMSecsPerDay - GetAsTimeMSecs());
    case bftDateTime: {
      const TACRTimeStamp s = GetAsTimeStamp();
      return SetAsTimeStamp({Int32Of(-static_cast<int64_t>(s.Date)), Int32Of(-static_cast<int64_t>(s.Time))});
    }
    case bftBoolean:
      // For a Boolean this is the logical NOT, with true stored as -1.
      return SetAsBoolean(GetAsBoolean() != 0 ? 0 : -1);
    default:
      RaiseACR(30123, BaseFieldTypeToName(t));
  }
}

void TACRVariant::Abs() {
  if (IsNull()) return;
  const TACRBaseFieldType t = data_type_;
  if (IsSignedInt(t))
    return WriteInt(*this, t, ReadInt(*this, t) < 0 ? CheckedMul(ReadInt(*this, t), -1) : ReadInt(*this, t));
  // Unsigned values cannot be negative, so they stay as they are.
  if (IsUnsignedInt(t)) return;
  if (IsFloatOrCur(t)) return WriteFloat(*this, t, std::fabs(GetAsExtended()));
  NotNumeric(11651, "*");
}

void TACRVariant::Sign() {
  if (IsNull()) return;
  const TACRBaseFieldType t = data_type_;
  if (IsSignedInt(t) || IsUnsignedInt(t)) {
    const int64_t v = ReadInt(*this, t);
    return WriteInt(*this, t, (v > 0) - (v < 0));
  }
  if (IsFloatOrCur(t)) {
    const long double v = GetAsExtended();
    // NaN gives 0, since both comparisons are false for it.
    return WriteFloat(*this, t, (v > 0) - (v < 0));
  }
  NotNumeric(11652, "*");
}

void TACRVariant::Ceil() {
  if (IsNull() || !IsNumeric()) return SetNull();
  // An integer has no fraction to round, so only its type changes; a LargeInt that does not fit
  // Integer raises in ConvertTo.
  if (IsInteger()) return ConvertTo(bftInteger);
  // Calculated before Clear, which releases the data being read. 2.1 gives 3 and -2.1 gives -2.
  const int64_t v = WholeToInt64(std::ceil(GetAsExtended()));
  Clear(bftInteger);
  SetAsInteger(Int32Of(v));
}

void TACRVariant::Floor() {
  if (IsNull() || !IsNumeric()) return SetNull();
  if (IsInteger()) return ConvertTo(bftInteger);
  const int64_t v = WholeToInt64(std::floor(GetAsExtended()));
  // Clear also changes the type. Without it the setter would convert the result back to the old
  // type of the value.
  Clear(bftInteger);
  SetAsInteger(Int32Of(v));
}

namespace {

// Half and factor for rounding to `digits` decimals; 10 or more decimals do
// not fit the Int32 factor.
void Scale(const TACRVariant& digits, long double& half, long double& factor) {
  // For 2 digits `half` ends as 0.005 and `factor` as 100. Zero or a negative count skips the loop
  // and leaves 0.5 and 1.
  const int64_t d = Checked(digits.GetAsLargeInt(), bftInteger);
  half = 0.5L;
  int32_t f = 1;
  for (int64_t i = 0; i < d; ++i) {
    if (__builtin_mul_overflow(f, 10, &f)) throw ERangeError();
    half /= 10;
  }
  factor = f;
}

}  // namespace

void TACRVariant::Round(const TACRVariant* digits) {
  // Halves round away from zero on both signs; NULL stays NULL.
  if (IsNull()) return Clear(digits == nullptr ? bftLargeInt : bftExtended);
  ConvertTo(bftExtended);
  const long double x = GetAsExtended();
  if (digits == nullptr) {
    // The rounding is done on the absolute value and the sign is put back afterwards: -2.5 becomes
    // 2.5 + 0.5 = 3 and then -3.
    const int64_t r = WholeToInt64(std::copysign(std::trunc(std::fabs(x) + 0.5L), x));
    Clear(bftLargeInt);
    return SetAsLargeInt(r);
  }
  long double half, factor;
  Scale(*digits, half, factor);
  // With 1 digit, -1.27 becomes 1.27 + 0.05 = 1.32, times 10 is 13.2, cut to 13, and with its sign
  // restored and divided by 10 gives -1.3.
  SetAsExtended(std::copysign(std::trunc((std::fabs(x) + half) * factor), x) / factor);
}

void TACRVariant::Trunc(const TACRVariant* digits) {
  if (IsNull()) return Clear(digits == nullptr ? bftLargeInt : bftExtended);
  ConvertTo(bftExtended);
  const long double x = GetAsExtended();
  if (digits == nullptr) {
    const int64_t r = WholeToInt64(std::trunc(x));
    Clear(bftLargeInt);
    return SetAsLargeInt(r);
  }
  long double half, factor;
  Scale(*digits, half, factor);
  // Scale is needed here only for the factor. With 1 digit, 1.27 becomes 12.7, is cut to 12 and
  // gives 1.2.
  SetAsExtended(std::trunc(x * factor) / factor);
}

void TACRVariant::Random(TACRVariant* range) {
  if (IsNull() || range == nullptr) {
    Clear(bftExtended);
    return SetAsExtended(std::uniform_real_distribution<long double>(0, 1)(Rng()));
  }
  // The caller's `range` is converted in place and stays an Integer.
  range->ConvertTo(bftInteger);
  const int32_t r = range->GetAsInteger();
  Clear(bftInteger);
  // A range of 6 gives 0 to 5. Zero and negative ranges give 0 without a draw, because the
  // distribution needs its lower bound not above its upper one.
  SetAsInteger(r > 0 ? std::uniform_int_distribution<int32_t>(0, r - 1)(Rng()) : 0);
}

namespace {

enum class BitOp { And, Or, Xor };

void Bitwise(TACRVariant& x, const TACRVariant& y, BitOp op, int32_t code) {
  TACRBaseFieldType t;
  if (!Frame(x, y, true, t)) return;
  // Generic because it is used on Int64 operands as well as on bool ones. 12 and 10 give 8 for
  // And, 14 for Or and 6 for Xor.
  auto apply = [op](auto a, auto b) { return op == BitOp::And ? a & b : op == BitOp::Or ? a | b : a ^ b; };
  if (IsSignedInt(t) || IsUnsignedInt(t)) return WriteInt(x, t, apply(ReadInt(x, t), ReadInt(y, t)));
  if (t == bftBoolean) return x.SetAsBoolean(apply(x.GetAsBoolean() != 0, y.GetAsBoolean() != 0) ? -1 : 0);
  NotNumeric(code, "*");
}

void Shift(TACRVariant& x, const TACRVariant& y, bool left, int32_t code) {
  TACRBaseFieldType t;
  if (!Frame(x, y, true, t)) return;
  if (t == bftLargeInt) {
    // Shifted as unsigned so that a right shift fills with zeros: -1 shifted right by 63 gives 1.
    const uint64_t v = static_cast<uint64_t>(x.GetAsLargeInt());
    const unsigned n = static_cast<uint8_t>(y.GetAsLargeInt());
    // Shifting by the full width or more is undefined in C++, hence the test. Only the low 8 bits
    // of the count are used, so 64 to 255 give 0 and 256 shifts by nothing.
    const uint64_t r = n >= 64 ? 0 : left ? v << n : v >> n;
    return x.SetAsLargeInt(static_cast<int64_t>(r));
  }
  if (!IsSignedInt(t) && !IsUnsignedInt(t)) NotNumeric(code, "*");
  // Sign- or zero-extended to 32 bits, shifted by the count modulo 32,
  // right shifts logical; 8- and 16-bit results must fit their type.
  const uint32_t v = static_cast<uint32_t>(ReadInt(x, t));
  const unsigned n = static_cast<uint32_t>(ReadInt(y, t)) & 31u;
  const uint32_t r = left ? v << n : v >> n;
  // 32-bit results keep their bits without a range check: 1 shifted left by 31 is -2147483648 as
  // an Integer.
  if (t == bftInteger) return x.SetAsInteger(static_cast<int32_t>(r));
  if (t == bftCardinal) return x.SetAsCardinal(r);
  // Signed types read the 32 bits as signed, so a ShortInt of -1 shifted left by 1 is -2 and fits.
  // A Byte of 200 shifted left by 1 is 400 and raises in WriteInt.
  const int64_t as_t =
      IsSignedInt(t) ? static_cast<int64_t>(static_cast<int32_t>(r)) : static_cast<int64_t>(r);
  WriteInt(x, t, as_t);
}

}  // namespace

void TACRVariant::BitAnd(const TACRVariant& y) { Bitwise(*this, y, BitOp::And, 11645); }
void TACRVariant::BitOr(const TACRVariant& y) { Bitwise(*this, y, BitOp::Or, 11646); }
void TACRVariant::BitXor(const TACRVariant& y) { Bitwise(*this, y, BitOp::Xor, 11650); }
void TACRVariant::ShiftLeft(const TACRVariant& y) { Shift(*this, y, true, 11648); }
void TACRVariant::ShiftRight(const TACRVariant& y) { Shift(*this, y, false, 11649); }

void TACRVariant::BitNot() {
  if (IsNull()) return;
  const TACRBaseFieldType t = data_type_;
  if (IsSignedInt(t)) return WriteInt(*this, t, ~ReadInt(*this, t));
  // The complement of the widened value is negative, so it is masked to the width of the type
  // before the check: a Byte of 5 gives 250.
  if (IsUnsignedInt(t)) return WriteInt(*this, t, ~ReadInt(*this, t) & IntegerTypeRange(t).Hi);
  if (t == bftBoolean) return SetAsBoolean(GetAsBoolean() != 0 ? 0 : -1);
  NotNumeric(11647, "*");
}

void TACRVariant::ToHex(int32_t mode) {
  if (IsNull()) return;
  // Types with no hexadecimal form turn into a NULL Char.
  if (!IsText() && !IsInteger()) return Clear(bftChar);
  std::string digits;
  char buf[40];
  if (IsText()) {
    // The bytes of the characters before the terminator, in memory order.
    const auto* p = static_cast<const uint8_t*>(data_);
    // A wide character ends the text only when both of its bytes are zero; a single zero byte is
    // part of an ordinary character such as "A".
    const int32_t step = IsWideText() ? 2 : 1;
    int32_t count = 0;
    while (count + step <= size_ && (p[count] != 0 || (step == 2 && p[count + 1] != 0))) count += step;
    for (int32_t i = 0; i < count; ++i) {
      std::snprintf(buf, sizeof buf, "%02X", p[i]);
      digits += buf;
    }
  } else if (data_type_ == bftLargeInt) {
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(GetAsLargeInt()));
    digits = buf;
  } else {
    // Negative 8-, 16- and 32-bit values are written as 32-bit two's complement.
    const int width = (data_type_ == bftShortInt || data_type_ == bftByte)   ? 2
                      : (data_type_ == bftSmallInt || data_type_ == bftWord) ? 4
                                                                             : 8;
    // The width is a minimum, not a limit: a Byte of 10 gives "0A", but a ShortInt of -1 gives
    // "FFFFFFFF".
    std::snprintf(buf, sizeof buf, "%0*X", width, static_cast<uint32_t>(ReadInt(*this, data_type_)));
    digits = buf;
  }
  std::string text = (mode == 1 ? "$" : mode == 2 ? "0x" : "") + digits;
  if (mode == 2)
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Safe to release the data only now, as `text` holds its own copy of the digits. The type has to
  // become Char first, or the setter would convert the text to the old type.
  Clear(bftChar);
  SetAsString(text);
}

}  // namespace acr
