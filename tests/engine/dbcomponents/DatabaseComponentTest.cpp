/*
 * Drives TACRDatabase through its settings, connecting and disconnecting, creating and deleting
 * databases, encryption and read-only files. The disk tests share a fixture that prepares a
 * component on a file in a scratch folder, and several put a second component on the same file to
 * see how one's use of it binds the other. Refusals are checked in two ways: DatasetError hands
 * back the message of a dataset error, while ExpectCode expects a given engine code and hands back
 * the text. The last test does the deletion check for a database in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../../support/ExpectDatasetError.h"
#include "../storage/StorageTestUtil.h"
#include "../tablehelpers/ExpectCode.h"
#include "engine/components/ACRDatabase.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/components/ACRSession.h"
#include "engine/components/ACRTable.h"
#include "platform/dataset/DBError.h"

namespace acr::test {
namespace {

using quellin_test::DatasetError;

// The cases show two treatments of a value out of range: most settings move it to the nearest
// bound, while the lock parameters ignore it and keep what they had. One component serves every
// case, so order matters: "Delay -1 ignored" expects the initial 16 and has to run before "Delay 0
// taken" changes it.
TEST(DatabaseSettings, SettersKeepTheirValuesInsideTheEnginesBounds) {
  TACRDatabase d;
  struct Case {
    const char* what;
    std::function<void(int32_t)> set;
    std::function<int32_t()> get;
    int32_t given, kept;
  };
  const std::vector<Case> cases = {
      {"PageSize low", [&](int32_t v) { d.Options.SetPageSize(v); }, [&] { return d.Options.PageSize(); }, 100, 128},
      {"PageSize high", [&](int32_t v) { d.Options.SetPageSize(v); }, [&] { return d.Options.PageSize(); }, 70000,
       65535},
      {"ExtentPageCount low", [&](int32_t v) { d.Options.SetExtentPageCount(v); },
       [&] { return d.Options.ExtentPageCount(); }, 2, 4},
      {"ExtentPageCount high", [&](int32_t v) { d.Options.SetExtentPageCount(v); },
       [&] { return d.Options.ExtentPageCount(); }, 101, 100},
      {"MaxSessionCount low", [&](int32_t v) { d.Options.SetMaxSessionCount(v); },
       [&] { return d.Options.MaxSessionCount(); }, 0, 1},
      {"MaxSessionCount high", [&](int32_t v) { d.Options.SetMaxSessionCount(v); },
       [&] { return d.Options.MaxSessionCount(); }, 2000000, 1000000},
      {"RandomSearchRetryCount high", [&](int32_t v) { d.Options.SetRandomSearchRetryCount(v); },
       [&] { return d.Options.RandomSearchRetryCount(); }, 1000, 100},
      {"RetryCount 0 ignored", [&](int32_t v) { d.LockParams.SetRetryCount(v); },
       [&] { return d.LockParams.RetryCount(); }, 0, 20000},
      {"Delay -1 ignored", [&](int32_t v) { d.LockParams.SetDelay(v); }, [&] { return d.LockParams.Delay(); }, -1,
       16},
      {"Delay 0 taken", [&](int32_t v) { d.LockParams.SetDelay(v); }, [&] { return d.LockParams.Delay(); }, 0, 0},
  };
  for (const Case& c : cases) {
    c.set(c.given);
    EXPECT_EQ(c.get(), c.kept) << c.what;
  }
}

TEST(DatabaseSettings, KeySizeAndPasswordHaveNoBuiltInSecret) {
  TACRDatabase d;
  EXPECT_EQ(d.CryptoParams.Password(), "");  // no password comes built in
  EXPECT_EQ(d.CryptoParams.KeySize(), 56);
  d.CryptoParams.SetPassword("secret");
  d.CryptoParams.SetKeySize(56);  // taking a key size empties the password
  EXPECT_EQ(d.CryptoParams.Password(), "");
  // 57 is just above the accepted 56 and -1 is below zero; both are refused, and the size read at
  // the end is still 56.
  for (int32_t bad : {57, -1}) {
    std::string text = ExpectCode(10720, [&] { d.CryptoParams.SetKeySize(bad); });
    EXPECT_NE(text.find("invalid KeySize = " + std::to_string(bad)), std::string::npos) << text;
  }
  // The password is set after the last change of key size, since an accepted key size would empty
  // it again.
  d.CryptoParams.SetPassword("again");
  TACRCryptoInfo info = d.CryptoParams.ToCryptoInfo();
  EXPECT_EQ(info.Password, "again");
  EXPECT_EQ(info.KeySize, 56);
}

TEST(DatabaseComponent, NewComponentsHaveUniqueNamesAndTheDefaultSession) {
  TACRDatabase a, b;
  // rfind with start 0 can match at the beginning alone, so this tests the prefix; what follows it
  // differs between components.
  EXPECT_EQ(a.DatabaseName().rfind("DovavizivDB_", 0), 0u);
  EXPECT_NE(a.DatabaseName(), b.DatabaseName());
  EXPECT_EQ(a.Session(), &DefaultSession());
  EXPECT_EQ(a.SessionName(), "Default");
  EXPECT_DOUBLE_EQ(a.FormatVersion(), 4.97);
}

class DiskDatabase : public ::testing::Test {
 protected:
  void SetUp() override { Prepare(Db, "Lib", Dir.File("lib.dat")); }
  // Static and given its component, so tests can prepare further ones on the same file. Three
  // retries with a delay of 1, in place of the initial 20000 and 16, keep a lock that cannot be
  // had from holding up the run.
  static void Prepare(TACRDatabase& d, const std::string& name, const std::string& file) {
    d.SetDatabaseName(name);
    d.SetDatabaseFileName(file);
    d.LockParams.SetRetryCount(3);
    d.LockParams.SetDelay(1);
  }
  // Declared before Db, so Db is destroyed first, while the folder object still exists.
  ScratchDir Dir;
  TACRDatabase Db;
};

TEST_F(DiskDatabase, OpenCountsUsesAndCloseEndsThemAll) {
  Db.CreateDatabase();
  EXPECT_TRUE(Db.Exists());
  // The handlers are attached after CreateDatabase, so the log holds what Open and Close raise.
  // They refer to this local log, which goes before the fixture's Db does, so the database must be
  // closed within the test.
  std::vector<std::string> log;
  Db.BeforeConnect = [&](TACRDatabase&) { log.push_back("BeforeConnect"); };
  Db.AfterConnect = [&](TACRDatabase&) { log.push_back("AfterConnect"); };
  Db.BeforeDisconnect = [&](TACRDatabase&) { log.push_back("BeforeDisconnect"); };
  Db.AfterDisconnect = [&](TACRDatabase&) { log.push_back("AfterDisconnect"); };
  Db.Open();
  Db.Open();
  EXPECT_EQ(Db.RefCount(), 2);
  EXPECT_DOUBLE_EQ(Db.FormatVersion(), Db.Handle()->GetDatabaseVersion());
  // One Close ends both uses. The second Open merely raised the count, which is why each event
  // appears once in the log.
  Db.Close();
  EXPECT_FALSE(Db.Connected());
  EXPECT_EQ(Db.RefCount(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "AfterConnect", "BeforeDisconnect", "AfterDisconnect"}));
}

TEST_F(DiskDatabase, OperationsThatNeedAClosedOrAnOpenDatabaseSaySo) {
  Db.CreateDatabase();
  Db.Open();
  EXPECT_NE(DatasetError([&] { Db.CreateDatabase(); }).find("Cannot perform this operation on an open database"),
            std::string::npos);
  Db.Close();
  EXPECT_NE(DatasetError([&] { Db.StartTransaction(); }).find("Database is not opened"), std::string::npos);
  // DropMode is on while the name is emptied and off again before Open, so the missing name is met
  // by Open itself.
  Db.DropMode = true;
  Db.SetDatabaseName("");
  Db.DropMode = false;
  EXPECT_NE(DatasetError([&] { Db.Open(); }).find("Database name missing"), std::string::npos);
}

// A database with one table `name` (ID integer) made through `d`, which is closed again.
void MakeTable(TACRDatabase& d, const char* name = "T") {
  // The cursor works on the handle of the open connection, so the table has to be made between
  // Open and Close. Pass a database that is not in use: Close ends every use of it, not just the
  // one begun here.
  d.Open();
  TACRLocalCursor c;
  c.Session = d.Handle();
  c.TableName = name;
  TACRFieldDefs fields;
  TACRFieldDef* f = fields.AddDef();
  f->Name = "ID";
  f->SetFieldType(aftInteger, 0);
  c.CreateTable(fields, TACRIndexDefs(), TACRConstraintDefs());
  d.Close();
}

TEST_F(DiskDatabase, TableExistsConnectsForTheQuestionOnlyAndReportsAFailureToConnect) {
  Db.CreateDatabase();
  MakeTable(Db, "Folder");
  // The table was made as "Folder", so names are matched without regard to case.
  EXPECT_TRUE(Db.TableExists("folder"));
  EXPECT_FALSE(Db.TableExists("Topic"));
  EXPECT_FALSE(Db.TableExists(""));
  EXPECT_FALSE(Db.Connected());  // left as it was

  TACRDatabase missing;
  // The folder "nowhere" was not created, so there is no file to connect to.
  Prepare(missing, "Missing", Dir.File("nowhere/none.dat"));
  EXPECT_THROW(missing.TableExists("Folder"), EACRException);  // never "no such table"
  EXPECT_FALSE(missing.Connected());
}

TEST_F(DiskDatabase, AnEncryptedDatabaseNeedsAPassword) {
  Db.CryptoParams.CryptoAlgorithm = craRijndael_128;
  // The refusal must come before a file is made, which the next check confirms.
  ExpectCode(20151, [&] { Db.CreateDatabase(); });
  EXPECT_FALSE(std::filesystem::exists(Dir.File("lib.dat")));
  Db.CryptoParams.SetPassword("p4ss");
  Db.CreateDatabase();
  Db.Open();
  EXPECT_TRUE(Db.Handle()->IsEncrypted());
  Db.Close();
  // The file is encrypted by now; emptying the component's password makes Open fail with the same
  // code that CreateDatabase gave, and leaves it disconnected.
  Db.CryptoParams.SetPassword("");
  ExpectCode(20151, [&] { Db.Open(); });
  EXPECT_FALSE(Db.Connected());
}

TEST_F(DiskDatabase, DeleteIsRefusedWhileInUseAndReportsTheFileSystemsRefusal) {
  Db.CreateDatabase();
  // A second component under its own name holds the file open, so the use that blocks the deletion
  // is not Db's own.
  TACRDatabase user;
  Prepare(user, "User", Dir.File("lib.dat"));
  user.Open();
  std::string text = ExpectCode(11747, [&] { Db.DeleteDatabase(); });
  EXPECT_NE(text.find("'Lib' is used by other sessions"), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::exists(Dir.File("lib.dat")));
  user.Close();
  // Stands in for a journal left beside the database. The stream is a temporary, closed at the end
  // of this statement, so the file is complete before DeleteDatabase has to remove both.
  std::ofstream(Dir.File("lib.dat-journal")) << "left by a commit that died";
  Db.DeleteDatabase();
  EXPECT_FALSE(std::filesystem::exists(Dir.File("lib.dat")));
  EXPECT_FALSE(std::filesystem::exists(Dir.File("lib.dat-journal")));

  // A name the file system will not remove (a folder that is not empty).
  std::filesystem::create_directories(Dir.File("busy.dat/inside"));
  TACRDatabase busy;
  Prepare(busy, "Busy", Dir.File("busy.dat"));
  ExpectCode(20150, [&] { busy.DeleteDatabase(); });
}

// The open file's own shape comes back into Options, whatever the component asked.
TEST_F(DiskDatabase, OpeningReadsTheFilesOptionsBack) {
  Db.Options.SetPageSize(8192);
  Db.Options.SetMaxSessionCount(50);
  Db.Options.SetExtentPageCount(16);
  Db.CreateDatabase();
  // This component is given none of the three options, so the values found after Open can come
  // only from the file.
  TACRDatabase other;
  Prepare(other, "Other", Dir.File("lib.dat"));
  other.Open();
  EXPECT_EQ(other.Options.PageSize(), 8192);
  EXPECT_EQ(other.Options.MaxSessionCount(), 50);
  EXPECT_EQ(other.Options.ExtentPageCount(), 16);
}

// The engine opens a file it cannot write read-only; the component, and every session that
// joins the file after it, is read-only then, and a dataset refuses changes up front instead
// of failing at the write.
TEST_F(DiskDatabase, AFileOpenedReadOnlyMakesTheDatabaseReadOnly) {
  Db.CreateDatabase();
  MakeTable(Db);
  namespace fs = std::filesystem;
  // Depends on the account being bound by file permissions; a superuser on Linux can write to the
  // file regardless.
  fs::permissions(Dir.File("lib.dat"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  TACRDatabase second;
  Prepare(second, "Second", Dir.File("lib.dat"));
  // Db opens first and stays open while the second joins, so both cases are covered: opening the
  // file and joining it when already read-only.
  for (TACRDatabase* d : {&Db, &second}) {
    d->Open();
    EXPECT_TRUE(d->ReadOnly) << d->DatabaseName();
    TACRTable t;
    t.SetDatabaseName(d->DatabaseName());
    t.SetTableName("T");
    t.Open();
    // Append itself is refused, before a field is set or a record posted.
    EXPECT_NE(DatasetError([&] { t.Append(); }).find("Cannot modify a read-only dataset"), std::string::npos);
  }
  second.Close();
  Db.Close();
  // Both are closed before writing is allowed again, so the next opening meets a file that can be
  // written and the read-only state has to come from the component.
  fs::permissions(Dir.File("lib.dat"), fs::perms::owner_write, fs::perm_options::add);

  // Asked for by the first: the one that joins is held to it too.
  Db.ReadOnly = true;
  Db.Open();
  second.Open();
  EXPECT_TRUE(second.ReadOnly);
}

TEST(MemoryDatabase, DeletingAnInMemoryDatabaseInUseIsRefused) {
  TACRDatabase d;
  d.SetDatabaseName("MEMDB_COMPONENT");
  d.SetInMemory(true);
  d.CreateDatabase();
  EXPECT_TRUE(d.Exists());
  d.Open();
  TACRSession second;  // one session refuses two components of one name
  second.SetSessionName("Second");
  TACRDatabase other(&second);
  other.SetDatabaseName("MEMDB_COMPONENT");
  other.SetInMemory(true);
  // The second component has not opened anything; the deletion is refused because the first still
  // uses the database of that name. Once it closes, the same call succeeds, although another
  // component created the database.
  ExpectCode(11747, [&] { other.DeleteDatabase(); });
  d.Close();
  other.DeleteDatabase();
  EXPECT_FALSE(other.Exists());
}

}  // namespace
}  // namespace acr::test
