// Index definitions: name, ";"-separated field list, options and the lists of
// descending and case-insensitive fields of each index a dataset offers.
// Plain data: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/DBTypes.h"
#include "platform/dataset/FieldDefs.h"

namespace db {

// Splits a ";"-separated field list into names, blanks trimmed, empty names dropped.
std::vector<std::string> SplitFieldNames(std::string_view list);

class TIndexDef {
 public:
  std::string Name;
  std::string Fields;
  TIndexOptions Options = 0;
  std::string DescFields;
  std::string CaseInsFields;
};

class TIndexDefs : public TUpdatableDefs {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TIndexDef& operator[](int32_t i) const { return *items_.at(static_cast<size_t>(i)); }
  TIndexDef* AddIndexDef();
  // Adds a definition; a name already present raises "Duplicate index name".
  TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
  int32_t IndexOf(std::string_view name) const;
  TIndexDef* Find(std::string_view name) const;  // raises "Index '%s' not found"
  // The first index whose leading fields are `fields` (case-insensitive), the
  // primary index preferred; nullptr when none.
  TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive) const;
  // The same; none raises "No index for fields '%s'".
  TIndexDef* FindIndexForFields(std::string_view fields) const;
  void Clear();
  void Assign(const TIndexDefs& source);

 private:
  std::vector<std::unique_ptr<TIndexDef>> items_;
};

}  // namespace db
