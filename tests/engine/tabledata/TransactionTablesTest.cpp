// The table data and the database data as a transaction sees them: the open tables that have
// a cursor of the session, and a rollback that puts every open index back to its kept
// definition (root page number included) with no key path left.
#include <gtest/gtest.h>

#include "TableEnv.h"
#include "engine/tables/ACRIndex.h"
#include "engine/tables/ACRIndexManager.h"

namespace acr::test {
namespace {

// Grants every table lock and counts it: the lock manager itself is tested with the stores.
class CountingHost : public TACRTransactionHost {
 public:
  CountingHost(TACRDatabaseData& db, TACRPageManager& pages) : db_(db), pages_(pages) {}
  TACRPageManager& TransactionPageManager() override { return pages_; }
  void GetSessionTableLocks(int32_t, std::vector<TACRSessionTableLock>&) override {}
  bool LockTable(const std::string&, int32_t, TACRTableLockState& counters, uint8_t type) override {
    ++counters.Count(type);
    return true;
  }
  bool UnlockTable(const std::string&, int32_t, const TACRTableLockState&) override { return true; }
  void GetSessionTables(int32_t s, std::vector<TACRTransactionTable*>& t) override { db_.GetSessionTables(s, t); }
  void SaveCursorStates(int32_t) override {}
  void RestoreCursorStates(int32_t) override {}

 private:
  TACRDatabaseData& db_;
  TACRPageManager& pages_;
};

TEST(TransactionTables, RollbackPutsOpenIndexesBackToTheirDefinitions) {
  TableEnv env(BTreeIndexFactory());
  env.table->OpenCursor(env.cursor);
  for (int i = 0; i < 20; ++i) env.Insert(("n" + std::to_string(i)).c_str(), i);
  std::vector<TACRTransactionTable*> tables;
  env.db->GetSessionTables(env.s1.SessionID, tables);
  ASSERT_EQ(tables, std::vector<TACRTransactionTable*>{env.table.get()});
  tables.clear();
  env.db->GetSessionTables(env.s2.SessionID, tables);
  EXPECT_TRUE(tables.empty());

  std::vector<TACRTransactionIndex> open;
  env.table->GetCommittedIndexes(env.s1.SessionID, open);
  ASSERT_EQ(open.size(), 3u);
  for (const TACRTransactionIndex& i : open) {
    ASSERT_NE(i.Committed, nullptr);
    EXPECT_EQ(i.Committed->ObjectID, i.Index->IndexDef.ObjectID);
  }

  CountingHost host(*env.db, env.table->pages);
  TACRTransaction tr(env.s1.SessionID, host);
  tr.LockTable("People", false);
  // The index objects move on to roots made inside the transaction.
  std::vector<int32_t> roots;
  for (const TACRTransactionIndex& i : open) {
    roots.push_back(i.Committed->RootPageNo);
    i.Index->IndexDef.RootPageNo = 999;
  }
  tr.Rollback();
  for (size_t k = 0; k < open.size(); ++k) EXPECT_EQ(open[k].Index->IndexDef.RootPageNo, roots[k]) << k;
  EXPECT_EQ(env.table->IndexManager()->GetIndex(env.IndexID("ByAge"))->IndexDef.RootPageNo,
            env.table->GetIndexDefs().ByName("ByAge")->RootPageNo);
  env.table->CloseCursor(env.cursor);
}

}  // namespace
}  // namespace acr::test
