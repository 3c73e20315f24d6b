// Test double: a database data object of a chosen kind and name, for registry lookups.
#pragma once

#include <memory>
#include <string>

#include "engine/tables/ACRDatabaseData.h"

namespace acr::test {

class RegistryDatabase : public TACRDatabaseData {
 public:
  RegistryDatabase(std::string name, std::u16string file, bool inMemory, bool temporary) {
    DatabaseName = std::move(name);
    FileName = std::move(file);
    InMemory = inMemory;
    Temporary = temporary;
  }
  void LoadFromStream(TACRStream&) override {}
  void SaveToStream(TACRStream&) override {}
  std::shared_ptr<TACRTableData> CreateTableData(TACRCursor&) override { return nullptr; }
};

// Fields are filled by the constructor before RegisterDatabaseData runs, so a lookup never meets a
// half-named object. Keep the returned pointer for as long as lookups should succeed: the entry
// leaves the registry when the last holder lets go, so a dropped result is soon not found.
inline std::shared_ptr<RegistryDatabase> Registered(std::string name, std::u16string file = {},
                                                    bool inMemory = false, bool temporary = false) {
  auto d = std::make_shared<RegistryDatabase>(std::move(name), std::move(file), inMemory, temporary);
  RegisterDatabaseData(d);
  return d;
}

}  // namespace acr::test
