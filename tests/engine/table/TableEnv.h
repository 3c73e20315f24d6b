// Fixture of the table component suites (the stores and columns of the dataset suites): a
// database of one of the three stores (a disk
// file in a scratch folder, the "MEMORY" database, the "TEMP" database) reached through
// the default session, and closed table components on it. Threading: one test thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../dataset/DataSetEnv.h"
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

// The dataset suites' database of a store, with table components made on it.
class TableEnv : public DataSetEnv {
 public:
  explicit TableEnv(Store kind) : DataSetEnv(kind) {}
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

  std::vector<std::unique_ptr<TACRTable>> Made;
};

using quellin_test::DatasetError;

// The values of one field over the records, in the dataset's order ("null" for NULL).
inline std::vector<std::string> Values(TACRTable& t, const std::string& field) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next())
    out.push_back(t.FieldByName(field).IsNull() ? "null" : t.FieldByName(field).AsString());
  return out;
}

class TableStores : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override { Env = std::make_unique<TableEnv>(GetParam()); }
  void TearDown() override { Env.reset(); }
  std::unique_ptr<TableEnv> Env;
};

}  // namespace acr::test
