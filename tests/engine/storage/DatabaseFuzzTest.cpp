// Mutation fuzz of a small database file made by our own writers (byte flips, runs of noise,
// truncations, appended bytes): opening, checking, reading its internal files and changing its
// free-space map either work or raise the engine's error; never a crash, a hang or a foreign
// exception. QUELLIN_FUZZ_ITERATIONS and QUELLIN_FUZZ_SEED make long runs.
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "StorageFixture.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRInternalDBFile.h"

namespace acr::test {
namespace {

int64_t EnvInt(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoll(v) : fallback;
}

// A raw key (no password to derive), so that many opens stay quick.
void Key(TACRDiskPageManager& pm, bool encrypted) {
  if (!encrypted) return;
  pm.CryptoInfo.CryptoAlgorithm = craRijndael_128;
  pm.CryptoInfo.CryptoMode = acmCBC;
  pm.CryptoInfo.KeySize = 16;
  pm.CryptoInfo.Key.fill(0x5A);
}

// A database of page size 128 with a cached file at page 3 and a direct file behind it.
Bytes Seed(const std::string& path, bool encrypted, int32_t& directFirst) {
  {
    auto pm = std::make_unique<TACRDiskPageManager>(FastLocks());
    Key(*pm, encrypted);
    pm->CreateDatabaseFile(path, u"", 128, 4);
    TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
    f.CreateFile(kSystemSessionID, kOwnerSystemDirectory);
    f.ReadFile(kSystemSessionID);
    f.SetSize(300);
    for (int i = 0; i < 300; ++i) f.Data()[i] = static_cast<uint8_t>(i);
    f.WriteFile(kSystemSessionID);
    pm->CommitSessionPages(kSystemSessionID, true);
    TACRInternalLockedDBFile d(*pm, PageTypeIDActiveSessionList);
    d.CreateInternalFile(200, kOwnerSessionList);
    directFirst = d.FirstPageNo;
  }
  return ReadAll(path);
}

void Exercise(const std::string& path, bool encrypted, int32_t directFirst) {
  auto pm = std::make_unique<TACRDiskPageManager>(FastLocks());
  Key(*pm, encrypted);
  bool readOnly = false;
  pm->OpenDatabaseFile(path, u"", readOnly, false, false);
  CheckDatabase(*pm, {{directFirst, true}});
  TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
  f.Open(kSystemDirectoryPageNo, false);
  f.ReadFile(kSystemSessionID);
  TACRInternalLockedDBFile d(*pm, PageTypeIDActiveSessionList);
  if (d.OpenInternalFile(directFirst) && d.Size() > 0) {
    Bytes content(static_cast<size_t>(std::min<int64_t>(d.Size(), 64)));
    d.DirectReadBuffer(content.data(), static_cast<int32_t>(content.size()), 0);
  }
  pm->FreeSpaceManager()->GetFreePageCount();
  const int32_t no = pm->FreeSpaceManager()->AllocatePage();
  pm->FreeSpaceManager()->FreePage(no);
  TACRPage* page = pm->AddPage(1);
  pm->ReleasePage(page);
  pm->CommitSessionPages(1);
}

TEST(DatabaseFuzz, DamagedFilesGiveEngineErrors) {
  ScratchDir dir;
  const int64_t iterations = EnvInt("QUELLIN_FUZZ_ITERATIONS", 300);
  std::mt19937_64 rng(static_cast<uint64_t>(EnvInt("QUELLIN_FUZZ_SEED", 77)));
  for (const bool password : {false, true}) {
    int32_t directFirst = 0;
    const Bytes seed = Seed(dir.File("seed"), password, directFirst);
    ASSERT_EQ(CodeOf([&] { Exercise(dir.File("seed"), password, directFirst); }), 0);
    const std::string path = dir.File("fuzz");
    int errors = 0;
    for (int64_t it = 0; it < iterations; ++it) {
      Bytes bad = seed;
      switch (rng() % 4) {
        case 0:  // flip a few bytes
          for (int f = 1 + static_cast<int>(rng() % 4); f > 0; --f) bad[rng() % bad.size()] ^= 1 + rng() % 255;
          break;
        case 1: {  // a run of noise in the header or a page header
          const size_t at = rng() % 2 == 0 ? rng() % 298 : 298 + (rng() % (bad.size() / 128)) * 128 + rng() % 40;
          for (size_t i = at; i < std::min(bad.size(), at + 1 + rng() % 8); ++i) bad[i] = static_cast<uint8_t>(rng());
          break;
        }
        case 2:  // cut
          bad.resize(rng() % bad.size());
          break;
        default:  // appended bytes
          bad.resize(bad.size() + 1 + rng() % 300, static_cast<uint8_t>(rng()));
          break;
      }
      WriteAll(path, bad);
      try {
        Exercise(path, password, directFirst);
      } catch (const EACRException&) {
        ++errors;
      }
    }
    EXPECT_GT(errors, 0) << "the mutations must reach the checks";
  }
}

}  // namespace
}  // namespace acr::test
