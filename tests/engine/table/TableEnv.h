// Fixture of the table component suites: a database of one of the three stores (a disk
// file in a scratch folder, the "MEMORY" database, the "TEMP" database) reached through
// the default session, and closed table components on it. Threading: one test thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../../support/ExpectDatasetError.h"
#include "../storage/StorageTestUtil.h"
#include "../tablehelpers/ExpectCode.h"
#include "engine/components/ACRDatabase.h"
#include "engine/components/ACRSession.h"
#include "engine/components/ACRTable.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/sql/ACRCursorExpressionHooks.h"
#include "platform/dataset/DBError.h"

namespace acr::test {

enum class Store { Disk, Memory, Temporary };

inline std::string StoreParamName(const ::testing::TestParamInfo<Store>& info) {
  switch (info.param) {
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
};

class TableEnv {
 public:
  explicit TableEnv(Store kind) : Kind(kind) {
    InstallCursorExpressionHooks();  // filters parse through the SQL layer
    static std::atomic<int> serial{0};
    const int n = ++serial;
    if (kind == Store::Disk) {
      DatabaseName = "TBDISK" + std::to_string(n);
      Own = std::make_unique<TACRDatabase>();
      Own->SetDatabaseName(DatabaseName);
      Own->SetDatabaseFileName(Dir.File("table.dat"));
      Own->LockParams.SetRetryCount(3);
      Own->LockParams.SetDelay(1);
      Own->CreateDatabase();
      Own->Open();
      Db = Own.get();
    } else {
      DatabaseName = kind == Store::Memory ? "MEMORY" : "TEMP";
    }
    Prefix = "T" + std::to_string(n) + "_";
  }
  ~TableEnv() {
    // In-memory and temporary tables outlive the components; each test drops its own.
    for (auto& t : Made) {
      try {
        t->Close();
        if (Kind != Store::Disk && t->Exists()) t->DeleteTable(true);
      } catch (...) {
      }
    }
  }

  // A closed component on `name` (made unique per test for the shared stores); a
  // temporary table's component has an empty name until it is created.
  TACRTable& Table(const std::string& name) {
    auto t = std::make_unique<TACRTable>();
    if (Kind == Store::Temporary)
      t->SetTemporary(true);
    else
      t->SetDatabaseName(DatabaseName);
    if (Kind != Store::Temporary) t->SetTableName(Prefix + name);
    Made.push_back(std::move(t));
    return *Made.back();
  }

  // Creates the table from `columns` through the component's advanced definitions, with
  // the indexes given as {name, fields, options}.
  struct Index {
    std::string Name, Fields;
    db::TIndexOptions Options = 0;
  };
  TACRTable& Create(const std::string& name, const std::vector<Column>& columns,
                    const std::vector<Index>& indexes = {}) {
    TACRTable& t = Table(name);
    for (const Column& col : columns) {
      TACRAdvFieldDef* d = t.AdvFieldDefs.AddFieldDef();
      d->Name = col.Name;
      d->FieldType = col.Type;
      d->Size = col.Size;
      d->Required = col.Required;
    }
    for (const Index& ix : indexes) t.IndexDefs.Add(ix.Name, ix.Fields, ix.Options);
    t.CreateTable();
    return t;
  }

  Store Kind;
  ScratchDir Dir;
  std::string DatabaseName;
  std::string Prefix;
  TACRDatabase* Db = nullptr;
  std::unique_ptr<TACRDatabase> Own;
  std::vector<std::unique_ptr<TACRTable>> Made;
};

using quellin_test::DatasetError;

class PerStore : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override { Env = std::make_unique<TableEnv>(GetParam()); }
  void TearDown() override { Env.reset(); }
  std::unique_ptr<TableEnv> Env;
};

}  // namespace acr::test
