// Parameters of a command text: ":name" markers found in the text, each with
// a data type, a value and a bound flag, looked up by name.
// Plain data: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/DBTypes.h"
#include "platform/dataset/DBValue.h"

namespace db {

class TParam {
 public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = ptUnknown;
  bool Bound = false;

  const TDBValue& Value() const { return value_; }
  // Sets the value; an unknown data type takes the value's kind.
  void Value(const TDBValue& v);
  bool IsNull() const { return value_.IsNull(); }
  void Clear() { value_ = TDBValue(); }

  std::string AsString() const { return value_.AsString(); }
  void AsString(const std::string& v) { Set(ftString, TDBValue::String(v)); }
  int32_t AsInteger() const;
  void AsInteger(int32_t v) { Set(ftInteger, TDBValue::Integer(v)); }
  int64_t AsLargeInt() const { return value_.AsInteger(); }
  void AsLargeInt(int64_t v) { Set(ftLargeint, TDBValue::Integer(v)); }
  double AsFloat() const { return value_.AsFloat(); }
  void AsFloat(double v) { Set(ftFloat, TDBValue::Float(v)); }
  bool AsBoolean() const { return value_.AsBoolean(); }
  void AsBoolean(bool v) { Set(ftBoolean, TDBValue::Boolean(v)); }
  TDateTime AsDateTime() const { return value_.AsFloat(); }
  void AsDateTime(TDateTime v) { Set(ftDateTime, TDBValue::DateTime(v)); }
  std::vector<uint8_t> AsBlob() const { return value_.AsBytes(); }
  void AsBlob(const std::vector<uint8_t>& v) { Set(ftBlob, TDBValue::Bytes(v)); }

  void Assign(const TParam& source);

 private:
  void Set(TFieldType type, TDBValue v);
  TDBValue value_;
};

class TParams {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TParam& operator[](int32_t i) const { return *items_.at(static_cast<size_t>(i)); }
  TParam* CreateParam(TFieldType type, const std::string& name, TParamType paramType);
  TParam* FindParam(std::string_view name) const;
  // Raises "Parameter '%s' not found".
  TParam& ParamByName(std::string_view name) const;
  void Clear() { items_.clear(); }
  // Copies every parameter.
  void Assign(const TParams& source);
  // Copies values (and types) of the source's parameters whose names are here.
  void AssignValues(const TParams& source);

  // Finds the ":name" markers of `sql` outside quoted text and comments; with
  // doCreate, adds one parameter per new name in order of appearance. Answers
  // the text with every marker replaced by "?". "::" is a literal colon; a
  // marker may be quoted (:"my name") to hold any characters.
  std::string ParseSQL(std::string_view sql, bool doCreate);

 private:
  std::vector<std::unique_ptr<TParam>> items_;
};

}  // namespace db
