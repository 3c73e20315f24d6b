// Random queries of the SQL both engines speak alike, run here (in memory and in a database
// file) and on SQLite over the same random tables: integer and lower-case text columns without
// NULLs (this dialect reads '' as NULL and its comparisons never yield NULL, so such cases are
// left out), WHERE, inner and outer joins, DISTINCT, GROUP BY with HAVING, ORDER BY, UNION,
// EXCEPT, INTERSECT, sub-queries, arithmetic, string functions and DISTINCT aggregates. Rows are
// compared as sorted lists, in order where ORDER BY fixes it. QUELLIN_FUZZ_ITERATIONS sets a
// longer run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../../support/FuzzDriver.h"
#include "SQLTestDatabase.h"

namespace acr::test {
namespace {

using Rows = std::vector<std::string>;

class Peer {
 public:
  Peer() { sqlite3_open(":memory:", &db_); }
  ~Peer() { sqlite3_close(db_); }
  Rows Run(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_) + ": " + sql);
    Rows rows;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        line += (i ? "\t" : "") + (t == nullptr ? std::string("NULL") : std::string(t));
      }
      rows.push_back(line);
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_) + ": " + sql);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

struct Query {
  std::string sql;
  bool ordered;  // ORDER BY fixes the whole order
};

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  std::string Number(int n) { return std::to_string(Pick(n)); }
  std::string Text() {
    static const char* words[] = {"ash", "birch", "cedar", "elm", "fir", "oak"};
    return words[Pick(6)];
  }

  // A condition on table alias `t` (columns id, k, v, s).
  std::string Condition(const std::string& t) {
    static const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
    auto atom = [&]() -> std::string {
      switch (Pick(4)) {
        case 0:
          return t + ".k " + ops[Pick(6)] + " " + Number(6);
        case 1:
          return t + ".v " + ops[Pick(6)] + " " + Number(20);
        case 2:
          return t + ".s " + ops[Pick(6)] + " '" + Text() + "'";
        default:
          return t + ".v BETWEEN " + Number(10) + " AND " + Number(20);
      }
    };
    std::string c = atom();
    for (int n = Pick(3); n > 0; --n) c = "(" + c + (Pick(2) ? " AND " : " OR ") + atom() + ")";
    return c;
  }

  Query Next() {
    switch (Pick(14)) {
      case 0:
        return {"SELECT a.id, a.k, a.s FROM A a WHERE " + Condition("a"), false};
      case 1:
        return {"SELECT a.id, b.id FROM A a JOIN B b ON a.k = b.k WHERE " + Condition("a") + " AND " + Condition("b"),
                false};
      case 2:
        return {"SELECT a.id, b.id FROM A a, B b WHERE a.k = b.k AND a.s = b.s", false};
      case 3: {
        std::string q = "SELECT a.k, COUNT(*), SUM(a.v), MIN(a.s), MAX(a.v) FROM A a";
        if (Pick(2)) q += " WHERE " + Condition("a");
        q += " GROUP BY a.k";
        if (Pick(2)) q += " HAVING COUNT(*) > " + Number(3);
        return {q, false};
      }
      case 4:
        return {"SELECT COUNT(*), SUM(a.v), MAX(a.s) FROM A a WHERE " + Condition("a"), false};
      case 5:
        return {"SELECT a.id, a.v FROM A a WHERE " + Condition("a") + " ORDER BY a.v DESC, a.id", true};
      case 6: {
        static const char* kinds[] = {"UNION", "UNION ALL", "EXCEPT", "INTERSECT"};
        const std::string columns = Pick(2) ? "k" : "k, s";
        return {"SELECT " + columns + " FROM A a WHERE " + Condition("a") + " " + kinds[Pick(4)] + " SELECT " +
                    columns + " FROM B b WHERE " + Condition("b"),
                false};
      }
      case 7:
        return {"SELECT a.id FROM A a WHERE a.k " + std::string(Pick(2) ? "IN" : "NOT IN") +
                    " (SELECT b.k FROM B b WHERE " + Condition("b") + ")",
                false};
      case 9:
        // Arithmetic and string functions over values without NULLs; divisors never zero.
        return {
            "SELECT a.id, a.v + a.k * 2 - 1, a.v / (a.k + 1), a.v % (a.k + 1), ABS(a.k - a.v), LENGTH(a.s), "
            "UPPER(a.s), SUBSTRING(a.s, 1 + a.k % 3, 1 + " +
                Number(2) + "), a.s || a.k, a.k || a.s, '#' || a.v FROM A a WHERE " + Condition("a"),
            false};
      case 10:
        return {
            "SELECT a.k, COUNT(DISTINCT a.v), SUM(DISTINCT a.v), MIN(UPPER(a.s)), MAX(LENGTH(a.s) * a.v) "
            "FROM A a "
            "GROUP BY a.k",
            false};
      case 11: {
        // Outer joins, with a further ON term on the inner side and WHERE only on a side whose
        // columns are never NULL-padded (a comparison with NULL differs between the dialects).
        const int kind = Pick(3);
        std::string q = std::string("SELECT a.id, b.id FROM A a ") +
                        (kind == 0   ? "LEFT"
                         : kind == 1 ? "RIGHT"
                                     : "FULL") +
                        " JOIN B b ON a.k = b.k";
        if (Pick(2)) q += " AND " + Condition(kind == 1 ? "a" : "b");
        if (kind != 2 && Pick(2)) q += " WHERE " + Condition(kind == 0 ? "a" : "b");
        return {q, false};
      }
      case 12:
        return {"SELECT DISTINCT a.k, a.s FROM A a WHERE " + Condition("a"), false};
      case 13:
        return {"SELECT a.id, b.id, c.id FROM A a JOIN B b ON a.k = b.k JOIN A c ON b.s = c.s WHERE " +
                    Condition("c"),
                false};
      default:
        return {"SELECT a.id FROM A a WHERE " + std::string(Pick(2) ? "" : "NOT ") +
                    "EXISTS (SELECT b.id FROM B b WHERE " + Condition("b") + ") AND a.v < (SELECT MAX(b.v) FROM B b)",
                false};
    }
  }

 private:
  std::mt19937_64 rng_;
};

TEST(SQLiteDifferential, RandomQueriesGiveSQLitesRows) {
  const quellin::fuzz::Options o = quellin::fuzz::GetOptions(12, 3);
  for (uint64_t round = 0; round < o.iterations; ++round) {
    for (const SQLTestDatabase::Kind kind : {SQLTestDatabase::Memory, SQLTestDatabase::Disk}) {
      SCOPED_TRACE(kind == SQLTestDatabase::Disk ? "database file" : "in-memory database");
      Generator g(o.seed + round);
      SQLTestDatabase ours(kind);
      Peer peer;
      for (const char* table : {"A", "B"}) {
        const std::string create = std::string("CREATE TABLE ") + table + " (id INTEGER, k INTEGER, v INTEGER, s VARCHAR(10))";
        RunSQL(ours, create);
        peer.Run(create);
        if (g.Pick(2)) {
          const std::string index = std::string("CREATE INDEX i") + table + " ON " + table + " (k)";
          RunSQL(ours, index);
          peer.Run(index);
        }
        for (int id = 1, n = 1 + g.Pick(25); id <= n; ++id) {
          const std::string insert = std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(id) + ", " +
                                     g.Number(6) + ", " + g.Number(20) + ", '" + g.Text() + "')";
          RunSQL(ours, insert);
          peer.Run(insert);
        }
      }
      for (int i = 0; i < 25; ++i) {
        const Query q = g.Next();
        Rows mine, theirs = peer.Run(q.sql);
        try {
          mine = RunSQL(ours, q.sql).Rows;
        } catch (const std::exception& e) {
          FAIL() << "seed " << o.seed + round << ": " << q.sql << ": " << e.what();
        }
        if (!q.ordered) {
          std::sort(mine.begin(), mine.end());
          std::sort(theirs.begin(), theirs.end());
        }
        ASSERT_EQ(mine, theirs) << "seed " << o.seed + round << ": " << q.sql;
      }
    }
  }
}

}  // namespace
}  // namespace acr::test
