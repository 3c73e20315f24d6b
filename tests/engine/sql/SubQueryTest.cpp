// Sub-queries in expressions: scalar values, [NOT] IN and [NOT] EXISTS in
// WHERE, select lists and data changes; one run per run of the statement;
// a prepared statement runs its sub-queries again with the new parameter values;
// IN over an indexed column looks its values up in the index and finds what a scan finds.
#include <gtest/gtest.h>

#include <string>

#include "../tablehelpers/ExpectCode.h"
#include "SQLTestDatabase.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/sql/ACRLocalSQLProcessor.h"
#include "engine/tables/ACRTableData.h"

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
      // Over an empty result IN is false and NOT IN true for every left operand, NULL included.
      {"SELECT id FROM t WHERE v IN (SELECT k FROM e)", {}},
      {"SELECT id FROM t WHERE v NOT IN (SELECT k FROM e)", {"1", "2", "3", "4"}},
      {"SELECT id FROM t WHERE EXISTS (SELECT k FROM u WHERE w = 20)", {"1", "2", "3", "4"}},
      {"SELECT id FROM t WHERE EXISTS (SELECT k FROM u WHERE 1 = 0)", {}},
      {"SELECT id FROM t WHERE NOT EXISTS (SELECT k FROM e) AND id > 2", {"3", "4"}},
      {"SELECT id FROM t WHERE id IN (SELECT k FROM u WHERE k IN (SELECT id FROM t WHERE v = 20))",
       {"2", "4"}},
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

TEST_F(SubQuery, InOverAnIndexedColumnFindsWhatAScanFinds) {
  // p and q hold the same rows; only p has indexes. Values repeat, and some are NULL.
  const char* columns = " (id INTEGER, k INTEGER, d DOUBLE, s VARCHAR(10), n VARCHAR(10))";
  Run(std::string("CREATE TABLE p") + columns + "; CREATE TABLE q" + columns);
  Run("CREATE INDEX pk ON p (k); CREATE INDEX pd ON p (d DESC); CREATE INDEX ps ON p (s); "
      "CREATE INDEX pn ON p (n NOCASE)");
  for (int i = 0; i < 120; ++i) {
    const std::string k = i % 17 == 0 ? "NULL" : std::to_string(i % 50);
    const std::string d = i % 13 == 0 ? "NULL" : std::to_string(i % 40) + ".0 / 2";
    const std::string text = i % 11 == 0 ? "NULL" : "'" + std::string(i % 2 ? "v" : "V") + std::to_string(i % 30) + "'";
    for (const char* table : {"p", "q"})
      Run(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(i) + ", " + k + ", " + d + ", " +
          text + ", " + text + ")");
  }
  Run("CREATE TABLE w (a INTEGER, f DOUBLE, t VARCHAR(20))");
  Run("INSERT INTO w VALUES (3, 2.0, 'v3'); INSERT INTO w VALUES (3, 7.0, 'v4'); INSERT INTO w VALUES (NULL, NULL, NULL);"
      "INSERT INTO w VALUES (7, 2.5, 'v7'); INSERT INTO w VALUES (49, 7.0, 'x'); INSERT INTO w VALUES (1000, 0.5, '7')");
  auto keep = db.OpenTable("p");
  TACRTableData& p = *dynamic_cast<TACRLocalCursor&>(*keep->Cursor()).TableData;
  const TACRScanPath lookup = TACRScanPath::KeyList, scan = TACRScanPath::Full;
  struct Case {
    const char* where;
    TACRScanPath path;
  } cases[] = {
      {"k IN (SELECT a FROM w)", lookup},
      {"k IN (SELECT a FROM w) AND id > 100", lookup},
      {"k IN (SELECT a FROM w WHERE a > 5000)", lookup},
      // 2.0 and 7.0 are integers' values; 2.5 and 0.5 are none, so the column is read whole.
      {"k IN (SELECT f FROM w WHERE f > 1 AND f <> 2.5)", lookup},
      {"k IN (SELECT f FROM w)", scan},
      {"d IN (SELECT a FROM w)", lookup},
      {"d IN (SELECT f FROM w)", lookup},
      // Text is found case by case, also through an index that ignores case (the rows hold
      // "V4" where the values hold "v4").
      {"s IN (SELECT t FROM w)", lookup},
      {"n IN (SELECT t FROM w)", lookup},
      {"s IN (SELECT t FROM w WHERE a <> 1000)", lookup},
      // Text against numbers compares by conversion: no lookup.
      {"s IN (SELECT a FROM w)", scan},
      {"k IN (SELECT t FROM w)", scan},
      {"k NOT IN (SELECT a FROM w)", scan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const Rows indexed = Query(std::string("SELECT id, k, d, s FROM p WHERE ") + c.where);
    EXPECT_EQ(p.LastScanPath, c.path);
    EXPECT_EQ(indexed, Query(std::string("SELECT id, k, d, s FROM q WHERE ") + c.where));
  }
  EXPECT_EQ(Query("SELECT id FROM p WHERE k IN (SELECT a FROM w) AND id < 60"), (Rows{"3", "7", "49", "53", "57"}));
  EXPECT_EQ(Query("SELECT id FROM p WHERE n IN (SELECT t FROM w) AND id < 40"), (Rows{"3", "7", "37"}));
  // A prepared statement finds its keys anew with each run's values, and a data change deletes
  // what its key list finds.
  TACRQueryContext context = db.Components().Context;
  for (const char* table : {"p", "q"}) {
    TACRLocalSQLProcessor processor(nullptr, &context);
    processor.SQL = std::string("SELECT id FROM ") + table + " WHERE k IN (SELECT a FROM w WHERE a >= :low)";
    TACRSQLParam* low = processor.GetParams().Add();
    low->SetName("low");
    for (const auto& [value, rows] : std::vector<std::pair<int, Rows>>{{7, {"7", "49", "57", "99", "107"}},
                                                                        {1000, {}},
                                                                        {40, {"49", "99"}},
                                                                        {3, {"3", "7", "49", "53", "57", "99", "103", "107"}}}) {
      SCOPED_TRACE(std::string(table) + " from " + std::to_string(value));
      low->SetAsInteger(value);
      processor.ExecSQL();
      EXPECT_EQ(ResultRows(*processor.GetLastCommand()->GetResultDataset()), rows);
    }
    SCOPED_TRACE(table);
    EXPECT_EQ(Run(std::string("DELETE FROM ") + table + " WHERE k IN (SELECT a FROM w) AND id > 50").RowsAffected, 5);
    EXPECT_EQ(Query(std::string("SELECT id FROM ") + table + " WHERE k IN (SELECT a FROM w)"),
              (Rows{"3", "7", "49"}));
  }
  EXPECT_EQ(p.LastScanPath, lookup);
  // A value longer than the column holds has no key; the column is read whole.
  Run("INSERT INTO w VALUES (0, 0, 'v0123456789')");
  EXPECT_EQ(Query("SELECT id FROM p WHERE s IN (SELECT t FROM w) AND id < 40"), (Rows{"3", "7", "37"}));
  EXPECT_EQ(p.LastScanPath, scan);
}

}  // namespace
}  // namespace acr::test
