// Session slots, table locks and record locks between processes: lockprobe children hold a
// shared database over pipes and are killed with SIGKILL; no test sleeps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "ChildProcess.h"
#include "PowerLossIO.h"
#include "SystemFilesFixture.h"
#include "engine/tables/ACRTableLockState.h"

namespace acr::test {
namespace {

class ProcessLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pm = CreateDb(path);
    CreateSystemFilesCommitted(*pm, 3);
    TACRTableListFile list(*pm);
    TACRSystemDirectory d(*pm);
    d.Load();
    list.OpenFile(d.FindFile(kSystemFileTableList));
    topicMutex = pm->GetPageOffset(CreateTableFiles(*pm, list, "Topic", 3).TableLocksFirstPageNo);
  }
  // A child with the database open; its connection's slot comes back in slot. `wait`: how
  // its lock waits go (see lockprobe).
  std::unique_ptr<ChildProcess> Probe(std::string* slot = nullptr, const std::string& wait = "fast") {
    auto p = std::make_unique<ChildProcess>(std::vector<std::string>{LOCKPROBE_PATH});
    EXPECT_EQ(p->Ask("db " + path + " " + wait), "ok");
    if (slot != nullptr) *slot = p->Ask("connect");
    return p;
  }
  // The same, reading "Topic" (IS).
  std::unique_ptr<ChildProcess> Reader(std::string* slot, const std::string& wait = "fast") {
    auto p = Probe(slot, wait);
    EXPECT_EQ(p->Ask("tlock " + *slot + " Topic IS"), "yes");
    return p;
  }
  // Where a session's byte of a row of the table's locks file lies (three slots a row).
  std::string RowByte(int32_t row, const std::string& slot) const {
    return std::to_string(topicMutex + kDiskPageHeaderSize + kInternalFileHeaderSize + row * 3 +
                          std::stoi(slot));
  }
  ScratchDir dir;
  std::string path = dir.File("db");
  int64_t topicMutex = 0;  // where the mutex byte of the table's locks file lies
};

TEST_F(ProcessLocks, SlotsGoInOrderAndComeBackWhenAHolderDies) {
  std::string s0, s1, s2, s3;
  auto p0 = Probe(&s0);
  auto p1 = Probe(&s1);
  auto p2 = Probe(&s2);
  EXPECT_EQ(s0, "0");
  EXPECT_EQ(s1, "1");
  EXPECT_EQ(s2, "2");
  auto p3 = Probe(&s3);
  EXPECT_EQ(s3, "err 10842");
  p1->Kill();
  EXPECT_EQ(p3->Ask("connect"), "1");
  EXPECT_EQ(p3->Ask("disconnect 1"), "ok");
  EXPECT_EQ(p0->Ask("connect"), "1") << "a disconnected slot is free again";
}

TEST_F(ProcessLocks, SharedLockKeepsAWriterOutUntilItsHolderDies) {
  std::string a, b;
  auto p0 = Probe(&a);
  auto p1 = Probe(&b);
  ASSERT_EQ(p0->Ask("tlock " + a + " Topic S"), "yes");
  EXPECT_EQ(p1->Ask("tlock " + b + " Topic RW"), "no");
  EXPECT_EQ(p1->Ask("tlock " + b + " Topic S"), "yes");
  EXPECT_EQ(p1->Ask("tunlock " + b + " Topic S"), "yes");
  p0->Kill();
  EXPECT_EQ(p1->Ask("tlock " + b + " Topic RW"), "yes");
  auto p2 = Probe(&a);
  EXPECT_EQ(p2->Ask("tlock " + a + " Topic S"), "no");
  EXPECT_EQ(p2->Ask("tlock " + a + " Topic IRW"), "no");
  EXPECT_EQ(p2->Ask("tlock " + a + " Topic IS"), "yes");
}

// A reader whose cursor holds "IS" takes "S" without the file's mutex; a writer's "RW" that
// meets readers gives its byte back at once. Each step runs against the other process's.
TEST_F(ProcessLocks, ReadersBesideACursorAndWritersStillShutEachOtherOut) {
  std::string a, b, c;
  auto reader = Probe(&a);
  auto writer = Probe(&b);
  auto other = Probe(&c);
  ASSERT_EQ(reader->Ask("tlock " + a + " Topic IS"), "yes");
  ASSERT_EQ(other->Ask("tlock " + c + " Topic IS"), "yes");
  ASSERT_EQ(reader->Ask("tlock " + a + " Topic S"), "yes");
  EXPECT_EQ(writer->Ask("tlock " + b + " Topic RW"), "no");
  // The refused writer left no byte behind: another reader is not kept out by it.
  EXPECT_EQ(other->Ask("tlock " + c + " Topic S"), "yes");
  EXPECT_EQ(other->Ask("tunlock " + c + " Topic S"), "yes");
  EXPECT_EQ(reader->Ask("tunlock " + a + " Topic S"), "yes");
  ASSERT_EQ(writer->Ask("tlock " + b + " Topic RW"), "yes");
  EXPECT_EQ(reader->Ask("tlock " + a + " Topic S"), "no");  // and it left no "S" byte either
  EXPECT_EQ(writer->Ask("tunlock " + b + " Topic RW"), "yes");
  EXPECT_EQ(writer->Ask("tlock " + b + " Topic RW"), "yes");
  writer->Kill();
  EXPECT_EQ(reader->Ask("tlock " + a + " Topic S"), "yes");
  EXPECT_EQ(other->Ask("tlock " + c + " Topic S"), "yes");
  auto late = Probe(&b);
  EXPECT_EQ(late->Ask("tlock " + b + " Topic RW"), "no");
  EXPECT_EQ(reader->Ask("release " + a), "ok");
  EXPECT_EQ(late->Ask("tlock " + b + " Topic RW"), "no");
  EXPECT_EQ(other->Ask("release " + c), "ok");
  EXPECT_EQ(late->Ask("tlock " + b + " Topic RW"), "yes");
}

// A reader beside its cursor's "IS" takes "S" as a shared lock over the writers' row, not as
// its own byte: other readers share it, an intent writer is not kept out by it, and writers
// and exclusive users, its own session's "RW" and "X" among them, meet it as they met the byte.
TEST_F(ProcessLocks, AReaderBesideItsCursorHoldsTheWritersRowShared) {
  std::string a, b, c;
  auto reader = Reader(&a);
  auto other = Reader(&b);
  auto plain = Probe(&c);  // without "IS": its "S" goes through the mutex
  auto raw = Probe();
  ASSERT_EQ(raw->Ask("open 0 " + path + " s"), "ok");
  ASSERT_EQ(reader->Ask("tlock " + a + " Topic S"), "yes");
  EXPECT_EQ(raw->Ask("locked 0 " + RowByte(kLockRW, c)), "yes");
  EXPECT_EQ(raw->Ask("locked 0 " + RowByte(kLockS, a)), "no");
  EXPECT_EQ(other->Ask("tlock " + b + " Topic S"), "yes");
  EXPECT_EQ(plain->Ask("tlock " + c + " Topic S"), "yes");
  EXPECT_EQ(plain->Ask("tlock " + c + " Topic IRW"), "yes");
  EXPECT_EQ(plain->Ask("tunlock " + c + " Topic S"), "yes");
  EXPECT_EQ(other->Ask("tunlock " + b + " Topic S"), "yes");
  EXPECT_EQ(other->Ask("tlock " + b + " Topic RW"), "no");
  EXPECT_EQ(plain->Ask("tunlock " + c + " Topic IRW"), "yes");
  EXPECT_EQ(plain->Ask("tlock " + c + " Topic RW"), "no");
  EXPECT_EQ(plain->Ask("tlock " + c + " Topic X"), "no");
  // Its own "RW" is granted; its "S" then stands as its byte, also once the "RW" goes.
  ASSERT_EQ(reader->Ask("tlock " + a + " Topic RW"), "yes");
  EXPECT_EQ(raw->Ask("locked 0 " + RowByte(kLockS, a)), "yes");
  EXPECT_EQ(other->Ask("tlock " + b + " Topic S"), "no");
  ASSERT_EQ(reader->Ask("tunlock " + a + " Topic RW"), "yes");
  EXPECT_EQ(plain->Ask("tlock " + c + " Topic RW"), "no");
  ASSERT_EQ(reader->Ask("tunlock " + a + " Topic S"), "yes");
  EXPECT_EQ(raw->Ask("locked 0 " + RowByte(kLockS, a)), "no");
  ASSERT_EQ(plain->Ask("tlock " + c + " Topic RW"), "yes");
  EXPECT_EQ(reader->Ask("tlock " + a + " Topic S"), "no");
  EXPECT_EQ(plain->Ask("tunlock " + c + " Topic RW"), "yes");
  // Its own "X", alone with the table, likewise; the row goes with the holder's death.
  ASSERT_EQ(other->Ask("release " + b), "ok");
  ASSERT_EQ(reader->Ask("tlock " + a + " Topic S"), "yes");
  ASSERT_EQ(reader->Ask("tlock " + a + " Topic X"), "yes");
  EXPECT_EQ(plain->Ask("tlock " + c + " Topic IS"), "no");
  ASSERT_EQ(reader->Ask("tunlock " + a + " Topic X"), "yes");
  EXPECT_EQ(plain->Ask("tlock " + c + " Topic RW"), "no");
  ASSERT_EQ(reader->Ask("tunlock " + a + " Topic S"), "yes");
  ASSERT_EQ(reader->Ask("tlock " + a + " Topic S"), "yes");
  EXPECT_EQ(plain->Ask("tlock " + c + " Topic RW"), "no");
  reader->Kill();
  EXPECT_EQ(raw->Ask("locked 0 " + RowByte(kLockRW, c)), "no");
  EXPECT_EQ(plain->Ask("tlock " + c + " Topic RW"), "yes");
}

// A reader whose slot lies between two others is kept out by a writer's "RW" on either side
// of its own byte, and not by its own "RW"; while it holds that, the others' "S" is refused.
TEST_F(ProcessLocks, AReaderBetweenTwoSlotsSeesWritersOnEitherSide) {
  std::string a, b, c;
  auto first = Probe(&a);
  auto reader = Probe(&b);
  auto last = Probe(&c);
  ASSERT_EQ(b, "1");
  ASSERT_EQ(reader->Ask("tlock " + b + " Topic IS"), "yes");
  for (const auto& [writer, slot] : {std::pair{first.get(), a}, std::pair{last.get(), c}}) {
    SCOPED_TRACE("the writer's slot " + slot);
    ASSERT_EQ(writer->Ask("tlock " + slot + " Topic RW"), "yes");
    EXPECT_EQ(reader->Ask("tlock " + b + " Topic S"), "no");
    ASSERT_EQ(writer->Ask("tunlock " + slot + " Topic RW"), "yes");
    EXPECT_EQ(reader->Ask("tlock " + b + " Topic S"), "yes");
    EXPECT_EQ(reader->Ask("tunlock " + b + " Topic S"), "yes");
  }
  ASSERT_EQ(reader->Ask("tlock " + b + " Topic RW"), "yes");
  EXPECT_EQ(reader->Ask("tlock " + b + " Topic S"), "yes");
  EXPECT_EQ(first->Ask("tlock " + a + " Topic S"), "no");
  EXPECT_EQ(last->Ask("tlock " + c + " Topic S"), "no");
  EXPECT_EQ(reader->Ask("release " + b), "ok");
  EXPECT_EQ(first->Ask("tlock " + a + " Topic S"), "yes");
}

// Beside another session of its process that holds "S" or "IRW", a session's "S" is granted
// with its byte alone; that byte keeps another process's writer out once the first lets go.
TEST_F(ProcessLocks, AReadLockBesideALockOfItsProcessKeepsWritersOutOnItsOwn) {
  std::string a, w;
  auto readers = Probe(&a);
  const std::string b = readers->Ask("connect");
  auto writer = Probe(&w);
  for (const std::string guard : {"S", "IRW"}) {
    SCOPED_TRACE("the first session holds " + guard);
    ASSERT_EQ(readers->Ask("tlock " + a + " Topic " + guard), "yes");
    ASSERT_EQ(readers->Ask("tlock " + b + " Topic S"), "yes");
    EXPECT_EQ(writer->Ask("tlock " + w + " Topic RW"), "no");
    ASSERT_EQ(readers->Ask("tunlock " + a + " Topic " + guard), "yes");
    EXPECT_EQ(writer->Ask("tlock " + w + " Topic RW"), "no");
    ASSERT_EQ(readers->Ask("tunlock " + b + " Topic S"), "yes");
    ASSERT_EQ(writer->Ask("tlock " + w + " Topic RW"), "yes");
    EXPECT_EQ(readers->Ask("tlock " + b + " Topic S"), "no");
    ASSERT_EQ(writer->Ask("tunlock " + w + " Topic RW"), "yes");
  }
}

// Two readers taking "S" beside their cursors' "IS" and a writer taking "RW", each in a loop
// in its own process: no reader ever holds its lock while the writer is inside its own.
// QUELLIN_LOCK_RACE_ROUNDS=200000 runs the long form.
TEST_F(ProcessLocks, ReadersAndAWriterInALoopNeverHoldTogether) {
  const char* env = std::getenv("QUELLIN_LOCK_RACE_ROUNDS");
  const std::string rounds = env != nullptr ? env : "5000";
  const std::string marker = dir.File("marker");
  std::string a, b, c;
  auto r0 = Probe(&a);
  auto r1 = Probe(&b);
  auto w = Probe(&c);
  r0->Send("race " + a + " Topic S " + rounds + " " + marker);
  r1->Send("race " + b + " Topic S " + rounds + " " + marker);
  w->Send("race " + c + " Topic RW " + rounds + " " + marker);
  EXPECT_EQ(w->Read(), "ok");
  EXPECT_EQ(r0->Read(), "0");
  EXPECT_EQ(r1->Read(), "0");
}

// The header byte between processes: its readers (the stamp read at every read lock, the maps'
// count) hold it side by side; whoever moves the stamp holds it alone, refused while a reader
// holds it and keeping the readers off while it does, until it lets go or its holder dies.
TEST_F(ProcessLocks, ReadersOfTheHeaderShareItsByteAndItsWritersHoldItAlone) {
  auto reader = Probe();
  auto other = Probe();
  const std::string stamp = reader->Ask("stamp"), free = reader->Ask("free");
  ASSERT_EQ(stamp.find("err"), std::string::npos) << stamp;
  ASSERT_EQ(free.find("err"), std::string::npos) << free;
  ASSERT_EQ(reader->Ask("hlock r"), "yes");
  EXPECT_EQ(other->Ask("stamp"), stamp);
  EXPECT_EQ(other->Ask("free"), free);
  EXPECT_EQ(other->Ask("hlock r"), "yes");
  EXPECT_EQ(other->Ask("hunlock r"), "yes");
  EXPECT_EQ(other->Ask("hlock w"), "no");
  EXPECT_EQ(other->Ask("bump"), "err 10638");
  EXPECT_EQ(other->Ask("stamp"), stamp);  // the refused move changed nothing
  ASSERT_EQ(reader->Ask("hunlock r"), "yes");
  const std::string moved = other->Ask("bump");
  EXPECT_NE(moved, stamp);
  EXPECT_EQ(reader->Ask("stamp"), moved);
  ASSERT_EQ(other->Ask("hlock w"), "yes");
  EXPECT_EQ(reader->Ask("stamp"), "err 11702");
  EXPECT_EQ(reader->Ask("free"), "err 11710");
  EXPECT_EQ(reader->Ask("hlock r"), "no");
  ASSERT_EQ(other->Ask("hunlock w"), "yes");
  EXPECT_EQ(reader->Ask("stamp"), moved);
  ASSERT_EQ(other->Ask("hlock w"), "yes");
  other->Kill();
  EXPECT_EQ(reader->Ask("stamp"), moved);
}

TEST_F(ProcessLocks, ExclusiveAndIntentSharedShutEachOtherOut) {
  std::string a, b;
  auto p0 = Probe(&a);
  auto p1 = Probe(&b);
  ASSERT_EQ(p0->Ask("tlock " + a + " Topic IS"), "yes");
  EXPECT_EQ(p1->Ask("tlock " + b + " Topic X"), "no");
  for (const char* t : {"S", "IRW", "RW"}) EXPECT_EQ(p1->Ask("tlock " + b + " Topic " + t), "yes") << t;
  EXPECT_EQ(p1->Ask("release " + b), "ok");
  EXPECT_EQ(p0->Ask("tunlock " + a + " Topic IS"), "yes");
  ASSERT_EQ(p1->Ask("tlock " + b + " Topic X"), "yes");
  // The other process waits for the mutex (ten minutes on its fast clock) and is refused.
  EXPECT_EQ(p0->Ask("tlock " + a + " Topic IS"), "no");
  p1->Kill();
  EXPECT_EQ(p0->Ask("tlock " + a + " Topic IS"), "yes");
}

// A lock a session takes while it holds "X" outlives the "X" when that goes first: from then
// on the other processes meet it as they would have had it been taken alone, until it is
// let go or its holder dies.
TEST_F(ProcessLocks, ALockTakenUnderExclusiveStandsOnceTheExclusiveGoes) {
  struct Case {
    const char* kept;
    const char* refused;  // what the kept lock refuses another process
  };
  for (const Case c : {Case{"S", "RW"}, Case{"IRW", "IRW"}, Case{"RW", "S"}, Case{"IS", "X"}}) {
    for (const bool dies : {false, true}) {
      SCOPED_TRACE(std::string(c.kept) + (dies ? ", its holder dies" : ", let go"));
      std::string a, b;
      auto holder = Probe(&a);
      auto other = Probe(&b);
      ASSERT_EQ(holder->Ask("tlock " + a + " Topic X"), "yes");
      ASSERT_EQ(holder->Ask("tlock " + a + " Topic " + c.kept), "yes");
      ASSERT_EQ(holder->Ask("tunlock " + a + " Topic X"), "yes");
      EXPECT_EQ(other->Ask("tlock " + b + " Topic " + c.refused), "no");
      EXPECT_EQ(other->Ask("tlock " + b + " Topic X"), "no");
      if (dies)
        holder->Kill();
      else
        ASSERT_EQ(holder->Ask("tunlock " + a + " Topic " + c.kept), "yes");
      EXPECT_EQ(other->Ask("tlock " + b + " Topic " + c.refused), "yes");
      EXPECT_EQ(other->Ask("release " + b), "ok");
      EXPECT_EQ(other->Ask("tlock " + b + " Topic X"), "yes");
    }
  }
}

// The same for a record locked under "X": once the "X" goes, the others see the record
// locked until its holder lets go of it.
TEST_F(ProcessLocks, ARecordLockedUnderExclusiveStaysLockedOnceTheExclusiveGoes) {
  std::string a, b;
  auto holder = Probe(&a);
  auto other = Probe(&b);
  ASSERT_EQ(holder->Ask("tlock " + a + " Topic X"), "yes");
  ASSERT_EQ(holder->Ask("tlock " + a + " Topic IS"), "yes");
  ASSERT_EQ(holder->Ask("rlock " + a + " Topic 7 3"), "yes");
  ASSERT_EQ(holder->Ask("tunlock " + a + " Topic X"), "yes");
  ASSERT_EQ(other->Ask("tlock " + b + " Topic IS"), "yes");
  EXPECT_EQ(other->Ask("rlocked " + b + " Topic 7 3"), "yes");
  EXPECT_EQ(other->Ask("rlock " + b + " Topic 7 3"), "no");
  EXPECT_EQ(other->Ask("rlock " + b + " Topic 7 4"), "yes");
  EXPECT_EQ(other->Ask("runlock " + b + " Topic 7 4"), "yes");
  ASSERT_EQ(holder->Ask("runlock " + a + " Topic 7 3"), "yes");
  EXPECT_EQ(other->Ask("rlocked " + b + " Topic 7 3"), "no");
  EXPECT_EQ(other->Ask("rlock " + b + " Topic 7 3"), "yes");
}

// A record lock taken before "X" and let go under it is gone for the others too.
TEST_F(ProcessLocks, ARecordLetGoUnderExclusiveIsFreeForOthers) {
  std::string a, b;
  auto holder = Probe(&a);
  auto other = Probe(&b);
  ASSERT_EQ(holder->Ask("tlock " + a + " Topic IRW"), "yes");
  ASSERT_EQ(holder->Ask("rlock " + a + " Topic 7 3"), "yes");
  ASSERT_EQ(holder->Ask("tunlock " + a + " Topic IRW"), "yes");
  ASSERT_EQ(holder->Ask("tlock " + a + " Topic X"), "yes");
  ASSERT_EQ(holder->Ask("runlock " + a + " Topic 7 3"), "yes");
  ASSERT_EQ(holder->Ask("tlock " + a + " Topic IS"), "yes");
  ASSERT_EQ(holder->Ask("tunlock " + a + " Topic X"), "yes");
  ASSERT_EQ(other->Ask("tlock " + b + " Topic IS"), "yes");
  EXPECT_EQ(other->Ask("rlocked " + b + " Topic 7 3"), "no");
  EXPECT_EQ(other->Ask("rlock " + b + " Topic 7 3"), "yes");
}

// The table list's stamp move (a rename or a drop) that another process makes while a durable
// commit runs (between the commit's own stamp move and its end, here at its journal's sync)
// waits for the commit's end, as every unit does: made beside it, the commit's header write
// put back the part it had read, and a third process kept the table list it had cached.
TEST_F(ProcessLocks, ATableListStampMoveBesideADurableCommitOutlivesIt) {
  auto renamer = Probe(nullptr, "tellat 1");
  const std::string before = renamer->Ask("stamp");
  ASSERT_EQ(before.find("err"), std::string::npos) << before;
  class AtJournalSync : public TACRFileIO {
   public:
    std::function<void()> Then;
    int Sync(int fd) override {
      char link[4096];
      const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
      if (Then && n > 0 && std::string_view(link, static_cast<size_t>(n)).ends_with("-journal"))
        std::exchange(Then, nullptr)();
      return TACRFileIO::Sync(fd);
    }
  } io;
  std::string first;
  io.Then = [&] {
    renamer->Send("bump " + std::to_string(kStampPartTableList));
    first = renamer->Read();
  };
  int32_t no = -1;
  {
    ScopedFileIO scope(io);
    auto pm = OpenDb(path);
    TACRPage* page = pm->AddPage(1);
    no = page->PageNo;
    std::memset(page->GetData(), 'c', 64);
    pm->ReleasePage(page);
    pm->CommitSessionPages(1, true);
  }
  EXPECT_EQ(first, "waiting") << "the move did not wait for the commit";
  std::string moved = first;
  if (first == "waiting") {
    renamer->Send("go");
    moved = renamer->Read();
  }
  ASSERT_EQ(moved.find_first_not_of("0123456789"), std::string::npos) << moved;
  auto reader = OpenDb(path);
  TACRPage* page = reader->GetPage(2, no);
  EXPECT_EQ(page->GetData()[63], 'c');
  reader->ReleasePage(page);
  const uint32_t now = reader->GetChangeStamp();
  EXPECT_TRUE(IsChangeStampPartChanged(static_cast<uint32_t>(std::stoul(before)), now, kStampPartTableList));
  EXPECT_FALSE(IsChangeStampPartChanged(static_cast<uint32_t>(std::stoul(moved)), now, kStampPartTableList));
}

TEST_F(ProcessLocks, RecordLocksAreSeenAcrossProcessesAndGoWithTheProcess) {
  std::string a, b;
  auto p0 = Reader(&a);
  auto p1 = Reader(&b);
  ASSERT_EQ(p0->Ask("rlock " + a + " Topic 5 1"), "yes");
  EXPECT_EQ(p1->Ask("rlocked " + b + " Topic 5 1"), "yes");
  EXPECT_EQ(p1->Ask("rlocked " + b + " Topic 5 2"), "no");
  EXPECT_EQ(p0->Ask("rlocked " + a + " Topic 5 1"), "no");
  EXPECT_EQ(p1->Ask("rlock " + b + " Topic 5 1"), "no");
  EXPECT_EQ(p1->Ask("rlock " + b + " Topic 5 2"), "yes");
  EXPECT_EQ(p1->Ask("runlock " + b + " Topic 5 2"), "yes");
  p0->Kill();
  EXPECT_EQ(p1->Ask("rlocked " + b + " Topic 5 1"), "no");
  EXPECT_EQ(p1->Ask("rlock " + b + " Topic 5 1"), "yes");
  EXPECT_EQ(p1->Ask("release " + b), "ok");
}

// A record lock whose record cannot be noted (another process's commit holds the journal
// past the wait) is refused whole: no byte of it stays behind, which would show the record
// its slot noted before as locked to the others, and refuse every record to its own process.
TEST_F(ProcessLocks, ARecordLockThatCouldNotBeNotedLeavesNoByteBehind) {
  std::string a, b;
  auto p0 = Reader(&a);
  auto p1 = Reader(&b);
  ASSERT_EQ(p0->Ask("rlock " + a + " Topic 5 1"), "yes");
  ASSERT_EQ(p0->Ask("runlock " + a + " Topic 5 1"), "yes");
  {
    auto committer = Probe();
    ASSERT_EQ(committer->Ask("open 0 " + path + " s"), "ok");
    ASSERT_EQ(committer->Ask("lock 0 " + std::to_string(kJournalLockOffset) + " x"), "yes");
    EXPECT_EQ(p0->Ask("rlock " + a + " Topic 7 3"), "err 11287");
    committer->Kill();
  }
  EXPECT_EQ(p1->Ask("rlocked " + b + " Topic 5 1"), "no");
  EXPECT_EQ(p1->Ask("rlock " + b + " Topic 5 1"), "yes");
  EXPECT_EQ(p0->Ask("rlocked " + a + " Topic 5 1"), "yes");
  EXPECT_EQ(p0->Ask("rlock " + a + " Topic 7 3"), "yes");
  EXPECT_EQ(p1->Ask("rlocked " + b + " Topic 7 3"), "yes");
}

// A record is let go however long its holder waits for the locks file's mutex (held by
// another process for a moment that the system made long): given up after the lock wait's
// tries, the unlock failed and the record stayed locked to every other process.
TEST_F(ProcessLocks, ARecordIsLetGoAfterAnyWaitForTheLocksFilesMutex) {
  std::string a, b;
  // Its 201st sleep is past the 200 tries of the fixture's lock waits.
  auto p0 = Reader(&a, "tellat 201");
  auto p1 = Reader(&b);
  ASSERT_EQ(p0->Ask("rlock " + a + " Topic 5 1"), "yes");
  auto holder = Probe();
  ASSERT_EQ(holder->Ask("open 0 " + path + " s"), "ok");
  ASSERT_EQ(holder->Ask("lock 0 " + std::to_string(topicMutex) + " x"), "yes");
  p0->Send("runlock " + a + " Topic 5 1");
  ASSERT_EQ(p0->Read(), "waiting");
  ASSERT_EQ(holder->Ask("unlock 0 " + std::to_string(topicMutex) + " x"), "yes");
  EXPECT_EQ(p0->Ask("go"), "yes");
  EXPECT_EQ(p1->Ask("rlocked " + b + " Topic 5 1"), "no");
  EXPECT_EQ(p1->Ask("rlock " + b + " Topic 5 1"), "yes");
}

}  // namespace
}  // namespace acr::test
