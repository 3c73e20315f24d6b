// Power loss: a run of durable commits is recorded under the database file and its journal,
// and every file a power loss could leave at every cut point (unsynced sectors kept or lost,
// sizes kept or lost, creations and deletions kept or lost where the folder is not synced)
// must open, pass the checker, hold every commit reported before the cut and nothing half
// done. QUELLIN_POWERLOSS_LONG=1 runs more commits with random sector choices too.
#include <filesystem>

#include <gtest/gtest.h>

#include "CommitRecord.h"
#include "PowerLossIO.h"
#include "StorageFixture.h"
#include "engine/storage/ACRInternalDBFile.h"

namespace acr::test {
namespace {

// State n of a trace: of a size that changes with n (pages are allocated and freed), or of one
// size (the same pages are overwritten).
Bytes TraceState(uint64_t n, bool resizing) {
  if (resizing) return CommitRecord(n);
  Bytes b = CommitRecord(n);
  b.resize(600);
  for (size_t i = 8; i < b.size(); ++i) b[i] = static_cast<uint8_t>(n * 13 + i * 5);
  return b;
}

// Writes state n into the system directory file and commits it durably.
void CommitState(TACRDiskPageManager& pm, uint64_t n, bool resizing) {
  TACRInternalDBFile file(pm, {}, PageTypeIDFileSystemDirectory);
  file.Open(kSystemDirectoryPageNo, false);
  file.ReadFile(kSystemSessionID);
  const Bytes next = TraceState(n, resizing);
  file.SetSize(static_cast<int32_t>(next.size()));
  std::memcpy(file.Data(), next.data(), next.size());
  file.WriteFile(kSystemSessionID);
  pm.CommitSessionPages(kSystemSessionID, true);
}

Bytes StoredState(TACRDiskPageManager& pm) {
  TACRInternalDBFile f(pm, {}, PageTypeIDFileSystemDirectory);
  f.Open(kSystemDirectoryPageNo, false);
  f.ReadFile(kSystemSessionID);
  return Bytes(f.Data(), f.Data() + f.Size());
}

// A database whose system directory file holds state 1, durably, closed.
void MakeDatabase(const std::string& path, bool resizing) {
  auto pm = CreateDb(path, 256, 4);
  TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
  f.CreateFile(kSystemSessionID, kOwnerSystemDirectory);
  pm->CommitSessionPages(kSystemSessionID, true);
  CommitState(*pm, 1, resizing);
  pm->CloseDatabaseFile();
}

// Opens the database under the recorder and commits states 2 .. last, with the sizes chosen
// so the file grows and shrinks; closes it at the end (also recorded).
PowerLossTrace RecordTrace(const std::string& path, uint64_t last, bool resizing) {
  MakeDatabase(path, resizing);
  PowerLossTrace t;
  t.Initial[path] = ReadAll(path);
  RecordingIO io;
  {
    ScopedFileIO scope(io);
    auto pm = OpenDb(path);
    for (uint64_t n = 2; n <= last; ++n) {
      CommitState(*pm, n, resizing);
      t.Reported.emplace_back(io.Count(), n);
    }
    pm->CloseDatabaseFile();
  }
  t.Ops = io.Ops();
  return t;
}

// Opens one image and checks it against the commits reported before the cut.
std::string CheckImage(const std::string& path, uint64_t reported, bool resizing) {
  try {
    auto pm = OpenDb(path);
    const std::string problems = Problems(*pm);
    if (!problems.empty()) return "check: " + problems;
    const Bytes state = StoredState(*pm);
    const uint64_t n = CommitNumber(state);
    if (n < reported) return "lost reported commit " + std::to_string(reported) + " (found " + std::to_string(n) + ")";
    if (n > reported + 1) return "state from the future " + std::to_string(n);
    if (state != TraceState(n, resizing)) return "torn state " + std::to_string(n);
    return "";
  } catch (const EACRException& e) {
    return "open: " + e.Message();
  }
}

// Records a trace of durable commits and checks every image of it.
void CheckTrace(bool resizing) {
  // Thousands of images are opened and synced: a memory-backed folder keeps that quick.
  ScratchDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path());
  const bool longRun = PowerLossLongRun();
  const std::string db = dir.File("trace.db");
  const PowerLossTrace t = RecordTrace(db, longRun ? 14 : 6, resizing);
  ASSERT_FALSE(t.Ops.empty());
  const PowerLossVerdict v = CheckPowerLossImages(
      t, db, dir.File("image.db"), longRun, 1,
      [&](const std::string& path, uint64_t reported) { return CheckImage(path, reported, resizing); });
  EXPECT_EQ(v.Failures, 0) << v.First;
}

TEST(PowerLoss, CommitsOverwritingTheirPagesSurviveEveryCut) { CheckTrace(false); }

TEST(PowerLoss, CommitsThatGrowAndShrinkTheFileSurviveEveryCut) { CheckTrace(true); }

}  // namespace
}  // namespace acr::test
