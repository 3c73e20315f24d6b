// Mutation fuzz of a database with its system files and a table (byte flips, runs of noise,
// truncations, appended bytes): opening the system files, reading the table list, a table's
// metadata and PFS map, checking the file and taking table and record locks either work or
// raise the engine's error; never a crash, a hang or a foreign exception. `--iterations N
// --seed S` (or QUELLIN_FUZZ_ITERATIONS / QUELLIN_FUZZ_SEED) make long runs.
#include <gtest/gtest.h>

#include "../../support/FuzzDriver.h"
#include "SystemFilesFixture.h"
#include "engine/storage/ACRTableLocksManager.h"

namespace acr::test {
namespace {

Bytes Seed(const std::string& path) {
  {
    auto pm = CreateDb(path, 128, 4);
    CreateSystemFilesCommitted(*pm, 3);
  }
  auto pm = OpenDb(path);
  OpenSystemFiles files(*pm);
  for (const char* name : {"Topic", "Reply"}) {
    const TACRTableListEntry e = CreateTableFiles(*pm, files.tables, name, 3);
    TACRTablePFSMapFile map(*pm, {});
    map.Open(e.PFSMapFirstPageNo, e.TableID);
    map.Load(kSystemSessionID);
    map.AddMapPage(kSystemSessionID, 40);
    map.AddMapPage(kSystemSessionID, 20);
    map.EntryCount = 2;
    map.Save(kSystemSessionID);
  }
  pm->CommitSessionPages(kSystemSessionID, true);
  return ReadAll(path);
}

void Exercise(const std::string& path) {
  auto pm = OpenDb(path);
  CheckDatabase(*pm);
  OpenSystemFiles files(*pm);
  const int32_t slot = files.sessions.ConnectSession();
  TACRTableLocksManager locks(*pm);
  std::vector<std::string> names;
  files.tables.GetTablesList(names);
  for (const std::string& name : names) {
    TACRTableListEntry e;
    if (!files.tables.GetTableEntry(name, e)) continue;
    TACRMemoryStream meta;
    TACRTableMetadataFile(*pm).LoadToStream(kSystemSessionID, e.MetadataFirstPageNo, e.TableID, meta);
    TACRTablePFSMapFile map(*pm, {});
    map.Open(e.PFSMapFirstPageNo, e.TableID);
    map.Load(kSystemSessionID);
    map.GetRecordTotal();
    if (locks.LockTable(e, name, slot, kLockIS, nullptr)) {
      if (locks.LockRecord(name, slot, {1, 1})) locks.UnlockRecord(name, slot, {1, 1});
      locks.IsRecordLocked(name, slot, {1, 2});
    }
    locks.ReleaseSessionLocks(slot);
  }
  files.tables.GetNextTableID();
  files.sessions.DisconnectSession(slot);
}

TEST(SystemFilesFuzz, DamagedSystemFilesGiveEngineErrors) {
  ScratchDir dir;
  const std::vector<Bytes> seeds = {Seed(dir.File("seed"))};
  ASSERT_EQ(CodeOf([&] { Exercise(dir.File("seed")); }), 0);
  const std::string path = dir.File("fuzz");
  uint64_t runs = 0;
  const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      seeds,
      [&](const Bytes& input) {
        ++runs;
        WriteAll(path, input);
        Exercise(path);
      },
      300);
  EXPECT_LT(accepted, runs) << "the mutations must reach the checks";
  EXPECT_GT(accepted, 0u) << "some mutations must leave a usable file";
}

}  // namespace
}  // namespace acr::test
