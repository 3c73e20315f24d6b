// Fixture of the dataset suites: a database of one of the three stores (a
// disk file in a scratch folder, the "MEMORY" database, the "TEMP"
// database) reached through the default session, tables made from advanced
// field definitions, and a small dataset descendant that opens a table
// through a local cursor (as the table component will). The same cases run
// over every store. Threading: one test thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../../support/ExpectDatasetError.h"
#include "../storage/StorageTestUtil.h"
#include "../tablehelpers/ExpectCode.h"
#include "engine/components/ACRDataSet.h"
#include "engine/components/ACRDefConversions.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/components/ACRSession.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/sql/ACRCursorExpressionHooks.h"
#include "platform/dataset/DBError.h"

namespace acr::test {

enum class Store { Disk, Memory, Temporary };

inline const char* StoreName(Store s) {
  switch (s) {
    case Store::Disk:
      return "Disk";
    case Store::Memory:
      return "Memory";
    default:
      return "Temporary";
  }
}

struct Column {
  const char* Name;
  TACRAdvancedFieldType Type;
  int32_t Size = 0;
  bool Required = false;
  TCompressionAlgorithm Compression = caNone;  // of a BLOB field's values
};

// A local cursor whose counts and record numbers can be made to fail.
class TFailingCursor : public TACRLocalCursor {
 public:
  bool Fail = false;
  int64_t GetRecordCount() override {
    if (Fail) RaiseACR(10041);
    return TACRLocalCursor::GetRecordCount();
  }
  int64_t GetRecNo() override {
    if (Fail) RaiseACR(10041);
    return TACRLocalCursor::GetRecNo();
  }
};

// A table of the database named DatabaseName, opened through a local cursor
// in the order of IndexName (none: the table's own order).
class TTestTable : public TACRDataSet {
 public:
  explicit TTestTable(db::TComponent* owner = nullptr) : TACRDataSet(owner, "TestTable") {}
  std::string TableName;
  std::string IndexName;
  bool Temporary = false;
  bool NoCursor = false;
  TFailingCursor* LastCursor = nullptr;
  using TACRDataSet::BufferCount;
  using TACRDataSet::SetBufferCount;

 protected:
  std::unique_ptr<TACRCursor> CreateHandle() override {
    if (NoCursor) return nullptr;
    auto c = std::make_unique<TFailingCursor>();
    c->Session = Database()->Handle();
    c->TableName = TableName;
    c->InMemory = InMemory();
    c->Temporary = Temporary;
    c->ReadOnly = ReadOnly;
    c->Open();
    if (!IndexName.empty()) c->SetIndexName(IndexName);
    ReadOnly = c->ReadOnly;
    LastCursor = c.get();
    return c;
  }
};

class DataSetEnv {
 public:
  explicit DataSetEnv(Store kind) : Kind(kind) {
    InstallCursorExpressionHooks();  // filters and locate parse through the SQL layer
    static std::atomic<int> serial{0};
    const int n = ++serial;
    if (kind == Store::Disk) {
      DatabaseName = "DSDISK" + std::to_string(n);
      Own = std::make_unique<TACRDatabase>();
      Own->SetDatabaseName(DatabaseName);
      Own->SetDatabaseFileName(Dir.File("dataset.dat"));
      Own->LockParams.SetRetryCount(3);
      Own->LockParams.SetDelay(1);
      Own->CreateDatabase();
      Own->Open();
      Db = Own.get();
    } else {
      DatabaseName = kind == Store::Memory ? "MEMORY" : "TEMP";
      Db = DefaultSession().OpenDatabase(DatabaseName, nullptr);
      if (Db == nullptr) throw std::runtime_error("no database " + DatabaseName);
    }
    Prefix = "T" + std::to_string(n) + "_";
  }
  ~DataSetEnv() {
    for (auto& c : Keep) {
      try {
        if (Kind == Store::Memory) {
          c->Close();
          c->DeleteTable(false);
        } else if (Kind == Store::Temporary) {
          c->KeepTemporaryTable = false;  // the last cursor's close drops the table
          c->Close();
        }
      } catch (...) {
      }
    }
    Keep.clear();
    if (Own == nullptr) DefaultSession().CloseDatabase(Db);
  }

  // Creates the table (with a unique index "Order" on `indexColumns` when given) and
  // answers its name (a temporary table's name is the engine's).
  std::string CreateTable(const std::string& name, const std::vector<Column>& columns,
                          const std::vector<std::string>& indexColumns = {}) {
    TACRAdvFieldDefs adv;
    for (const Column& col : columns) {
      TACRAdvFieldDef* d = adv.AddFieldDef();
      d->Name = col.Name;
      d->FieldType = col.Type;
      d->Size = col.Size;
      d->Required = col.Required;
      d->BlobCompressionAlgorithm = col.Compression;
      d->BlobCompressionMode = col.Compression == caNone ? 0 : 5;
    }
    TACRIndexDefs indexes;
    if (!indexColumns.empty()) {
      TACRIndexDef* ix = indexes.AddDef();
      ix->Name = "Order";
      ix->Unique = true;
      ix->SetColumnCount(static_cast<int32_t>(indexColumns.size()));
      for (size_t i = 0; i < indexColumns.size(); ++i)
        ix->GetColumn(static_cast<int32_t>(i))->FieldName = indexColumns[i];
    }
    TACRFieldDefs fields;
    TACRConstraintDefs constraints;
    AdvFieldDefsToEngine(adv, fields, indexes, false, constraints);
    auto c = std::make_unique<TACRLocalCursor>();
    c->Session = Db->Handle();
    c->TableName = Kind == Store::Temporary ? std::string() : Prefix + name + std::to_string(++Tables);
    c->InMemory = Kind == Store::Memory;
    c->Temporary = Kind == Store::Temporary;
    c->KeepTemporaryTable = true;
    c->CreateTable(fields, indexes, constraints);
    c->Open();  // held for the test: a temporary table lives while a cursor has it
    std::string table = c->TableName;
    Keep.push_back(std::move(c));
    return table;
  }

  // A dataset on the table, closed.
  std::unique_ptr<TTestTable> Table(const std::string& table, const std::string& index = "") {
    auto t = std::make_unique<TTestTable>();
    t->SetDatabaseName(DatabaseName);
    t->TableName = table;
    t->Temporary = Kind == Store::Temporary;
    t->IndexName = index;
    return t;
  }

  Store Kind;
  ScratchDir Dir;
  std::string DatabaseName;
  std::string Prefix;
  int Tables = 0;
  TACRDatabase* Db = nullptr;
  std::unique_ptr<TACRDatabase> Own;
  std::vector<std::unique_ptr<TACRLocalCursor>> Keep;
};

using quellin_test::DatasetError;

class PerStore : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override { Env = std::make_unique<DataSetEnv>(GetParam()); }
  void TearDown() override { Env.reset(); }
  std::unique_ptr<DataSetEnv> Env;
};

inline std::string StoreParamName(const ::testing::TestParamInfo<Store>& info) { return StoreName(info.param); }

}  // namespace acr::test
