// Aggregates, GROUP BY and HAVING: fixed cases for the rules of empty input,
// NULLs, the COUNT(*) shortcut and the errors, and random tables with NULLs
// against a model of the groups computed here. QUELLIN_FUZZ_ITERATIONS sets
// a longer run.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "../../support/FuzzDriver.h"
#include "../tablehelpers/ExpectCode.h"
#include "SQLTestDatabase.h"
#include "engine/foundation/ACRVariant.h"

namespace acr::test {
namespace {

using Rows = std::vector<std::string>;

class Grouping : public ::testing::Test {
 protected:
  void SetUp() override {
    Run("CREATE TABLE t (id INTEGER, g VARCHAR(10), v INTEGER, f DOUBLE)");
    Run("CREATE TABLE e (g INTEGER, v INTEGER)");
    Run("INSERT INTO t VALUES (1, 'a', 1, 1.0); INSERT INTO t VALUES (2, 'a', 2, 2.0);"
        "INSERT INTO t VALUES (3, 'A', NULL, NULL); INSERT INTO t VALUES (4, NULL, 5, 0.5);"
        "INSERT INTO t VALUES (5, NULL, NULL, NULL); INSERT INTO t VALUES (6, 'b', 7, 3.5)");
    // Sums at the edge of Int64.
    Run("CREATE TABLE big (g SMALLINT, v LARGEINT)");
    Run("INSERT INTO big VALUES (2, 9223372036854775807); INSERT INTO big VALUES (2, 1);"
        "INSERT INTO big VALUES (1, 9223372036854775807); INSERT INTO big VALUES (1, -2);"
        "INSERT INTO big VALUES (NULL, -9223372036854775807); INSERT INTO big VALUES (NULL, -1)");
  }
  RunResult Run(const std::string& sql) { return RunSQL(db, sql); }
  Rows Query(const std::string& sql) { return Run(sql).Rows; }

  SQLTestDatabase db{SQLTestDatabase::Disk};
};

TEST_F(Grouping, AggregatesGroupsAndHaving) {
  struct Case {
    const char* sql;
    Rows rows;
  } cases[] = {
      // Over no rows: an aggregate without GROUP BY gives its one row, groups give none.
      {"SELECT COUNT(*) FROM e", {"0"}},
      {"SELECT COUNT(*), COUNT(v), SUM(v), AVG(v), MIN(v), MAX(v) FROM e", {"0\t0\tNULL\tNULL\tNULL\tNULL"}},
      {"SELECT g, COUNT(*) FROM e GROUP BY g", {}},
      {"SELECT COUNT(*) FROM t WHERE id > 10", {"0"}},
      // NULLs: one group of their own; only-NULL SUM and AVG are NULL, COUNT(v) 0.
      {"SELECT g, COUNT(*), COUNT(v), SUM(v), AVG(v) FROM t GROUP BY g ORDER BY g",
       {"NULL\t2\t1\t5\t5", "a\t2\t2\t3\t1.5", "A\t1\t0\tNULL\tNULL", "b\t1\t1\t7\t7"}},
      {"SELECT SUM(v), SUM(f), AVG(f), COUNT(f) FROM t WHERE id = 3 OR id = 5", {"NULL\tNULL\tNULL\t0"}},
      // AVG of integers is not truncated.
      {"SELECT AVG(v) FROM t WHERE id < 3", {"1.5"}},
      // COUNT(*) beside another aggregate counts and sums every row.
      {"SELECT COUNT(*) + SUM(v) FROM t", {"21"}},
      {"SELECT COUNT(*), SUM(v) FROM t", {"6\t15"}},
      {"SELECT COUNT(*) * 2 FROM t WHERE v > 1", {"6"}},
      {"SELECT COUNT(*) FROM t HAVING SUM(v) > 100", {}},
      {"SELECT COUNT(*) FROM t HAVING SUM(v) = 15", {"6"}},
      {"SELECT g, SUM(v) FROM t GROUP BY g HAVING COUNT(*) > 1 AND MAX(v) > 2", {"NULL\t5"}},
      {"SELECT g FROM t GROUP BY g HAVING COUNT(v) = 0", {"A"}},
      {"SELECT g, COUNT(DISTINCT v) FROM t WHERE id <> 2 GROUP BY g ORDER BY 2 DESC, g",
       {"NULL\t1", "a\t1", "b\t1", "A\t0"}},
      {"SELECT COUNT(DISTINCT g), SUM(DISTINCT v) FROM t", {"3\t15"}},
      // MIN and MAX of text ignore case.
      {"SELECT MIN(g), MAX(g) FROM t WHERE id < 4", {"a\ta"}},
      {"SELECT GROUP_CONCAT(g), GROUP_CONCAT(DISTINCT DESC g, '; ') FROM t WHERE id < 4 OR id = 6",
       {"a,a,A,b\tb; A; a"}},
      // Numbers are joined in the order of their values, not of their texts.
      {"SELECT GROUP_CONCAT(v * 3), GROUP_CONCAT(DESC v - 3) FROM t", {"3,6,15,21\t4,2,-1,-2"}},
      {"SELECT g, SUM(v) AS s FROM t GROUP BY g ORDER BY s DESC", {"b\t7", "NULL\t5", "a\t3", "A\tNULL"}},
      {"SELECT TOP 2 g, MAX(id) FROM t GROUP BY g ORDER BY 2", {"a\t2", "A\t3"}},
      {"SELECT g, id FROM t GROUP BY g, id HAVING id > 4", {"NULL\t5", "b\t6"}},
      // Integer groups come out in key order, NULL first; a sum may reach either end of Int64.
      {"SELECT g, SUM(v), COUNT(v) FROM big WHERE g <> 2 OR g IS NULL GROUP BY g",
       {"NULL\t-9223372036854775808\t2", "1\t9223372036854775805\t2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Query(c.sql), c.rows);
  }
}

TEST_F(Grouping, ColumnsOutsideTheGroupsAreRefused) {
  struct Case {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"SELECT id, COUNT(*) FROM t GROUP BY g", 10342},
      {"SELECT g, COUNT(*) FROM t GROUP BY nothing", 10343},
      {"SELECT SUM(g) FROM t", 30132},
      {"SELECT AVG(g) FROM t", 30133},
      // A sum beyond Int64 is an error, not a wrapped value.
      {"SELECT g, SUM(v) FROM big GROUP BY g", 30360},
      {"SELECT SUM(v) FROM big WHERE g = 2", 30360},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ExpectCode(c.code, [&] { Run(c.sql); });
  }
}

// --- Model ---------------------------------------------------------------------------------------

using Value = std::optional<int>;

struct Row {
  Value g, v;
};

std::string Text(const Value& v) { return v ? std::to_string(*v) : "NULL"; }

std::string DoubleText(double d) {
  TACRVariant v;
  v.SetAsDouble(d);
  return v.GetAsString();
}

struct Group {
  int count = 0, countV = 0;
  Value sum, min, max;
};

// One line per group: g, COUNT(*), COUNT(v), SUM(v), MIN(v), MAX(v), AVG(v).
std::string GroupLine(const std::string& key, const Group& s) {
  return key + "\t" + std::to_string(s.count) + "\t" + std::to_string(s.countV) + "\t" + Text(s.sum) + "\t" +
         Text(s.min) + "\t" + Text(s.max) + "\t" + (s.countV ? DoubleText(double(*s.sum) / s.countV) : "NULL");
}

Rows Model(const std::vector<Row>& rows, int above, bool grouped, int minCount) {
  std::map<std::string, Group> groups;
  bool any = false;
  for (const Row& r : rows) {
    if (!r.v || *r.v <= above) continue;
    any = true;
    Group& s = groups[grouped ? Text(r.g) : "x"];
    ++s.count;
    ++s.countV;
    s.sum = s.sum.value_or(0) + *r.v;
    s.min = std::min(s.min.value_or(*r.v), *r.v);
    s.max = std::max(s.max.value_or(*r.v), *r.v);
  }
  if (!grouped && !any) groups["x"] = Group{};
  Rows out;
  for (const auto& [key, s] : groups)
    if (s.count > minCount) out.push_back(grouped ? GroupLine(key, s) : GroupLine(key, s).substr(2));
  std::sort(out.begin(), out.end());
  return out;
}

Rows NullGroupModel(const std::vector<Row>& rows) {
  // Every row, NULL values included: COUNT(v) skips them, and a group of only NULLs sums to NULL.
  std::map<std::string, Group> groups;
  for (const Row& r : rows) {
    Group& s = groups[Text(r.g)];
    ++s.count;
    if (!r.v) continue;
    ++s.countV;
    s.sum = s.sum.value_or(0) + *r.v;
    s.min = std::min(s.min.value_or(*r.v), *r.v);
    s.max = std::max(s.max.value_or(*r.v), *r.v);
  }
  Rows out;
  for (const auto& [key, s] : groups) out.push_back(GroupLine(key, s));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GroupingModel, RandomTablesWithNullsMatchTheModel) {
  const quellin::fuzz::Options o = quellin::fuzz::GetOptions(25, 11);
  const std::string aggregates = "COUNT(*), COUNT(v), SUM(v), MIN(v), MAX(v), AVG(v)";
  for (uint64_t round = 0; round < o.iterations; ++round) {
    std::mt19937_64 rng(o.seed + round);
    std::vector<Row> rows(rng() % 40);
    auto value = [&](int top) { return rng() % 4 == 0 ? Value() : Value(static_cast<int>(rng() % top) - 3); };
    for (Row& r : rows) r = {value(5), value(20)};
    SQLTestDatabase db;
    RunSQL(db, "CREATE TABLE t (g INTEGER, v INTEGER)");
    // An index on the groups lets the input come in their order without a copy.
    if (rng() % 2 == 0) RunSQL(db, "CREATE INDEX ig ON t (g)");
    for (const Row& r : rows) RunSQL(db, "INSERT INTO t VALUES (" + Text(r.g) + ", " + Text(r.v) + ")");
    const int above = static_cast<int>(rng() % 10) - 5;
    const int minCount = static_cast<int>(rng() % 3);
    const std::string where = " WHERE v > " + std::to_string(above);
    struct Q {
      std::string sql;
      Rows expected;
    } queries[] = {
        {"SELECT g, " + aggregates + " FROM t" + where + " GROUP BY g", Model(rows, above, true, 0)},
        {"SELECT g, " + aggregates + " FROM t" + where + " GROUP BY g HAVING COUNT(*) > " + std::to_string(minCount),
         Model(rows, above, true, minCount)},
        {"SELECT " + aggregates + " FROM t" + where, Model(rows, above, false, -1)},
        {"SELECT g, " + aggregates + " FROM t GROUP BY g", NullGroupModel(rows)},
    };
    for (const Q& q : queries) {
      Rows got;
      try {
        got = RunSQL(db, q.sql).Rows;
      } catch (const std::exception& e) {
        FAIL() << "seed " << o.seed + round << ": " << q.sql << ": " << e.what();
      }
      // Groups come out in ascending key order, NULL first.
      if (q.sql.find("GROUP BY") != std::string::npos) {
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const std::string& a, const std::string& b) {
          auto key = [](const std::string& row) {
            const std::string k = row.substr(0, row.find('\t'));
            return k == "NULL" ? INT64_MIN : std::stoll(k);
          };
          return key(a) < key(b);
        })) << "seed " << o.seed + round << ": " << q.sql;
      }
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, q.expected) << "seed " << o.seed + round << ": " << q.sql;
    }
  }
}

}  // namespace
}  // namespace acr::test
