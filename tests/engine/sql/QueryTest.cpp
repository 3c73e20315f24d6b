// The query component on a database file: the statements the library runs on its "Folder"
// table with parameters (a value that reads as SQL stays a value), parameters found in the
// text and re-bound on a prepared statement, results opened as a dataset (read-only copies
// and live tables), and the component's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "../../support/ExpectDatasetError.h"
#include "../storage/StorageTestUtil.h"
#include "../tablehelpers/ExpectCode.h"
#include "engine/components/ACRDatabase.h"
#include "engine/components/ACRSession.h"
#include "engine/sql/ACRQuery.h"

namespace acr::test {
namespace {

using Rows = std::vector<std::string>;

class Query : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    Name = "QUERYDB" + std::to_string(++serial);
    Db.SetDatabaseName(Name);
    Db.SetDatabaseFileName(Dir.File("library.dat"));
    Db.LockParams.SetRetryCount(3);
    Db.LockParams.SetDelay(1);
    Db.CreateDatabase();
    Db.Open();
    Exec("CREATE TABLE Folder (FolderID AUTOINC, ParentID INTEGER, NewTopic INTEGER, TotalTopic INTEGER, "
         "IsUpdate BOOLEAN, FolderType INTEGER, TopicType INTEGER, Bookmark INTEGER, Title VARCHAR(250), "
         "Author VARCHAR(50), Filename VARCHAR(50), Url VARCHAR(250), LastUrl VARCHAR(250))");
    AddFolder(0, 0, "我的文库", "");
    AddFolder(1, 1, "讨论", "");
    AddFolder(1, 1, "游记", "");
    AddFolder(2, 2, "第一帖", "http://bbs.example/t?id=1");
    AddFolder(2, 2, "第二帖", "http://bbs.example/t?id=2");
    AddFolder(3, 2, "游记一", "http://bbs.example/t?id=3");
  }

  std::unique_ptr<TACRQuery> NewQuery(const std::string& sql) {
    auto q = std::make_unique<TACRQuery>();
    q->SetDatabaseName(Name);
    q->SetSQL(sql);
    return q;
  }
  void Exec(const std::string& sql) { NewQuery(sql)->ExecSQL(); }

  // The library adds a folder with an INSERT whose values are parameters.
  void AddFolder(int parent, int type, const std::string& title, const std::string& url) {
    auto q = NewQuery(
        "INSERT INTO Folder (ParentID, FolderType, Title, Url, NewTopic) VALUES (:ParentID, :FolderType, :Title, :Url, 0)");
    q->ParamByName("ParentID").AsInteger(parent);
    q->ParamByName("FolderType").AsInteger(type);
    q->ParamByName("Title").AsString(title);
    q->ParamByName("Url").AsString(url);
    q->ExecSQL();
    EXPECT_EQ(q->RowsAffected(), 1);
  }

  // The open query's rows, the named fields of each joined by tabs.
  static Rows Read(TACRQuery& q, const std::vector<std::string>& fields) {
    Rows rows;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string line;
      for (const std::string& f : fields) {
        db::TField& field = q.FieldByName(f);
        line += (line.empty() ? "" : "\t") + (field.IsNull() ? std::string("NULL") : field.AsString());
      }
      rows.push_back(line);
    }
    return rows;
  }
  Rows Select(const std::string& sql, const std::vector<std::string>& fields) {
    auto q = NewQuery(sql);
    q->Open();
    return Read(*q, fields);
  }

  ScratchDir Dir;
  std::string Name;
  TACRDatabase Db;
};

TEST_F(Query, TheLibrarysStatementsWithParameters) {
  auto byParent = NewQuery("select * from Folder where ParentID = :ParentID");
  byParent->ParamByName("ParentID").AsInteger(2);
  byParent->Open();
  EXPECT_EQ(Read(*byParent, {"FolderID", "Title"}), (Rows{"4\t第一帖", "5\t第二帖"}));
  EXPECT_EQ(byParent->Fields().Count(), 13);
  byParent->Close();

  auto byId = NewQuery("select * from Folder where FolderID = :FolderID");
  byId->ParamByName("FolderID").AsInteger(6);
  byId->Open();
  EXPECT_EQ(Read(*byId, {"Title", "Url"}), Rows{"游记一\thttp://bbs.example/t?id=3"});
  byId->Close();

  auto byUrl = NewQuery("select FolderID from Folder where Url = :Url");
  byUrl->ParamByName("Url").AsString("http://bbs.example/t?id=2");
  byUrl->Open();
  EXPECT_EQ(Read(*byUrl, {"FolderID"}), Rows{"5"});
  byUrl->Close();
  // A URL that reads as SQL is a value like any other: it finds nothing, and stored it is
  // found again; the table keeps every row.
  const std::string hostile = "http://x/'; delete from Folder; --";
  byUrl->ParamByName("Url").AsString(hostile);
  byUrl->Open();
  EXPECT_TRUE(Read(*byUrl, {"FolderID"}).empty());
  byUrl->Close();
  AddFolder(2, 2, "怪", hostile);
  byUrl->Open();
  EXPECT_EQ(Read(*byUrl, {"FolderID"}), Rows{"7"});
  byUrl->Close();
  EXPECT_EQ(Select("select FolderID from Folder", {"FolderID"}).size(), 7u);

  auto newTopic = NewQuery("Update Folder set NewTopic = :NewTopic where FolderID = :FolderID");
  newTopic->ParamByName("NewTopic").AsInteger(5);
  newTopic->ParamByName("FolderID").AsInteger(4);
  newTopic->ExecSQL();
  EXPECT_EQ(newTopic->RowsAffected(), 1);
  auto counts = NewQuery(
      "Update Folder set LastUrl = :LastUrl, NewTopic = :NewTopic, TotalTopic = :TotalTopic where FolderID = :FolderID");
  counts->ParamByName("LastUrl").AsString(hostile);
  counts->ParamByName("NewTopic").AsInteger(3);
  counts->ParamByName("TotalTopic").AsInteger(40);
  counts->ParamByName("FolderID").AsInteger(5);
  counts->ExecSQL();
  EXPECT_EQ(counts->RowsAffected(), 1);
  EXPECT_EQ(Select("select FolderID, NewTopic, TotalTopic, LastUrl from Folder where ParentID = 2",
                   {"FolderID", "NewTopic", "TotalTopic", "LastUrl"}),
            (Rows{"4\t5\tNULL\tNULL", "5\t3\t40\t" + hostile, "7\t0\tNULL\tNULL"}));

  auto underParent = NewQuery("delete from Folder where ParentID = :ParentID");
  underParent->ParamByName("ParentID").AsInteger(2);
  underParent->ExecSQL();
  EXPECT_EQ(underParent->RowsAffected(), 3);
  auto one = NewQuery("delete from Folder where FolderID = :FolderID");
  one->ParamByName("FolderID").AsInteger(2);
  one->ExecSQL();
  EXPECT_EQ(one->RowsAffected(), 1);
  EXPECT_EQ(Select("select FolderID from Folder", {"FolderID"}), (Rows{"1", "3", "6"}));
}

TEST_F(Query, TheTopicFilterOfAuthorAndPictures) {
  Exec("CREATE TABLE Topic (TopicID AUTOINC, HasPic BOOLEAN, Author VARCHAR(50))");
  Exec("INSERT INTO Topic (HasPic, Author) VALUES (TRUE, '甲'); INSERT INTO Topic (HasPic, Author) VALUES (TRUE, '乙');"
       "INSERT INTO Topic (HasPic, Author) VALUES (FALSE, '甲'); INSERT INTO Topic (HasPic, Author) VALUES (TRUE, '甲')");
  auto q = NewQuery("select TopicID from Topic where Author = :Author and HasPic = 1");
  q->ParamByName("Author").AsString("甲");
  q->Open();
  EXPECT_EQ(Read(*q, {"TopicID"}), (Rows{"1", "4"}));
}

TEST_F(Query, APreparedStatementRunsAgainWithNewValues) {
  auto q = NewQuery("select FolderID from Folder where ParentID = :ParentID order by FolderID");
  q->Prepare();
  for (int parent : {1, 2, 9, 1}) {
    q->ParamByName("ParentID").AsInteger(parent);
    q->Open();
    // Kept between runs: closing a query with parameters keeps its statement.
    EXPECT_TRUE(q->Prepared());
    const Rows expected = parent == 1 ? Rows{"2", "3"} : parent == 2 ? Rows{"4", "5"} : Rows{};
    EXPECT_EQ(Read(*q, {"FolderID"}), expected) << parent;
    q->Close();
    EXPECT_TRUE(q->Prepared());
  }
  q->UnPrepare();
  EXPECT_FALSE(q->Prepared());
  // Without parameters every open prepares the text again.
  auto plain = NewQuery("select FolderID from Folder where FolderID = 1");
  plain->Prepare();
  plain->Open();
  plain->Close();
  EXPECT_FALSE(plain->Prepared());
  plain->Open();
  EXPECT_EQ(Read(*plain, {"FolderID"}), Rows{"1"});
}

// The operands of a set operation read their table once, record by record, testing the
// records' stored values against the parameters: a run with new values tests with those.
TEST_F(Query, ASetOperationRunsAgainWithNewValues) {
  auto q = NewQuery(
      "select FolderID from Folder where ParentID < :Low union select FolderID from Folder where ParentID > :High");
  q->Prepare();
  // ParentID of folders 1 to 6: 0, 1, 1, 2, 2, 3.
  const struct {
    int low, high;
    Rows rows;
  } runs[] = {{1, 2, {"1", "6"}},
              {2, 1, {"1", "2", "3", "4", "5", "6"}},
              {0, 3, {}},
              {3, 9, {"1", "2", "3", "4", "5"}},
              {1, 2, {"1", "6"}}};
  for (const auto& run : runs) {
    q->ParamByName("Low").AsInteger(run.low);
    q->ParamByName("High").AsInteger(run.high);
    q->Open();
    Rows rows = Read(*q, {"FolderID"});
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, run.rows) << run.low << " " << run.high;
    q->Close();
  }
}

TEST_F(Query, ParametersComeFromTheText) {
  auto q = NewQuery("select FolderID from Folder where ParentID = ? and FolderType = ?");
  ASSERT_EQ(q->Params().Count(), 2);
  EXPECT_EQ(q->Params()[0].Name, "ACR_MS_Param0");
  EXPECT_EQ(q->Params()[1].Name, "ACR_MS_Param1");
  q->Params()[0].AsInteger(1);
  q->Params()[1].AsInteger(1);
  q->Open();
  EXPECT_EQ(Read(*q, {"FolderID"}), (Rows{"2", "3"}));
  // The same text again leaves the query open; a new text keeps the values of the names it shares.
  q->SetSQL(q->SQL());
  EXPECT_TRUE(q->Active());
  auto named = NewQuery("select FolderID from Folder where ParentID = :p");
  named->ParamByName("p").AsInteger(2);
  named->SetSQL("select Title from Folder where ParentID = :p and FolderType = :t");
  ASSERT_EQ(named->Params().Count(), 2);
  EXPECT_EQ(named->ParamByName("p").AsInteger(), 2);
  TACRQuery unchecked;
  unchecked.ParamCheck = false;
  unchecked.SetSQL("select * from Folder where ParentID = :p");
  EXPECT_EQ(unchecked.Params().Count(), 0);
}

TEST_F(Query, ALiveResultEditsTheTable) {
  auto q = NewQuery("select FolderID, Title from Folder where ParentID = 1");
  q->RequestLive = true;
  q->Open();
  EXPECT_FALSE(q->ReadOnly);
  q->First();
  q->Edit();
  q->FieldByName("Title").AsString("杂谈");
  q->Post();
  q->Close();
  EXPECT_EQ(Select("select Title from Folder where FolderID = 2", {"Title"}), Rows{"杂谈"});
  // Without the request the result is a read-only copy.
  auto copy = NewQuery("select FolderID, Title from Folder where ParentID = 1");
  copy->Open();
  EXPECT_TRUE(copy->ReadOnly);
}

// The folder the library has just added is found again through the value its insert took.
TEST_F(Query, LastAutoincIsTheValueThisSessionsInsertTook) {
  AddFolder(2, 2, "第三帖", "http://bbs.example/t?id=4");
  EXPECT_EQ(Select("SELECT FolderID, Title FROM Folder WHERE FolderID = LASTAUTOINC(Folder, FolderID)",
                   {"FolderID", "Title"}),
            Rows{"7\t第三帖"});
  ExpectCode(30337, [&] { Exec("SELECT * FROM Folder WHERE FolderID = LASTAUTOINC(Folder, Nope)"); });
}

// The table is rebuilt on the query's own connection: also on a database opened exclusively,
// which no second connection could reach.
TEST_F(Query, AColumnChangeRunsOnTheQuerysConnection) {
  Db.Close();
  Db.Exclusive = true;
  Db.Open();
  Exec("ALTER TABLE Folder ADD (Visits INTEGER DEFAULT 0)");
  Exec("ALTER TABLE Folder DROP (LastUrl, Bookmark)");
  EXPECT_EQ(Select("select * from Folder where ParentID = 2", {"FolderID", "Title", "Visits"}),
            (Rows{"4\t第一帖\t0", "5\t第二帖\t0"}));
  AddFolder(3, 2, "游记二", "http://bbs.example/t?id=4");
  EXPECT_EQ(Select("select FolderID, Visits from Folder where ParentID = 3", {"FolderID", "Visits"}),
            (Rows{"6\t0", "7\t0"}));
  auto all = NewQuery("select * from Folder");
  all->Open();
  EXPECT_EQ(all->Fields().Count(), 12);
}

TEST_F(Query, OnTheInMemoryDatabase) {
  auto run = [](const std::string& sql) {
    TACRQuery q;
    q.SetDatabaseName("MEMORY");
    q.SetSQL(sql);
    return q.ExecSQL();
  };
  run("CREATE TABLE QueryMemo (a INTEGER, b VARCHAR(10))");
  run("INSERT INTO QueryMemo VALUES (1, 'x'); INSERT INTO MEMORY QueryMemo VALUES (2, 'y')");
  TACRQuery q;
  q.SetDatabaseName("MEMORY");
  q.SetSQL("SELECT b FROM QueryMemo WHERE a > 1");
  q.Open();
  EXPECT_EQ(Read(q, {"b"}), Rows{"y"});
  q.Close();
  run("DROP TABLE QueryMemo");
}

TEST_F(Query, Refusals) {
  auto open = NewQuery("select * from Folder");
  open->Open();
  EXPECT_NE(quellin_test::DatasetError([&] { open->ExecSQL(); }).find("open dataset"), std::string::npos);
  ExpectCode(30142, [&] { NewQuery("x")->Open(); });
  TACRQuery empty;
  empty.SetDatabaseName(Name);
  ExpectCode(20034, [&] { empty.ExecSQL(); });
  // An SQL error passes on with its own code, and the next run parses again.
  auto bad = NewQuery("select * from Folder wher FolderID = :id");
  bad->ParamByName("id").AsInteger(1);
  ExpectCode(30166, [&] { bad->Open(); });
  EXPECT_FALSE(bad->Active());
  bad->SetSQL("select * from Folder where FolderID = :id");
  bad->ParamByName("id").AsInteger(1);
  bad->Open();
  EXPECT_EQ(Read(*bad, {"Title"}), Rows{"我的文库"});
}

// An open query's statement holds its records: neither preparing nor unpreparing goes on
// under it, and the records stay readable and the query closes as usual.
TEST_F(Query, AnOpenQueryKeepsItsStatement) {
  auto q = NewQuery("select FolderID from Folder where ParentID = :ParentID");
  q->ParamByName("ParentID").AsInteger(2);
  q->Open();
  ExpectCode(30141, [&] { q->Prepare(); });
  ExpectCode(30141, [&] { q->UnPrepare(); });
  EXPECT_TRUE(q->Prepared());
  EXPECT_EQ(Read(*q, {"FolderID"}), (Rows{"4", "5"}));
  q->Close();
  q->UnPrepare();
  EXPECT_FALSE(q->Prepared());
}

// RowsAffected: -1 until a run (also once prepared), the run's count while prepared, kept
// when the statement goes. The database's execute events come around the run: the one
// before can stop it (nothing runs), the one after sees its count.
TEST_F(Query, RowsAffectedAndTheExecuteEvents) {
  auto q = NewQuery("Update Folder set NewTopic = 1 where ParentID = :ParentID");
  q->ParamByName("ParentID").AsInteger(2);
  EXPECT_EQ(q->RowsAffected(), -1);
  q->Prepare();
  EXPECT_EQ(q->RowsAffected(), -1);
  std::vector<std::string> events;
  bool block = true;
  Db.BeforeExecuteSQL = [&](TACRQuery& sender, bool& abort) {
    if (&sender != q.get()) return;
    events.push_back("before " + std::to_string(sender.RowsAffected()));
    abort = block;
  };
  Db.AfterExecuteSQL = [&](TACRQuery& sender) {
    if (&sender == q.get()) events.push_back("after " + std::to_string(sender.RowsAffected()));
  };
  EXPECT_EQ(quellin_test::DatasetError([&] { q->ExecSQL(); }),
            "Execute SQL script is blocked by database event");
  EXPECT_EQ(q->RowsAffected(), -1);
  EXPECT_EQ(Select("select FolderID from Folder where NewTopic = 1", {"FolderID"}), Rows{});
  block = false;
  q->ExecSQL();
  EXPECT_EQ(events, (std::vector<std::string>{"before -1", "before -1", "after 2"}));
  EXPECT_EQ(q->RowsAffected(), 2);
  q->UnPrepare();
  EXPECT_EQ(q->RowsAffected(), 2);
  EXPECT_EQ(Select("select FolderID from Folder where NewTopic = 1", {"FolderID"}), (Rows{"4", "5"}));
}

}  // namespace
}  // namespace acr::test
