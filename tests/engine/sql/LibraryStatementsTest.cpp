// The statements the library runs on its "Folder" table (and the topic
// filter), each with parameters and run again with new values: a value that
// looks like SQL stays a value.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "SQLTestDatabase.h"
#include "engine/sql/ACRLocalSQLProcessor.h"
#include "engine/sql/ACRSQLParams.h"

namespace acr::test {
namespace {

using Rows = std::vector<std::string>;

// Each test gets its own store, filled by SetUp, so the ids and row counts it expects don't depend
// on other tests. Statements go through Run with bound values, and Ids reads back which folders
// are left.
class LibraryStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    RunSQL(store,
           "CREATE TABLE Folder (FolderID AUTOINC, ParentID INTEGER, NewTopic INTEGER, TotalTopic INTEGER, "
           "IsUpdate BOOLEAN, FolderType INTEGER, TopicType INTEGER, Bookmark INTEGER, Title VARCHAR(250), "
           "Author VARCHAR(50), Filename VARCHAR(50), Url VARCHAR(250), LastUrl VARCHAR(250))");
    // FolderID is left out of the INSERT, so the ids follow the order of these calls: the root is
    // 1, its two children are 2 and 3, the topics under 2 are 4 and 5, and the topic under 3 is 6.
    // The tests name rows by these numbers, so a new row belongs at the end.
    Insert(0, 0, "我的文库", "", "");
    Insert(1, 1, "讨论", "", "");
    Insert(1, 1, "游记", "", "");
    Insert(2, 2, "第一帖", "甲", "http://bbs.example/t?id=1");
    Insert(2, 2, "第二帖", "乙", "http://bbs.example/t?id=2");
    Insert(3, 2, "游记一", "甲", "http://bbs.example/t?id=3");
    RunSQL(store, "CREATE TABLE Topic (Idx INTEGER, Author VARCHAR(50), HasPic INTEGER)");
    // Rows 1 and 4 meet both halves of the topic filter. Row 2 fails on the author alone and row 3
    // on the picture alone, so dropping either condition would show.
    RunSQL(store,
           "INSERT INTO Topic VALUES (1, '甲', 1); INSERT INTO Topic VALUES (2, '乙', 1); "
           "INSERT INTO Topic VALUES (3, '甲', 0); INSERT INTO Topic VALUES (4, '甲', 1)");
  }

  // INSERT with parameters, as the library adds a row.
  void Insert(int parent, int type, const std::string& title, const std::string& author, const std::string& url) {
    Run("INSERT INTO Folder (ParentID, FolderType, Title, Author, Url, NewTopic) "
        "VALUES (:ParentID, :FolderType, :Title, :Author, :Url, 0)",
        {{"ParentID", parent}, {"FolderType", type}, {"Title", title}, {"Author", author}, {"Url", url}});
  }

  struct Param {
    std::string name;
    std::variant<int, std::string> value;
    Param(const char* n, int v) : name(n), value(v) {}
    Param(const char* n, std::string v) : name(n), value(std::move(v)) {}
  };

  // The text is passed on with its placeholders still in it. Values travel beside it in the list,
  // integers as integers and strings as strings, and the list only has to live until RunSQL
  // returns.
  RunResult Run(const std::string& sql, const std::vector<Param>& params) {
    TACRSQLParams list;
    for (const Param& p : params) {
      TACRSQLParam* item = list.Add();
      item->SetName(p.name);
      if (std::holds_alternative<int>(p.value)) {
        item->SetAsInteger(std::get<int>(p.value));
      } else {
        item->SetAsString(std::get<std::string>(p.value));
      }
    }
    return RunSQL(store, sql, &list);
  }
  // The clause is pasted into the text, so it is meant for conditions the tests write themselves.
  // With one column selected, each result row is just the id.
  Rows Ids(const std::string& where) { return RunSQL(store, "SELECT FolderID FROM Folder " + where).Rows; }

  // The library keeps its folders in a database file.
  SQLTestDatabase store{SQLTestDatabase::Disk};
};

TEST_F(LibraryStatements, SelectUpdateAndDeleteWithParameters) {
  EXPECT_EQ(Ids(""), (Rows{"1", "2", "3", "4", "5", "6"}));
  RunResult children = Run("select * from Folder where ParentID = :ParentID", {{"ParentID", 2}});
  ASSERT_EQ(children.Rows.size(), 2u);
  EXPECT_EQ(children.Columns.size(), 13u);
  EXPECT_EQ(Run("select Title from Folder where FolderID = :FolderID", {{"FolderID", 4}}).Rows, Rows{"第一帖"});
  EXPECT_EQ(Run("select FolderID from Folder where Url = :Url", {{"Url", std::string("http://bbs.example/t?id=3")}}).Rows,
            Rows{"6"});
  // A URL that reads as SQL is a value like any other.
  const std::string hostile = "http://x/'; delete from Folder; --";
  // No folder has this URL yet, so an empty result shows that the quote did not end the value and
  // change the condition.
  EXPECT_TRUE(Run("select FolderID from Folder where Url = :Url", {{"Url", hostile}}).Rows.empty());
  Insert(2, 2, "怪", "丙", hostile);
  EXPECT_EQ(Run("select FolderID from Folder where Url = :Url", {{"Url", hostile}}).Rows, Rows{"7"});
  // Seven rows means the "delete from Folder" inside the value was stored as text and did not run.
  EXPECT_EQ(Ids("").size(), 7u);
  // Row 4 was inserted with NewTopic 0, so this sets the value it already has. The count is still
  // 1 because it covers matched rows, not changed ones.
  EXPECT_EQ(Run("Update Folder set NewTopic = :NewTopic where FolderID = :FolderID", {{"NewTopic", 0}, {"FolderID", 4}})
                .RowsAffected,
            1);
  EXPECT_EQ(Run("Update Folder set LastUrl = :LastUrl, NewTopic = :NewTopic, TotalTopic = :TotalTopic "
                "where FolderID = :FolderID",
                {{"LastUrl", hostile}, {"NewTopic", 3}, {"TotalTopic", 40}, {"FolderID", 5}})
                .RowsAffected,
            1);
  // A result row is one string with its columns joined by tabs.
  EXPECT_EQ(RunSQL(store, "SELECT LastUrl, NewTopic, TotalTopic FROM Folder WHERE FolderID = 5").Rows,
            Rows{hostile + "\t3\t40"});
  // The children of 2 are now 4, 5 and the added 7, hence three rows. Deleting 2 itself then
  // leaves 1, 3 and 6.
  EXPECT_EQ(Run("delete from Folder where ParentID = :ParentID", {{"ParentID", 2}}).RowsAffected, 3);
  EXPECT_EQ(Run("delete from Folder where FolderID = :FolderID", {{"FolderID", 2}}).RowsAffected, 1);
  EXPECT_EQ(Ids(""), (Rows{"1", "3", "6"}));
  // The topic filter of the library's author and picture toggles.
  EXPECT_EQ(Run("select Idx from Topic where Author = :Author and HasPic = 1", {{"Author", std::string("甲")}}).Rows,
            (Rows{"1", "4"}));
}

TEST_F(LibraryStatements, OnePreparedStatementRunsWithEachNewValue) {
  TACRQueryContext context = store.Components().Context;
  TACRLocalSQLProcessor processor(nullptr, &context);
  processor.SQL = "select FolderID from Folder where ParentID = :ParentID order by FolderID";
  TACRSQLParam* parent = processor.GetParams().Add();
  parent->SetName("ParentID");
  // The values cover several rows (1 gives 2 and 3), no rows (9), a repeat after an empty result
  // (2) and single rows (0 gives 1, 3 gives 6), so rows left over from an earlier run would show.
  for (int value : {1, 2, 9, 2, 0, 3}) {
    parent->SetAsInteger(value);
    processor.ExecSQL();
    // The dataset is asked for again after each run instead of being kept from the run before.
    TACRSQLDataSet* result = processor.GetLastCommand()->GetResultDataset();
    Rows rows;
    TACRVariant v;
    for (result->First(); !result->Eof(); result->Next()) {
      result->GetFieldValue(0, v);
      rows.push_back(shell::ValueText(v));
    }
    // The expected rows come from a separate statement with the number written into its text, so
    // the reused processor is checked against a fresh one.
    EXPECT_EQ(rows, Ids("WHERE ParentID = " + std::to_string(value) + " ORDER BY FolderID")) << value;
  }
  EXPECT_FALSE(processor.FirstRun);
}

}  // namespace
}  // namespace acr::test
