// TACRVarValue: a small tagged value of our own, exchanged with TACRVariant
// where callers hand over values of no engine type (parameters, field values
// of the dataset layer). Type codes follow the usual variant numbering.
// A plain value type: one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace acr {

enum TACRVarType : uint16_t {
  varEmpty = 0,
  varNull = 1,
  varSmallint = 2,
  varInteger = 3,
  varSingle = 4,
  varDouble = 5,
  varCurrency = 6,
  varDate = 7,    // a day-count date-time
  varOleStr = 8,  // UTF-16 text
  varBoolean = 11,
  varShortInt = 16,
  varByte = 17,
  varWord = 18,
  varLongWord = 19,
  varInt64 = 20,
  varString = 256,        // UTF-8 text
  varByteArray = 0x2011,  // an array of bytes
};

struct TACRVarValue {
  using Payload =
      std::variant<std::monostate, int64_t, double, bool, std::string, std::u16string, std::vector<uint8_t>>;
  uint16_t VType = varEmpty;
  Payload Value;

  static TACRVarValue Null() { return {varNull, {}}; }
  static TACRVarValue Int(uint16_t vtype, int64_t v) { return {vtype, v}; }
  static TACRVarValue Float(uint16_t vtype, double v) { return {vtype, v}; }
  static TACRVarValue Bool(bool v) { return {varBoolean, v}; }
  static TACRVarValue Str(std::string v) { return {varString, std::move(v)}; }
  static TACRVarValue Wide(std::u16string v) { return {varOleStr, std::move(v)}; }
  static TACRVarValue Bytes(std::vector<uint8_t> v) { return {varByteArray, std::move(v)}; }

  int64_t AsInt() const { return std::get<int64_t>(Value); }
  double AsFloat() const { return std::get<double>(Value); }
  bool AsBool() const { return std::get<bool>(Value); }
  const std::string& AsStr() const { return std::get<std::string>(Value); }
  const std::u16string& AsWide() const { return std::get<std::u16string>(Value); }
  const std::vector<uint8_t>& AsBytes() const { return std::get<std::vector<uint8_t>>(Value); }
};

}  // namespace acr
