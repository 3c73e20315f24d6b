// Transactions: start, commit and rollback under table locks of the database's lock manager;
// a rollback puts a B-tree back exactly, also one whose root was made in the transaction; the
// codes of a start, a commit and a lock that fail, and what a failed start gives back.
#include <gtest/gtest.h>

#include "../btree/BTreeTestKit.h"
#include "../storage/SystemFilesFixture.h"
#include "engine/storage/ACRTableLocksManager.h"
#include "engine/tables/ACRTransaction.h"

namespace acr::test {
namespace {

constexpr int32_t kSession = 2;  // a session slot of the database: 0 .. 2
constexpr int32_t kOther = 1;

// The test table with its index pages in the database file (only a disk store keeps a
// session's pages apart until commit).
class DiskTable : public TestTable {
 public:
  // Index calls on this table run under kSession, the same session as the transactions, so that
  // the pages they write belong to the transaction under test.
  explicit DiskTable(TACRPageManager* disk) : TestTable({{"N", aftInteger}}), disk_(disk) {
    session.SessionID = kSession;
  }
  TACRPageManager* GetPageManager() override { return disk_; }

 private:
  TACRPageManager* disk_;
};

// An open table of the session: a B-tree over the test table's rows. It remembers what it was
// told and holds the definition of its index as committed.
class IndexedTable : public TACRTransactionTable {
 public:
  explicit IndexedTable(TACRPageManager* disk) : table(disk), index(&table) {}
  // The call is recorded before the failure is raised, so calls shows the attempt too.
  void StartTransaction(int32_t) override { calls += "start;"; if (failStart) RaiseACR(20095); }
  void CommitTransaction(int32_t) override {
    calls += "commit;";
    // The live definition becomes the committed one. Without this copy GetCommittedIndexes would
    // keep offering the definition from before the commit.
    committed.Assign(index.IndexDef);
  }
  void RollbackTransaction(int32_t) override { calls += "rollback;"; }
  void SetActiveTransaction(int32_t) override { calls += "active;"; }
  // Pairs each live index with the definition a rollback must return it to. An index made inside
  // the transaction has none, so it is paired with null and ends a rollback with root page -1 and
  // no entries.
  void GetCommittedIndexes(int32_t, std::vector<TACRTransactionIndex>& indexes) override {
    indexes.push_back({&index, &committed});
    if (made != nullptr) indexes.push_back({made, nullptr});
  }
  void Insert(uint32_t n) {
    Row r = table.NewRow();
    // 7919 and 1000 share no factor, so the keys are distinct for n below 1000 but come in
    // scattered order: n = 0, 1, 2 give 0, 919, 838.
    table.Set(r, 0, static_cast<int32_t>(n * 7919 % 1000));
    table.rows[RidKey(RidOf(n))] = r;
    index.InsertKey(kSession, r.data(), RidOf(n));
  }
  // Row n must exist, as the result of find is not checked. The index goes first because it needs
  // the row's bytes to find the key, and erase would end their life.
  void Delete(uint32_t n) {
    auto it = table.rows.find(RidKey(RidOf(n)));
    index.DeleteKey(kSession, it->second.data(), RidOf(n));
    table.rows.erase(it);
  }

  // Declared before index, whose constructor receives its address; members are built in this
  // order.
  DiskTable table;
  TACRBTreeIndex index;
  TACRIndexDef committed;
  TACRBTreeIndex* made = nullptr;  // an index made inside the transaction
  std::string calls;
  bool failStart = false;
};

// The database side: the table's page cache, table locks from a real lock manager over a
// database file, and the session's open tables.
class Host : public TACRTransactionHost {
 public:
  Host(TACRPageManager& pages, TACRTableLocksManager& locks, TACRTableListFile& list)
      : pages_(pages), locks_(locks), list_(list) {}
  TACRPageManager& TransactionPageManager() override { return pages_; }
  void GetSessionTableLocks(int32_t s, std::vector<TACRSessionTableLock>& l) override {
    locks_.GetSessionTableLocks(s, l);
  }
  bool LockTable(const std::string& name, int32_t s, TACRTableLockState& counters, uint8_t type) override {
    TACRTableListEntry e;
    // A name missing from the table list gives false, just as a refused lock does.
    return list_.GetTableEntry(name, e) && locks_.LockTable(e, name, s, type, &counters);
  }
  bool UnlockTable(const std::string& name, int32_t s, const TACRTableLockState& counters) override {
    // The counters tell the lock manager which locks to give back, so that those the session held
    // on its own account can stay.
    return locks_.UnlockAllTableLocks(name, s, &counters);
  }
  void GetSessionTables(int32_t, std::vector<TACRTransactionTable*>& t) override { t = tables; }
  void SaveCursorStates(int32_t) override { ++saves; }
  void RestoreCursorStates(int32_t) override { ++restores; }

  std::vector<TACRTransactionTable*> tables;
  int saves = 0, restores = 0;

 private:
  TACRPageManager& pages_;
  TACRTableLocksManager& locks_;
  TACRTableListFile& list_;
};

class Transactions : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateSystemFilesCommitted(*CreateDb(path), 3);
    pm = OpenDb(path);
    pm->Wait = &wait;
    pm->LockParams = {5, 2};
    files = std::make_unique<OpenSystemFiles>(*pm);
    topic = CreateTableFiles(*pm, files->tables, "Topic", 3);
    CreateTableFiles(*pm, files->tables, "Reply", 3);
    locks = std::make_unique<TACRTableLocksManager>(*pm);
    t = std::make_unique<IndexedTable>(pm.get());
    host = std::make_unique<Host>(*pm, *locks, files->tables);
    host->tables = {t.get()};
    // The committed index: 300 keys.
    auto def = TestTable::IndexOn({"N"});
    // The rows go in directly instead of through Insert, which would also add keys to an index
    // that does not exist yet. CreateIndex then builds it from all 300 rows.
    for (uint32_t n = 0; n < 300; ++n) {
      Row r = t->table.NewRow();
      t->table.Set(r, 0, static_cast<int32_t>(n * 7919 % 1000));
      t->table.rows[RidKey(RidOf(n))] = r;
    }
    WriteCursor c(t->table);
    t->index.CreateIndex(&c, *def);
    // CreateIndex leaves its pages private to the session. Committing them here makes them the
    // state that a later rollback returns to; otherwise they would be dropped with the
    // transaction's own pages.
    pm->CommitSessionPages(kSession);
    // No transaction has committed yet, so the definition, with the root just made, is copied by
    // hand.
    t->committed.Assign(t->index.IndexDef);
  }
  TACRSessionLockItem Entry(const std::string& table, int32_t s) {
    TACRSessionLockItem e;
    // A session id of -1 marks "no entry", which a test could not otherwise tell from an entry
    // whose counters are zero.
    if (!locks->FindEntryState(table, s, e)) e.SessionID = -1;
    return e;
  }

  ScratchDir dir;
  std::string path = dir.File("db");
  // Declared before pm, which keeps a pointer to it, so that it is destroyed later. In the same
  // way pm precedes the members that refer to it.
  ManualWait wait;
  std::unique_ptr<TACRDiskPageManager> pm;
  std::unique_ptr<OpenSystemFiles> files;
  TACRTableListEntry topic;
  std::unique_ptr<TACRTableLocksManager> locks;
  std::unique_ptr<IndexedTable> t;
  std::unique_ptr<Host> host;
};

TEST_F(Transactions, RollbackRestoresTheBTreeExactly) {
  const std::vector<TACRRecordID> before = ScanIndex(t->index, kSession, true);
  ASSERT_EQ(before.size(), 300u);
  TACRTransaction tr(kSession, *host);
  tr.LockTable("Topic", false);
  tr.LockTableForWrite("Topic");
  for (uint32_t n = 0; n < 300; n += 3) t->Delete(n);
  for (uint32_t n = 300; n < 700; ++n) t->Insert(n);
  // A new root made inside the transaction, and a new index.
  t->index.DropAllPages(kSession);
  for (uint32_t n = 700; n < 760; ++n) t->Insert(n);
  TACRBTreeIndex made(&t->table);
  auto def = TestTable::IndexOn({"-N"});
  WriteCursor c(t->table);
  made.CreateIndex(&c, *def);
  // Must be set before the rollback, which learns of the new index only through
  // GetCommittedIndexes.
  t->made = &made;
  // 300 rows less 100 deleted, plus 400 and 60 inserted, make 660. The new index is built from the
  // rows and holds them all, while the dropped and refilled one holds only the last 60.
  ASSERT_EQ(ScanIndex(made, kSession, true).size(), t->table.rows.size());
  // Shows that there are private pages to discard, so that the zero after the rollback means
  // something.
  ASSERT_GT(pm->PrivatePageCount(kSession), 0);
  tr.Rollback();
  EXPECT_EQ(made.IndexDef.RootPageNo, -1);
  EXPECT_TRUE(ScanIndex(made, kSession, true).empty());
  EXPECT_TRUE(tr.Finished());
  EXPECT_EQ(pm->PrivatePageCount(kSession), 0);
  // Only the index is compared: the host table's rows are a plain map that the rollback does not
  // restore.
  EXPECT_EQ(ScanIndex(t->index, kSession, true), before);
  // Read backwards under another session number. As the keys are distinct, the result must be the
  // exact reverse.
  EXPECT_EQ(ScanIndex(t->index, kSession + 1, false), std::vector<TACRRecordID>(before.rbegin(), before.rend()));
  EXPECT_NO_THROW(t->index.CheckIntegrity(kSession));
  EXPECT_EQ(t->calls, "start;rollback;");
  EXPECT_EQ(host->saves, 1);
  EXPECT_EQ(host->restores, 1);
  EXPECT_EQ(locks->TableItemCount(), 0) << "the transaction's locks are given back";
  EXPECT_NO_THROW(tr.Destroy());
}

TEST_F(Transactions, CommitPublishesThePagesAndReleasesTheLocks) {
  TACRTransaction tr(kSession, *host);
  // The lower-case name reaches the same table as "Topic"; the transaction keeps its entry in
  // upper case.
  tr.LockTable("topic", false);
  ASSERT_EQ(tr.Entries().size(), 1u);
  EXPECT_EQ(tr.Entries()[0].TableName, "TOPIC");
  EXPECT_EQ(tr.Entries()[0].State.IS, 1);
  EXPECT_EQ(tr.Entries()[0].State.IRW, 1);
  EXPECT_FALSE(locks->LockTable(topic, "Topic", kOther, kLockIRW, nullptr)) << "one writer per table";
  tr.LockTableForWrite("Topic");  // already held: nothing happens
  for (uint32_t n = 300; n < 400; ++n) t->Insert(n);
  tr.Commit(false);
  EXPECT_EQ(t->calls, "start;commit;");
  EXPECT_EQ(pm->PrivatePageCount(kSession), 0);
  EXPECT_EQ(ScanIndex(t->index, kSession + 1, true).size(), 400u) << "another session sees the commit";
  EXPECT_EQ(locks->TableItemCount(), 0);
  // A finished transaction takes no more locks.
  EXPECT_EQ(CodeOf([&] { tr.LockTableForWrite("Reply"); }), 10830);
}

TEST_F(Transactions, CommitRefusedByAReaderRollsBack) {
  const std::vector<TACRRecordID> before = ScanIndex(t->index, kSession, true);
  TACRTransaction tr(kSession, *host);
  tr.LockTable("Topic", false);
  // A reader's S is granted beside the transaction's IS and IRW. The conflict appears only at the
  // commit, which then rolls back by itself, without a call to Rollback.
  ASSERT_TRUE(locks->LockTable(topic, "Topic", kOther, kLockS, nullptr));
  for (uint32_t n = 300; n < 400; ++n) t->Insert(n);
  EXPECT_EQ(CodeOf([&] { tr.Commit(true); }), 10826);
  EXPECT_TRUE(tr.Finished());
  EXPECT_EQ(ScanIndex(t->index, kSession, true), before);
  EXPECT_EQ(Entry("Topic", kSession).SessionID, -1) << "no lock of the transaction is left";
  EXPECT_EQ(Entry("Topic", kOther).State.S, 1);
  locks->ReleaseSessionLocks(kOther);
}

TEST_F(Transactions, ExclusiveLockStaysExclusiveInside) {
  ASSERT_TRUE(locks->LockTable(topic, "Topic", kSession, kLockX, nullptr));
  TACRTransaction tr(kSession, *host);
  // No LockTable call was needed: the start enters the tables the session has already locked. An X
  // is entered as X, with no IRW beside it.
  ASSERT_EQ(tr.Entries().size(), 1u);
  EXPECT_EQ(tr.Entries()[0].State.X, 1);
  EXPECT_EQ(tr.Entries()[0].State.IRW, 0);
  EXPECT_FALSE(locks->LockTable(topic, "Topic", kOther, kLockIS, nullptr));
  tr.Commit(false);
  EXPECT_EQ(Entry("Topic", kSession).State.X, 1) << "the session's own X outlives the transaction";
  locks->ReleaseSessionLocks(kSession);
}

TEST_F(Transactions, StartRefusedByRemainingLocksNamesTheTable) {
  ASSERT_TRUE(locks->LockTable(topic, "Topic", kSession, kLockS, nullptr));
  EXPECT_EQ(CodeOf([&] { TACRTransaction tr(kSession, *host); }), 10824);
  // CodeOf yields only the code, so the message is read in a second attempt; the check above has
  // shown that the start raises.
  try {
    TACRTransaction tr(kSession, *host);
  } catch (const EACRException& e) {
    EXPECT_NE(e.Message().find("'Topic'"), std::string::npos) << e.Message();
  }
  // Neither failed start may leave an IS or IRW behind, and the session's own S must survive both.
  const TACRSessionLockItem e = Entry("Topic", kSession);
  EXPECT_EQ(e.State.S, 1);
  EXPECT_EQ(e.State.IS + e.State.IRW, 0);
  locks->ReleaseSessionLocks(kSession);
}

TEST_F(Transactions, FailedStartGivesBackWhatItTook) {
  TACRTableListEntry reply;
  ASSERT_TRUE(files->tables.GetTableEntry("Reply", reply));
  ASSERT_TRUE(locks->LockTable(topic, "Topic", kSession, kLockIS, nullptr));
  ASSERT_TRUE(locks->LockTable(reply, "Reply", kSession, kLockIS, nullptr));
  ASSERT_TRUE(locks->LockTable(reply, "Reply", kOther, kLockIRW, nullptr));
  // Topic is entered (IS, IRW); Reply's IRW is refused.
  EXPECT_EQ(CodeOf([&] { TACRTransaction tr(kSession, *host); }), 10829);
  for (const char* name : {"Topic", "Reply"}) {
    // The IS counted here is the one the session took before the start, so undoing the start must
    // not remove it.
    const TACRSessionLockItem e = Entry(name, kSession);
    EXPECT_EQ(e.State.IS, 1) << name;
    EXPECT_EQ(e.State.IRW, 0) << name << ": a lock of the failed start stayed";
  }
  // With the competing IRW gone the locks can be granted, and the next start fails in a table
  // instead.
  locks->ReleaseSessionLocks(kOther);
  // A table that cannot start its transaction: the tables started before leave it again.
  IndexedTable second(pm.get());
  second.failStart = true;
  // The order matters: t has started by the time second fails, so t is the one to be rolled back.
  host->tables = {t.get(), &second};
  EXPECT_EQ(CodeOf([&] { TACRTransaction tr(kSession, *host); }), 20095);
  // A single "start;" also shows that the earlier attempt, refused at the locks, never reached the
  // tables.
  EXPECT_EQ(t->calls, "start;rollback;");
  EXPECT_EQ(Entry("Topic", kSession).State.IRW, 0);
  locks->ReleaseSessionLocks(kSession);
}

TEST_F(Transactions, UnfinishedTransactionRaisesAtItsEnd) {
  TACRTransaction tr(kSession, *host);
  // With true the table is entered with X, where false gives IS and IRW.
  tr.LockTable("Topic", true);
  EXPECT_EQ(tr.Entries()[0].State.X, 1);
  EXPECT_EQ(CodeOf([&] { tr.Destroy(); }), 10819);
  // The entries are cleared even though the end raised.
  EXPECT_TRUE(tr.Entries().empty());
  locks->ReleaseSessionLocks(kSession);
  EXPECT_EQ(locks->TableItemCount(), 0);
}

}  // namespace
}  // namespace acr::test
