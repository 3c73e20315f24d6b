// Constraint definitions of a table: primary key, unique, not null, check, foreign key and
// the foreign-key action kept on the referenced table. Plain data: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRMetaObjectDef.h"

namespace acr {

enum : uint8_t {
  ckPrimary = 0,
  ckForeignKey = 1,
  ckUnique = 2,
  ckNotNull = 3,
  ckCheck = 4,
  ckForeignKeyAction = 5,
};

// A foreign-key delete or update action that does nothing.
inline constexpr uint8_t kNoAction = 4;

struct TACRConstraintColumn {
  TACRDefName FieldName;
  int32_t FieldObjectID = 0;
};

// Every kind carries two name/identifier pairs; kinds 0, 2, 3 and 4 also a target pair (the
// enforcing index, or the field). LinkName2 is the table's name for kinds 0, 2, 3 and 4.
// The stream forms differ per kind and are described beside each class.
class TACRConstraintDef : public TACRMetaObjectDef {
 public:
  explicit TACRConstraintDef(uint8_t kind, int32_t maxLinkNameLength = 255);
  void Assign(const TACRMetaObjectDef& source) override;

  const uint8_t Kind;
  TACRDefName LinkName1;
  int32_t LinkID1 = 0;
  TACRDefName LinkName2;
  int32_t LinkID2 = 0;
  TACRDefName TargetName;
  int32_t TargetID = 0;
};

// Not null (3), after the common part (read / write codes):
//   LinkID1, LinkID2, TargetID: 4 bytes each, 10249-10251 / 10240-10242;
//   LinkName1, LinkName2, TargetName: each one byte n + 1 and then the short string itself
//   (length byte n and n characters): 10252-10257 / 10243-10248 (length, bytes per name).
// The byte holds n + 1, so these names are at most 254 characters.
class TACRConstraintDefNotNull : public TACRConstraintDef {
 public:
  TACRConstraintDefNotNull() : TACRConstraintDef(ckNotNull, 254) {}
  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) const override;
};

// Check (4): the not-null form with codes 10230-10232 / 10227-10229 for the identifiers and
// 10233-10238 / 10221-10226 for the names, then MinValue and MaxValue in the typed value's
// stream form. A bound that is absent is NULL.
class TACRConstraintDefCheck : public TACRConstraintDef {
 public:
  TACRConstraintDefCheck() : TACRConstraintDef(ckCheck, 254) {}
  void Assign(const TACRMetaObjectDef& source) override;
  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) const override;

  TACRVariant MinValue;
  TACRVariant MaxValue;
};

// Unique (2) and primary (0), after the common part:
//   LinkID1, LinkID2, TargetID: 4 bytes each, 30303, 30304, 30317 / 30313, 30314, 30318;
//   LinkName1, LinkName2, TargetName: each a 4-byte n + 1 and the short string itself:
//   30305-30308, 30396, 30398 / 30315-30318, 30400, 30401 (length, bytes per name);
//   column count 4 bytes 30309 / 30394; per column FieldObjectID 4 bytes 30310 / 30395,
//   a 4-byte n + 1 30311 / 30397 and the short string 30312 / 30399.
class TACRConstraintDefUnique : public TACRConstraintDef {
 public:
  TACRConstraintDefUnique() : TACRConstraintDef(ckUnique) {}
  void Assign(const TACRMetaObjectDef& source) override;
  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) const override;

  std::vector<TACRConstraintColumn> Columns;

 protected:
  explicit TACRConstraintDefUnique(uint8_t kind) : TACRConstraintDef(kind) {}
};

class TACRConstraintDefPrimary : public TACRConstraintDefUnique {
 public:
  TACRConstraintDefPrimary() : TACRConstraintDefUnique(ckPrimary) {}
};

// Foreign-key action (5) and foreign key (1), after the common part: LinkName1 as a 4-byte n
// and n characters (11398, 11399 / 11408, 11409), LinkID1 (11400 / 11410), LinkName2 the
// same way (11439, 11440 / 11436, 11437), LinkID2 (11441 / 11438), DeleteAction 1 byte
// (11402 / 11412), UpdateAction 1 byte (11403 / 11413), MatchType 1 byte (11401 / 11411),
// column count 4 bytes (11404 / 11414), per column FieldObjectID 4 bytes, a 4-byte n and n
// characters (11405-11407 / 11415-11417).
class TACRConstraintDefForeignKeyAction : public TACRConstraintDef {
 public:
  TACRConstraintDefForeignKeyAction() : TACRConstraintDef(ckForeignKeyAction) {}
  void Assign(const TACRMetaObjectDef& source) override;
  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) const override;

  uint8_t DeleteAction = kNoAction;
  uint8_t UpdateAction = kNoAction;
  uint8_t MatchType = 0;
  std::vector<TACRConstraintColumn> Columns;

 protected:
  explicit TACRConstraintDefForeignKeyAction(uint8_t kind) : TACRConstraintDef(kind) {}
};

class TACRConstraintDefForeignKey : public TACRConstraintDefForeignKeyAction {
 public:
  TACRConstraintDefForeignKey() : TACRConstraintDefForeignKeyAction(ckForeignKey) {}
};

// A foreign key, or the partner its referenced table keeps for it.
inline bool IsForeignKeyKind(const TACRConstraintDef& def) {
  return def.Kind == ckForeignKey || def.Kind == ckForeignKeyAction;
}

// Stream form: a four-byte count (read 10159 / write 10158), then per definition its Kind
// byte (10220 / 10219) and the definition. A kind outside 0..5 raises 30316.
class TACRConstraintDefs : public TACRMetaObjectDefsOf<TACRConstraintDef> {
 public:
  TACRConstraintDefNotNull* AddNotNull();
  TACRConstraintDefCheck* AddCheck();
  TACRConstraintDefUnique* AddUnique();
  TACRConstraintDefPrimary* AddPrimary();
  TACRConstraintDefForeignKey* AddForeignKey();
  TACRConstraintDefForeignKeyAction* AddForeignKeyAction();
  // A new definition of that kind; outside 0..5 raises `code` "Not implemented yet".
  TACRConstraintDef* AddOfKind(uint8_t kind, int32_t code);

  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) const override;
  void Assign(const TACRMetaObjectDefs& source) override;
  void Delete(int32_t index) override;
  const char* ClassName() const override { return "TACRConstraintDefs"; }

  bool HasDeleteActions() const;
  bool HasUpdateActions() const;

  bool HasForeignKeys = false;
  bool HasForeignKeyActions = false;
};

}  // namespace acr
