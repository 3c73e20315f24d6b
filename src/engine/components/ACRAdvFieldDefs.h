// The components' own column and foreign-key descriptions: richer than the
// dataset framework's field definitions (engine type, default, bounds,
// autoincrement sequence, BLOB storage) and kept beside them.
// Plain data: one thread at a time (the owning dataset's).
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/ACRTypes.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRFieldDefs.h"

namespace acr {

class TACRAdvFieldDef {
 public:
  // Copies every field; the three values by TACRVariant::Assign.
  void Assign(const TACRAdvFieldDef& source);

  std::string Name;
  TACRAdvancedFieldType FieldType = aftUnknown;
  bool Required = false;
  int32_t Size = 0;
  TACRVariant DefaultValue;
  TACRVariant MinValue;
  TACRVariant MaxValue;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = std::numeric_limits<int64_t>::max();
  bool AutoincCycled = false;
  TCompressionAlgorithm BlobCompressionAlgorithm = caNone;
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = 102400;
};

class TACRAdvFieldDefs {
 public:
  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  TACRAdvFieldDef* GetItem(int32_t index) const { return items_[static_cast<size_t>(index)].get(); }
  TACRAdvFieldDef* AddFieldDef();
  // The first definition of that name, ignoring case in the collation locale; nullptr when none.
  TACRAdvFieldDef* Find(std::string_view name) const;
  // Removes the first definition of that name; none raises 30349.
  void DeleteFieldDef(std::string_view name);
  // A definition of one of the two variable-length string types exists.
  bool HasStringFields() const;
  void Clear() { items_.clear(); }
  void Assign(const TACRAdvFieldDefs& source);

 private:
  std::vector<std::unique_ptr<TACRAdvFieldDef>> items_;
};

// Match: 1 MATCH FULL, 2 MATCH PARTIAL, 0 none. Actions: 0 refuse, 1 cascade,
// 2 set NULL, 3 set default, 4 no action. Fields: the referencing columns,
// separated by ";" (or ",").
class TACRForeignKeyDef {
 public:
  void Assign(const TACRForeignKeyDef& source) { *this = source; }

  std::string Name;
  uint8_t Match = 0;
  uint8_t DeleteAction = 0;
  uint8_t UpdateAction = 0;
  std::string ReferencedTable;
  std::string Fields;
};

class TACRForeignKeyDefs {
 public:
  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  // nullptr for a position out of range.
  TACRForeignKeyDef* GetItem(int32_t index) const;
  TACRForeignKeyDef* AddForeignKeyDef();
  // Position of the first definition of that name, upper-cased comparison; -1 when none.
  int32_t IndexOf(std::string_view name) const;
  TACRForeignKeyDef* Find(std::string_view name) const;
  void Clear() { items_.clear(); }
  void Assign(const TACRForeignKeyDefs& source);

 private:
  std::vector<std::unique_ptr<TACRForeignKeyDef>> items_;
};

}  // namespace acr
