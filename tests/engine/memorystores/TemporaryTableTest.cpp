// Temporary tables: naming, appending, record numbers, BLOB values in the table's BLOB stream,
// the stream form across the memory limit, and the table's end with its last cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../support/FuzzDriver.h"
#include "../cursorbase/StubCursor.h"
#include "../sessionbases/StubSession.h"
#include "../tablehelpers/ExpectCode.h"
#include "StoreTestUtil.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/storage/ACRTemporaryRecordManager.h"
#include "engine/storage/ACRTemporaryTableData.h"
#include "engine/tables/ACRIndexManager.h"
#include "engine/tables/ACRRecordBuffer.h"

namespace acr::test {
namespace {

// The field numbers are fixed here: 0 is ID, 1 is Name, 2 is Body. TempEnv::Insert and Row address
// the fields by these numbers, and Insert sets exactly three fields to NULL, so a further field
// needs changes there too.
void FillFields(TACRFieldDefs& fields, TCompressionAlgorithm blobAlgorithm = caZLIB) {
  fields.AddDef()->Name = "ID";
  fields.GetItem(0)->SetFieldType(aftInteger, 0);
  fields.AddDef()->Name = "Name";
  fields.GetItem(1)->SetFieldType(aftChar, 12);
  fields.AddDef()->Name = "Body";
  fields.GetItem(2)->SetFieldType(aftBLOB, 0);
  fields.GetItem(2)->BlobCompressionAlgorithm = blobAlgorithm;
  fields.GetItem(2)->BlobCompressionMode = 5;
  fields.GetItem(2)->BlobBlockSize = 64;  // several blocks per value
}

void FillByName(TACRIndexDefs& indexes) {
  TACRIndexDef* d = indexes.AddDef();
  d->Name = "ByName";
  d->SetColumnCount(1);
  d->GetColumn(0)->FieldName = "Name";
}

// A database with one table, a stub cursor and the record buffer the cursor points into. Create
// has to run before Insert, since only then does the buffer have the table's record size. The
// database keeps its own hold on the table, which the test of the last cursor depends on.
struct TempEnv {
  TempEnv() : db(std::make_shared<TACRTemporaryDatabaseData>()) {
    cursor.Session = &session;
    table = std::static_pointer_cast<TACRTemporaryTableData>(db->CreateTableData(cursor));
  }
  void Create(TCompressionAlgorithm blobAlgorithm = caZLIB) {
    TACRFieldDefs fields;
    FillFields(fields, blobAlgorithm);
    TACRIndexDefs indexes;
    FillByName(indexes);
    table->CreateTable(cursor, fields, indexes, TACRConstraintDefs{});
    // Sized after CreateTable, which settles the record layout. The cursor keeps a raw pointer
    // into this vector, so whoever resizes it has to set CurrentRecordBuffer again.
    buffer.assign(static_cast<size_t>(table->GetRecordSize()), 0);
    cursor.CurrentRecordBuffer = buffer.data();
  }
  // A new row; a body of "" leaves the BLOB NULL.
  void Insert(int32_t id, const std::string& name, const std::string& body) {
    // The fields start as NULL, so a body that is not written below stays NULL instead of keeping
    // the entry of the row before.
    std::fill(buffer.begin(), buffer.end(), 0);
    for (int32_t i = 0; i < 3; ++i) SetFieldNull(i, buffer.data(), true);
    SetFieldData(0, table->GetFieldDefs(), &id, buffer.data());
    SetFieldData(1, table->GetFieldDefs(), name.c_str(), buffer.data());
    if (!body.empty()) {
      // The value goes in before the record: SetBlobFromStream changes the BLOB field in the
      // record buffer, and InsertRecord then stores that buffer.
      std::unique_ptr<TACRTableBlobStream> blob = table->GetBlobStream(cursor, true, 2, bomWrite);
      blob->Write(body.data(), static_cast<int32_t>(body.size()));
      table->SetBlobFromStream(cursor, 2, *blob);
    }
    table->InsertRecord(cursor);
  }

  std::shared_ptr<TACRTemporaryDatabaseData> db;
  std::shared_ptr<TACRTemporaryTableData> table;
  Session session{1};
  StubCursor cursor;
  Bytes buffer;
};

// Numbers divisible by 3 give an empty text and so a NULL BLOB. Body(1) is "body 1" and 150 times
// 'b', 156 bytes, which is more than two blocks of 64.
std::string Body(int32_t n) {
  return n % 3 == 0 ? "" : "body " + std::to_string(n) + std::string(150, 'a' + n % 26);
}
// The names sort as text, so the reverse order holds while 900 - n has three digits, for n from 0
// to 800. Row 0 is n900 and row 16 is n884.
std::string Name(int32_t n) { return "n" + std::to_string(900 - n); }  // index order is the reverse

// ID, name and BLOB text of record n, read as a cursor reads it.
std::tuple<int32_t, std::string, std::string> Row(TACRTemporaryTableData& t, int64_t n) {
  // A cursor and a buffer of its own, so that reading a row back leaves the test's current record
  // alone.
  StubCursor c;
  Bytes rec(static_cast<size_t>(t.GetRecordSize()));
  t.Records().ReadRecordNo(n, rec.data());
  c.CurrentRecordBuffer = rec.data();
  int32_t id = 0;
  GetFieldData(0, t.GetFieldDefs(), &id, rec.data());
  // Twelve characters, the size FillFields gives Name, and the terminator.
  char name[13] = {};
  GetFieldData(1, t.GetFieldDefs(), name, rec.data());
  std::unique_ptr<TACRTableBlobStream> blob = t.GetBlobStream(c, false, 2, bomRead);
  // A NULL BLOB opens as a stream of size 0, so NULL and empty both come back as "".
  std::string body(static_cast<size_t>(blob->GetSize()), '\0');
  if (!body.empty()) {
    EXPECT_EQ(blob->Read(body.data(), static_cast<int32_t>(body.size())), static_cast<int32_t>(body.size()));
  }
  return {id, name, body};
}

// Record numbers in index order: rows 0 to 2, named n900, n899 and n898, give 2, 1, 0.
std::vector<int64_t> ByName(TACRTemporaryTableData& t) { return IndexOrder(t, "ByName", 1); }

Bytes Saved(TACRTemporaryTableData& t) {
  TACRMemoryStream s;
  t.SaveToStream(s, caNone, 0, 0, true);
  EXPECT_EQ(s.GetPosition(), s.GetSize());
  return BytesOf(s);
}

// Makes a new table in db and fills it from the bytes. An engine error raised by the load passes
// through to the caller, which the test with mutated streams needs. The stub cursor ends with this
// call.
std::shared_ptr<TACRTemporaryTableData> Load(const Bytes& bytes, TACRTemporaryDatabaseData& db) {
  auto s = StreamOf(bytes);
  StubCursor c;
  auto t = std::static_pointer_cast<TACRTemporaryTableData>(db.CreateTableData(c));
  t->LoadFromStream(&c, *s);
  return t;
}

// The memory limit belongs to no single table, so a test that lowers it would also change the
// tests after it. TearDown runs even when an ASSERT has ended the test early.
class TemporaryTables : public ::testing::Test {
 protected:
  void TearDown() override { SetTemporaryTableMemoryLimit(0); }
};

TEST_F(TemporaryTables, NewTablesGetUniqueNames) {
  TempEnv env;
  StubCursor other;
  auto second = env.db->CreateTableData(other);
  EXPECT_NE(env.table->TableName, second->TableName);
  for (const std::string& name : {env.table->TableName, second->TableName}) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(name.rfind("TEMPORARY_TABLE_", 0), 0u) << name;
    EXPECT_NE(name.find('-'), std::string::npos) << name;
  }
  EXPECT_EQ(other.TableName, second->TableName);
  EXPECT_EQ(env.db->DatabaseName, "TEMP");
}

TEST_F(TemporaryTables, CreateRefusesNoFieldsAndForeignKeys) {
  TempEnv env;
  ExpectCode(10132, [&] {
    env.table->CreateTable(env.cursor, TACRFieldDefs{}, TACRIndexDefs{}, TACRConstraintDefs{});
  });
  TACRConstraintDefs constraints;
  auto* fk = constraints.AddForeignKey();
  fk->Name = "FK";
  fk->LinkName1 = "Other";
  fk->Columns.emplace_back();
  fk->Columns[0].FieldName = "ID";
  // Good fields this time, so that the foreign key is the only thing left to refuse.
  TACRFieldDefs fields;
  FillFields(fields);
  ExpectCode(11426, [&] { env.table->CreateTable(env.cursor, fields, TACRIndexDefs{}, constraints); });
}

TEST_F(TemporaryTables, RowsAreAppendedAndNumberedNeverChanged) {
  TempEnv env;
  env.Create();
  for (int32_t n = 0; n < 3; ++n) {
    env.Insert(n, Name(n), Body(n));
    EXPECT_EQ(TACRTemporaryRecordManager::RecordNumber(env.cursor.CurrentRecordID), n);
  }
  env.cursor.CurrentRecordID = TACRTemporaryRecordManager::RecordIDOf(1);
  // Record numbers count from 0 and RecNo from 1, so record 1 has RecNo 2.
  EXPECT_EQ(env.table->InternalGetRecNo(env.cursor), 2);
  // RecNo 1 is the first row, and 0 lands on the first row as well instead of on none.
  for (int64_t recNo : {1, 0}) {
    env.table->InternalSetRecNo(env.cursor, recNo);
    EXPECT_EQ(TACRTemporaryRecordManager::RecordNumber(env.cursor.CurrentRecordID), 0);
  }
  ExpectCode(11301, [&] { env.table->UpdateRecord(env.cursor); });
  ExpectCode(11301, [&] { env.table->DeleteRecord(env.cursor); });
  ExpectCode(11301, [&] { env.table->DeleteAllRecords(env.cursor); });
  // Through the table contract too: an update of every row would move the keys alone.
  TACRTableData& contract = *env.table;
  ExpectCode(11301, [&] { contract.DeleteRecord(env.cursor); });
  TACRVariant name;
  name.SetAsString("same");
  ExpectCode(11301, [&] { contract.UpdateAllRecords(env.cursor, {"Name"}, {&name}, false); });
  // The refused calls must have left both the rows and the index keys as they were.
  EXPECT_EQ(env.table->InternalGetRecordCount(), 3);
  EXPECT_EQ(ByName(*env.table), (std::vector<int64_t>{2, 1, 0}));
  // The second number of a record ID weighs more: 1 against 0 decides although 5 is below 9. Only
  // when the second numbers are equal does the first decide, as in the next line.
  EXPECT_EQ(env.table->CompareRecordIDs({5, 1}, {9, 0}), 1);
  EXPECT_EQ(env.table->CompareRecordIDs({5, 0}, {9, 0}), -1);
  EXPECT_EQ(env.table->Int64ToRecordID(env.table->RecordIDToInt64({7, 3})), (TACRRecordID{7, 3}));
}

TEST_F(TemporaryTables, NullAndEmptyBlobs) {
  TempEnv env;
  env.Create();
  env.Insert(1, "a", "");
  EXPECT_EQ(std::get<2>(Row(*env.table, 0)), "");
  // An empty value stored makes the field NULL.
  std::unique_ptr<TACRTableBlobStream> blob = env.table->GetBlobStream(env.cursor, true, 2, bomWrite);
  blob->SetSize(0);  // an edit that leaves the value empty
  // The NULL flag is cleared first, so that finding it set afterwards can only be the work of
  // SetBlobFromStream.
  SetFieldNull(2, env.buffer.data(), false);
  env.table->SetBlobFromStream(env.cursor, 2, *blob);
  EXPECT_TRUE(IsFieldNull(2, env.buffer.data()));
  // A damaged entry position is refused.
  const int64_t bad = 1 << 20;
  // Cleared again, or the field would count as NULL and the position written next would not
  // matter. The position is 1048576, while this table has stored no BLOB text at all.
  SetFieldNull(2, env.buffer.data(), false);
  std::memcpy(env.buffer.data() + env.table->GetFieldDefs().GetItem(2)->MemoryOffset, &bad, 8);
  ExpectCode(10141, [&] { env.table->GetBlobStream(env.cursor, false, 2, bomRead); });
}

TEST_F(TemporaryTables, SavedAcrossTheMemoryLimitLoadsEveryRowBlobAndKey) {
  for (TCompressionAlgorithm algorithm : {caNone, caZLIB, caBZIP, caPPM}) {
    SCOPED_TRACE(int(algorithm));
    TempEnv env;
    env.Create(algorithm);
    // Room for four records. The limit stays in force for the load further down as well.
    SetTemporaryTableMemoryLimit(int64_t{env.table->GetRecordSize()} * 4);
    // Create has already made a record manager under the earlier limit, so it is replaced here,
    // before the first row goes in.
    env.table->CreateRecordManager();  // takes the small limit
    const int32_t count = 4 + 13;      // rows in memory, in the spill file and in the write buffer
    for (int32_t n = 0; n < count; ++n) env.Insert(n, Name(n), Body(n));
    // Without this check the test could pass with all the rows in memory and prove nothing about
    // the spill file.
    ASSERT_NE(env.table->Records().SpillFile(), nullptr);
    for (int32_t n = 0; n < count; ++n)
      EXPECT_EQ(Row(*env.table, n), std::make_tuple(n, Name(n), Body(n))) << n;

    const Bytes saved = Saved(*env.table);
    auto db = std::make_shared<TACRTemporaryDatabaseData>();
    auto loaded = Load(saved, *db);
    EXPECT_EQ(loaded->TableName.rfind("TEMPORARY_TABLE_", 0), 0u);
    ASSERT_EQ(loaded->InternalGetRecordCount(), count);
    for (int32_t n = 0; n < count; ++n) EXPECT_EQ(Row(*loaded, n), std::make_tuple(n, Name(n), Body(n))) << n;
    // Row 16 has the lowest name, n884, so the loaded index has to run from 16 down to 0.
    std::vector<int64_t> reverse;
    for (int64_t n = count - 1; n >= 0; --n) reverse.push_back(n);
    EXPECT_EQ(ByName(*loaded), reverse);
  }
}

// The BLOB values' stream moves to its temporary file past its threshold, while values are
// stored and after a load, so large values do not stay in memory.
TEST_F(TemporaryTables, LargeBlobValuesGoToTheTemporaryFile) {
  TempEnv env;
  // Stored without compression, since 700000 equal letters would shrink to far below the
  // threshold.
  env.Create(caNone);
  const std::string big(700000, 'q');
  env.Insert(1, "a", "small");
  EXPECT_TRUE(env.table->BlobStream->InMemory());
  env.Insert(2, "b", big);
  EXPECT_TRUE(env.table->BlobStream->InMemory());  // below a mebibyte
  // The texts now come to 5 + 700000 + 700004 = 1400009 bytes, past the 1048576 of a mebibyte.
  env.Insert(3, "c", big + "tail");
  EXPECT_FALSE(env.table->BlobStream->InMemory());
  EXPECT_EQ(Row(*env.table, 2), std::make_tuple(3, std::string("c"), big + "tail"));
  auto db = std::make_shared<TACRTemporaryDatabaseData>();
  auto loaded = Load(Saved(*env.table), *db);
  EXPECT_FALSE(loaded->BlobStream->InMemory());
  EXPECT_EQ(Row(*loaded, 0), std::make_tuple(1, std::string("a"), std::string("small")));
  EXPECT_EQ(Row(*loaded, 1), std::make_tuple(2, std::string("b"), big));
}

TEST_F(TemporaryTables, EmptyingKeepsTheTableUsable) {
  TempEnv env;
  env.Create();
  env.Insert(1, "a", "text");
  env.table->EmptyTable(nullptr, false);
  EXPECT_EQ(env.table->InternalGetRecordCount(), 0);
  EXPECT_TRUE(ByName(*env.table).empty());
  // Numbering starts again at 0, and the new BLOB value has to be readable from the emptied
  // stream.
  env.Insert(2, "b", "again");
  EXPECT_EQ(Row(*env.table, 0), std::make_tuple(2, std::string("b"), std::string("again")));
}

TEST_F(TemporaryTables, LastCursorClosingRemovesTheTableUnlessKept) {
  for (bool keep : {false, true}) {
    TempEnv env;
    env.Create();
    // Watches the table without keeping it alive, so expired() tells whether its last owner has
    // let go.
    std::weak_ptr<TACRTemporaryTableData> watch = env.table;
    env.table->OpenCursor(env.cursor);
    env.cursor.KeepTemporaryTable = keep;
    // A raw pointer, because a shared one would keep the table alive through CloseCursor. Once
    // env.table is reset the database is the owner, and when keep is false raw dangles after the
    // call.
    TACRTemporaryTableData* raw = env.table.get();
    env.table.reset();
    raw->CloseCursor(env.cursor);
    std::vector<std::string> names;
    env.db->GetTablesList(names);
    EXPECT_EQ(names.size(), keep ? 1u : 0u);
    EXPECT_EQ(watch.expired(), !keep);
  }
}

TEST_F(TemporaryTables, RemovingTheLastRowLetsTheNextTakeItsPlace) {
  // Two rows of 8 bytes.
  SetTemporaryTableMemoryLimit(8 * 2);
  TACRTemporaryRecordManager m(8, 2, 1);
  Bytes row(8);
  TACRRecordID id;
  // Rows 0-1 in memory, 2-3 written out, 4 in the write buffer: take back from each place.
  for (uint8_t n = 0; n < 5; ++n) {
    std::fill(row.begin(), row.end(), n);
    m.InsertRecord(row.data(), id, -2);
  }
  // The targets fall, so the rows below each one still hold their first fill. From 5 rows one is
  // removed and row 4 is written again; then two go and row 3 is written; then three go and row 1
  // is written.
  for (int64_t last : {4, 3, 1}) {
    while (m.GetRecordCount() > last) m.RemoveLastRecord();
    // 0xEE differs from the fills 0 to 4, so bytes left over from a removed row would show.
    std::fill(row.begin(), row.end(), 0xEE);
    m.InsertRecord(row.data(), id, -2);
    EXPECT_EQ(TACRTemporaryRecordManager::RecordNumber(id), last);
    Bytes back(8);
    m.ReadRecordNo(last, back.data());
    EXPECT_EQ(back, row);
    for (int64_t n = 0; n < last; ++n) {
      m.ReadRecordNo(n, back.data());
      EXPECT_EQ(back[0], n) << n;
    }
  }
}

TEST_F(TemporaryTables, MutatedTableStreamsGiveEngineErrorsOnly) {
  TempEnv env;
  env.Create();
  SetTemporaryTableMemoryLimit(int64_t{env.table->GetRecordSize()} * 2);
  env.table->CreateRecordManager();
  // Body(n + 1) gives the first row a value; only row 2, with Body(3), has a NULL BLOB.
  for (int32_t n = 0; n < 5; ++n) env.Insert(n, Name(n), Body(n + 1));
  const std::vector<quellin::fuzz::Bytes> seeds{Saved(*env.table)};
  auto db = std::make_shared<TACRTemporaryDatabaseData>();
  const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      seeds,
      [&](const quellin::fuzz::Bytes& input) {
        auto t = Load(input, *db);
        // Loading alone does not open the BLOB values. Reading each row does, and a damaged entry
        // position shows up there.
        for (int64_t n = 0; n < t->InternalGetRecordCount(); ++n) Row(*t, n);
        // All the inputs share one database, which would otherwise go on holding the tables loaded
        // before.
        t->DeleteTable(nullptr, true, true);
      },
      150);
  // If every input were refused, the reading of rows would never have been tried.
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace acr::test
