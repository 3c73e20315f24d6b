// Helpers of the disk record tests: a database file at a small page size, a page-map list
// kept in memory (the stored list is the table files' business), and a field layout.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../storage/StorageFixture.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/storage/ACRTablePageMaps.h"
#include "engine/tables/ACRFieldDefs.h"

namespace acr::test {

// The list as the table's PFS map file would keep it: in the order it is given.
class MemoryMapList : public TACRPageMapListStore {
 public:
  void LoadList(int32_t, uint32_t& entryCount, std::vector<TACRPageMapPair>& pairs) override {
    entryCount = EntryCount;
    pairs = Pairs;
  }
  void SaveList(int32_t, uint32_t entryCount, const std::vector<TACRPageMapPair>& pairs) override {
    EntryCount = entryCount;
    Pairs = pairs;
    ++Saves;
  }
  uint32_t EntryCount = 0;
  std::vector<TACRPageMapPair> Pairs;
  int Saves = 0;
};

inline constexpr int32_t kTestTableID = 7;
inline constexpr int32_t kSid = kSystemSessionID;

struct FieldSpec {
  const char* Name;
  TACRAdvancedFieldType Type;
  int32_t Size;
  TCompressionAlgorithm Compression = caNone;
  uint8_t Mode = 0;
};

inline std::unique_ptr<TACRFieldDefs> MakeFields(const std::vector<FieldSpec>& specs) {
  auto defs = std::make_unique<TACRFieldDefs>();
  defs->Version = kDatabaseVersion;
  for (const auto& s : specs) {
    TACRFieldDef* f = defs->AddDef();
    f->Name = s.Name;
    f->SetFieldType(s.Type, s.Size);
    f->BlobCompressionAlgorithm = s.Compression;
    f->BlobCompressionMode = s.Mode;
  }
  defs->CalcRecordLayout();
  return defs;
}

}  // namespace acr::test
