// Power loss: a run of durable commits is recorded under the database file and its journal,
// and every file a power loss could leave at every cut point (unsynced sectors kept or lost,
// sizes kept or lost, creations and deletions kept or lost where the folder is not synced)
// must open, pass the checker, hold every commit reported before the cut and nothing half
// done. QUELLIN_POWERLOSS_LONG=1 runs more commits with random sector choices too.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unordered_set>

#include <gtest/gtest.h>

#include "CommitRecord.h"
#include "PowerLossIO.h"
#include "StorageFixture.h"
#include "engine/storage/ACRInternalDBFile.h"

namespace acr::test {
namespace {

bool LongRun() {
  const char* v = std::getenv("QUELLIN_POWERLOSS_LONG");
  return v != nullptr && *v != '\0' && *v != '0';
}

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

struct Trace {
  std::map<std::string, Bytes> Initial;
  std::vector<FileOp> Ops;
  std::vector<std::pair<size_t, uint64_t>> Reported;  // op count when commit n was reported
};

// Opens the database under the recorder and commits states 2 .. last, with the sizes chosen
// so the file grows and shrinks; closes it at the end (also recorded).
Trace RecordTrace(const std::string& path, uint64_t last, bool resizing) {
  MakeDatabase(path, resizing);
  Trace t;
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

struct Verdict {
  int64_t Images = 0, Failures = 0;
  std::string First;
  std::map<std::string, int64_t> Kinds;  // failures by the first word of their problem
};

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

Verdict CheckAllImages(const Trace& t, const std::string& dbName, const ScratchDir& dir, bool longRun,
                       bool resizing) {
  const PowerLossImages images(t.Initial, t.Ops);
  const std::string journalName = dbName + "-journal";
  const std::string path = dir.File("image.db");
  const std::vector<SectorChoice> choices = SectorChoices(longRun);
  std::unordered_set<std::string> seen;
  Verdict v;
  for (size_t cut = 0; cut <= images.OpCount(); ++cut) {
    uint64_t reported = 1;
    for (const auto& [at, n] : t.Reported)
      if (at <= cut) reported = n;
    const std::vector<std::string> pending = images.DirPending(cut);
    // Folder models: every creation and deletion durable at once, or each since the last
    // folder sync kept or lost.
    std::vector<std::set<std::string>> lostSets{{}};
    for (size_t mask = 1; mask < (size_t{1} << pending.size()); ++mask) {
      std::set<std::string> lost;
      for (size_t i = 0; i < pending.size(); ++i)
        if ((mask >> i) & 1) lost.insert(pending[i]);
      lostSets.push_back(lost);
    }
    for (const SectorChoice& dbChoice : choices) {
      for (const SectorChoice& jChoice : choices) {
        for (const auto& lost : lostSets) {
          auto files = images.Image(cut, {{dbName, dbChoice}, {journalName, jChoice}}, lost);
          const std::optional<Bytes>& db = files[dbName];
          const std::optional<Bytes>& journal = files[journalName];
          std::string key(db ? db->begin() : Bytes().begin(), db ? db->end() : Bytes().end());
          key += journal ? "|J|" + std::string(journal->begin(), journal->end()) : "|-|";
          key += std::to_string(reported);
          if (!seen.insert(key).second) continue;
          if (!db) {
            ++v.Images;
            ++v.Failures;
            if (v.First.empty()) v.First = "cut " + std::to_string(cut) + ": the database is gone";
            continue;
          }
          WriteAll(path, *db);
          std::filesystem::remove(path + "-journal");
          if (journal) WriteAll(path + "-journal", *journal);
          ++v.Images;
          const std::string problem = CheckImage(path, reported, resizing);
          if (!problem.empty()) ++v.Kinds[problem.substr(0, problem.find(' '))];
          if (!problem.empty() && ++v.Failures == 1)
            v.First = "cut " + std::to_string(cut) + " of " + std::to_string(images.OpCount()) + ": " + problem;
        }
      }
    }
  }
  return v;
}

// Records a trace of durable commits and checks every image of it.
void CheckTrace(bool resizing) {
  // Thousands of images are opened and synced: a memory-backed folder keeps that quick.
  ScratchDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path());
  const bool longRun = LongRun();
  const std::string db = dir.File("trace.db");
  const Trace t = RecordTrace(db, longRun ? 14 : 6, resizing);
  ASSERT_FALSE(t.Ops.empty());
  const Verdict v = CheckAllImages(t, db, dir, longRun, resizing);
  std::printf("%lld power-loss images of %zu operations, %lld failed\n", static_cast<long long>(v.Images),
              t.Ops.size(), static_cast<long long>(v.Failures));
  for (const auto& [kind, count] : v.Kinds) std::printf("  %s %lld\n", kind.c_str(), static_cast<long long>(count));
  EXPECT_EQ(v.Failures, 0) << v.First;
}

TEST(PowerLoss, CommitsOverwritingTheirPagesSurviveEveryCut) { CheckTrace(false); }

TEST(PowerLoss, CommitsThatGrowAndShrinkTheFileSurviveEveryCut) { CheckTrace(true); }

}  // namespace
}  // namespace acr::test
