// A database file made by the storage layer for the tests: created, closed and reopened
// through the disk page manager.
#pragma once

#include <memory>
#include <string>

#include "StorageTestUtil.h"
#include "engine/storage/ACRDatabaseCheck.h"
#include "engine/storage/ACRDiskPageManager.h"

namespace acr::test {

inline TACRLockParams FastLocks() { return {200, 1}; }

inline std::unique_ptr<TACRDiskPageManager> CreateDb(const std::string& path, uint16_t pageSize = 256,
                                                     uint16_t extent = 4, const std::string& password = "") {
  auto pm = std::make_unique<TACRDiskPageManager>(FastLocks());
  if (!password.empty()) {
    pm->CryptoInfo.CryptoAlgorithm = craRijndael_128;
    pm->CryptoInfo.CryptoMode = acmCBC;
    pm->CryptoInfo.Password = password;
  }
  pm->CreateDatabaseFile(path, u"", pageSize, extent);
  return pm;
}

inline std::unique_ptr<TACRDiskPageManager> OpenDb(const std::string& path, bool exclusive = false,
                                                   const std::string& password = "", bool noCheck = false) {
  auto pm = std::make_unique<TACRDiskPageManager>(FastLocks());
  pm->CryptoInfo.Password = password;
  bool readOnly = false;
  pm->OpenDatabaseFile(path, u"", readOnly, exclusive, noCheck);
  return pm;
}

// The checker's verdict as one text, empty when the file is sound.
inline std::string Problems(TACRDiskPageManager& pm, const std::vector<TACRCheckChain>& chains = {}) {
  std::string all;
  for (const auto& v : CheckDatabase(pm, chains).Violations) all += v + "\n";
  return all;
}

}  // namespace acr::test
