// Test fixture: the "People" table (ID autoincrement, Name, Age) with a primary, a unique and
// a plain index and its constraints, built over the test table data; rows are prepared in a
// cursor's buffer as a store would prepare them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestTable.h"
#include "engine/tables/ACRConstraintManager.h"
#include "engine/tables/ACRFieldManager.h"
#include "engine/tables/ACRSequenceManager.h"

namespace acr::test {

// Builds a ready table for a test and prepares rows in a cursor's buffer. PeopleSchema supplies
// the definitions, and TableEnv turns them into managers, a record store and a buffer sized to one
// record. Rows start with NewRow, are changed through the setters, and are stored by Insert with
// their keys; Walk then reads an index back in its order. The buffer is shared by the setters,
// GetInt and the cursor, so a setter changes the cursor's current record at once.
inline constexpr int32_t kNoID = -1;

struct Schema {
  Schema() = default;
  // Copies through Assign, list by list. Declaring this also removes the implicit move, so
  // returning a Schema by value copies it this way unless the copy is elided.
  Schema(const Schema& o) {
    fields.Assign(o.fields);
    indexes.Assign(o.indexes);
    constraints.Assign(o.constraints);
  }
  TACRFieldDefs fields;
  TACRIndexDefs indexes;
  TACRConstraintDefs constraints;
};

inline TACRIndexDef* AddIndexDef(TACRIndexDefs& defs, const std::string& name, const std::string& field,
                                 bool primary, bool unique, bool descending = false) {
  TACRIndexDef* d = defs.AddDef();
  d->Name = name;
  d->Primary = primary;
  // A primary index is unique whatever the caller passes.
  d->Unique = unique || primary;
  d->SetColumnCount(1);
  d->GetColumn(0)->FieldName = field;
  d->GetColumn(0)->Descending = descending;
  return d;
}

inline Schema PeopleSchema() {
  Schema s;
  // The order matters: tests reach these fields by number, with ID at 0, Name at 1 and Age at 2.
  s.fields.AddDef()->Name = "ID";
  s.fields.GetItem(0)->SetFieldType(aftAutoIncInteger, 0);
  s.fields.AddDef()->Name = "Name";
  s.fields.GetItem(1)->SetFieldType(aftChar, 20);
  s.fields.AddDef()->Name = "Age";
  s.fields.GetItem(2)->SetFieldType(aftInteger, 0);
  AddIndexDef(s.indexes, "PK", "ID", true, true);
  AddIndexDef(s.indexes, "ByName", "Name", false, true);
  AddIndexDef(s.indexes, "ByAge", "Age", false, false, true);
  auto* pk = s.constraints.AddPrimary();
  pk->Name = "PK";
  // Primary and unique constraints name the index they rest on, here PK and below ByName, while
  // the not-null and check constraints name a field.
  pk->TargetName = "PK";
  pk->Columns.emplace_back();
  pk->Columns[0].FieldName = "ID";
  auto* uq = s.constraints.AddUnique();
  uq->Name = "UQ_Name";
  uq->TargetName = "ByName";
  uq->Columns.emplace_back();
  uq->Columns[0].FieldName = "Name";
  s.constraints.AddNotNull()->TargetName = "Name";
  auto* check = s.constraints.AddCheck();
  check->TargetName = "Age";
  check->MinValue.SetAsInteger(0);
  check->MaxValue.SetAsInteger(150);
  return s;
}

struct TableEnv {
  explicit TableEnv(TestTableData::IndexFactory factory = VectorIndexFactory(),
                    const Schema& schema = PeopleSchema(), const std::string& name = "People")
      : db(std::make_shared<TestDatabase>()),
        table(std::make_shared<TestTableData>(db.get(), std::move(factory))) {
    table->SetTableName(name);
    db->AddTableData(table);
    // The managers come first because the record size follows from the fields, and both the record
    // store and the buffer below are sized by it.
    table->BuildManagers(schema.fields, schema.indexes, schema.constraints);
    table->CreateRecordManager();
    cursor.Session = &s1;
    cursor.TableName = name;
    buffer.resize(static_cast<size_t>(table->GetRecordSize()));
    cursor.CurrentRecordBuffer = buffer.data();
    // The cursor gets the index definitions but is not attached; a test that needs it in the
    // cursor list calls OpenCursor itself.
    cursor.IndexDefs.Assign(table->GetIndexDefs());
  }

  const TACRFieldDefs& Fields() const { return table->GetFieldDefs(); }
  int32_t FieldNo(const std::string& name) const { return Fields().FindByName(name); }
  // The name must exist, as the result of the lookup is used without a check.
  int32_t IndexID(const std::string& name) const { return table->GetIndexDefs().ByName(name)->ObjectID; }

  // Every field NULL, then the table's defaults (and autoincrement numbers).
  void NewRow(bool applyAutoinc = true, TACRCursor* c = nullptr) {
    c = c != nullptr ? c : &cursor;
    // Clears as many bytes as this fixture's own buffer has, so another cursor passed in needs a
    // buffer at least that large.
    std::memset(c->CurrentRecordBuffer, 0, buffer.size());
    for (int32_t i = 0; i < Fields().GetCount(); ++i) SetFieldNull(i, c->CurrentRecordBuffer, true);
    table->SetDefaultValues(c, c->CurrentRecordBuffer, applyAutoinc);
  }
  void SetInt(const std::string& field, int32_t v, void* b = nullptr) {
    SetFieldData(FieldNo(field), Fields(), &v, b != nullptr ? b : buffer.data());
  }
  void SetText(const std::string& field, const char* v, void* b = nullptr) {
    SetFieldData(FieldNo(field), Fields(), v, b != nullptr ? b : buffer.data());
  }
  void SetNull(const std::string& field, void* b = nullptr) {
    SetFieldNull(FieldNo(field), b != nullptr ? b : buffer.data(), true);
  }
  int32_t GetInt(const std::string& field, const void* b = nullptr) const {
    int32_t v = 0;
    // A NULL field fails the test here and the method returns 0.
    EXPECT_TRUE(GetFieldData(FieldNo(field), Fields(), &v, b != nullptr ? b : buffer.data()));
    return v;
  }
  // A new row with the next ID, stored with its keys; returns its ID.
  int32_t Insert(const char* name, int32_t age) {
    // The ID is taken before the row is stored, so an insert that raises still uses up a number.
    NewRow();
    SetText("Name", name);
    SetInt("Age", age);
    table->Insert(cursor);
    return GetInt("ID");
  }
  // The record numbers in the index's order, read through the index manager from the start.
  std::vector<uint32_t> Walk(int32_t indexID) {
    std::vector<uint32_t> ids;
    // A separate buffer keeps the walk from overwriting the row being prepared.
    Row scratch(buffer.size());
    TACRRecordReadRequest r;
    r.SessionID = s1.SessionID;
    r.IndexID = indexID;
    r.GetMode = rgmNext;
    r.Buffer = scratch.data();
    r.BOF = 1;
    for (;;) {
      table->IndexManager()->GetRecord(s1.SessionID, r);
      if (r.Status != rrsRead) break;
      ids.push_back(r.RecordID.PageNo);
      // From here on each request continues after the RecordID returned by the one before.
      r.BOF = 0;
    }
    return ids;
  }

  // Must stay ahead of table, whose initializer already uses db.
  std::shared_ptr<TestDatabase> db;
  std::shared_ptr<TestTableData> table;
  TestSession s1{1};
  TestSession s2{2};
  StubCursor cursor;
  Row buffer;
};

}  // namespace acr::test
