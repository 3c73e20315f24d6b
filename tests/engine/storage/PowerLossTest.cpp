// Power loss: a run of durable commits is recorded under the database file and its journal,
// and every file a power loss could leave at every cut point (unsynced sectors kept or lost,
// sizes kept or lost, creations and deletions kept or lost where the folder is not synced)
// must open, pass the checker, hold every commit reported before the cut and nothing half
// done. QUELLIN_POWERLOSS_LONG=1 runs more commits with random sector choices too.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "CommitRecord.h"
#include "PowerLossIO.h"
#include "StorageFixture.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/storage/ACRInternalDBFile.h"
#include "engine/storage/ACRRollbackJournal.h"
#include "engine/storage/ACRStoredInts.h"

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
    if (trace == Trace::kWritingAhead) { EXPECT_GT(pm->PagesWrittenEarly, 0); }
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
    // The creation and these units write a few pages each: their write-back is left to the sync.
    pm.DatabaseFile().FinishWriteBack();
    EXPECT_EQ(io.WriteBacks(), 0);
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

// A deferred file's write-back is started by the unit that has written a large run since the
// last start, not by the creation nor by units of a few pages: the sync finds those written
// with the next large one, or writes them itself.
TEST(PowerLoss, ADeferredFileStartsItsWriteBackOnlyAfterALargeRun) {
  ScratchDir dir;
  const std::string path = dir.File("new.db");
  RecordingIO io;
  ScopedFileIO scope(io);
  TACRDiskPageManager pm(FastLocks());
  pm.DeferDurability = true;
  pm.CreateDatabaseFile(path, u"", 4096, 4, true);
  TACRInternalDBFile f(pm, {}, PageTypeIDFileSystemDirectory);
  f.CreateFile(kSystemSessionID, kOwnerSystemDirectory);
  pm.CommitSessionPages(kSystemSessionID, true);
  pm.EndCreation();
  pm.DatabaseFile().FinishWriteBack();
  EXPECT_EQ(io.WriteBacks(), 0) << "the creation";
  Bytes want;
  // One unit: the file's data becomes `size` bytes of `fill`.
  const auto commit = [&](int32_t size, uint8_t fill) {
    f.Open(kSystemDirectoryPageNo, false);
    f.ReadFile(kSystemSessionID);
    f.SetSize(size);
    std::memset(f.Data(), fill, static_cast<size_t>(size));
    f.WriteFile(kSystemSessionID);
    pm.CommitSessionPages(kSystemSessionID, true);
    pm.DatabaseFile().FinishWriteBack();  // a start is made beside the unit
    want.assign(static_cast<size_t>(size), fill);
  };
  commit(1000, 1);
  EXPECT_EQ(io.WriteBacks(), 0) << "a unit of a page";
  commit(400 * 1024, 2);
  EXPECT_EQ(io.WriteBacks(), 1) << "a unit of 400 KB";
  commit(1000, 3);
  EXPECT_EQ(io.WriteBacks(), 1) << "a unit that cut the data to a page";
  pm.MakeDurable();
  f.Open(kSystemDirectoryPageNo, false);
  f.ReadFile(kSystemSessionID);
  EXPECT_EQ(Bytes(f.Data(), f.Data() + f.Size()), want);
  pm.CloseDatabaseFile();
}

// The end of a deferred file's creation gives back the pages its units left in the cache past
// its bound (while the disk syncs the file, so that they are not freed later on the way to its
// owner's next step); what was written reads back from the file. A file that was not deferred
// keeps its cache when it is flushed.
TEST(PowerLoss, ADeferredFileGivesBackItsCachedPagesWhenMadeDurable) {
  ScratchDir dir;
  for (const bool deferred : {true, false}) {
    SCOPED_TRACE(deferred ? "deferred" : "not deferred");
    TACRDiskPageManager pm(FastLocks());
    pm.DeferDurability = deferred;
    pm.MaxCachedPages = 32;
    pm.CreateDatabaseFile(dir.File(deferred ? "deferred.db" : "plain.db"), u"", 4096, 4, true);
    TACRInternalDBFile f(pm, {}, PageTypeIDFileSystemDirectory);
    f.CreateFile(kSystemSessionID, kOwnerSystemDirectory);
    pm.CommitSessionPages(kSystemSessionID, true);
    pm.EndCreation();
    f.Open(kSystemDirectoryPageNo, false);
    f.ReadFile(kSystemSessionID);
    f.SetSize(400 * 1024);
    for (int32_t i = 0; i < f.Size(); ++i) f.Data()[i] = static_cast<uint8_t>(i % 251);
    const Bytes want(f.Data(), f.Data() + f.Size());
    f.WriteFile(kSystemSessionID);
    pm.CommitSessionPages(kSystemSessionID, true);
    const int32_t cached = pm.SharedPageCount();
    EXPECT_GT(cached, 100);
    pm.MakeDurable();
    EXPECT_EQ(pm.SharedPageCount(), deferred ? 0 : cached);
    f.Open(kSystemDirectoryPageNo, false);
    f.ReadFile(kSystemSessionID);
    EXPECT_EQ(Bytes(f.Data(), f.Data() + f.Size()), want);
    pm.CloseDatabaseFile();
  }
}

// ---- sealed commits -------------------------------------------------------------------------

// The memory-backed scratch folder the image checks use.
std::filesystem::path ImageFolder() {
  return std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                   : std::filesystem::temp_directory_path();
}

// The state an image opens to, or the problem it has.
std::string OpenedState(const std::string& path, uint64_t& n) {
  try {
    auto pm = OpenDb(path);
    const std::string problems = Problems(*pm);
    if (!problems.empty()) return "check: " + problems;
    const Bytes state = StoredState(*pm);
    n = CommitNumber(state);
    if (state != TraceState(n, Trace::kOverwriting)) return "torn state " + std::to_string(n);
    if (TACRRollbackJournal::IsHot(path + "-journal")) return "journal left hot";
    return "";
  } catch (const EACRException& e) {
    return "open: " + e.Message();
  }
}

size_t FindOp(const std::vector<FileOp>& ops, size_t from, decltype(FileOp::kSync) kind, const std::string& path) {
  for (size_t i = from; i < ops.size(); ++i)
    if (ops[i].Kind == kind && ops[i].Path == path) return i;
  return ops.size();
}

// The first write to `path` after op `from` comes after a sync of `journal`.
void ExpectJournalSyncedBeforeTheNextWrite(const std::vector<FileOp>& ops, size_t from, const std::string& path,
                                           const std::string& journal) {
  const size_t write = FindOp(ops, from, FileOp::kWrite, path);
  ASSERT_LT(write, ops.size());
  EXPECT_LT(FindOp(ops, from, FileOp::kSync, journal), write);
}

// Every image cut once the durable commit (state 2) was reported opens with that commit and
// passes `pages` (empty: sound).
PowerLossVerdict CheckTheDurableCommitIsKept(const PowerLossTrace& t, const std::string& path, const std::string& image,
                                             const std::function<std::string(TACRDiskPageManager&)>& pages) {
  return CheckPowerLossImages(t, path, image, PowerLossLongRun(), 1, [&](const std::string& cut, uint64_t n) {
    if (n < 2) return std::string();
    uint64_t found = 0;
    std::string problem = OpenedState(cut, found);
    if (!problem.empty()) return problem;
    if (found != 2) return "lost the durable commit (found " + std::to_string(found) + ")";
    return pages(*OpenDb(cut));
  });
}

// One durable commit (state 1 to 2) costs two syncs, the journal's then the file's, and no
// byte of the file is written before the journal's sync. The images a power loss leaves at
// its steps open to the state the journal's seal tells: a journal whose seal was synced but
// whose writes never began, a file written in part, a file synced with the journal's clear
// lost; the same journals without their seal's place (as a unit that knew no seal leaves
// them) are put back as before, and a seal damaged after the file was synced (a later unit's
// journal written over it in part) puts nothing back.
TEST(PowerLoss, ASealedCommitIsKeptOrPutBackAsItsSealTells) {
  ScratchDir dir(ImageFolder());
  const std::string path = dir.File("sealed.db"), journal = path + "-journal";
  MakeDatabase(path, Trace::kOverwriting);
  PowerLossTrace t;
  t.Initial[path] = ReadAll(path);
  RecordingIO io;
  {
    ScopedFileIO scope(io);
    auto pm = OpenDb(path);
    CommitState(*pm, 2, Trace::kOverwriting);
    t.Ops = io.Ops();
    pm->CloseDatabaseFile();
  }
  const std::vector<FileOp>& ops = t.Ops;
  const size_t journalSync = FindOp(ops, 0, FileOp::kSync, journal);
  const size_t fileSync = FindOp(ops, journalSync, FileOp::kSync, path);
  const size_t mark = FindOp(ops, fileSync, FileOp::kWrite, journal);
  ASSERT_LT(mark, ops.size());
  int syncs = 0;
  for (size_t i = 0; i < ops.size(); ++i) syncs += ops[i].Kind == FileOp::kSync ? 1 : 0;
  EXPECT_EQ(syncs, 2);
  EXPECT_EQ(FindOp(ops, 0, FileOp::kWrite, path), FindOp(ops, journalSync, FileOp::kWrite, path))
      << "the file is written before the journal is synced";
  const Bytes& before = t.Initial[path];
  const PowerLossImages images(t.Initial, ops);
  const Bytes after = *images.Image(fileSync + 1, {}, {})[path];

  enum Journal { kAsWritten, kNoSealPlace, kSealDamaged };
  struct Case {
    const char* name;
    size_t cut;
    SectorChoice fileChoice, journalChoice;
    Journal journalEdit;
    uint64_t expected;
  };
  const SectorChoice all{SectorChoice::kAll, true}, none{SectorChoice::kNone, true};
  const SectorChoice even{SectorChoice::kEven, true}, odd{SectorChoice::kOdd, true};
  const std::vector<Case> cases = {
      {"seal synced, nothing written", journalSync + 1, all, all, kAsWritten, 1},
      {"file written in part (even sectors)", fileSync, even, all, kAsWritten, 1},
      {"file written in part (odd sectors)", fileSync, odd, all, kAsWritten, 1},
      {"file synced, clear lost", mark + 1, all, none, kAsWritten, 2},
      {"no seal place, file written in part", fileSync, even, all, kNoSealPlace, 1},
      {"no seal place, clear lost", mark + 1, all, none, kNoSealPlace, 1},
      {"seal damaged, nothing written", journalSync + 1, all, all, kSealDamaged, 1},
      {"seal damaged, clear lost", mark + 1, all, none, kSealDamaged, 2},
  };
  const std::string image = dir.File("image.db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = images.Image(c.cut, {{path, c.fileChoice}, {journal, c.journalChoice}}, {});
    ASSERT_TRUE(files[path] && files[journal]);
    Bytes j = *files[journal];
    ASSERT_EQ(std::memcmp(j.data(), "ACRJRNL1", 8), 0) << "the recorded journal is no longer whole";
    const uint32_t sealAt = GetStored<uint32_t>(j.data() + 20);
    ASSERT_GT(sealAt, 0u);
    if (c.journalEdit == kNoSealPlace) {
      PutStored(j.data() + 20, uint32_t{0});
      PutStored(j.data() + 32, UpdateCRC32(0xFFFFFFFFu, j.data(), 32));
    } else if (c.journalEdit == kSealDamaged) {
      j[sealAt + 20] ^= 0x5A;
    }
    if (c.fileChoice.Mode == SectorChoice::kEven || c.fileChoice.Mode == SectorChoice::kOdd) {
      EXPECT_NE(*files[path], before);
      EXPECT_NE(*files[path], after);
    }
    WriteAll(image, *files[path]);
    WriteAll(image + "-journal", j);
    uint64_t n = 0;
    EXPECT_EQ(OpenedState(image, n), "");
    EXPECT_EQ(n, c.expected);
  }
}

// A database holding state 1 in its system directory and one page more, whose bytes 0 and
// 100 hold 'a' and 'o'; the page's number comes back.
int32_t MakeDatabaseWithPage(const std::string& path) {
  MakeDatabase(path, Trace::kOverwriting);
  auto pm = OpenDb(path);
  TACRPage* page = pm->AddPage(kSystemSessionID);
  const int32_t no = page->PageNo;
  page->GetData()[0] = 'a';
  page->GetData()[100] = 'o';
  pm->ReleasePage(page);
  pm->CommitSessionPages(kSystemSessionID, true);
  pm->CloseDatabaseFile();
  return no;
}

void SetPageByte(TACRDiskPageManager& pm, int32_t session, int32_t no, int32_t at, char value) {
  TACRPage* page = pm.GetPage(session, no);
  page->GetData()[at] = static_cast<uint8_t>(value);
  page->Dirty = true;
  pm.ReleasePage(page);
}

char PageByte(TACRDiskPageManager& pm, int32_t no, int32_t at) {
  TACRPage* page = pm.GetPage(kSystemSessionID + 9, no);
  const char c = static_cast<char>(page->GetData()[at]);
  pm.ReleasePage(page);
  return c;
}

// After a durable commit whose journal clear is not yet durable, a one-sector commit needs no
// sync when its page is not one the commit wrote (the header's change stamp is left out of the
// seal's check) and syncs the clear first when it is: every image keeps the durable commit.
TEST(PowerLoss, ASectorCommitAfterASealedCommitKeepsIt) {
  for (const bool samePage : {false, true}) {
    SCOPED_TRACE(samePage ? "to a page the durable commit wrote" : "to another page");
    ScratchDir dir(ImageFolder());
    const std::string path = dir.File("sector.db"), journal = path + "-journal";
    const int32_t no = MakeDatabaseWithPage(path);
    PowerLossTrace t;
    t.Initial[path] = ReadAll(path);
    RecordingIO io;
    size_t reported = 0, sectorDone = 0;
    int64_t pageAt = 0;
    {
      ScopedFileIO scope(io);
      auto pm = OpenDb(path);
      pageAt = pm->GetPageOffset(no);
      if (samePage) SetPageByte(*pm, kSystemSessionID, no, 0, 'u');
      CommitState(*pm, 2, Trace::kOverwriting);
      reported = io.Count();
      t.Reported.emplace_back(reported, 2);
      SetPageByte(*pm, 3, no, 100, 's');
      pm->CommitSessionPagesVisible(3);
      sectorDone = io.Count();
      pm->CloseDatabaseFile();
    }
    t.Ops = io.Ops();
    int syncs = 0, journalWrites = 0, fileWrites = 0;
    for (size_t i = reported; i < sectorDone; ++i) {
      const FileOp& op = t.Ops[i];
      syncs += op.Kind == FileOp::kSync ? 1 : 0;
      journalWrites += op.Kind == FileOp::kWrite && op.Path == journal ? 1 : 0;
      if (op.Kind == FileOp::kWrite && op.Path == path && op.Offset <= pageAt + 140 &&
          op.Offset + static_cast<int64_t>(op.Data.size()) > pageAt + 140) {
        ++fileWrites;
        EXPECT_EQ(syncs, samePage ? 1 : 0) << "syncs before the sector's write";
      }
    }
    EXPECT_GT(fileWrites, 0);
    EXPECT_EQ(journalWrites, 0) << "not a one-sector commit";
    EXPECT_EQ(syncs, samePage ? 1 : 0);
    const char first = samePage ? 'u' : 'a';
    const PowerLossVerdict v =
        CheckTheDurableCommitIsKept(t, path, dir.File("image.db"), [&](TACRDiskPageManager& pm) {
          if (PageByte(pm, no, 0) != first) return std::string("lost the durable commit's page");
          const char sector = PageByte(pm, no, 100);
          if (sector != 'o' && sector != 's') return std::string("torn sector");
          return std::string();
        });
    EXPECT_EQ(v.Failures, 0) << v.First;
  }
}

// A second handle of the file (another process as far as the locks and the journal go: it
// learns of the first's pending clear only from the journal file) runs a commit without a sync
// over the page a durable commit of the first just wrote: it syncs the journal before it
// writes the file, and every image keeps the durable commit.
TEST(PowerLoss, AnotherHandlesUnsyncedCommitAfterASealedCommitKeepsIt) {
  ScratchDir dir(ImageFolder());
  const std::string path = dir.File("other.db"), journal = path + "-journal";
  const int32_t no = MakeDatabaseWithPage(path);
  PowerLossTrace t;
  t.Initial[path] = ReadAll(path);
  RecordingIO io;
  size_t reported = 0;
  {
    ScopedFileIO scope(io);
    auto a = OpenDb(path);
    auto b = OpenDb(path);
    SetPageByte(*a, kSystemSessionID, no, 0, 'u');
    CommitState(*a, 2, Trace::kOverwriting);
    reported = io.Count();
    t.Reported.emplace_back(reported, 2);
    SetPageByte(*b, 4, no, 0, 'b');
    b->CommitSessionPages(4, false);
    ExpectJournalSyncedBeforeTheNextWrite(io.Ops(), reported, path, journal);
    b->CloseDatabaseFile();
    a->CloseDatabaseFile();
  }
  t.Ops = io.Ops();
  const PowerLossVerdict v = CheckTheDurableCommitIsKept(t, path, dir.File("image.db"), [&](TACRDiskPageManager& pm) {
    const char c = PageByte(pm, no, 0);
    return c == 'u' || c == 'b' ? std::string() : std::string("lost the durable commit's page");
  });
  EXPECT_EQ(v.Failures, 0) << v.First;
}

// A write straight into the file by another handle (a record lock in a direct file, which no
// unit journals) over a page a sealed commit just wrote syncs the journal's pending clear
// first: every image keeps the durable commit.
TEST(PowerLoss, ADirectWriteOfAnotherHandleAfterASealedCommitKeepsIt) {
  ScratchDir dir(ImageFolder());
  const std::string path = dir.File("direct.db"), journal = path + "-journal";
  MakeDatabase(path, Trace::kOverwriting);
  int32_t first = -1;
  {
    auto pm = OpenDb(path);
    TACRInternalLockedDBFile f(*pm, PageTypeIDActiveSessionList);
    f.CreateInternalFile(100, kOwnerSessionList);
    first = f.FirstPageNo;
    pm->CloseDatabaseFile();
  }
  PowerLossTrace t;
  t.Initial[path] = ReadAll(path);
  RecordingIO io;
  {
    ScopedFileIO scope(io);
    auto a = OpenDb(path);
    auto b = OpenDb(path);
    TACRInternalLockedDBFile f(*b, PageTypeIDActiveSessionList);
    ASSERT_TRUE(f.OpenInternalFile(first));
    SetPageByte(*a, kSystemSessionID, first, 200, 'u');
    CommitState(*a, 2, Trace::kOverwriting);
    const size_t reported = io.Count();
    t.Reported.emplace_back(reported, 2);
    f.DirectWriteBuffer("d", 1, 0);
    ExpectJournalSyncedBeforeTheNextWrite(io.Ops(), reported, path, journal);
    b->CloseDatabaseFile();
    a->CloseDatabaseFile();
  }
  t.Ops = io.Ops();
  const PowerLossVerdict v = CheckTheDurableCommitIsKept(t, path, dir.File("image.db"), [&](TACRDiskPageManager& pm) {
    return PageByte(pm, first, 200) == 'u' ? std::string() : std::string("lost the durable commit's page");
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
