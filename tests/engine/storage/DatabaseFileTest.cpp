// The database file: transfers, share modes and byte-range locks between handles and between
// processes (a lockprobe child driven over a pipe), and the retry loop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>

#include "ChildProcess.h"
#include "FaultIO.h"
#include "PowerLossIO.h"
#include "StorageTestUtil.h"
#include "engine/storage/ACRDatabaseFile.h"
#include "engine/storage/ACRFileIO.h"

namespace acr::test {
namespace {

constexpr int64_t kByte = 296;

struct Handle {
  TACRDatabaseFile f;
  Handle(const std::string& path, uint8_t share, uint8_t access = kAccessReadWrite) {
    f.OpenFile(path, u"", access, share);
  }
};

std::string NewFile(const ScratchDir& dir, const char* name = "db") {
  const std::string path = dir.File(name);
  WriteAll(path, Bytes(1000, 7));
  return path;
}

ChildProcess Probe() { return ChildProcess({LOCKPROBE_PATH}); }

// The tests' scratch folder: one that cannot be made (here: its base folder is missing, as
// when the disk is full) is an error of its own, never a folder at a null or empty path
// whose files would land in the working folder, shared by the tests running beside.
TEST(ScratchFolder, OneThatCannotBeMadeRaises) {
  ScratchDir base;
  const std::filesystem::path missing = std::filesystem::path(base.File("missing"));
  try {
    ScratchDir dir(missing);
    ADD_FAILURE() << "made " << dir.File("");
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
  }
  ScratchDir made(base.File(""));
  EXPECT_TRUE(std::filesystem::is_directory(made.File("")));
}

TEST(DatabaseFile, ReadsWritesAndChecksItsBounds) {
  ScratchDir dir;
  TACRDatabaseFile f;
  EXPECT_EQ(CodeOf([&] { f.CreateFile("", u""); }), 30374);
  EXPECT_EQ(CodeOf([&] { f.GetSize(); }), 30376);
  uint8_t a = 0, s = 1;
  EXPECT_EQ(CodeOf([&] { f.OpenFile(dir.File("missing"), u"", a, s); }), 11351);
  f.CreateFile(dir.File("db"), u"");
  EXPECT_EQ(CodeOf([&] { f.CreateFile(dir.File("db"), u""); }), 30377);
  const Bytes data{1, 2, 3, 4, 5};
  f.WriteBuffer(data.data(), 99, 5, 10);
  EXPECT_EQ(f.GetSize(), 15);
  Bytes back(5);
  f.ReadBuffer(back.data(), 98, 5, 10);
  EXPECT_EQ(back, data);
  f.ReadBuffer(back.data(), 98, 0, 15);  // nothing at the very end
  EXPECT_EQ(CodeOf([&] { f.ReadBuffer(back.data(), 98, 1, 15); }), 11673);
  f.SetSize(3);
  EXPECT_EQ(f.GetSize(), 3);
  f.FlushFileBuffers();
  f.CloseFile();
  EXPECT_FALSE(f.IsOpen());
}

TEST(DatabaseFile, TwoHandlesOfOneProcessExcludeEachOther) {
  ScratchDir dir;
  const std::string path = NewFile(dir);
  Handle a(path, kShareShared), b(path, kShareShared);
  EXPECT_TRUE(a.f.LockByte(1, true, kByte));
  EXPECT_TRUE(a.f.IsByteLocked(kByte));                // its own lock reads as held
  EXPECT_FALSE(a.f.LockByte(1, false, kByte));         // no silent downgrade to shared
  EXPECT_FALSE(a.f.LockByte(1, true, kByte));          // nor a second exclusive
  EXPECT_FALSE(b.f.LockByte(1, false, kByte));
  EXPECT_TRUE(b.f.IsByteLocked(kByte));
  EXPECT_FALSE(a.f.UnlockByte(1, false, kByte));       // held exclusive, not shared
  EXPECT_TRUE(a.f.UnlockByte(1, true, kByte));
  EXPECT_FALSE(a.f.UnlockByte(1, true, kByte));        // no longer held
  EXPECT_FALSE(b.f.IsByteLocked(kByte));
  // Shared locks: compatible with each other, counted per handle, incompatible with exclusive.
  EXPECT_TRUE(a.f.LockByte(1, false, kByte));
  EXPECT_TRUE(a.f.LockByte(1, false, kByte));
  EXPECT_TRUE(b.f.LockByte(1, false, kByte));
  EXPECT_FALSE(b.f.LockByte(1, true, kByte + 0));
  EXPECT_TRUE(b.f.UnlockByte(1, false, kByte));
  EXPECT_TRUE(a.f.UnlockByte(1, false, kByte));
  EXPECT_FALSE(b.f.LockByte(1, true, kByte));          // a still holds one shared lock
  EXPECT_TRUE(a.f.UnlockByte(1, false, kByte));
  EXPECT_TRUE(b.f.LockByte(1, true, kByte));
  // A region test sees any locked byte in it; neighbours are free.
  EXPECT_TRUE(a.f.IsRegionLocked(10, kByte - 5));
  EXPECT_FALSE(a.f.IsRegionLocked(5, kByte + 1));
}

TEST(DatabaseFile, OverlappingSharedLocksOfOneHandleReleaseOnlyTheirOwnBytes) {
  ScratchDir dir;
  const std::string path = NewFile(dir);
  Handle a(path, kShareShared), b(path, kShareShared);
  ASSERT_TRUE(a.f.LockByte(4, false, 100));
  ASSERT_TRUE(a.f.LockByte(4, false, 102));
  ASSERT_TRUE(a.f.UnlockByte(4, false, 100));
  EXPECT_TRUE(b.f.LockByte(1, true, 100));
  EXPECT_FALSE(b.f.LockByte(1, true, 103));  // still under a's second lock
}

TEST(DatabaseFile, TwoProcessesTakeRefuseAndReleaseBytes) {
  ScratchDir dir;
  const std::string path = NewFile(dir);
  ChildProcess p = Probe(), q = Probe();
  ASSERT_EQ(p.Ask("open 0 " + path + " s"), "ok");
  ASSERT_EQ(q.Ask("open 0 " + path + " s"), "ok");
  struct Step {
    ChildProcess* who;
    std::string cmd, answer;
  } steps[] = {
      {&p, "lock 0 296 x", "yes"},   {&q, "locked 0 296", "yes"}, {&q, "lock 0 296 s", "no"},
      {&q, "lock 0 296 x", "no"},    {&p, "unlock 0 296 x", "yes"}, {&q, "locked 0 296", "no"},
      {&p, "lock 0 296 s", "yes"},   {&q, "lock 0 296 s", "yes"}, {&p, "lock 0 297 x", "yes"},
      {&q, "lock 0 297 s", "no"},    {&p, "lock 0 296 x", "no"},  {&q, "unlock 0 296 s", "yes"},
      {&q, "unlock 0 296 s", "no"},  {&p, "unlock 0 296 s", "yes"}, {&q, "lock 0 296 x", "yes"},
  };
  for (const Step& s : steps) EXPECT_EQ(s.who->Ask(s.cmd), s.answer) << s.cmd;
}

TEST(DatabaseFile, LockOfAKilledHolderIsGranted) {
  ScratchDir dir;
  const std::string path = NewFile(dir);
  Handle mine(path, kShareShared);
  ChildProcess p = Probe();
  ASSERT_EQ(p.Ask("open 0 " + path + " s"), "ok");
  ASSERT_EQ(p.Ask("lock 0 297 x"), "yes");
  EXPECT_FALSE(mine.f.LockByte(1, false, 297));
  p.Kill();
  EXPECT_FALSE(mine.f.IsByteLocked(297));
  EXPECT_TRUE(mine.f.LockByte(1, true, 297));
}

// Only a file that is not there is reported missing; a path the system cannot follow fails
// the open with the system's code and text.
TEST(DatabaseFile, AnOpenTellsAMissingFileFromAPathThatCannotBeFollowed) {
  ScratchDir dir;
  const std::string file = NewFile(dir, "file");
  ASSERT_EQ(::symlink(dir.File("loop").c_str(), dir.File("loop").c_str()), 0);
  struct Case {
    std::string path;
    int err;  // 0: missing
  };
  const Case cases[] = {{dir.File("missing"), 0},
                        {file + "/inside", 0},
                        {dir.File("loop"), ELOOP},
                        {dir.File(std::string(300, 'n')), ENAMETOOLONG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TACRDatabaseFile f;
    uint8_t access = kAccessReadWrite, share = kShareShared;
    std::string text;
    try {
      f.OpenFile(c.path, u"", access, share);
      ADD_FAILURE() << "opened";
    } catch (const EACRException& e) {
      text = e.what();
    }
    EXPECT_EQ(text, c.err == 0
                        ? "Error - database file '" + c.path + "' does not exists - Native error: 11351"
                        : "Cannot open file:'" + c.path + "' Error code: " + std::to_string(c.err) +
                              ". ErrorMessage: " + std::strerror(c.err) + " - Native error: 30364");
    EXPECT_FALSE(f.IsOpen());
  }
}

TEST(DatabaseFile, ExclusiveOpenRefusesOthersAndNeverTruncates) {
  ScratchDir dir;
  const std::string path = NewFile(dir);
  ChildProcess p = Probe();
  ASSERT_EQ(p.Ask("open 0 " + path + " x"), "ok");
  TACRDatabaseFile f;
  uint8_t access = kAccessReadWrite, share = kShareShared;
  EXPECT_EQ(CodeOf([&] { f.OpenFile(path, u"", access, share); }), 30364);
  share = kShareExclusive;
  EXPECT_EQ(CodeOf([&] { f.OpenFile(path, u"", access, share); }), 30364);
  EXPECT_EQ(CodeOf([&] { f.CreateFile(path, u""); }), 30361);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(ReadAll(path), Bytes(1000, 7));
  // A shared open elsewhere refuses an exclusive one too, in both directions.
  ASSERT_EQ(p.Ask("close 0"), "ok");
  Handle shared(path, kShareShared);
  EXPECT_EQ(p.Ask("open 1 " + path + " x"), "err 30364");
  EXPECT_EQ(p.Ask("create 1 " + path), "err 30361");
  EXPECT_EQ(ReadAll(path), Bytes(1000, 7));
  EXPECT_EQ(p.Ask("open 1 " + path + " s"), "ok");
}

// A handle that may only read can hold no write lock, yet its exclusive open stands alone as
// one for writing does: refused beside any other open, and refusing every open while it
// stands. (It takes no lock bytes and spares its cached pages the change test: a writer
// beside it would change what it reads.) Handles of one process meet as processes do.
TEST(DatabaseFile, AnExclusiveOpenForReadingStandsAlone) {
  ScratchDir dir;
  const std::string path = NewFile(dir);
  struct Open {
    uint8_t share, access;
  };
  const Open others[] = {{kShareShared, kAccessReadWrite},
                         {kShareShared, kAccessRead},
                         {kShareExclusive, kAccessRead},
                         {kShareExclusive, kAccessReadWrite}};
  const auto refused = [&](uint8_t share, uint8_t access) {
    TACRDatabaseFile f;
    return CodeOf([&] { f.OpenFile(path, u"", access, share); }) == 30364 && !f.IsOpen();
  };
  for (const Open& o : others) {
    SCOPED_TRACE(::testing::Message() << "share " << int{o.share} << ", access " << int{o.access});
    {
      Handle reader(path, kShareExclusive, kAccessRead);
      EXPECT_TRUE(refused(o.share, o.access)) << "beside an exclusive reader";
    }
    {
      Handle other(path, o.share, o.access);
      EXPECT_TRUE(refused(kShareExclusive, kAccessRead)) << "an exclusive reader beside it";
    }
  }
  // A refused open leaves nothing held: shared opens stand side by side, and alone the
  // exclusive reader opens.
  {
    Handle a(path, kShareShared), b(path, kShareShared, kAccessRead);
    EXPECT_TRUE(refused(kShareExclusive, kAccessRead));
  }
  Handle reader(path, kShareExclusive, kAccessRead);
  EXPECT_TRUE(reader.f.IsOpen());
}

TEST(DatabaseFile, ExclusiveHandleGrantsEveryLockAndSeesNone) {
  ScratchDir dir;
  Handle x(NewFile(dir), kShareExclusive);
  EXPECT_TRUE(x.f.LockByte(1, true, kByte));
  EXPECT_TRUE(x.f.LockByte(1, true, kByte));
  EXPECT_FALSE(x.f.IsByteLocked(kByte));
  EXPECT_FALSE(x.f.IsRegionLocked(4, kByte));
  EXPECT_TRUE(x.f.UnlockByte(1, false, kByte));
}

// Counts the reads and size queries that reach the system; a write can be made to fail after
// it has put its first bytes in the file.
class CountingIO : public TACRFileIO {
 public:
  int Reads = 0, Stats = 0;
  bool TearWrites = false;
  ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
    ++Reads;
    return TACRFileIO::PRead(fd, buffer, count, offset);
  }
  int FStat(int fd, struct stat* st) override {
    ++Stats;
    return TACRFileIO::FStat(fd, st);
  }
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) override {
    if (!TearWrites) return TACRFileIO::PWrite(fd, buffer, count, offset);
    if (count > 1) return TACRFileIO::PWrite(fd, buffer, count / 2, offset);
    errno = EIO;
    return -1;
  }
};

// Nobody else writes a file its handle holds exclusively for writing: that handle answers its
// size and the bytes at its start (the database header, read at every turn of a unit) from what
// it last read or wrote there, and still answers what the file holds after every change it
// makes (writes over and past them, growth, a cut, a write that fails part-way). A handle that
// shares the file, or holds it exclusively for reading only, asks the file every time.
TEST(DatabaseFile, AnExclusiveWriterAnswersItsSizeAndFirstBytesWithoutAskingTheFileAgain) {
  ScratchDir dir;
  const std::string path = NewFile(dir);
  CountingIO io;
  ScopedFileIO scope(io);
  Bytes head(298);
  {
    Handle x(path, kShareExclusive);
    x.f.ReadBuffer(head.data(), 1, 298, 0);
    EXPECT_EQ(x.f.GetSize(), 1000);
    const int reads = io.Reads, stats = io.Stats;
    x.f.ReadBuffer(head.data(), 1, 298, 0);
    x.f.ReadBuffer(head.data() + 10, 1, 20, 10);
    EXPECT_EQ(x.f.GetSize(), 1000);
    EXPECT_EQ(io.Reads, reads);
    EXPECT_EQ(io.Stats, stats);
    EXPECT_EQ(head, Bytes(298, 7));

    struct Change {
      const char* what;
      std::function<void(TACRDatabaseFile&)> change;
      int64_t size;
    } changes[] = {
        {"a write inside the first bytes", [](TACRDatabaseFile& f) { f.WriteBuffer(Bytes(20, 9).data(), 2, 20, 100); }, 1000},
        {"a write across their end", [](TACRDatabaseFile& f) { f.WriteBuffer(Bytes(400, 5).data(), 2, 400, 200); }, 1000},
        {"a write past the end", [](TACRDatabaseFile& f) { f.WriteBuffer(Bytes(10, 4).data(), 2, 10, 1200); }, 1210},
        {"a cut inside the first bytes", [](TACRDatabaseFile& f) { f.SetSize(150); }, 150},
        {"growth", [](TACRDatabaseFile& f) { f.SetSize(3000); }, 3000},
        {"a write that fails part-way", [&io](TACRDatabaseFile& f) {
           io.TearWrites = true;
           const int code = CodeOf([&] { f.WriteBuffer(Bytes(64, 3).data(), 2, 64, 0); });
           io.TearWrites = false;
           EXPECT_EQ(code, 2);
         }, 3000},
    };
    for (const Change& c : changes) {
      SCOPED_TRACE(c.what);
      c.change(x.f);
      const Bytes file = ReadAll(path);
      EXPECT_EQ(x.f.GetSize(), static_cast<int64_t>(file.size()));
      EXPECT_EQ(x.f.GetSize(), c.size);
      const auto n = static_cast<int64_t>(std::min<size_t>(file.size(), 298));
      if (n < 298) {
        EXPECT_EQ(CodeOf([&] { x.f.ReadBuffer(head.data(), 1, 298, 0); }), 11673);
      }
      Bytes got(static_cast<size_t>(n));
      x.f.ReadBuffer(got.data(), 1, n, 0);
      EXPECT_EQ(got, Bytes(file.begin(), file.begin() + n));
      got.resize(static_cast<size_t>(n - 90));
      x.f.ReadBuffer(got.data(), 1, n - 90, 90);
      EXPECT_EQ(got, Bytes(file.begin() + 90, file.begin() + n));
    }
    // The first bytes read again after the torn write are known again.
    const int after = io.Reads;
    x.f.ReadBuffer(head.data(), 1, 298, 0);
    EXPECT_EQ(io.Reads, after);
  }
  for (const auto& [share, access] : {std::pair{kShareShared, kAccessReadWrite}, std::pair{kShareExclusive, kAccessRead}}) {
    Handle h(path, share, access);
    const int reads = io.Reads, stats = io.Stats;
    h.f.ReadBuffer(head.data(), 1, 298, 0);
    h.f.ReadBuffer(head.data(), 1, 298, 0);
    h.f.GetSize();
    h.f.GetSize();
    EXPECT_EQ(io.Reads, reads + 2);
    EXPECT_EQ(io.Stats, stats + 2);
  }
}

// Inside the known area a page store names (its header and first maps), an exclusive writer
// answers every range it last read or wrote whole, wherever it lies, and asks the file for any
// range with a byte it does not know: bytes it never met, bytes a cut or a failed write left
// unknown, bytes past the area.
TEST(DatabaseFile, AnExclusiveWriterAnswersTheRangesOfItsKnownAreaItLastReadOrWrote) {
  ScratchDir dir;
  const std::string path = NewFile(dir);
  CountingIO io;
  ScopedFileIO scope(io);
  Handle x(path, kShareExclusive);
  x.f.KnowFirstBytes(800);
  struct Read {
    int64_t from, to;
    bool asked;  // the file is asked for it
  };
  struct Step {
    const char* what;
    std::function<void(TACRDatabaseFile&)> change;
    std::vector<Read> reads;
  } steps[] = {
      {"reads apart from the first bytes",
       nullptr,
       {{300, 400, true}, {320, 380, false}, {300, 400, false}, {290, 310, true}}},
      {"a write",
       [](TACRDatabaseFile& f) { f.WriteBuffer(Bytes(100, 9).data(), 2, 100, 500); },
       {{500, 600, false}, {450, 550, true}, {450, 600, false}, {290, 400, false}}},
      {"a write across the area's end",
       [](TACRDatabaseFile& f) { f.WriteBuffer(Bytes(150, 4).data(), 2, 150, 750); },
       {{760, 790, false}, {780, 820, true}, {780, 820, true}}},
      {"a cut",
       [](TACRDatabaseFile& f) { f.SetSize(550); },
       {{500, 550, false}, {380, 400, false}, {380, 420, true}}},
      {"growth", [](TACRDatabaseFile& f) { f.SetSize(1200); }, {{500, 550, false}, {540, 560, true}}},
      {"a write that fails part-way",
       [&io](TACRDatabaseFile& f) {
         io.TearWrites = true;
         EXPECT_EQ(CodeOf([&] { f.WriteBuffer(Bytes(64, 3).data(), 2, 64, 330); }), 2);
         io.TearWrites = false;
       },
       {{320, 330, false}, {394, 400, false}, {330, 394, true}, {330, 394, false}}},
      {"an area made smaller",
       [](TACRDatabaseFile& f) { f.KnowFirstBytes(0); },
       {{300, 400, false}, {500, 550, true}, {500, 550, true}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.change) step.change(x.f);
    const Bytes file = ReadAll(path);
    for (const Read& r : step.reads) {
      SCOPED_TRACE(::testing::Message() << r.from << ".." << r.to);
      const int reads = io.Reads;
      Bytes got(static_cast<size_t>(r.to - r.from));
      x.f.ReadBuffer(got.data(), 1, r.to - r.from, r.from);
      EXPECT_EQ(got, Bytes(file.begin() + r.from, file.begin() + r.to));
      EXPECT_EQ(io.Reads > reads, r.asked);
    }
  }
}

// A write-back start asks the system only once the handle wrote at least the bytes asked for
// since its last start, its last flush or its open; what was written before counts towards the
// next start.
TEST(DatabaseFile, AWriteBackStartsOnlyOnceEnoughWasWrittenSinceTheLastStart) {
  class StartCounting : public TACRFileIO {
   public:
    std::atomic<int> Starts = 0;
    int StartWriteBack(int fd) override {
      ++Starts;
      return TACRFileIO::StartWriteBack(fd);
    }
  } io;
  ScopedFileIO scope(io);
  ScratchDir dir;
  const std::string path = NewFile(dir);
  Handle h(path, kShareExclusive);
  const Bytes block(1000, 1);
  int64_t at = 0;
  struct Step {
    const char* what;
    int writes;  // blocks of 1000 bytes written first
    bool flush;
    int64_t atLeast;
    int starts;  // starts asked of the system so far
  } steps[] = {
      {"nothing written since the open", 0, false, 1, 0},
      {"less than asked", 3, false, 5000, 0},
      {"the earlier writes and these reach it", 2, false, 5000, 1},
      {"nothing new since that start", 0, false, 1, 1},
      {"a little asked for a little", 1, false, 1000, 2},
      {"a flush counts as a start", 4, true, 1000, 2},
      {"written after the flush", 1, false, 1000, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    for (int i = 0; i < s.writes; ++i, at += 1000) h.f.WriteBuffer(block.data(), 2, 1000, at);
    if (s.flush) h.f.FlushFileBuffers();
    h.f.StartWriteBack(s.atLeast);
    h.f.FinishWriteBack();
    EXPECT_EQ(io.Starts, s.starts);
  }
  Handle again(NewFile(dir, "again"), kShareShared);
  again.f.StartWriteBack();
  again.f.FinishWriteBack();
  EXPECT_EQ(io.Starts, 3) << "an open handle has written nothing";
}

// A write-back start is made beside the caller, which writes on meanwhile; the flush that
// follows returns, and a close comes, only after the start was made (the flush's own sync may
// run beside it).
TEST(DatabaseFile, AWriteBackStartIsMadeBesideTheWritesAndIsOverBeforeAFlushOrAClose) {
  class HeldStarts : public TACRFileIO {
   public:
    std::thread::id Caller = std::this_thread::get_id();
    std::latch Entered{1}, Released{1};
    std::mutex M;
    std::vector<std::string> Events;
    bool Seen = false;
    void Note(std::string e) {
      std::lock_guard g(M);
      Events.push_back(std::move(e));
    }
    int StartWriteBack(int fd) override {
      const bool aside = std::this_thread::get_id() != Caller;
      bool first;
      {
        std::lock_guard g(M);
        first = !Seen;
        Seen = true;
      }
      // The first start is held until the test lets it go (one made on the caller's thread
      // cannot be: it is only noted).
      if (first) Entered.count_down();
      if (first && aside) Released.wait();
      Note(aside ? "started" : "started on the caller's thread");
      return TACRFileIO::StartWriteBack(fd);
    }
    int Sync(int fd) override {
      Note("sync");
      return TACRFileIO::Sync(fd);
    }
    int Close(int fd) override {
      Note("close");
      return TACRFileIO::Close(fd);
    }
  } io;
  ScopedFileIO scope(io);
  ScratchDir dir;
  const std::string path = NewFile(dir);
  const Bytes block(1000, 1);
  {
    Handle h(path, kShareExclusive);
    h.f.WriteBuffer(block.data(), 2, 1000, 0);
    h.f.StartWriteBack();
    io.Entered.wait();  // the start is in flight, held by the layer
    h.f.WriteBuffer(block.data(), 2, 1000, 1000);
    io.Note("written meanwhile");
    io.Released.count_down();
    h.f.FlushFileBuffers();
    io.Note("flushed");
    h.f.WriteBuffer(block.data(), 2, 1000, 2000);
    h.f.StartWriteBack();
    h.f.CloseFile();
  }
  std::vector<std::string> events = io.Events;
  if (events.size() > 2 && events[1] == "sync" && events[2] == "started") std::swap(events[1], events[2]);
  const std::vector<std::string> expected{"written meanwhile", "started", "sync",
                                          "flushed",           "started", "close"};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(ReadAll(path).size(), 3000u);
}

// A start may sync the file too, on a helper, once enough went out since the last sync (a
// flush counts as one); a start asked for while one is in flight is not made and does not wait,
// its bytes going with the next, but a sync in flight holds up no start; and a sync that
// failed on the helper is reported by the next flush, though the flush's own sync found
// nothing wrong.
TEST(DatabaseFile, AWriteBackSyncsAsTheFileGrowsAndItsFailureReachesTheNextFlush) {
  class Recording : public TACRFileIO {
   public:
    std::thread::id Caller = std::this_thread::get_id();
    std::mutex M;
    std::vector<std::string> Events;
    std::optional<std::latch> Hold;  // holds the next start until counted down
    bool FailAside = false;          // a sync on the helper fails with EIO
    void Note(std::string e) {
      std::lock_guard g(M);
      Events.push_back(std::move(e));
    }
    std::vector<std::string> Take() {
      std::lock_guard g(M);
      return std::exchange(Events, {});
    }
    int StartWriteBack(int fd) override {
      if (Hold) Hold->wait();
      Note("start");
      return TACRFileIO::StartWriteBack(fd);
    }
    int Sync(int fd) override {
      const bool aside = std::this_thread::get_id() != Caller;
      Note(aside ? "sync aside" : "sync");
      if (aside && FailAside) {
        errno = EIO;
        return -1;
      }
      return TACRFileIO::Sync(fd);
    }
  } io;
  ScopedFileIO scope(io);
  ScratchDir dir;
  Handle h(NewFile(dir), kShareExclusive);
  const Bytes block(1000, 1);
  int64_t at = 0;
  const auto write = [&](int blocks) {
    for (int i = 0; i < blocks; ++i, at += 1000) h.f.WriteBuffer(block.data(), 2, 1000, at);
  };
  using Events = std::vector<std::string>;
  struct Step {
    const char* what;
    int writes;
    Events expected;
  } steps[] = {
      {"below the sync's run", 3, {"start"}},
      {"the run reached", 2, {"start", "sync aside"}},
      {"counted afresh after that sync", 4, {"start"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    write(s.writes);
    h.f.StartWriteBack(1000, 5000);
    h.f.FinishWriteBack();
    EXPECT_EQ(io.Take(), s.expected);
  }
  write(1);
  h.f.FlushFileBuffers();
  EXPECT_EQ(io.Take(), Events{"sync"});
  write(4);
  h.f.StartWriteBack(1000, 5000);
  h.f.FinishWriteBack();
  EXPECT_EQ(io.Take(), Events{"start"}) << "the flush counts as a sync";

  // While a sync is in flight a start is made beside it; while a start is, nothing more is.
  io.Hold.emplace(1);
  write(5);
  h.f.StartWriteBack(1000, 5000);  // a sync, its start held in flight by the layer
  write(5);
  h.f.StartWriteBack(1000, 5000);  // a start beside it, held too; its bytes wait for a sync
  write(1);
  h.f.StartWriteBack(1000, 5000);  // returns at once: a start is in flight
  io.Hold->count_down();
  h.f.FinishWriteBack();
  io.Hold.reset();
  Events held = io.Take();
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (Events{"start", "start", "sync aside"}));
  h.f.StartWriteBack(1000, 5000);  // the byte that waited, and a sync for the six since the last
  h.f.FinishWriteBack();
  EXPECT_EQ(io.Take(), (Events{"start", "sync aside"}));

  io.FailAside = true;
  write(5);
  h.f.StartWriteBack(1000, 5000);
  h.f.FinishWriteBack();
  EXPECT_EQ(io.Take(), (Events{"start", "sync aside"}));
  EXPECT_EQ(CodeOf([&] { h.f.FlushFileBuffers(); }), 30379) << "the helper's failure was not reported";
  io.FailAside = false;
  write(1);
  // The system reports a failed write-back once: the flush after it fails all the same.
  EXPECT_EQ(CodeOf([&] { h.f.FlushFileBuffers(); }), 30379);
  EXPECT_EQ(io.Take(), (Events{"sync"}));
}

// A flush syncs the file without waiting first for a sync still running on the helper (its own
// covers all that one does), then waits for it: a failure the helper's sync meets meanwhile is
// reported by that flush.
TEST(DatabaseFile, AFlushSyncsBesideTheHelpersSyncAndReportsItsFailure) {
  class Layer : public TACRFileIO {
   public:
    std::thread::id Caller = std::this_thread::get_id();
    std::mutex M;
    std::condition_variable Changed;
    bool FlushSyncing = false;  // the flush's own sync has begun
    bool Overlapped = false;    // the helper's sync went on only once it had
    bool AsideDone = false;
    bool FailAside = false;
    int Sync(int fd) override {
      if (std::this_thread::get_id() == Caller) {
        {
          std::lock_guard g(M);
          FlushSyncing = true;
        }
        Changed.notify_all();
        return TACRFileIO::Sync(fd);
      }
      int rc;
      {
        // Waits for the flush's sync; a flush that waited for this one first gets it after the
        // wait gives up, and the test fails instead of hanging.
        std::unique_lock l(M);
        Overlapped = Changed.wait_for(l, std::chrono::seconds(5), [&] { return FlushSyncing; });
        AsideDone = true;
        rc = FailAside ? (errno = EIO, -1) : TACRFileIO::Sync(fd);
      }
      return rc;
    }
    void Reset(bool failAside) {
      std::lock_guard g(M);
      FlushSyncing = Overlapped = AsideDone = false;
      FailAside = failAside;
    }
  } io;
  ScopedFileIO scope(io);
  ScratchDir dir;
  Handle h(NewFile(dir), kShareExclusive);
  const Bytes block(1000, 1);
  int64_t at = 0;
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the helper's sync fails" : "the helper's sync succeeds");
    io.Reset(fail);
    for (int i = 0; i < 5; ++i, at += 1000) h.f.WriteBuffer(block.data(), 2, 1000, at);
    h.f.StartWriteBack(1000, 5000);  // its sync waits on the helper for the flush's
    if (fail) {
      EXPECT_EQ(CodeOf([&] { h.f.FlushFileBuffers(); }), 30379) << "the helper's failure was not reported";
    } else {
      h.f.FlushFileBuffers();
    }
    std::lock_guard g(io.M);
    EXPECT_TRUE(io.AsideDone) << "the flush returned before the helper's sync";
    EXPECT_TRUE(io.Overlapped) << "the flush waited for the helper's sync before its own";
  }
}

// A helper's sync that failed on a file closed before its next flush belongs to that file: the
// handle's next file, made or opened, reports its own flushes only, and counts its own bytes
// towards the helper's next sync.
TEST(DatabaseFile, AHelpersFailedSyncStaysWithTheFileItFailedFor) {
  class Layer : public TACRFileIO {
   public:
    std::thread::id Caller = std::this_thread::get_id();
    std::atomic<bool> FailAside = false;
    std::atomic<int> AsideSyncs = 0;
    int Sync(int fd) override {
      if (std::this_thread::get_id() == Caller) return TACRFileIO::Sync(fd);
      ++AsideSyncs;
      if (FailAside) {
        errno = EIO;
        return -1;
      }
      return TACRFileIO::Sync(fd);
    }
  } io;
  ScopedFileIO scope(io);
  ScratchDir dir;
  const Bytes block(1000, 1);
  struct Case {
    const char* what;
    bool create;  // the next file is made, else opened
  } cases[] = {{"a file made next", true}, {"a file opened next", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TACRDatabaseFile f;
    f.CreateFile(dir.File("failed"), u"");
    io.FailAside = true;
    for (int i = 0; i < 5; ++i) f.WriteBuffer(block.data(), 2, 1000, i * 1000);
    f.StartWriteBack(1000, 5000);
    f.FinishWriteBack();
    ASSERT_EQ(io.AsideSyncs, 1);
    io.FailAside = false;
    for (int i = 5; i < 9; ++i) f.WriteBuffer(block.data(), 2, 1000, i * 1000);
    f.StartWriteBack(1000, 5000);  // started, not yet enough for a sync
    f.FinishWriteBack();
    ASSERT_EQ(io.AsideSyncs, 1);
    f.CloseFile();  // no flush: nothing of it was reported durable
    if (c.create) {
      f.CreateFile(dir.File("next"), u"");
    } else {
      uint8_t access = kAccessReadWrite, share = kShareExclusive;
      f.OpenFile(NewFile(dir, "next"), u"", access, share);
    }
    for (int i = 0; i < 4; ++i) f.WriteBuffer(block.data(), 2, 1000, i * 1000);
    f.StartWriteBack(1000, 5000);
    f.FinishWriteBack();
    EXPECT_EQ(io.AsideSyncs, 1) << "the closed file's bytes counted towards this one's sync";
    EXPECT_EQ(CodeOf([&] { f.FlushFileBuffers(); }), 0) << "the closed file's failure was reported";
    f.CloseFile();
    io.AsideSyncs = 0;
  }
}

// A flush whose sync failed (its own, or the helper's that it reports) is followed by flushes
// that fail with the same error, whatever was written since, until the file is closed: the
// system reports a failed write-back once and does not write the lost bytes again, so a later
// sync that succeeds would call them durable. The file opened again starts clear.
TEST(DatabaseFile, AFailedFlushFailsEveryLaterFlushOfTheFileUntilItIsClosed) {
  ScratchDir dir;
  const Bytes block(1000, 1);
  struct Case {
    const char* what;
    bool aside;  // the failing sync is the helper's
  } cases[] = {{"the flush's own sync fails", false}, {"the helper's sync fails", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = NewFile(dir, c.aside ? "aside" : "own");
    FaultIO io({FaultIO::kSync}, 0, ENOSPC);  // the first sync fails, every later one succeeds
    ScopedFileIO scope(io);
    auto flushError = [](TACRDatabaseFile& f, bool always) {
      try {
        f.FlushFileBuffers(always);
      } catch (const EACRException& e) {
        return std::to_string(e.NativeError()) + " " + e.Message();
      }
      return std::string("flushed");
    };
    {
      Handle h(path, kShareExclusive);
      for (int i = 0; i < 5; ++i) h.f.WriteBuffer(block.data(), 2, 1000, i * 1000);
      if (c.aside) {
        h.f.StartWriteBack(1000, 5000);
        h.f.FinishWriteBack();
      }
      const std::string first = flushError(h.f, false);
      ASSERT_TRUE(io.Failed());
      EXPECT_EQ(first.rfind("30379 ", 0), 0u) << first;
      EXPECT_NE(first.find("ErrorCode:28"), std::string::npos) << first;
      EXPECT_EQ(flushError(h.f, false), first) << "nothing written since";
      h.f.WriteBuffer(block.data(), 2, 1000, 5000);
      EXPECT_EQ(flushError(h.f, false), first) << "written since";
      EXPECT_EQ(flushError(h.f, true), first) << "always";
      h.f.CloseFile();
    }
    Handle again(path, kShareExclusive);
    again.f.WriteBuffer(block.data(), 2, 1000, 0);
    EXPECT_EQ(flushError(again.f, false), "flushed");
  }
}

// A write that lands while a flush's sync runs (another thread's, outside the flusher's work) may
// have missed that sync: the next flush syncs again rather than find nothing written.
TEST(DatabaseFile, AWriteMadeWhileAFlushSyncsIsSyncedByTheNextFlush) {
  class Layer : public TACRFileIO {
   public:
    std::function<void()> DuringSync;  // run once, inside the next sync
    int Syncs = 0;
    int Sync(int fd) override {
      ++Syncs;
      if (auto during = std::exchange(DuringSync, nullptr)) during();
      return TACRFileIO::Sync(fd);
    }
  } io;
  ScopedFileIO scope(io);
  ScratchDir dir;
  Handle h(NewFile(dir), kShareExclusive);
  const Bytes block(100, 3);
  h.f.WriteBuffer(block.data(), 2, 100, 0);
  io.DuringSync = [&] { h.f.WriteBuffer(block.data(), 2, 100, 100); };
  h.f.FlushFileBuffers();
  ASSERT_EQ(io.Syncs, 1);
  h.f.FlushFileBuffers();
  EXPECT_EQ(io.Syncs, 2) << "the write made during the first sync was never synced";
  h.f.FlushFileBuffers();
  EXPECT_EQ(io.Syncs, 2) << "nothing was written since the last sync";
}

// Pieces written together land one after the other from their offset, whatever part of them
// each transfer takes (a part may end inside a piece, empty pieces take no room, more pieces
// than one transfer may name go in several), and the handle that holds the file exclusively
// answers its size and first bytes as the file has them.
TEST(DatabaseFile, PiecesWrittenTogetherLandInTurnWhateverPartATransferTakes) {
  class TakingAPart : public TACRFileIO {
   public:
    size_t Most = SIZE_MAX;  // bytes a transfer takes at most
    int Transfers = 0;       // this layer sees pieces written together as one gathered write
    ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) override {
      ++Transfers;
      return TACRFileIO::PWrite(fd, buffer, std::min(count, Most), offset);
    }
  } io;
  ScratchDir dir;
  struct Case {
    const char* what;
    std::vector<size_t> sizes;
    size_t most;
    int transfers;
  } cases[] = {
      {"whole", {300, 0, 700, 5}, SIZE_MAX, 1},
      {"a byte at a time", {0, 30, 0, 70, 5}, 1, 105},
      {"ending inside a piece", {300, 0, 700, 5}, 450, 3},
      {"ending where a piece ends", {300, 300, 405}, 300, 4},
      {"more pieces than a transfer names", std::vector<size_t>(3000, 1), SIZE_MAX, 3},
  };
  for (const bool system : {true, false})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (system ? ", the system's transfers" : ""));
    std::optional<ScopedFileIO> scope;
    if (!system) scope.emplace(io);
    const std::string path = NewFile(dir, (std::string(c.what) + (system ? " system" : "")).c_str());
    Handle x(path, kShareExclusive);
    Bytes head(298);
    x.f.ReadBuffer(head.data(), 1, 298, 0);  // the first bytes become known
    Bytes expected = ReadAll(path);
    std::vector<Bytes> values;
    std::vector<iovec> pieces;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      values.emplace_back(c.sizes[i]);
      for (size_t k = 0; k < c.sizes[i]; ++k) values.back()[k] = static_cast<uint8_t>((i * 31 + k) % 251);
    }
    for (Bytes& v : values) pieces.push_back({v.data(), v.size()});
    const int64_t offset = 100;
    size_t total = 0;
    for (const Bytes& v : values) {
      if (expected.size() < offset + total + v.size()) expected.resize(offset + total + v.size());
      std::copy(v.begin(), v.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset + total));
      total += v.size();
    }
    io.Most = c.most;
    io.Transfers = 0;
    x.f.WritePieces(pieces.data(), static_cast<int32_t>(pieces.size()), 2, offset);
    if (!system) { EXPECT_EQ(io.Transfers, c.transfers); }
    EXPECT_EQ(ReadAll(path), expected);
    EXPECT_EQ(x.f.GetSize(), static_cast<int64_t>(expected.size()));
    Bytes known(298);
    x.f.ReadBuffer(known.data(), 1, 298, 0);
    EXPECT_EQ(known, Bytes(expected.begin(), expected.begin() + 298));
  }
}

// Pieces read together are filled one after the other from their offset with the file's
// bytes, whatever part of them each transfer brings (a part may end inside a piece, empty
// pieces take nothing, more pieces than one transfer may name take several), and a range past
// the file's end raises as a read of it in one buffer does.
TEST(DatabaseFile, PiecesReadTogetherFillInTurnWhateverPartATransferBrings) {
  class BringingAPart : public TACRFileIO {
   public:
    size_t Most = SIZE_MAX;  // bytes a transfer brings at most
    int Transfers = 0;       // this layer sees pieces read together as one read
    ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
      ++Transfers;
      return TACRFileIO::PRead(fd, buffer, std::min(count, Most), offset);
    }
  } io;
  ScratchDir dir;
  const std::string path = dir.File("pieces");
  Bytes file(6000);
  for (size_t k = 0; k < file.size(); ++k) file[k] = static_cast<uint8_t>((k * 7 + k / 251) % 253);
  WriteAll(path, file);
  struct Case {
    const char* what;
    std::vector<size_t> sizes;
    size_t most;
    int transfers;
  } cases[] = {
      {"whole", {300, 0, 700, 5}, SIZE_MAX, 1},
      {"a byte at a time", {0, 30, 0, 70, 5}, 1, 105},
      {"ending inside a piece", {300, 0, 700, 5}, 450, 3},
      {"ending where a piece ends", {300, 300, 405}, 300, 4},
      {"more pieces than a transfer names", std::vector<size_t>(3000, 1), SIZE_MAX, 3},
  };
  for (const bool system : {true, false}) {
    std::optional<ScopedFileIO> scope;
    if (!system) scope.emplace(io);
    // From 100 on the range starts among the first bytes, which an exclusive handle knows.
    for (const int64_t offset : {900, 100})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (system ? ", the system's transfers" : "") + " from " +
                     std::to_string(offset));
        Handle h(path, kShareExclusive);
        Bytes head(298);
        h.f.ReadBuffer(head.data(), 1, 298, 0);
        std::vector<Bytes> values;
        std::vector<iovec> pieces;
        for (const size_t n : c.sizes) values.emplace_back(n, 0xEE);
        for (Bytes& v : values) pieces.push_back({v.data(), v.size()});
        io.Most = c.most;
        io.Transfers = 0;
        h.f.ReadPieces(pieces.data(), static_cast<int32_t>(pieces.size()), 2, offset);
        if (!system && offset == 900) { EXPECT_EQ(io.Transfers, c.transfers); }
        size_t at = static_cast<size_t>(offset);
        for (const Bytes& v : values) {
          EXPECT_EQ(v, Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + v.size())));
          at += v.size();
        }
        io.Most = SIZE_MAX;
        const auto pastTheEnd = static_cast<int64_t>(file.size() + 1 + static_cast<size_t>(offset) - at);
        EXPECT_EQ(CodeOf([&] {
                    h.f.ReadPieces(pieces.data(), static_cast<int32_t>(pieces.size()), 2, pastTheEnd);
                  }),
                  11673);
      }
  }
}

TEST(DatabaseFile, ReadOnlyFileOpensForReadingAndItsExclusiveLocksKeepWritersOut) {
  ScratchDir dir;
  const std::string path = NewFile(dir);
  ::chmod(path.c_str(), 0444);
  TACRDatabaseFile f;
  uint8_t access = kAccessReadWrite, share = kShareShared;
  f.OpenFile(path, u"", access, share);
  EXPECT_EQ(access, kAccessRead);
  EXPECT_EQ(f.AccessMode, kAccessRead);
  EXPECT_TRUE(f.LockByte(1, true, kByte));
  EXPECT_FALSE(f.LockByte(1, false, kByte));
  // A writer elsewhere cannot take the byte. (Two handles that may only read cannot exclude
  // each other: the system gives read-only handles read locks alone.)
  ::chmod(path.c_str(), 0644);
  ChildProcess p = Probe();
  ASSERT_EQ(p.Ask("open 0 " + path + " s"), "ok");
  EXPECT_EQ(p.Ask("lock 0 296 x"), "no");
  EXPECT_EQ(p.Ask("locked 0 296"), "yes");
}

// A wait that only counts: no real time passes.
struct CountingWait : TACRLockWait {
  int64_t now = 0;
  std::vector<int32_t> sleeps;
  int64_t NowMs() override { return now; }
  void Sleep(int32_t ms) override {
    sleeps.push_back(ms);
    now += ms;
  }
};

TEST(LockRetries, TriesAsOftenAsSetAndSleepsAfterEveryFailure) {
  struct Case {
    int32_t retries, delay, succeedAt;  // succeedAt 0: never
    bool result;
    int calls;
    std::vector<int32_t> sleeps;
  } cases[] = {
      {0, 16, 1, false, 0, {}},
      {1, 16, 0, false, 1, {16}},
      {3, 5, 0, false, 3, {5, 5, 5}},
      {3, 5, 2, true, 2, {5}},
      {2, 0, 0, false, 2, {1, 1}},  // a wait sleeps at least a millisecond
  };
  for (const Case& c : cases) {
    CountingWait wait;
    int calls = 0;
    const bool r = TryWithRetries({c.retries, c.delay}, [&] { return ++calls == c.succeedAt; }, wait);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(wait.sleeps, c.sleeps);
  }
}

TEST(LockRetries, ModeIsPassedToEveryTry) {
  CountingWait wait;
  std::vector<int32_t> modes;
  EXPECT_TRUE(TryWithRetriesMode({5, 2}, 3, [&](int32_t m) {
    modes.push_back(m);
    return modes.size() == 2;
  }, wait));
  EXPECT_EQ(modes, (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(wait.sleeps, std::vector<int32_t>{2});
}

TEST(LockRetries, TryUntilGivesUpAfterItsTimeOnTheMonotonicClock) {
  CountingWait wait;
  int calls = 0;
  EXPECT_FALSE(TryUntil(100, 0, [&] { return ++calls < 0; }, wait));
  EXPECT_EQ(calls, 102);  // tries at 0, 1, ..., 101 ms; pauses of 0 become 1 ms
  EXPECT_GT(wait.now, 100);
  calls = 0;
  EXPECT_TRUE(TryUntil(100, 10, [&] { return ++calls == 4; }, wait));
  EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace acr::test
