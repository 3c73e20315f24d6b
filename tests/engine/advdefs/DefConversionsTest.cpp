/*
 * Checks how field, index, constraint and foreign key definitions are converted between the
 * framework's db:: classes, the advanced definitions and the engine's own. The type tables come
 * first because the field conversions rest on them: a framework type with no engine counterpart
 * stops a conversion with 30289. Many cases convert there and back, so that anything lost or
 * normalised on the way shows. Constraints need a step in between: ResolveLikeATable must give
 * them their field's object id before FieldDefsToAdvFieldDefs can match them to fields again.
 * Errors go through ExpectCode, which is given the expected code and returns the message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../tablehelpers/ExpectCode.h"
#include "engine/components/ACRDefConversions.h"

namespace acr::test {
namespace {

struct ToEngine {
  db::TFieldType framework;
  TACRAdvancedFieldType engine;  // aftUnknown: raises 30289
};

TEST(TypeTable, FrameworkTypesToEngineTypes) {
  // Several framework types share an engine type: the two Ole types, ftTypedBinary and ftBlob all
  // become aftBLOB, so converting back cannot restore which one it was.
  const ToEngine rows[] = {
      {db::ftFixedChar, aftChar},    {db::ftString, aftVarchar},    {db::ftWideString, aftWideChar},
      {db::ftSmallint, aftSmallInt}, {db::ftInteger, aftInteger},   {db::ftWord, aftWord},
      {db::ftLargeint, aftLargeInt}, {db::ftAutoInc, aftAutoInc},   {db::ftFloat, aftDouble},
      {db::ftBoolean, aftBoolean},   {db::ftCurrency, aftCurrency}, {db::ftDate, aftDate},
      {db::ftTime, aftTime},         {db::ftDateTime, aftDateTime}, {db::ftTimeStamp, aftTimeStamp},
      {db::ftBytes, aftBytes},       {db::ftVarBytes, aftVarBytes}, {db::ftBlob, aftBLOB},
      {db::ftParadoxOle, aftBLOB},   {db::ftDBaseOle, aftBLOB},     {db::ftTypedBinary, aftBLOB},
      {db::ftGraphic, aftGraphic},   {db::ftMemo, aftMemo},         {db::ftFmtMemo, aftFormattedMemo},
      {db::ftBCD, aftUnknown},       {db::ftUnknown, aftUnknown},   {db::ftCursor, aftUnknown},
      {db::ftVariant, aftUnknown},   {db::ftGuid, aftUnknown},      {db::ftFMTBcd, aftUnknown},
  };
  for (const ToEngine& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.framework));
    // aftUnknown is only a marker in the table. The function never returns it for these rows but
    // raises, so they need the other branch.
    if (r.engine == aftUnknown) {
      std::string msg = ExpectCode(30289, [&] { FrameworkToAdvancedFieldType(r.framework); });
      // The message carries the type's number, not its name, so the expected text is built from
      // the same enum value.
      EXPECT_NE(msg.find("Unknown DataType: '" + std::to_string(static_cast<int>(r.framework)) + "'"),
                std::string::npos);
    } else {
      EXPECT_EQ(FrameworkToAdvancedFieldType(r.framework), r.engine);
    }
  }
}

TEST(TypeTable, EngineTypesToFrameworkTypes) {
  // The position in this array is the engine type's numeric value, so adding or reordering
  // enumerators means changing the array in step. Several engine types fall on one framework type:
  // positions 12 to 15, for example, all give ftAutoInc.
  const db::TFieldType expected[36] = {
      db::ftUnknown,  db::ftFixedChar, db::ftString,   db::ftWideString, db::ftWideString, db::ftInteger,
      db::ftSmallint, db::ftInteger,   db::ftLargeint, db::ftWord,       db::ftWord,       db::ftLargeint,
      db::ftAutoInc,  db::ftAutoInc,   db::ftAutoInc,  db::ftAutoInc,    db::ftLargeint,   db::ftAutoInc,
      db::ftAutoInc,  db::ftAutoInc,   db::ftFloat,    db::ftFloat,      db::ftFloat,      db::ftBoolean,
      db::ftCurrency, db::ftDate,      db::ftTime,     db::ftDateTime,   db::ftTimeStamp,  db::ftBytes,
      db::ftVarBytes, db::ftBlob,      db::ftGraphic,  db::ftMemo,       db::ftFmtMemo,    db::ftMemo};
  for (int t = 0; t < 36; ++t)
    EXPECT_EQ(AdvancedToFrameworkFieldType(static_cast<TACRAdvancedFieldType>(t)), expected[t]) << t;
  // 36 is the first value past the table. This direction answers ftUnknown for it, while the
  // opposite direction raises for a type it does not know.
  EXPECT_EQ(AdvancedToFrameworkFieldType(36), db::ftUnknown);
}

TEST(TypeTable, CompressionCodesKeepOneToThree) {
  // Runs through each value a byte can hold, so codes outside 1 to 3 are covered in both
  // directions. Code 4, for example, must come out as caNone from one function and as the number
  // of caNone from the other.
  for (int code = 0; code < 256; ++code) {
    TCompressionAlgorithm expected =
        code >= 1 && code <= 3 ? static_cast<TCompressionAlgorithm>(code) : caNone;
    EXPECT_EQ(CompressionAlgorithmToEngine(static_cast<uint8_t>(code)), expected) << code;
    EXPECT_EQ(EngineToCompressionAlgorithm(static_cast<TCompressionAlgorithm>(code)),
              static_cast<uint8_t>(expected));
  }
}

TEST(FieldLists, CommasAndSemicolonsSplitAndBlanksAreTrimmed) {
  // The old entry shows that SplitFieldList replaces the contents of its output instead of
  // appending to them.
  std::vector<std::string> fields = {"stale"};
  SplitFieldList("A, B;C", fields);
  EXPECT_EQ(fields, (std::vector<std::string>{"A", "B", "C"}));
  SplitFieldList("  Title ", fields);
  EXPECT_EQ(fields, (std::vector<std::string>{"Title"}));
  // An empty text gives an empty list, not a list with one blank name.
  SplitFieldList("", fields);
  EXPECT_TRUE(fields.empty());
  db::TFieldDefs vcl;
  vcl.Add("Title", db::ftString, 10);
  // The lookup ignores case but compares whole names, so the prefix "Titl" must not match.
  EXPECT_TRUE(VCLFieldDefsContain(vcl, "TITLE"));
  EXPECT_FALSE(VCLFieldDefsContain(vcl, "Titl"));
}

TEST(AdvFieldDefs, FindDeleteAssignAndStringTypes) {
  TACRAdvFieldDefs defs;
  TACRAdvFieldDef* id = defs.AddFieldDef();
  id->Name = "Id";
  id->FieldType = aftAutoInc;
  // These are the values of a fresh definition. The upper autoincrement limit starts at the
  // largest int64, so a column has no practical limit until one is set.
  EXPECT_EQ(id->AutoincMaxValue, INT64_MAX);
  EXPECT_EQ(id->BlobBlockSize, 102400);
  EXPECT_TRUE(id->DefaultValue.IsNull());
  TACRAdvFieldDef* title = defs.AddFieldDef();
  title->Name = "Title";
  title->FieldType = aftChar;
  title->DefaultValue.SetAsString("none");
  // Find ignores case and returns the stored object itself, not a copy.
  EXPECT_EQ(defs.Find("TITLE"), title);
  // aftChar does not count as a string type here, while aftWideVarchar does. The second answer
  // changes right after the type is edited, so the result must come from the current definitions.
  EXPECT_FALSE(defs.HasStringFields());
  title->FieldType = aftWideVarchar;
  EXPECT_TRUE(defs.HasStringFields());

  TACRAdvFieldDefs copy;
  copy.Assign(defs);
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy.GetItem(1)->DefaultValue.GetAsString(), "none");
  // Assign makes new field objects. Sharing the pointers would let a change to the copy alter the
  // source.
  EXPECT_NE(copy.GetItem(1), title);
  copy.DeleteFieldDef("id");
  EXPECT_EQ(copy.GetCount(), 1);
  // The line above already removed "Id" through the spelling "id", so this second deletion finds
  // nothing and must raise instead of passing silently.
  ExpectCode(30349, [&] { copy.DeleteFieldDef("Id"); });
}

TEST(AdvFieldDefs, FrameworkDefinitionsBothWays) {
  db::TFieldDefs vcl;
  vcl.Add("Title", db::ftString, 80, true);
  vcl.Add("Count", db::ftInteger);
  TACRAdvFieldDefs adv;
  VCLFieldDefsToAdvFieldDefs(vcl, adv);
  ASSERT_EQ(adv.GetCount(), 2);
  EXPECT_EQ(adv.GetItem(0)->FieldType, aftVarchar);
  EXPECT_EQ(adv.GetItem(0)->Size, 80);
  EXPECT_TRUE(adv.GetItem(0)->Required);
  db::TFieldDefs back;
  // This entry must be gone after the conversion, which is why two definitions are expected below
  // and not three.
  back.Add("stale", db::ftString, 1);
  AdvFieldDefsToVCLFieldDefs(adv, back);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back[0].DataType, db::ftString);
  EXPECT_TRUE(back[0].Required);
  EXPECT_EQ(back[1].DataType, db::ftInteger);
  EXPECT_FALSE(back[1].Required);

  TACRFieldDefs engine;
  VCLFieldDefsToEngineFieldDefs(vcl, engine);
  ASSERT_EQ(engine.GetCount(), 2);
  // Going straight to the engine gives the same type and size as the route through the advanced
  // definitions.
  EXPECT_EQ(engine.GetItem(0)->AdvancedFieldType, aftVarchar);
  EXPECT_EQ(engine.GetItem(0)->Size, 80);
  db::TFieldDefs bcd;
  bcd.Add("Money", db::ftBCD);
  // ftBCD has no engine type, so the error of the type table comes through the list conversion
  // unchanged.
  ExpectCode(30289, [&] { VCLFieldDefsToEngineFieldDefs(bcd, engine); });
}

// What a table does when it stores definitions: numbers the fields and
// resolves each column constraint's field by name.
void ResolveLikeATable(TACRFieldDefs& fields, TACRConstraintDefs& constraints) {
  // Ids start at 100 so that they differ from the field numbers, which start at 0. Code that mixed
  // up the two would then find the wrong field or none.
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    fields.GetItem(i)->ObjectID = 100 + i;
    fields.GetItem(i)->FieldNo = i;
  }
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    TACRConstraintDef* c = constraints.GetItem(i);
    // Only these two kinds point at a field. Others keep their TargetID, such as the primary key,
    // whose target is an index. The name must exist in fields, because the result of ByName is
    // used without a check.
    if (c->Kind == ckNotNull || c->Kind == ckCheck)
      c->TargetID = fields.ByName(c->TargetName.str())->ObjectID;
  }
}

TEST(AdvFieldDefs, RequiredAndBoundsRoundTripAsNotNullAndCheck) {
  TACRAdvFieldDefs adv;
  TACRAdvFieldDef* id = adv.AddFieldDef();
  id->Name = "Id";
  id->FieldType = aftAutoIncLargeInt;
  id->Required = true;
  // The autoincrement settings all differ from each other, so a conversion that swapped two of
  // them would be noticed.
  id->AutoincIncrement = 5;
  id->AutoincInitialValue = 10;
  id->AutoincMinValue = -3;
  id->AutoincMaxValue = 1000;
  id->AutoincCycled = true;
  TACRAdvFieldDef* pages = adv.AddFieldDef();
  pages->Name = "Pages";
  pages->FieldType = aftInteger;
  pages->Required = true;
  pages->MinValue.SetAsInteger(1);
  pages->MaxValue.SetAsInteger(9999);
  pages->DefaultValue.SetAsInteger(1);
  TACRAdvFieldDef* body = adv.AddFieldDef();
  body->Name = "Body";
  body->FieldType = aftMemo;
  // The compression settings and block size belong to the field, not to a constraint, so they must
  // arrive in the engine's field definition.
  body->BlobCompressionAlgorithm = caBZIP;
  body->BlobCompressionMode = 9;
  body->BlobBlockSize = 4096;
  body->MaxValue.SetAsString("zzz");  // one bound alone still makes a CHECK

  TACRIndexDefs indexes;
  TACRIndexDef* pk = indexes.AddDef();
  pk->Name = "PK";
  // The primary constraint takes this id as its target, so it needs a value that can be recognised
  // later.
  pk->ObjectID = 7;
  pk->Primary = pk->Unique = true;
  pk->SetColumnCount(1);
  pk->GetColumn(0)->FieldName = "Id";
  // An index that is neither primary nor unique must add no constraint. It is here to show that
  // the count stays at five.
  TACRIndexDef* plain = indexes.AddDef();
  plain->Name = "ByPages";
  plain->SetColumnCount(1);
  plain->GetColumn(0)->FieldName = "Pages";

  TACRFieldDefs fields;
  TACRConstraintDefs constraints;
  // The false says that the table is not temporary. The last call of this test passes true and
  // gets no constraints.
  AdvFieldDefsToEngine(adv, fields, indexes, false, constraints);
  ASSERT_EQ(fields.GetCount(), 3);
  EXPECT_EQ(fields.GetItem(0)->AutoincIncrement, 5);
  EXPECT_EQ(fields.GetItem(0)->AutoincMinValue, -3);
  EXPECT_TRUE(fields.GetItem(0)->AutoincCycled);
  EXPECT_EQ(fields.GetItem(1)->DefaultValue.GetAsInteger(), 1);
  EXPECT_EQ(fields.GetItem(2)->BlobCompressionAlgorithm, caBZIP);
  EXPECT_EQ(fields.GetItem(2)->BlobBlockSize, 4096);
  std::vector<int> kinds;
  for (int32_t i = 0; i < constraints.GetCount(); ++i) kinds.push_back(constraints.GetItem(i)->Kind);
  // Id is required and gives a not-null. Pages is required and bounded, so it gives a not-null and
  // a check. Body has one bound and gives a check. The primary key of the index list comes after
  // the constraints of the fields.
  EXPECT_EQ(kinds, (std::vector<int>{ckNotNull, ckNotNull, ckCheck, ckCheck, ckPrimary}));
  // The cast is valid only because the kind at position 4 is ckPrimary, as compared just above.
  auto* primary = static_cast<TACRConstraintDefPrimary*>(constraints.GetItem(4));
  EXPECT_EQ(primary->Name.str(), "PK");
  EXPECT_EQ(primary->TargetName.str(), "PK");
  EXPECT_EQ(primary->TargetID, 7);
  ASSERT_EQ(primary->Columns.size(), 1u);
  EXPECT_EQ(primary->Columns[0].FieldName.str(), "Id");

  // Reading back matches constraints to fields by TargetID, so the ids must be filled in first.
  // With an id that belongs to no field the conversion raises.
  ResolveLikeATable(fields, constraints);
  TACRAdvFieldDefs back;
  // The first list holds the fields to convert, the second the fields the constraints may refer
  // to. They are the same here; ConstraintsOfHiddenOrUnknownFields passes two different ones.
  FieldDefsToAdvFieldDefs(fields, fields, constraints, back);
  ASSERT_EQ(back.GetCount(), 3);
  EXPECT_TRUE(back.GetItem(0)->Required);
  EXPECT_TRUE(back.GetItem(1)->Required);
  // Body has a check but no not-null, and a check alone must not make a field required.
  EXPECT_FALSE(back.GetItem(2)->Required);
  EXPECT_EQ(back.GetItem(1)->MinValue.GetAsInteger(), 1);
  EXPECT_EQ(back.GetItem(1)->MaxValue.GetAsInteger(), 9999);
  // The bound that was never set comes back as null, not as zero or an empty text.
  EXPECT_TRUE(back.GetItem(2)->MinValue.IsNull());
  EXPECT_EQ(back.GetItem(2)->MaxValue.GetAsString(), "zzz");
  EXPECT_EQ(back.GetItem(0)->AutoincMaxValue, 1000);
  EXPECT_EQ(back.GetItem(2)->BlobCompressionMode, 9);

  db::TFieldDefs vcl;
  EngineFieldDefsToVCLFieldDefs(fields, constraints, vcl);
  ASSERT_EQ(vcl.Count(), 3);
  // The framework type for this autoincrement column is a plain large integer, so the
  // autoincrement property does not survive in DataType.
  EXPECT_EQ(vcl[0].DataType, db::ftLargeint);
  EXPECT_TRUE(vcl[1].Required);
  EXPECT_FALSE(vcl[2].Required);
  EXPECT_EQ(vcl[2].DataType, db::ftMemo);

  // A temporary table gets no constraints at all.
  AdvFieldDefsToEngine(adv, fields, indexes, true, constraints);
  // The list still held the five constraints of the first call, so a count of 0 also shows that
  // the conversion empties it.
  EXPECT_EQ(constraints.GetCount(), 0);
}

TEST(AdvFieldDefs, ConstraintsOfHiddenOrUnknownFields) {
  TACRFieldDefs fields;
  for (const char* n : {"A", "B"}) {
    TACRFieldDef* f = fields.AddDef();
    f->Name = n;
    f->SetFieldType(aftInteger, 0);
  }
  TACRConstraintDefs constraints;
  // Only B is required. As B is not among the visible fields, its constraint must neither raise
  // nor end up on A.
  constraints.AddNotNull()->TargetName = "B";
  ResolveLikeATable(fields, constraints);
  TACRFieldDefs visible;  // only A is shown
  TACRFieldDef* a = visible.AddDef();
  a->Assign(*fields.GetItem(0));
  // Field numbers follow the position within the list that holds them, so the copy is numbered for
  // the visible list.
  a->FieldNo = 0;
  TACRAdvFieldDefs adv;
  FieldDefsToAdvFieldDefs(visible, fields, constraints, adv);
  ASSERT_EQ(adv.GetCount(), 1);
  EXPECT_FALSE(adv.GetItem(0)->Required);

  // Being hidden differs from being unknown: B was found in the full list and skipped, while 999
  // is in neither list and raises. Not-null and check constraints have separate codes for this,
  // 30032 and 30031.
  constraints.GetItem(0)->TargetID = 999;
  ExpectCode(30032, [&] { FieldDefsToAdvFieldDefs(visible, fields, constraints, adv); });
  constraints.Clear();
  constraints.AddCheck()->TargetID = 999;
  ExpectCode(30031, [&] { FieldDefsToAdvFieldDefs(visible, fields, constraints, adv); });
}

TEST(IndexDefs, FrameworkFlagsAndPerColumnOrders) {
  db::TFieldDefs vcl;
  vcl.Add("A", db::ftInteger);
  vcl.Add("B", db::ftString, 10);
  TACRAdvFieldDefs adv;
  // Index columns may be found in either list of definitions, so C must be accepted although vcl
  // does not know it.
  adv.AddFieldDef()->Name = "C";  // known only to the advanced definitions
  db::TIndexDefs vclIdx;
  vclIdx.Add("AllDesc", "A;B, C", db::ixDescending | db::ixCaseInsensitive);
  db::TIndexDef* some = vclIdx.Add("SomeDesc", "A;B;C", db::ixDescending | db::ixUnique);
  // The lower-case name must still match column B. Once columns are listed here, ixDescending
  // applies to those alone and no longer to the whole index.
  some->DescFields = "b";
  some->CaseInsFields = "C";
  vclIdx.Add("PK", "A", db::ixPrimary);

  TACRIndexDefs idx;
  VCLIndexDefsToEngine(vclIdx, idx, vcl, adv);
  ASSERT_EQ(idx.GetCount(), 3);
  // Writes each column as its name, d or a for the direction, and i or s for the case handling.
  // "Adi" is column A, descending and case-insensitive.
  auto flags = [&](int i) {
    std::string s;
    for (const auto& c : idx.GetItem(i)->Columns)
      s += c->FieldName.str() + (c->Descending ? "d" : "a") + (c->CaseInsensitive ? "i" : "s") + " ";
    return s;
  };
  // With no column lists given, the options hold for each column of the index.
  EXPECT_EQ(flags(0), "Adi Bdi Cdi ");
  // Only B is descending, because DescFields names it. C ignores case through CaseInsFields alone,
  // as the index does not have the ixCaseInsensitive option.
  EXPECT_EQ(flags(1), "Aas Bds Cai ");
  EXPECT_EQ(flags(2), "Aas ");
  EXPECT_TRUE(idx.GetItem(1)->Unique);
  EXPECT_FALSE(idx.GetItem(1)->Primary);
  EXPECT_TRUE(idx.GetItem(2)->Primary);
  // Primary does not switch on Unique: the two flags are carried separately.
  EXPECT_FALSE(idx.GetItem(2)->Unique);

  // Engine to framework and back keeps names, columns and every flag.
  db::TIndexDefs again;
  EngineIndexDefsToVCL(idx, again);
  ASSERT_EQ(again.Count(), 3);
  // The mixed separators of "A;B, C" come back as plain semicolons.
  EXPECT_EQ(again[0].Fields, "A;B;C");
  EXPECT_EQ(again[0].DescFields, "A;B;C");
  EXPECT_EQ(again[1].DescFields, "B");
  EXPECT_EQ(again[1].CaseInsFields, "C");
  // ixDescending is not restored. The direction now stands in DescFields only, and the next
  // conversion has to work from that list.
  EXPECT_EQ(again[1].Options, db::ixUnique);
  EXPECT_EQ(again[2].Options, db::ixPrimary);
  TACRIndexDefs idx2;
  // Converting a second time must give the same columns although the options changed form, which
  // is compared through the flag texts.
  VCLIndexDefsToEngine(again, idx2, vcl, adv);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::string before = flags(i);
    std::string after;
    for (const auto& c : idx2.GetItem(i)->Columns)
      after += c->FieldName.str() + (c->Descending ? "d" : "a") + (c->CaseInsensitive ? "i" : "s") + " ";
    EXPECT_EQ(after, before);
    EXPECT_EQ(idx2.GetItem(i)->Name.str(), idx.GetItem(i)->Name.str());
    EXPECT_EQ(idx2.GetItem(i)->Unique, idx.GetItem(i)->Unique);
    EXPECT_EQ(idx2.GetItem(i)->Primary, idx.GetItem(i)->Primary);
  }
}

TEST(IndexDefs, BadFrameworkIndexesRaiseTheirCodes) {
  db::TFieldDefs vcl;
  vcl.Add("A", db::ftInteger);
  TACRAdvFieldDefs adv;
  TACRIndexDefs idx;
  struct Bad {
    const char* name;
    const char* fields;
    int32_t code;
  };
  // The third row holds only separators and blanks. It has to count as having no fields, just like
  // the empty text, and not as an index with a blank field name.
  for (const Bad& b :
       {Bad{"", "A", 20048}, Bad{"I", "", 20049}, Bad{"I", " ; ", 20049}, Bad{"I", "A;Z", 20050}}) {
    db::TIndexDefs vclIdx;
    db::TIndexDef* d = vclIdx.AddIndexDef();
    d->Name = b.name;
    d->Fields = b.fields;
    std::string msg = ExpectCode(b.code, [&] { VCLIndexDefsToEngine(vclIdx, idx, vcl, adv); });
    // The unknown field is named in the message, which matters when an index has several columns:
    // A is known here and only Z is reported.
    if (b.code == 20050) { EXPECT_NE(msg.find("Cannot find index field 'Z'"), std::string::npos); }
  }
}

TEST(ForeignKeys, RoundTripThroughTheEngineAndRename) {
  TACRForeignKeyDefs fks;
  TACRForeignKeyDef* fk = fks.AddForeignKeyDef();
  fk->Name = "FK_Topic";
  fk->ReferencedTable = "ORDERS";
  fk->Fields = "FolderID, Kind";
  fk->Match = 1;
  fk->DeleteAction = 1;
  fk->UpdateAction = 4;
  EXPECT_EQ(fks.IndexOf("fk_topic"), 0);
  EXPECT_EQ(fks.Find("nope"), nullptr);
  // Positions outside the list give a null pointer instead of an error, so callers have to test
  // the result.
  EXPECT_EQ(fks.GetItem(1), nullptr);
  EXPECT_EQ(fks.GetItem(-1), nullptr);

  TACRConstraintDefs constraints;
  constraints.AddNotNull()->TargetName = "X";  // kept: foreign keys are added beside
  ForeignKeyDefsToEngine(fks, constraints);
  ASSERT_EQ(constraints.GetCount(), 2);
  auto* engine = static_cast<TACRConstraintDefForeignKey*>(constraints.GetItem(1));
  EXPECT_EQ(engine->LinkName1.str(), "ORDERS");
  // No object ids exist yet at this stage, neither for the constraint nor for its columns. The -1
  // marks them as unresolved, and only names connect the definitions.
  EXPECT_EQ(engine->ObjectID, -1);
  ASSERT_EQ(engine->Columns.size(), 2u);
  EXPECT_EQ(engine->Columns[1].FieldName.str(), "Kind");
  EXPECT_EQ(engine->Columns[1].FieldObjectID, -1);

  TACRForeignKeyDefs back;
  // The list also holds a not-null, which must be skipped, so one foreign key comes out of two
  // constraints.
  EngineToForeignKeyDefs(constraints, back);
  ASSERT_EQ(back.GetCount(), 1);
  // The fields were given with a comma and a blank. The engine stores separate columns, and
  // reading back joins them with semicolons.
  EXPECT_EQ(back.GetItem(0)->Fields, "FolderID;Kind");
  EXPECT_EQ(back.GetItem(0)->Match, 1);
  EXPECT_EQ(back.GetItem(0)->DeleteAction, 1);
  EXPECT_EQ(back.GetItem(0)->UpdateAction, 4);

  // The stored name is "ORDERS", so the comparison has to ignore case. The new name is taken as it
  // is written.
  RenameForeignKeyReferences("Orders", "Sales", back);
  EXPECT_EQ(back.GetItem(0)->ReferencedTable, "Sales");
  // A rename of some other table must leave the reference alone.
  RenameForeignKeyReferences("Other", "X", back);
  EXPECT_EQ(back.GetItem(0)->ReferencedTable, "Sales");

  TACRForeignKeyDefs copy;
  copy.Assign(back);
  EXPECT_EQ(copy.GetItem(0)->Name, "FK_Topic");

  // This text holds no field name. The error names both the key and the referenced table; the
  // latter is still ORDERS, because the rename was made on back and not on fks.
  fk->Fields = " , ";
  std::string msg = ExpectCode(11418, [&] { ForeignKeyDefsToEngine(fks, constraints); });
  EXPECT_NE(msg.find("key name = FK_Topic, reference table name = ORDERS"), std::string::npos);
}

TEST(Names, LongNamesAreCutTo255BytesAtACharacterBoundary) {
  db::TFieldDefs vcl;
  // A plain cut at 255 bytes would keep the first byte of the last character and leave broken
  // text. The cut therefore moves back to 254, where that character begins.
  std::string name = std::string(254, 'x') + "\xE6\xB1\x89";  // 257 bytes, the last character 3 bytes long
  vcl.Add(name, db::ftInteger);
  TACRFieldDefs engine;
  VCLFieldDefsToEngineFieldDefs(vcl, engine);
  EXPECT_EQ(engine.GetItem(0)->Name.str(), std::string(254, 'x'));
}

}  // namespace
}  // namespace acr::test
