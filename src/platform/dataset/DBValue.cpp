/*
 * Builds tagged values and converts them between kinds on request. The kind decides which member
 * holds the data: int_ for Booleans and integers, float_ for floats and date-times, text_ for text
 * and bytes. Conversions switch on the kind and raise EDatabaseError where no conversion exists or
 * the text does not parse.
 */
#include "platform/dataset/DBValue.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/dataset/DBError.h"

namespace db {

namespace {

[[noreturn]] void ConvertError(const std::string& what) {
  throw EDatabaseError("Could not convert variant of type (" + what + ")");
}

const char* KindName(TValueKind k) {
  // Indexed by the kind's number, so the names must stay in the order of TValueKind.
  static const char* const names[] = {"Null", "Boolean", "Integer", "Double", "Date", "String", "Bytes"};
  return names[k];
}

bool IsNumber(TValueKind k) { return k == vkInteger || k == vkFloat || k == vkDateTime || k == vkBoolean; }

}  // namespace

TDBValue TDBValue::Boolean(bool v) {
  TDBValue r;
  r.kind_ = vkBoolean;
  r.int_ = v ? 1 : 0;
  return r;
}
TDBValue TDBValue::Integer(int64_t v) {
  TDBValue r;
  r.kind_ = vkInteger;
  r.int_ = v;
  return r;
}
TDBValue TDBValue::Float(double v) {
  TDBValue r;
  r.kind_ = vkFloat;
  r.float_ = v;
  return r;
}
TDBValue TDBValue::DateTime(TDateTime v) {
  TDBValue r;
  r.kind_ = vkDateTime;
  r.float_ = v;
  return r;
}
TDBValue TDBValue::String(std::string v) {
  TDBValue r;
  r.kind_ = vkString;
  r.text_ = std::move(v);
  return r;
}
TDBValue TDBValue::Bytes(std::vector<uint8_t> v) {
  TDBValue r;
  r.kind_ = vkBytes;
  r.text_.assign(v.begin(), v.end());
  return r;
}

bool TDBValue::AsBoolean() const {
  switch (kind_) {
    case vkBoolean:
    case vkInteger:
      return int_ != 0;
    case vkFloat:
    case vkDateTime:
      return float_ != 0;
    case vkString:
      if (text_ == "True" || text_ == "TRUE" || text_ == "true") return true;
      if (text_ == "False" || text_ == "FALSE" || text_ == "false") return false;
      // Other text counts as a number: "0" is false, "7" is true, and "yes" raises.
      return AsInteger() != 0;
    default:
      ConvertError(std::string(KindName(kind_)) + " into Boolean");
  }
}

int64_t TDBValue::AsInteger() const {
  switch (kind_) {
    case vkBoolean:
    case vkInteger:
      return int_;
    case vkFloat:
    case vkDateTime: {
      // In the default rounding mode, halves go to the even neighbour: 2.5 gives 2 and 3.5 gives
      // 4.
      double r = std::nearbyint(float_);
      // The upper bound is exclusive because 2^63 itself does not fit. The test is written as a
      // negated range so that NaN, which fails every comparison, raises too.
      if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) ConvertError("Double into Int64");
      return static_cast<int64_t>(r);
    }
    case vkString: {
      int64_t v = 0;
      auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
      // The whole text must be used up, so "12a" and "12 " raise; from_chars also takes no leading
      // space or plus sign.
      if (ec != std::errc() || p != text_.data() + text_.size() || text_.empty())
        ConvertError("String into Int64");
      return v;
    }
    default:
      ConvertError(std::string(KindName(kind_)) + " into Int64");
  }
}

double TDBValue::AsFloat() const {
  switch (kind_) {
    case vkBoolean:
    case vkInteger:
      return static_cast<double>(int_);
    case vkFloat:
    case vkDateTime:
      return float_;
    case vkString: {
      double v = 0;
      auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
      if (ec != std::errc() || p != text_.data() + text_.size() || text_.empty())
        ConvertError("String into Double");
      return v;
    }
    default:
      ConvertError(std::string(KindName(kind_)) + " into Double");
  }
}

std::string TDBValue::AsString() const {
  switch (kind_) {
    case vkNull:
      return {};
    case vkBoolean:
      return int_ ? "True" : "False";
    case vkInteger:
      return std::to_string(int_);
    case vkFloat:
    case vkDateTime: {
      char buf[32];
      // Fifteen significant digits print 0.1 as "0.1". A date-time comes out as its day count, not
      // as a calendar date.
      std::snprintf(buf, sizeof buf, "%.15g", float_);
      return buf;
    }
    default:
      return text_;
  }
}

std::vector<uint8_t> TDBValue::AsBytes() const {
  if (kind_ == vkNull) return {};
  if (kind_ == vkBytes || kind_ == vkString) return {text_.begin(), text_.end()};
  ConvertError(std::string(KindName(kind_)) + " into Bytes");
}

bool operator==(const TDBValue& a, const TDBValue& b) {
  // Null equals only null, whatever the other value's kind.
  if (a.kind_ == vkNull || b.kind_ == vkNull) return a.kind_ == b.kind_;
  if (IsNumber(a.kind_) && IsNumber(b.kind_)) {
    bool aInt = a.kind_ == vkInteger || a.kind_ == vkBoolean;
    bool bInt = b.kind_ == vkInteger || b.kind_ == vkBoolean;
    // Compared as integers to stay exact: as doubles, 9007199254740993 and 9007199254740992 would
    // be equal.
    if (aInt && bInt) return a.int_ == b.int_;
    return a.AsFloat() == b.AsFloat();
  }
  if ((a.kind_ == vkString || a.kind_ == vkBytes) && (b.kind_ == vkString || b.kind_ == vkBytes))
    return a.text_ == b.text_;
  // A number never equals text: Integer(1) and String("1") differ.
  return false;
}

}  // namespace db
