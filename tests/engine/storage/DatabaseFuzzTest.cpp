// Mutation fuzz of a small database file made by our own writers (byte flips, runs of noise,
// truncations, appended bytes): opening, checking, reading its internal files and changing its
// free-space map either work or raise the engine's error; never a crash, a hang or a foreign
// exception. `--iterations N --seed S` (or QUELLIN_FUZZ_ITERATIONS / QUELLIN_FUZZ_SEED) make
// long runs.

#include <gtest/gtest.h>

#include "../../support/FuzzDriver.h"
#include "StorageFixture.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRInternalDBFile.h"

namespace acr::test {
namespace {

// A raw key (no password to derive), so that many opens stay quick.
void Key(TACRDiskPageManager& pm, bool encrypted) {
  if (!encrypted) return;
  pm.CryptoInfo.CryptoAlgorithm = craRijndael_128;
  pm.CryptoInfo.CryptoMode = acmCBC;
  pm.CryptoInfo.KeySize = 16;
  pm.CryptoInfo.Key.fill(0x5A);
}

// A database of page size 128 with a cached file at page 3, a second of its type (another
// owner's) behind it, and a direct file behind that: a damaged link of one chain may lead
// into the next.
// `straddling`: extents of 5 pages, which do not divide a PFS page's bits, and the file grown
// past its second PFS page with the pages around it free again, so that allocating and freeing
// read the free-space bits of two PFS pages for one extent.
Bytes Seed(const std::string& path, bool encrypted, int32_t& secondFirst, int32_t& directFirst,
           bool straddling = false) {
  {
    auto pm = std::make_unique<TACRDiskPageManager>(FastLocks());
    Key(*pm, encrypted);
    pm->CreateDatabaseFile(path, u"", 128, straddling ? 5 : 4);
    TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
    f.CreateFile(kSystemSessionID, kOwnerSystemDirectory);
    f.ReadFile(kSystemSessionID);
    f.SetSize(300);
    for (int i = 0; i < 300; ++i) f.Data()[i] = static_cast<uint8_t>(i);
    f.WriteFile(kSystemSessionID);
    TACRInternalDBFile second(*pm, {}, PageTypeIDFileSystemDirectory);
    second.CreateFile(kSystemSessionID, kOwnerTableList);
    second.ReadFile(kSystemSessionID);
    second.SetSize(200);
    for (int i = 0; i < 200; ++i) second.Data()[i] = static_cast<uint8_t>(255 - i);
    second.WriteFile(kSystemSessionID);
    secondFirst = second.FirstPageNo;
    pm->CommitSessionPages(kSystemSessionID, true);
    TACRInternalLockedDBFile d(*pm, PageTypeIDActiveSessionList);
    d.CreateInternalFile(200, kOwnerSessionList);
    directFirst = d.FirstPageNo;
    if (straddling) {
      // Pages are handed out in order; the one number skipped is the second PFS page.
      TACRDatabaseFreeSpaceManager& fsm = *pm->FreeSpaceManager();
      int32_t pfs = -1;
      for (int32_t prev = fsm.AllocatePage(); pfs < 0 || prev < pfs + 12;) {
        const int32_t no = fsm.AllocatePage();
        if (pfs < 0 && no > prev + 1) pfs = prev + 1;
        prev = no;
      }
      for (int32_t no = pfs - 4; no <= pfs + 8; ++no)
        if (no != pfs) fsm.FreePage(no);
      pm->CommitSessionPages(kSystemSessionID, true);
    }
  }
  return ReadAll(path);
}

// The key is given for either seed: an unencrypted file takes its cipher from its header.
// The second cached file is written back after its read, so a chain that passed the read is
// also written.
void Exercise(const std::string& path, bool encrypted, int32_t secondFirst, int32_t directFirst) {
  auto pm = std::make_unique<TACRDiskPageManager>(FastLocks());
  Key(*pm, encrypted);
  bool readOnly = false;
  pm->OpenDatabaseFile(path, u"", readOnly, false, false);
  CheckDatabase(*pm, {{secondFirst, false}, {directFirst, true}});
  TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
  f.Open(kSystemDirectoryPageNo, false);
  f.ReadFile(kSystemSessionID);
  TACRInternalDBFile second(*pm, {}, PageTypeIDFileSystemDirectory);
  second.Open(secondFirst, false);
  second.ReadFile(kSystemSessionID);
  second.WriteFile(kSystemSessionID);
  pm->CommitSessionPages(kSystemSessionID, true);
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
  int32_t secondFirst[3], directFirst[3];
  const std::vector<Bytes> seeds = {
      Seed(dir.File("plain"), false, secondFirst[0], directFirst[0]),
      Seed(dir.File("encrypted"), true, secondFirst[1], directFirst[1]),
      Seed(dir.File("straddling"), false, secondFirst[2], directFirst[2], true)};
  for (int k = 1; k < 3; ++k) {
    ASSERT_EQ(secondFirst[k], secondFirst[0]);
    ASSERT_EQ(directFirst[k], directFirst[0]);
  }
  for (const char* name : {"plain", "encrypted", "straddling"})
    ASSERT_EQ(CodeOf([&] { Exercise(dir.File(name), true, secondFirst[0], directFirst[0]); }), 0) << name;
  const std::string path = dir.File("fuzz");
  uint64_t errors = 0, runs = 0;
  quellin::fuzz::Loop<EACRException>(
      seeds,
      [&](const Bytes& input) {
        ++runs;
        WriteAll(path, input);
        try {
          Exercise(path, true, secondFirst[0], directFirst[0]);
        } catch (const EACRException&) {
          ++errors;
          throw;
        }
      },
      400);
  EXPECT_GT(errors, 0u) << "the mutations must reach the checks";
  EXPECT_LT(errors, runs) << "some mutations must leave a usable file";
}

}  // namespace
}  // namespace acr::test
