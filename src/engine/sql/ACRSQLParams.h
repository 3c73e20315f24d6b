// SQL parameter values: TACRSQLParam, a named TACRVariant with its stream
// form, and TACRSQLParams, a statement's ordered list of them with lookups by
// name and name hash and a hash of all values. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRSQLProcessor.h"

namespace acr {

class TACRSQLParam : public TACRVariant {
 public:
  // Stream form (little-endian), then the value's own stream form:
  //   offset  width       field
  //   0       4           NameLength, Int32 (read 11190 / write 11192)
  //   4       NameLength  the name's bytes, no terminator (read 11191 / write 11193)
  // A length below 0 or beyond the stream's remaining bytes raises 11191
  // before anything is allocated.
  TACRSQLParam() = default;

  const std::string& Name() const { return name_; }
  // CRC-32 of the upper-cased name; 0 for an empty name.
  uint32_t NameHash() const { return name_hash_; }
  void SetName(std::string_view name);

  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) const override;
  // The value; from another parameter also its name.
  void Assign(const TACRVariant& source, bool copyData = true) override;

 private:
  std::string name_;
  uint32_t name_hash_ = 0;
};

class TACRSQLParams : public TACRSQLParamsBase {
 public:
  TACRSQLParams() = default;
  TACRSQLParams(const TACRSQLParams&) = delete;
  TACRSQLParams& operator=(const TACRSQLParams&) = delete;

  int32_t GetCount() const override { return static_cast<int32_t>(items_.size()); }
  TACRSQLParam* GetItem(int32_t index) const { return items_.at(index).get(); }
  // A new parameter without name or type, holding NULL.
  TACRSQLParam* Add();
  void Clear() { items_.clear(); }
  // The first parameter whose name equals `name` ignoring case, or nullptr.
  TACRSQLParam* FindParam(std::string_view name) const;
  // The index of the first parameter with that name hash, or -1.
  int32_t IndexOfNameHash(uint32_t hash) const;
  // 0 without parameters; else the engine CRC, from its seed, over the value
  // hashes in list order (4 bytes each, little-endian). Names do not count.
  uint32_t GetValuesHash() const override;
  // Copies names and values (a snapshot for a later SameValues).
  void Assign(const TACRSQLParams& source);
  // True when both lists hold the same number of values and each pair has
  // the same type, null flag and bytes: the test behind re-binding, since two
  // different value lists may share their hash.
  bool SameValues(const TACRSQLParams& other) const;

 private:
  std::vector<std::unique_ptr<TACRSQLParam>> items_;
};

// The bytes a value's hash covers: text up to its terminator, else all its data.
std::string_view HashedValueBytes(const TACRVariant& v);
// Same type, null flag and data (text up to its terminator).
bool SameVariantValue(const TACRVariant& a, const TACRVariant& b);

}  // namespace acr
