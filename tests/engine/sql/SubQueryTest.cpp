// Sub-queries in expressions: scalar values, [NOT] IN and [NOT] EXISTS in
// WHERE, select lists and data changes; one run per run of the statement;
// a prepared statement runs its sub-queries again with the new parameter values.
#include <gtest/gtest.h>

#include <string>

#include "../tablehelpers/ExpectCode.h"
#include "SQLTestDatabase.h"
#include "engine/sql/ACRLocalSQLProcessor.h"

namespace acr::test {
namespace {

using Rows = std::vector<std::string>;

class SubQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    Run("CREATE TABLE t (id INTEGER, v INTEGER, name VARCHAR(10))");
    Run("CREATE TABLE u (k INTEGER, w INTEGER)");
    Run("CREATE TABLE e (k INTEGER)");
    Run("INSERT INTO t VALUES (1, 10, 'a'); INSERT INTO t VALUES (2, 20, 'b'); INSERT INTO t VALUES (3, NULL, 'c');"
        "INSERT INTO t VALUES (4, 20, 'A')");
    Run("INSERT INTO u VALUES (1, 20); INSERT INTO u VALUES (2, 20); INSERT INTO u VALUES (4, NULL)");
  }
  RunResult Run(const std::string& sql) { return RunSQL(db, sql); }
  Rows Query(const std::string& sql) { return Run(sql).Rows; }

  SQLTestDatabase db{SQLTestDatabase::Disk};
};

TEST_F(SubQuery, ScalarInAndExists) {
  struct Case {
    const char* sql;
    Rows rows;
  } cases[] = {
      {"SELECT id FROM t WHERE v = (SELECT MAX(w) FROM u)", {"2", "4"}},
      {"SELECT id, (SELECT COUNT(*) FROM u) AS n FROM t WHERE id < 3", {"1\t3", "2\t3"}},
      {"SELECT id FROM t WHERE id IN (SELECT k FROM u)", {"1", "2", "4"}},
      {"SELECT id FROM t WHERE id NOT IN (SELECT k FROM u)", {"3"}},
      {"SELECT id FROM t WHERE v IN (SELECT w FROM u WHERE k > 1)", {"2", "4"}},
      // A NULL left operand is found by neither form; a NULL of the result matches nothing.
      {"SELECT id FROM t WHERE v NOT IN (SELECT w FROM u)", {"1"}},
      // The result is searched exactly: text case counts.
      {"SELECT id FROM t WHERE name IN (SELECT name FROM t WHERE id = 4)", {"4"}},
      {"SELECT id FROM t WHERE id IN (SELECT k FROM e)", {}},
      {"SELECT id FROM t WHERE id NOT IN (SELECT k FROM e)", {"1", "2", "3", "4"}},
      {"SELECT id FROM t WHERE EXISTS (SELECT k FROM u WHERE w = 20)", {"1", "2", "3", "4"}},
      {"SELECT id FROM t WHERE EXISTS (SELECT k FROM u WHERE 1 = 0)", {}},
      {"SELECT id FROM t WHERE NOT EXISTS (SELECT k FROM e) AND id > 2", {"3", "4"}},
      {"SELECT id FROM t WHERE id IN (SELECT k FROM u WHERE k IN (SELECT id FROM t WHERE v = 20))", {"2", "4"}},
      {"SELECT COUNT(*) FROM t WHERE id IN (SELECT k FROM u)", {"3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Query(c.sql), c.rows);
  }
  ExpectCode(10848, [&] { Run("SELECT id FROM t WHERE v = (SELECT k FROM e)"); });
  ExpectCode(10849, [&] { Run("SELECT id FROM t WHERE v = (SELECT k FROM u)"); });
}

TEST_F(SubQuery, RunsOncePerRunOfItsStatement) {
  // Had the sub-query run for each row, each row would see the previous row's new value.
  EXPECT_EQ(Run("UPDATE u SET k = (SELECT MAX(k) FROM u) + 1").RowsAffected, 3);
  EXPECT_EQ(Query("SELECT k, w FROM u"), (Rows{"5\t20", "5\t20", "5\tNULL"}));
  EXPECT_EQ(Run("DELETE FROM t WHERE id IN (SELECT id FROM t WHERE v = 20)").RowsAffected, 2);
  EXPECT_EQ(Query("SELECT id FROM t"), (Rows{"1", "3"}));
}

TEST_F(SubQuery, APreparedStatementRunsItsSubQueriesAgain) {
  TACRQueryContext context = db.Components().Context;
  TACRLocalSQLProcessor processor(nullptr, &context);
  processor.SQL =
      "SELECT id FROM t WHERE id IN (SELECT k FROM u WHERE k >= :low) AND v < (SELECT MAX(v) + :add FROM t) "
      "AND EXISTS (SELECT k FROM u WHERE k = :low)";
  TACRSQLParam* low = processor.GetParams().Add();
  low->SetName("low");
  TACRSQLParam* add = processor.GetParams().Add();
  add->SetName("add");
  auto rows = [&] {
    processor.ExecSQL();
    return ResultRows(*processor.GetLastCommand()->GetResultDataset());
  };
  low->SetAsInteger(1);
  add->SetAsInteger(1);
  EXPECT_EQ(rows(), (Rows{"1", "2", "4"}));
  low->SetAsInteger(2);
  add->SetAsInteger(0);
  EXPECT_EQ(rows(), (Rows{}));
  add->SetAsInteger(1);
  EXPECT_EQ(rows(), (Rows{"2", "4"}));
  low->SetAsInteger(3);
  EXPECT_EQ(rows(), (Rows{}));
  // Equal values, changed data: the sub-queries read the tables again.
  Run("INSERT INTO u VALUES (3, 0)");
  EXPECT_EQ(rows(), (Rows{"4"}));
}

}  // namespace
}  // namespace acr::test
