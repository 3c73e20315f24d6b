// The rollback journal, step by step: a unit caught half done (its files copied while it runs)
// is rolled back when the copy opens; a journal with a damaged header is dropped; a torn last
// record ends the journal; a live unit's journal is never taken for a hot one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../../support/FuzzDriver.h"
#include "ChildProcess.h"
#include "FaultIO.h"
#include "PowerLossIO.h"
#include "StorageFixture.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRRollbackJournal.h"
#include "engine/storage/ACRStoredInts.h"

namespace acr::test {
namespace {

struct Crashed {
  Bytes before, db, journal;
};

// A database whose page 3 holds `value`; then a unit overwrites page 3, frees nothing, grows
// the file by two pages, and the files are copied while the unit is still open.
Crashed CrashMidUnit(const ScratchDir& dir) {
  const std::string path = dir.File("live");
  auto pm = CreateDb(path, 256, 4);
  TACRPage* page = pm->AddPage(kSystemSessionID);
  page->GetData()[0] = 'A';
  pm->ReleasePage(page);
  pm->CommitSessionPages(kSystemSessionID, true);
  Crashed c;
  c.before = ReadAll(path);
  pm->BeginWriteUnit();
  Bytes changed(256, 'B');
  std::memcpy(changed.data(), "ACSP", 4);
  pm->WriteWholePage(changed.data(), 3, 1);
  pm->FreeSpaceManager()->AllocatePage();
  pm->FreeSpaceManager()->AllocatePage();
  c.db = ReadAll(path);
  c.journal = ReadAll(path + "-journal");
  pm->EndWriteUnit(true, false);
  EXPECT_FALSE(TACRRollbackJournal::IsHot(path + "-journal"));  // kept for the next unit, cleared
  pm->CloseDatabaseFile();
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));  // gone with the last handle
  return c;
}

// The crashed unit's files copied beside each other under a new name (its path).
std::string PlaceCrashed(const ScratchDir& dir, const Crashed& c, const std::string& name) {
  const std::string path = dir.File(name);
  WriteAll(path, c.db);
  WriteAll(path + "-journal", c.journal);
  return path;
}

TEST(Journal, HalfDoneUnitIsRolledBackWhenTheDatabaseOpens) {
  ScratchDir dir;
  const Crashed c = CrashMidUnit(dir);
  ASSERT_NE(c.db, c.before);
  ASSERT_FALSE(c.journal.empty());
  const std::string path = PlaceCrashed(dir, c, "copy");
  auto pm = OpenDb(path);
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  EXPECT_EQ(pm->GetPageCount(), 4);
  EXPECT_EQ(Problems(*pm), "");
  pm->CloseDatabaseFile();
  EXPECT_EQ(PutBackDifference(ReadAll(path), c.before), "");
}

// A new file is filled without a journal; a hot journal left beside an earlier file of the
// same name belongs to the file that was cut, and is never applied to the new one.
TEST(Journal, ANewFileMadeWithoutAJournalDropsOneLeftBesideItsName) {
  ScratchDir dir;
  const Crashed c = CrashMidUnit(dir);
  const std::string path = PlaceCrashed(dir, c, "new");
  TACRDiskPageManager pm(FastLocks());
  pm.CreateDatabaseFile(path, u"", 256, 4, true);
  TACRPage* page = pm.AddPage(kSystemSessionID);
  page->GetData()[0] = 'N';
  const int32_t no = page->PageNo;
  pm.ReleasePage(page);
  pm.CommitSessionPages(kSystemSessionID, true);
  pm.EndCreation();
  pm.CloseDatabaseFile();
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  const Bytes made = ReadAll(path);
  auto again = OpenDb(path);
  EXPECT_EQ(Problems(*again), "");
  TACRPage* stored = again->GetPage(1, no);
  EXPECT_EQ(stored->GetData()[0], 'N');
  again->ReleasePage(stored);
  again->CloseDatabaseFile();
  EXPECT_EQ(ReadAll(path), made);
}

TEST(Journal, DamagedJournalHeaderIsDroppedAndTornRecordsEndIt) {
  ScratchDir dir;
  const Crashed c = CrashMidUnit(dir);
  const std::string path = dir.File("copy");
  // Header cut short: the unit had not written anything yet, so the file is taken as it is.
  WriteAll(path, c.before);
  WriteAll(path + "-journal", Bytes(c.journal.begin(), c.journal.begin() + 20));
  OpenDb(path)->CloseDatabaseFile();
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  EXPECT_EQ(ReadAll(path), c.before);
  // The last record torn: the ranges before it are put back, the file cut to its old size.
  WriteAll(path, c.db);
  Bytes torn = c.journal;
  torn.resize(torn.size() - 10);
  WriteAll(path + "-journal", torn);
  auto pm = OpenDb(path);
  EXPECT_EQ(pm->DatabaseFile().GetSize(), static_cast<int64_t>(c.before.size()));
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

// Recomputes the header's and every whole record's checksum, so that damage gets past them and
// meets the checks behind.
void SealJournal(Bytes& j) {
  if (j.size() < 36) return;
  PutStored<uint32_t>(j.data() + 32, UpdateCRC32(0xFFFFFFFFu, j.data(), 32));
  const uint64_t unit = GetStored<uint64_t>(j.data() + 24);
  for (size_t pos = 36; pos + 16 <= j.size();) {
    if (GetStored<int64_t>(j.data() + pos) == -1) break;  // a seal ends the records
    const uint32_t length = GetStored<uint32_t>(j.data() + pos + 8);
    if (length < 1 || length > (1u << 20) || pos + 16 + length > j.size()) break;
    const uint32_t crc = UpdateCRC32(UpdateCRC32(0xFFFFFFFFu, &unit, 8), j.data() + pos, 12);
    PutStored<uint32_t>(j.data() + pos + 12, UpdateCRC32(crc, j.data() + pos + 16, static_cast<int32_t>(length)));
    pos += 16 + length;
  }
  // A sealed unit's seal, where its header says it lies: its checksum made right too.
  const uint32_t sealAt = GetStored<uint32_t>(j.data() + 20);
  if (sealAt < 36 || sealAt + uint64_t{16} + 24 > j.size()) return;
  const uint64_t ranges = GetStored<uint32_t>(j.data() + sealAt + 8);
  const uint64_t body = std::min<uint64_t>(24 + 16 * ranges, j.size() - sealAt - 16);
  const uint32_t crc = UpdateCRC32(UpdateCRC32(0xFFFFFFFFu, &unit, 8), j.data() + sealAt + 16, static_cast<int32_t>(body));
  PutStored<uint32_t>(j.data() + sealAt + 12, crc);
}

// A database with one page, and the journal a durable commit overwriting that page wrote and
// synced, sealed, before the commit's own writes went to the file.
Crashed SealedBeforeItsWrites(const ScratchDir& dir) {
  const std::string path = dir.File("sealed");
  auto pm = CreateDb(path, 256, 4);
  TACRPage* page = pm->AddPage(kSystemSessionID);
  page->GetData()[0] = 'A';
  const int32_t no = page->PageNo;
  pm->ReleasePage(page);
  pm->CommitSessionPages(kSystemSessionID, true);
  pm->CloseDatabaseFile();
  Crashed c;
  c.before = c.db = ReadAll(path);
  RecordingIO io;
  {
    ScopedFileIO scope(io);  // opened under it: the journal's writes are known by its path
    pm = OpenDb(path);
    page = pm->GetPage(kSystemSessionID, no);
    page->GetData()[0] = 'B';
    page->Dirty = true;
    pm->ReleasePage(page);
    pm->CommitSessionPages(kSystemSessionID, true);
    pm->CloseDatabaseFile();
  }
  for (const FileOp& op : io.Ops())
    if (op.Kind == FileOp::kWrite && op.Path == path + "-journal" && op.Offset == 0 && op.Data.size() > 36 &&
        GetStored<uint32_t>(op.Data.data() + 20) != 0)
      c.journal = op.Data;
  EXPECT_FALSE(c.journal.empty()) << "no sealed journal written";
  return c;
}

// A journal whose checksums are right but whose record claims a range reaching past the largest
// file offset: the record is not trusted, nothing is written, the file keeps its old size.
TEST(Journal, RecordReachingPastTheLargestOffsetEndsTheJournal) {
  ScratchDir dir;
  const Crashed c = CrashMidUnit(dir);
  const std::string path = dir.File("copy");
  WriteAll(path, c.before);
  const uint64_t unit = 1;
  Bytes j(36, 0);
  std::memcpy(j.data(), "ACRJRNL1", 8);
  PutStored<int64_t>(j.data() + 8, static_cast<int64_t>(c.before.size()));
  PutStored<uint64_t>(j.data() + 24, unit);
  for (int64_t offset : {INT64_MAX - 8, INT64_MAX}) {
    Bytes record(16 + 16, 'Z');
    PutStored<int64_t>(record.data(), offset);
    PutStored<uint32_t>(record.data() + 8, 16);
    Bytes journal = j;
    journal.insert(journal.end(), record.begin(), record.end());
    SealJournal(journal);
    WriteAll(path + "-journal", journal);
    OpenDb(path)->CloseDatabaseFile();
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    EXPECT_EQ(ReadAll(path), c.before) << offset;
  }
}

TEST(Journal, ReadOnlyOpenRefusesAHotJournalAndChangesNothing) {
  ScratchDir dir;
  const Crashed c = CrashMidUnit(dir);
  const std::string path = PlaceCrashed(dir, c, "copy");
  TACRDiskPageManager pm(FastLocks());
  bool readOnly = true;
  EXPECT_EQ(CodeOf([&] { pm.OpenDatabaseFile(path, u"", readOnly, false, false); }), 11299);
  EXPECT_EQ(ReadAll(path), c.db);
  EXPECT_EQ(ReadAll(path + "-journal"), c.journal);
}

// Also when the handle keeps the journal file open from a unit of its own: the other process
// wrote its unit into that same file.
TEST(Journal, OpenHandleAppliesAHotJournalAtItsNextCheck) {
  for (const bool ownJournal : {false, true}) {
    SCOPED_TRACE(ownJournal ? "the handle keeps the journal open" : "the handle has no journal");
    ScratchDir dir;
    const Crashed c = CrashMidUnit(dir);
    const std::string path = dir.File("copy");
    WriteAll(path, c.before);
    auto pm = OpenDb(path);
    TACRPage* page = pm->GetPage(1, 3);
    EXPECT_EQ(page->GetData()[0], 'A');
    pm->ReleasePage(page);
    if (ownJournal) {
      pm->BeginWriteUnit();
      pm->EndWriteUnit(true, true);
      ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
    }
    EXPECT_FALSE(pm->RecoverHotJournal());
    EXPECT_EQ(std::filesystem::exists(path + "-journal"), ownJournal);  // a kept journal stays
    // Another process crashed mid-unit: its writes and its journal are on disk.
    WriteAll(path, c.db);
    WriteAll(path + "-journal", c.journal);
    EXPECT_TRUE(pm->RecoverHotJournal());
    EXPECT_FALSE(TACRRollbackJournal::IsHot(path + "-journal"));
    page = pm->GetPage(1, 3);
    EXPECT_EQ(page->GetData()[0], 'A');
    pm->ReleasePage(page);
    EXPECT_EQ(pm->GetPageCount(), 4);
    EXPECT_EQ(PutBackDifference(ReadAll(path), c.before), "");
  }
}

// A hot journal goes back under the header byte. The dead writer's table locks are gone, and a
// reader of another process that finds the journal byte held takes it for a live unit and goes
// on to the pages once it has read the stamp under the header byte: it must not get that byte
// while old images are being put back.
TEST(Journal, AHotJournalGoesBackUnderTheHeaderByte) {
  class AtFirstWrite : public TACRFileIO {
   public:
    std::function<void()> Hook;
    ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) override {
      if (Hook) std::exchange(Hook, nullptr)();
      return TACRFileIO::PWrite(fd, buffer, count, offset);
    }
    ssize_t PWriteV(int fd, const struct iovec* pieces, int count, off_t offset) override {
      if (Hook) std::exchange(Hook, nullptr)();
      return TACRFileIO::PWriteV(fd, pieces, count, offset);
    }
  } io;
  ScratchDir dir;
  const Crashed c = CrashMidUnit(dir);
  const std::string path = dir.File("copy");
  WriteAll(path, c.before);
  auto pm = OpenDb(path);
  // Another process crashed mid-unit: its writes and its journal are on disk.
  WriteAll(path, c.db);
  WriteAll(path + "-journal", c.journal);
  ChildProcess reader({LOCKPROBE_PATH});
  ASSERT_EQ(reader.Ask("open 0 " + path + " s"), "ok");
  const std::string headerByte = "lock 0 " + std::to_string(kDatabaseHeaderSize + 2) + " s";
  std::string whileBack;
  io.Hook = [&] { whileBack = reader.Ask(headerByte); };  // at the first old image written
  {
    ScopedFileIO scope(io);
    EXPECT_TRUE(pm->RecoverHotJournal());
  }
  EXPECT_EQ(whileBack, "no");
  EXPECT_EQ(reader.Ask(headerByte), "yes");
  EXPECT_EQ(PutBackDifference(ReadAll(path), c.before), "");
}

// A handle that keeps no journal of its own leaves the one another handle keeps where it is, as
// that one's last unit left it (cleared, marked by a sealed commit, or cut), at a read lock's check.
TEST(Journal, AHandleWithoutAJournalLeavesOneThatIsNotHotInPlace) {
  struct Case {
    const char* Name;
    bool Durable, Sealed;
    std::string Start;  // the journal's first bytes
  };
  for (const Case& c : {Case{"cleared", false, false, std::string(8, '\0')},
                        Case{"marked", true, true, "ACRJRNLC"}, Case{"cut", true, false, ""}}) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    const std::string path = dir.File("db");
    const std::string journal = path + "-journal";
    auto created = CreateDb(path, 256, 4);
    TACRPage* page = created->AddPage(kSystemSessionID);
    const int32_t no = page->PageNo;
    created->ReleasePage(page);
    created->CommitSessionPages(kSystemSessionID, true);
    created->CloseDatabaseFile();
    auto keeper = OpenDb(path);
    auto reader = OpenDb(path);
    if (c.Sealed) {
      page = keeper->GetPage(kSystemSessionID, no);
      page->GetData()[0] = 'B';
      page->Dirty = true;
      keeper->ReleasePage(page);
      keeper->CommitSessionPages(kSystemSessionID, true);
    } else {
      keeper->BeginWriteUnit();
      keeper->FreeSpaceManager()->AllocatePage();
      keeper->EndWriteUnit(true, c.Durable);
    }
    const Bytes kept = ReadAll(journal);
    ASSERT_EQ(std::string(kept.begin(),
                          kept.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(8, kept.size()))),
              c.Start);
    EXPECT_FALSE(reader->RecoverHotJournal(false));
    ASSERT_TRUE(std::filesystem::exists(journal));
    EXPECT_EQ(ReadAll(journal), kept);
  }
}

TEST(Journal, LiveUnitKeepsItsJournalFromOtherOpeners) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  CreateDb(path)->CloseDatabaseFile();
  auto a = OpenDb(path);
  a->BeginWriteUnit();
  a->FreeSpaceManager()->AllocatePage();
  ASSERT_TRUE(TACRRollbackJournal::IsHot(path + "-journal"));
  TACRDiskPageManager b({3, 1});
  bool readOnly = false;
  EXPECT_EQ(CodeOf([&] { b.OpenDatabaseFile(path, u"", readOnly, false, false); }), 11287);
  a->EndWriteUnit(true, false);
  b.OpenDatabaseFile(path, u"", readOnly, false, false);
  EXPECT_EQ(b.GetPageCount(), 4);
}

TEST(Journal, FailedCommitPutsTheFileBack) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  auto pm = CreateDb(path, 256, 4);
  TACRPage* page = pm->AddPage(kSystemSessionID);
  pm->ReleasePage(page);
  pm->CommitSessionPages(kSystemSessionID);
  const Bytes before = ReadAll(path);
  page = pm->GetPage(kSystemSessionID, 3);
  page->GetData()[0] = 'X';
  page->Dirty = true;
  pm->ReleasePage(page);
  pm->FreePage(kSystemSessionID, 1);  // a map page: the commit fails after writing page 3
  EXPECT_EQ(CodeOf([&] { pm->CommitSessionPages(kSystemSessionID, true); }), 50001);
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_FALSE(TACRRollbackJournal::IsHot(path + "-journal"));
  page = pm->GetPage(kSystemSessionID + 5, 3);
  EXPECT_NE(page->GetData()[0], 'X');
  pm->ReleasePage(page);
}

// A hot journal that cannot be read may hold the only copy of what its unit overwrote: the open
// fails with the engine's error and both files stay as they are until it can be read.
TEST(Journal, UnreadableHotJournalFailsTheOpenAndLeavesBothFiles) {
  ScratchDir dir;
  const Crashed c = CrashMidUnit(dir);
  const std::string path = PlaceCrashed(dir, c, "copy");
  FaultIO io({FaultIO::kRead}, 0, EIO, "-journal");
  {
    ScopedFileIO scope(io);
    TACRDiskPageManager pm(FastLocks());
    bool readOnly = false;
    EXPECT_EQ(CodeOf([&] { pm.OpenDatabaseFile(path, u"", readOnly, false, false); }), 11297);
  }
  EXPECT_TRUE(io.Failed());
  EXPECT_EQ(ReadAll(path), c.db);
  EXPECT_EQ(ReadAll(path + "-journal"), c.journal);
  OpenDb(path)->CloseDatabaseFile();
  EXPECT_EQ(PutBackDifference(ReadAll(path), c.before), "");
}

// A commit fails on a dying disk and cannot put the file back either: its journal is hot, and
// closing the database keeps it for the next opener, which puts the file back.
TEST(Journal, CloseKeepsTheJournalOfACommitThatCouldNotBeRolledBack) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  auto pm = CreateDb(path, 256, 4);
  TACRPage* page = pm->AddPage(kSystemSessionID);
  page->GetData()[0] = 'A';
  pm->ReleasePage(page);
  pm->CommitSessionPages(kSystemSessionID, true);
  const Bytes before = ReadAll(path);
  page = pm->GetPage(kSystemSessionID, 3);
  page->GetData()[0] = 'X';
  page->Dirty = true;
  pm->ReleasePage(page);
  {
    // The database's writes fail from the first one on (the journal's still succeed).
    FaultIO io({FaultIO::kWrite}, 0, EIO, "/db", true);
    ScopedFileIO scope(io);
    EXPECT_NE(CodeOf([&] { pm->CommitSessionPages(kSystemSessionID, true); }), 0);
    EXPECT_TRUE(io.Failed());
    EXPECT_TRUE(TACRRollbackJournal::IsHot(path + "-journal"));
    pm->RollbackSessionPages(kSystemSessionID);
    try {
      pm->CloseDatabaseFile();
    } catch (const EACRException&) {
    }
  }
  ASSERT_TRUE(TACRRollbackJournal::IsHot(path + "-journal"));
  auto again = OpenDb(path);
  EXPECT_EQ(Problems(*again), "");
  again->CloseDatabaseFile();
  EXPECT_EQ(PutBackDifference(ReadAll(path), before), "");
}

// A journal whose header claims a file size its unit could not have changed to is damaged: it
// is not applied (the file is never grown to that size) and the open fails.
TEST(Journal, JournalClaimingASizeItsUnitCouldNotHaveChangedIsNotApplied) {
  ScratchDir dir;
  const Crashed c = CrashMidUnit(dir);
  const std::string path = dir.File("copy");
  WriteAll(path, c.before);
  Bytes j(36, 0);
  std::memcpy(j.data(), "ACRJRNL1", 8);
  PutStored<int64_t>(j.data() + 8, int64_t{1} << 33);
  PutStored<uint64_t>(j.data() + 24, 7);
  SealJournal(j);
  WriteAll(path + "-journal", j);
  EXPECT_EQ(CodeOf([&] { OpenDb(path); }), 11297);
  ASSERT_EQ(std::filesystem::file_size(path), c.before.size());
  EXPECT_EQ(ReadAll(path), c.before);
}

// The search for an appended database's header reads a bounded prefix of a file that has none.
TEST(Journal, HeaderSearchReadsABoundedPrefix) {
  ScratchDir dir;
  const std::string path = dir.File("big");
  std::filesystem::resize_file((WriteAll(path, Bytes(16, 'x')), path), int64_t{256} << 20);
  FaultIO reads({FaultIO::kRead}, -1);
  {
    ScopedFileIO scope(reads);
    TACRDiskPageManager pm(FastLocks());
    EXPECT_FALSE(pm.IsDatabaseFile(path, u""));
  }
  EXPECT_LT(reads.Calls(), (int64_t{64} << 20) / 65535 + 8);
}

// Damaged journals with their checksums made right again (a crashed unit's, and a durable
// commit's sealed one with its seal's size and ranges mutated too): opening the database
// applies or drops them or raises the engine's error, and a journal is never left behind an open.
TEST(Journal, SealedDamagedJournalsGiveEngineErrors) {
  ScratchDir dir;
  for (const Crashed& c : {CrashMidUnit(dir), SealedBeforeItsWrites(dir)}) {
    const std::string path = dir.File("copy");
    const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
        {c.journal},
        [&](const Bytes& in) {
          Bytes journal = in;
          SealJournal(journal);
          WriteAll(path, c.db);
          WriteAll(path + "-journal", journal);
          auto pm = OpenDb(path);
          EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
          pm->CloseDatabaseFile();
        },
        300);
    EXPECT_GT(accepted, 0u);  // some damaged journals must be applied or dropped
  }
}

// A unit that overwrites more than the journal keeps in memory writes its saved ranges in
// bounded chunks as they gather; rolled back, it still puts every page back.
TEST(Journal, LargeUnitIsJournalledInBoundedWritesAndRolledBackWhole) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  constexpr int32_t kPages = 400;  // 1.6 MB of 4 KB pages
  auto pm = CreateDb(path, 4096, 8);
  std::vector<int32_t> pageNos;
  for (int32_t k = 0; k < kPages; ++k) {
    TACRPage* page = pm->AddPage(1);
    page->GetData()[0] = 'a';
    pageNos.push_back(page->PageNo);
    pm->ReleasePage(page);
  }
  pm->CommitSessionPages(1, true);
  pm->CloseDatabaseFile();
  pm = OpenDb(path);
  const Bytes before = ReadAll(path);
  RecordingIO io;
  ScopedFileIO scope(io);
  for (const bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "rolled back" : "committed");
    const size_t from = io.Count();
    for (const int32_t no : pageNos) {
      TACRPage* page = pm->GetPage(1, no);
      page->GetData()[0] = 'b';
      page->Dirty = true;
      pm->ReleasePage(page);
    }
    if (fail) pm->FreePage(1, 1);  // a map page: the commit fails after writing the pages
    const int32_t code = CodeOf([&] { pm->CommitSessionPages(1, true); });
    EXPECT_EQ(code, fail ? 50001 : 0);
    if (fail) pm->RollbackSessionPages(1);
    size_t journalWrites = 0, largest = 0;
    const std::vector<FileOp> ops = io.Ops();
    for (size_t i = from; i < ops.size(); ++i)
      if (ops[i].Kind == FileOp::kWrite && ops[i].Path == path + "-journal") {
        ++journalWrites;
        largest = std::max(largest, ops[i].Data.size());
      }
    EXPECT_GT(journalWrites, 2u);
    EXPECT_LE(largest, size_t{1} << 20);
    if (fail) {
      EXPECT_EQ(PutBackDifference(ReadAll(path), before), "");
    }
    for (const int32_t no : pageNos) {
      TACRPage* page = pm->GetPage(7, no);
      EXPECT_EQ(page->GetData()[0], fail ? 'a' : 'b') << no;
      pm->ReleasePage(page);
    }
  }
  EXPECT_EQ(Problems(*pm), "");
}

// Reads and status look-ups of the journal file, counted by its descriptor.
class JournalLooksIO : public TACRFileIO {
 public:
  explicit JournalLooksIO(std::string path) : path_(std::move(path)) {}
  int Open(const std::string& path, int flags, mode_t mode) override {
    const int fd = TACRFileIO::Open(path, flags, mode);
    if (fd >= 0 && path == path_) fd_ = fd;
    return fd;
  }
  ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
    if (fd == fd_) ++looks_;
    return TACRFileIO::PRead(fd, buffer, count, offset);
  }
  int FStat(int fd, struct stat* st) override {
    if (fd == fd_) ++looks_;
    return TACRFileIO::FStat(fd, st);
  }
  int Looks() const { return looks_; }

 private:
  std::string path_;
  int fd_ = -1;
  int looks_ = 0;
};

// A handle that holds its file exclusively is the only writer of its journal: once it has
// cleared the journal at a unit's end, its next unit does not look the journal up or read its
// header again. A shared handle still does at every unit (another process's writer may have
// died in between). A unit that fails in between is rolled back exactly all the same.
TEST(Journal, AnExclusiveHandleLooksAtTheJournalItClearedOnlyAtItsFirstUnit) {
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    ScratchDir dir;
    const std::string path = dir.File("db");
    CreateDb(path, 256, 4)->CloseDatabaseFile();
    auto pm = OpenDb(path, exclusive);
    JournalLooksIO io(path + "-journal");
    ScopedFileIO scope(io);
    const auto unit = [&](char value) {
      TACRPage* page = pm->AddPage(1);
      page->GetData()[0] = value;
      pm->ReleasePage(page);
      pm->CommitSessionPages(1);
    };
    unit('a');
    EXPECT_GT(io.Looks(), 0);  // the journal is opened, and any header left there read
    for (const char value : {'b', 'c'}) {
      const int before = io.Looks();
      unit(value);
      if (exclusive) {
        EXPECT_EQ(io.Looks(), before);
      } else {
        EXPECT_GT(io.Looks(), before);
      }
    }
    const Bytes committed = ReadAll(path);
    TACRPage* page = pm->GetPage(1, 3);
    page->GetData()[0] = 'X';
    page->Dirty = true;
    pm->ReleasePage(page);
    pm->FreePage(1, 1);  // a map page: the commit fails after writing page 3
    EXPECT_EQ(CodeOf([&] { pm->CommitSessionPages(1); }), 50001);
    pm->RollbackSessionPages(1);
    EXPECT_EQ(PutBackDifference(ReadAll(path), committed), "");
    EXPECT_FALSE(TACRRollbackJournal::IsHot(path + "-journal"));
    unit('d');
    page = pm->GetPage(2, 3);
    EXPECT_EQ(page->GetData()[0], 'a');
    pm->ReleasePage(page);
    EXPECT_EQ(Problems(*pm), "");
  }
}

}  // namespace
}  // namespace acr::test
