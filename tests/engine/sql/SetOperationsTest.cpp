// UNION, EXCEPT (MINUS) and INTERSECT: fixed cases for pairing, order,
// precedence, types and the errors, and random tables with NULLs and
// duplicates against multiset models computed here. QUELLIN_FUZZ_ITERATIONS
// sets a longer run.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "../../support/FuzzDriver.h"
#include "../tablehelpers/ExpectCode.h"
#include "SQLTestDatabase.h"

namespace acr::test {
namespace {

using Rows = std::vector<std::string>;

// Runs set operations through the SQL engine and compares the rows it returns with rows worked out
// beforehand. The fixture fills three small tables before each of its tests: a holds a repeated
// row, c shares some of a's keys under wider types, and e stays empty. The fixed cases and the
// refusals query these tables. The random test does without the fixture: it fills two tables from
// a seed, keeps the same rows in multisets, derives the expected results from those and compares
// both sides as sorted text lines.
class SetOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    Run("CREATE TABLE a (x INTEGER, s VARCHAR(10), b BLOB)");
    // The column types differ from a's, so a query over both tables has to find a common type for
    // x and for s before any rows can match.
    Run("CREATE TABLE c (x LARGEINT, s VARCHAR(20), y DOUBLE)");
    Run("CREATE TABLE e (x INTEGER)");
    // Column b is left out of the inserts, so it is NULL in every row. The second (2, 'two') is
    // what separates the ALL forms from the plain ones.
    Run("INSERT INTO a (x, s) VALUES (1, 'one'); INSERT INTO a (x, s) VALUES (2, 'two');"
        "INSERT INTO a (x, s) VALUES (2, 'two'); INSERT INTO a (x, s) VALUES (NULL, 'none')");
    Run("INSERT INTO c VALUES (2, 'two', 0.5); INSERT INTO c VALUES (3, 'three, longer', 1.5);"
        "INSERT INTO c VALUES (NULL, 'none', NULL)");
  }
  RunResult Run(const std::string& sql) { return RunSQL(db, sql); }
  // For queries without ORDER BY, whose row order is not part of the expectation. The sort
  // compares text, so "NULL" comes after the digits, and expected lists must be written in that
  // order.
  Rows Sorted(const std::string& sql) {
    Rows r = Run(sql).Rows;
    std::sort(r.begin(), r.end());
    return r;
  }

  SQLTestDatabase db{SQLTestDatabase::Disk};
};

// The ALL forms are expected to test each left row for membership, not to pair copies off. The key
// 2 stands twice in a and once in c, so INTERSECT ALL returns both copies and EXCEPT ALL returns
// neither.
TEST_F(SetOperations, CombinesPairsAndOrders) {
  struct Case {
    const char* sql;
    Rows rows;  // sorted
  } cases[] = {
      {"SELECT x FROM a UNION SELECT x FROM a", {"1", "2", "NULL"}},
      {"SELECT x FROM a UNION ALL SELECT x FROM e", {"1", "2", "2", "NULL"}},
      // Different integer types meet in one column; NULL keys match as duplicates do.
      {"SELECT x, s FROM a UNION SELECT x, s FROM c", {"1\tone", "2\ttwo", "3\tthree, longer", "NULL\tnone"}},
      {"SELECT x, s FROM a EXCEPT SELECT x, s FROM c", {"1\tone"}},
      {"SELECT x, s FROM a MINUS SELECT x, s FROM c", {"1\tone"}},
      {"SELECT x, s FROM a INTERSECT SELECT x, s FROM c", {"2\ttwo", "NULL\tnone"}},
      {"SELECT x, s FROM a INTERSECT ALL SELECT x, s FROM c", {"2\ttwo", "2\ttwo", "NULL\tnone"}},
      {"SELECT x FROM a EXCEPT ALL SELECT x FROM c", {"1"}},
      {"SELECT x FROM a EXCEPT SELECT x FROM e", {"1", "2", "NULL"}},
      {"SELECT x FROM a INTERSECT SELECT x FROM e", {}},
      // INTERSECT binds tighter; the others go left to right.
      {"SELECT x FROM e UNION SELECT x FROM a INTERSECT SELECT x FROM c", {"2", "NULL"}},
      {"SELECT x FROM c UNION SELECT x FROM a EXCEPT SELECT x FROM c", {"1"}},
      {"(SELECT x FROM c UNION SELECT x FROM a) EXCEPT (SELECT x FROM c)", {"1"}},
      {"SELECT x FROM c UNION (SELECT x FROM a EXCEPT SELECT x FROM c)", {"1", "2", "3", "NULL"}},
      // Pairing by name, whatever the order of the columns.
      {"SELECT s, x FROM a UNION CORRESPONDING SELECT x, y FROM c", {"1", "2", "3", "NULL"}},
      {"SELECT x, s FROM a UNION CORRESPONDING SELECT s, x FROM c WHERE x = 3", {"1\tone", "2\ttwo", "3\tthree, longer", "NULL\tnone"}},
      {"SELECT x, s FROM a UNION CORRESPONDING BY (s, nope) SELECT s, y FROM c", {"none", "one", "three, longer", "two"}},
      // Integer and floating point meet in floating point.
      {"SELECT x FROM a WHERE x = 1 UNION SELECT y FROM c WHERE y > 1", {"1", "1.5"}},
      // A BLOB column stays.
      {"SELECT x, b FROM a WHERE x = 1 UNION ALL SELECT x, TOBLOB('AQI=') FROM a WHERE x = 1", {"1\t\x01\x02", "1\tNULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Sorted(c.sql), c.rows);
  }
  // The left query names the columns; a wider right column widens the result; ORDER BY
  // after the last query orders the whole result.
  RunResult r = Run("SELECT s AS name, x FROM a UNION SELECT s, x FROM c ORDER BY name DESC");
  EXPECT_EQ(r.Columns, (Rows{"name", "x"}));
  // Compared unsorted, because the order is the point here. 'three, longer' has 13 characters,
  // more than the 10 of the left column, so it would not arrive whole if the left type alone set
  // the width.
  EXPECT_EQ(r.Rows, (Rows{"two\t2", "three, longer\t3", "one\t1", "none\tNULL"}));
  EXPECT_EQ(Run("SELECT x FROM c EXCEPT SELECT x FROM a ORDER BY 1").Rows, Rows{"3"});
  // INTO takes the union's result.
  Run("SELECT x INTO u FROM a UNION SELECT x FROM c");
  // The INTO stands in the first query, yet 3, which only c holds, must be in u as well.
  EXPECT_EQ(Sorted("SELECT x FROM u"), (Rows{"1", "2", "3", "NULL"}));
}

// The operands are checked against each other: 10338 for differing column counts, 30044 for types
// that do not meet, 10339 when CORRESPONDING finds no shared name. The last codes cover syntax: an
// empty or unparenthesized BY list, and an operand that is not a query.
TEST_F(SetOperations, MismatchedOperandsAreRefused) {
  struct Case {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"SELECT x, s FROM a UNION SELECT x FROM c", 10338},
      {"SELECT x FROM a UNION ALL SELECT x, s FROM c", 10338},
      {"SELECT s FROM a EXCEPT SELECT b FROM a", 30044},
      {"SELECT b FROM a UNION SELECT x FROM c", 30044},
      {"SELECT x FROM a UNION CORRESPONDING SELECT s FROM c", 10339},
      {"SELECT x FROM a UNION CORRESPONDING BY () SELECT x FROM c", 10337},
      {"SELECT x FROM a UNION CORRESPONDING BY x SELECT x FROM c", 30193},
      {"SELECT x FROM a UNION x", 30194},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ExpectCode(c.code, [&] { Run(c.sql); });
  }
}

// --- Models ----------------------------------------------------------------------------------------

using Value = std::optional<int>;
using Row = std::pair<Value, Value>;

// Serves both as the literal in the INSERT statements and as the expected output text, so the two
// cannot drift apart.
std::string Text(const Value& v) { return v ? std::to_string(*v) : "NULL"; }
std::string Line(const Row& r) { return Text(r.first) + "\t" + Text(r.second); }

// The multiset's own order will not do: an empty optional sorts before any number, while the text
// "NULL" sorts after digits. Hence the second sort, which matches the one applied to the engine's
// rows.
Rows Lines(const std::multiset<Row>& rows) {
  Rows out;
  for (const Row& r : rows) out.push_back(Line(r));
  std::sort(out.begin(), out.end());
  return out;
}

std::multiset<Row> Distinct(const std::multiset<Row>& rows) {
  const std::set<Row> once(rows.begin(), rows.end());
  return {once.begin(), once.end()};
}

TEST(SetOperationsModel, RandomTablesMatchMultisetModels) {
  const quellin::fuzz::Options o = quellin::fuzz::GetOptions(25, 5);
  for (uint64_t round = 0; round < o.iterations; ++round) {
    // Each round has its own generator, so the seed printed on a failure is enough to rebuild that
    // round's tables without running the earlier ones.
    std::mt19937_64 rng(o.seed + round);
    // One value in five is NULL and the rest are 0 to 3. That leaves only 25 possible rows, so
    // duplicates and rows common to both tables turn up often.
    auto value = [&] { return rng() % 5 == 0 ? Value() : Value(static_cast<int>(rng() % 4)); };
    std::multiset<Row> A, B;
    // Gives 0 to 11 rows, so empty operands occur too.
    for (size_t n = rng() % 12; n > 0; --n) A.insert({value(), value()});
    for (size_t n = rng() % 12; n > 0; --n) B.insert({value(), value()});
    SQLTestDatabase db;
    for (const char* name : {"A", "B"}) {
      RunSQL(db, std::string("CREATE TABLE ") + name + " (p INTEGER, q INTEGER)");
      for (const Row& r : name[0] == 'A' ? A : B)
        RunSQL(db, std::string("INSERT INTO ") + name + " VALUES (" + Text(r.first) + ", " + Text(r.second) + ")");
    }
    // NULLs are equal to NULLs here, as in duplicate removal.
    std::multiset<Row> unionAll = A, except, exceptAll, intersectAll;
    unionAll.insert(B.begin(), B.end());
    // Every copy of a row in A goes to exactly one side, depending on whether B holds the row at
    // all. With a row twice in A and once in B, both copies land in intersectAll.
    for (const Row& r : A) (B.count(r) ? intersectAll : exceptAll).insert(r);
    except = Distinct(exceptAll);
    // Operands with conditions, which read their tables as they go.
    std::multiset<Row> pairedA, unpairedB, filteredExcept;
    for (const Row& r : A)
      if (r.first) pairedA.insert(r);
    for (const Row& r : B)
      if (!r.second) unpairedB.insert(r);
    std::multiset<Row> filteredUnion = pairedA;
    filteredUnion.insert(unpairedB.begin(), unpairedB.end());
    // Filters come before the set operation: a row of A is dropped only if it matches a row of B
    // that passed B's own condition.
    for (const Row& r : pairedA)
      if (!unpairedB.count(r)) filteredExcept.insert(r);
    struct Q {
      const char* sql;
      std::multiset<Row> expected;
    } queries[] = {
        {"SELECT p, q FROM A UNION ALL SELECT p, q FROM B", unionAll},
        {"SELECT p, q FROM A UNION SELECT p, q FROM B", Distinct(unionAll)},
        {"SELECT p, q FROM A EXCEPT SELECT p, q FROM B", except},
        {"SELECT p, q FROM A EXCEPT ALL SELECT p, q FROM B", exceptAll},
        {"SELECT p, q FROM A INTERSECT SELECT p, q FROM B", Distinct(intersectAll)},
        {"SELECT p, q FROM A INTERSECT ALL SELECT p, q FROM B", intersectAll},
        {"SELECT p, q FROM A WHERE p IS NOT NULL UNION SELECT p, q FROM B WHERE q IS NULL", Distinct(filteredUnion)},
        {"SELECT p, q FROM A WHERE p IS NOT NULL EXCEPT SELECT p, q FROM B WHERE q IS NULL", Distinct(filteredExcept)},
    };
    for (const Q& q : queries) {
      Rows got;
      // Catches the engine's exception so that the failure can name the seed and the query. FAIL
      // and ASSERT_EQ both leave the test, so the first bad round is the last one run.
      try {
        got = RunSQL(db, q.sql).Rows;
      } catch (const std::exception& e) {
        FAIL() << "seed " << o.seed + round << ": " << q.sql << ": " << e.what();
      }
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, Lines(q.expected)) << "seed " << o.seed + round << ": " << q.sql;
    }
  }
}

}  // namespace
}  // namespace acr::test
