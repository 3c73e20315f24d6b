// The framework's loose typed value: what a field, a parameter, a Locate key or
// a Lookup result holds (null, Boolean, 64-bit integer, float, date-time, text,
// bytes). Plain value type: one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dataset/DBTypes.h"

namespace db {

enum TValueKind : uint8_t { vkNull, vkBoolean, vkInteger, vkFloat, vkDateTime, vkString, vkBytes };

class TDBValue {
 public:
  TDBValue() = default;
  static TDBValue Null() { return {}; }
  static TDBValue Boolean(bool v);
  static TDBValue Integer(int64_t v);
  static TDBValue Float(double v);
  static TDBValue DateTime(TDateTime v);
  static TDBValue String(std::string v);
  static TDBValue Bytes(std::vector<uint8_t> v);

  TValueKind Kind() const { return kind_; }
  bool IsNull() const { return kind_ == vkNull; }

  // Conversions; a null value raises, text that is not a number raises.
  bool AsBoolean() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  std::string AsString() const;  // "" for null
  std::vector<uint8_t> AsBytes() const;

  // Same kind family and value: integers, floats and date-times compare as
  // numbers; text compares exactly.
  friend bool operator==(const TDBValue& a, const TDBValue& b);

 private:
  TValueKind kind_ = vkNull;
  int64_t int_ = 0;
  double float_ = 0;
  std::string text_;  // text, or the raw bytes
};

// Locate and Lookup take one value per key field.
using TDBValues = std::vector<TDBValue>;

}  // namespace db
