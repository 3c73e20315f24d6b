// The disk database data: creating a database, connecting sessions (session slots, or
// in-process numbers when exclusive), the session limit, probes of a closed file, and the
// table list read under the tables lock byte by a second handle.
#include <gtest/gtest.h>

#include <fstream>

#include "../sessionbases/StubSession.h"
#include "../storage/StorageTestUtil.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/storage/ACRDiskDatabaseData.h"

namespace acr::test {
namespace {

TACRConnectParams Params(const std::string& path, int32_t maxSessions = 5) {
  TACRConnectParams p;
  p.DatabaseFileName = path;
  p.MaxSessionCount = maxSessions;
  p.PageSize = 1024;
  p.ExtentPageCount = 4;
  p.LockParams = {50, 1};
  return p;
}

std::unique_ptr<StubSession> Session(const TACRConnectParams& p, bool exclusive = false) {
  auto s = std::make_unique<StubSession>();
  s->ConnectParams = p;
  s->ConnectParams.Exclusive = exclusive ? 1 : 0;
  return s;
}

TEST(DiskDatabaseData, CreatedDatabaseReopensWithAnEmptyTableListAndSessionSlots) {
  ScratchDir dir;
  const std::string path = dir.File("new.db");
  TACRDiskDatabaseData db;
  db.Params = Params(path);
  db.CreateDatabase(Params(path));
  EXPECT_FALSE(db.IsOpen());
  // Probes open the closed file for the answer; the free count needs it open.
  EXPECT_DOUBLE_EQ(db.GetDatabaseVersion(), kDatabaseVersion);
  EXPECT_GT(db.GetPageCount(), 3);
  EXPECT_EQ(db.GetFreePageCount(), 0);
  EXPECT_FALSE(db.IsEncrypted());
  EXPECT_TRUE(db.IsPasswordValid());

  auto a = Session(Params(path));
  auto b = Session(Params(path));
  db.ConnectSession(*a);
  db.ConnectSession(*b);
  EXPECT_TRUE(db.IsOpen());
  EXPECT_EQ(a->SessionID, 0);
  EXPECT_EQ(b->SessionID, 1);
  EXPECT_EQ(a->ConnectParams.MaxSessionCount, 5);
  EXPECT_EQ(a->ConnectParams.PageSize, 1024);
  EXPECT_EQ(db.MaxSessionCount, 5);
  std::vector<std::string> tables;
  db.GetTablesList(tables);
  EXPECT_TRUE(tables.empty());
  EXPECT_FALSE(db.TableExists("Topic"));
  db.DisconnectSession(*a);
  EXPECT_TRUE(db.IsOpen());
  // A freed slot is taken again.
  auto c = Session(Params(path));
  db.ConnectSession(*c);
  EXPECT_EQ(c->SessionID, 0);
  db.DisconnectSession(*b);
  db.DisconnectSession(*c);
  EXPECT_FALSE(db.IsOpen());
}

TEST(DiskDatabaseData, ExclusiveSessionsAreNumberedInProcessWithoutSlots) {
  ScratchDir dir;
  const std::string path = dir.File("excl.db");
  TACRDiskDatabaseData db;
  db.CreateDatabase(Params(path, 2));
  auto sessions = std::vector<std::unique_ptr<StubSession>>();
  for (int i = 0; i < 4; ++i) {
    sessions.push_back(Session(Params(path, 2), true));
    db.ConnectSession(*sessions.back());
    EXPECT_EQ(sessions.back()->SessionID, i + 1);
  }
  // More sessions than slots: the limit is the in-process one.
  EXPECT_EQ(db.GetSessionCount(), 4);
  for (auto& s : sessions) db.DisconnectSession(*s);
  EXPECT_FALSE(db.IsOpen());
}

TEST(DiskDatabaseData, SessionsBeyondTheSlotsAreRefused) {
  ScratchDir dir;
  const std::string path = dir.File("limit.db");
  TACRDiskDatabaseData db;
  db.CreateDatabase(Params(path, 2));
  auto a = Session(Params(path)), b = Session(Params(path)), c = Session(Params(path));
  db.ConnectSession(*a);
  db.ConnectSession(*b);
  EXPECT_EQ(CodeOf([&] { db.ConnectSession(*c); }), 10843);
  db.DisconnectSession(*a);
  db.ConnectSession(*c);
  EXPECT_EQ(c->SessionID, 0);
  // A second handle on the file (as another process) finds every slot taken.
  TACRDiskDatabaseData other;
  auto d = Session(Params(path));
  EXPECT_EQ(CodeOf([&] { other.ConnectSession(*d); }), 10842);
  EXPECT_FALSE(other.IsOpen());
  db.DisconnectSession(*b);
  other.ConnectSession(*d);
  EXPECT_EQ(d->SessionID, 1);
  other.DisconnectSession(*d);
  db.DisconnectSession(*c);
}

TEST(DiskDatabaseData, IsDatabaseFileAndAppendedDatabases) {
  ScratchDir dir;
  const std::string path = dir.File("db.db");
  TACRDiskDatabaseData db;
  db.Params = Params(path);
  db.CreateDatabase(Params(path));
  EXPECT_FALSE(db.IsDatabaseFile(dir.File("missing.db")));
  const std::string host = dir.File("host.bin");
  WriteAll(host, Bytes(5000, 0x5A));
  EXPECT_FALSE(db.IsDatabaseFile(host));
  EXPECT_TRUE(db.IsDatabaseFile(path));
  const std::string joined = dir.File("joined.bin");
  db.AppendDatabaseToFile(host, joined);
  EXPECT_TRUE(db.IsDatabaseFile(joined));
  // The appended database opens in place and can be cut off again.
  TACRDiskDatabaseData appended;
  auto s = Session(Params(joined));
  appended.ConnectSession(*s);
  EXPECT_EQ(s->SessionID, 0);
  appended.DisconnectSession(*s);
  appended.TruncateAtDatabase(joined);
  EXPECT_EQ(ReadAll(joined), Bytes(5000, 0x5A));
  // An empty host gives the database alone; a new file that is one of the two is refused
  // before either is cut.
  const std::string empty = dir.File("empty.bin");
  WriteAll(empty, {});
  db.AppendDatabaseToFile(empty, joined);
  EXPECT_EQ(ReadAll(joined), ReadAll(path));
  const auto database = ReadAll(path);
  EXPECT_EQ(CodeOf([&] { db.AppendDatabaseToFile(host, host); }), 10498);
  EXPECT_EQ(ReadAll(host), Bytes(5000, 0x5A));
  EXPECT_EQ(CodeOf([&] { db.AppendDatabaseToFile(host, path); }), 10498);
  EXPECT_EQ(ReadAll(path), database);
}

TEST(DiskDatabaseData, EncryptedDatabaseChecksThePassword) {
  ScratchDir dir;
  const std::string path = dir.File("enc.db");
  TACRConnectParams p = Params(path);
  p.CryptoInfo.CryptoAlgorithm = craRijndael_128;
  p.CryptoInfo.CryptoMode = acmCBC;
  p.Password = "secret";
  TACRDiskDatabaseData db;
  db.CreateDatabase(p);
  TACRDiskDatabaseData probe;
  probe.Params = p;
  EXPECT_TRUE(probe.IsEncrypted());
  EXPECT_TRUE(probe.IsPasswordValid());
  TACRDiskDatabaseData wrong;
  wrong.Params = p;
  wrong.Params.Password = "guess";
  EXPECT_TRUE(wrong.IsEncrypted());
  EXPECT_FALSE(wrong.IsPasswordValid());
  auto s = Session(wrong.Params);
  EXPECT_EQ(CodeOf([&] { wrong.ConnectSession(*s); }), 10712);
  auto ok = Session(p);
  probe.ConnectSession(*ok);
  EXPECT_EQ(probe.CryptoInfo.CryptoAlgorithm, craRijndael_128);
  probe.DisconnectSession(*ok);
}

// A table entered into the list through one handle is seen by another handle's next look.
TEST(DiskDatabaseData, ASecondHandleSeesATableTheFirstListed) {
  ScratchDir dir;
  const std::string path = dir.File("two.db");
  TACRDiskDatabaseData first, second;
  first.CreateDatabase(Params(path));
  auto a = Session(Params(path)), b = Session(Params(path));
  first.ConnectSession(*a);
  second.ConnectSession(*b);
  EXPECT_FALSE(second.TableExists("Folder"));
  first.LockTablesByte(true, 10616);
  TACRTableListEntry e;
  e.TableName = "Folder";
  e.TableID = first.TableList()->GetNextTableID();
  first.TableList()->AddTable(e);
  first.DiskPageManager()->CommitSessionPages(kSystemSessionID, true);
  first.UnlockTablesByte(true, 10617);
  EXPECT_TRUE(second.TableExists("folder"));
  TACRTableListEntry found;
  EXPECT_TRUE(second.FindTableEntry("Folder", found));
  EXPECT_EQ(found.TableID, e.TableID);
  std::vector<std::string> names;
  second.GetTablesList(names);
  EXPECT_EQ(names, std::vector<std::string>{"Folder"});
  // While one handle holds the tables byte exclusively, a reader gives up with its code.
  first.LockTablesByte(true, 10616);
  EXPECT_EQ(CodeOf([&] { second.TableExists("Folder"); }), 10614);
  first.UnlockTablesByte(true, 10617);
  EXPECT_TRUE(second.TableExists("Folder"));
  second.DisconnectSession(*b);
  first.DisconnectSession(*a);
}

}  // namespace
}  // namespace acr::test
