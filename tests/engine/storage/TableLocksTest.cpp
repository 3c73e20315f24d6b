// Table and record locks of sessions in one process: the compatibility of the five modes,
// counts, record locks, waits with a hand-moved clock, fairness, and the bytes they leave in
// the table's locks file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "SystemFilesFixture.h"
#include "engine/storage/ACRTableLocksManager.h"

namespace acr::test {
namespace {

constexpr int32_t kSessions = 3;

class TableLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      auto created = CreateDb(path);
      CreateSystemFilesCommitted(*created, kSessions);
    }
    pm = OpenDb(path);
    pm->Wait = &wait;
    pm->LockParams = {10, 4};  // MaxWait 40 ms of the hand-moved clock
    files = std::make_unique<OpenSystemFiles>(*pm);
    topic = CreateTableFiles(*pm, files->tables, "Topic", kSessions);
    reply = CreateTableFiles(*pm, files->tables, "Reply", kSessions);
    locks = std::make_unique<TACRTableLocksManager>(*pm);
    bytes = std::make_unique<TACRInternalLockedDBFile>(*pm, PageTypeIDTableLocks);
    ASSERT_TRUE(bytes->OpenInternalFile(topic.TableLocksFirstPageNo));
  }
  void TearDown() override {
    EXPECT_GE(wait.shortest, 1) << "a wait slept less than a millisecond";
    locks.reset();
  }
  bool Lock(int32_t session, uint8_t type, const TACRTableListEntry* t = nullptr) {
    t = t != nullptr ? t : &topic;
    return locks->LockTable(*t, t->TableName, session, type, nullptr);
  }
  bool Unlock(int32_t session, uint8_t type, const std::string& name = "Topic") {
    return locks->UnlockTable(name, session, type, nullptr, false);
  }
  // Whether the locks-file byte of session s in row `row` of "Topic" is locked.
  bool Byte(int32_t row, int32_t s) { return bytes->IsByteLocked(row * kSessions + s); }

  ScratchDir dir;
  std::string path = dir.File("db");
  ManualWait wait;
  std::unique_ptr<TACRDiskPageManager> pm;
  std::unique_ptr<OpenSystemFiles> files;
  TACRTableListEntry topic, reply;
  std::unique_ptr<TACRTableLocksManager> locks;
  std::unique_ptr<TACRInternalLockedDBFile> bytes;
};

TEST_F(TableLocks, FiveModesFollowTheCompatibilityTable) {
  const uint8_t types[5] = {kLockIS, kLockS, kLockIRW, kLockRW, kLockX};
  // Row: requested; column: held by another session.
  const bool expected[5][5] = {{true, true, true, true, false},
                               {true, true, true, false, false},
                               {true, true, false, false, false},
                               {true, false, false, false, false},
                               {false, false, false, false, false}};
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) {
      TACRTableLockState held;
      held.Count(types[c]) = 1;
      EXPECT_EQ(TACRTableLocksManager::IsLockCompatible(held, types[r]), expected[r][c]) << r << "," << c;
      ASSERT_TRUE(Lock(0, types[c]));
      EXPECT_EQ(Lock(1, types[r]), expected[r][c]) << LockTypeName(types[r]) << " beside " << LockTypeName(types[c]);
      locks->ReleaseSessionLocks(1);
      locks->ReleaseSessionLocks(0);
      ASSERT_EQ(locks->TableItemCount(), 0);
      for (int row = 0; row < 4; ++row) ASSERT_FALSE(Byte(row, 0) || Byte(row, 1)) << row;
    }
  // A session alone on the table takes X over its own IS.
  ASSERT_TRUE(Lock(0, kLockIS));
  EXPECT_TRUE(Lock(0, kLockX));
  EXPECT_FALSE(Lock(1, kLockIS));
  locks->ReleaseSessionLocks(0);
  EXPECT_TRUE(Lock(1, kLockIS));
  locks->ReleaseSessionLocks(1);
}

TEST_F(TableLocks, BytesSitAtTheirOffsetsAndGoWithTheLastCount) {
  TACRTableLocksFile f(*pm, pm->LockParams);
  ASSERT_TRUE(f.Open(topic.TableLocksFirstPageNo));
  EXPECT_EQ(f.SessionCount(), 3);
  EXPECT_EQ(bytes->Size(), 33);
  EXPECT_EQ(f.GetLockByteOffset(2, kLockRW, false), 11);
  EXPECT_EQ(f.GetLockByteOffset(2, kRecordLockRow, false), 14);
  EXPECT_EQ(f.GetLockByteOffset(2, kRecordLockRow, true), 27);

  ASSERT_TRUE(Lock(2, kLockRW));
  EXPECT_TRUE(Byte(kLockRW, 2));
  ASSERT_TRUE(Lock(1, kLockIS));
  ASSERT_TRUE(Lock(1, kLockIS));
  EXPECT_TRUE(Unlock(1, kLockIS));
  EXPECT_TRUE(Byte(kLockIS, 1));
  EXPECT_TRUE(Unlock(1, kLockIS));
  EXPECT_FALSE(Byte(kLockIS, 1));
  TACRTableLockState two;
  two.RW = 2;
  EXPECT_EQ(CodeOf([&] { locks->UnlockTable("Topic", 2, kLockRW, &two, false); }), 10757);
  EXPECT_TRUE(Byte(kLockRW, 2));
  EXPECT_TRUE(Unlock(2, kLockRW));
  EXPECT_FALSE(Byte(kLockRW, 2));
  EXPECT_EQ(locks->TableItemCount(), 0);
  EXPECT_EQ(CodeOf([&] { Unlock(2, kLockRW); }), 10754);
}

TEST_F(TableLocks, CountersOfTheCallerFollowGrantsAndNameHowManyToRelease) {
  TACRTableLockState mine;
  ASSERT_TRUE(locks->LockTable(topic, "Topic", 0, kLockS, &mine));
  ASSERT_TRUE(locks->LockTable(topic, "TOPIC", 0, kLockS, &mine));
  ASSERT_TRUE(locks->LockTable(topic, "Topic", 0, kLockIS, &mine));
  EXPECT_EQ(mine.S, 2);
  EXPECT_EQ(mine.IS, 1);
  EXPECT_TRUE(locks->UnlockAllTableLocks("Topic", 0, &mine));
  EXPECT_EQ(mine.S, 2);  // the caller keeps its block up to date
  EXPECT_EQ(locks->TableItemCount(), 0);
  EXPECT_FALSE(Byte(kLockS, 0));
  EXPECT_FALSE(Byte(kLockIS, 0));
}

TEST_F(TableLocks, LockTypeFourIsRefusedEverywhere) {
  EXPECT_EQ(CodeOf([&] { Lock(0, kRecordLockRow); }), 10775);
  EXPECT_EQ(CodeOf([&] { Unlock(0, kRecordLockRow); }), 10776);
  EXPECT_EQ(CodeOf([&] { TACRTableLocksManager::IsLockCompatible({}, kRecordLockRow); }), 10746);
  TACRTableLocksFile f(*pm, pm->LockParams);
  ASSERT_TRUE(f.Open(topic.TableLocksFirstPageNo));
  EXPECT_EQ(CodeOf([&] { f.LockTableInFile(0, kRecordLockRow); }), 10753);
  EXPECT_EQ(CodeOf([&] { f.LockTableInFile(3, kLockIS); }), 10809);
  EXPECT_TRUE(bytes->LockFile(true)) << "the mutex is free after a refused type";
  bytes->UnlockFile(true);
}

TEST_F(TableLocks, RecordLocksAreOnePerSessionAndSeenByOthers) {
  const TACRRecordID r1{7, 1}, r2{7, 2};
  EXPECT_EQ(CodeOf([&] { locks->LockRecord("Topic", 0, r1); }), 10765);
  ASSERT_TRUE(Lock(0, kLockIRW));
  ASSERT_TRUE(Lock(1, kLockIS));
  EXPECT_EQ(CodeOf([&] { locks->LockRecord("Topic", 2, r1); }), 10766);
  ASSERT_TRUE(locks->LockRecord("Topic", 0, r1));
  EXPECT_EQ(CodeOf([&] { locks->LockRecord("Topic", 0, r2); }), 10767);
  EXPECT_TRUE(Byte(kRecordLockRow, 0));
  uint8_t stored[6];
  bytes->DirectReadBuffer(stored, 6, 5 * kSessions);
  EXPECT_EQ(LoadRecordID(stored), r1);
  EXPECT_TRUE(locks->IsRecordLocked("Topic", 1, r1));
  EXPECT_FALSE(locks->IsRecordLocked("Topic", 1, r2));
  EXPECT_FALSE(locks->IsRecordLocked("Topic", 0, r1));
  EXPECT_FALSE(locks->LockRecord("Topic", 1, r1));
  EXPECT_TRUE(locks->LockRecord("Topic", 1, r2));
  EXPECT_TRUE(locks->UnlockRecord("Topic", 0, r1));
  EXPECT_FALSE(locks->UnlockRecord("Topic", 0, r1));
  bytes->DirectReadBuffer(stored, 6, 5 * kSessions);
  EXPECT_EQ(LoadRecordID(stored), r1) << "the identifier stays in the file";
  EXPECT_FALSE(locks->IsRecordLocked("Topic", 1, r1));
  locks->ReleaseSessionLocks(0);
  locks->ReleaseSessionLocks(1);
  EXPECT_FALSE(Byte(kRecordLockRow, 1));
}

TEST_F(TableLocks, SessionHoldingXLocksRecordsWithoutTheFile) {
  ASSERT_TRUE(Lock(0, kLockX));
  wait.onSleep = [&](int n) {
    if (n == 1) {  // while session 1 waits for the table
      EXPECT_TRUE(locks->LockRecord("Topic", 0, {3, 3}));
      EXPECT_FALSE(Byte(kRecordLockRow, 0));
    }
  };
  EXPECT_FALSE(Lock(1, kLockIS));
  EXPECT_TRUE(wait.sleeps > 0);
  EXPECT_TRUE(locks->UnlockRecord("Topic", 0, {3, 3}));
  locks->ReleaseSessionLocks(0);
  EXPECT_EQ(locks->TableItemCount(), 0);
}

TEST_F(TableLocks, ReleaseSessionLocksLeavesNothingBehind) {
  ASSERT_TRUE(Lock(0, kLockIS));
  ASSERT_TRUE(Lock(0, kLockS));
  ASSERT_TRUE(Lock(0, kLockIS, &reply));
  ASSERT_TRUE(Lock(0, kLockS, &reply));
  ASSERT_TRUE(locks->LockRecord("Reply", 0, {9, 1}));
  std::vector<TACRSessionTableLock> listed;
  locks->GetSessionTableLocks(0, listed);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].TableName, "Reply");
  EXPECT_EQ(listed[1].State.RecordLocked, 1);
  locks->ReleaseSessionLocks(0);
  EXPECT_EQ(locks->TableItemCount(), 0);
  EXPECT_FALSE(Byte(kLockIS, 0));
  EXPECT_FALSE(Byte(kLockS, 0));
  EXPECT_NO_THROW(locks->Close());
}

// The release count moves with every lock let go, whichever way it goes, and stands still
// while locks are only taken or an unlock lets nothing go: a lock seen held while it stands
// still is held still.
TEST_F(TableLocks, TheReleaseCountMovesWithEveryLockLetGo) {
  struct Case {
    const char* what;
    std::function<void()> step;
    bool moves;
  };
  const Case cases[] = {
      {"IS taken", [&] { ASSERT_TRUE(Lock(0, kLockIS)); }, false},
      {"IRW taken twice", [&] { ASSERT_TRUE(Lock(0, kLockIRW) && Lock(0, kLockIRW)); }, false},
      {"S taken by another session", [&] { ASSERT_TRUE(Lock(1, kLockS)); }, false},
      {"a refused lock", [&] { ASSERT_FALSE(Lock(1, kLockRW)); }, false},
      {"an unlock of counts of none",
       [&] {
         const TACRTableLockState none;
         ASSERT_TRUE(locks->UnlockTable("Topic", 0, kLockIRW, &none, false));
       },
       false},
      {"one IRW count of two let go", [&] { ASSERT_TRUE(Unlock(0, kLockIRW)); }, true},
      {"the other session's S let go", [&] { ASSERT_TRUE(Unlock(1, kLockS)); }, true},
      {"all of a table's locks let go", [&] { ASSERT_TRUE(locks->UnlockAllTableLocks("Topic", 0, nullptr)); },
       true},
      {"IS taken again", [&] { ASSERT_TRUE(Lock(0, kLockIS)); }, false},
      {"the session's locks let go", [&] { locks->ReleaseSessionLocks(0); }, true},
      {"S taken again", [&] { ASSERT_TRUE(Lock(2, kLockS)); }, false},
      {"the manager closed with it left", [&] { EXPECT_EQ(CodeOf([&] { locks->Close(); }), 10811); }, true},
  };
  for (const Case& c : cases) {
    const uint64_t before = locks->ReleaseCount();
    c.step();
    EXPECT_EQ(locks->ReleaseCount() != before, c.moves) << c.what;
  }
}

TEST_F(TableLocks, CloseWithLocksLeftRaises) {
  ASSERT_TRUE(Lock(0, kLockIS));
  EXPECT_EQ(CodeOf([&] { locks->Close(); }), 10811);
  EXPECT_EQ(locks->TableItemCount(), 0);
}

TEST_F(TableLocks, ReleasingALockWhileHoldingXFreesItsByte) {
  ASSERT_TRUE(Lock(0, kLockS));
  ASSERT_TRUE(Lock(0, kLockX));
  EXPECT_TRUE(Byte(kLockS, 0));
  EXPECT_TRUE(Unlock(0, kLockS));
  EXPECT_FALSE(Byte(kLockS, 0)) << "the S byte stayed locked under X";
  EXPECT_TRUE(Unlock(0, kLockX));
  EXPECT_EQ(locks->TableItemCount(), 0);
  EXPECT_TRUE(bytes->LockFile(true)) << "the mutex (X) was released";
  bytes->UnlockFile(true);
}

// The engine's own session has no byte in the file: its X goes also with a read lock still
// held beside it (a drop or rename never keeps the table from the others on that account).
TEST_F(TableLocks, TheEnginesOwnSessionLetsGoOfXBesideAReadLock) {
  ASSERT_TRUE(Lock(kSystemSessionID, kLockX));
  ASSERT_TRUE(Lock(kSystemSessionID, kLockS));
  EXPECT_TRUE(Unlock(kSystemSessionID, kLockX));
  EXPECT_TRUE(bytes->LockFile(true)) << "the mutex (X) was kept";
  bytes->UnlockFile(true);
  EXPECT_TRUE(Unlock(kSystemSessionID, kLockS));
  EXPECT_EQ(locks->TableItemCount(), 0);
}

TEST_F(TableLocks, RefusedWaitKeepsHeldLocksAndStopsWaiting) {
  ASSERT_TRUE(Lock(0, kLockS));
  ASSERT_TRUE(Lock(1, kLockS));
  EXPECT_FALSE(Lock(1, kLockRW));
  EXPECT_GE(wait.now - 1000, locks->MaxWait);
  TACRSessionLockItem entry;
  ASSERT_TRUE(locks->FindEntryState("Topic", 1, entry));
  EXPECT_EQ(entry.State.S, 1);
  EXPECT_FALSE(entry.Waiting);
  EXPECT_EQ(locks->WaitPriority(entry), 0);
  // Session 2's S is not held back by the ended wait.
  const int sleeps = wait.sleeps;
  EXPECT_TRUE(Lock(2, kLockS));
  EXPECT_EQ(wait.sleeps, sleeps);
  locks->ReleaseSessionLocks(0);
  locks->ReleaseSessionLocks(1);
  locks->ReleaseSessionLocks(2);
}

TEST_F(TableLocks, WaitPriorityAndDelayFollowTheAgeOfTheWait) {
  const int64_t m = locks->MaxWait;
  ASSERT_EQ(m, 40);
  EXPECT_EQ(TACRTableLocksManager::GetWaitPriority(0, m), 0);
  EXPECT_EQ(TACRTableLocksManager::GetWaitPriority(1, m), 7);
  EXPECT_EQ(TACRTableLocksManager::GetWaitPriority(m / 2, m), 128);
  EXPECT_EQ(TACRTableLocksManager::GetWaitPriority(2 * m, m), 255);
  EXPECT_EQ(TACRTableLocksManager::GetWaitPriority(INT64_MAX, m), 255);
  EXPECT_EQ(TACRTableLocksManager::GetWaitPriority(5, 0), 0);
  const int64_t start = wait.now;
  EXPECT_EQ(locks->GetWaitDelay(start), 4);
  wait.now = start + 20;
  EXPECT_EQ(locks->GetWaitDelay(start), 2);
  wait.now = start + 30;
  EXPECT_EQ(locks->GetWaitDelay(start), 1) << "the last phase still sleeps a millisecond";
}

TEST_F(TableLocks, TableLockPutsBackTheCommitOfADeadProcess) {
  const Bytes before = ReadAll(path);
  Bytes crashed, journal;
  {
    auto other = OpenDb(path);
    other->BeginWriteUnit();
    Bytes changed(256, 'B');
    std::memcpy(changed.data(), "ACSP", 4);
    other->WriteWholePage(changed.data(), topic.MetadataFirstPageNo, 1);
    crashed = ReadAll(path);
    journal = ReadAll(path + "-journal");
    other->EndWriteUnit(true, false);
  }
  ASSERT_NE(crashed, before);
  // What a process killed inside its commit leaves behind.
  WriteAll(path, crashed);
  WriteAll(path + "-journal", journal);
  ASSERT_TRUE(Lock(0, kLockIS));
  EXPECT_EQ(PutBackDifference(ReadAll(path), before), "");
  locks->ReleaseSessionLocks(0);
}

// A lock is held by a live handle's byte lock and nothing else: the bytes a dead process left
// in the locks file hold no one, and a table whose locks file cannot be read (a damaged file's
// table list naming a wrong page, a file too small for the session) is refused at once instead
// of after the whole retry wait, which is minutes with the default setting.
TEST_F(TableLocks, ALockIsDecidedAtOnceWhateverTheLocksFileHolds) {
  const Bytes stale(33, 0xFF);  // every row and record identifier "set"
  bytes->DirectWriteBuffer(stale.data(), static_cast<int32_t>(stale.size()), 0);
  TACRTableLocksFile small(*pm, pm->LockParams);
  const int32_t smallPage = small.CreateFile(1, topic.TableID);
  pm->CommitSessionPages(kSystemSessionID, true);
  struct Case {
    const char* what;
    int32_t page;
    bool granted;
  } cases[] = {
      {"bytes left by a dead process", topic.TableLocksFirstPageNo, true},
      {"page 0", 0, false},
      {"a page of another file", topic.MetadataFirstPageNo, false},
      {"a page past the end", 1 << 20, false},
      {"a file with no byte for session 2", smallPage, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TACRTableListEntry entry = topic;
    entry.TableLocksFirstPageNo = c.page;
    wait.sleeps = 0;
    EXPECT_EQ(Lock(2, kLockIS, &entry), c.granted);
    EXPECT_EQ(wait.sleeps, 0);
    if (c.granted) {
      EXPECT_TRUE(Lock(2, kLockRW, &entry));
    }
    locks->ReleaseSessionLocks(2);
    EXPECT_EQ(locks->TableItemCount(), 0);
  }
  EXPECT_TRUE(Lock(2, kLockRW)) << "a refusal leaves no lock behind";
  locks->ReleaseSessionLocks(2);
}

TEST_F(TableLocks, OlderWaiterGoesFirst) {
  // Session 0 reads (S); session 1 waits for RW. Session 2 asks for S, which S beside S would
  // allow, but the older waiter goes first: session 2 gets S only after session 1 is done.
  ASSERT_TRUE(Lock(0, kLockS));
  TACRLockAttempt late;
  bool lateGranted = true, writerSawRelease = false;
  wait.onSleep = [&](int n) {
    if (n == 2) lateGranted = locks->TryLockTable(late, topic, "Topic", 2, kLockS, nullptr);
    if (n == 3) {
      EXPECT_TRUE(Unlock(0, kLockS));
      writerSawRelease = true;
    }
  };
  EXPECT_TRUE(Lock(1, kLockRW));
  EXPECT_TRUE(writerSawRelease);
  EXPECT_FALSE(lateGranted) << "a new S went ahead of the waiting RW";
  wait.onSleep = nullptr;
  EXPECT_FALSE(locks->TryLockTable(late, topic, "Topic", 2, kLockS, nullptr)) << "RW is held";
  EXPECT_TRUE(Unlock(1, kLockRW));
  EXPECT_TRUE(locks->TryLockTable(late, topic, "Topic", 2, kLockS, nullptr));
  EXPECT_TRUE(Byte(kLockS, 2));
  locks->ReleaseSessionLocks(2);
  EXPECT_EQ(locks->TableItemCount(), 0);
}

// A session that lets go of its lock and at once asks for it again is a newcomer: it does not
// pass the other session, which began waiting before it, even while both waits are younger
// than a step of MaxWait / 255 (here 235 ms of a 60 s wait). Cases: the window reading in a
// loop while a download's commit waits for "RW", a commit after commit while the window waits
// to read, and two writers.
TEST_F(TableLocks, ASessionThatAsksAgainWaitsBehindAnOlderWaiter) {
  struct Case {
    uint8_t again, waiting;
  };
  for (const Case c : {Case{kLockS, kLockRW}, Case{kLockRW, kLockS}, Case{kLockRW, kLockRW}}) {
    SCOPED_TRACE(::testing::Message() << "again " << int{c.again} << ", waiting " << int{c.waiting});
    locks.reset();
    pm->LockParams = {60000, 1};
    locks = std::make_unique<TACRTableLocksManager>(*pm);
    wait.sleeps = 0;
    ASSERT_TRUE(Lock(0, kLockIS));  // both have the table open
    ASSERT_TRUE(Lock(1, kLockIS));
    ASSERT_TRUE(Lock(0, c.again));
    TACRLockAttempt again;
    bool holds = true;
    int passed = 0;
    // Between two tries of the waiter, session 0 lets go and asks again: a try at once and
    // one after a sleep of its own.
    wait.onSleep = [&](int) {
      if (holds) {
        EXPECT_TRUE(Unlock(0, c.again));
        holds = false;
        again = TACRLockAttempt{};
      }
      for (int k = 0; k < 2 && !holds; ++k) {
        if (k == 1) wait.now += 1;
        holds = locks->TryLockTable(again, topic, "Topic", 0, c.again, nullptr);
        if (holds) ++passed;
      }
    };
    EXPECT_TRUE(Lock(1, c.waiting));
    wait.onSleep = nullptr;
    EXPECT_EQ(passed, 0) << "a session that asked again went ahead of the older waiter";
    EXPECT_EQ(wait.sleeps, 1) << "the waiter's second try, after the other let go, is granted";
    // The newcomer's wait goes on and is granted once the waiter is done.
    EXPECT_TRUE(Unlock(1, c.waiting));
    EXPECT_TRUE(locks->TryLockTable(again, topic, "Topic", 0, c.again, nullptr));
    locks->ReleaseSessionLocks(0);
    locks->ReleaseSessionLocks(1);
    EXPECT_EQ(locks->TableItemCount(), 0);
  }
}

}  // namespace
}  // namespace acr::test
