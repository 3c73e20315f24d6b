// Mutation fuzz of statement texts into the processor on an in-memory
// database: any text ends in a result or an engine error, never a crash, a
// hang or another exception. QUELLIN_FUZZ_ITERATIONS sets a longer run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/FuzzDriver.h"
#include "SQLTestDatabase.h"
#include "engine/foundation/ACRExcept.h"

namespace acr::test {
namespace {

// Each entry has to run without error on the tables of FillTables, so it may count on t, u and the
// index ix. An entry may hold several statements, where a later one builds on an earlier one, as
// with t renamed to t2 and back.
const std::vector<std::string> kStatements = {
    "SELECT DISTINCT TOP 5, 2 a.id, b.name AS n, a.id * 2 FROM t a LEFT JOIN u b ON a.id = b.id AND b.x > 1 "
    "WHERE a.name LIKE 'x%' ORDER BY 2 DESC NOCASE, a.id",
    "SELECT * FROM t, u WHERE t.id = u.id AND t.name <> u.name",
    "SELECT * FROM (SELECT id, name FROM t WHERE id > 1) d FULL JOIN u USING (id)",
    "SELECT t.* INTO MEMORY res FROM t NATURAL JOIN u ORDER BY INDEX ix",
    "INSERT INTO t (id, name) VALUES (7, 'seven'); INSERT INTO u SELECT id, name, id FROM t",
    "UPDATE t SET name = name || 'x', id = id + 1 WHERE id BETWEEN 1 AND 3",
    "DELETE FROM u WHERE x IS NULL OR id IN (1, 2)",
    "CREATE TABLE p (k VARCHAR(10) PRIMARY KEY); "
    "CREATE TABLE n (a AUTOINC(INTEGER, INCREMENT 2), b VARCHAR(10) NOT NULL DEFAULT 'd' UNIQUE, "
    "PRIMARY KEY (a), FOREIGN KEY (b) REFERENCES p ON DELETE CASCADE)",
    "ALTER TABLE t RENAME COLUMN name TO title; ALTER TABLE t RENAME TO t2; ALTER TABLE t2 RENAME TO t",
    "CREATE UNIQUE INDEX IF NOT EXISTS ix2 ON t (name DESC NOCASE); DROP INDEX IF EXISTS t.ix2",
    "RENAME TABLE u TO w; DROP TABLE w CASCADE",
};

// Only id 1 is in both tables, so joins on id meet matched and unmatched rows on either side, and
// the NULLs give IS NULL and the comparisons something to work on.
void FillTables(SQLTestDatabase& store) {
  RunSQL(store, "CREATE TABLE t (id INTEGER, name VARCHAR(10)); CREATE INDEX ix ON t (id)");
  RunSQL(store, "CREATE TABLE u (id INTEGER, name VARCHAR(10), x INTEGER)");
  RunSQL(store, "INSERT INTO t VALUES (1, 'x1'); INSERT INTO t VALUES (2, NULL); INSERT INTO t VALUES (NULL, 'z')");
  RunSQL(store, "INSERT INTO u VALUES (1, 'y', 3); INSERT INTO u VALUES (3, 'x1', NULL)");
}

TEST(ProcessorFuzz, MutatedStatementsEndInAResultOrAnEngineError) {
  for (const std::string& s : kStatements) {
    // A new database for each entry, because some of them rename, alter or drop the tables.
    SQLTestDatabase store;
    FillTables(store);
    // A seed that failed by itself would lead its mutants little further than its own error.
    EXPECT_NO_THROW(RunSQL(store, s)) << s;
  }
  std::vector<quellin::fuzz::Bytes> seeds;
  for (const std::string& s : kStatements) seeds.emplace_back(s.begin(), s.end());
  quellin::fuzz::Loop<EACRException>(
      seeds,
      [](const quellin::fuzz::Bytes& bytes) {
        // Fresh tables for each mutant keep a failure reproducible from its own bytes alone.
        SQLTestDatabase store;
        FillTables(store);
        // Built from the iterator range, the text keeps zero bytes that a mutation may put in its
        // middle.
        RunSQL(store, std::string(bytes.begin(), bytes.end()));
      },
      600, 36);
}

}  // namespace
}  // namespace acr::test
