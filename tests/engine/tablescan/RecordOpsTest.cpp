// Record operations of a cursor over the test table data: navigation with and without a
// record set, record numbers, locating and key searches, keeping the record set right after
// an insert or update, and deleting or updating all records.
#include "ScanEnv.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRIndexManager.h"

namespace acr::test {
namespace {

// Rows (A, B, C) = (i % 10, i % 4, i) for i = 1..n.
class RecordOps : public ::testing::TestWithParam<std::pair<const char*, ScanTableFactory>> {
 public:
  // Runs before each test, so a test starts with its own empty table from the parameter's factory
  // and can change records freely.
  void SetUp() override { env = std::make_unique<ScanEnv>(GetParam().second(ScanSchema())); }
  // The test record store counts rewrites per record; other stores do not.
  VectorRecordManager* CountingStore() {
    // The cast on the address gives null for a store of another type, so callers must test the
    // result before reading counts from it.
    return dynamic_cast<VectorRecordManager*>(&env->table->GetRecordManager());
  }
  void Fill(int32_t n) {
    // StoreRow leaves the cursor on the row it stored, so the position is reset after the loop.
    // Row 25, for example, is (5, 1, 25).
    for (int32_t i = 1; i <= n; ++i) ids.push_back(StoreRow(*env, {i % 10, i % 4, i}));
    env->cursor.SetBOF();
  }
  std::vector<TACRRecordID> Forward() {
    std::vector<TACRRecordID> seen;
    env->cursor.SetBOF();
    // Each successful read moves the cursor to the record it found, which is where the next call
    // continues from. The walk therefore honours the cursor's index and filter.
    while (env->table->GetRecord(env->cursor, rgmNext) == rrsRead)
      seen.push_back(env->cursor.CurrentRecordID);
    return seen;
  }
  // Works out the expected answer without the cursor: it lists the table in the order of the given
  // index, reads each record by its identifier and keeps those that pass the test. The result
  // stays in that order, so it can be compared directly with a record set.
  std::vector<TACRRecordID> Where(const std::function<bool(const Values&)>& keep, int32_t indexID = -1) {
    std::vector<TACRRecordID> out;
    for (const TACRRecordID& id : TableOrder(*env, indexID)) {
      Row b(env->buffer.size());
      TACRRecordReadRequest r;
      r.RecordID = id;
      r.Buffer = b.data();
      env->table->ReadRecordByRequest(1, r);
      if (keep(ReadValues(*env, b.data()))) out.push_back(id);
    }
    return out;
  }
  std::unique_ptr<ScanEnv> env;
  std::vector<TACRRecordID> ids;
};

TEST_P(RecordOps, EmptyTableAnswersNoRecordWithoutTouchingTheCursor) {
  AtomExpression filter(*env, {{0, soGreater, {3, 0}, 1}});
  for (bool restricted : {false, true}) {
    env->cursor.FilterExpression = restricted ? &filter : nullptr;
    env->cursor.BOF = false;
    // A made-up position, different from a fresh cursor's, so that a failed read or a record
    // number that cannot be reached would show if it changed the position.
    env->cursor.CurrentRecordID = {42, 7};
    EXPECT_EQ(env->table->GetRecord(env->cursor, rgmNext), rrsEOF);
    EXPECT_EQ(env->cursor.CurrentRecordID, (TACRRecordID{42, 7}));
    EXPECT_FALSE(env->cursor.BOF);
    env->table->SetRecNo(env->cursor, 3);
    EXPECT_EQ(env->cursor.CurrentRecordID, (TACRRecordID{42, 7}));
    EXPECT_FALSE(env->table->ScanByConditions(env->cursor, nullptr, nullptr, true, true, nullptr, nullptr,
                                              false, false));
  }
}

// A cursor restricted only by an index field count selects every record, whatever the store.
TEST_P(RecordOps, CursorRestrictedOnlyByIndexFieldCountReadsTheWholeTable) {
  Fill(25);
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "in memory" : "on disk");
    env->table->InMemory = inMemory;
    env->cursor.SetIndexName("IBC");
    env->cursor.IndexFieldCount = 1;
    ASSERT_TRUE(env->cursor.IsRestricted());
    // Drops the set built in the first pass, so that the second pass has to build its own for the
    // other InMemory value. In the first pass there may be no set yet.
    if (env->cursor.RecordBitmap) env->cursor.RecordBitmap->SetValid(false);
    EXPECT_EQ(env->table->GetRecordCount(env->cursor, false), 25);
    EXPECT_TRUE(env->cursor.RecordBitmap->WholeTable);
    EXPECT_EQ(Forward(), TableOrder(*env, env->IndexID("IBC")));
  }
}

TEST_P(RecordOps, RecordNumbersInEveryKindOfCursor) {
  Fill(30);
  AtomExpression filter(*env, {{0, soLess, {5, 0}, 1}});  // A < 5
  struct Case {
    const char* index;
    bool filtered;
  };
  // The four cases cross no index or an index with no filter or a filter. Of the 30 rows, 15 have
  // A < 5, so the last number tried is 30 or 15.
  for (const Case& k : {Case{"", false}, Case{"IA", false}, Case{"", true}, Case{"IBC", true}}) {
    SCOPED_TRACE(testing::Message() << "index '" << k.index << "' filtered " << k.filtered);
    env->cursor.SetIndexName(k.index);
    env->cursor.FilterExpression = k.filtered ? &filter : nullptr;
    // The index or filter has just changed, so the set of the previous case must not be reused for
    // the count.
    if (env->cursor.RecordBitmap) env->cursor.RecordBitmap->SetValid(false);
    const std::vector<TACRRecordID> order =
        k.filtered ? Where([](const Values& v) { return v[0] < 5; }, env->cursor.CurrentIndexID)
                   : TableOrder(*env, env->cursor.CurrentIndexID);
    ASSERT_EQ(env->table->GetRecordCount(env->cursor, false), static_cast<int64_t>(order.size()));
    env->cursor.SetBOF();
    // Before the first record there is no current record to number, and the answer is -1.
    EXPECT_EQ(env->table->GetRecNo(env->cursor), -1);
    for (int64_t n : {int64_t{1}, int64_t{4}, static_cast<int64_t>(order.size())}) {
      env->table->SetRecNo(env->cursor, n);
      // Record numbers start at 1 and the vector at 0, hence n - 1.
      EXPECT_EQ(env->cursor.CurrentRecordID, order[n - 1]);
      EXPECT_EQ(env->table->GetRecNo(env->cursor), n);
    }
    env->table->SetRecNo(env->cursor, 1000);  // beyond the count: the last record
    EXPECT_EQ(env->cursor.CurrentRecordID, order.back());
  }
}

TEST_P(RecordOps, LocateAndFindKey) {
  Fill(40);
  env->cursor.SetIndexName("IA");
  env->cursor.SetBOF();
  // A is at most 9, so nothing matches A > 50. The failed search must leave the cursor where it
  // was, before the first record.
  AtomExpression missing(*env, {{0, soGreater, {50, 0}, 1}});
  EXPECT_FALSE(env->table->LocateRecord(env->cursor, &missing));
  EXPECT_TRUE(env->cursor.BOF);
  // The first record in the cursor's order with B = 2 and C > 20.
  AtomExpression wanted(*env, {{1, soEqual, {2, 0}, 1}}, [](const Values& v) { return v[2] > 20; });
  ASSERT_TRUE(env->table->LocateRecord(env->cursor, &wanted));
  // The rows with B = 2 and C > 20 have C = 22, 26, 30, 34 and 38, and A = 2, 6, 0, 4 and 8. In
  // the order of IA the one with C = 30 comes first, so a search in stored order would give a
  // different record.
  const auto matches = Where([](const Values& v) { return v[1] == 2 && v[2] > 20; }, env->IndexID("IA"));
  EXPECT_EQ(env->cursor.CurrentRecordID, matches.front());
  EXPECT_EQ(ReadValues(*env, env->cursor.CurrentRecordBuffer)[1], 2);  // the record was read
  // A scan may take an atom over as an index condition and clear its present flag. By the time the
  // search returns, each atom must have been given back, or the expression would accept too much
  // on its next use.
  EXPECT_TRUE(wanted.AllPresent());
  EXPECT_THROW(env->table->LocateRecord(env->cursor, nullptr), EACRException);

  // FindKey on (B, C): B = 3 over one column, then the nearest key at or after (1, 30).
  env->cursor.SetIndexName("IBC");
  Row key(env->buffer.size());
  // Starts with all fields null, so that only the columns set below carry a value.
  for (int32_t i = 0; i < 3; ++i) SetFieldNull(i, key.data(), true);
  env->SetInt("B", 3, key.data());
  env->SetInt("C", 30, key.data());
  env->cursor.SearchKey = key.data();
  // Only B takes part in the comparison; the 30 already in C is ignored. The first record with B =
  // 3 is therefore the one with C = 3.
  env->cursor.KeyFieldCount = 1;
  ASSERT_TRUE(env->table->FindKey(env->cursor, soEqual));
  EXPECT_EQ(env->cursor.CurrentRecordID,
            Where([](const Values& v) { return v[1] == 3; }, env->IndexID("IBC")).front());
  env->SetInt("B", 1, key.data());
  // Now both columns count. No row has the key (1, 30), since B = 1 goes with C = 29, 33 and so
  // on, so the search must land on (1, 33).
  env->cursor.KeyFieldCount = 2;
  ASSERT_TRUE(env->table->FindKey(env->cursor, soGreaterOrEqual));
  EXPECT_EQ(env->cursor.CurrentRecordID,
            Where([](const Values& v) { return v[1] > 1 || (v[1] == 1 && v[2] >= 30); }, env->IndexID("IBC"))
                .front());
  // B runs from 0 to 3, so an equal search for 9 finds nothing.
  env->SetInt("B", 9, key.data());
  env->cursor.KeyFieldCount = 1;
  EXPECT_FALSE(env->table->FindKey(env->cursor, soEqual));
}

TEST_P(RecordOps, UpdateThatLeavesTheFilterMovesToTheNextVisibleRecord) {
  Fill(30);
  AtomExpression filter(*env, {{0, soLess, {5, 0}, 1}});  // A < 5
  env->cursor.SetIndexName("IA");
  env->cursor.FilterExpression = &filter;
  const auto before = Where([](const Values& v) { return v[0] < 5; }, env->IndexID("IA"));
  for (size_t at : {size_t{2}, before.size() - 1}) {  // in the middle, then the last one
    SCOPED_TRACE(at);
    // Counting brings the record set up to date, and its identifiers are then copied. The copy is
    // needed because the repositioning below changes the cursor's own set.
    const auto visible = SetIDs([&] {
      env->table->GetRecordCount(env->cursor, false);
      return *env->cursor.RecordBitmap;
    }());
    // Record numbers start at 1: in the first pass, at = 2 selects record number 3, and the cursor
    // is expected to end on visible[3], the one after it.
    env->table->SetRecNo(env->cursor, static_cast<int64_t>(at + 1));
    ASSERT_EQ(env->table->GetRecord(env->cursor, rgmCurrent), rrsRead);
    const TACRRecordID updated = env->cursor.CurrentRecordID;
    Row old(env->buffer.size());
    // Keeps the old values before SetInt overwrites them in the cursor's buffer, so that the
    // cursor offers both versions of the record while the keys and the set are updated.
    std::memcpy(old.data(), env->cursor.CurrentRecordBuffer, old.size());
    env->cursor.OldRecordBuffer = old.data();
    // The value 7 fails A < 5, so the record has to leave the set.
    env->SetInt("A", 7, env->cursor.CurrentRecordBuffer);
    env->table->IndexManager()->UpdateRecordKeys(env->cursor);
    env->table->GetRecordManager().UpdateRecord(env->cursor.CurrentRecordBuffer, updated, 1);
    env->table->RepositionAfterUpdate(env->cursor);
    // The old image is local to this pass, so the cursor must not keep pointing to it.
    env->cursor.OldRecordBuffer = nullptr;
    auto now = visible;
    now.erase(std::find(now.begin(), now.end(), updated));
    EXPECT_EQ(SetIDs(*env->cursor.RecordBitmap), now);
    const TACRRecordID expectedCurrent = at + 1 < visible.size() ? visible[at + 1] : visible[at - 1];
    EXPECT_EQ(env->cursor.CurrentRecordID, expectedCurrent);
  }
}

TEST_P(RecordOps, UpdatedAndInsertedRecordsTakeTheirPlaceInTheRecordSet) {
  Fill(30);
  AtomExpression filter(*env, {{0, soLess, {6, 0}, 1}});  // A < 6
  env->cursor.SetIndexName("IA");
  env->cursor.FilterExpression = &filter;
  // Computed from the stored records at each call, so it reflects whatever the test has changed by
  // then.
  auto fresh = [&] { return Where([](const Values& v) { return v[0] < 6; }, env->IndexID("IA")); };
  ASSERT_EQ(SetIDs([&] {
              env->table->GetRecordCount(env->cursor, false);
              return *env->cursor.RecordBitmap;
            }()),
            fresh());
  // Move a record within the filter to another key: it takes its new place.
  env->table->SetRecNo(env->cursor, 1);
  ASSERT_EQ(env->table->GetRecord(env->cursor, rgmCurrent), rrsRead);
  Row old(env->buffer.size());
  std::memcpy(old.data(), env->cursor.CurrentRecordBuffer, old.size());
  env->cursor.OldRecordBuffer = old.data();
  // The first record in the order of IA has A = 0. With 4 it still passes the filter but belongs
  // behind the records with 0 to 3, so the set keeps its size and changes its order.
  env->SetInt("A", 4, env->cursor.CurrentRecordBuffer);
  env->table->IndexManager()->UpdateRecordKeys(env->cursor);
  env->table->GetRecordManager().UpdateRecord(env->cursor.CurrentRecordBuffer, env->cursor.CurrentRecordID,
                                              1);
  env->table->RepositionAfterUpdate(env->cursor);
  env->cursor.OldRecordBuffer = nullptr;
  EXPECT_EQ(SetIDs(*env->cursor.RecordBitmap), fresh());
  // Insert a visible and an invisible record.
  void* saved = env->cursor.SavePosition();
  // Remembered here because StoreRow puts the new record's identifier and values on the cursor.
  const TACRRecordID placedFrom = env->cursor.CurrentRecordID;
  StoreRow(*env, {2, 0, 99});
  env->table->RepositionAfterInsert(env->cursor, saved);
  EXPECT_EQ(SetIDs(*env->cursor.RecordBitmap), fresh());
  // A = 8 fails the filter, so the set must stay as it is and the cursor must return to the saved
  // position.
  StoreRow(*env, {8, 0, 100});
  env->table->RepositionAfterInsert(env->cursor, saved);
  EXPECT_EQ(env->cursor.CurrentRecordID, placedFrom);  // position given back
  EXPECT_EQ(SetIDs(*env->cursor.RecordBitmap), fresh());
  // The same saved position served both insertions, so repositioning does not release it; that is
  // left to the caller, once.
  env->cursor.FreePosition(saved);
}

TEST_P(RecordOps, DeleteAllRecordsOfAFilteredCursor) {
  Fill(30);
  AtomExpression filter(*env, {{1, soEqual, {1, 0}, 1}});  // B = 1
  env->cursor.FilterExpression = &filter;
  // Taken before the deletion, while the rows can still be read. B = 1 holds for 8 of the 30 rows
  // (1, 5, up to 29), so 22 remain.
  const auto kept = Where([](const Values& v) { return v[1] != 1; });
  env->table->GetRecordCount(env->cursor, false);
  env->table->DeleteAllRecords(env->cursor);
  env->cursor.FilterExpression = nullptr;
  EXPECT_EQ(TableOrder(*env, -1), kept);
  // Walking each index shows that the keys went together with the records; a key left behind would
  // make the count differ.
  EXPECT_EQ(TableOrder(*env, env->IndexID("IA")).size(), kept.size());
  EXPECT_EQ(TableOrder(*env, env->IndexID("IBC")).size(), kept.size());
  // With the filter gone, the second call covers the whole table.
  env->table->DeleteAllRecords(env->cursor);
  EXPECT_EQ(env->table->InternalGetRecordCount(), 0);
  EXPECT_TRUE(TableOrder(*env, env->IndexID("IA")).empty());
}

// Every record is rewritten once, also when the new value moves it along the index the
// cursor walks; the indexes follow.
TEST_P(RecordOps, UpdateAllWithAChangingKeyRewritesEachRecordOnce) {
  Fill(60);
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "record set of A >= 5" : "whole table");
    AtomExpression filter(*env, {{0, soGreaterOrEqual, {5, 0}, 1}});
    env->cursor.SetIndexName("IA");
    env->cursor.FilterExpression = filtered ? &filter : nullptr;
    VectorRecordManager* counted = CountingStore();
    // Counts from an earlier pass would otherwise add to this one.
    if (counted != nullptr) counted->updates.clear();
    // Chosen before the update, because the update changes the very field that the filter tests.
    const auto chosen = filtered ? Where([](const Values& v) { return v[0] >= 5; }) : TableOrder(*env, -1);
    if (filtered) env->table->GetRecordCount(env->cursor, false);
    TACRVariant a;
    a.SetAsInteger(filtered ? 20 : 3);
    TACRVariant c;
    c.SetAsInteger(filtered ? 77 : 66);
    // Names and values are paired by position. The lower-case "a" must find field A, so names
    // match whatever their case.
    env->table->UpdateAllRecords(env->cursor, {"a", "C"}, {&a, &c}, false);
    if (counted != nullptr) {
      ASSERT_EQ(counted->updates.size(), chosen.size());
      for (const TACRRecordID& id : chosen) EXPECT_EQ(counted->updates[uint32_t{id.PageNo}], 1);
    }
    env->cursor.FilterExpression = nullptr;
    const auto changed =
        Where([&](const Values& v) { return v[0] == (filtered ? 20 : 3) && v[2] == (filtered ? 77 : 66); });
    EXPECT_EQ(changed, chosen);
    // The index on A holds the new keys: reading it gives A in order.
    int32_t last = -1;
    // Starting from -1, below any A stored here, each value must be at least the one before it;
    // equal keys are allowed.
    for (const TACRRecordID& id : TableOrder(*env, env->IndexID("IA"))) {
      Row b(env->buffer.size());
      TACRRecordReadRequest r;
      r.RecordID = id;
      r.Buffer = b.data();
      env->table->ReadRecordByRequest(1, r);
      EXPECT_LE(last, env->GetInt("A", b.data()));
      last = env->GetInt("A", b.data());
    }
  }
  TACRVariant v;
  // Two names with one value are refused, and so is a name that the table does not have.
  EXPECT_THROW(env->table->UpdateAllRecords(env->cursor, {"A", "B"}, {&v}, false), EACRException);  // 11448
  EXPECT_THROW(env->table->UpdateAllRecords(env->cursor, {"Nope"}, {&v}, false), EACRException);    // 11447
}

// Mass changes move B-tree roots: the definitions must follow, or an index opened again from
// them loses records.
TEST_P(RecordOps, IndexesOpenedAgainAfterMassChangesHoldEveryRecord) {
  Fill(1500);
  auto reopenedCounts = [&] {
    std::vector<size_t> counts;
    for (const char* name : {"IA", "IBC"}) {
      // Closing the index makes the following walk open it from its definition, so an outdated
      // root there would show as a wrong count.
      env->table->IndexManager()->CloseIndex(env->IndexID(name));
      counts.push_back(TableOrder(*env, env->IndexID(name)).size());
    }
    return counts;
  };
  TACRVariant b;
  b.SetAsInteger(7);
  // B leads the key of IBC, so each of its 1500 keys is replaced.
  env->table->UpdateAllRecords(env->cursor, {"B"}, {&b}, false);
  EXPECT_EQ(reopenedCounts(), (std::vector<size_t>{1500, 1500}));
  AtomExpression most(*env, {{0, soGreater, {0, 0}, 1}});  // A > 0: all but a tenth
  env->cursor.FilterExpression = &most;
  env->table->GetRecordCount(env->cursor, false);
  env->table->DeleteAllRecords(env->cursor);
  env->cursor.FilterExpression = nullptr;
  // The rows whose number is a multiple of 10 have A = 0 and survive: 150 of 1500, in both
  // indexes.
  EXPECT_EQ(reopenedCounts(), (std::vector<size_t>{150, 150}));
}

// The factory's name becomes the suffix of the test name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Stores, RecordOps, ::testing::ValuesIn(RecordOpsTableFactories()),
                         [](const auto& info) { return std::string(info.param.first); });

// A store whose physical order changes when a record is rewritten: the rewritten record
// moves to the end (its identifier stays), as a store that relocates grown records does.
class MovingRecordManager : public VectorRecordManager {
 public:
  using VectorRecordManager::VectorRecordManager;
  bool InsertRecord(const void* buffer, TACRRecordID& id, int32_t s) override {
    VectorRecordManager::InsertRecord(buffer, id, s);
    // The identifier is known only after the base class has stored the record, so the page is
    // added afterwards.
    order.push_back(id.PageNo);
    return true;
  }
  bool UpdateRecord(const void* buffer, const TACRRecordID& id, int32_t s) override {
    if (!VectorRecordManager::UpdateRecord(buffer, id, s)) return false;
    const uint32_t page = id.PageNo;
    // Relies on the page being in the list, which holds for records inserted through this class.
    // Rewriting page 1 in the order 1, 2, 3 gives 2, 3, 1.
    order.erase(std::find(order.begin(), order.end(), page));
    order.push_back(page);
    return true;
  }
  void ReadRecord(TACRRecordReadRequest& r) override {
    if (r.GetMode == rgmCurrent) return VectorRecordManager::ReadRecord(r);
    const auto n = static_cast<int64_t>(order.size());
    const uint32_t page = r.RecordID.PageNo;
    const int64_t at = std::find(order.begin(), order.end(), page) - order.begin();
    // Steps by place in the list, not by page number. BOF starts at 0 and EOF at n - 1; otherwise
    // the step is one place from the current record.
    const int64_t next = r.GetMode == rgmNext ? (r.BOF ? 0 : at + 1) : (r.EOF_ ? n - 1 : at - 1);
    // Also covers an empty store, where n is 0: forward gives 0, which is not below n, and
    // backward gives -1. The request keeps its identifier.
    if (next < 0 || next >= n) {
      r.Status = r.GetMode == rgmNext ? rrsEOF : rrsBOF;
      return;
    }
    const uint8_t mode = r.GetMode;
    r.RecordID = {order[next], 0};
    // The base class is asked for exactly the record chosen above. The caller's mode is put back
    // afterwards, since a caller such as TableOrder sets it once and reuses the request for each
    // step.
    r.GetMode = rgmCurrent;
    VectorRecordManager::ReadRecord(r);
    r.GetMode = mode;
  }
  std::vector<uint32_t> order;
};

class MovingTable : public TestTableData {
 public:
  using TestTableData::TestTableData;
  void CreateRecordManager() override {
    RecordManager = std::make_unique<MovingRecordManager>(GetRecordSize());
  }
};

// A walk that rewrote records as it went would fail here: the first record moves to the end, so
// the next step from it finds nothing and 11 of the 12 stay unchanged. The update must settle
// which records to rewrite before it starts.
TEST(RecordOpsMovingStore, UpdateAllRewritesEachRecordOnceWhenRewritesReorderTheStore) {
  auto db = std::make_shared<TestDatabase>();
  auto table = std::make_shared<MovingTable>(db.get(), BTreeIndexFactory());
  table->SetTableName("T");
  db->AddTableData(table);
  const Schema s = ScanSchema();
  table->BuildManagers(s.fields, s.indexes, s.constraints);
  // Comes after BuildManagers, because the record manager is made with the record size, which
  // depends on the fields.
  table->CreateRecordManager();
  StubCursor cursor;
  TestSession session(1);
  cursor.Session = &session;
  cursor.FieldDefs.Assign(table->GetFieldDefs());
  for (int32_t i = 0; i < 3; ++i) cursor.FieldDefs.GetItem(i)->FieldNo = i;
  cursor.TableFieldDefs.Assign(table->GetFieldDefs());
  Row row(table->GetRecordSize());
  cursor.CurrentRecordBuffer = row.data();
  for (int32_t i = 0; i < 12; ++i) {
    // All three fields of a row take the same value i.
    for (int32_t f = 0; f < 3; ++f) SetFieldData(f, table->GetFieldDefs(), &i, row.data());
    table->Insert(cursor);
  }
  TACRVariant b;
  b.SetAsInteger(100);
  table->UpdateAllRecords(cursor, {"B"}, {&b}, false);
  auto& store = static_cast<MovingRecordManager&>(table->GetRecordManager());
  // Twelve entries mean that no record was missed; the loop below checks that none was rewritten
  // twice.
  ASSERT_EQ(store.updates.size(), 12u);
  for (const auto& [page, times] : store.updates) EXPECT_EQ(times, 1) << "record " << page;
}

}  // namespace
}  // namespace acr::test
