/*
 * Holds constraint definitions to an exact stored form and checks the rules around it. The
 * expected bytes are put together by hand, compared with what a save gives and then loaded, so
 * saving and loading are each measured against the layout and not merely against each other.
 * Damaged or short input has to raise a particular error code. The remaining tests cover name
 * lengths, which follow from how a kind stores its names, and the flags a list keeps about its
 * foreign keys.
 */
#include <gtest/gtest.h>

#include "../tablehelpers/ExpectCode.h"
#include "../tablehelpers/StreamBytes.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/tables/ACRConstraintDefs.h"

namespace acr::test {
namespace {

// n + 1 in one byte, then the short string (its length byte and characters).
Bytes& ByteShort(Bytes& b, const std::string& s) { return b.u8(static_cast<int>(s.size()) + 1).name(s); }
// n + 1 in four bytes, then the short string.
Bytes& IntShort(Bytes& b, const std::string& s) { return b.i32(static_cast<int32_t>(s.size()) + 1).name(s); }
// n in four bytes, then the characters.
Bytes& IntName(Bytes& b, const std::string& s) { return b.i32(static_cast<int32_t>(s.size())).chars(s); }

// Values shared by three of the kinds. One link name is empty on purpose, to show how an empty
// name is stored.
void SetLinks(TACRConstraintDef& d, const char* name) {
  d.Name = name;
  d.ObjectID = 3;
  d.LinkName1 = "";
  d.LinkName2 = "Topic";
  d.TargetName = "Title";
  d.TargetID = 8;
}

TEST(ConstraintDefStream, GoldenBytesPerKind) {
  TACRConstraintDefs defs;
  SetLinks(*defs.AddNotNull(), "NN");
  TACRConstraintDefCheck* check = defs.AddCheck();
  SetLinks(*check, "CK");
  // Only MinValue is set; MaxValue stays NULL and is expected below as nullValue().
  check->MinValue.Clear(bftInteger);
  check->MinValue.SetAsInteger(1);
  TACRConstraintDefPrimary* pk = defs.AddPrimary();
  SetLinks(*pk, "PK");
  pk->Columns = {{TACRDefName(), 0}};
  pk->Columns[0].FieldName = "ID";
  pk->Columns[0].FieldObjectID = 6;
  TACRConstraintDefForeignKey* fk = defs.AddForeignKey();
  fk->Name = "FK";
  fk->ObjectID = 9;
  fk->LinkName1 = "Folder";
  fk->LinkID1 = 1;
  fk->LinkName2 = "FKA";
  fk->LinkID2 = 10;
  fk->DeleteAction = 1;
  fk->MatchType = 2;
  fk->Columns.resize(1);
  fk->Columns[0].FieldName = "FolderID";
  fk->Columns[0].FieldObjectID = 7;

  Bytes e;
  e.i32(4);
  e.u8(ckNotNull).common("NN", 3).i32(0).i32(0).i32(8);
  // The innermost call writes first, so the names come out as LinkName1, LinkName2, TargetName.
  // The empty name gives the bytes 1 and 0; "Topic" gives 6, 5 and its five letters.
  ByteShort(ByteShort(ByteShort(e, ""), "Topic"), "Title");
  e.u8(ckCheck).common("CK", 3).i32(0).i32(0).i32(8);
  ByteShort(ByteShort(ByteShort(e, ""), "Topic"), "Title");
  e.u8(bftInteger).u8(0).i32(4).i32(1).nullValue();
  e.u8(ckPrimary).common("PK", 3).i32(0).i32(0).i32(8);
  // The same three names as for the kinds above, but here n + 1 takes four bytes.
  IntShort(IntShort(IntShort(e, ""), "Topic"), "Title");
  e.i32(1).i32(6);
  IntShort(e, "ID");
  e.u8(ckForeignKey).common("FK", 9);
  IntName(e, "Folder").i32(1);
  // Between DeleteAction 1 and MatchType 2 stands an action the test never set, stored as
  // kNoAction. One column follows, its object ID 7 ahead of its name.
  IntName(e, "FKA").i32(10).u8(1).u8(kNoAction).u8(2).i32(1).i32(7);
  IntName(e, "FolderID");
  EXPECT_EQ(Saved(defs), e.v);

  TACRConstraintDefs loaded;
  LoadFrom(loaded, e.v);
  ASSERT_EQ(loaded.GetCount(), 4);
  EXPECT_TRUE(loaded.HasForeignKeys);
  EXPECT_FALSE(loaded.HasForeignKeyActions);
  // The casts rely on the order of adding: item 1 is the check, item 3 the foreign key.
  EXPECT_EQ(static_cast<TACRConstraintDefCheck*>(loaded.GetItem(1))->MinValue.GetAsInteger(), 1);
  EXPECT_TRUE(static_cast<TACRConstraintDefCheck*>(loaded.GetItem(1))->MaxValue.IsNull());
  EXPECT_EQ(loaded.GetItem(3)->LinkName1.str(), "Folder");
  EXPECT_EQ(Saved(loaded), e.v);

  TACRConstraintDefs copy;
  copy.Assign(loaded);
  EXPECT_EQ(Saved(copy), e.v);
}

TEST(ConstraintDefStream, UnknownKindAndShortStreams) {
  TACRConstraintDefs defs;
  std::string msg = ExpectCode(30316, [&] { LoadFrom(defs, Bytes().i32(1).u8(6).v); });
  EXPECT_NE(msg.find("Unknown Constraint Type: '6'"), std::string::npos) << msg;
  ExpectCode(10220, [&] { LoadFrom(defs, Bytes().i32(1).v); });
  // A negative count is refused as such and does not pass for an empty list.
  ExpectCode(10159, [&] { LoadFrom(defs, Bytes().i32(-1).v); });
  Bytes unique;
  unique.i32(1).u8(ckUnique).common("U", 1).i32(0).i32(0).i32(0).i32(1000000);  // name length far too big
  ExpectCode(30305, [&] { LoadFrom(defs, unique.v); });
  Bytes fk;
  fk.i32(1).u8(ckForeignKeyAction).common("A", 1);
  // The stream ends after the first link, so the next item is the one reported.
  IntName(fk, "T").i32(0);
  ExpectCode(11439, [&] { LoadFrom(defs, fk.v); });
}

// A not-null constraint stores n + 1 in one byte, so 254 characters give 255, the most a byte
// holds. A unique constraint has four bytes for n + 1, and there the short string's own length
// byte sets the limit of 255.
TEST(ConstraintDefs, NameLimitsFollowTheStoredForm) {
  TACRConstraintDefNotNull nn;
  nn.TargetName = std::string(254, 'f');
  EXPECT_THROW(nn.TargetName = std::string(255, 'f'), ERangeError);
  TACRConstraintDefUnique u;
  u.TargetName = std::string(255, 'i');
  EXPECT_THROW(u.TargetName = std::string(256, 'i'), ERangeError);
}

TEST(ConstraintDefs, FlagsAndActions) {
  TACRConstraintDefs defs;
  defs.AddForeignKey();
  TACRConstraintDefForeignKeyAction* action = defs.AddForeignKeyAction();
  EXPECT_TRUE(defs.HasForeignKeys && defs.HasForeignKeyActions);
  EXPECT_FALSE(defs.HasDeleteActions());
  // Action 0 counts as an action, so it is not the same as one left unset.
  action->UpdateAction = 0;
  EXPECT_TRUE(defs.HasUpdateActions());
  // The foreign key goes and its action moves down to index 0, which is why the next Delete takes
  // 0 again.
  defs.Delete(0);
  EXPECT_FALSE(defs.HasForeignKeys);
  EXPECT_TRUE(defs.HasForeignKeyActions);
  defs.Delete(0);
  EXPECT_FALSE(defs.HasForeignKeyActions);
  EXPECT_FALSE(defs.HasUpdateActions());
  ExpectCode(30339, [&] { defs.InternalAddCreated(); });
}

}  // namespace
}  // namespace acr::test
