// Crash safety: a child commits in a loop and is killed with SIGKILL at random points; after
// every kill the database opens (applying the journal the child left), the checker passes and
// the last state the child reported as committed, or the one after it, is there whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "ChildProcess.h"
#include "CommitRecord.h"
#include "CommitWatchIO.h"
#include "StorageFixture.h"
#include "StorageTestUtil.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRInternalDBFile.h"
#include "engine/storage/ACRRollbackJournal.h"

namespace acr::test {
namespace {

int KillCount() {
  const char* v = std::getenv("QUELLIN_CRASH_KILLS");
  return v != nullptr ? std::max(1, std::atoi(v)) : 220;
}

// A new database whose system directory file the commit loop writes its states into.
void CreateWithDirectory(const std::string& path) {
  auto pm = CreateDb(path, 256, 4);
  TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
  f.CreateFile(kSystemSessionID, kOwnerSystemDirectory);
  pm->CommitSessionPages(kSystemSessionID, true);
}

// Spins (never sleeps) for a random few microseconds, so kills land at varied points.
void Spin(std::mt19937& rng) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 200);
  while (std::chrono::steady_clock::now() < until) {
  }
}

TEST(CrashSafety, KilledCommitterLeavesEveryReportedCommit) {
  ScratchDir dir;
  const std::string path = dir.File("crash.db");
  CreateWithDirectory(path);
  std::mt19937 rng(2024);
  uint64_t reported = 0;
  int journalsApplied = 0;
  const int kills = KillCount();
  for (int kill = 0; kill < kills; ++kill) {
    {
      ChildProcess child({COMMITLOOP_PATH, path});
      const int commits = 1 + static_cast<int>(rng() % 5);
      for (int i = 0; i < commits; ++i) {
        const std::string line = child.Read();
        ASSERT_EQ(line.rfind("error", 0), std::string::npos) << line;
        reported = std::stoull(line);
      }
      Spin(rng);
      child.Kill();
      // Lines the child wrote before it died are commits it finished too.
      for (std::string line; (line = child.Read()) != "<eof>";) reported = std::stoull(line);
    }
    journalsApplied += TACRRollbackJournal::IsHot(path + "-journal");
    auto pm = OpenDb(path);
    const TACRCheckReport report = CheckDatabase(*pm);
    ASSERT_TRUE(report.Ok()) << "after kill " << kill << ": " << report.Violations.front();
    TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
    f.Open(kSystemDirectoryPageNo, false);
    f.ReadFile(kSystemSessionID);
    const Bytes state(f.Data(), f.Data() + f.Size());
    const uint64_t n = CommitNumber(state);
    ASSERT_GE(n, reported) << "a reported commit was lost after kill " << kill;
    ASSERT_LE(n, reported + 1);
    ASSERT_EQ(state, CommitRecord(n)) << "torn state after kill " << kill;
    reported = n;
  }
  EXPECT_GT(journalsApplied, 0) << "no kill landed inside a commit";
  std::printf("%d of %d kills left a journal to apply\n", journalsApplied, kills);
}

// Two processes with the file open commit in turn on the journal they share. A durable commit
// ends with its journal's header marked cleared and not synced; the other process's next unit
// finds the mark and syncs it before its first write into the file, whether that unit is
// durable or not. Every state either reports is the file's in its turn.
TEST(CrashSafety, AUnitMeetingAnotherProcesssUnsyncedMarkSyncsItBeforeItWritesTheFile) {
  ScratchDir dir;
  const std::string path = dir.File("mark.db");
  CreateWithDirectory(path);
  ChildProcess first({COMMITLOOP_PATH, path, "steps"}), second({COMMITLOOP_PATH, path, "steps"});
  ASSERT_NE(first.Ask("ops"), "");
  ASSERT_NE(second.Ask("ops"), "");
  const auto markOf = [&] {
    const Bytes journal = ReadAll(path + "-journal");
    return std::string(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(8, journal.size())));
  };
  // Who commits, and how: "d" durably, "n" without a sync.
  struct Turn {
    ChildProcess* Child;
    const char* How;
  };
  const Turn turns[] = {{&first, "d"}, {&second, "n"}, {&first, "d"}, {&second, "d"}, {&first, "n"}, {&second, "d"},
                        {&first, "d"}};
  uint64_t n = 0;
  bool marked = false;
  for (const Turn& t : turns) {
    SCOPED_TRACE("commit " + std::to_string(n + 1) + (t.Child == &first ? " by the first" : " by the second"));
    ASSERT_EQ(t.Child->Ask(t.How), std::to_string(++n));
    const std::string ops = t.Child->Ask("ops");
    if (marked) { EXPECT_EQ(JournalSyncedBeforeFileChanges(ops), ""); }
    marked = std::string(t.How) == "d";
    EXPECT_EQ(markOf(), marked ? "ACRJRNLC" : std::string(8, '\0'));
  }
  first.Kill();
  second.Kill();
  auto pm = OpenDb(path);
  const TACRCheckReport report = CheckDatabase(*pm);
  ASSERT_TRUE(report.Ok()) << report.Violations.front();
  TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
  f.Open(kSystemDirectoryPageNo, false);
  f.ReadFile(kSystemSessionID);
  EXPECT_EQ(Bytes(f.Data(), f.Data() + f.Size()), CommitRecord(n));
}

// A process killed in a long transaction whose pages went to the file ahead of its commit (their
// write-back and a sync still running beside it, maybe) leaves nothing of it: the next open
// finds the file as it was before the transaction began.
TEST(CrashSafety, AKilledTransactionsPagesWrittenAheadAreGoneAtTheNextOpen) {
  ScratchDir dir;
  const std::string path = dir.File("ahead.db");
  {
    auto pm = CreateDb(path, 4096, 4);
    TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
    f.CreateFile(kSystemSessionID, kOwnerSystemDirectory);
    pm->CommitSessionPages(kSystemSessionID, true);
  }
  ChildProcess child({COMMITLOOP_PATH, path, "steps"});
  ASSERT_EQ(child.Ask("d"), "1");
  const Bytes before = ReadAll(path);
  const std::string written = child.Ask("w");
  ASSERT_EQ(written.rfind("written ", 0), 0u) << written;
  ASSERT_GT(std::stoll(written.substr(8)), 0) << "no page went to the file ahead of the commit";
  ASSERT_NE(ReadAll(path), before);
  child.Kill();
  auto pm = OpenDb(path);
  EXPECT_EQ(PutBackDifference(ReadAll(path), before), "");
  EXPECT_EQ(Problems(*pm), "");
  TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
  f.Open(kSystemDirectoryPageNo, false);
  f.ReadFile(kSystemSessionID);
  EXPECT_EQ(CommitNumber(Bytes(f.Data(), f.Data() + f.Size())), 1u);
}

// A durable unit's journal is cut to nothing once its clear is durable, and is not hot: neither
// the handle that keeps it nor one that keeps no journal (which leaves it to its keeper) takes
// it for one. It is still where another process's unit writes its journal: killed with its unit
// open, that process leaves a whole header there, which the next read lock check of either
// handle finds hot and applies (and does not touch while the unit is alive).
TEST(CrashSafety, ACutJournalIsNotHotAndAKilledWritersJournalInItIsApplied) {
  for (const bool keeper : {true, false}) {
    SCOPED_TRACE(keeper ? "the handle keeps the journal" : "the handle keeps no journal");
    ScratchDir dir;
    const std::string path = dir.File("cut.db");
    const std::string journal = path + "-journal";
    CreateWithDirectory(path);
    auto writer = OpenDb(path);
    auto reader = keeper ? nullptr : OpenDb(path);
    TACRDiskPageManager& checker = keeper ? *writer : *reader;
    writer->BeginWriteUnit();
    writer->FreeSpaceManager()->AllocatePage();
    ASSERT_TRUE(TACRRollbackJournal::IsHot(journal));
    writer->EndWriteUnit(true, true);
    ASSERT_TRUE(std::filesystem::exists(journal));
    EXPECT_EQ(std::filesystem::file_size(journal), 0u);
    EXPECT_FALSE(TACRRollbackJournal::IsHot(journal));
    EXPECT_FALSE(checker.RecoverHotJournal(false));
    EXPECT_TRUE(std::filesystem::exists(journal));
    const Bytes before = ReadAll(path);

    ChildProcess child({COMMITLOOP_PATH, path, "steps"});
    ASSERT_EQ(child.Ask("h"), "held");
    ASSERT_TRUE(TACRRollbackJournal::IsHot(journal));
    const Bytes during = ReadAll(path);
    ASSERT_NE(during, before);
    EXPECT_FALSE(checker.RecoverHotJournal(false));  // the unit is alive: its journal is not hot
    EXPECT_EQ(ReadAll(path), during);
    child.Kill();
    EXPECT_TRUE(checker.RecoverHotJournal(false));
    EXPECT_EQ(PutBackDifference(ReadAll(path), before), "");
    EXPECT_FALSE(TACRRollbackJournal::IsHot(journal));
    EXPECT_EQ(Problems(checker), "");
  }
}

// A read-only open, shared or exclusive, cannot put back the journal a writer killed in the
// middle of a commit left: it refuses the file instead of reading half a commit, and leaves the
// file and the journal as they were; the next writer's open puts the file back.
TEST(CrashSafety, AReadOnlyOpenRefusesTheJournalOfAWriterKilledMidCommit) {
  ScratchDir dir;
  const std::string path = dir.File("readonly.db");
  const std::string journal = path + "-journal";
  CreateWithDirectory(path);
  const Bytes before = ReadAll(path);
  {
    ChildProcess child({COMMITLOOP_PATH, path, "steps"});
    ASSERT_EQ(child.Ask("h"), "held");
    child.Kill();
  }
  const Bytes during = ReadAll(path), left = ReadAll(journal);
  ASSERT_NE(during, before);
  ASSERT_TRUE(TACRRollbackJournal::IsHot(journal));
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    TACRDiskPageManager pm(FastLocks());
    bool readOnly = true;
    EXPECT_EQ(CodeOf([&] { pm.OpenDatabaseFile(path, u"", readOnly, exclusive, false); }), 11299);
    EXPECT_EQ(ReadAll(path), during);
    EXPECT_EQ(ReadAll(journal), left);
  }
  auto pm = OpenDb(path);
  EXPECT_EQ(Problems(*pm), "");
  pm->CloseDatabaseFile();
  EXPECT_EQ(PutBackDifference(ReadAll(path), before), "");
}

// The state after `n` in the system directory file, committed by this handle (durably).
void CommitNext(TACRDiskPageManager& pm, uint64_t n) {
  TACRInternalDBFile f(pm, {}, PageTypeIDFileSystemDirectory);
  f.Open(kSystemDirectoryPageNo, false);
  f.ReadFile(kSystemSessionID);
  const Bytes next = CommitRecord(n + 1);
  f.SetSize(static_cast<int32_t>(next.size()));
  std::memcpy(f.Data(), next.data(), next.size());
  f.WriteFile(kSystemSessionID);
  pm.CommitSessionPages(kSystemSessionID, true);
}

// A handle that found no journal to apply at a stamp trusts the file while the stamp stands,
// and looks again once it moved: a writer moves the stamp in the file before anything else it
// changes there (also when its commit cuts the file short), and a journal put back restores the
// stamp after everything else. A writer is killed at each call of a commit (durable, held whole;
// not durable, written in place; growing the file and cutting it), then, where it left a journal
// over a changed file, a process applying that journal is killed at each call of its own. After
// the kills the handle's next read lock leaves no journal hot over a changed file, and the
// handle reads a whole state. The handle last found the file clean at a read lock of its own,
// or at its own commit.
TEST(CrashSafety, AReadLockTrustsTheFileAtTheStampItCheckedAndChecksOnceItMoved) {
  int checked = 0;
  ScratchDir dir;
  const std::string path = dir.File("stamp.db");
  const std::string journal = path + "-journal";
  for (const char* mode : {"d", "n"}) {
    for (const uint64_t from : {uint64_t{3}, uint64_t{4}}) {  // 3 -> 4 grows the file, 4 -> 5 cuts it
      for (const bool ownCommit : {false, true}) {
        // The file before the handle's last commit or read lock, copied for every kill.
        std::filesystem::remove(path);
        CreateWithDirectory(path);
        {
          ChildProcess setup({COMMITLOOP_PATH, path, "steps"});
          for (uint64_t n = 1; n < from + (ownCommit ? 0 : 1); ++n) ASSERT_EQ(setup.Ask("n"), std::to_string(n));
        }
        const Bytes start = ReadAll(path);
        bool writerDone = false;
        for (int at = 0; !writerDone; ++at) {
          ASSERT_LT(at, 60);
          bool fixerDone = ownCommit;  // how the handle found the file clean is no matter to a fixer
          for (int put = -1; put < 0 || !fixerDone; ++put) {  // -1: no process applies the journal
            ASSERT_LT(put, 60);
            const std::string where = std::string(mode) + " from " + std::to_string(from) +
                                      (ownCommit ? " own commit" : " read lock") + ", writer killed at " +
                                      std::to_string(at) + ", fixer at " + std::to_string(put);
            std::filesystem::remove(journal);
            WriteAll(path, start);
            auto reader = OpenDb(path);
            if (ownCommit)
              CommitNext(*reader, from - 1);
            else
              reader->CheckedStamp();
            const Bytes before = ReadAll(path);
            {
              ChildProcess writer({COMMITLOOP_PATH, path, "steps"});
              ASSERT_EQ(writer.Ask("pauseat " + std::to_string(at)), "ok");
              const std::string said = writer.Ask(mode);
              if (said != "paused") {
                ASSERT_EQ(said, std::to_string(from + 1)) << where;
                writerDone = true;
                break;
              }
            }
            const bool changed = ReadAll(path) != before && TACRRollbackJournal::IsHot(journal);
            if (put >= 0) {
              if (!changed) break;
              ChildProcess fixer({COMMITLOOP_PATH, path, "steps", std::to_string(put)});
              const std::string said = fixer.Read();
              fixerDone = said != "paused";
              if (fixerDone) {
                ASSERT_EQ(said, "opened") << where;
                break;
              }
            }
            reader->CheckedStamp();
            ++checked;
            EXPECT_TRUE(ReadAll(path) == before || !TACRRollbackJournal::IsHot(journal)) << where;
            EXPECT_EQ(Problems(*reader), "") << where;
            TACRInternalDBFile f(*reader, {}, PageTypeIDFileSystemDirectory);
            f.Open(kSystemDirectoryPageNo, false);
            f.ReadFile(kSystemSessionID);
            const Bytes state(f.Data(), f.Data() + f.Size());
            const uint64_t n = CommitNumber(state);
            EXPECT_TRUE(n == from || n == from + 1) << where << ": state " << n;
            EXPECT_EQ(state, CommitRecord(n)) << where;
            if (put < 0 && !changed) break;
          }
          ASSERT_FALSE(HasFailure());
        }
      }
    }
  }
  std::printf("%d read locks after kills\n", checked);
}

}  // namespace
}  // namespace acr::test
