// Table locks through the local cursor: what they do on tables not on disk and inside a
// transaction, the refusal's code and text, and locks between two processes (a child
// process driven over pipes), where a count that cannot take its lock raises.
#include <algorithm>

#include "../storage/ChildProcess.h"
#include "LocalCursorEnv.h"
#include "engine/storage/ACRDiskTableData.h"
#include "engine/storage/ACRTableLocksManager.h"

namespace acr::test {
namespace {

TEST(CursorLocks, TablesNotOnDiskHaveNoLocks) {
  for (StoreKind kind : {StoreKind::Memory, StoreKind::Temporary}) {
    StoreEnv env(kind);
    TACRLocalCursor& c = env.CreateAndOpen("T", *Fields({{"ID", aftInteger}}));
    c.LockTableReadWrite(1);
    c.UnlockTableReadWrite(2);
    EXPECT_FALSE(c.TryLockTableReadWrite()) << StoreName(kind);
    EXPECT_FALSE(c.TryLockTableShared()) << StoreName(kind);
    EXPECT_FALSE(c.TryUnlockTableIntentReadWrite()) << StoreName(kind);
  }
}

// Another session of the process on the same table, with a cursor open on it.
struct SecondSession {
  explicit SecondSession(StoreEnv& env, const std::string& table) {
    PrepareSession(session, StoreKind::Disk, env.Path);
    session.SetConnected(true);
    cursor.Session = &session;
    cursor.TableName = table;
    cursor.Open();
  }
  ~SecondSession() {
    cursor.Close();
    session.SetConnected(false);
  }
  TACRLocalSession session;
  TACRLocalCursor cursor;
};

TEST(CursorLocks, ARefusedLockRaisesTheCallersCode) {
  StoreEnv env(StoreKind::Disk);
  TACRLocalCursor& c = env.CreateAndOpen("T", *Fields({{"ID", aftInteger}}));
  SecondSession other(env, "T");
  other.cursor.LockTableShared(1);
  const std::string text = ExpectCode(4711, [&] { c.LockTableReadWrite(4711); });
  EXPECT_NE(text.find("Error - cannot lock table in 'RW' mode, table name = 'T', SessionID = " +
                      std::to_string(env.Session.SessionID)),
            std::string::npos)
      << text;
  EXPECT_FALSE(c.TryLockTableReadWrite());
  EXPECT_TRUE(c.TryLockTableIntentReadWrite());  // beside a shared lock
  EXPECT_TRUE(c.TryUnlockTableIntentReadWrite());
  ExpectCode(4712, [&] { c.UnlockTableShared(4712); });  // not held
  other.cursor.UnlockTableShared(2);
  c.LockTableReadWrite(3);
  EXPECT_FALSE(other.cursor.TryLockTableShared());
  c.UnlockTableReadWrite(4);
  EXPECT_TRUE(other.cursor.TryLockTableShared());
  EXPECT_TRUE(other.cursor.TryUnlockTableShared());
}

// Inside a transaction the transaction holds the session's locks: every lock and unlock
// succeeds and nothing is left held afterwards.
TEST(CursorLocks, InsideATransactionEveryLockSucceeds) {
  StoreEnv env(StoreKind::Disk);
  TACRLocalCursor& c = env.CreateAndOpen("T", *Fields({{"ID", aftInteger}}));
  env.Session.StartTransaction();
  c.LockTableReadWrite(1);
  c.LockTableShared(2);
  EXPECT_TRUE(c.TryLockTableReadWrite());
  EXPECT_TRUE(c.TryLockTableIntentReadWrite());
  EXPECT_TRUE(c.TryUnlockTableShared());
  c.UnlockTableIntentReadWrite(3);
  env.Session.Rollback();
  SecondSession other(env, "T");
  EXPECT_TRUE(other.cursor.TryLockTableReadWrite());
  EXPECT_TRUE(other.cursor.TryUnlockTableReadWrite());
}

TEST(CursorLocks, LocksBetweenTwoProcesses) {
  StoreEnv env(StoreKind::Disk);
  TACRLocalCursor& c = env.CreateAndOpen("T", *Fields({{"ID", aftInteger}}));
  InsertRow(c, 1, "");
  ChildProcess child({CURSORCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + env.Path + " T"), "ok");
  EXPECT_EQ(child.Ask("count"), "1");
  ASSERT_EQ(child.Ask("lock RW"), "true");
  EXPECT_FALSE(c.TryLockTableShared());
  // A count that cannot take its shared lock raises; it never reads as 0.
  EXPECT_NE(CodeOf([&] { c.GetRecordCount(); }), 0);
  ASSERT_EQ(child.Ask("unlock RW"), "true");
  EXPECT_TRUE(c.TryLockTableShared());
  EXPECT_EQ(c.GetRecordCount(), 1);
  EXPECT_EQ(child.Ask("lock RW"), "false");
  EXPECT_EQ(child.Ask("count"), "1");
  EXPECT_TRUE(c.TryUnlockTableShared());
  c.LockTableReadWrite(1);
  EXPECT_EQ(child.Ask("lock S"), "false");
  EXPECT_EQ(child.Ask("count").rfind("error ", 0), 0u);
  c.UnlockTableReadWrite(2);
  EXPECT_EQ(child.Ask("lock S"), "true");
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// A transaction's autoincrement draws take no lock of their own: its "IRW" keeps every other
// writer's draw off the table. They go on beside another process's reader, whose shared lock
// only the commit waits for, and the other process draws after the committed values.
TEST(CursorLocks, ATransactionsAutoincDrawsGoOnBesideAnotherProcessesReader) {
  StoreEnv env(StoreKind::Disk);
  TACRLocalCursor& c = env.CreateAndOpen("T", *Fields({{"ID", aftAutoInc}, {"Name", aftVarchar, 20}}));
  ChildProcess child({CURSORCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + env.Path + " T"), "ok");
  ASSERT_EQ(child.Ask("lock S"), "true");
  env.Session.StartTransaction();
  for (const char* name : {"a", "b", "c"}) {
    c.InitRecordBuffer(c.CurrentRecordBuffer, true);
    SetText(c, "Name", name);
    ASSERT_TRUE(c.PostRecord(true)) << c.StatusMessage;
  }
  EXPECT_EQ(ReadIDs(c), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(child.Ask("lock IRW"), "false");
  EXPECT_EQ(child.Ask("insert").rfind("error ", 0), 0u);
  ASSERT_EQ(child.Ask("unlock S"), "true");
  env.Session.Commit(true);
  EXPECT_EQ(child.Ask("insert"), "4");
  EXPECT_EQ(child.Ask("count"), "4");
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// The transaction's "IRW", once seen held, is not looked up again for each draw; once the
// session lets it go, the next draw takes "RW" of its own again, which another session's
// shared lock refuses.
TEST(CursorLocks, ADrawAfterTheTransactionsIntentWentTakesTheWriteLockAgain) {
  StoreEnv env(StoreKind::Disk);
  TACRLocalCursor& c = env.CreateAndOpen("T", *Fields({{"ID", aftAutoInc}, {"Name", aftVarchar, 20}}));
  SecondSession other(env, "T");
  other.cursor.LockTableShared(1);
  env.Session.StartTransaction();
  for (int i = 0; i < 2; ++i) c.InitRecordBuffer(c.CurrentRecordBuffer, true);  // beside the reader
  auto* disk = dynamic_cast<TACRDiskTableData*>(c.TableData.get());
  ASSERT_NE(disk, nullptr);
  TACRTableLocksManager& locks = *disk->Database.TableLocksManager();
  ASSERT_TRUE(locks.HoldsTableLock("T", env.Session.SessionID, kLockIRW));
  ASSERT_TRUE(locks.UnlockTable("T", env.Session.SessionID, kLockIRW, nullptr, false));
  ExpectCode(10550, [&] { c.InitRecordBuffer(c.CurrentRecordBuffer, true); });
  // Given back for the rollback, which lets go of the transaction's locks.
  ASSERT_TRUE(locks.LockTable(disk->Entry, "T", env.Session.SessionID, kLockIRW, nullptr));
  env.Session.Rollback();
  other.cursor.UnlockTableShared(2);
}

// A cursor opened exclusively holds the table alone; a shared lock the session takes beside
// it outlives its close and still keeps another process's writer out.
TEST(CursorLocks, ASharedLockTakenBesideAnExclusiveCursorOutlivesIt) {
  StoreEnv env(StoreKind::Disk);
  env.CreateAndOpen("T", *Fields({{"ID", aftInteger}})).Close();
  TACRLocalCursor& x = env.NewCursor("T");
  x.Exclusive = true;
  x.Open();
  x.LockTableShared(1);
  x.Close();
  ChildProcess child({CURSORCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + env.Path + " T"), "ok");
  EXPECT_EQ(child.Ask("lock RW"), "false");
  EXPECT_EQ(child.Ask("insert").rfind("error ", 0), 0u);
  TACRLocalCursor& c = env.NewCursor("T");
  c.Open();
  c.UnlockTableShared(2);
  EXPECT_EQ(child.Ask("insert").rfind("error ", 0), std::string::npos);
  EXPECT_EQ(c.GetRecordCount(), 1);
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// A transaction begun under an exclusive cursor holds the table exclusively to its end; a
// cursor opened in it meanwhile keeps the table from another process's exclusive use after
// the end, as any open cursor does.
TEST(CursorLocks, ACursorOpenedInAnExclusiveTransactionHoldsTheTableAfterIt) {
  StoreEnv env(StoreKind::Disk);
  env.CreateAndOpen("T", *Fields({{"ID", aftInteger}})).Close();
  TACRLocalCursor& x = env.NewCursor("T");
  x.Exclusive = true;
  x.Open();
  env.Session.StartTransaction();
  x.Close();
  TACRLocalCursor& c = env.NewCursor("T");
  c.Open();
  c.UseOwnRecordBuffer();
  InsertRow(c, 1, "");
  env.Session.Commit(true);
  ChildProcess child({CURSORCHILD_PATH});
  EXPECT_EQ(child.Ask("openx " + env.Path + " T").rfind("error ", 0), 0u);
  c.Close();
  ASSERT_EQ(child.Ask("openx " + env.Path + " T"), "ok");
  EXPECT_EQ(child.Ask("count"), "1");
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// A record another process's session holds for an edit keeps this process's exclusive open
// off, as any lock of that session on the table does; the edit's cursor closed without a post
// or cancel takes the record lock with it, and the open goes through.
TEST(CursorLocks, ARecordHeldForAnEditKeepsAnotherProcesssExclusiveOpenOff) {
  StoreEnv env(StoreKind::Disk);
  TACRLocalCursor& c = env.CreateAndOpen("T", *Fields({{"ID", aftInteger}}));
  InsertRow(c, 1, "");
  c.Close();
  ChildProcess child({CURSORCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + env.Path + " T"), "ok");
  ASSERT_EQ(child.Ask("edit"), "ok");
  TACRLocalCursor& x = env.NewCursor("T");
  x.Exclusive = true;
  EXPECT_NE(CodeOf([&] { x.Open(); }), 0);
  ASSERT_EQ(child.Ask("close"), "ok");
  x.Open();
  EXPECT_EQ(x.GetRecordCount(), 1);
  x.Close();
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// Positions the cursor on the record whose ID is `id` and locks it for an edit.
void EditRecord(TACRLocalCursor& c, int32_t id) {
  c.SetBOF();
  while (c.GetRecord(rgmNext) == 0)
    if (GetInt(c, "ID") == id) {
      ASSERT_TRUE(c.LockRecordForEdit());
      return;
    }
  FAIL() << "no row " << id;
}

// A cursor closed in the middle of an edit (locked, neither posted nor cancelled) ends the
// edit: another session edits the record at once. Closing another cursor of the editing
// session leaves that session's edit alone, and an edit already posted or cancelled leaves
// nothing for the close to undo.
TEST(CursorLocks, ACursorClosedInTheMiddleOfAnEditLetsItsRecordGo) {
  StoreEnv env(StoreKind::Disk);
  TACRLocalCursor& c = env.CreateAndOpen("T", *Fields({{"ID", aftInteger}, {"Name", aftVarchar, 20}}));
  for (int32_t id : {1, 2}) InsertRow(c, id, "row");
  TACRLocalCursor& bystander = env.OpenAgain(c);
  SecondSession other(env, "T");
  other.cursor.UseOwnRecordBuffer();

  EditRecord(c, 1);
  SetText(c, "Name", "abandoned");
  ExpectCode(10583, [&] { EditRecord(other.cursor, 1); });
  bystander.Close();
  ExpectCode(10583, [&] { EditRecord(other.cursor, 1); });
  c.Close();
  EditRecord(other.cursor, 1);
  SetText(other.cursor, "Name", "other's");
  ASSERT_TRUE(other.cursor.PostRecord(false)) << other.cursor.StatusMessage;

  // Edits ended by a post and by a cancel: their cursors close without an error and the
  // other session edits the records again.
  TACRLocalCursor& posted = env.OpenAgain(c);
  EditRecord(posted, 2);
  SetText(posted, "Name", "posted");
  ASSERT_TRUE(posted.PostRecord(false)) << posted.StatusMessage;
  TACRLocalCursor& cancelled = env.OpenAgain(c);
  EditRecord(cancelled, 1);
  cancelled.CancelEdit(false);
  posted.Close();
  cancelled.Close();
  for (int32_t id : {1, 2}) {
    EditRecord(other.cursor, id);
    other.cursor.CancelEdit(false);
  }
  TACRLocalCursor& reader = env.OpenAgain(c);
  reader.SetBOF();
  std::vector<std::string> names;
  while (reader.GetRecord(rgmNext) == 0) names.push_back(GetText(reader, "Name"));
  EXPECT_EQ(names, (std::vector<std::string>{"other's", "posted"}));
}

// A table taken alone trusts the pages it reads from then on, as nobody else writes it; not
// those this process cached while others still could. Rows another process added after the
// table was last open here are read, counted and indexed by the cursor that takes it alone.
TEST(CursorLocks, ATableTakenAloneReadsWhatAnotherProcessWroteSinceItWasOpenHere) {
  StoreEnv env(StoreKind::Disk);
  TACRLocalCursor& c = env.CreateAndOpen("T", *Fields({{"ID", aftAutoInc}, {"Name", aftVarchar, 20}}));
  ChildProcess child({CURSORCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + env.Path + " T"), "ok");
  ASSERT_EQ(child.Ask("insert"), "1");
  EXPECT_EQ(ReadIDs(c), (std::vector<int32_t>{1}));
  c.Close();
  ASSERT_EQ(child.Ask("insert"), "2");
  ASSERT_EQ(child.Ask("insert"), "3");
  ASSERT_EQ(child.Ask("close"), "ok");
  c.Exclusive = true;
  c.Open();
  c.UseOwnRecordBuffer();
  EXPECT_EQ(ReadIDs(c), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(c.GetRecordCount(), 3);
  TACRIndexDefs defs;
  AddIndex(defs, "IX_Name", {"Name"});
  c.AddIndex(*defs.GetItem(0));
  c.SetIndexName("IX_Name");
  std::vector<int32_t> indexed = ReadIDs(c);
  std::sort(indexed.begin(), indexed.end());
  EXPECT_EQ(indexed, (std::vector<int32_t>{1, 2, 3}));
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace acr::test
