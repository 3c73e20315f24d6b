/*
 * Checks arithmetic, rounding, bit operations, hex text and random numbers on variants. The
 * operations overwrite their left operand, and some also convert the right one in place, so each
 * case builds new operands from text. Outcome runs the operation and turns either the result, with
 * its type, or the exception into one string for comparison with a table. The result type is
 * therefore part of each such expectation, and a changed promotion rule fails just as a wrong
 * number does.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VariantTestUtil.h"
#include "engine/foundation/ACRRuntimeErrors.h"

namespace acr {
namespace {

using testing::CodeOf;
using testing::Describe;
using testing::SetRaw;
using testing::SetText;

// A value of type `t` holding what the text `s` converts to.
struct V {
  TACRVariant v;
  V(TACRBaseFieldType t, const char* s) {
    // A null text stands for a NULL that still has type `t`, because the result type of an
    // operation depends on it.
    if (s == nullptr) {
      v.Clear(t);
      return;
    }
    SetText(v, bftVarchar, s);
    // Going through an integer makes "1000" mean 1000 ms after midnight.
    if (t == bftTime) v.ConvertTo(bftInteger);  // milliseconds, not a time text
    v.ConvertTo(t);
  }
};

// The outcome of an operation as text: the value, "E<code>", or "Range" /
// "DivByZero" for the run-time errors.
std::string Outcome(const std::function<void()>& op, const TACRVariant& x) {
  // `x` is a reference to the operand that `op` changes, so it must be described only after the
  // call. The three exception kinds are kept apart because operations differ in which one they
  // raise for the same cause.
  try {
    op();
  } catch (const EACRException& e) {
    return "E" + std::to_string(e.NativeError());
  } catch (const ERangeError&) {
    return "Range";
  } catch (const EDivByZero&) {
    return "DivByZero";
  }
  // Indexed by base type code 0 to 24, so the order must follow the codes.
  static const char* const kNames[] = {
      "?",    "CHAR", "WIDECHAR", "STRING",  "WIDESTRING", "SHORTINT", "SMALLINT", "INTEGER", "LARGEINT",
      "BYTE", "WORD", "CARDINAL", "SINGLE",  "FLOAT",      "EXTENDED", "DATE",     "TIME",    "DATETIME",
      "BLOB", "MEMO", "WIDEMEMO", "LOGICAL", "CURRENCY",   "BYTES",    "VARBYTES"};
  return std::string(kNames[x.DataType()]) + " " + Describe(x);
}

TEST(VariantMath, TwoOperandResultTypes) {
  // Some rows explain the rules. 5 + '3' joins the texts to "53" and stores that back as an
  // integer. 100 + 100 as SHORTINT is a range error, since the sum is not widened. NULL + 4 gives
  // 4, but 4 + NULL gives NULL. Divide reports a zero divisor and an overflowing quotient alike as
  // 30128: -128 / -1 would be 128, beyond SHORTINT. Modulo raises the run-time errors directly,
  // and its sign follows the dividend: -7 % 3 is -1. Power gives LARGEINT for integers and
  // EXTENDED for a fractional exponent.
  struct Case {
    TACRBaseFieldType xt;
    const char* x;
    char op;
    TACRBaseFieldType yt;
    const char* y;
    const char* expected;
  } cases[] = {
      {bftInteger, "5", '+', bftVarchar, "3", "INTEGER 53"},
      {bftVarchar, "ab", '+', bftInteger, nullptr, "STRING 'ab'"},
      {bftVarchar, "a", '+', bftWideVarchar, "b", "STRING 'ab'"},
      {bftInteger, nullptr, '+', bftInteger, "4", "INTEGER 4"},
      {bftInteger, "4", '+', bftInteger, nullptr, "INTEGER NULL"},
      {bftShortInt, "100", '+', bftShortInt, "100", "Range"},
      {bftInteger, "2147483647", '+', bftInteger, "1", "Range"},
      {bftLargeInt, "9223372036854775807", '+', bftLargeInt, "1", "Range"},
      {bftCardinal, "4294967295", '+', bftCardinal, "1", "Range"},
      {bftInteger, "65536", '*', bftInteger, "65536", "Range"},
      {bftLargeInt, "-9223372036854775807", '-', bftLargeInt, "2", "Range"},
      {bftShortInt, "3", '+', bftWord, "4", "WORD 7"},
      {bftDouble, "0.5", '+', bftInteger, "1", "FLOAT 1.5"},
      {bftDate, "2000-01-01", '+', bftInteger, "5", "DATE D730125"},
      {bftInteger, "7", '/', bftInteger, "2", "INTEGER 3"},
      {bftInteger, "-7", '/', bftInteger, "2", "INTEGER -3"},
      {bftInteger, "7", '/', bftInteger, "0", "E30128"},
      {bftDouble, "1", '/', bftDouble, "0", "E30128"},
      {bftDouble, "0", '/', bftDouble, "0", "E30128"},
      {bftLargeInt, "-9223372036854775808", '/', bftLargeInt, "-1", "E30128"},
      {bftInteger, "-2147483648", '/', bftInteger, "-1", "E30128"},
      {bftShortInt, "-128", '/', bftShortInt, "-1", "E30128"},
      {bftCardinal, "4000000000", '/', bftCardinal, "3", "CARDINAL 1333333333"},
      {bftBoolean, "true", '*', bftBoolean, "false", "LOGICAL True"},
      {bftVarchar, "6", '*', bftInteger, "3", "E30126"},
      {bftVarchar, "6", '/', bftInteger, "3", "E30127"},
      {bftInteger, "1", '*', bftBoolean, nullptr, "INTEGER NULL"},
      {bftDouble, "1.5", '*', bftCurrency, "2", "CURRENCY 3"},
      {bftInteger, "-7", '%', bftInteger, "3", "LARGEINT -1"},
      {bftInteger, "7", '%', bftInteger, "0", "DivByZero"},
      {bftLargeInt, "-9223372036854775808", '%', bftLargeInt, "-1", "Range"},
      {bftVarchar, "7", '%', bftInteger, "3", "STRING NULL"},
      {bftInteger, "2", '^', bftInteger, "10", "LARGEINT 1024"},
      {bftInteger, "2", '^', bftInteger, "64", "Range"},
      {bftInteger, "4", '^', bftDouble, "0.5", "EXTENDED 2"},
  };
  for (const auto& c : cases) {
    // Operands are built outside Outcome, so text that does not convert to its type fails the test
    // instead of passing for an expected error.
    V x(c.xt, c.x), y(c.yt, c.y);
    TACRVariant& X = x.v;
    TACRVariant& Y = y.v;
    auto op = [&] {
      switch (c.op) {
        case '+':
          return X.Add(Y);
        case '*':
          return X.Multiply(Y);
        case '/':
          return X.Divide(Y);
        case '%':
          return X.Modulo(Y);
        case '^':
          return X.Power(Y);
        default: {  // X - Y as X + (-Y)
          // Y itself is negated, which is harmless because it belongs to this case alone.
          Y.Negate();
          return X.Add(Y);
        }
      }
    };
    EXPECT_EQ(Outcome(op, X), c.expected)
        << (c.x ? c.x : "NULL") << " " << c.op << " " << (c.y ? c.y : "NULL");
  }
  V x(bftInteger, "-7"), y(bftInteger, "3");
  x.v.Modulo(y.v);
  EXPECT_EQ(y.v.DataType(), bftLargeInt);  // the argument is converted in place
}

TEST(VariantMath, DivisionErrorsCarryTheirCause) {
  V x(bftInteger, "7"), zero(bftInteger, "0");
  try {
    x.v.Divide(zero.v);
    FAIL();
  } catch (const EACRException& e) {
    // Both kinds of zero division share one code, so only the message tells the integer case from
    // the floating point case below.
    EXPECT_NE(std::string(e.what()).find("Division error: Division by zero"), std::string::npos) << e.what();
  }
  V f(bftDouble, "1"), fz(bftDouble, "0");
  try {
    f.v.Divide(fz.v);
    FAIL();
  } catch (const EACRException& e) {
    EXPECT_NE(std::string(e.what()).find("Floating point division by zero"), std::string::npos) << e.what();
  }
}

TEST(VariantMath, DateTimeCarriesTheTime) {
  TACRVariant a, b;
  // 80000000 + 10000000 = 90000000 ms is more than a day of 86400000 ms, so one day is carried and
  // 3600000 ms remain: day 1 + 0 + 1 = 2.
  a.SetAsTimeStamp({1, 80000000});
  b.SetAsTimeStamp({0, 10000000});
  a.Add(b);
  EXPECT_EQ(Describe(a), "{2,3600000}");
}

TEST(VariantMath, OneOperandOperations) {
  // Negating an unsigned value wraps within its width: 256 - 5 = 251 for a BYTE. A time wraps
  // within the day: 86400000 - 1000 = 86399000. The lowest signed value has no positive
  // counterpart, so it is a range error. Ceil and Floor return INTEGER, so 1e20 is too large,
  // while Round and Trunc return LARGEINT. Halves round away from zero: 2.5 gives 3 and -2.5 gives
  // -3. The type changes even for NULL. Text makes Abs and Sign throw, but Ceil turns it into
  // NULL.
  struct Case {
    TACRBaseFieldType t;
    const char* x;
    const char* op;
    const char* expected;
  } cases[] = {
      {bftByte, "5", "neg", "BYTE 251"},
      {bftWord, "5", "neg", "WORD 65531"},
      {bftCardinal, "5", "neg", "CARDINAL 4294967291"},
      {bftTime, "1000", "neg", "TIME T86399000"},
      {bftShortInt, "-128", "neg", "Range"},
      {bftInteger, "-2147483648", "neg", "Range"},
      {bftLargeInt, "-9223372036854775808", "neg", "Range"},
      {bftBoolean, "true", "neg", "LOGICAL False"},
      {bftDouble, "2.5", "neg", "FLOAT -2.5"},
      {bftVarchar, "x", "neg", "E30123"},
      {bftInteger, nullptr, "neg", "INTEGER NULL"},
      {bftShortInt, "-5", "abs", "SHORTINT 5"},
      {bftShortInt, "-128", "abs", "Range"},
      {bftByte, "200", "abs", "BYTE 200"},
      {bftDouble, "-2.5", "abs", "FLOAT 2.5"},
      {bftVarchar, "x", "abs", "E11651"},
      {bftInteger, "-7", "sign", "INTEGER -1"},
      {bftByte, "0", "sign", "BYTE 0"},
      {bftDouble, "-3", "sign", "FLOAT -1"},
      {bftVarchar, "x", "sign", "E11652"},
      {bftVarchar, "1.5", "ceil", "STRING NULL"},
      {bftDouble, "1.2", "ceil", "INTEGER 2"},
      {bftDouble, "-1.2", "floor", "INTEGER -2"},
      {bftDouble, "1e20", "ceil", "Range"},
      {bftSmallInt, "-3", "floor", "INTEGER -3"},
      {bftDouble, "2.5", "round", "LARGEINT 3"},
      {bftDouble, "3.5", "round", "LARGEINT 4"},
      {bftDouble, "-2.5", "round", "LARGEINT -3"},
      {bftDouble, "-2.4", "round", "LARGEINT -2"},
      {bftDouble, "1e30", "round", "Range"},
      {bftDouble, nullptr, "round", "LARGEINT NULL"},
      {bftDouble, "-2.9", "trunc", "LARGEINT -2"},
      {bftInteger, "0", "not", "INTEGER -1"},
      {bftByte, "0", "not", "BYTE 255"},
      {bftBoolean, "false", "not", "LOGICAL True"},
      {bftDouble, "1", "not", "E11647"},
  };
  for (const auto& c : cases) {
    V x(c.t, c.x);
    TACRVariant& X = x.v;
    const std::string op = c.op;
    // A misspelt operation name matches no branch and leaves X unchanged, so keep the names in the
    // table and here in step.
    auto run = [&] {
      if (op == "neg") X.Negate();
      if (op == "abs") X.Abs();
      if (op == "sign") X.Sign();
      if (op == "ceil") X.Ceil();
      if (op == "floor") X.Floor();
      if (op == "round") X.Round();
      if (op == "trunc") X.Trunc();
      if (op == "not") X.BitNot();
    };
    EXPECT_EQ(Outcome(run, X), c.expected) << op << " " << (c.x ? c.x : "NULL");
  }
}

TEST(VariantMath, RoundAndTruncToDigits) {
  // `dt` is the type in which the digit count is passed: integer, string and double are all
  // accepted. Rounding 2.567 to 2 digits gives 2.57 and truncating gives 2.56; truncation goes
  // toward zero, so -2.567 becomes -2.56.
  struct Case {
    const char* x;
    TACRBaseFieldType dt;
    const char* digits;
    bool round;
    long double expected;
  } cases[] = {
      {"2.567", bftInteger, "2", true, 2.57L},    {"2.567", bftVarchar, "2", true, 2.57L},
      {"-2.567", bftDouble, "2", true, -2.57L},   {"2.567", bftInteger, "2", false, 2.56L},
      {"-2.567", bftInteger, "2", false, -2.56L}, {"1234.5", bftInteger, "0", true, 1235.0L},
  };
  for (const auto& c : cases) {
    V x(bftDouble, c.x), d(c.dt, c.digits);
    if (c.round) {
      // With a digit count the result is EXTENDED, even for 0 digits, unlike the plain Round,
      // which returns LARGEINT.
      x.v.Round(&d.v);
    } else {
      x.v.Trunc(&d.v);
    }
    EXPECT_EQ(x.v.DataType(), bftExtended);
    // Compared with a tolerance, since 2.57 has no exact binary form.
    EXPECT_NEAR(static_cast<double>(x.v.GetAsExtended()), static_cast<double>(c.expected), 1e-12) << c.x;
  }
  V x(bftDouble, "1.5"), ten(bftInteger, "10");
  EXPECT_THROW(x.v.Round(&ten.v), ERangeError);
}

TEST(VariantMath, BitsAndShifts) {
  // A right shift fills with zeros: -8 is 0xFFFFFFF8, and one step gives 0x7FFFFFFC = 2147483644.
  // That does not fit SMALLINT, hence the range error there. INTEGER shift counts wrap at 32, so
  // 33 acts as 1 and -1 as 31. LARGEINT counts do not wrap at 64: shifting by 64 or by 127 leaves
  // 0. The result must fit the operand type, so 1 shl 7 is 128 for a BYTE but out of range for a
  // SHORTINT. Each operation refuses a double with its own code.
  struct Case {
    TACRBaseFieldType xt;
    const char* x;
    const char* op;
    TACRBaseFieldType yt;
    const char* y;
    const char* expected;
  } cases[] = {
      {bftInteger, "12", "and", bftInteger, "10", "INTEGER 8"},
      {bftInteger, "12", "or", bftInteger, "10", "INTEGER 14"},
      {bftInteger, "12", "xor", bftInteger, "10", "INTEGER 6"},
      {bftBoolean, "true", "and", bftBoolean, "false", "LOGICAL False"},
      {bftBoolean, "true", "xor", bftBoolean, "false", "LOGICAL True"},
      {bftDouble, "1", "and", bftInteger, "1", "E11645"},
      {bftDouble, "1", "or", bftInteger, "1", "E11646"},
      {bftDouble, "1", "xor", bftInteger, "1", "E11650"},
      {bftInteger, "5", "and", bftInteger, nullptr, "INTEGER NULL"},
      {bftSmallInt, "-8", "shr", bftSmallInt, "1", "Range"},
      {bftInteger, "-8", "shr", bftInteger, "1", "INTEGER 2147483644"},
      {bftInteger, "1", "shl", bftInteger, "33", "INTEGER 2"},
      {bftInteger, "1", "shl", bftInteger, "-1", "INTEGER -2147483648"},
      {bftShortInt, "1", "shl", bftShortInt, "7", "Range"},
      {bftByte, "1", "shl", bftByte, "7", "BYTE 128"},
      {bftLargeInt, "1", "shl", bftLargeInt, "63", "LARGEINT -9223372036854775808"},
      {bftLargeInt, "1", "shl", bftLargeInt, "64", "LARGEINT 0"},
      {bftLargeInt, "-1", "shr", bftLargeInt, "127", "LARGEINT 0"},
      {bftLargeInt, "-1", "shr", bftLargeInt, "60", "LARGEINT 15"},
      {bftDouble, "1", "shl", bftInteger, "1", "E11648"},
      {bftDouble, "1", "shr", bftInteger, "1", "E11649"},
  };
  for (const auto& c : cases) {
    V x(c.xt, c.x), y(c.yt, c.y);
    TACRVariant& X = x.v;
    const std::string op = c.op;
    auto run = [&] {
      if (op == "and") X.BitAnd(y.v);
      if (op == "or") X.BitOr(y.v);
      if (op == "xor") X.BitXor(y.v);
      if (op == "shl") X.ShiftLeft(y.v);
      if (op == "shr") X.ShiftRight(y.v);
    };
    EXPECT_EQ(Outcome(run, X), c.expected) << c.x << " " << op << " " << (c.y ? c.y : "NULL");
  }
}

TEST(VariantMath, HexText) {
  // Mode 0 writes bare upper-case digits, mode 1 puts "$" before them, and mode 2 writes "0x" with
  // lower-case digits. A BYTE gives 2 digits, while a SHORTINT is first widened to 32 bits, so -1
  // gives 8. Text shows its bytes in memory order, so wide "A" is 4100. A double gives NULL of
  // type CHAR, but a NULL input keeps its own type.
  struct Case {
    TACRBaseFieldType t;
    const char* x;
    int mode;
    const char* expected;
  } cases[] = {
      {bftInteger, "255", 2, "CHAR '0x000000ff'"},
      {bftVarchar, "AB", 1, "CHAR '$4142'"},
      {bftShortInt, "-1", 0, "CHAR 'FFFFFFFF'"},
      {bftByte, "10", 0, "CHAR '0A'"},
      {bftLargeInt, "-1", 1, "CHAR '$FFFFFFFFFFFFFFFF'"},
      {bftWideVarchar, "A", 0, "CHAR '4100'"},
      {bftDouble, "1", 1, "CHAR NULL"},
      {bftInteger, nullptr, 1, "INTEGER NULL"},
  };
  for (const auto& c : cases) {
    V x(c.t, c.x);
    EXPECT_EQ(Outcome([&] { x.v.ToHex(c.mode); }, x.v), c.expected) << (c.x ? c.x : "NULL");
  }
}

TEST(VariantMath, RandomStaysInItsRange) {
  // Repeats to test the bounds, not the distribution. Without an argument the result is EXTENDED,
  // from 0 up to but not including 1.
  for (int i = 0; i < 200; ++i) {
    TACRVariant x;
    x.SetAsInteger(1);
    x.Random();
    ASSERT_EQ(x.DataType(), bftExtended);
    EXPECT_GE(x.GetAsExtended(), 0.0L);
    EXPECT_LT(x.GetAsExtended(), 1.0L);
    TACRVariant r, range;
    r.SetAsInteger(1);
    // The range is given as text on purpose: Random converts its argument to INTEGER in place, and
    // the result runs from 0 to 9, leaving out the range value itself.
    range.SetAsString("10");
    r.Random(&range);
    ASSERT_EQ(r.DataType(), bftInteger);
    EXPECT_EQ(range.DataType(), bftInteger);
    EXPECT_GE(r.GetAsInteger(), 0);
    EXPECT_LT(r.GetAsInteger(), 10);
  }
}

}  // namespace
}  // namespace acr
