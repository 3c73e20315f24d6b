#include <gtest/gtest.h>

#include "../cursorbase/StubCursor.h"
#include "../sessionbases/StubSession.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/tables/ACRDatabaseData.h"

namespace acr::test {
namespace {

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

}  // namespace
}  // namespace acr::test
