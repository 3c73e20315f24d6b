/*
 * Evaluates the function nodes of an SQL expression tree: arithmetic, text, dates, casts, BLOB
 * literals, autoincrement values, aggregates and sub-queries. Evaluate asks the child nodes first,
 * leaves the result in the node's own Value and returns a reference to it, so a result lasts until
 * the node is evaluated again. Running totals and aggregates also carry state from row to row: for
 * aggregates, SelectGroup picks the group, AccumulateAggregates takes in a row and Evaluate reads
 * the result. Last autoincrement values, and sub-queries without a usable Context, depend on
 * process-wide hooks that must be installed first.
 */
#include "engine/sql/ACRExprFunctions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "engine/foundation/ACRBinaryText.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/sql/ACRFieldLists.h"
#include "engine/sql/ACRSQLCommand.h"
#include "engine/sql/ACRSQLDataSets.h"
#include "platform/Collation.h"
#include "platform/Utf16.h"

namespace acr {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx. The cast to unsigned keeps the mask independent
// of whether char is signed.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int32_t Utf8Chars(const std::string& s) {
  // Counts lead bytes only, so a character of several bytes counts once: "é" is two bytes and adds
  // 1.
  int32_t n = 0;
  for (char c : s) n += IsContinuation(c) ? 0 : 1;
  return n;
}

// Byte offset of character `index` (0-based); the size when past the end.
size_t Utf8Offset(const std::string& s, int64_t index) {
  size_t i = 0;
  for (int64_t k = 0; k < index && i < s.size(); ++k) {
    // Steps over a lead byte and then its continuation bytes, so the offset falls between
    // characters. In "éa", index 1 gives byte 2 and index 5 gives the size, 3.
    ++i;
    while (i < s.size() && IsContinuation(s[i])) ++i;
  }
  return i;
}

// An integer value read in its own type, widened without loss.
int64_t IntegerOf(const TACRVariant& v) {
  // The caller must have checked that the value is an integer: whatever is not listed here is read
  // as a 64-bit integer.
  switch (v.DataType()) {
    case bftShortInt:
      return v.GetAsShortInt();
    case bftSmallInt:
      return v.GetAsSmallInt();
    case bftInteger:
      return v.GetAsInteger();
    case bftByte:
      return v.GetAsByte();
    case bftWord:
      return v.GetAsWord();
    case bftCardinal:
      return v.GetAsCardinal();
    default:
      return v.GetAsLargeInt();
  }
}

// Whether an integer value lies in the range of integer type `t`.
bool IntegerFits(const TACRVariant& v, TACRBaseFieldType t) {
  // Widening to 64 bits first lets signed and unsigned targets share one comparison: -1 fails the
  // lower bound of a byte, and 300 fails its upper bound of 255.
  const int64_t x = IntegerOf(v);
  switch (t) {
    case bftShortInt:
      return x >= INT8_MIN && x <= INT8_MAX;
    case bftSmallInt:
      return x >= INT16_MIN && x <= INT16_MAX;
    case bftInteger:
      return x >= INT32_MIN && x <= INT32_MAX;
    case bftByte:
      return x >= 0 && x <= UINT8_MAX;
    case bftWord:
      return x >= 0 && x <= UINT16_MAX;
    case bftCardinal:
      return x >= 0 && x <= UINT32_MAX;
    // What remains is the 64-bit integer, which holds whatever IntegerOf returns.
    default:
      return true;
  }
}

bool IsFloatAdvanced(TACRAdvancedFieldType t) {
  return t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency;
}

void SetText(TACRVariant& v, const std::string& s) {
  // Clear sets the type before the text goes in, so a Value left from an earlier row with another
  // type does not decide the type of this result.
  v.Clear(bftVarchar);
  v.SetAsString(s);
}

void SetWideText(TACRVariant& v, const std::u16string& s) {
  v.Clear(bftWideVarchar);
  v.SetAsWideString(s);
}

// Cuts characters with codes up to 32, which takes tabs and line breaks as well as blanks. The
// cast to the unsigned character type matters for UTF-8: byte 0xC3 is negative as a signed char
// and would otherwise be cut as if it were a blank.
template <class S>
S TrimText(const S& s, bool left, bool right) {
  size_t a = 0, b = s.size();
  if (left)
    while (a < b &&
           static_cast<uint32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[a])) <= 32)
      ++a;
  if (right)
    while (b > a &&
           static_cast<uint32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[b - 1])) <= 32)
      --b;
  return s.substr(a, b - a);
}

TDateTime NowDateTime() {
  const auto now = std::chrono::system_clock::now();
  // The seconds and the milliseconds below both come from the one reading in `now`; a second
  // reading could fall into the next second and give a time that never was.
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm lt{};
  // localtime_r fills the caller's own structure, so threads evaluating expressions at the same
  // time do not share a buffer.
  localtime_r(&t, &lt);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // tm_year counts from 1900 and tm_mon from 0. tm_sec may be 60 in a leap second, which is held
  // at 59.
  return EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) +
         EncodeTime(lt.tm_hour, lt.tm_min, std::min(lt.tm_sec, 59), static_cast<int>(ms));
}

// A float sum, product or quotient past the range of its type is an overflow, and one without a
// defined result (an infinity less itself) an invalid operation: never a value that a table stores
// and comparisons order as a number.
void RefuseNonFinite(const TACRVariant& v) {
  // NULL, text and integers have no infinity or NaN to look for and pass unchanged.
  if (v.IsNull() || !v.IsNumeric() || v.IsInteger()) return;
  const long double x = v.GetAsExtended();
  if (std::isnan(x)) throw EInvalidOp();
  if (std::isinf(x)) throw EOverflow();
}

TACRAutoincTableOpener& AutoincOpener() {
  // A static inside a function is built on first use, so a hook can be installed during start-up
  // whatever the order in which files are initialised.
  static TACRAutoincTableOpener opener;
  return opener;
}

TACRSubQueryEvaluator& SubQueryEvaluator() {
  static TACRSubQueryEvaluator evaluator;
  return evaluator;
}

}  // namespace

// --- Arithmetic ----------------------------------------------------------------------

TACRVariant& TACRExprNodeArithmetic::Evaluate() {
  // Each call evaluates the child again; nothing is cached here. A case that calls arg twice for
  // the same index evaluates that operand twice.
  auto arg = [this](size_t i) -> TACRVariant& { return Children[i]->Evaluate(); };
  switch (Operator) {
    case opAdd:
      // Folds the operands from left to right in Value, so a node may hold more than two. At least
      // one child is required.
      CopyValue(Value, arg(0));
      for (size_t i = 1; i < Children.size(); ++i) {
        const TACRVariant& y = arg(i);
        // Numbers: NULL on either side gives NULL, whichever side it is on.
        if (!Value.IsText() && !y.IsText() && (Value.IsNull() || y.IsNull())) {
          // The loop goes on after a NULL: the operands that follow are still evaluated, and a
          // later text operand still reaches Add.
          Value.SetNull();
          continue;
        }
        Value.Add(y);
      }
      // One check after the loop is enough for floats, since an infinity or NaN reached on the way
      // cannot turn finite again through further additions.
      RefuseNonFinite(Value);
      break;
    case opNegate:
      CopyValue(Value, arg(0)), Value.Negate();
      break;
    case opMultiply:
      CopyValue(Value, arg(0));
      for (size_t i = 1; i < Children.size(); ++i) Value.Multiply(arg(i));
      RefuseNonFinite(Value);
      break;
    case opDivide:
      CopyValue(Value, arg(0)), Value.Divide(arg(1));
      // A quotient past the range is a division error, as division by zero is.
      try {
        // The check raises its own overflow or invalid-operation error; catching it here gives the
        // failure the division code while keeping the message.
        RefuseNonFinite(Value);
      } catch (const ERuntimeError& e) {
        RaiseACR(30128, e.what());
      }
      break;
    case opAbs:
      CopyValue(Value, arg(0)), Value.Abs();
      break;
    case opCeil:
      CopyValue(Value, arg(0)), Value.Ceil();
      break;
    case opFloor:
      CopyValue(Value, arg(0)), Value.Floor();
      break;
    case opSign:
      CopyValue(Value, arg(0)), Value.Sign();
      break;
    case opBitNot:
      CopyValue(Value, arg(0)), Value.BitNot();
      break;
    case opMod:
    case opPower:
      CopyValue(Value, arg(0));
      // The right operand is copied so that it can be tested for NULL and then used without
      // evaluating the child a second time.
      CopyValue(scratch_, arg(1));
      // NULL on either side gives NULL (the value routine would read a NULL divisor).
      if (scratch_.IsNull()) {
        Value.SetNull();
        break;
      }
      // A remainder by zero is the division error "/" raises, with its code; a
      // power without a real result (a fractional power of a negative number)
      // is raised as 0.0 / 0.0 is, never handed on as a NaN that compares as a number.
      try {
        Operator == opMod ? Value.Modulo(scratch_) : Value.Power(scratch_);
      } catch (const ERuntimeError& e) {
        RaiseACR(30128, e.what());
      }
      if (!Value.IsNull() && Value.IsNumeric() && !Value.IsInteger() && std::isnan(Value.GetAsExtended()))
        RaiseACR(30128, EInvalidOp().what());
      break;
    case opRandom:
      if (Children.empty()) {
        Value.Random(nullptr);
      } else {
        CopyValue(scratch_, arg(0));
        if (scratch_.IsNull()) {
          // A NULL limit gives a NULL integer and draws no random number.
          Value.Clear(bftInteger);
        } else {
          Value.Random(&scratch_);
        }
      }
      break;
    case opRound:
    case opTrunc: {
      CopyValue(Value, arg(0));
      // The number of digits is optional: a null pointer stands for "not given", which differs
      // from a digits operand that is NULL and makes the result NULL.
      const TACRVariant* digits = Children.size() > 1 ? &arg(1) : nullptr;
      if (digits != nullptr && digits->IsNull()) {
        Value.Clear(bftExtended);
      } else {
        Operator == opRound ? Value.Round(digits) : Value.Trunc(digits);
      }
      break;
    }
    case opBitAnd:
      CopyValue(Value, arg(0)), Value.BitAnd(arg(1));
      break;
    case opBitOr:
      CopyValue(Value, arg(0)), Value.BitOr(arg(1));
      break;
    case opXor:
      CopyValue(Value, arg(0)), Value.BitXor(arg(1));
      break;
    case opShl:
      CopyValue(Value, arg(0)), Value.ShiftLeft(arg(1));
      break;
    case opShr:
      CopyValue(Value, arg(0)), Value.ShiftRight(arg(1));
      break;
    case opHex: {
      CopyValue(Value, arg(0));
      // A mode that is missing or NULL counts as 0. The mode operand is evaluated once for the
      // NULL test and again for its number.
      const int32_t mode = Children.size() > 1 && !arg(1).IsNull() ? arg(1).GetAsInteger() : 0;
      if (!Value.IsNull()) Value.ToHex(mode);
      break;
    }
    case opCumSum:
    case opCumProd:
      // Unlike the other cases, this one adds to what Value already holds, so each evaluation
      // counts as another row. Evaluating the node twice for one row would count that row twice.
      EvaluateRunning();
      break;
    default:
      // An operator without a case here is refused, so adding an arithmetic operator means adding
      // its case above and, if its type is not the base class's, one in GetDataType.
      RaiseACR(30121, GetOperatorName(Operator));
  }
  return Value;
}

// The running result lives in Value; RunningTotal marks that a first row was seen and holds the
// last operand that was not NULL. Resetting RunningTotal starts a new total. For a sum, the rows
// 3, NULL, 4 give 3, 3, 7.
void TACRExprNodeArithmetic::EvaluateRunning() {
  const bool sum = Operator == opCumSum;
  if (Children.empty())
    throw EACRException::CreateFmt(
        sum ? 11766 : 11767,
        "Invalid number of parameters in expression. Operator = %s, Children.Count = "
        "%d, Expected Children.Count = %d",
        {GetOperatorName(Operator), 0, 1});
  const TACRVariant& x = Children[0]->Evaluate();
  // NULL passes this test whatever its type, because a NULL row only leaves the total as it is.
  if (!x.IsNull() && !x.IsNumeric()) RaiseACR(sum ? 11765 : 11768, GetOperatorName(Operator));
  if (!RunningTotal) {
    // The first row starts the total explicitly: 0 or 1 for a NULL, else the
    // value itself in the result type.
    RunningTotal = std::make_unique<TACRVariant>();
    RunningTotal->Assign(x, true);
    const bool integer = x.IsInteger();
    if (x.IsNull()) {
      if (integer) {
        // The starting value is the one that changes nothing: 0 for a sum, 1 for a product. A
        // product over NULL, 5, 2 gives 1, 5, 10.
        Value.Clear(bftLargeInt), Value.SetAsLargeInt(sum ? 0 : 1);
      } else {
        Value.Clear(bftExtended), Value.SetAsExtended(sum ? 0 : 1);
      }
    } else {
      Value.Assign(x, true);
      // The total of a narrow integer column is kept in 64 bits from the first row, which matches
      // the type GetDataType reports and leaves room for the total to grow.
      if (integer) Value.ConvertTo(bftLargeInt);
    }
    return;
  }
  // Value is not touched, so the row shows the total reached so far.
  if (x.IsNull()) return;
  RunningTotal->Assign(x, true);
  sum ? Value.Add(x) : Value.Multiply(x);
  RefuseNonFinite(Value);
}

TACRAdvancedFieldType TACRExprNodeArithmetic::GetDataType() {
  // A node without children gives an unknown type here instead of an access past the end of
  // Children.
  auto childType = [this] { return Children.empty() ? aftUnknown : Children[0]->GetDataType(); };
  switch (Operator) {
    case opNegate:
    case opAbs:
    case opSign:
    case opBitNot:
      return childType();
    case opCeil:
    case opFloor:
      return aftInteger;
    case opMod:
      return aftLargeInt;
    case opPower:
      // The type of the base alone decides; the exponent is not looked at.
      return IsIntegerType(AdvancedToBaseFieldType(childType())) ? aftLargeInt : aftExtended;
    case opRandom:
      return Children.empty() ? aftExtended : aftInteger;
    case opRound:
    case opTrunc:
      // With a digits operand decimals may remain, so the type is a float; without one the result
      // is a whole number.
      return Children.size() > 1 ? aftExtended : aftLargeInt;
    case opHex:
      return aftChar;
    case opCumSum:
    case opCumProd: {
      if (Children.empty()) return aftUnknown;
      const TACRAdvancedFieldType t = childType();
      // Float operands keep their own type and other operands are totalled as 64-bit integers, in
      // line with EvaluateRunning.
      return IsFloatAdvanced(t) ? t : aftLargeInt;
    }
    default:
      return TACRExprNode::GetDataType();
  }
}

// --- Strings ----------------------------------------------------------------------------

TACRVariant& TACRExprNodeStringFunction::Evaluate() {
  if (Operator == opConcat) {
    bool wide = false;
    // The |= does not short-circuit, so every child is evaluated here, even after a wide one is
    // found. The second loop relies on that.
    for (auto& c : Children) wide |= c->Evaluate().IsWideText();
    std::string ansi;
    std::u16string w;
    for (auto& c : Children) {
      // Reads the result the first loop left in the child instead of evaluating it again, which
      // would repeat costly or changing operands such as a sub-query or a random number.
      const TACRVariant& v = c->Value;
      // NULL operands are skipped and do not make the result NULL: 'a', NULL, 'b' gives 'ab'.
      if (v.IsNull()) continue;
      wide ? void(w += v.GetAsWideString()) : void(ansi += v.GetAsString());
    }
    wide ? SetWideText(Value, w) : SetText(Value, ansi);
    return Value;
  }
  // The test relies on the string operators standing together in the enumeration, from opConcat to
  // opSubstring.
  if (Operator < opConcat || Operator > opSubstring) RaiseACR(30131, GetOperatorName(Operator));
  const TACRVariant& s = Children[0]->Evaluate();
  const bool wide = s.IsWideText();
  switch (Operator) {
    case opUpper:
    case opLower:
    case opTrim:
    case opLTrim:
    case opRTrim: {
      if (s.IsNull()) {
        // A NULL keeps the text type of its operand; a NULL number or date becomes a NULL Varchar,
        // since these functions return text.
        Value.Clear(s.IsText() ? s.DataType() : bftVarchar);
        break;
      }
      const bool l = Operator == opTrim || Operator == opLTrim, r = Operator == opTrim || Operator == opRTrim;
      if (wide) {
        const std::u16string t = s.GetAsWideString();
        SetWideText(Value, Operator == opUpper   ? platform::UpperCaseWide(t)
                           : Operator == opLower ? platform::LowerCaseWide(t)
                                                 : TrimText(t, l, r));
      } else {
        const std::string t = s.GetAsString();
        SetText(Value, Operator == opUpper   ? platform::UpperCaseAnsi(t)
                       : Operator == opLower ? platform::LowerCaseAnsi(t)
                                             : TrimText(t, l, r));
      }
      break;
    }
    case opLength: {
      int32_t n = 0;
      // Narrow text is counted in UTF-8 characters, BLOBs and wide text by the variant's own
      // length. A NULL operand has length 0, not NULL.
      if (!s.IsNull()) n = s.IsBLOB() || wide ? s.GetLength() : Utf8Chars(s.GetAsString());
      Value.SetAsInteger(std::max(n, 0));
      break;
    }
    case opPos: {
      const TACRVariant& in = Children[1]->Evaluate();
      // 0 stands for "not found" and also answers a NULL on either side.
      int32_t pos = 0;
      if (!s.IsNull() && !in.IsNull()) {
        // One wide operand is enough for both to be searched as UTF-16; the position then counts
        // UTF-16 units.
        if (wide || in.IsWideText()) {
          const size_t p = in.GetAsWideString().find(s.GetAsWideString());
          pos = p == std::u16string::npos ? 0 : static_cast<int32_t>(p) + 1;
        } else {
          const std::string hay = in.GetAsString();
          const size_t p = hay.find(s.GetAsString());
          // The byte position becomes a character position by counting the text before the match.
          // Finding "b" in "éab" gives byte 3, two characters before it, and so position 3.
          pos = p == std::string::npos ? 0 : Utf8Chars(hay.substr(0, p)) + 1;
        }
      }
      Value.SetAsInteger(pos);
      break;
    }
    case opSubstring: {
      // The start is evaluated before the NULL test on the text, so an error in it is raised even
      // when the text is NULL.
      int64_t start = Children[1]->Evaluate().GetAsLargeInt();
      if (s.IsNull()) {
        Value.Clear(s.IsText() ? s.DataType() : bftVarchar);
        break;
      }
      const std::string text = wide ? std::string() : s.GetAsString();
      const std::u16string wtext = wide ? s.GetAsWideString() : std::u16string();
      // Start and count are measured in characters for narrow text and in UTF-16 units for wide
      // text, as LENGTH measures them.
      const int64_t length = wide ? static_cast<int64_t>(wtext.size()) : Utf8Chars(text);
      int64_t count = Children.size() > 2 ? Children[2]->Evaluate().GetAsLargeInt() : length;
      // A start below 1 moves to 1 without shortening the count, so start -1 with count 3 gives
      // the first three characters.
      if (start < 1) start = 1;
      // A start past the end cuts nothing: it stays one past the last character.
      if (start > length || count <= 0) start = length + 1, count = 0;
      // Limits the count to what is left. For 'hello' with start 4 and count 5, the length is 5,
      // the count becomes min(5, 2) = 2, and the result is 'lo'.
      count = std::min(count, length - start + 1);
      if (wide) {
        SetWideText(Value, wtext.substr(static_cast<size_t>(start - 1),
                                        static_cast<size_t>(std::max<int64_t>(count, 0))));
      } else {
        // Both ends are turned from characters into byte offsets, so the cut cannot split a UTF-8
        // character.
        const size_t a = Utf8Offset(text, start - 1),
                     b = Utf8Offset(text, start - 1 + std::max<int64_t>(count, 0));
        SetText(Value, text.substr(a, b - a));
      }
      break;
    }
    default:
      break;
  }
  return Value;
}

TACRAdvancedFieldType TACRExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case opConcat: {
      // The result is text whatever its operands are (text and a date have the date as their
      // common type): wide text when an operand is wide.
      const TACRAdvancedFieldType common = TACRExprNode::GetDataType();
      if (IsTextBaseType(AdvancedToBaseFieldType(common))) return common;
      bool wide = false;
      for (auto& c : Children) wide |= IsWideBaseType(AdvancedToBaseFieldType(c->GetDataType()));
      return wide ? aftWideVarchar : aftVarchar;
    }
    case opLength:
    case opPos:
      return aftInteger;
    default: {
      // The functions work on the text of a number or a date: the result stays that text, which
      // the number's or date's own type could not always hold (SUBSTRING of a date).
      const TACRAdvancedFieldType t = Children[0]->GetDataType();
      return IsTextBaseType(AdvancedToBaseFieldType(t)) ? t : aftVarchar;
    }
  }
}

int32_t TACRExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case opConcat: {
      // An operand without a text size (a number, a date) counts 1024, as it does for "+": its
      // text is not cut off.
      int32_t sum = 0;
      for (auto& c : Children) {
        const int32_t size = c->GetDataSize();
        // The sum is an upper bound in which a text operand counts with its declared size: a text
        // of 20 and a number give 1044.
        sum += size <= 0 ? 1024 : size;
      }
      return sum;
    }
    case opLength:
    case opPos:
      return 0;
    default:
      return IsTextBaseType(AdvancedToBaseFieldType(Children[0]->GetDataType())) ? Children[0]->GetDataSize()
                                                                                 : 1024;
  }
}

// --- Dates ------------------------------------------------------------------------------

TACRExprNodeDateFunction::TACRExprNodeDateFunction(uint8_t op, const std::string& format)
    : TACRExprNode(op), FormatText(format) {
  // Only these two operators have a formatter; Evaluate and GetDataSize use it for them without a
  // test, and Dump tests for it first.
  if (op == opToDate || op == opToString) Formatter = std::make_unique<TDateFormater>(format);
}

TACRVariant& TACRExprNodeDateFunction::Evaluate() {
  static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
  // Relies on the date operators standing together in the enumeration, from opSysDate to
  // opMSecond.
  if (Operator < opSysDate || Operator > opMSecond) RaiseACR(30130, GetOperatorName(Operator));
  switch (Operator) {
    case opSysDate:
      Value.Clear(bftDateTime), Value.SetAsDateTime(NowDateTime());
      return Value;
    case opCurrentDate:
      Value.Clear(bftDate), Value.SetAsDate(NowDateTime());
      return Value;
    case opCurrentTime:
      Value.Clear(bftTime), Value.SetAsTime(NowDateTime());
      return Value;
    case opToDate: {
      Value.Clear(bftDateTime);
      const TACRVariant& s = Children[0]->Evaluate();
      if (s.IsNull()) return Value;
      const TDateTime d = Formatter->StrToDate(s.GetAsString());
      Value.SetAsDateTime(d);
      // The whole part of a date-time is the day and the fraction is the time. 0.25 has no day and
      // becomes a time, 45000 has no fraction and becomes a date, and 45000.5 stays a date-time.
      // Exactly 0 is kept out of the first test and becomes a date.
      if (d != 0 && std::trunc(d) == 0) Value.ConvertTo(bftTime);
      if (d == std::trunc(d)) Value.ConvertTo(bftDate);
      return Value;
    }
    case opToString: {
      Value.Clear(bftVarchar);
      const TACRVariant& v = Children[0]->Evaluate();
      if (!v.IsNull()) Value.SetAsString(Formatter->DateToStr(v.GetAsDateTime()));
      return Value;
    }
    default:
      break;
  }
  // The operators handled above return before this point; those left read their first child, so a
  // node without one is refused here.
  if (Children.empty()) RaiseACR(11606, GetOperatorDumpName(Operator));
  const TACRVariant& v = Children[0]->Evaluate();
  const bool name = Operator == opDayName || Operator == opMonthName;
  if (v.IsNull()) {
    // A NULL date gives a NULL of the type the function returns for other dates, a text for names
    // and a word for numbers.
    Value.Clear(name ? bftVarchar : bftWord);
    return Value;
  }
  const TDateTime dt = v.GetAsDateTime();
  const TDateTimeParts p = DecodeDateTime(dt);
  int word = 0;
  switch (Operator) {
    case opYear:
      word = p.Year;
      break;
    case opQuarter:
      // Whole-number division groups the months by three: May gives (5 - 1) / 3 + 1 = 2, December
      // gives 11 / 3 + 1 = 4.
      word = (p.Month - 1) / 3 + 1;
      break;
    case opMonth:
      word = p.Month;
      break;
    case opDay:
      word = p.Day;
      break;
    case opWeekDay:
      word = DayOfWeek(dt);
      break;
    case opDayOfWeek:
      word = DayOfTheWeek(dt);
      break;
    case opDayName:
      // DayOfWeek counts from 1 for Sunday, while the table starts at index 0; the order of kDays
      // depends on that.
      SetText(Value, kDays[DayOfWeek(dt) - 1]);
      return Value;
    case opMonthName:
      SetText(Value, kMonths[p.Month - 1]);
      return Value;
    case opHour:
      word = p.Hour;
      break;
    case opMinute:
      word = p.Minute;
      break;
    case opSecond:
      word = p.Second;
      break;
    case opMSecond:
      word = p.MSec;
      break;
    default:
      break;
  }
  Value.Clear(bftWord);
  Value.SetAsWord(static_cast<uint16_t>(word));
  return Value;
}

TACRAdvancedFieldType TACRExprNodeDateFunction::GetDataType() {
  if (Operator < opSysDate || Operator > opMSecond) RaiseACR(30287, GetOperatorName(Operator));
  switch (Operator) {
    case opSysDate:
    case opCurrentDate:
    case opCurrentTime:
    case opToDate:
      // The type is asked for before any text is read, so it is the general date-time, although
      // Evaluate may narrow a single value to a date or a time.
      return aftDateTime;
    case opToString:
    case opDayName:
    case opMonthName:
      return aftVarchar;
    default:
      return aftWord;
  }
}

int32_t TACRExprNodeDateFunction::GetDataSize() {
  if (Operator == opToString) return Formatter->GetMaxLength();
  // The longest English names, "Wednesday" and "September", have 9 letters.
  if (Operator == opDayName || Operator == opMonthName) return 9;
  return 0;
}

std::string TACRExprNodeDateFunction::Dump() const {
  std::string s = TACRExprNode::Dump();
  // Puts the format before the closing bracket that ends the base class's dump, so it reads as the
  // last argument.
  if (Formatter) s.insert(s.size() - 1, (Children.empty() ? "'" : ", '") + FormatText + "'");
  return s;
}

// --- CAST ---------------------------------------------------------------------------------

TACRExprNodeCast::TACRExprNodeCast(std::unique_ptr<TACRExprNode> operand, TACRAdvancedFieldType targetType)
    : TACRExprNode(opCast), TargetType(targetType) {
  AddChild(std::move(operand));
}

TACRVariant& TACRExprNodeCast::Evaluate() {
  Value.Assign(Children[0]->Evaluate(), true);
  const TACRBaseFieldType target = AdvancedToBaseFieldType(TargetType);
  // The value conversion keeps the low bits of an integer stored into a narrower
  // integer type; a CAST refuses what does not fit, as it does for text and floats.
  if (!Value.IsNull() && Value.IsInteger() && IsIntegerType(target) && !IntegerFits(Value, target))
    RaiseACR(30051, BaseFieldTypeToName(Value.DataType()), BaseFieldTypeToName(target));
  Value.ConvertTo(target);
  return Value;
}

std::string TACRExprNodeCast::Dump() const {
  return "CAST(" + Children[0]->Dump() + " AS " + std::string(AdvancedFieldTypeToName(TargetType)) + ")";
}

// --- TOBLOB -------------------------------------------------------------------------------

TACRExprNodeBLOBFunction::TACRExprNodeBLOBFunction(const std::string& text, int32_t format)
    : TACRExprNode(opToBlob, false, false) {
  void* block = nullptr;
  try {
    // The literal is decoded once, when the node is built, so malformed text is refused before any
    // row is read. Format 1 is hexadecimal; any other number is taken as MIME64.
    block = format == 1 ? HexToBuffer(text) : MIME64ToBuffer(text);
  } catch (const std::exception&) {
    RaiseACR(11344, text, format);
  }
  Value.Clear(bftBLOB);
  // The decoders return no length, so it is taken from the memory manager; the block must
  // therefore be one this manager allocated. With no block, the value stays a cleared BLOB.
  if (block != nullptr) Value.AttachBuffer(block, static_cast<int32_t>(ACRMemoryManager().GetMemSize(block)));
}

TACRVariant& TACRExprNodeBLOBFunction::Evaluate() {
  if (Operator != opToBlob) RaiseACR(11343, GetOperatorName(Operator));
  // There is nothing to compute for a row: the constructor has already filled Value.
  return Value;
}

// --- LASTAUTOINC ----------------------------------------------------------------------------

void SetAutoincTableOpener(TACRAutoincTableOpener opener) { AutoincOpener() = std::move(opener); }

TACRExprNodeSystem::TACRExprNodeSystem(std::string sessionName, std::string databaseName,
                                       std::string tableName, std::string fieldName, bool inMemory)
    : TACRExprNode(opLastAutoinc),
      SessionName(std::move(sessionName)),
      DatabaseName(std::move(databaseName)),
      TableName(std::move(tableName)),
      FieldName(std::move(fieldName)),
      InMemory(inMemory) {
  // The opener must be installed before such a node is built. The table is opened and the field
  // looked up here, so a wrong name fails at this point and not at the first row.
  if (!AutoincOpener()) RaiseACR(30339, "LASTAUTOINC", "TACRExprNodeSystem");
  Table = AutoincOpener()(SessionName, DatabaseName, TableName, InMemory);
  if (!Table) RaiseACR(30339, "LASTAUTOINC", "TACRExprNodeSystem");
  FieldType = Table->FieldType(FieldName);
  if (FieldType == aftUnknown) RaiseACR(30337, FieldName);
}

TACRVariant& TACRExprNodeSystem::Evaluate() {
  if (Operator != opLastAutoinc) RaiseACR(30338, GetOperatorName(Operator));
  Value.Clear(bftLargeInt);
  // The counter is read from the open table at each evaluation, so later inserts can show in the
  // result.
  Value.SetAsLargeInt(Table->GetLastAutoincValue(FieldName));
  return Value;
}

std::string TACRExprNodeSystem::Dump() const {
  return "LASTAUTOINC(" + std::string(InMemory ? "MEMORY " : "") +
         (DatabaseName.empty() ? "" : DatabaseName + " ") + TableName + ", " + FieldName + ")";
}

// --- Aggregates --------------------------------------------------------------------------------

bool IntegerValue(const TACRVariant& v, int64_t& out) {
  // On false the caller must not use `out`; AccumulateAggregates then adds through the variant
  // instead.
  if (v.IsNull() || v.Data() == nullptr) return false;
  // The value's own bytes: the type is known, so no conversion is asked for.
  return ReadExactInteger(v.Data(), v.DataType(), -1, out);
}

TACRExprNodeAggregated::TACRExprNodeAggregated(uint8_t op, bool distinct, bool descending)
    : TACRExprNode(op), Distinct(distinct), Descending(descending) {}

TACRExprNodeAggregated::~TACRExprNodeAggregated() = default;

void TACRExprNodeAggregated::ResetState(TGroupState& state) {
  state.count = 0;
  state.int_total = 0;
  state.int_total_used = false;
  state.parts.clear();
  state.separator.clear();
  // An empty group has nothing to join, so it counts as joined, and its cleared total is the
  // result.
  state.joined = true;
  state.total.Clear(bftUnknown);
  state.sum.Clear(bftUnknown);
  state.seen.reset();
  // Each group has its own set of seen values, so DISTINCT counts a value once per group and not
  // once per query.
  if (Distinct) state.seen = std::make_unique<TACRRecordComparison>(1, 100);
}

void TACRExprNodeAggregated::InitAggregates() {
  // Drops the groups but the first, which is then reset, so the node can be used for another run.
  groups_.resize(1);
  group_ = 0;
  ResetState(groups_.front());
  Value.Clear(bftUnknown);
}

void TACRExprNodeAggregated::SelectGroup(int32_t group) {
  // The group number must not be negative: the vector grows below until it has this index. Growing
  // may move the states, so a reference to one must not be kept across this call.
  const auto g = static_cast<size_t>(group);
  if (groups_.empty()) InitAggregates();
  while (groups_.size() <= g) ResetState(groups_.emplace_back());
  group_ = g;
}

TACRVariant& TACRExprNodeAggregated::Evaluate() {
  // With no rows taken in there is still one empty group, which gives a count of 0 and a NULL for
  // the other aggregates.
  if (groups_.empty()) InitAggregates();
  TGroupState& state = State();
  // Hands the fast integer sum to the variant that is read below. int_total_used stays set, so
  // more rows can follow this read and still add up the fast way.
  if (state.int_total_used) (Operator == opAvg ? state.sum : state.total).SetAsLargeInt(state.int_total);
  if (Operator == opGroupConcat && !state.joined) {
    // Ordered as values (9 before 10, dates by day), case-sensitively; equal values stay in
    // the order in which they came.
    std::stable_sort(state.parts.begin(), state.parts.end(), [this](const TACRVariant& a, const TACRVariant& b) {
      // Descending swaps the test instead of reversing the sorted list, so equal values keep their
      // order of arrival in both directions.
      return a.Compare(b, false, false, false) == (Descending ? cmpGreater : cmpLess);
    });
    std::string joined;
    for (size_t i = 0; i < state.parts.size(); ++i) {
      if (i > 0) joined += state.separator;
      joined += state.parts[i].GetAsString();
    }
    SetText(state.total, joined);
    // Reading again without new rows reuses the joined text; the next value taken in clears the
    // flag.
    state.joined = true;
  }
  switch (Operator) {
    case opCount:
    case opCountStar:
      Value.SetAsInteger(static_cast<int32_t>(state.count));
      break;
    case opAvg:
      if (state.count == 0 || state.sum.IsNull()) {
        Value.Clear(bftDouble);
      } else {
        // Only values that were counted divide the sum, so NULLs do not lower the average: 3,
        // NULL, 4 gives 7 / 2 = 3.5.
        Value.SetAsDouble(static_cast<double>(state.sum.GetAsExtended() / static_cast<long double>(state.count)));
      }
      break;
    default:
      if (state.total.IsNull())
        Value.Clear(state.total.DataType());
      else
        CopyValue(Value, state.total);
      break;
  }
  return Value;
}

void TACRExprNodeAggregated::AccumulateAggregates(int32_t rowCount) {
  if (groups_.empty()) InitAggregates();
  TGroupState& state = State();
  if (Operator == opCountStar) {
    // COUNT(*) reads no operand, so NULLs count too, and one call may stand for several rows.
    state.count += rowCount;
    return;
  }
  const TACRVariant& x = Children[0]->Evaluate();
  // Without DISTINCT there is no set and each value counts as new. The callers test for NULL
  // first, so a NULL does not reach the set.
  auto isNew = [&] {
    if (!state.seen) return true;
    state.seen->SetFieldValue(x, 0);
    state.seen->ComputeRowHash();
    return state.seen->IsNewRow();
  };
  switch (Operator) {
    case opCount:
      if (!x.IsNull() && isNew()) state.count += rowCount;
      break;
    case opSum:
    case opAvg: {
      if (!x.IsNull() && !x.IsNumeric())
        RaiseACR(Operator == opSum ? 30132 : 30133, GetOperatorName(Operator));
      // NULLs take no part: a group of only NULLs sums to NULL.
      if (x.IsNull() || !isNew()) break;
      TACRVariant& total = Operator == opSum ? state.total : state.sum;
      // Integers add up in an Int64 (as the total would, an Int64 from the first value on)
      // while the sum fits; an overflow or another type goes the variant's way, which raises
      // or widens as it always did.
      int64_t value = 0, sum = 0;
      // The fast way is open only while no variant total exists or the total is the integer one.
      // Once a float or an overflow has put a value into `total`, the rest of the group is added
      // there.
      if ((state.int_total_used || total.IsNull()) && IntegerValue(x, value) &&
          !__builtin_add_overflow(state.int_total, value, &sum)) {
        state.int_total = sum;
        state.int_total_used = true;
        state.count += rowCount;
        break;
      }
      if (state.int_total_used) {
        // Moves the sum so far into the variant before the value that did not fit is added: after
        // 5 and 7, a 1.5 finds 12 here and gives 13.5.
        total.SetAsLargeInt(state.int_total);
        state.int_total_used = false;
      }
      if (total.IsNull()) {
        total.Assign(x, true);
        // An integer start is widened to 64 bits so that later additions do not run out of the
        // column's narrower range.
        if (x.IsInteger()) total.ConvertTo(bftLargeInt);
      } else {
        total.Add(x);
        RefuseNonFinite(total);
      }
      state.count += rowCount;
      break;
    }
    case opMin:
    case opMax:
      if (state.total.IsNull()) {
        // Taken even when x is NULL: the total stays NULL but gains the operand's type, which
        // Evaluate uses for its NULL result. The next value that is not NULL replaces it.
        state.total.Assign(x, true);
      } else if (!x.IsNull()) {
        // DISTINCT is not consulted, since a repeated value cannot change a minimum or maximum.
        const TACRCompareResult r = x.Compare(state.total, false, CaseInsensitive, false);
        if ((Operator == opMin && r == cmpLess) || (Operator == opMax && r == cmpGreater))
          CopyValue(state.total, x);
      }
      break;
    case opGroupConcat: {
      if (x.IsNull() || !isNew()) break;
      // The values keep their own type, to be ordered as values when the text is joined.
      TACRVariant part;
      part.Assign(x, true);
      state.parts.push_back(std::move(part));
      // The separator is set again with each value, so the last one taken in decides it for the
      // whole text. A missing or NULL separator gives a comma.
      state.separator = ",";
      if (HasSeparator && Children.size() > 1) {
        const TACRVariant& s = Children[1]->Evaluate();
        if (!s.IsNull()) state.separator = s.GetAsString();
      }
      // The text is sorted and joined when it is read: doing that after every row made a group
      // of n rows cost n squared.
      state.joined = false;
      break;
    }
    default:
      break;
  }
}

TACRAdvancedFieldType TACRExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case opCount:
    case opCountStar:
      return aftInteger;
    case opAvg:
      return aftDouble;
    case opSum: {
      const TACRAdvancedFieldType t = Children[0]->GetDataType();
      // Matches the accumulation above, where integers are summed in 64 bits whatever the width of
      // the column.
      return IsFloatAdvanced(t) ? t : aftLargeInt;
    }
    case opMin:
    case opMax:
      return Children[0]->GetDataType();
    case opGroupConcat: {
      const TACRAdvancedFieldType t = Children[0]->GetDataType();
      return IsStringType(t) ? t : aftWideChar;
    }
    default:
      return aftUnknown;
  }
}

std::string TACRExprNodeAggregated::Dump() const {
  if (Operator == opCountStar) return "COUNT(*)";
  std::string s = GetOperatorDumpName(Operator) + "(";
  if (Distinct) s += "DISTINCT ";
  if (Descending) s += "DESC ";
  for (size_t i = 0; i < Children.size(); ++i) s += (i ? ", " : "") + Children[i]->Dump();
  return s + ")";
}

// --- Sub-queries ---------------------------------------------------------------------------------

void SetSubQueryEvaluator(TACRSubQueryEvaluator evaluator) { SubQueryEvaluator() = std::move(evaluator); }

TACRExprNodeSubQuery::TACRExprNodeSubQuery(TACRSubQueryKind kind, std::string sql, bool negated)
    : TACRExprNode(opNone), Kind(kind), SQL(std::move(sql)), Negated(negated) {}

TACRExprNodeSubQuery::~TACRExprNodeSubQuery() = default;

// Runs the query at most once for each RunSerial of the Context and keeps its result for later
// rows. False means that there is no Context that can create queries, and the caller has to manage
// without a result.
bool TACRExprNodeSubQuery::EnsureRun() {
  if (Context == nullptr || Context->Components == nullptr) return false;
  if (ran_ && ran_in_ == Context->RunSerial) return true;
  // Cleared before the query runs, so if opening or reading it raises an error, the next call
  // tries again and does not use a half-filled result.
  ran_ = false;
  values_.clear();
  first_value_.SetNull();
  std::unique_ptr<TACRSQLDataSet> query = Context->Components->CreateQuery(SQL, Context->Params, false);
  // These settings must be in place before Open, which runs the statement with them.
  query->SetInMemory(InMemory);
  query->SetDatabaseName(DatabaseName);
  query->SetSessionName(SessionName);
  query->Open();
  const TACRAdvFieldDef* first = query->FieldCount() > 0 ? query->AdvFieldDefs().GetItem(0) : nullptr;
  // Type and size come from the column definition, so they are known even when the query returns
  // no row.
  result_type_ = first != nullptr ? first->FieldType : aftUnknown;
  result_size_ = first != nullptr ? first->Size : 0;
  row_count_ = 0;
  query->First();
  if (Kind == sqkExists) {
    // One row settles EXISTS, so the rest are not read or counted.
    row_count_ = query->Eof() ? 0 : 1;
  } else if (Kind == sqkScalar) {
    // A wrong number of rows is only noted here and raised in Evaluate, so the type and size can
    // still be asked for.
    row_count_ = query->RecordCount();
    if (row_count_ == 1 && first != nullptr) query->GetFieldValue(0, first_value_);
  } else if (first != nullptr) {
    for (; !query->Eof(); query->Next()) {
      TACRVariant v;
      query->GetFieldValue(0, v);
      // NULL rows are counted but not kept, so row_count_ tells an empty result from one that
      // holds only NULLs.
      if (!v.IsNull()) values_.push_back(std::move(v));
      ++row_count_;
    }
    // The sort allows the binary search in Evaluate. Both must use the same Compare arguments, or
    // the search would miss values that are present.
    std::sort(values_.begin(), values_.end(), [](const TACRVariant& a, const TACRVariant& b) {
      return a.Compare(b, false, false, false) == cmpLess;
    });
  }
  ran_ = true;
  ran_in_ = Context->RunSerial;
  return true;
}

TACRVariant& TACRExprNodeSubQuery::Evaluate() {
  if (!EnsureRun()) {
    if (!SubQueryEvaluator()) RaiseACR(30339, "Evaluate", "TACRExprNodeSubQuery");
    // The installed evaluator gets the node itself and must leave the result in Value, which is
    // returned as it stands.
    SubQueryEvaluator()(*this);
    return Value;
  }
  switch (Kind) {
    case sqkScalar:
      // A scalar sub-query must return exactly one row; an empty result is an error and not a
      // NULL.
      if (row_count_ < 1) RaiseACR(10848);
      if (row_count_ > 1) RaiseACR(10849);
      CopyValue(Value, first_value_);
      break;
    case sqkExists:
      // The inequality applies NOT: with no rows, false differs from Negated = true, so NOT EXISTS
      // holds. True is stored as -1.
      Value.SetAsBoolean((row_count_ > 0) != Negated ? -1 : 0);
      break;
    case sqkIn: {
      if (Children.empty()) RaiseACR(10850);
      const TACRVariant& x = Children[0]->Evaluate();
      bool holds = false;
      if (x.IsNull()) {
        // A NULL is compared with nothing; only NOT IN over an empty result holds whatever the value.
        holds = Negated && row_count_ == 0;
      } else {
        auto it = std::lower_bound(values_.begin(), values_.end(), x, [](const TACRVariant& a, const TACRVariant& b) {
          return a.Compare(b, false, false, false) == cmpLess;
        });
        // The search stops at the first value not less than x, which need not be equal to it: for
        // 5 among 1, 4, 9 it stops at 9, so equality is tested separately.
        const bool found = it != values_.end() && it->Compare(x, false, false, false) == cmpEqual;
        holds = found != Negated;
      }
      Value.SetAsBoolean(holds ? -1 : 0);
      break;
    }
  }
  return Value;
}

const std::vector<TACRVariant>* TACRExprNodeSubQuery::InValues() {
  // Null means that this is no IN sub-query or that it cannot be run here; an empty list means
  // that it ran and found no values. The list is sorted, free of NULLs, takes no account of
  // Negated and is refilled by a later run.
  if (Kind != sqkIn || !EnsureRun()) return nullptr;
  return &values_;
}

TACRAdvancedFieldType TACRExprNodeSubQuery::GetDataType() {
  if (Kind != sqkScalar) return aftBoolean;
  // Asking for the type of a scalar sub-query may run it. Without a usable Context, the type comes
  // from the current Value.
  if (EnsureRun()) return result_type_;
  return BaseToAdvancedFieldType(Value.DataType());
}

int32_t TACRExprNodeSubQuery::GetDataSize() {
  if (Kind == sqkScalar && EnsureRun()) return result_size_;
  return TACRExprNode::GetDataSize();
}

void TACRExprNodeSubQuery::CollectParams(std::vector<TACRExprNode*>& list) {
  // The node puts itself into the list, so code that walks the list must expect sub-query nodes
  // there.
  list.push_back(this);
  TACRExprNode::CollectParams(list);
}

std::string TACRExprNodeSubQuery::Dump() const {
  const char* kind = Kind == sqkScalar ? "SUBQUERY" : Kind == sqkIn ? "IN SUBQUERY" : "EXISTS";
  std::string s = std::string(Negated ? "NOT " : "") + kind + "(";
  // Shows the left operand of IN, if there is one, before the text of the query.
  if (!Children.empty()) s += Children[0]->Dump() + ", ";
  return s + SQL + ")";
}

}  // namespace acr
