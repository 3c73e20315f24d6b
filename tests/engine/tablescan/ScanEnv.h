// Test fixture for scans and record operations: a table of three integer fields A, B, C with
// an index on A and one on (B, C), made by a factory (the test table data over B-tree indexes
// here; a store adds its own factory and runs the same tests), a cursor on it that uses only
// the table data's contract, and an expression double whose conjuncts an index can take
// over during a scan, as the SQL layer's do.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tabledata/TableEnv.h"
#include "engine/foundation/ACRExpression.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRScanSearch.h"
#include "engine/tables/ACRRecordBitmap.h"
#include "engine/tables/ACRScanConditions.h"

namespace acr::test {

using Values = std::array<int32_t, 3>;  // A, B, C

inline Schema ScanSchema() {
  Schema s;
  for (const char* name : {"A", "B", "C"}) {
    TACRFieldDef* f = s.fields.AddDef();
    f->Name = name;
    f->SetFieldType(aftInteger, 0);
  }
  AddIndexDef(s.indexes, "IA", "A", false, false);
  TACRIndexDef* bc = s.indexes.AddDef();
  bc->Name = "IBC";
  bc->SetColumnCount(2);
  bc->GetColumn(0)->FieldName = "B";
  bc->GetColumn(1)->FieldName = "C";
  return s;
}

// A table made for a schema: its managers and record store ready, kept alive with its
// database.
struct ScanTable {
  std::shared_ptr<TACRDatabaseData> db;
  std::shared_ptr<TACRTableData> table;
};
using ScanTableFactory = std::function<ScanTable(const Schema&)>;

inline ScanTableFactory TestTableDataFactory() {
  return [](const Schema& s) {
    auto db = std::make_shared<TestDatabase>();
    auto table = std::make_shared<TestTableData>(db.get(), BTreeIndexFactory());
    table->SetTableName("T");
    db->AddTableData(table);
    table->BuildManagers(s.fields, s.indexes, s.constraints);
    table->CreateRecordManager();
    return ScanTable{db, table};
  };
}

using NamedScanTableFactories = std::vector<std::pair<const char*, ScanTableFactory>>;

#ifdef QUELLIN_STORE_SCAN_FACTORIES
// A store's test program compiles the suites with its own tables: every store table the scan
// suite reads, and those of them whose records can be updated and deleted one by one (the
// record-operation suite changes records).
NamedScanTableFactories StoreScanTableFactories();
NamedScanTableFactories StoreRecordOpsTableFactories();
#endif

// The tables the scan suite runs over.
inline NamedScanTableFactories ScanTableFactories() {
#ifdef QUELLIN_STORE_SCAN_FACTORIES
  return StoreScanTableFactories();
#else
  return {{"TestTableData", TestTableDataFactory()}};
#endif
}

// The tables the record-operation suite runs over.
inline NamedScanTableFactories RecordOpsTableFactories() {
#ifdef QUELLIN_STORE_SCAN_FACTORIES
  return StoreRecordOpsTableFactories();
#else
  return ScanTableFactories();
#endif
}

// A cursor over the table and the helpers to fill and read its records.
struct ScanEnv {
  explicit ScanEnv(ScanTable made) : db(std::move(made.db)), table(std::move(made.table)) {
    cursor.Session = &s1;
    cursor.TableName = table->TableName;
    cursor.FieldDefs.Assign(table->GetFieldDefs());
    for (int32_t i = 0; i < cursor.FieldDefs.GetCount(); ++i) cursor.FieldDefs.GetItem(i)->FieldNo = i;
    cursor.TableFieldDefs.Assign(table->GetFieldDefs());
    cursor.IndexDefs.Assign(table->GetIndexDefs());
    table->InitCursorRecordLayout(cursor);
    buffer.resize(static_cast<size_t>(table->GetRecordSize()));
    cursor.CurrentRecordBuffer = buffer.data();
  }

  const TACRFieldDefs& Fields() const { return table->GetFieldDefs(); }
  int32_t FieldNo(const std::string& name) const { return Fields().FindByName(name); }
  int32_t IndexID(const std::string& name) const { return table->GetIndexDefs().ByName(name)->ObjectID; }
  void SetInt(const std::string& field, int32_t v, void* b = nullptr) {
    SetFieldData(FieldNo(field), Fields(), &v, b != nullptr ? b : buffer.data());
  }
  int32_t GetInt(const std::string& field, const void* b = nullptr) const {
    int32_t v = 0;
    EXPECT_TRUE(GetFieldData(FieldNo(field), Fields(), &v, b != nullptr ? b : buffer.data()));
    return v;
  }

  std::shared_ptr<TACRDatabaseData> db;
  std::shared_ptr<TACRTableData> table;
  TestSession s1{1};
  StubCursor cursor;
  Row buffer;
};

// One comparison of an index's leading columns with constants, or (soIn) of the leading
// column with a list of constants.
struct Atom {
  int32_t index = 0;  // 0: IA (A), 1: IBC (B, C)
  uint8_t op = soEqual;
  std::array<int32_t, 2> key{};
  int32_t columns = 1;
  std::vector<int32_t> list{};  // soIn
  bool present = true;  // false while an index scan holds it

  bool Holds(const Values& v) const {
    const int32_t cols[2][2] = {{0, -1}, {1, 2}};
    if (op == soIn) return std::find(list.begin(), list.end(), v[cols[index][0]]) != list.end();
    int32_t order = 0;
    for (int32_t i = 0; i < columns && order == 0; ++i) {
      const int32_t x = v[cols[index][i]];
      order = x == key[i] ? 0 : (x < key[i] ? -1 : 1);
    }
    return ScanOperatorHolds(op, order);
  }
};

inline Values ReadValues(const ScanEnv& env, const void* buffer) {
  return {env.GetInt("A", buffer), env.GetInt("B", buffer), env.GetInt("C", buffer)};
}

// An AND of atoms and an optional residual test that no index serves.
class AtomExpression : public TACRExpression {
 public:
  AtomExpression(ScanEnv& e, std::vector<Atom> a, std::function<bool(const Values&)> r = nullptr)
      : env(e), atoms(std::move(a)), residual(std::move(r)) {}

  bool IsEmpty() const override {
    return !residual && std::none_of(atoms.begin(), atoms.end(), [](const Atom& x) { return x.present; });
  }
  void AssignRecordBuffer(void* b) override { buffer = b; }
  bool GetBooleanResult() override {
    if (IsEmpty()) throw EACRException(30110, "Value is Null");
    const Values v = ReadValues(env, buffer);
    for (const Atom& a : atoms)
      if (a.present && !a.Holds(v)) return false;
    return !residual || residual(v);
  }
  bool IsNeverTrue() override { return false; }
  void AddConjunct(TACRExprNode* node) override { reinterpret_cast<Atom*>(node)->present = true; }
  void ExtractScanSearchConditions(TACRCursor*, TACRScanSearchConditionArray& conditions,
                                   TACRRemovedNodeList& removed) override {
    const char* names[2] = {"IA", "IBC"};
    const char* fields[2][2] = {{"A", nullptr}, {"B", "C"}};
    auto newKey = [&] {
      void* key = ACRMemoryManager().AllocMem(env.table->GetRecordSize());
      std::memset(key, 0, static_cast<size_t>(env.table->GetRecordSize()));
      for (int32_t i = 0; i < 3; ++i) SetFieldNull(i, key, true);
      return key;
    };
    for (Atom& a : atoms) {
      if (!a.present) continue;
      if (a.op == soIn) {
        // The list is offered as keys; the atom stays and tests every record, as the SQL
        // layer's IN does.
        TACRScanSearchCondition c;
        c.Operator = soIn;
        c.KeyFieldCount = 1;
        c.IndexID = env.IndexID(names[a.index]);
        c.KeyList = std::make_shared<TACRScanKeyList>();
        for (int32_t value : a.list) {
          c.KeyList->Keys.push_back(newKey());
          env.SetInt(fields[a.index][0], value, c.KeyList->Keys.back());
        }
        conditions.Add(c);
        continue;
      }
      void* key = newKey();
      for (int32_t i = 0; i < a.columns; ++i) env.SetInt(fields[a.index][i], a.key[i], key);
      TACRScanSearchCondition c;
      c.Operator = a.op;
      c.KeyBuffer = key;
      c.KeyFieldCount = a.columns;
      c.IndexID = env.IndexID(names[a.index]);
      conditions.Add(c);
      removed.push_back({key, reinterpret_cast<TACRExprNode*>(&a), this});
      a.present = false;
    }
  }
  void BuildReferencedKeyCondition(TACRCursor*, TACRCursor*, TACRIndexDef*, TACRConstraintDef*) override {
    throw EACRException(11392, "not used");
  }
  void BuildReferencingKeyCondition(TACRCursor*, TACRCursor*, TACRIndexDef*, TACRConstraintDef*) override {
    throw EACRException(11392, "not used");
  }

  bool Holds(const Values& v) const {
    for (const Atom& a : atoms)
      if (!a.Holds(v)) return false;
    return !residual || residual(v);
  }
  bool AllPresent() const {
    return std::all_of(atoms.begin(), atoms.end(), [](const Atom& x) { return x.present; });
  }

  ScanEnv& env;
  std::vector<Atom> atoms;
  std::function<bool(const Values&)> residual;
  void* buffer = nullptr;
};

// Stores a row through the record store and the indexes, as a store's insert does; returns
// its identifier.
inline TACRRecordID StoreRow(ScanEnv& env, const Values& v) {
  env.SetInt("A", v[0]);
  env.SetInt("B", v[1]);
  env.SetInt("C", v[2]);
  env.table->GetRecordManager().InsertRecord(env.cursor.CurrentRecordBuffer, env.cursor.CurrentRecordID,
                                             env.s1.SessionID);
  env.table->IndexManager()->InsertRecordKeys(env.cursor);
  return env.cursor.CurrentRecordID;
}

// Every stored record in the order a cursor with that index reads the table.
inline std::vector<TACRRecordID> TableOrder(ScanEnv& env, int32_t indexID) {
  std::vector<TACRRecordID> ids;
  Row scratch(env.buffer.size());
  TACRRecordReadRequest r;
  r.GetMode = rgmNext;
  r.IndexID = indexID;
  r.Buffer = scratch.data();
  r.BOF = 1;
  for (;;) {
    env.table->ReadRecordByRequest(env.s1.SessionID, r);
    if (r.Status != rrsRead) break;
    ids.push_back(r.RecordID);
    r.BOF = 0;
  }
  return ids;
}

inline std::vector<TACRRecordID> SetIDs(const TACRRecordBitmap& set) {
  return {set.RecordIDs.Items.begin(), set.RecordIDs.Items.begin() + set.RecordIDs.ItemCount};
}

}  // namespace acr::test
