// The base of every table metadata definition (field, index, constraint, sequence) and of
// their collections, with lookups by name (ignoring case) and by ObjectID.
// Definitions and collections are plain data: one thread at a time (their owner serialises).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tables/ACRDefName.h"

namespace acr {

class TACRStream;

// Stream form of the part every definition begins with (little-endian):
//   1 byte  name length n (0..255)      read 10166 / write 10164
//   n bytes name                        read 10167 / write 10165
//   4 bytes ObjectID (signed)           read 10169 / write 10168
class TACRMetaObjectDef {
 public:
  TACRMetaObjectDef() = default;
  virtual ~TACRMetaObjectDef() = default;
  TACRMetaObjectDef(const TACRMetaObjectDef&) = delete;
  TACRMetaObjectDef& operator=(const TACRMetaObjectDef&) = delete;

  // Copies Name, ObjectID and every field of the class that `source` shares with this one.
  virtual void Assign(const TACRMetaObjectDef& source);
  virtual void LoadFromStream(TACRStream& stream);
  virtual void SaveToStream(TACRStream& stream) const;

  TACRDefName Name;
  int32_t ObjectID = -1;
};

// The locale's upper-case form that name lookups compare.
std::string UpperCaseName(std::string_view name);
bool SameName(std::string_view a, std::string_view b);

// An owning, ordered list of definitions. Positions count from 0.
class TACRMetaObjectDefs {
 public:
  TACRMetaObjectDefs() = default;
  virtual ~TACRMetaObjectDefs() = default;
  TACRMetaObjectDefs(const TACRMetaObjectDefs&) = delete;
  TACRMetaObjectDefs& operator=(const TACRMetaObjectDefs&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(Items.size()); }
  // A new empty definition of the collection's item class, added at the end.
  virtual TACRMetaObjectDef* InternalAddCreated();
  // Stream form: a four-byte count (read 10159 / write 10158), then each definition.
  virtual void LoadFromStream(TACRStream& stream);
  virtual void SaveToStream(TACRStream& stream) const;
  // Clears, then copies each source definition; a name met twice (ignoring case) raises
  // 10424 and leaves the ones before it copied.
  virtual void Assign(const TACRMetaObjectDefs& source);
  virtual void Delete(int32_t index);
  void Move(int32_t curIndex, int32_t newIndex);
  virtual void Clear();
  virtual const char* ClassName() const { return "TACRMetaObjectDefs"; }

  int32_t FindByName(std::string_view name) const;
  int32_t FindByObjectID(int32_t id) const;
  // Every field read of a record goes through here: the check stays inline, the raise does not.
  TACRMetaObjectDef* ItemAt(int32_t index) const {
    if (index < 0 || index >= GetCount()) RaiseBadIndex();
    return Items[static_cast<size_t>(index)].get();
  }

 protected:
  TACRMetaObjectDef* AddOwned(std::unique_ptr<TACRMetaObjectDef> def);
  void InsertOwned(int32_t index, std::unique_ptr<TACRMetaObjectDef> def);
  void CheckIndex(int32_t index, bool allowEnd) const;
  [[noreturn]] static void RaiseBadIndex();
  virtual int32_t CountWriteCode() const { return 10158; }

  std::vector<std::unique_ptr<TACRMetaObjectDef>> Items;
};

// Typed access for a collection whose items are all of class Def.
template <class Def>
class TACRMetaObjectDefsOf : public TACRMetaObjectDefs {
 public:
  Def* GetItem(int32_t index) const { return static_cast<Def*>(ItemAt(index)); }
  Def* Add(std::unique_ptr<Def> def) { return static_cast<Def*>(AddOwned(std::move(def))); }
  void Insert(int32_t index, std::unique_ptr<Def> def) { InsertOwned(index, std::move(def)); }
  Def* ByName(std::string_view name) const {
    int32_t i = FindByName(name);
    return i < 0 ? nullptr : GetItem(i);
  }
  Def* ByObjectID(int32_t id) const {
    int32_t i = FindByObjectID(id);
    return i < 0 ? nullptr : GetItem(i);
  }
};

}  // namespace acr
