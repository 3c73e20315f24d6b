// One disk table of one process used by two sessions, each on a thread of its own, as the
// program does when the window reads a topic through its session while a download writes the
// same topic through another: each opens the table, locks and reads (or writes a batch in a
// transaction and commits it) and closes it again, over and over. Every round starts from a
// fresh table object, so both sessions meet it for the first time at once. The reader sees
// whole batches only and the writer's every row arrives. The same test runs again under
// ThreadSanitizer (engine_diskdatabase_tsan_tests), which reports any access to the table's
// shared state that the two threads do not order. A last test sets the turns of the two
// threads' lock waits: the window's next read does not pass the download's waiting commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../cursorbase/StubCursor.h"
#include "../diskrecords/DiskTestUtil.h"
#include "../sessionbases/StubSession.h"
#include "engine/storage/ACRDiskDatabaseData.h"
#include "engine/storage/ACRDiskTableData.h"
#include "engine/storage/ACRTableLocksManager.h"
#include "engine/tables/ACRRecordReadRequest.h"
#include "engine/tables/ACRTransaction.h"

namespace acr::test {
namespace {

constexpr int kRounds = 8, kTurns = 12, kBatch = 3;

// A cursor of one session on "Rows" with a record buffer of its own.
struct SessionCursor {
  SessionCursor(TACRDiskDatabaseData& db, StubSession& session) : db(db) {
    cursor.TableName = "Rows";
    cursor.Session = &session;
  }
  std::shared_ptr<TACRDiskTableData> Open() {
    // Found or made as the program's cursors do: the first of the two sessions makes it.
    auto table = std::static_pointer_cast<TACRDiskTableData>(db.GetTableData(cursor));
    table->OpenCursor(cursor);
    buffer.assign(static_cast<size_t>(table->GetRecordSize()), 0);
    cursor.CurrentRecordBuffer = buffer.data();
    return table;
  }
  void Close(TACRDiskTableData& table) {
    cursor.CurrentRecordBuffer = nullptr;
    table.CloseCursor(cursor);
  }
  // A batch of rows with their default values (the ID counts on).
  void InsertBatch(TACRDiskTableData& table) {
    for (int k = 0; k < kBatch; ++k) {
      table.SetDefaultValues(&cursor, buffer.data(), true);
      table.InsertRecord(cursor);
    }
  }
  TACRDiskDatabaseData& db;
  StubCursor cursor;
  std::vector<uint8_t> buffer;
};

// What a session's transaction needs of the database, as the program's sessions give it: the
// table locks of the database's lock manager (IS and IRW at the start, RW for the commit).
class SessionTransactionHost : public TACRTransactionHost {
 public:
  explicit SessionTransactionHost(TACRDiskDatabaseData& db) : db(db) {}
  TACRPageManager& TransactionPageManager() override { return *db.DiskPageManager(); }
  void GetSessionTableLocks(int32_t sessionID, std::vector<TACRSessionTableLock>& list) override {
    db.TableLocksManager()->GetSessionTableLocks(sessionID, list);
  }
  bool LockTable(const std::string& tableName, int32_t sessionID, TACRTableLockState& counters,
                 uint8_t lockType) override {
    TACRTableListEntry entry;
    return db.FindTableEntry(tableName, entry) &&
           db.TableLocksManager()->LockTable(entry, tableName, sessionID, lockType, &counters);
  }
  bool UnlockTable(const std::string& tableName, int32_t sessionID, const TACRTableLockState& counters) override {
    return db.TableLocksManager()->UnlockAllTableLocks(tableName, sessionID, &counters);
  }
  void GetSessionTables(int32_t sessionID, std::vector<TACRTransactionTable*>& tables) override {
    db.GetSessionTables(sessionID, tables);
  }
  void SaveCursorStates(int32_t) override {}
  void RestoreCursorStates(int32_t) override {}

 private:
  TACRDiskDatabaseData& db;
};

// Runs `work` on a thread; a failure comes back to the caller's thread.
struct Worker {
  template <typename Work>
  explicit Worker(Work work)
      : thread([this, work] {
          try {
            work();
          } catch (const EACRException& e) {
            failure = std::to_string(e.NativeError()) + " " + e.what();
          } catch (const std::exception& e) {
            failure = e.what();
          }
        }) {}
  std::string Join() {
    thread.join();
    return failure;
  }
  std::string failure;
  std::thread thread;
};

// The file with the topic's table "Rows" and the two sessions of the program: the window's
// and a download's. Waits for the other session's table lock are long enough never to run out.
struct TopicFile {
  explicit TopicFile(bool exclusive = false) {
    params.DatabaseFileName = dir.File("topic.db");
    params.Exclusive = exclusive ? 1 : 0;
    params.MaxSessionCount = 4;
    params.PageSize = 4096;
    params.ExtentPageCount = 8;
    params.LockParams = {60000, 1};
    db.CreateDatabase(params);
    window.ConnectParams = params;
    download.ConnectParams = params;
    // The download's session takes the lower number: the place its first lock adds to the
    // table's per-session counts lies on the way of the window's lookups.
    db.ConnectSession(download);
    db.ConnectSession(window);
    StubCursor c;
    c.TableName = "Rows";
    c.Session = &window;
    auto t = std::static_pointer_cast<TACRDiskTableData>(db.CreateTableData(c));
    auto defs = MakeFields({{"ID", aftAutoInc, 0}, {"Value", aftInteger, 0}});
    t->CreateTable(c, *defs, TACRConstraintDefs(), TACRIndexDefs());
    db.RemoveTableData(t.get());
  }
  ~TopicFile() {
    db.DisconnectSession(download);
    db.DisconnectSession(window);
  }

  // The download opens the table, writes a batch in a transaction and closes the table again,
  // turn after turn, while the window reads the row count and the first row through a cursor
  // it opens and closes every turn or through `shown`, a cursor open all along. The download
  // starts once the window has read: the two threads meet the table's shared state at once.
  // The download learns of it by a relaxed flag, which orders nothing of the table's state
  // for ThreadSanitizer.
  void Round(SessionCursor* shown, const std::shared_ptr<TACRDiskTableData>& shownTable) {
    std::atomic<bool> reading{false};
    Worker writer([&] {
      while (!reading.load(std::memory_order_relaxed)) std::this_thread::yield();
      SessionCursor w(db, download);
      for (int turn = 0; turn < kTurns; ++turn) {
        auto table = w.Open();
        // Where the next rows go: the download reads the count first.
        table->BeginRead(download.SessionID);
        const int64_t before = table->GetRecordCount(w.cursor);
        table->EndRead(download.SessionID);
        if (before % kBatch != 0) seenByDownload.push_back("download's count " + std::to_string(before));
        SessionTransactionHost host(db);
        TACRTransaction transaction(download.SessionID, host);
        download.inTransaction = true;
        w.InsertBatch(*table);
        transaction.Commit(false);
        download.inTransaction = false;
        w.Close(*table);
      }
    });
    Worker reader([&] {
      struct Started {
        std::atomic<bool>& flag;
        ~Started() { flag.store(true, std::memory_order_relaxed); }  // also when failing
      } started{reading};
      SessionCursor own(db, window);
      SessionCursor& r = shown != nullptr ? *shown : own;
      for (int turn = 0; turn < kTurns; ++turn) {
        auto table = shown != nullptr ? shownTable : r.Open();
        const int32_t sid = window.SessionID;
        table->BeginRead(sid);
        const int64_t n = table->GetRecordCount(r.cursor);
        TACRRecordReadRequest first;
        first.GetMode = rgmNext;
        first.BOF = 1;
        first.Buffer = r.buffer.data();
        table->GetRecord(r.cursor, first);
        table->EndRead(sid);
        reading.store(true, std::memory_order_relaxed);
        if (n % kBatch != 0 || n < lastCount) seen.push_back("window's count " + std::to_string(n));
        if (n > 0 && first.Status != rrsRead) seen.push_back("no first row at count " + std::to_string(n));
        lastCount = n;
        if (shown == nullptr) r.Close(*table);
      }
    });
    const std::string writeFailure = writer.Join();
    const std::string readFailure = reader.Join();
    EXPECT_EQ(writeFailure, "");
    EXPECT_EQ(readFailure, "");
  }

  // The next round meets a table object that neither session has used.
  void FreshTable() {
    StubCursor c;
    c.TableName = "Rows";
    c.Session = &window;
    db.RemoveTableData(db.GetTableData(c).get());
  }

  // Every batch arrived, the reader saw whole batches only, and the file is sound.
  void Check() {
    EXPECT_TRUE(seen.empty()) << seen.front();
    EXPECT_TRUE(seenByDownload.empty()) << seenByDownload.front();
    SessionCursor r(db, window);
    auto table = r.Open();
    EXPECT_EQ(table->GetRecordCount(r.cursor), kRounds * kTurns * kBatch);
    EXPECT_EQ(table->ReadNesting.load(), 0);
    EXPECT_EQ(table->TransactionCount.load(), 0);
    r.Close(*table);
    db.RemoveTableData(table.get());
    EXPECT_EQ(Problems(*db.DiskPageManager()), "");
  }

  ScratchDir dir;
  TACRConnectParams params;
  TACRDiskDatabaseData db;
  StubSession window, download;
  // What each thread found wrong, read after the join.
  std::vector<std::string> seen, seenByDownload;
  int64_t lastCount = 0;
};

// A read request of the window's session, made while the download's transaction holds rows
// on a page it added, reads the table as committed: the first rows of an empty table are not
// there for it, nor the page that holds them (it is not in the file yet), and the rows it
// committed before are. So does the window's question whether a record exists.
TEST(DiskTableSessionThreads, AReadRequestOfAnotherSessionSeesOnlyCommittedRows) {
  TopicFile f;
  SessionCursor w(f.db, f.download), r(f.db, f.window);
  auto table = w.Open();
  r.Open();
  auto firstRow = [&] {
    TACRRecordReadRequest first;
    first.GetMode = rgmNext;
    first.BOF = 1;
    first.Buffer = r.buffer.data();
    table->GetRecord(r.cursor, first);
    return first.Status;
  };
  for (const int64_t committed : {0, kBatch}) {
    SCOPED_TRACE(committed);
    SessionTransactionHost host(f.db);
    TACRTransaction transaction(f.download.SessionID, host);
    f.download.inTransaction = true;
    w.InsertBatch(*table);
    uint8_t status = rrsError;
    EXPECT_NO_THROW(status = firstRow());
    EXPECT_EQ(status, committed == 0 ? rrsEOF : rrsRead);
    EXPECT_EQ(table->GetRecordCount(r.cursor), committed);
    const TACRRecordID added = w.cursor.CurrentRecordID;
    bool exists = true;
    EXPECT_NO_THROW(exists = table->RecordExists(r.cursor, added));
    EXPECT_FALSE(exists);
    EXPECT_TRUE(table->RecordExists(w.cursor, added));
    transaction.Commit(false);
    f.download.inTransaction = false;
    EXPECT_EQ(firstRow(), rrsRead);
  }
  EXPECT_EQ(table->GetRecordCount(r.cursor), 2 * kBatch);
  r.Close(*table);
  w.Close(*table);
}

// The window shows the topic (its cursor stays open) while the download writes it.
TEST(DiskTableSessionThreads, ADownloadWritesATopicTheWindowKeepsOpen) {
  TopicFile f;
  for (int round = 0; round < kRounds && !::testing::Test::HasFailure(); ++round) {
    SCOPED_TRACE(round);
    SessionCursor shown(f.db, f.window);
    auto table = shown.Open();
    f.Round(&shown, table);
    shown.Close(*table);
    table.reset();
    f.FreshTable();
  }
  f.Check();
}

// The window opens the topic, reads it and closes it again every turn while the download
// does the same with its writes: each may open or close the table object while the other
// looks the table up, opens or closes it.
TEST(DiskTableSessionThreads, TheWindowAndADownloadOpenAndCloseOneTopicAtOnce) {
  TopicFile f;
  for (int round = 0; round < kRounds && !::testing::Test::HasFailure(); ++round) {
    SCOPED_TRACE(round);
    f.Round(nullptr, nullptr);
    f.FreshTable();
  }
  f.Check();
}

// The lock waits of the two threads in turns, whatever the machine's load: the clock moves
// only with the sleeps, and a sleep of the download's thread (its commit refused "RW") ends
// only once the window has asked for its next read: the read got its "S", or was refused a
// second time. A turn not taken within a minute ends the wait and is reported.
class TurnWait : public TACRLockWait {
 public:
  int64_t NowMs() override { return now_.load(); }
  void Sleep(int32_t ms) override {
    std::unique_lock lock(m_);
    if (std::this_thread::get_id() != writer) {
      // The window's clock stops after its second refusal: however long the commit takes,
      // the window's wait does not run out meanwhile.
      if (++refusals_ <= 2) now_ += std::max(ms, 1);
      if (refusals_ % 2 == 0) Turn();
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    now_ += std::max(ms, 1);
    if (!committing_) {
      // A wait of the download's inserts (a lock byte the window's lock took for a moment)
      // is no turn: the window may be waiting for the table the insert holds meanwhile.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    writerWaited = true;
    const uint64_t seen = turns_;
    cv_.notify_all();
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return turns_ > seen; })) stuck = true;
  }
  bool CommitWaited() {
    std::lock_guard lock(m_);
    return writerWaited;
  }
  // Called on the download's thread when it starts, and before its commit.
  void WriterStarts() {
    std::lock_guard lock(m_);
    writer = std::this_thread::get_id();
  }
  void Committing() {
    std::lock_guard lock(m_);
    committing_ = true;
  }
  // The window holds its "S".
  void Granted() {
    std::lock_guard lock(m_);
    refusals_ = 0;
    Turn();
  }
  // Until the download's commit has been refused "RW" once (or the download has ended).
  void AwaitWriterWait(const std::atomic<bool>& done) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return writerWaited || done.load(); })) stuck = true;
  }
  // Until the window has taken its first "S".
  void AwaitFirstTurn() {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return turns_ > 0; })) stuck = true;
  }
  std::atomic<bool> stuck{false};

 private:
  void Turn() {
    ++turns_;
    cv_.notify_all();
  }
  std::atomic<int64_t> now_{1000};
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t turns_ = 0;
  int refusals_ = 0;
  std::thread::id writer;
  bool committing_ = false, writerWaited = false;
};

// The window reads the topic in a loop, letting go of its "S" after every read and asking
// again at once, while the download's commit waits for "RW" (a wait of 60 s, far longer than
// the loop). The window's next read waits behind the commit: the commit goes through at its
// next try, and no read of the window is let in while the commit waits.
TEST(DiskTableSessionThreads, ADownloadCommitsWhileTheWindowReadsInALoop) {
  TurnWait wait;
  TopicFile f;
  TACRLockWait* const before = f.db.DiskPageManager()->Wait;
  f.db.DiskPageManager()->Wait = &wait;
  std::atomic<bool> done{false};
  SessionCursor shown(f.db, f.window);
  auto table = shown.Open();
  Worker writer([&] {
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = true; }
    } end{done};
    wait.WriterStarts();
    SessionCursor w(f.db, f.download);
    auto own = w.Open();
    SessionTransactionHost host(f.db);
    TACRTransaction transaction(f.download.SessionID, host);
    f.download.inTransaction = true;
    w.InsertBatch(*own);
    wait.AwaitFirstTurn();  // the commit asks while the window reads
    wait.Committing();
    transaction.Commit(false);
    f.download.inTransaction = false;
    w.Close(*own);
  });
  int passed = 0, reads = 0;
  for (bool first = true; !done; first = false) {
    const int64_t asked = wait.NowMs();
    table->BeginRead(f.window.SessionID);
    TACRSessionLockItem commit;
    if (f.db.TableLocksManager()->FindEntryState("Rows", f.download.SessionID, commit) && commit.Waiting &&
        commit.RequestedType == kLockRW && commit.Ticks < asked)
      ++passed;
    wait.Granted();
    const int64_t n = table->GetRecordCount(shown.cursor);
    if (n != 0 && n != kBatch) f.seen.push_back("window's count " + std::to_string(n));
    if (first) wait.AwaitWriterWait(done);
    table->EndRead(f.window.SessionID);
    ++reads;
  }
  EXPECT_EQ(writer.Join(), "");
  EXPECT_TRUE(wait.CommitWaited()) << "the commit never met the window's read";
  EXPECT_EQ(passed, 0) << "reads let in while the commit waited, of " << reads;
  EXPECT_FALSE(wait.stuck) << "a turn was not taken";
  EXPECT_TRUE(f.seen.empty()) << f.seen.front();
  shown.Close(*table);
  table.reset();
  f.db.DiskPageManager()->Wait = before;
  f.FreshTable();
  SessionCursor r(f.db, f.window);
  auto t = r.Open();
  EXPECT_EQ(t->GetRecordCount(r.cursor), kBatch);
  r.Close(*t);
}

// A file opened exclusively keeps other processes out, not the process's other threads: a
// table made, renamed and dropped on one thread while another looks tables up in the list.
// Every lookup finds the table that stays, as it was, and the list whole.
TEST(DiskTableSessionThreads, TableListWritesAndLookupsMeetInAFileOpenedExclusively) {
  TopicFile f(true);
  ASSERT_TRUE(f.db.DiskPageManager()->Exclusive);
  TACRTableListEntry rows;
  ASSERT_TRUE(f.db.FindTableEntry("Rows", rows));
  std::atomic<bool> looking{false}, written{false};
  std::vector<std::string> seen;
  Worker writer([&] {
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag.store(true, std::memory_order_relaxed); }
    } done{written};
    while (!looking.load(std::memory_order_relaxed)) std::this_thread::yield();
    for (int turn = 0; turn < kRounds * kTurns; ++turn) {
      StubCursor c;
      c.TableName = "Extra";
      c.Session = &f.download;
      auto t = std::static_pointer_cast<TACRDiskTableData>(f.db.CreateTableData(c));
      t->CreateTable(c, *MakeFields({{"ID", aftAutoInc, 0}}), TACRConstraintDefs(), TACRIndexDefs());
      t->RenameTable(&c, "Renamed");
      t->DeleteTable(&f.download, false, false);
      f.db.RemoveTableData(t.get());
    }
  });
  Worker reader([&] {
    struct Started {
      std::atomic<bool>& flag;
      ~Started() { flag.store(true, std::memory_order_relaxed); }  // also when failing
    } started{looking};
    // Bounded, should the writer never get in.
    for (int k = 0; k < 100000 && !written.load(std::memory_order_relaxed); ++k) {
      TACRTableListEntry now;
      if (!f.db.FindTableEntry("Rows", now) || !now.SameTable(rows)) seen.push_back("Rows not as it was");
      std::vector<std::string> names;
      f.db.GetTablesList(names);
      if (names.empty() || names.size() > 2) seen.push_back(std::to_string(names.size()) + " tables listed");
      looking.store(true, std::memory_order_relaxed);
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(writer.Join(), "");
  EXPECT_EQ(reader.Join(), "");
  EXPECT_TRUE(seen.empty()) << seen.front();
  std::vector<std::string> names;
  f.db.GetTablesList(names);
  EXPECT_EQ(names, std::vector<std::string>{"Rows"});
  EXPECT_EQ(Problems(*f.db.DiskPageManager()), "");
}

}  // namespace
}  // namespace acr::test
