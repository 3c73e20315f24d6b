// Joins checked against a nested-loop oracle written here: random small
// tables with NULLs, every join kind, with extra ON conditions and WHERE.
// The rows are compared as sorted lists (a join's order depends on the side
// it scans). QUELLIN_FUZZ_ITERATIONS sets a longer run.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "../../support/FuzzDriver.h"
#include "SQLTestDatabase.h"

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

std::vector<Row> RandomRows(std::mt19937_64& rng, int firstId) {
  std::vector<Row> rows(rng() % 9);
  auto value = [&](int top) { return rng() % 5 == 0 ? Value() : Value(static_cast<int>(rng() % top)); };
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = {firstId + static_cast<int>(i), value(4), value(5)};
  return rows;
}

void Fill(SQLTestDatabase& store, const std::string& name, const std::vector<Row>& rows, bool index) {
  RunSQL(store, "CREATE TABLE " + name + " (id INTEGER, k INTEGER, v INTEGER)");
  if (index) RunSQL(store, "CREATE INDEX ik ON " + name + " (k)");
  for (const Row& r : rows)
    RunSQL(store, "INSERT INTO " + name + " VALUES (" + std::to_string(r.id) + ", " + Text(r.k) + ", " + Text(r.v) + ")");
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

}  // namespace
}  // namespace acr::test
