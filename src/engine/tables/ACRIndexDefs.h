// Index definitions of a table: key columns, uniqueness and the B-tree's root page.
// Plain data: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tables/ACRMetaObjectDef.h"

namespace acr {

struct TACRIndexColumn {
  TACRDefName FieldName;  // written with a one-byte length: 1..255 characters
  bool Descending = false;
  bool CaseInsensitive = false;
};

// Stream form, after the common part (read / write codes):
//   IndexKind 1 byte 10349 / 10344, Unique 1 byte 10350 / 10345, Primary 1 byte 10351 / 10346,
//   column count 4 bytes 10352 / 10347, RootPageNo 4 bytes 10353 / 10348,
//   per column: name length 1 byte 10358 / 10354, name 10359 / 10355,
//               Descending 1 byte 10360 / 10356, CaseInsensitive 1 byte 10361 / 10357.
// A column name cannot be empty in the stream: writing or reading one raises ERangeError.
class TACRIndexDef : public TACRMetaObjectDef {
 public:
  void Assign(const TACRMetaObjectDef& source) override;
  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) const override;

  TACRIndexColumn* GetColumn(int32_t index) const;
  int32_t GetColumnCount() const { return static_cast<int32_t>(Columns.size()); }
  // Growing adds empty columns; shrinking frees the columns beyond n.
  void SetColumnCount(int32_t n);

  uint8_t IndexKind = 0;
  bool Unique = false;
  bool Primary = false;
  int32_t RootPageNo = -1;
  std::vector<std::unique_ptr<TACRIndexColumn>> Columns;
};

class TACRIndexDefs : public TACRMetaObjectDefsOf<TACRIndexDef> {
 public:
  TACRIndexDef* InternalAddCreated() override;
  TACRIndexDef* AddDef() { return InternalAddCreated(); }
  void SetItem(int32_t index, const TACRIndexDef& def) { GetItem(index)->Assign(def); }
  const char* ClassName() const override { return "TACRIndexDefs"; }

  // The first primary index, or nullptr.
  TACRIndexDef* GetPrimaryIndex() const;
  // ObjectID of the first index whose leading columns match the names (ignoring case) with
  // the orders ("ASC"/"DESC") and cases ("CASE"/"NO_CASE"; other texts accept both); -1 when
  // none. A missing list raises 10389/10390/10391; lists of other lengths 10276/10277.
  int32_t FindIndexForFields(const std::vector<std::string>* fieldNames,
                             const std::vector<std::string>* orders,
                             const std::vector<std::string>* cases) const;
  // Every definition equal, in order, to `other`'s: what Assign would copy already holds.
  bool SameDefs(const TACRIndexDefs& other) const;

 protected:
  int32_t CountWriteCode() const override { return 10343; }
};

}  // namespace acr
