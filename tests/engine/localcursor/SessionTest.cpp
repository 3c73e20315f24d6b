// The local session and the registry of database objects: sharing and freeing objects,
// questions asked without a connection, failed connects, transactions and their refusals,
// and connects and disconnects from several threads.
#include <algorithm>
#include <thread>

#include "../storage/AcrcheckRun.h"
#include "../storage/FaultIO.h"
#include "../storage/PowerLossIO.h"
#include "LocalCursorEnv.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/storage/ACRDiskDatabaseData.h"

namespace acr::test {
namespace {

void PrepareDisk(TACRLocalSession& s, const std::string& path) { PrepareSession(s, StoreKind::Disk, path); }

TEST(LocalSession, SessionsOfOneFileShareItsObjectUntilTheLastDisconnects) {
  ScratchDir dir;
  const std::string path = dir.File("shared.db");
  TACRLocalSession a, b;
  PrepareDisk(a, path);
  PrepareDisk(b, path);
  a.CreateDatabase();
  EXPECT_FALSE(a.GetConnected());
  EXPECT_EQ(FindSessionDatabaseData(a), nullptr);  // made for the creation, gone after it
  a.SetConnected(true);
  b.SetConnected(true);
  ASSERT_NE(a.GetDatabaseData(), nullptr);
  EXPECT_EQ(a.GetDatabaseData(), b.GetDatabaseData());
  EXPECT_NE(a.SessionID, b.SessionID);
  EXPECT_EQ(a.GetDatabaseData()->GetSessionCount(), 2);
  a.SetConnected(false);
  EXPECT_FALSE(a.GetConnected());
  EXPECT_EQ(a.GetDatabaseData(), nullptr);
  EXPECT_EQ(FindSessionDatabaseData(b), b.GetDatabaseData());
  std::weak_ptr<TACRDatabaseData> object = b.GetDatabaseData();
  b.SetConnected(false);
  EXPECT_TRUE(object.expired());
  EXPECT_EQ(FindSessionDatabaseData(b), nullptr);
  ExpectCode(20092, [&] {
    a.SetConnected(true);
    a.CreateDatabase();
  });
}

TEST(LocalSession, TheFirstSessionsSettingSizesTheDatabasesPageCache) {
  ScratchDir dir;
  const std::string path = dir.File("cache.db");
  TACRLocalSession a, b;
  PrepareDisk(a, path);
  PrepareDisk(b, path);
  a.CreateDatabase();
  a.MaxCachedPages = 64;
  b.MaxCachedPages = 1000;
  a.SetConnected(true);
  b.SetConnected(true);
  EXPECT_EQ(b.GetDatabaseData()->PageManager->MaxCachedPages, 64);
  a.SetConnected(false);
  b.SetConnected(false);
  TACRLocalSession c;
  PrepareDisk(c, path);
  c.SetConnected(true);
  EXPECT_EQ(c.GetDatabaseData()->PageManager->MaxCachedPages, kDefaultMaxCachedPages);
  c.SetConnected(false);
}

TEST(LocalSession, AnInMemoryDatabaseStaysRegisteredWithItsTables) {
  TACRLocalSession a;
  PrepareSession(a, StoreKind::Memory, "MEM_KEPT");
  a.SetConnected(true);
  TACRLocalCursor c;
  c.Session = &a;
  c.InMemory = true;
  c.TableName = "Kept";
  c.CreateTable(*Fields({{"ID", aftInteger}}), TACRIndexDefs(), TACRConstraintDefs());
  c.Close();
  a.SetConnected(false);
  TACRLocalSession b;
  PrepareSession(b, StoreKind::Memory, "MEM_KEPT");
  EXPECT_TRUE(b.DatabaseExists());
  b.SetConnected(true);
  EXPECT_TRUE(b.TableExists("Kept"));
  std::shared_ptr<TACRDatabaseData> db = b.GetDatabaseData();
  b.SetConnected(false);
  ReleaseRegisteredDatabaseData(db.get());
  db.reset();
  EXPECT_FALSE(b.DatabaseExists());
}

// An in-memory database goes to a stream and comes back in another one, in place of a table
// of the same name; a disk database refuses.
TEST(LocalSession, InMemoryDatabasesTravelAsStreams) {
  StoreEnv from(StoreKind::Memory);
  TACRLocalCursor& c = from.CreateAndOpen("Notes", *Fields({{"ID", aftInteger}, {"Name", aftVarchar, 20}}));
  for (int32_t id : {1, 2, 3}) InsertRow(c, id, "n");
  c.Close();
  TACRMemoryStream image;
  from.Session.SaveDatabaseToStream(image, caZLIB, 6, 0);
  StoreEnv to(StoreKind::Memory);
  // A table of a stored name is replaced by the stored one; while another dataset holds it
  // open the load is refused and the table stays as it was.
  TACRLocalCursor& held = to.CreateAndOpen("Notes", *Fields({{"ID", aftInteger}, {"Name", aftVarchar, 20}}));
  InsertRow(held, 9, "old");
  image.SetPosition(0);
  ExpectCode(20017, [&] { to.Session.LoadDatabaseFromStream(image); });
  EXPECT_EQ(held.GetRecordCount(), 1);
  held.Close();
  image.SetPosition(0);
  to.Session.LoadDatabaseFromStream(image);
  EXPECT_TRUE(to.Session.TableExists("Notes"));
  TACRLocalCursor& read = to.NewCursor("Notes");
  read.Open();
  EXPECT_EQ(read.GetRecordCount(), 3);
  StoreEnv disk(StoreKind::Disk);
  ExpectCode(11669, [&] { disk.Session.SaveDatabaseToStream(image, caNone, 0, 0); });
}

TEST(LocalSession, TheSeedDatabasesAreThere) {
  for (StoreKind kind : {StoreKind::Memory, StoreKind::Temporary}) {
    TACRLocalSession s;
    PrepareSession(s, kind, "MEMORY");
    ASSERT_NE(FindSessionDatabaseData(s), nullptr) << StoreName(kind);
  }
}

TEST(LocalSession, AQuestionWithoutAConnectionLeavesTheRegistryAsItWas) {
  ScratchDir dir;
  TACRLocalSession s;
  PrepareDisk(s, dir.File("probe.db"));
  s.CreateDatabase();
  EXPECT_FALSE(s.IsEncrypted());
  EXPECT_TRUE(s.IsDatabaseFile(dir.File("probe.db")));
  EXPECT_EQ(FindSessionDatabaseData(s), nullptr);
  EXPECT_EQ(s.GetDatabaseData(), nullptr);
  EXPECT_TRUE(s.DatabaseExists());
}

// A session that only asked about its database holds its object, but is not connected: a
// connect afterwards really connects it.
TEST(LocalSession, AskingTheVersionIsNotConnecting) {
  ScratchDir dir;
  TACRLocalSession s;
  PrepareDisk(s, dir.File("version.db"));
  s.CreateDatabase();
  EXPECT_GT(s.GetDatabaseVersion(), 0.0);
  EXPECT_FALSE(s.GetConnected());
  EXPECT_EQ(s.SessionID, -1);
  s.SetConnected(true);
  EXPECT_TRUE(s.GetConnected());
  EXPECT_GE(s.SessionID, 0);
  EXPECT_EQ(s.GetDatabaseData()->GetSessionCount(), 1);
  EXPECT_EQ(s.GetDatabaseData()->FindSession(s.SessionID), &s);
}

TEST(LocalSession, AFailedConnectHoldsNothing) {
  ScratchDir dir;
  TACRLocalSession s;
  PrepareDisk(s, dir.File("missing.db"));
  EXPECT_NE(CodeOf([&] { s.SetConnected(true); }), 0);
  EXPECT_FALSE(s.GetConnected());
  EXPECT_EQ(s.GetDatabaseData(), nullptr);
  EXPECT_EQ(s.SessionID, -1);
  EXPECT_EQ(FindSessionDatabaseData(s), nullptr);
  s.CreateDatabase();  // nothing of the failed connect is in the way
  s.SetConnected(true);
  EXPECT_TRUE(s.GetConnected());
}

TEST(LocalSession, TransactionsAndTheirRefusals) {
  ScratchDir dir;
  TACRLocalSession s;
  PrepareDisk(s, dir.File("tx.db"));
  s.CreateDatabase();
  ExpectCode(10813, [&] { s.StartTransaction(); });
  ExpectCode(10815, [&] { s.Commit(false); });
  ExpectCode(10817, [&] { s.Rollback(); });
  s.SetConnected(true);
  ExpectCode(10816, [&] { s.Commit(false); });
  ExpectCode(10818, [&] { s.Rollback(); });
  s.StartTransaction();
  EXPECT_TRUE(s.InTransaction());
  ExpectCode(10814, [&] { s.StartTransaction(); });
  s.Commit(true);
  EXPECT_FALSE(s.InTransaction());
  s.StartTransaction();
  s.Rollback();
  EXPECT_FALSE(s.InTransaction());
  s.StartTransaction();
  s.SetConnected(false);  // rolled back on the way, without a word
  EXPECT_FALSE(s.InTransaction());
}

// Transactions keep changes apart only on disk: the kind of the database decides, not its
// name.
TEST(LocalSession, TransactionsAreRefusedForDatabasesNotOnDisk) {
  for (const char* name : {"TEMP", "MEMORY", "MEM_OWN_NAME"}) {
    TACRLocalSession s;
    PrepareSession(s, std::string(name) == "TEMP" ? StoreKind::Temporary : StoreKind::Memory, name);
    s.SetConnected(true);
    const std::string text = ExpectCode(10831, [&] { s.StartTransaction(); });
    EXPECT_NE(text.find("Only disk databases"), std::string::npos) << text;
    EXPECT_FALSE(s.InTransaction());
    std::shared_ptr<TACRDatabaseData> db = s.GetDatabaseData();
    s.SetConnected(false);
    if (std::string(name) == "MEM_OWN_NAME") ReleaseRegisteredDatabaseData(db.get());
  }
}

// A commit that cannot take its write lock (another session reads the table) fails and
// rolls back; the session is out of its transaction afterwards.
TEST(LocalSession, AFailedCommitEndsTheTransaction) {
  StoreEnv env(StoreKind::Disk);
  TACRLocalCursor& writer = env.CreateAndOpen("T", *Fields({{"ID", aftInteger}}));
  TACRLocalSession other;
  PrepareDisk(other, env.Path);
  other.SetConnected(true);
  TACRLocalCursor reader;
  reader.Session = &other;
  reader.TableName = "T";
  reader.Open();
  env.Session.StartTransaction();
  writer.InitRecordBuffer(writer.CurrentRecordBuffer, true);
  SetInt(writer, "ID", 1);
  ASSERT_TRUE(writer.PostRecord(true)) << writer.StatusMessage;
  reader.LockTableShared(1);
  EXPECT_NE(CodeOf([&] { env.Session.Commit(false); }), 0);
  EXPECT_FALSE(env.Session.InTransaction());
  reader.UnlockTableShared(2);
  EXPECT_EQ(reader.GetRecordCount(), 0);  // the failed commit's row was rolled back
  env.Session.StartTransaction();
  env.Session.Rollback();
  reader.Close();
  writer.Close();
  env.Session.SetConnected(false);
}

// A commit that fails on one of its writes or syncs leaves nothing of the transaction: the
// session is out of it, the table reads, counts and finds by key only the committed rows (its
// record map, index roots and sequences read back from the file), another session reads the
// same, a next change goes on from there (after a failed sync the file takes none until it is
// opened again), and the file holds the committed rows and passes acrcheck.
TEST(LocalSession, ACommitThatFailsOnItsWayLeavesNothingOfTheTransaction) {
  const auto run = [](FaultIO& io) {
    StoreEnv env(StoreKind::Disk);
    TACRIndexDefs indexes;
    AddIndex(indexes, "ByID", {"ID"}, true);
    TACRLocalCursor& c =
        env.CreateAndOpen("T", *Fields({{"ID", aftInteger}, {"Name", aftVarchar, 20}}), indexes);
    for (int32_t id = 1; id <= 3; ++id) InsertRow(c, id, "kept");
    TACRLocalSession other;
    TACRLocalCursor reader;
    OpenElsewhere(other, reader, env.Path, "T");
    env.Session.StartTransaction();
    for (int32_t id = 10; id < 40; ++id) InsertRow(c, id, std::string(20, 'x'));
    int32_t code = 0;
    {
      ScopedFileIO scope(io);
      code = CodeOf([&] { env.Session.Commit(true); });
    }
    EXPECT_FALSE(env.Session.InTransaction());
    std::vector<int32_t> expected(1, 1);
    for (int32_t id = 2; id < 40; ++id)
      if (id <= 3 || id >= 10) expected.push_back(id);
    if (code != 0) {
      expected = {1, 2, 3};
      EXPECT_EQ(ReadIDs(c), expected);
      EXPECT_EQ(c.GetRecordCount(), 3);
      EXPECT_EQ(ReadIDs(reader), expected);
      c.SetIndexName("ByID");
      void* key = c.AllocRecordBuffer();
      c.InitRecordBuffer(key, false);
      TACRVariant value;
      value.SetAsInteger(20);
      c.SetFieldFromVariant(FieldIndex(c, "ID"), value, key, false);
      c.SearchKey = key;
      c.KeyFieldCount = 1;
      c.BeginRead();
      EXPECT_FALSE(c.FindKey(true));
      c.EndRead();
      c.SearchKey = nullptr;
      c.FreeRecordBuffer(key);
      c.SetIndexName("");
      c.InitRecordBuffer(c.CurrentRecordBuffer, true);
      SetInt(c, "ID", 4);
      if (c.PostRecord(true)) {
        expected.push_back(4);
        EXPECT_EQ(ReadIDs(reader), expected);
      }
    }
    reader.Close();
    CodeOf([&] { other.SetConnected(false); });
    c.Close();
    CodeOf([&] { env.Session.SetConnected(false); });
    TACRLocalSession again;
    TACRLocalCursor check;
    OpenElsewhere(again, check, env.Path, "T");
    EXPECT_EQ(ReadIDs(check), expected);
    check.Close();
    again.SetConnected(false);
    ExpectAcrcheckPasses(env.Path);
    return code;
  };
  FaultIO counting({FaultIO::kWrite, FaultIO::kSync}, -1, EIO, ".db");
  ASSERT_EQ(run(counting), 0);
  ASSERT_GT(counting.Calls(), 0);
  for (int at = 0; at < counting.Calls(); ++at) {
    SCOPED_TRACE("call " + std::to_string(at) + " fails");
    FaultIO io({FaultIO::kWrite, FaultIO::kSync}, at, EIO, ".db");
    EXPECT_NE(run(io), 0);
  }
}

// A transaction that gave an empty table's index its first page, or grew the index by many
// pages, and rolled back leaves the table as committed: the next read locks' index searches
// and counts, and the next writes, work from the committed rows.
TEST(LocalSession, ReadLocksAfterRolledBackChangesSeeTheFile) {
  StoreEnv env(StoreKind::Disk);
  TACRIndexDefs indexes;
  AddIndex(indexes, "ByID", {"ID"}, true);
  TACRLocalCursor& c = env.CreateAndOpen("T", *Fields({{"ID", aftInteger}, {"Name", aftVarchar, 40}}), indexes);
  c.SetIndexName("ByID");
  void* key = c.AllocRecordBuffer();
  c.InitRecordBuffer(key, false);
  c.SearchKey = key;
  c.KeyFieldCount = 1;
  const auto found = [&](int32_t id) {
    TACRVariant value;
    value.SetAsInteger(id);
    c.SetFieldFromVariant(FieldIndex(c, "ID"), value, key, false);
    c.BeginRead();
    const bool hit = c.FindKey(true) && GetInt(c, "ID") == id;
    c.EndRead();
    return hit;
  };
  const auto insert = [&](int32_t from, int32_t to) {
    for (int32_t id = from; id < to; ++id) {
      c.InitRecordBuffer(c.CurrentRecordBuffer, true);
      SetInt(c, "ID", id);
      SetText(c, "Name", std::string(30, static_cast<char>('a' + id % 26)));
      ASSERT_TRUE(c.PostRecord(true)) << c.StatusMessage;
    }
  };
  struct Case {
    const char* what;
    int32_t from, to;     // rows inserted and rolled back
    int32_t committed;    // rows 1..committed-1 committed before
  };
  int32_t have = 1;
  for (const Case& k : {Case{"an empty table", 1, 4, 1}, Case{"a table growing its index", 100, 1600, 20}}) {
    SCOPED_TRACE(k.what);
    insert(have, k.committed);
    have = std::max(have, k.committed);
    EXPECT_FALSE(found(k.from));  // the read lock before, with nothing changed since
    env.Session.StartTransaction();
    insert(k.from, k.to);
    EXPECT_TRUE(found(k.to - 1));
    env.Session.Rollback();
    for (int32_t id : {k.from, (k.from + k.to) / 2, k.to - 1}) EXPECT_FALSE(found(id)) << id;
    for (int32_t id = 1; id < have; ++id) EXPECT_TRUE(found(id)) << id;
    c.BeginRead();
    EXPECT_EQ(c.GetRecordCount(), have - 1);
    c.EndRead();
  }
  insert(2000, 2001);  // and writing goes on from the file's state
  EXPECT_TRUE(found(2000));
  c.SearchKey = nullptr;
  c.FreeRecordBuffer(key);
}

// Sessions on several threads connect and disconnect to one file and to the in-memory
// database at once; every connect gets its own number and the object goes with the last.
TEST(LocalSession, ConnectsAndDisconnectsFromSeveralThreads) {
  ScratchDir dir;
  const std::string path = dir.File("threads.db");
  {
    TACRLocalSession creator;
    PrepareDisk(creator, path);
    creator.CreateDatabase();
  }
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        TACRLocalSession s;
        if (t % 2 == 0)
          PrepareDisk(s, path);
        else
          PrepareSession(s, StoreKind::Memory, "MEMORY");
        s.RetryCount = 2000;
        try {
          s.SetConnected(true);
          if (s.SessionID < 0 || s.GetDatabaseData()->FindSession(s.SessionID) != &s) ++failures;
          s.SetConnected(false);
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  TACRLocalSession probe;
  PrepareDisk(probe, path);
  EXPECT_EQ(FindSessionDatabaseData(probe), nullptr);
}

}  // namespace
}  // namespace acr::test

namespace acr::test {
namespace {

// A table opened after its session's transaction started and still open at its end: a
// rollback drops its rows and a commit keeps them, and the table counts and takes writes as the
// file holds it afterwards. One open at the start and closed inside: the commit stores its map
// counts with its rows (another session counts them), and the table is out of the transaction.
TEST(LocalSession, ATableOpenedOrClosedInsideATransactionEndsWithIt) {
  StoreEnv env(StoreKind::Disk);
  std::vector<int32_t> have{1};
  TACRLocalCursor& first = env.CreateAndOpen("T", *Fields({{"ID", aftInteger}, {"Name", aftVarchar, 20}}));
  InsertRow(first, 1, "a");
  first.Close();
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "opened inside, committed" : "opened inside, rolled back");
    env.Session.StartTransaction();
    TACRLocalCursor& c = env.OpenAgain(first);
    InsertRow(c, commit ? 3 : 2, "b");
    if (commit) {
      env.Session.Commit(false);
      have.push_back(3);
    } else {
      env.Session.Rollback();
    }
    EXPECT_EQ(ReadIDs(c), have);
    EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(have.size()));
    InsertRow(c, 10 + static_cast<int32_t>(have.size()), "c");
    have.push_back(10 + static_cast<int32_t>(have.size()));
    EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(have.size()));
    c.Close();
  }
  {
    SCOPED_TRACE("open at the start, closed inside");
    TACRLocalCursor& c = env.OpenAgain(first);
    env.Session.StartTransaction();
    InsertRow(c, 4, "d");
    have.push_back(4);
    c.Close();
    env.Session.Commit(false);
    TACRLocalSession other;
    TACRLocalCursor fresh;
    OpenElsewhere(other, fresh, env.Path, "T");
    EXPECT_EQ(ReadIDs(fresh), have);
    EXPECT_EQ(fresh.GetRecordCount(), static_cast<int64_t>(have.size()));
    InsertRow(fresh, 5, "x");
    have.push_back(5);
    fresh.Close();
    other.SetConnected(false);
    TACRLocalCursor& again = env.OpenAgain(first);
    EXPECT_EQ(again.GetRecordCount(), static_cast<int64_t>(have.size()));
    EXPECT_EQ(ReadIDs(again), have);
    again.Close();
  }
  // The same while another session keeps the table open all along.
  TACRLocalSession other;
  TACRLocalCursor keeper;
  OpenElsewhere(other, keeper, env.Path, "T");
  for (const bool closeInside : {false, true}) {
    SCOPED_TRACE(closeInside ? "kept open elsewhere, closed inside, committed"
                             : "kept open elsewhere, rolled back");
    env.Session.StartTransaction();
    TACRLocalCursor& c = env.OpenAgain(first);
    InsertRow(c, closeInside ? 7 : 6, "e");
    if (closeInside) {
      c.Close();
      env.Session.Commit(false);
      have.push_back(7);
    } else {
      env.Session.Rollback();
      EXPECT_EQ(ReadIDs(c), have);
      c.Close();
    }
    EXPECT_EQ(ReadIDs(keeper), have);
    EXPECT_EQ(keeper.GetRecordCount(), static_cast<int64_t>(have.size()));
    InsertRow(keeper, 20 + static_cast<int32_t>(have.size()), "k");
    have.push_back(20 + static_cast<int32_t>(have.size()));
    TACRLocalCursor& after = env.OpenAgain(first);
    EXPECT_EQ(after.GetRecordCount(), static_cast<int64_t>(have.size()));
    after.Close();
  }
  keeper.Close();
  other.SetConnected(false);
}

}  // namespace
}  // namespace acr::test
