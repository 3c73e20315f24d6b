// The index manager over each index kind: keys follow the records, roots are carried back to
// the definitions, and failures leave neither pages nor half-inserted keys behind.
#include <gtest/gtest.h>

#include "../tablehelpers/ExpectCode.h"
#include "TableEnv.h"

namespace acr::test {
namespace {

struct VectorIndexKind {
  static TestTableData::IndexFactory Factory() { return VectorIndexFactory(); }
};

template <class Kind>
class IndexManagerTest : public ::testing::Test {
 protected:
  TableEnv env{Kind::Factory()};
  TACRBaseIndexManager& Manager() { return *env.table->IndexManager(); }
  int32_t Root(const std::string& index) { return env.table->GetIndexDefs().ByName(index)->RootPageNo; }
  int32_t UsedPages() { return env.table->pages.UsedPages.SetBitCount(); }
};

// The B-tree every store keeps: the table data's own index kind.
struct BTreeIndexKind {
  static TestTableData::IndexFactory Factory() { return BTreeIndexFactory(); }
};

using IndexKinds = ::testing::Types<VectorIndexKind, BTreeIndexKind>;
TYPED_TEST_SUITE(IndexManagerTest, IndexKinds);

TYPED_TEST(IndexManagerTest, FirstKeyCreatesTheRootAndEmptyingDropsIt) {
  auto& env = this->env;
  for (const char* index : {"PK", "ByName", "ByAge"}) EXPECT_EQ(this->Root(index), -1) << index;
  env.Insert("ann", 30);
  for (const char* index : {"PK", "ByName", "ByAge"}) EXPECT_GE(this->Root(index), 0) << index;

  int32_t byAge = env.IndexID("ByAge");
  this->Manager().EmptyIndex(env.s1.SessionID, byAge);
  EXPECT_EQ(this->Root("ByAge"), -1);
  EXPECT_FALSE(this->Manager().IsIndexOpen(byAge));
  EXPECT_TRUE(env.Walk(byAge).empty());

  env.Insert("bob", 40);
  EXPECT_GE(this->Root("ByAge"), 0);
  EXPECT_EQ(env.Walk(byAge), (std::vector<uint32_t>{2}));
}

TYPED_TEST(IndexManagerTest, AddedIndexHoldsEveryPresentRecord) {
  auto& env = this->env;
  env.Insert("cid", 50);
  env.Insert("ann", 20);
  env.Insert("bob", 35);
  TACRIndexDef def;
  def.Name = "ByAgeUp";
  def.SetColumnCount(1);
  def.GetColumn(0)->FieldName = "Age";
  int32_t id = this->Manager().AddIndex(&env.cursor, def);
  EXPECT_EQ(id, def.ObjectID);
  const TACRIndexDef* kept = env.table->GetIndexDefs().ByObjectID(id);
  ASSERT_NE(kept, nullptr);
  EXPECT_GE(kept->RootPageNo, 0);
  EXPECT_EQ(kept->RootPageNo, def.RootPageNo);
  EXPECT_EQ(env.Walk(id), (std::vector<uint32_t>{2, 3, 1}));
  EXPECT_EQ(env.Walk(env.IndexID("ByAge")), (std::vector<uint32_t>{1, 3, 2}));  // descending
}

TYPED_TEST(IndexManagerTest, FailedBuildLeavesNoDefinitionAndNoPages) {
  auto& env = this->env;
  env.Insert("ann", 20);
  env.table->pages.CommitSessionPages(env.s1.SessionID);
  int32_t pagesBefore = this->UsedPages();
  int32_t defsBefore = env.table->GetIndexDefs().GetCount();
  TACRIndexDef def;
  def.Name = "Broken";
  def.SetColumnCount(1);
  def.GetColumn(0)->FieldName = "Age";
  env.table->failBuild = true;
  ExpectCode(30320, [&] { this->Manager().AddIndex(&env.cursor, def); });
  env.table->pages.CommitSessionPages(env.s1.SessionID);
  EXPECT_EQ(this->UsedPages(), pagesBefore);
  EXPECT_EQ(env.table->GetIndexDefs().GetCount(), defsBefore);
  EXPECT_EQ(env.table->GetIndexDefs().ByName("Broken"), nullptr);
}

TYPED_TEST(IndexManagerTest, KeyInsertFailingPartWayTakesEarlierKeysOut) {
  auto& env = this->env;
  env.Insert("ann", 20);
  env.table->failInsertIn = "ByAge";  // the last of the three indexes
  ExpectCode(30320, [&] { env.Insert("bob", 30); });
  env.table->failInsertIn.clear();
  for (const char* index : {"PK", "ByName", "ByAge"})
    EXPECT_EQ(env.Walk(env.IndexID(index)), (std::vector<uint32_t>{1})) << index;
  // The name is free again: a later record may take it.
  env.Insert("bob", 31);
  EXPECT_EQ(env.Walk(env.IndexID("ByName")), (std::vector<uint32_t>{1, 3}));
}

// Record 1 ("ann", 20) becomes ("zed", 40) while the last index refuses its key: the name
// index, already moved, takes the old key back, so every index walks as before; the same
// update then goes through.
TYPED_TEST(IndexManagerTest, KeyUpdateFailingPartWayMovesEarlierKeysBack) {
  auto& env = this->env;
  env.Insert("ann", 20);
  env.Insert("bob", 30);
  TACRRecordReadRequest read;
  read.RecordID = {1, 0};
  read.Buffer = env.buffer.data();
  env.table->Records().ReadRecord(read);
  Row before = env.buffer;
  std::vector<std::vector<uint32_t>> walks;
  for (const char* index : {"PK", "ByName", "ByAge"}) walks.push_back(env.Walk(env.IndexID(index)));
  env.cursor.CurrentRecordID = {1, 0};
  env.cursor.OldRecordBuffer = before.data();
  env.SetText("Name", "zed");
  env.SetInt("Age", 40);
  env.table->failUpdateIn = "ByAge";
  ExpectCode(30320, [&] { this->Manager().UpdateRecordKeys(env.cursor); });
  env.table->failUpdateIn.clear();
  EXPECT_EQ(env.cursor.CurrentRecordBuffer, env.buffer.data());
  EXPECT_EQ(env.cursor.OldRecordBuffer, before.data());
  int32_t i = 0;
  for (const char* index : {"PK", "ByName", "ByAge"}) EXPECT_EQ(env.Walk(env.IndexID(index)), walks[i++]) << index;
  env.table->Records().UpdateRecord(env.buffer.data(), {1, 0}, 1);
  this->Manager().UpdateRecordKeys(env.cursor);
  env.cursor.OldRecordBuffer = nullptr;
  EXPECT_EQ(env.Walk(env.IndexID("ByName")), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(env.Walk(env.IndexID("ByAge")), (std::vector<uint32_t>{1, 2}));
}

TYPED_TEST(IndexManagerTest, DeleteAndUpdateFollowTheStoredRecord) {
  auto& env = this->env;
  env.Insert("ann", 20);
  env.Insert("bob", 30);
  int32_t byAge = env.IndexID("ByAge");
  // Update record 1 to age 40: its key moves.
  env.cursor.CurrentRecordID = {1, 0};
  TACRRecordReadRequest read;
  read.RecordID = {1, 0};
  read.Buffer = env.buffer.data();
  env.table->Records().ReadRecord(read);
  Row before = env.buffer;  // the record as it was, which an index finds the old key by
  env.cursor.OldRecordBuffer = before.data();
  env.SetInt("Age", 40);
  env.table->Records().UpdateRecord(env.buffer.data(), {1, 0}, 1);
  this->Manager().UpdateRecordKeys(env.cursor);
  env.cursor.OldRecordBuffer = nullptr;
  EXPECT_EQ(env.Walk(byAge), (std::vector<uint32_t>{1, 2}));

  // Deleting removes the keys of the record as stored, whatever the buffer holds.
  env.SetInt("Age", 99);
  env.cursor.CurrentRecordID = {2, 0};
  this->Manager().DeleteRecordKeys(env.cursor);
  EXPECT_EQ(env.GetInt("Age"), 30);  // the stored record was read into the buffer
  EXPECT_EQ(env.Walk(byAge), (std::vector<uint32_t>{1}));

  // A record that no longer exists removes nothing.
  env.table->Records().DeleteRecord({2, 0}, 1);
  env.cursor.CurrentRecordID = {2, 0};
  env.table->deleteKeyCalls = 0;
  this->Manager().DeleteRecordKeys(env.cursor);
  EXPECT_EQ(env.table->deleteKeyCalls, 0);
  EXPECT_EQ(env.Walk(byAge), (std::vector<uint32_t>{1}));
}

TYPED_TEST(IndexManagerTest, CompareRecordKeysKeepsAHeldIndexOpen) {
  auto& env = this->env;
  int32_t byAge = env.IndexID("ByAge");
  Row a(env.buffer.size()), b(env.buffer.size());
  env.NewRow(false, &env.cursor);
  env.SetInt("Age", 20, env.buffer.data());
  a = env.buffer;
  env.SetInt("Age", 30, env.buffer.data());
  b = env.buffer;

  EXPECT_FALSE(this->Manager().IsIndexOpen(byAge));
  EXPECT_EQ(this->Manager().CompareRecordKeys(byAge, a.data(), 0, b.data()), 1);  // descending
  EXPECT_FALSE(this->Manager().IsIndexOpen(byAge));

  TACRIndex* held = this->Manager().GetIndex(byAge);
  EXPECT_EQ(this->Manager().CompareRecordKeys(byAge, b.data(), 1, a.data()), -1);
  EXPECT_TRUE(this->Manager().IsIndexOpen(byAge));
  EXPECT_EQ(this->Manager().GetIndex(byAge), held);
  EXPECT_EQ(held->IndexDef.ObjectID, byAge);  // still a live object

  ExpectCode(11497, [&] { this->Manager().CompareRecordKeys(9999, a.data(), 0, b.data()); });
  ExpectCode(20018, [&] { this->Manager().CompareRecordKeys(9999, a.data(), 1, b.data()); });
  ExpectCode(20018, [&] { this->Manager().GetIndex(9999); });
}

TYPED_TEST(IndexManagerTest, DropAllIndexesGivesEveryPageBack) {
  auto& env = this->env;
  env.table->pages.CommitSessionPages(env.s1.SessionID);
  int32_t pagesBefore = this->UsedPages();
  env.Insert("ann", 20);
  env.table->pages.CommitSessionPages(env.s1.SessionID);
  EXPECT_EQ(this->UsedPages(), pagesBefore + 3);
  this->Manager().DropAllIndexes(env.s1.SessionID);
  env.table->pages.CommitSessionPages(env.s1.SessionID);
  EXPECT_EQ(env.table->GetIndexDefs().GetCount(), 0);
  EXPECT_FALSE(this->Manager().HasOpenIndexes());
  EXPECT_EQ(this->UsedPages(), pagesBefore);
}

// What an index asks of its table goes through the index manager: record reads, and a cursor
// over the stored records for a build, which the cursor layer supplies through its opener.
TEST(IndexOwner, ReadsRecordsAndOpensTableCursors) {
  TableEnv env;
  env.Insert("ann", 20);
  env.Insert("bob", 30);
  TACRIndexOwner& owner = *env.table->IndexManager();
  EXPECT_EQ(owner.GetTableData(), env.table.get());
  EXPECT_EQ(owner.GetPageManager(), &env.table->pages);
  std::unique_ptr<TACRCursor> reader = owner.OpenTableCursor(env.cursor);
  std::vector<int32_t> ages;
  while (reader->GetRecord(rgmNext) == rrsRead)
    ages.push_back(env.GetInt("Age", reader->CurrentRecordBuffer));
  EXPECT_EQ(ages, (std::vector<int32_t>{20, 30}));
  EXPECT_EQ(reader->Session, &env.s1);

  ExpectCode(11392, [&] { env.table->TACRTableData::OpenTableCursor(env.cursor); });
  TACRTableData* seen = nullptr;
  SetTableCursorOpener([&](TACRTableData& t, TACRCursor& like) {
    seen = &t;
    auto c = std::make_unique<StubCursor>();
    c->Session = like.Session;
    return std::unique_ptr<TACRCursor>(std::move(c));
  });
  std::unique_ptr<TACRCursor> opened = env.table->TACRTableData::OpenTableCursor(env.cursor);
  SetTableCursorOpener(nullptr);
  EXPECT_EQ(seen, env.table.get());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->Session, &env.s1);
}

}  // namespace
}  // namespace acr::test
