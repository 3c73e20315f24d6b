// Record operations of the in-memory store through the table contract: where the cursor
// stands after a delete, a restricted cursor's record set after inserts and updates, and
// the foreign keys of in-memory tables (checked at create table, actions on delete and on
// update of a parent record).
#include <optional>

#include "../tablehelpers/ExpectCode.h"
#include "StoreScanFactories.h"
#include "engine/storage/ACRMemoryTableData.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRConstraintDefs.h"
#include "engine/tables/ACRTableBlobStream.h"

namespace acr::test {
namespace {

// Rows (A, B, C) = (i % 10, i % 4, i) for i = 1..n, inserted through the store.
struct MemoryTable : ScanEnv {
  explicit MemoryTable(int32_t rows) : ScanEnv(MemoryTableFactory()(ScanSchema())) {
    for (int32_t i = 1; i <= rows; ++i) Insert({i % 10, i % 4, i});
    cursor.SetBOF();
  }
  TACRRecordID Insert(const Values& v) {
    SetInt("A", v[0]);
    SetInt("B", v[1]);
    SetInt("C", v[2]);
    table->InsertRecord(cursor);
    return cursor.CurrentRecordID;
  }
  // The records the cursor sees, in its order.
  std::vector<TACRRecordID> Seen() {
    std::vector<TACRRecordID> seen;
    cursor.SetBOF();
    while (table->GetRecord(cursor, rgmNext) == rrsRead) seen.push_back(cursor.CurrentRecordID);
    return seen;
  }
  void Select(const TACRRecordID& id) {
    cursor.CurrentRecordID = id;
    cursor.BOF = cursor.EOF_ = false;
    ASSERT_EQ(table->GetRecord(cursor, rgmCurrent), rrsRead);
  }
};

TEST(MemoryRecordOps, DeleteMovesTheCursorToTheNextRecordItSeesElseThePrevious) {
  struct Case {
    const char* index;  // "" physical order
    bool filtered;      // B = 1 through a record set
  };
  for (const Case& k :
       {Case{"", false}, Case{"IA", false}, Case{"IBC", false}, Case{"", true}, Case{"IA", true}}) {
    for (const char* where : {"first", "middle", "last"}) {
      SCOPED_TRACE(testing::Message() << "index '" << k.index << "' filtered " << k.filtered << " " << where);
      MemoryTable env(24);
      AtomExpression filter(env, {{1, soEqual, {1, 0}, 1}});
      if (*k.index != '\0') env.cursor.SetIndexName(k.index);
      if (k.filtered) env.cursor.FilterExpression = &filter;
      std::vector<TACRRecordID> order = env.Seen();
      ASSERT_GE(order.size(), 3u);
      const size_t at = where[0] == 'f' ? 0 : (where[0] == 'm' ? order.size() / 2 : order.size() - 1);
      env.Select(order[at]);
      env.table->DeleteRecord(env.cursor);
      const TACRRecordID expected = at + 1 < order.size() ? order[at + 1] : order[at - 1];
      EXPECT_EQ(env.cursor.CurrentRecordID, expected);
      EXPECT_FALSE(env.cursor.BOF || env.cursor.EOF_);
      // Reading on from there continues the cursor's order without the deleted record.
      order.erase(order.begin() + static_cast<std::ptrdiff_t>(at));
      const auto from = std::find(order.begin(), order.end(), expected);
      if (from + 1 != order.end()) {
        ASSERT_EQ(env.table->GetRecord(env.cursor, rgmNext), rrsRead);
        EXPECT_EQ(env.cursor.CurrentRecordID, *(from + 1));
      }
      EXPECT_EQ(env.Seen(), order);
    }
  }
}

TEST(MemoryRecordOps, DeletingTheLastRecordTheCursorSeesLeavesItBeforeTheFirst) {
  MemoryTable env(8);
  AtomExpression filter(env, {{0, soEqual, {5, 0}, 1}});  // A = 5: the one record i = 5
  env.cursor.FilterExpression = &filter;
  const std::vector<TACRRecordID> one = env.Seen();
  ASSERT_EQ(one.size(), 1u);
  env.Select(one[0]);
  env.table->DeleteRecord(env.cursor);
  EXPECT_TRUE(env.cursor.BOF);
  EXPECT_TRUE(env.Seen().empty());
  env.cursor.FilterExpression = nullptr;
  EXPECT_EQ(env.table->InternalGetRecordCount(), 7);
}

TEST(MemoryRecordOps, InsertAndUpdateKeepARestrictedCursorsRecordSet) {
  MemoryTable env(20);
  AtomExpression filter(env, {{1, soEqual, {1, 0}, 1}});  // B = 1
  env.cursor.SetIndexName("IA");
  env.cursor.FilterExpression = &filter;
  const int64_t seen = env.table->GetRecordCount(env.cursor, false);
  // A record the cursor sees joins its set in index order and becomes current.
  const TACRRecordID visible = env.Insert({0, 1, 100});
  EXPECT_EQ(env.table->GetRecordCount(env.cursor, false), seen + 1);
  EXPECT_EQ(env.cursor.CurrentRecordID, visible);
  EXPECT_EQ(env.Seen().front(), visible);  // A = 0 sorts first
  // One it does not see leaves the set and the position as they were.
  const TACRRecordID before = env.Seen()[2];
  env.Select(before);
  env.Insert({0, 2, 101});
  EXPECT_EQ(env.cursor.CurrentRecordID, before);
  EXPECT_EQ(env.table->GetRecordCount(env.cursor, false), seen + 1);
  // An update that takes the current record out of the filter moves the cursor on.
  const std::vector<TACRRecordID> order = env.Seen();
  env.Select(order[1]);
  env.SetInt("B", 3);
  env.table->UpdateRecord(env.cursor);
  EXPECT_EQ(env.cursor.CurrentRecordID, order[2]);
  EXPECT_EQ(env.table->GetRecordCount(env.cursor, false), seen);
  EXPECT_EQ(env.table->InternalGetRecordCount(), 22);
  // The locked forms answer for the restricted cursor as the table core does.
  auto& memory = static_cast<TACRMemoryTableData&>(*env.table);
  EXPECT_EQ(memory.LockedGetRecordCount(env.cursor, false), seen);
  const std::vector<TACRRecordID> now = env.Seen();
  memory.LockedSetRecNo(env.cursor, 3);
  EXPECT_EQ(env.cursor.CurrentRecordID, now[2]);
  env.Select(now[4]);
  EXPECT_EQ(memory.LockedGetRecNo(env.cursor), 5);
}

// A temporary table places an appended row in a restricted cursor's record set as well, and
// its create table checks the definitions.
TEST(TemporaryRecordOps, InsertKeepsARestrictedCursorsRecordSetAndCreateChecksDefinitions) {
  ScanEnv env(TemporaryTableFactory()(ScanSchema()));
  auto insert = [&](const Values& v) {
    env.SetInt("A", v[0]);
    env.SetInt("B", v[1]);
    env.SetInt("C", v[2]);
    env.table->InsertRecord(env.cursor);
    return env.cursor.CurrentRecordID;
  };
  for (int32_t i = 1; i <= 90; ++i) insert({i % 10, i % 4, i});  // past the memory limit
  AtomExpression filter(env, {{1, soEqual, {1, 0}, 1}});         // B = 1
  env.cursor.SetIndexName("IA");
  env.cursor.FilterExpression = &filter;
  const int64_t seen = env.table->GetRecordCount(env.cursor, false);
  const TACRRecordID visible = insert({0, 1, 500});
  EXPECT_EQ(env.cursor.CurrentRecordID, visible);
  EXPECT_EQ(env.table->GetRecordCount(env.cursor, false), seen + 1);
  env.cursor.SetBOF();
  ASSERT_EQ(env.table->GetRecord(env.cursor, rgmNext), rrsRead);
  EXPECT_EQ(env.cursor.CurrentRecordID, visible);  // A = 0 sorts first
  insert({0, 2, 501});
  EXPECT_EQ(env.cursor.CurrentRecordID, visible);
  EXPECT_EQ(env.table->GetRecordCount(env.cursor, false), seen + 1);

  Schema twice = ScanSchema();
  twice.fields.GetItem(1)->Name = "a";
  ExpectCode(11430, [&] { TemporaryTableFactory()(twice); });
}

// A restricted cursor whose record set was never built still deletes only what it sees.
TEST(MemoryRecordOps, DeleteAllOfARestrictedCursorWithoutARecordSetKeepsWhatItDoesNotSee) {
  MemoryTable env(20);
  AtomExpression filter(env, {{1, soEqual, {1, 0}, 1}});  // B = 1
  env.cursor.FilterExpression = &filter;
  ASSERT_EQ(env.cursor.RecordBitmap, nullptr);
  env.table->DeleteAllRecords(env.cursor);
  env.cursor.FilterExpression = nullptr;
  EXPECT_EQ(env.table->InternalGetRecordCount(), 15);
  for (const TACRRecordID& id : env.Seen()) {
    env.Select(id);
    EXPECT_NE(env.GetInt("B"), 1);
  }
}

// BLOB values written through the contract's streams are owned by the stored record from its
// insert on: an update releases the value it replaces, a delete the record's value.
TEST(MemoryRecordOps, BlobStreamsOfTheContractFollowTheRecordOperations) {
  Schema s;
  s.fields.AddDef()->Name = "ID";
  s.fields.GetItem(0)->SetFieldType(aftInteger, 0);
  TACRFieldDef* memo = s.fields.AddDef();
  memo->Name = "Text";
  memo->SetFieldType(aftMemo, 0);
  memo->BlobCompressionAlgorithm = caZLIB;
  memo->BlobCompressionMode = 5;
  memo->BlobBlockSize = 100;  // several blocks per value
  AddIndexDef(s.indexes, "PK", "ID", true, true);
  const int64_t live = LiveBlobSlotValues();
  {
    ScanEnv env(MemoryTableFactory()(s));
    auto text = [](int32_t n) { return std::string(400, static_cast<char>('a' + n)) + std::to_string(n); };
    auto write = [&](const std::string& value) {
      std::unique_ptr<TACRTableBlobStream> blob = env.table->GetBlobStream(env.cursor, true, 1, bomWrite);
      blob->Write(value.data(), static_cast<int32_t>(value.size()));
      env.table->SetBlobFromStream(env.cursor, 1, *blob);
    };
    auto read = [&]() {
      std::unique_ptr<TACRTableBlobStream> blob = env.table->GetBlobStream(env.cursor, false, 1, bomRead);
      std::string out(static_cast<size_t>(blob->GetSize()), '\0');
      if (!out.empty()) { EXPECT_EQ(blob->Read(out.data(), static_cast<int32_t>(out.size())), blob->GetSize()); }
      return out;
    };
    std::vector<TACRRecordID> ids;
    for (int32_t n = 0; n < 3; ++n) {
      std::fill(env.buffer.begin(), env.buffer.end(), 0);
      SetFieldNull(1, env.buffer.data(), true);
      env.SetInt("ID", n);
      write(text(n));
      env.table->InsertRecord(env.cursor);
      ids.push_back(env.cursor.CurrentRecordID);
    }
    EXPECT_EQ(LiveBlobSlotValues(), live + 3);
    auto select = [&](const TACRRecordID& id) {
      env.cursor.CurrentRecordID = id;
      env.cursor.BOF = env.cursor.EOF_ = false;
      ASSERT_EQ(env.table->GetRecord(env.cursor, rgmCurrent), rrsRead);
    };
    select(ids[1]);
    EXPECT_EQ(read(), text(1));
    write(text(7));
    env.table->UpdateRecord(env.cursor);
    EXPECT_EQ(LiveBlobSlotValues(), live + 3);
    select(ids[1]);
    EXPECT_EQ(read(), text(7));
    write(text(9));  // an edit the delete abandons: the buffer's own value goes with the record's
    EXPECT_EQ(LiveBlobSlotValues(), live + 4);
    env.table->DeleteRecord(env.cursor);
    EXPECT_EQ(LiveBlobSlotValues(), live + 2);
    select(ids[2]);
    EXPECT_EQ(read(), text(2));
  }
  EXPECT_EQ(LiveBlobSlotValues(), live);  // the table took its values with it
}

// Parent (P, Note) keyed on P with rows P = 1, 2; Child (CID, F) keyed on CID with a foreign
// key F -> Parent, made by create table; children (1, 1), (2, 1), (3, 2).
struct ParentChild {
  ParentChild(uint8_t onDelete, uint8_t onUpdate) {
    SetRelatedCursorOpener([this](TACRBaseSession* s, const std::string& name, bool, bool) {
      auto c = std::make_unique<StubCursor>();
      c->Session = s;
      c->TableName = name;
      return std::unique_ptr<TACRCursor>(std::move(c));
    });
    parent = Make("Parent", Table({"P", "Note"}, "P"));
    Schema child = Table({"CID", "F"}, "CID");
    TACRConstraintDefForeignKey* fk = child.constraints.AddForeignKey();
    fk->Name = "FK_F";
    fk->LinkName1 = std::string("Parent");
    fk->Columns.emplace_back();
    fk->Columns.back().FieldName = std::string("F");
    fk->DeleteAction = onDelete;
    fk->UpdateAction = onUpdate;
    this->child = Make("Child", child);
    for (int32_t p : {1, 2}) Put(*parent, {p, 0}, true);
    for (auto [id, f] : {std::pair{1, 1}, {2, 1}, {3, 2}}) Put(*this->child, {id, f}, true);
  }
  ~ParentChild() { SetRelatedCursorOpener(nullptr); }

  static Schema Table(const std::vector<const char*>& fields, const char* key) {
    Schema s;
    for (const char* name : fields) {
      TACRFieldDef* f = s.fields.AddDef();
      f->Name = name;
      f->SetFieldType(aftInteger, 0);
    }
    TACRIndexDef* pk = s.indexes.AddDef();
    pk->Name = std::string("PK_") + fields[0];
    pk->Primary = pk->Unique = true;
    pk->SetColumnCount(1);
    pk->GetColumn(0)->FieldName = key;
    return s;
  }
  std::unique_ptr<ScanEnv> Make(const char* name, const Schema& s) {
    StubCursor creator;
    creator.Session = &session;
    creator.TableName = name;
    auto table = std::static_pointer_cast<TACRMemoryTableData>(db->CreateTableData(creator));
    table->CreateTable(creator, s.fields, s.indexes, s.constraints);
    return std::make_unique<ScanEnv>(ScanTable{db, table});
  }
  // Stores a row (insert) or rewrites the current record with it.
  static void Put(ScanEnv& t, const std::vector<int32_t>& v, bool insert) {
    for (int32_t i = 0; i < static_cast<int32_t>(v.size()); ++i)
      SetFieldData(i, t.Fields(), &v[i], t.cursor.CurrentRecordBuffer);
    if (insert)
      t.table->InsertRecord(t.cursor);
    else
      t.table->UpdateRecord(t.cursor);
  }
  // The table's rows in physical order; a NULL field reads as -1.
  static std::vector<std::vector<int32_t>> Rows(ScanEnv& t) {
    std::vector<std::vector<int32_t>> rows;
    Row b(t.buffer.size());
    for (const TACRRecordID& id : TableOrder(t, -1)) {
      TACRRecordReadRequest r;
      r.RecordID = id;
      r.Buffer = b.data();
      t.table->ReadRecordByRequest(1, r);
      std::vector<int32_t> row;
      for (int32_t i = 0; i < t.Fields().GetCount(); ++i) {
        int32_t v = -1;
        if (!GetFieldData(i, t.Fields(), &v, b.data())) v = -1;
        row.push_back(v);
      }
      rows.push_back(row);
    }
    return rows;
  }
  void SelectParent(int32_t p) {
    for (const TACRRecordID& id : TableOrder(*parent, -1)) {
      parent->cursor.CurrentRecordID = id;
      parent->cursor.BOF = parent->cursor.EOF_ = false;
      ASSERT_EQ(parent->table->GetRecord(parent->cursor, rgmCurrent), rrsRead);
      if (parent->GetInt("P") == p) return;
    }
    FAIL() << "no parent " << p;
  }

  std::shared_ptr<TACRMemoryDatabaseData> db = std::make_shared<TACRMemoryDatabaseData>();
  TestSession session{1};
  std::unique_ptr<ScanEnv> parent, child;
};

TEST(MemoryForeignKeys, CreateTableLinksTheParentAndItsDeleteAndUpdateRunTheActions) {
  using Rows = std::vector<std::vector<int32_t>>;
  const Rows start = {{1, 1}, {2, 1}, {3, 2}};
  struct Case {
    uint8_t action;
    bool update;  // parent P = 1 becomes 5; else it is deleted
    int32_t error;
    Rows children;
  };
  const Case cases[] = {
      {0, false, 11455, start},
      {0, true, 11454, start},
      {1, false, 0, {{3, 2}}},
      {1, true, 0, {{1, 5}, {2, 5}, {3, 2}}},
      {2, false, 0, {{1, -1}, {2, -1}, {3, 2}}},
      {kNoAction, false, 0, start},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "action " << int(k.action)
                                    << (k.update ? " on update" : " on delete"));
    ParentChild db(k.update ? kNoAction : k.action, k.update ? k.action : kNoAction);
    // Create table gave the parent the partner that carries the actions.
    EXPECT_TRUE(db.parent->table->GetConstraintDefs().HasForeignKeyActions);
    db.SelectParent(1);
    try {
      if (k.update) {
        db.parent->SetInt("P", 5);
        db.parent->table->UpdateRecord(db.parent->cursor);
      } else {
        db.parent->table->DeleteRecord(db.parent->cursor);
      }
      EXPECT_EQ(k.error, 0);
    } catch (const EACRException& e) {
      EXPECT_EQ(e.NativeError(), k.error);
    }
    EXPECT_EQ(ParentChild::Rows(*db.child), k.children);
    const bool changed = k.error == 0;
    EXPECT_EQ(ParentChild::Rows(*db.parent).size(), changed && !k.update ? 1u : 2u);
  }
}

TEST(MemoryForeignKeys, DeleteAllRecordsOfTheParentCascades) {
  ParentChild db(1, kNoAction);
  db.parent->table->DeleteAllRecords(db.parent->cursor);
  EXPECT_TRUE(ParentChild::Rows(*db.parent).empty());
  EXPECT_TRUE(ParentChild::Rows(*db.child).empty());
}

TEST(MemoryForeignKeys, CreateTableRefusesAKeyToAMissingTableAndBadDefinitions) {
  ParentChild db(kNoAction, kNoAction);
  Schema orphan = ParentChild::Table({"ID", "G"}, "ID");
  TACRConstraintDefForeignKey* fk = orphan.constraints.AddForeignKey();
  fk->Name = "FK_G";
  fk->LinkName1 = std::string("Nowhere");
  fk->Columns.emplace_back();
  fk->Columns.back().FieldName = std::string("G");
  ExpectCode(11484, [&] { db.Make("Orphan", orphan); });
  Schema twice = ParentChild::Table({"ID", "id"}, "ID");
  ExpectCode(11430, [&] { db.Make("Twice", twice); });
}

}  // namespace
}  // namespace acr::test
