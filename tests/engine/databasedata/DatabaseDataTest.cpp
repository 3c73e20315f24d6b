/*
 * Checks how one database object hands out session numbers and shares its tables, and how the
 * process-wide registry finds database objects. Tables are held by shared pointers: the database
 * keeps one, callers may keep others, and a table lives until the last is gone. Names are matched
 * through a hash that ignores case, so a pair of colliding names tests that the names themselves
 * are compared too.
 */
#include <gtest/gtest.h>

#include "../cursorbase/StubCursor.h"
#include "../sessionbases/StubSession.h"
#include "RegistryDatabase.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/tables/ACRDatabaseData.h"

namespace acr::test {
namespace {

// CreateTableData is called when a lookup finds no table. It has to add the new table through
// AddTableData, or the next lookup would create another; created counts how often this happened.
class TestDatabase : public TACRDatabaseData {
 public:
  void LoadFromStream(TACRStream&) override {}
  void SaveToStream(TACRStream&) override {}
  std::shared_ptr<TACRTableData> CreateTableData(TACRCursor& cursor) override {
    auto t = std::make_shared<StubTableData>();
    t->TableName = cursor.TableName;
    AddTableData(t);
    ++created;
    return t;
  }
  int created = 0;
};

TEST(DatabaseData, FreeSessionNumbers) {
  TestDatabase db;
  EXPECT_EQ(db.GetFreeSessionID(), 1);
  StubSession s1, s2, s4;
  s1.SessionID = 1;
  s2.SessionID = 2;
  s4.SessionID = 4;
  // Connected in descending order, so the gap at 3 must be found whatever the order of the
  // sessions.
  for (auto* s : {&s4, &s2, &s1}) db.ConnectSession(*s);
  EXPECT_EQ(db.GetFreeSessionID(), 3);
  EXPECT_EQ(db.GetSessionCount(), 3);
  db.DisconnectSession(s1);
  EXPECT_EQ(db.GetFreeSessionID(), 1);
}

TEST(DatabaseData, TablesAreSharedByNameIgnoringCase) {
  TestDatabase db;
  StubCursor a, b;
  a.TableName = "Folder";
  b.TableName = "FOLDER";
  auto t1 = db.GetTableData(a);
  auto t2 = db.GetTableData(b);
  EXPECT_EQ(t1, t2);
  EXPECT_EQ(db.created, 1);
  EXPECT_TRUE(db.TableExists("folder"));
  EXPECT_FALSE(db.TableExists(""));
  std::vector<std::string> names;
  db.GetTablesList(names);
  // The list shows the spelling of the cursor that opened the table first.
  EXPECT_EQ(names, std::vector<std::string>{"Folder"});
  db.RemoveTableData(t1.get());
  EXPECT_EQ(db.FindTableData(a), nullptr);
  EXPECT_NE(t1->TableName, "");  // whoever still holds it keeps it alive
}

TEST(DatabaseData, ObjectIDsRunFromOne) {
  TestDatabase db;
  EXPECT_EQ(db.GetNextObjectID(), 1);
  EXPECT_EQ(db.GetNextObjectID(), 2);
}

// Two names with one hash (the engine's CRC-32 of the upper-cased name).
constexpr const char* kName = "AAAAAAAA";
constexpr const char* kCollidingName = "M]GM@OGA";

TEST(DatabaseData, SessionNumbersAreReusedSmallestFirst) {
  TestDatabase db;
  StubSession s[4];
  // Asking for a number does not reserve it; only connecting the session does. Without the
  // connect, the next turn would get the same number.
  for (auto& session : s) {
    session.SessionID = db.GetFreeSessionID();
    db.ConnectSession(session);
  }
  EXPECT_EQ(s[3].SessionID, 4);
  db.DisconnectSession(s[1]);
  db.DisconnectSession(s[2]);
  // Sessions 1 and 4 remain, so 2 and 3 are free and the smaller comes first.
  EXPECT_EQ(db.GetFreeSessionID(), 2);
  StubSession again;
  again.SessionID = db.GetFreeSessionID();
  db.ConnectSession(again);
  EXPECT_EQ(db.GetFreeSessionID(), 3);
}

TEST(DatabaseData, TablesWithOneHashAreToldApartByName) {
  // If the hashes ever differed, the rest would pass without testing a collision, so the test
  // stops here in that case.
  ASSERT_EQ(GetNameHash(kName, true), GetNameHash(kCollidingName, true));
  TestDatabase db;
  StubCursor a, b;
  a.TableName = kName;
  b.TableName = kCollidingName;
  auto first = db.GetTableData(a);
  // FindTableData only looks, while GetTableData below creates the table it does not find.
  EXPECT_EQ(db.FindTableData(b), nullptr);
  EXPECT_FALSE(db.TableExists(kCollidingName));
  auto second = db.GetTableData(b);
  EXPECT_NE(first, second);
  EXPECT_EQ(db.created, 2);
  EXPECT_EQ(db.FindTableData(b)->TableName, kCollidingName);
}

TEST(DatabaseRegistry, LookupsFindTheRightKindAndName) {
  std::u16string file = u"/data/Library.ACR";
  // The disk database has to be registered before the in-memory one of the same name, because one
  // case expects the first registered.
  auto disk = Registered("LIBRARY", file);
  auto memory = Registered("library", {}, true, false);
  auto temp = Registered("TEMPDB", {}, false, true);
  auto colliding = Registered(kCollidingName, {}, true, false);
  {
    // The cases hold shared pointers to the databases. The enclosing block ends their life, so
    // that temp has a single owner when its use count is checked.
    struct Case {
      const char* what;
      bool inMemory, temporary;
      std::string name;
      std::u16string file;
      std::shared_ptr<TACRDatabaseData> expected;
    } cases[] = {
        {"in-memory by name, not the disk one", true, false, "Library", {}, memory},
        {"disk by file", false, false, "", file, disk},
        {"file names keep their case", false, false, "", u"/data/library.acr", nullptr},
        {"any kind by name: the first registered", false, false, "library", {}, disk},
        {"temporary by name", false, true, "tempdb", {}, temp},
        {"temporary is not in memory", true, false, "TEMPDB", {}, nullptr},
        {"one hash, another name", true, false, kName, {}, nullptr},
        {"the colliding name itself", true, false, kCollidingName, {}, colliding},
    };
    for (const Case& c : cases)
      EXPECT_EQ(FindDatabaseData(c.inMemory, c.temporary, c.name, c.file), c.expected) << c.what;
  }
  // A destroyed object leaves the registry.
  ASSERT_EQ(temp.use_count(), 1);
  temp.reset();
  EXPECT_EQ(FindDatabaseData(false, true, "TEMPDB", {}), nullptr);
}

TEST(DatabaseData, ClosingAllTablesEmptiesTheList) {
  TestDatabase db;
  StubCursor a, b;
  a.TableName = "One";
  b.TableName = "Two";
  // A weak pointer does not keep the table alive, so its expiry shows that CloseAllTables released
  // the last owner.
  std::weak_ptr<TACRTableData> one = db.GetTableData(a);
  db.GetTableData(b);
  db.CloseAllTables();
  std::vector<std::string> names;
  db.GetTablesList(names);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(one.expired());
}

}  // namespace
}  // namespace acr::test
