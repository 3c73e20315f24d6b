// Joins checked against a nested-loop oracle written here: random small
// tables with NULLs, every join kind, with extra ON conditions and WHERE;
// tables on a database file large enough to span pages, with many rows per
// key, found through an index of either side, also when a statement runs again
// after the inner table changed. The rows are compared as sorted lists (a
// join's order depends on the side it scans). QUELLIN_FUZZ_ITERATIONS sets a
// longer run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "../../support/FuzzDriver.h"
#include "SQLTestDatabase.h"
#include "engine/sql/ACRLocalSQLProcessor.h"

namespace acr::test {
namespace {

using Value = std::optional<int>;

struct Row {
  int id;
  Value k, v;
};

std::string Text(const Value& v) { return v ? std::to_string(*v) : "NULL"; }

// The engine's comparisons never yield NULL: a NULL operand makes them false.
bool Eq(const Value& a, const Value& b) { return a && b && *a == *b; }
bool Gt(const Value& a, int c) { return a && *a > c; }
bool Lt(const Value& a, int c) { return a && *a < c; }

using Pair = std::function<bool(const Row* a, const Row* b)>;

struct QueryCase {
  std::string sql;
  int kind;  // 1 INNER, 2 LEFT, 3 RIGHT, 4 FULL, 0 CROSS
  Pair on;
  Pair where;
};

std::vector<std::string> Oracle(const std::vector<Row>& A, const std::vector<Row>& B, const QueryCase& q) {
  std::vector<std::pair<const Row*, const Row*>> joined;
  std::vector<bool> bMatched(B.size(), false);
  for (const Row& a : A) {
    bool matched = false;
    for (size_t j = 0; j < B.size(); ++j) {
      if (q.kind != 0 && !q.on(&a, &B[j])) continue;
      joined.emplace_back(&a, &B[j]);
      matched = true;
      bMatched[j] = true;
    }
    if (!matched && (q.kind == 2 || q.kind == 4)) joined.emplace_back(&a, nullptr);
  }
  if (q.kind == 3 || q.kind == 4)
    for (size_t j = 0; j < B.size(); ++j)
      if (!bMatched[j]) joined.emplace_back(nullptr, &B[j]);
  std::vector<std::string> rows;
  for (const auto& [a, b] : joined) {
    if (q.where && !q.where(a, b)) continue;
    rows.push_back((a ? std::to_string(a->id) : "NULL") + "\t" + (b ? std::to_string(b->id) : "NULL"));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

Value Col(const Row* r, Value Row::*m) { return r ? r->*m : Value(); }

std::vector<QueryCase> Queries() {
  const std::string select = "SELECT a.id, b.id FROM A a ";
  auto keys = [](const Row* a, const Row* b) { return Eq(Col(a, &Row::k), Col(b, &Row::k)); };
  std::vector<QueryCase> list;
  const char* kinds[] = {"", "INNER", "LEFT", "RIGHT", "FULL"};
  for (int kind = 1; kind <= 4; ++kind) {
    const std::string join = select + kinds[kind] + " JOIN B b ON a.k = b.k";
    list.push_back({join, kind, keys, nullptr});
    list.push_back({join + " AND a.v > 1", kind,
                    [keys](const Row* a, const Row* b) { return keys(a, b) && Gt(Col(a, &Row::v), 1); }, nullptr});
    list.push_back({join + " AND b.v < 3", kind,
                    [keys](const Row* a, const Row* b) { return keys(a, b) && Lt(Col(b, &Row::v), 3); }, nullptr});
    list.push_back({join + " AND a.v = b.v", kind,
                    [keys](const Row* a, const Row* b) { return keys(a, b) && Eq(Col(a, &Row::v), Col(b, &Row::v)); },
                    nullptr});
    list.push_back({join + " AND a.v + b.v > 3", kind,
                    [keys](const Row* a, const Row* b) {
                      const Value x = Col(a, &Row::v), y = Col(b, &Row::v);
                      return keys(a, b) && x && y && *x + *y > 3;
                    },
                    nullptr});
    list.push_back({join + " WHERE a.v > 1", kind, keys,
                    [](const Row* a, const Row*) { return Gt(Col(a, &Row::v), 1); }});
    list.push_back({join + " WHERE b.v IS NULL", kind, keys,
                    [](const Row*, const Row* b) { return !Col(b, &Row::v); }});
    list.push_back({join + " WHERE a.v = b.v", kind, keys,
                    [](const Row* a, const Row* b) { return Eq(Col(a, &Row::v), Col(b, &Row::v)); }});
    list.push_back({select + kinds[kind] + " JOIN B b USING (k)", kind, keys, nullptr});
  }
  list.push_back({select + "CROSS JOIN B b", 0, nullptr, nullptr});
  list.push_back({"SELECT a.id, b.id FROM A a, B b", 0, nullptr, nullptr});
  list.push_back({"SELECT a.id, b.id FROM A a, B b WHERE a.k = b.k AND a.v > 0", 0, nullptr,
                  [keys](const Row* a, const Row* b) { return keys(a, b) && Gt(Col(a, &Row::v), 0); }});
  list.push_back({"SELECT a.id, b.id FROM A a, B b WHERE a.v < b.v", 0, nullptr,
                  [](const Row* a, const Row* b) {
                    const Value x = Col(a, &Row::v), y = Col(b, &Row::v);
                    return x && y && *x < *y;
                  }});
  return list;
}

// `count` rows, keys below `keys`, a fifth of keys and values NULL.
std::vector<Row> RowsOf(std::mt19937_64& rng, int firstId, size_t count, int keys) {
  std::vector<Row> rows(count);
  auto value = [&](int top) { return rng() % 5 == 0 ? Value() : Value(static_cast<int>(rng() % top)); };
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = {firstId + static_cast<int>(i), value(keys), value(5)};
  return rows;
}

// Up to `most - 1` rows, as RowsOf.
std::vector<Row> RandomRows(std::mt19937_64& rng, int firstId, size_t most = 9, int keys = 4) {
  return RowsOf(rng, firstId, rng() % most, keys);
}

std::string InsertText(const std::string& name, const Row& r) {
  return "INSERT INTO " + name + " VALUES (" + std::to_string(r.id) + ", " + Text(r.k) + ", " + Text(r.v) + ");";
}

void Fill(SQLTestDatabase& store, const std::string& name, const std::vector<Row>& rows, bool index) {
  RunSQL(store, "CREATE TABLE " + name + " (id INTEGER, k INTEGER, v INTEGER)");
  if (index) RunSQL(store, "CREATE INDEX ik ON " + name + " (k)");
  for (const Row& r : rows) RunSQL(store, InsertText(name, r));
}

// The same in one transaction, for tables of many rows on a database file.
void FillFile(SQLTestDatabase& store, const std::string& name, const std::vector<Row>& rows, bool index) {
  std::string script = "CREATE TABLE " + name + " (id INTEGER, k INTEGER, v INTEGER);";
  if (index) script += "CREATE INDEX ik ON " + name + " (k);";
  script += "START TRANSACTION;";
  for (const Row& r : rows) script += InsertText(name, r);
  RunSQL(store, script + "COMMIT");
}

TEST(JoinOracle, EveryKindMatchesTheNestedLoop) {
  const quellin::fuzz::Options o = quellin::fuzz::GetOptions(40, 7);
  const std::vector<QueryCase> queries = Queries();
  for (uint64_t round = 0; round < o.iterations; ++round) {
    std::mt19937_64 rng(o.seed + round);
    const std::vector<Row> A = RandomRows(rng, 1), B = RandomRows(rng, 101);
    SQLTestDatabase store;
    // Indexes on either side change which side is scanned, not the rows.
    Fill(store, "A", A, rng() % 2 == 0);
    Fill(store, "B", B, rng() % 2 == 0);
    for (const QueryCase& q : queries) {
      std::vector<std::string> got;
      try {
        got = RunSQL(store, q.sql).Rows;
      } catch (const std::exception& e) {
        FAIL() << "seed " << o.seed + round << ": " << q.sql << ": " << e.what();
      }
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, Oracle(A, B, q)) << "seed " << o.seed + round << ": " << q.sql;
    }
  }
}

// Indexes of 600-row tables with about ten rows per key serve the inner side of every join
// kind on a database file, whichever side has one.
TEST(JoinOracle, IndexesOfLargeTablesOnAFileMatchTheNestedLoop) {
  const std::vector<QueryCase> queries = Queries();
  const struct {
    bool a, b;
  } indexes[] = {{false, true}, {true, false}, {true, true}};
  for (uint64_t round = 0; round < 3; ++round) {
    std::mt19937_64 rng(round);
    const std::vector<Row> A = RandomRows(rng, 1, 600, 60), B = RandomRows(rng, 1001, 600, 60);
    SQLTestDatabase store{SQLTestDatabase::Disk};
    FillFile(store, "A", A, indexes[round].a);
    FillFile(store, "B", B, indexes[round].b);
    for (const QueryCase& q : queries) {
      if (q.kind == 0 && !q.where) continue;  // a plain cross product tells nothing about keys
      std::vector<std::string> got = RunSQL(store, q.sql).Rows;
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, Oracle(A, B, q)) << "round " << round << ": " << q.sql;
    }
  }
}

// An outer side too large for one batch of rows visited in key order: narrow rows past the
// batch's row bound, and wide rows (forty more columns, few to a page) past its page bound.
// Every outer row is joined once, whichever batch takes it, also where the bound falls
// between rows of one key, and rows with NULL keys find nothing.
TEST(JoinOracle, OuterRowsBeyondOneBatchMatchTheNestedLoop) {
  auto keys = [](const Row* a, const Row* b) { return Eq(Col(a, &Row::k), Col(b, &Row::k)); };
  const std::string join = "SELECT a.id, b.id FROM A a ";
  const QueryCase queries[] = {
      {join + "JOIN B b ON a.k = b.k", 1, keys, nullptr},
      {join + "JOIN B b ON a.k = b.k WHERE a.v > 1", 1, keys,
       [](const Row* a, const Row*) { return Gt(Col(a, &Row::v), 1); }},
      {join + "LEFT JOIN B b ON a.k = b.k AND b.v < 3", 2,
       [keys](const Row* a, const Row* b) { return keys(a, b) && Lt(Col(b, &Row::v), 3); }, nullptr},
      {join + "FULL JOIN B b ON a.k = b.k", 4, keys, nullptr},
  };
  const struct {
    size_t rows;
    int padding;  // FLOAT columns after id, k and v
  } shapes[] = {{9000, 0}, {3000, 40}};
  for (const auto& shape : shapes) {
    std::mt19937_64 rng(shape.padding);
    const std::vector<Row> A = RowsOf(rng, 1, shape.rows, 300), B = RowsOf(rng, 100001, 300, 400);
    SQLTestDatabase store{SQLTestDatabase::Disk};
    std::string script = "CREATE TABLE A (id INTEGER, k INTEGER, v INTEGER";
    for (int i = 0; i < shape.padding; ++i) script += ", p" + std::to_string(i) + " FLOAT";
    script += "); START TRANSACTION;";
    for (const Row& r : A)
      script += "INSERT INTO A (id, k, v) VALUES (" + std::to_string(r.id) + ", " + Text(r.k) + ", " + Text(r.v) + ");";
    RunSQL(store, script + "COMMIT");
    FillFile(store, "B", B, true);
    for (const QueryCase& q : queries) {
      std::vector<std::string> got = RunSQL(store, q.sql).Rows;
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, Oracle(A, B, q)) << shape.rows << " rows, " << shape.padding << " more columns: " << q.sql;
    }
  }
}

// A statement run again finds the inner table's rows as they are now: rows added with keys
// that matched, rows deleted, keys changed, between two runs of one prepared join.
TEST(JoinOracle, ARunAgainSeesTheInnerTableAsItIsNow) {
  auto keys = [](const Row* a, const Row* b) { return Eq(Col(a, &Row::k), Col(b, &Row::k)); };
  const QueryCase cases[] = {
      {"SELECT a.id, b.id FROM A a JOIN B b ON a.k = b.k WHERE a.id > :low", 1, keys, nullptr},
      {"SELECT a.id, b.id FROM A a LEFT JOIN B b ON a.k = b.k WHERE a.id > :low", 2, keys, nullptr},
      {"SELECT a.id, b.id FROM A a FULL JOIN B b ON a.k = b.k WHERE a.id > :low OR a.id IS NULL", 4, keys, nullptr},
  };
  for (const QueryCase& q : cases) {
    std::mt19937_64 rng(11);
    std::vector<Row> A = RandomRows(rng, 1, 300, 30), B = RandomRows(rng, 1001, 300, 30);
    SQLTestDatabase store{SQLTestDatabase::Disk};
    FillFile(store, "A", A, false);
    FillFile(store, "B", B, true);
    TACRQueryContext context = store.Components().Context;
    TACRLocalSQLProcessor processor(nullptr, &context);
    processor.SQL = q.sql;
    TACRSQLParam* low = processor.GetParams().Add();
    low->SetName("low");
    low->SetAsInteger(0);
    auto run = [&] {
      processor.ExecSQL();
      std::vector<std::string> got = ResultRows(*processor.GetLastCommand()->GetResultDataset());
      std::sort(got.begin(), got.end());
      return got;
    };
    ASSERT_EQ(run(), Oracle(A, B, q)) << q.sql;
    // Every key the first run found gets two more rows; every third row goes; keys move.
    std::string change = "START TRANSACTION;";
    int next = 5001;
    for (int key = 0; key < 30; key += 3)
      for (int n = 0; n < 2; ++n) {
        B.push_back({next++, key, 1});
        change += InsertText("B", B.back());
      }
    change += "DELETE FROM B WHERE MOD(id, 3) = 0; UPDATE B SET k = k + 1 WHERE k > 20;";
    RunSQL(store, change + "COMMIT");
    B.erase(std::remove_if(B.begin(), B.end(), [](const Row& r) { return r.id % 3 == 0; }), B.end());
    for (Row& r : B)
      if (r.k && *r.k > 20) r.k = *r.k + 1;
    ASSERT_EQ(run(), Oracle(A, B, q)) << q.sql << " (run again)";
  }
}

// A key of the outer side is looked up in the inner side's index only as the value the index
// holds: 2.5 finds no integer key (not 2, nor 3), 2.0 finds 2, NULL finds nothing.
TEST(JoinOracle, AnOuterKeyTheIndexCannotHoldFindsNothing) {
  SQLTestDatabase store{SQLTestDatabase::Disk};
  RunSQL(store,
         "CREATE TABLE I (id INTEGER, k INTEGER); CREATE INDEX ik ON I (k);"
         "INSERT INTO I VALUES (1, 2); INSERT INTO I VALUES (2, 2); INSERT INTO I VALUES (3, 3);"
         "INSERT INTO I VALUES (4, NULL);"
         "CREATE TABLE F (id INTEGER, f FLOAT);"
         "INSERT INTO F VALUES (11, 2.0); INSERT INTO F VALUES (12, 2.5); INSERT INTO F VALUES (13, NULL);"
         "INSERT INTO F VALUES (14, 3.0); INSERT INTO F VALUES (15, 3.25)");
  const struct {
    const char* sql;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT f.id, i.id FROM F f JOIN I i ON f.f = i.k", {"11\t1", "11\t2", "14\t3"}},
      {"SELECT f.id, i.id FROM F f LEFT JOIN I i ON i.k = f.f",
       {"11\t1", "11\t2", "12\tNULL", "13\tNULL", "14\t3", "15\tNULL"}},
      {"SELECT f.id, i.id FROM F f FULL JOIN I i ON f.f = i.k",
       {"11\t1", "11\t2", "12\tNULL", "13\tNULL", "14\t3", "15\tNULL", "NULL\t4"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got = RunSQL(store, c.sql).Rows;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.rows) << c.sql;
  }
}

// An outer integer key is looked up in an inner index on a narrower integer column only as a
// value that column holds: a key past the column's range finds nothing, not the row whose
// value is the key cut to the column's width. Outer rows on a file, with keys in and out of
// range interleaved, so one run looks up some keys in the index and leaves others to the
// comparison.
TEST(JoinOracle, AnOuterKeyPastTheInnerColumnsRangeFindsNothing) {
  const struct {
    const char* type;
    int64_t low, high;
  } columns[] = {{"SHORTINT", -128, 127},   {"BYTE", 0, 255},         {"SMALLINT", -32768, 32767},
                 {"WORD", 0, 65535},        {"INTEGER", INT32_MIN, INT32_MAX},
                 {"CARDINAL", 0, UINT32_MAX}};
  for (const auto& c : columns) {
    const int64_t width = c.high - c.low + 1;
    // Inner values at both ends and inside; each outer key in range finds its row, and the
    // same values one width away (what a cut to the column's width would turn them into)
    // find nothing.
    const int64_t inner[] = {c.low, c.low + 1, c.high - 1, c.high};
    SQLTestDatabase store{SQLTestDatabase::Disk};
    std::string script = std::string("CREATE TABLE I (id INTEGER, k ") + c.type +
                         "); CREATE INDEX ik ON I (k); CREATE TABLE F (id INTEGER, f LARGEINT); START TRANSACTION;";
    std::vector<std::string> expected;
    int outerID = 100;
    for (size_t i = 0; i < std::size(inner); ++i) {
      script += "INSERT INTO I VALUES (" + std::to_string(i) + ", " + std::to_string(inner[i]) + ");";
      for (int64_t key : {inner[i], inner[i] - width, inner[i] + width}) {
        script += "INSERT INTO F VALUES (" + std::to_string(outerID) + ", " + std::to_string(key) + ");";
        if (key == inner[i]) expected.push_back(std::to_string(outerID) + "\t" + std::to_string(i));
        ++outerID;
      }
    }
    RunSQL(store, script + "COMMIT");
    std::vector<std::string> got = RunSQL(store, "SELECT f.id, i.id FROM F f JOIN I i ON f.f = i.k").Rows;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << c.type;
  }
}

}  // namespace
}  // namespace acr::test
