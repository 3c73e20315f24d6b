// One disk table reached by two sessions of one process from two threads. A thread that holds
// the table's own lock (as a write does while it counts a read lock's stamp) must always get
// the table's transaction-state lock next: no other thread may hold that one while it waits
// for the table's lock. Nothing sleeps: each wait is bounded by a generous deadline that
// fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <thread>

#include "LibraryFixture.h"
#include "engine/tables/ACRRecordReadRequest.h"

namespace acr::test {
namespace {

constexpr auto kDeadline = std::chrono::seconds(60);

// "Rows" opened by the library's session and by a second one, each with its own cursor.
struct TwoSessions {
  explicit TwoSessions(const std::string& path) : lib(path) {
    lib.Create("Rows", {{"ID", aftAutoInc, 0}, {"Value", aftInteger, 0}});
    other.ConnectParams = lib.params;
    lib.db.ConnectSession(other);
    table = lib.Table("Rows", mine);
    table->OpenCursor(mine);
    theirs.TableName = "Rows";
    theirs.Session = &other;
    table->OpenCursor(theirs);
    buffer.assign(static_cast<size_t>(table->GetRecordSize()), 0);
    mine.CurrentRecordBuffer = buffer.data();
    table->SetDefaultValues(&mine, buffer.data(), true);
    table->InsertRecord(mine);
  }
  ~TwoSessions() {
    mine.CurrentRecordBuffer = nullptr;
    table->CloseCursor(theirs);
    table->CloseCursor(mine);
    lib.db.RemoveTableData(table.get());
    lib.db.DisconnectSession(other);
  }
  // The first record, read by the second session in its read frame.
  bool ReadFirst() {
    std::vector<uint8_t> b(buffer.size(), 0);
    TACRRecordReadRequest r;
    r.GetMode = rgmNext;
    r.BOF = 1;
    r.Buffer = b.data();
    table->GetRecord(theirs, r);
    return r.Status == rrsRead;
  }
  Library lib;
  StubSession other;
  StubCursor mine, theirs;
  std::shared_ptr<TACRDiskTableData> table;
  std::vector<uint8_t> buffer;
};

// Each step runs in the second session on a thread of its own while the test thread holds
// the table's lock; the step then waits for that lock.
TEST(DiskTableThreads, AThreadWaitingForTheTableLockHoldsNoTransactionState) {
  struct Case {
    const char* name;
    std::function<void(TwoSessions&)> step;
  };
  const std::vector<Case> cases = {
      {"a read", [](TwoSessions& s) { EXPECT_TRUE(s.ReadFirst()); }},
      {"a transaction's start",
       [](TwoSessions& s) {
         s.other.inTransaction = true;
         s.table->StartTransaction(s.other.SessionID);
         s.table->RollbackTransaction(s.other.SessionID);
         s.other.inTransaction = false;
       }},
  };
  ScratchDir dir;
  TwoSessions s(dir.File("order.db"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    s.table->Lock(true);
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread second([&] {
      try {
        k.step(s);
      } catch (...) {
        failure = std::current_exception();
      }
      done = true;
    });
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (s.table->TableLockWaiters() == 0 && !done && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    const bool waited = s.table->TableLockWaiters() > 0;
    // The holder of the table's lock goes on to the state lock (from a helper thread, so
    // that a refusal shows as a missed deadline, not as a hang).
    std::promise<void> taken;
    std::thread state([&] {
      s.table->LockTransactionState();
      s.table->UnlockTransactionState();
      taken.set_value();
    });
    const bool stateFree = taken.get_future().wait_for(kDeadline) == std::future_status::ready;
    s.table->Unlock();
    state.join();
    second.join();
    EXPECT_TRUE(waited) << "the step never waited for the table's lock";
    EXPECT_TRUE(stateFree) << "the state lock was held by a thread waiting for the table's lock";
    EXPECT_FALSE(failure) << "the step failed";
  }
  EXPECT_EQ(s.table->TransactionCount.load(), 0);
  EXPECT_EQ(s.table->ReadNesting.load(), 0);
}

}  // namespace
}  // namespace acr::test
