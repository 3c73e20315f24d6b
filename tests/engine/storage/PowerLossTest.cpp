// Power loss: a run of durable commits is recorded under the database file and its journal,
// and every file a power loss could leave at every cut point (unsynced sectors kept or lost,
// sizes kept or lost, creations and deletions kept or lost where the folder is not synced)
// must open, pass the checker, hold every commit reported before the cut and nothing half
// done. QUELLIN_POWERLOSS_LONG=1 runs more commits with random sector choices too.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "CommitRecord.h"
#include "PowerLossIO.h"
#include "StorageFixture.h"
#include "engine/storage/ACRInternalDBFile.h"

namespace acr::test {
namespace {

// How a trace's commits change the file.
enum class Trace {
  kOverwriting,  // states of one size: the same pages are overwritten
  kResizing,     // sizes that change with n: pages are allocated and freed
  kWritingAhead,  // larger resizing states, a session bound of one page: added pages are
                  // written ahead of their commit
  kFlushedLater,  // overwriting states committed without a sync, then made durable together
                  // by FlushBuffers: only that is reported
  kOtherHandlesJournal  // overwriting states: a second handle of the file (another process, as
                        // far as the locks go) makes the journal with a commit without a sync,
                        // then the first commits the rest durably through that journal
};

// State n of a trace.
Bytes TraceState(uint64_t n, Trace trace) {
  if (trace == Trace::kResizing) return CommitRecord(n);
  if (trace == Trace::kFlushedLater || trace == Trace::kOtherHandlesJournal) trace = Trace::kOverwriting;
  Bytes b = CommitRecord(n);
  if (trace == Trace::kWritingAhead) {
    const size_t size = b.size();
    b.resize(size * 5);
    for (size_t i = size; i < b.size(); ++i) b[i] = static_cast<uint8_t>(n * 7 + i * 3);
    return b;
  }
  b.resize(600);
  for (size_t i = 8; i < b.size(); ++i) b[i] = static_cast<uint8_t>(n * 13 + i * 5);
  return b;
}

// Writes state n into the system directory file and commits it (durably unless asked not to).
void CommitState(TACRDiskPageManager& pm, uint64_t n, Trace trace, bool flush = true) {
  TACRInternalDBFile file(pm, {}, PageTypeIDFileSystemDirectory);
  file.Open(kSystemDirectoryPageNo, false);
  file.ReadFile(kSystemSessionID);
  const Bytes next = TraceState(n, trace);
  file.SetSize(static_cast<int32_t>(next.size()));
  std::memcpy(file.Data(), next.data(), next.size());
  file.WriteFile(kSystemSessionID);
  pm.CommitSessionPages(kSystemSessionID, flush);
}

Bytes StoredState(TACRDiskPageManager& pm) {
  TACRInternalDBFile f(pm, {}, PageTypeIDFileSystemDirectory);
  f.Open(kSystemDirectoryPageNo, false);
  f.ReadFile(kSystemSessionID);
  return Bytes(f.Data(), f.Data() + f.Size());
}

// A database whose system directory file holds state 1, durably, closed.
void MakeDatabase(const std::string& path, Trace trace) {
  auto pm = CreateDb(path, 256, 4);
  TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
  f.CreateFile(kSystemSessionID, kOwnerSystemDirectory);
  pm->CommitSessionPages(kSystemSessionID, true);
  CommitState(*pm, 1, trace);
  pm->CloseDatabaseFile();
}

// Opens the database under the recorder and commits states 2 .. last, with the sizes chosen
// so the file grows and shrinks; closes it at the end (also recorded).
PowerLossTrace RecordTrace(const std::string& path, uint64_t last, Trace trace) {
  MakeDatabase(path, trace);
  PowerLossTrace t;
  t.Initial[path] = ReadAll(path);
  RecordingIO io;
  {
    ScopedFileIO scope(io);
    auto pm = OpenDb(path);
    if (trace == Trace::kWritingAhead) pm->MaxSessionPages = 1;
    const bool flushed = trace != Trace::kFlushedLater;
    uint64_t first = 2;
    std::unique_ptr<TACRDiskPageManager> other;
    if (trace == Trace::kOtherHandlesJournal) {
      other = OpenDb(path);
      CommitState(*other, first++, trace, false);
    }
    for (uint64_t n = first; n <= last; ++n) {
      CommitState(*pm, n, trace, flushed);
      if (flushed) t.Reported.emplace_back(io.Count(), n);
    }
    if (!flushed) {
      pm->FlushBuffers();
      t.Reported.emplace_back(io.Count(), last);
      // Neither file keeps a write that the disk could still hold in an older form (a journal
      // header that a later clear overwrote would roll back part of what is reported).
      const PowerLossImages images(t.Initial, io.Ops());
      EXPECT_FALSE(images.HasUnsynced(io.Count(), path));
      EXPECT_FALSE(images.HasUnsynced(io.Count(), pm->JournalFileName()));
    }
    if (trace == Trace::kWritingAhead) EXPECT_GT(pm->PagesWrittenEarly, 0);
    pm->CloseDatabaseFile();
    if (other) other->CloseDatabaseFile();
  }
  t.Ops = io.Ops();
  return t;
}

// Opens one image and checks it against the commits reported before the cut.
std::string CheckImage(const std::string& path, uint64_t reported, Trace trace) {
  try {
    auto pm = OpenDb(path);
    const std::string problems = Problems(*pm);
    if (!problems.empty()) return "check: " + problems;
    const Bytes state = StoredState(*pm);
    const uint64_t n = CommitNumber(state);
    if (n < reported) return "lost reported commit " + std::to_string(reported) + " (found " + std::to_string(n) + ")";
    if (n > reported + 1) return "state from the future " + std::to_string(n);
    if (state != TraceState(n, trace)) return "torn state " + std::to_string(n);
    return "";
  } catch (const EACRException& e) {
    return "open: " + e.Message();
  }
}

// Records a trace of durable commits and checks every image of it.
void CheckTrace(Trace trace) {
  // Thousands of images are opened and synced: a memory-backed folder keeps that quick.
  ScratchDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path());
  const bool longRun = PowerLossLongRun();
  const std::string db = dir.File("trace.db");
  const PowerLossTrace t = RecordTrace(db, longRun ? 14 : 6, trace);
  ASSERT_FALSE(t.Ops.empty());
  // Before the flush of commits made without a sync nothing is promised, nor before the first
  // durable commit after one.
  const uint64_t unchecked = trace == Trace::kFlushedLater          ? t.Reported.back().second
                             : trace == Trace::kOtherHandlesJournal ? t.Reported.front().second
                                                                    : 0;
  const PowerLossVerdict v = CheckPowerLossImages(
      t, db, dir.File("image.db"), longRun, 1, [&](const std::string& path, uint64_t reported) {
        return reported < unchecked ? std::string() : CheckImage(path, reported, trace);
      });
  EXPECT_EQ(v.Failures, 0) << v.First;
}

// The file's sync and the folder's, once armed, each wait for the other to have begun (up to a
// bound that only a sync issued after the other's end reaches): they meet only when issued at
// once.
class MeetingIO : public RecordingIO {
 public:
  void Arm() {
    std::lock_guard<std::mutex> g(meet_m_);
    armed_ = true;
  }
  bool Missed() {
    std::lock_guard<std::mutex> g(meet_m_);
    return missed_;
  }
  int Sync(int fd) override {
    Meet();
    return RecordingIO::Sync(fd);
  }
  int SyncDirectory(const std::string& path) override {
    Meet();
    return RecordingIO::SyncDirectory(path);
  }

 private:
  void Meet() {
    std::unique_lock<std::mutex> l(meet_m_);
    if (!armed_) return;
    ++arrived_;
    meet_cv_.notify_all();
    if (!meet_cv_.wait_for(l, std::chrono::seconds(10), [&] { return arrived_ >= 2; })) missed_ = true;
  }

  std::mutex meet_m_;
  std::condition_variable meet_cv_;
  bool armed_ = false;
  bool missed_ = false;
  int arrived_ = 0;
};

// A new file with its durability deferred is created (without a journal, as a database's
// system files are), closed, opened again by another handle, filled by durable commits of growing
// states and made durable once: nothing reaches a sync before MakeDurable, and every image from
// then on opens, passes the checker and holds the last state, also where the folder lost what
// was not synced. In it the journal goes first and then the file's sync and the folder's are
// issued at once. Before it returns nothing is promised (nothing names the file yet), but an
// image gives the engine's error at worst.
TEST(PowerLoss, ADeferredNewFileSyncsNothingUntilMadeDurableAndThenSurvivesEveryCut) {
  ScratchDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path());
  const std::string path = dir.File("new.db");
  const uint64_t last = PowerLossLongRun() ? 12 : 5;
  PowerLossTrace t;
  MeetingIO io;
  size_t beforeDurable = 0;
  std::string journal;
  {
    ScopedFileIO scope(io);
    {
      TACRDiskPageManager creator(FastLocks());
      creator.DeferDurability = true;
      creator.CreateDatabaseFile(path, u"", 256, 4, true);
      TACRInternalDBFile f(creator, {}, PageTypeIDFileSystemDirectory);
      f.CreateFile(kSystemSessionID, kOwnerSystemDirectory);
      creator.CommitSessionPages(kSystemSessionID, true);
      creator.EndCreation();
      creator.CloseDatabaseFile();
    }
    TACRDiskPageManager pm(FastLocks());
    pm.DeferDurability = true;
    bool readOnly = false;
    pm.OpenDatabaseFile(path, u"", readOnly, false, false);
    for (uint64_t n = 1; n <= last; ++n) CommitState(pm, n, Trace::kResizing);
    pm.FlushBuffers();  // what a durable commit's end calls: still deferred
    beforeDurable = io.Count();
    EXPECT_GE(io.WriteBacks(), static_cast<int>(last)) << "each unit starts its write-back";
    journal = pm.JournalFileName();
    io.Arm();
    pm.MakeDurable();
    t.Reported.emplace_back(io.Count(), last);
    pm.CloseDatabaseFile();
  }
  t.Ops = io.Ops();
  int syncs = 0, folderSyncs = 0;
  size_t firstSync = t.Ops.size(), journalGone = t.Ops.size();
  for (size_t i = 0; i < t.Ops.size(); ++i) {
    const FileOp& op = t.Ops[i];
    if (op.Kind == FileOp::kUnlink && op.Path == journal) journalGone = i;
    if (op.Kind != FileOp::kSync && op.Kind != FileOp::kSyncDir) continue;
    EXPECT_GE(i, beforeDurable) << "a sync before MakeDurable, of " << op.Path;
    firstSync = std::min(firstSync, i);
    (op.Kind == FileOp::kSync ? syncs : folderSyncs) += 1;
  }
  EXPECT_EQ(syncs, 1);  // the file; its journal goes instead of being synced
  EXPECT_EQ(folderSyncs, 1);
  EXPECT_LT(journalGone, firstSync) << "the journal is deleted before the syncs";
  EXPECT_FALSE(io.Missed()) << "the file's sync and the folder's were issued one after the other";
  const PowerLossVerdict v = CheckPowerLossImages(
      t, path, dir.File("image.db"), PowerLossLongRun(), 0, [&](const std::string& image, uint64_t reported) {
        if (reported >= last) return CheckImage(image, reported, Trace::kResizing);
        try {  // nothing is promised, but the file is read as any damaged one is
          auto opened = OpenDb(image);
          Problems(*opened);
        } catch (const EACRException&) {
        }
        return std::string();
      });
  EXPECT_EQ(v.Failures, 0) << v.First;
}

TEST(PowerLoss, CommitsOverwritingTheirPagesSurviveEveryCut) { CheckTrace(Trace::kOverwriting); }

TEST(PowerLoss, CommitsThatGrowAndShrinkTheFileSurviveEveryCut) { CheckTrace(Trace::kResizing); }

TEST(PowerLoss, CommitsWritingAddedPagesAheadSurviveEveryCut) { CheckTrace(Trace::kWritingAhead); }

TEST(PowerLoss, CommitsWithoutASyncSurviveEveryCutOnceFlushed) { CheckTrace(Trace::kFlushedLater); }

TEST(PowerLoss, DurableCommitsThroughAnotherHandlesJournalSurviveEveryCut) {
  CheckTrace(Trace::kOtherHandlesJournal);
}

}  // namespace
}  // namespace acr::test
