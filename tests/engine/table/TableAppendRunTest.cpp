// Records appended in a run: the same stored bytes as the dataset's Append, field setters
// and Post (the file compared byte for byte, for every kind of field the run takes), the
// same range errors, refusals of what the run would skip, a failure part-way that leaves
// the dataset usable, and the dataset showing the last record after the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../support/ExpectDatasetError.h"
#include "../storage/StorageTestUtil.h"
#include "engine/components/ACRAppendRun.h"
#include "engine/components/ACRDatabase.h"
#include "engine/components/ACRTable.h"
#include "engine/tables/ACRBlobSlot.h"
#include "platform/dataset/DBError.h"

namespace acr::test {
namespace {

using quellin_test::DatasetError;

struct Value {
  enum Kind { kNull, kInteger, kBoolean, kDateTime, kString, kBlob } kind = kNull;
  int64_t integer = 0;
  double real = 0;
  std::string text;
};
Value Int(int64_t v) { return {Value::kInteger, v, 0, {}}; }
Value Bool(bool v) { return {Value::kBoolean, v ? 1 : 0, 0, {}}; }
Value Date(double v) { return {Value::kDateTime, 0, v, {}}; }
Value Str(std::string v) { return {Value::kString, 0, 0, std::move(v)}; }
Value Blob(std::string v) { return {Value::kBlob, 0, 0, std::move(v)}; }

// A column of the table and the values its records take, record by record.
struct Column {
  const char* name;
  TACRAdvancedFieldType type;
  int32_t size;
  TCompressionAlgorithm compression;
};
const std::vector<Column> kColumns = {
    {"ID", aftAutoInc, 0, caNone},          {"I", aftInteger, 0, caNone},
    {"S", aftSmallInt, 0, caNone},          {"W", aftWord, 0, caNone},
    {"L", aftLargeInt, 0, caNone},          {"B", aftBoolean, 0, caNone},
    {"D", aftDateTime, 0, caNone},          {"Name", aftVarchar, 8, caNone},
    {"Fixed", aftChar, 4, caNone},          {"Memo", aftMemo, 0, caNone},
    {"Packed", aftMemo, 0, caZLIB},         {"Bytes", aftBLOB, 0, caNone},
};

// One database file with the table "Rows" on it (and a unique index on "I").
struct Db {
  Db(const std::string& path, const std::string& name) {
    db.SetDatabaseName(name);
    db.SetDatabaseFileName(path);
    db.CreateDatabase();
    db.Open();
    table.SetDatabaseName(name);
    table.SetTableName("Rows");
    for (const Column& c : kColumns) {
      TACRAdvFieldDef* d = table.AdvFieldDefs.AddFieldDef();
      d->Name = c.name;
      d->FieldType = c.type;
      d->Size = c.size;
      d->BlobCompressionAlgorithm = c.compression;
      d->BlobCompressionMode = c.compression == caNone ? 0 : 5;
    }
    table.IndexDefs.Add("ByI", "I", db::ixUnique);
    table.CreateTable();
    table.Open();
  }
  ~Db() {
    table.Close();
    db.Close();
  }
  TACRDatabase db;
  TACRTable table;
};

// The field setters' way of one record.
void SetField(db::TField& f, const Value& v) {
  switch (v.kind) {
    case Value::kNull:
      break;
    case Value::kInteger:
      f.AsLargeInt(v.integer);
      break;
    case Value::kBoolean:
      f.AsBoolean(v.integer != 0);
      break;
    case Value::kDateTime:
      f.AsFloat(v.real);
      break;
    case Value::kString:
    case Value::kBlob:
      f.AsString(v.text);
      break;
  }
}

void SetInRun(TACRAppendRun& run, db::TField& f, const Value& v, bool lend = false) {
  switch (v.kind) {
    case Value::kNull:
      break;
    case Value::kInteger:
      run.SetInteger(f, v.integer);
      break;
    case Value::kBoolean:
      run.SetBoolean(f, v.integer != 0);
      break;
    case Value::kDateTime:
      run.SetDateTime(f, v.real);
      break;
    case Value::kString:
      run.SetString(f, v.text);
      break;
    case Value::kBlob:
      if (lend)
        run.LendBlob(f, v.text.data(), v.text.size());
      else
        run.SetBlob(f, v.text.data(), v.text.size());
      break;
  }
}

using Record = std::vector<Value>;  // one value per column after "ID"

std::vector<Record> Records(int count, int first) {
  std::vector<Record> rows;
  const std::string names[] = {"",
                               "abc",
                               "exactly8",
                               "longer than eight",
                               "秋天的叶",
                               "a秋天",
                               "x\xC3",
                               std::string("a\0bc", 4),
                               std::string("秋\0天的叶子好", 19)};
  for (int k = 0; k < count; ++k) {
    const int i = first + k;
    rows.push_back({
        Int(i * 7 - 100),
        k % 4 == 0 ? Value{} : Int(k % 2 ? -32768 + k : 32767 - k),
        Int(k % 2 ? 65535 : k),
        Int(k % 3 ? (int64_t{1} << 40) + k : -(int64_t{1} << 62)),
        k % 5 == 4 ? Value{} : Bool(k % 2 == 0),
        Date(k % 3 ? 45000.5 + k / 86400.0 + 1e-7 * k : -700.25),
        Str(names[k % 9]),
        Str(names[(k + 3) % 9]),
        k % 6 == 5 ? Value{}
                   : Blob(k % 2 ? std::string() : std::string(300 + 5000 * (k % 4), char('a' + k % 26))),
        Blob(std::string(40 + 3000 * (k % 3), char('k' + k % 9))),
        Blob(k % 3 ? std::string("\0\1\2\3", 4) + std::to_string(k) : std::string(20000, '\xFF')),
    });
  }
  return rows;
}

void AppendByFields(TACRTable& t, const std::vector<Record>& rows) {
  for (const Record& r : rows) {
    t.Append();
    for (size_t c = 0; c < r.size(); ++c) SetField(t.FieldByName(kColumns[c + 1].name), r[c]);
    t.Post();
  }
}

// Lent, the BLOB values are the rows' own bytes until each record is posted.
void AppendInRun(TACRTable& t, const std::vector<Record>& rows, bool lend = false) {
  std::vector<db::TField*> fields;
  for (size_t c = 1; c < kColumns.size(); ++c) fields.push_back(&t.FieldByName(kColumns[c].name));
  TACRAppendRun run(t);
  for (const Record& r : rows) {
    run.NewRecord();
    for (size_t c = 0; c < r.size(); ++c) SetInRun(run, *fields[c], r[c], lend);
    run.Post();
  }
  run.Finish();
}

TEST(AppendRun, StoresTheBytesTheFieldSettersStore) {
  ScratchDir dir;
  const std::vector<std::vector<Record>> units = {Records(1, 0), Records(40, 1), Records(0, 41), Records(17, 41)};
  for (const bool inTransactions : {true, false}) {
    SCOPED_TRACE(inTransactions ? "units in transactions" : "each record committed on its own");
    const std::string ours = dir.File(inTransactions ? "run1.dat" : "run2.dat");
    const std::string theirs = dir.File(inTransactions ? "fields1.dat" : "fields2.dat");
    const std::string lent = dir.File(inTransactions ? "lent1.dat" : "lent2.dat");
    for (const std::string& file : {ours, lent, theirs}) {
      const bool run = file != theirs;
      Db d(file, run ? "RUNDB" : "FIELDSDB");
      for (auto unit : units) {
        if (inTransactions) d.db.StartTransaction();
        if (!run) {
          AppendByFields(d.table, unit);
        } else if (file == ours) {
          AppendInRun(d.table, unit);
        } else {
          // Lent values are stored at the records' posts: bytes changed later change nothing.
          AppendInRun(d.table, unit, true);
          for (Record& r : unit)
            for (Value& v : r) std::fill(v.text.begin(), v.text.end(), '#');
        }
        if (inTransactions) d.db.Commit(true);
      }
      // The dataset shows the last record either way, its memo too.
      EXPECT_EQ(d.table.FieldByName("ID").AsInteger(), 58);
      EXPECT_EQ(d.table.FieldByName("Packed").AsString(), units.back().back()[9].text);
      d.table.Next();
      EXPECT_TRUE(d.table.Eof());
      EXPECT_EQ(d.table.RecordCount(), 58);
    }
    const auto a = ReadAll(ours), b = ReadAll(theirs), c = ReadAll(lent);
    EXPECT_GT(a.size(), 100000u);
    EXPECT_TRUE(a == b) << "the files differ (" << a.size() << " and " << b.size() << " bytes)";
    EXPECT_TRUE(c == b) << "the lent values' file differs (" << c.size() << " and " << b.size() << " bytes)";
  }
  EXPECT_EQ(LiveBlobSlotValues(), 0);
}

TEST(AppendRun, RaisesTheFieldsOwnErrorsAndRefusesOtherKindsOfValue) {
  ScratchDir dir;
  Db d(dir.File("errors.dat"), "ERRDB");
  struct Case {
    const char* field;
    Value value;
    bool fieldRaises;  // the field's own setter refuses the value too
  } cases[] = {
      {"S", Int(32768), true},  {"S", Int(-32769), true},   {"W", Int(-1), true},   {"W", Int(65536), true},
      {"I", Int(int64_t{1} << 31), true}, {"I", Bool(true), false}, {"B", Int(1), false},
      {"Name", Int(1), false},  {"I", Str("1"), false},     {"D", Bool(true), false}, {"Memo", Date(1), false},
      {"I", Blob("x"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value.kind));
    db::TField& f = d.table.FieldByName(c.field);
    std::string theirs;
    if (c.fieldRaises) {
      d.table.Append();
      theirs = DatasetError([&] { SetField(f, c.value); });
      d.table.Cancel();
    }
    TACRAppendRun run(d.table);
    run.NewRecord();
    const std::string ours = DatasetError([&] { SetInRun(run, f, c.value); });
    EXPECT_FALSE(ours.empty());
    if (c.fieldRaises) {
      EXPECT_EQ(ours, theirs);
    }
  }
  EXPECT_EQ(d.table.RecordCount(), 0);
  TACRAppendRun run(d.table);
  EXPECT_FALSE(DatasetError([&] { run.SetInteger(d.table.FieldByName("I"), 1); }).empty());  // no record started
  EXPECT_FALSE(DatasetError([&] { run.Post(); }).empty());
}

TEST(AppendRun, RefusesADatasetWhoseHandlersItWouldSkip) {
  ScratchDir dir;
  Db d(dir.File("handlers.dat"), "HANDLERDB");
  const std::vector<std::pair<const char*, std::function<void(bool)>>> cases = {
      {"record event of the database",
       [&](bool on) {
         d.db.BeforeInsertRecord = on ? [](TACRDataSet&, const std::string&, const TACRArrayOfTACRVariant&,
                                           bool&) {} : TACRBeforeInsertRecord();
       }},
      {"post event of the dataset", [&](bool on) { d.table.BeforePost = on ? [](db::TDataSet&) {} : db::TDataSetNotifyEvent(); }},
      {"new record event", [&](bool on) { d.table.OnNewRecord = on ? [](db::TDataSet&) {} : db::TDataSetNotifyEvent(); }},
      {"validate event of a field",
       [&](bool on) {
         d.table.FieldByName("Name").OnValidate = on ? [](db::TField&, const void*) {}
                                                    : std::function<void(db::TField&, const void*)>();
       }},
      {"inserting", [&](bool on) { on ? d.table.Append() : d.table.Cancel(); }},
      {"read-only", [&](bool on) { d.table.ReadOnly = on; }},
  };
  for (const auto& [what, set] : cases) {
    SCOPED_TRACE(what);
    set(true);
    EXPECT_FALSE(DatasetError([&] { TACRAppendRun run(d.table); }).empty());
    set(false);
    AppendInRun(d.table, Records(1, d.table.RecordCount()));
  }
  EXPECT_EQ(d.table.RecordCount(), static_cast<int32_t>(cases.size()));
}

// A record started and not posted when the run finishes is dropped: the dataset shows the
// last record posted, read back.
TEST(AppendRun, ARecordStartedAndNotPostedIsDropped) {
  for (const bool lend : {false, true}) {
    SCOPED_TRACE(lend ? "values lent" : "values copied");
    ScratchDir dir;
    Db d(dir.File("dropped.dat"), "DROPDB");
    const auto setMemo = [&](TACRAppendRun& run, db::TField& f, const std::string& v) {
      if (lend)
        run.LendBlob(f, v.data(), v.size());
      else
        run.SetBlob(f, v.data(), v.size());
    };
    const std::string posted = "posted", dropped = "dropped", notPosted = "not posted";
    const std::vector<Record> rows = Records(3, 0);
    db::TField& i = d.table.FieldByName("I");
    db::TField& memo = d.table.FieldByName("Memo");
    {
      TACRAppendRun run(d.table);
      for (int k = 0; k < 2; ++k) {
        run.NewRecord();
        run.SetInteger(i, rows[static_cast<size_t>(k)][0].integer);
        setMemo(run, memo, posted);
        run.Post();
      }
      // One dropped by the next record started: its memo goes with it.
      run.NewRecord();
      const int64_t live = LiveBlobSlotValues();
      setMemo(run, memo, dropped);
      run.NewRecord();
      EXPECT_EQ(LiveBlobSlotValues(), live);
      run.SetInteger(i, rows[2][0].integer);
      run.Post();
      run.NewRecord();
      run.SetInteger(i, 12345);
      setMemo(run, memo, notPosted);
      run.Finish();
    }
    EXPECT_EQ(d.table.RecordCount(), 3);
    EXPECT_EQ(d.table.FieldByName("ID").AsInteger(), 4);  // the dropped record drew 3
    EXPECT_EQ(i.AsInteger(), rows[2][0].integer);
    EXPECT_TRUE(memo.IsNull());
    d.table.Next();
    EXPECT_TRUE(d.table.Eof());
    d.table.Prior();
    d.table.Prior();
    EXPECT_EQ(memo.AsString(), "posted");
    EXPECT_EQ(LiveBlobSlotValues(), 0);
  }
}

// A table that keeps its records' values as the buffers hold them (an in-memory one) takes a
// copy of lent bytes: what the caller does with its bytes after the run changes nothing.
TEST(AppendRun, LentBytesAreCopiedWhereTheTableKeepsTheBuffersValues) {
  TACRDatabase db;
  db.SetDatabaseName("LENDMEMDB");
  db.SetInMemory(true);
  db.CreateDatabase();
  db.Open();
  TACRTable table;
  table.SetDatabaseName("LENDMEMDB");
  table.SetTableName("Rows");
  for (const Column& c : {kColumns[0], kColumns[1], kColumns[9]}) {
    TACRAdvFieldDef* d = table.AdvFieldDefs.AddFieldDef();
    d->Name = c.name;
    d->FieldType = c.type;
    d->Size = c.size;
  }
  table.CreateTable();
  table.Open();
  {
    auto bytes = std::make_unique<std::string>(3000, 'm');
    TACRAppendRun run(table);
    for (int k = 0; k < 3; ++k) {
      run.NewRecord();
      run.SetInteger(table.FieldByName("I"), k);
      (*bytes)[0] = static_cast<char>('a' + k);
      run.LendBlob(table.FieldByName("Memo"), bytes->data(), bytes->size());
      run.Post();
    }
    run.Finish();
    std::fill(bytes->begin(), bytes->end(), '#');
  }
  int k = 0;
  for (table.First(); !table.Eof(); table.Next(), ++k)
    EXPECT_EQ(table.FieldByName("Memo").AsString(), static_cast<char>('a' + k) + std::string(2999, 'm')) << k;
  EXPECT_EQ(k, 3);
  table.Close();
  db.Close();
  db.DeleteDatabase();
}

// A record the table refuses (a key already there) ends the run; the caller's rollback
// takes back the records it posted, and the dataset goes on from the record it showed
// (one it had scrolled to, or one it had just posted itself).
TEST(AppendRun, AFailurePartWayLeavesTheDatasetAsItWas) {
  for (const bool justPosted : {false, true}) {
    SCOPED_TRACE(justPosted ? "on a record just posted" : "on a record scrolled to");
    ScratchDir dir;
    Db d(dir.File("fail.dat"), "FAILDB");
    AppendInRun(d.table, Records(5, 0));
    if (justPosted) {
      AppendByFields(d.table, Records(1, 5));
    } else {
      d.table.First();
      d.table.Next();
    }
    const int64_t shown = d.table.FieldByName("ID").AsInteger(), count = d.table.RecordCount();
    const int64_t values = LiveBlobSlotValues();
    std::vector<Record> rows = Records(6, 10);
    rows[4][0] = Int(-100 + 7);  // the "I" of the second record: the unique index refuses it
    d.db.StartTransaction();
    // The failed record's lent values go with the run.
    const std::string error = DatasetError([&] { AppendInRun(d.table, rows, justPosted); });
    d.db.Rollback();
    EXPECT_NE(error.find("'ByI'"), std::string::npos) << error;
    EXPECT_EQ(LiveBlobSlotValues(), values);
    EXPECT_EQ(d.table.State(), db::dsBrowse);
    EXPECT_EQ(d.table.FieldByName("ID").AsInteger(), shown);
    d.table.Prior();
    EXPECT_EQ(d.table.FieldByName("ID").AsInteger(), shown - 1);
    d.table.Next();
    d.table.Next();
    EXPECT_EQ(d.table.Eof(), shown == count);
    EXPECT_EQ(d.table.RecordCount(), count);
    std::vector<int64_t> ids;
    for (d.table.First(); !d.table.Eof(); d.table.Next()) ids.push_back(d.table.FieldByName("I").AsInteger());
    EXPECT_EQ(ids.size(), static_cast<size_t>(count));
    EXPECT_EQ(ids.back(), justPosted ? -65 : -72);
    // The next run goes on from there.
    rows[4][0] = Int(1000);
    AppendInRun(d.table, rows);
    EXPECT_EQ(d.table.RecordCount(), count + 6);
    EXPECT_EQ(d.table.FieldByName("I").AsInteger(), rows.back()[0].integer);
  }
}

}  // namespace
}  // namespace acr::test
