// Random queries of the SQL both engines speak alike, run here (in memory and in a database
// file) and on SQLite over the same random tables. The first run's integer and lower-case text
// columns hold no NULLs: WHERE, inner and outer joins, DISTINCT, GROUP BY with HAVING, ORDER BY,
// UNION, EXCEPT, INTERSECT, sub-queries, arithmetic, string functions and DISTINCT aggregates.
// The second run's columns hold NULLs, and every query runs once without and once with indexes
// on the filtered columns; where this dialect treats NULL its own way (a comparison never yields
// NULL, ISNULL, || and LENGTH), SQLite is asked the same question in its own words. Rows are
// compared as sorted lists, in order where ORDER BY fixes it. QUELLIN_FUZZ_ITERATIONS sets a
// longer run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
  bool ordered;           // ORDER BY fixes the whole order
  std::string peer = {};  // SQLite's words for the same question, when they differ from ours
};

// A floating-point field as both engines agree on it: SQLite writes 2.0 where this engine writes
// 2, and a mean may differ in its last digits.
std::string CanonicalField(const std::string& field) {
  if (field.find('.') == std::string::npos) return field;
  char* end = nullptr;
  double d = std::strtod(field.c_str(), &end);
  if (end == field.c_str() || *end != '\0') return field;
  if (d == 0) d = 0;  // no "-0"
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", d);
  return text;
}

std::string CanonicalRow(const std::string& row) {
  std::string out;
  for (size_t from = 0;;) {
    const size_t tab = row.find('\t', from);
    out += CanonicalField(row.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return out;
    out += '\t';
    from = tab + 1;
  }
}

// Runs `q` here and on the peer and expects the same rows.
void ExpectSameRows(SQLTestDatabase& ours, Peer& peer, const Query& q, uint64_t seed) {
  Rows mine, theirs = peer.Run(q.peer.empty() ? q.sql : q.peer);
  try {
    mine = RunSQL(ours, q.sql).Rows;
  } catch (const std::exception& e) {
    FAIL() << "seed " << seed << ": " << q.sql << ": " << e.what();
  }
  for (Rows* rows : {&mine, &theirs})
    for (std::string& row : *rows) row = CanonicalRow(row);
  if (!q.ordered) {
    std::sort(mine.begin(), mine.end());
    std::sort(theirs.begin(), theirs.end());
  }
  ASSERT_EQ(mine, theirs) << "seed " << seed << ": " << q.sql
                          << (q.peer.empty() ? "" : "\nSQLite: " + q.peer);
}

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
        ExpectSameRows(ours, peer, g.Next(), o.seed + round);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// One piece of SQL in this dialect and in SQLite's words.
struct Sql {
  std::string ours, peer;
};
Sql Same(const std::string& text) { return {text, text}; }
// A comparison never yields NULL here: with NULL on a side <> holds and the others fail.
Sql Compared(const std::string& lhs, const std::string& op, const std::string& rhs) {
  const std::string text = lhs + " " + op + " " + rhs;
  return {text, "IFNULL(" + text + ", " + (op == "<>" ? "1" : "0") + ")"};
}
Sql Join(const Sql& a, const std::string& between, const Sql& b) {
  return {a.ours + between + b.ours, a.peer + between + b.peer};
}
Sql Paren(const Sql& a) { return {"(" + a.ours + ")", "(" + a.peer + ")"}; }

// Queries over tables A and B (id INTEGER never NULL, k INTEGER 0..5, v INTEGER -9..9,
// s VARCHAR(10) of lower-case words; k, v and s NULL one time in four).
class NullableGenerator {
 public:
  explicit NullableGenerator(uint64_t seed) : rng_(seed) {}

  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  std::string Number(int low, int high) { return std::to_string(low + Pick(high - low + 1)); }
  std::string Word() {
    static const char* words[] = {"ash", "birch", "cedar", "elm", "fir", "oak"};
    return words[Pick(6)];
  }
  // A constant of the kind of column c (k, v or s). No '' ever: that is NULL here.
  std::string Constant(char c) {
    return c == 'k' ? Number(0, 5) : c == 'v' ? Number(-9, 9) : "'" + Word() + "'";
  }
  // A bound to compare column c with: for numbers now and then a half, which no stored value equals.
  std::string Bound(char c) {
    if (c == 's' || Pick(5)) return Constant(c);
    return Constant(c) + ".5";
  }
  // A value of column c as stored, NULL one time in four.
  std::string Stored(char c) { return Pick(4) == 0 ? "NULL" : Constant(c); }
  char Column() { return "kvs"[Pick(3)]; }
  char NumberColumn() { return "kv"[Pick(2)]; }
  std::string Op() {
    static const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
    return ops[Pick(6)];
  }

  Sql Atom(const std::string& t) {
    const char c = Column();
    const std::string col = t + "." + c;
    const std::string no = Pick(2) ? " NOT" : "";
    switch (Pick(9)) {
      case 0:
        return Compared(col, Op(), Bound(c));
      case 1:
        // The constant first: an index scan turns the operator round.
        return Compared(Bound(c), Op(), col);
      case 2:
        return Pick(2) ? Compared(t + ".k", Op(), t + ".v") : Compared(t + ".v * 2", Op(), Bound('v'));
      case 3:
        return Same(col + no + " BETWEEN " + Bound(c) + " AND " + Bound(c));
      case 4:
        return Same(col + " IS" + no + " NULL");
      case 5:
        return Same(col + no + " IN (" + Constant(c) + ", " + Constant(c) + ")");
      case 6: {
        static const char* patterns[] = {"%a%", "e%", "_i%", "%k", "c_d%", "%"};
        return Same(t + ".s" + no + " LIKE '" + patterns[Pick(6)] + "'");
      }
      case 7:
        return {"ISNULL(" + col + ")", col + " IS NULL"};
      default: {
        // ISNULL(x, y) on the left of a comparison would be read as the whole condition.
        const std::string lhs = Constant(c), op = Op(), other = Constant(c);
        return {lhs + " " + op + " ISNULL(" + col + ", " + other + ")",
                lhs + " " + op + " IFNULL(" + col + ", " + other + ")"};
      }
    }
  }

  Sql Condition(const std::string& t) {
    Sql c = Atom(t);
    if (Pick(4) == 0) c = {"NOT (" + c.ours + ")", "NOT (" + c.peer + ")"};
    for (int n = Pick(3); n > 0; --n) {
      const std::string between = Pick(2) ? " AND " : " OR ";
      c = Paren(Join(c, between, Atom(t)));
    }
    return c;
  }

  Sql Aggregate(const std::string& t) {
    static const char* overAny[] = {"COUNT(", "MIN(", "MAX(", "COUNT(DISTINCT "};
    static const char* overNumbers[] = {"SUM(", "AVG(", "SUM(DISTINCT ", "AVG(DISTINCT "};
    const int form = Pick(9);
    if (form == 8) return Same("COUNT(*)");
    if (form < 4) return Same(overAny[form] + t + "." + Column() + ")");
    return Same(overNumbers[form - 4] + t + "." + NumberColumn() + ")");
  }

  // A select-list value of one row.
  Sql Scalar(const std::string& t) {
    const std::string s = t + ".s", v = t + ".v", col = t + "." + Column();
    switch (Pick(14)) {
      case 0:
        return Same("UPPER(" + s + ")");
      case 1:
        return Same("LOWER(UPPER(" + s + "))");
      case 2:
        return Same(std::string(Pick(2) ? "TRIM(" : Pick(2) ? "LTRIM(" : "RTRIM(") + s + ")");
      case 3: {
        // Both count from 1 when the start is at least 1; an empty text is NULL here.
        const std::string start = Number(1, 4), length = Number(0, 3);
        return {"SUBSTRING(" + s + ", " + start + ", " + length + ")",
                "NULLIF(substr(" + s + ", " + start + ", " + length + "), '')"};
      }
      case 4: {
        const std::string start = Number(1, 4);
        return {"SUBSTRING(" + s + " FROM " + start + ")", "NULLIF(substr(" + s + ", " + start + "), '')"};
      }
      case 5:
        // LENGTH(NULL) is 0 here.
        return {"LENGTH(" + col + ")", "IFNULL(LENGTH(" + col + "), 0)"};
      case 6:
        return Same(v + " * " + t + ".k");
      case 7:
        // Integer division truncates toward zero in both; divisors are never zero or NULL.
        return Same(v + " / " + (Pick(2) ? "(" + t + ".id % 3 + 1)" : "-" + Number(1, 4)));
      case 8:
        // The remainder takes the dividend's sign in both.
        return Same(v + " % " + (Pick(2) ? "(" + t + ".id % 4 + 1)" : "-" + Number(1, 4)));
      case 9:
        return Same(t + ".id" + (Pick(2) ? " + " : " - ") + v);
      case 10:
        return Same("ABS(" + v + ")");
      case 11:
        return Same(Pick(2) ? "CAST(" + v + " AS VARCHAR)" : "CAST(" + t + ".k AS INTEGER)");
      case 12:
        // || takes NULL as the empty string here.
        return {s + " || '-' || " + v, "IFNULL(" + s + ", '') || '-' || IFNULL(" + v + ", '')"};
      default: {
        const char c = Column();
        const std::string other = Constant(c);
        return {"ISNULL(" + t + "." + c + ", " + other + ")", "IFNULL(" + t + "." + c + ", " + other + ")"};
      }
    }
  }

  Sql Where(const std::string& t) { return Pick(3) ? Join(Same(" WHERE "), "", Condition(t)) : Same(""); }

  Query Make(const Sql& sql, bool ordered = false) { return {sql.ours, ordered, sql.peer}; }

  Query Next() {
    switch (Pick(14)) {
      case 0:
        return Make(Join(Same("SELECT a.id, a.k, a.v, a.s FROM A a WHERE "), "", Condition("a")));
      case 1: {
        // GROUP BY a nullable column: its NULLs make one group.
        std::string group = std::string("a.") + Column();
        if (Pick(3) == 0) group += std::string(", a.") + (group == "a.s" ? "k" : "s");
        Sql q = Join(Join(Same("SELECT " + group + ", "), "", Aggregate("a")), ", ", Aggregate("a"));
        q = Join(Join(q, "", Same(" FROM A a")), "", Where("a"));
        q = Join(q, "", Same(" GROUP BY " + group));
        if (Pick(2)) {
          const Sql having = Pick(2) ? Compared("COUNT(*)", ">", Number(0, 3)) : [&] {
            const Sql agg = Aggregate("a");
            const std::string op = Op(), rhs = Constant('v');
            return Sql{agg.ours + " " + op + " " + rhs, Compared(agg.peer, op, rhs).peer};
          }();
          q = Join(Join(q, "", Same(" HAVING ")), "", having);
        }
        // One row per group: ordering by the groups fixes the order.
        if (Pick(2)) return Make(Join(q, "", Same(" ORDER BY " + group + (Pick(2) ? " DESC" : ""))), true);
        return Make(q);
      }
      case 2: {
        Sql q = Join(Join(Same("SELECT "), "", Aggregate("a")), ", ", Aggregate("a"));
        q = Join(Join(q, ", ", Aggregate("a")), "", Same(" FROM A a"));
        return Make(Join(q, "", Where("a")));
      }
      case 3: {
        if (Pick(2)) {
          const char first = Column(), second = first == 'k' ? 'v' : 'k';
          const Sql q = Join(Same(std::string("SELECT DISTINCT a.") + first + ", a." + second + " FROM A a"),
                             "", Where("a"));
          if (Pick(2)) return Make(q);
          return Make(
              Join(q, "",
                   Same(std::string(" ORDER BY a.") + second + (Pick(2) ? " DESC" : "") + ", a." + first)),
              true);
        }
        const Sql q = Join(Same("SELECT DISTINCT "), "", Scalar("a"));
        return Make(Join(Join(q, "", Same(" FROM A a")), "", Where("a")));
      }
      case 4: {
        // NULLs come first ascending and last descending, in both.
        std::string order = std::string(" ORDER BY a.") + Column() + (Pick(2) ? " DESC" : "");
        if (Pick(2)) order += std::string(", a.") + Column() + (Pick(2) ? " DESC" : " ASC");
        return Make(Join(Join(Same("SELECT a.id, a.k, a.v, a.s FROM A a"), "", Where("a")), "",
                         Same(order + ", a.id")),
                    true);
      }
      case 5: {
        Sql q = Join(Join(Same("SELECT a.id, "), "", Scalar("a")), ", ", Scalar("a"));
        q = Join(Join(q, ", ", Scalar("a")), "", Same(" FROM A a"));
        return Make(Join(q, "", Where("a")));
      }
      case 6: {
        // Outer joins: the padding read through ISNULL and IS NULL, a further ON term on the inner
        // side, WHERE on either side.
        const int kind = Pick(3);
        const char c = Column();
        const std::string inner = kind == 1 ? "a" : "b", padded = kind == 0   ? "b"
                                                                  : kind == 1 ? "a"
                                                                  : Pick(2)   ? "a"
                                                                              : "b";
        const char other = Column();
        const std::string arguments = "(" + padded + "." + other + ", " + Constant(other) + ")";
        Sql q = {"SELECT a.id, b.id, ISNULL" + arguments, "SELECT a.id, b.id, IFNULL" + arguments};
        q = Join(q, "",
                 Same(std::string(" FROM A a ") +
                      (kind == 0   ? "LEFT"
                       : kind == 1 ? "RIGHT"
                                   : "FULL") +
                      " JOIN B b ON a." + c + " = b." + c));
        if (Pick(2)) q = Join(Join(q, "", Same(" AND ")), "", Condition(inner));
        if (Pick(3) == 0)
          q = Join(q, "", Same(" WHERE " + padded + ".id IS " + (Pick(2) ? "NOT " : "") + "NULL"));
        else if (Pick(2))
          q = Join(q, "", Where(Pick(2) ? "a" : "b"));
        if (Pick(3)) return Make(q);
        return Make(
            Join(q, "",
                 Same(" ORDER BY " + padded + "." + other + (Pick(2) ? " DESC" : "") + ", a.id, b.id")),
            true);
      }
      case 7: {
        // IN over a sub-query whose column holds NULLs (NOT IN differs: a NULL there is no match).
        const char c = Column();
        Sql q =
            Join(Same(std::string("SELECT a.id FROM A a WHERE a.") + c + " IN (SELECT b." + c + " FROM B b"),
                 "", Where("b"));
        q = Join(q, "", Same(")"));
        if (Pick(2)) {
          const std::string between = Pick(2) ? " AND " : " OR ";
          q = Join(q, between, Paren(Condition("a")));
        }
        return Make(q);
      }
      case 8: {
        static const char* kinds[] = {"UNION", "UNION ALL", "EXCEPT", "INTERSECT"};
        const std::string columns = Pick(2) ? "k, s" : std::string("") + Column();
        const std::string a = Pick(2) ? "a." : "", b = a.empty() ? "" : "b.";
        auto select = [&](const std::string& q, const std::string& table, const std::string& alias) {
          std::string list;
          for (char ch : columns) list += ch == ',' || ch == ' ' ? std::string(1, ch) : q + ch;
          return Join(Same("SELECT " + list + " FROM " + table + " " + alias), "", Where(alias));
        };
        const Sql q = Join(Join(select(a, "A", "a"), "", Same(std::string(" ") + kinds[Pick(4)] + " ")), "",
                           select(b, "B", "b"));
        // ORDER BY after the last query orders the whole result.
        if (Pick(2)) return Make(q);
        const std::string direction = Pick(2) ? " DESC" : "";
        return Make(Join(q, "", Same(" ORDER BY 1" + direction + (columns.size() > 1 ? ", 2" : ""))), true);
      }
      case 9: {
        // Sub-queries here cannot see the outer row, so none is correlated.
        Sql q = Pick(2)
                    ? Join(Join(Same(std::string("SELECT a.id FROM A a WHERE ") + (Pick(2) ? "NOT " : "") +
                                     "EXISTS (SELECT b.id FROM B b"),
                                "", Where("b")),
                           "", Same(")"))
                    : [&] {
                        const std::string op = Op();
                        const Sql sub = Join(
                            Join(Same(std::string("(SELECT ") + (Pick(2) ? "MAX" : "MIN") + "(b.v) FROM B b"),
                                 "", Where("b")),
                            "", Same(")"));
                        return Join(Same("SELECT a.id FROM A a WHERE "), "",
                                    Sql{"a.v " + op + " " + sub.ours, Compared("a.v", op, sub.peer).peer});
                      }();
        if (Pick(2)) q = Join(q, " AND ", Paren(Condition("a")));
        return Make(q);
      }
      case 10: {
        // Inner joins on nullable keys: NULL meets nothing.
        const char c = Column();
        Sql q = Same(
            Pick(2) ? std::string("SELECT a.id, b.id FROM A a JOIN B b ON a.") + c + " = b." + c + " WHERE "
                    : std::string("SELECT a.id, b.id FROM A a, B b WHERE a.") + c + " = b." + c + " AND ");
        q = Join(q, "", Condition(Pick(2) ? "a" : "b"));
        return Make(Pick(2) ? Join(q, " AND ", Condition("b")) : q);
      }
      case 11: {
        // Grouping over the NULL padding of an outer join.
        const char c = Column();
        const std::string group = std::string(Pick(2) ? "a." : "b.") + Column();
        Sql q = Same("SELECT " + group + ", COUNT(*), COUNT(b.id), ");
        q = Join(Join(q, "", Aggregate("b")), "",
                 Same(" FROM A a LEFT JOIN B b ON a." + std::string(1, c) + " = b." + c));
        return Make(Join(q, "", Same(" GROUP BY " + group)));
      }
      case 12: {
        // Two outer joins in a row: a padded key meets nothing in the second. A qualifier here
        // names a table by its alias or by its own name, so no alias is a table's name.
        const char c = Column(), d = Column();
        Sql q = Same(std::string("SELECT x.id, y.id, z.id FROM A x LEFT JOIN B y ON x.") + c + " = y." + c +
                     (Pick(2) ? " LEFT" : "") + " JOIN B z ON y." + d + " = z." + d);
        if (Pick(2)) q = Join(q, "", Same(std::string(" WHERE z.id IS ") + (Pick(2) ? "NOT " : "") + "NULL"));
        return Make(q);
      }
      default: {
        // ISNULL(x) with one argument is IS NULL; IS NOT NULL picks the other rows.
        Sql q = Join(Join(Same("SELECT a.id, "), "", Scalar("a")), "", Same(" FROM A a WHERE "));
        const std::string col = std::string("a.") + Column();
        q = Join(q, "", Pick(2) ? Sql{"ISNULL(" + col + ")", col + " IS NULL"} : Same(col + " IS NOT NULL"));
        return Make(q);
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

TEST(SQLiteDifferential, RandomQueriesOverNullableColumnsGiveSQLitesRows) {
  // Indexes on the filtered columns (descending and two-column ones among them), so that the
  // same queries also take the planner's index paths.
  static const char* indexes[] = {"CREATE INDEX iAk ON A (k)",      "CREATE INDEX iAv ON A (v DESC)",
                                  "CREATE INDEX iAs ON A (s)",      "CREATE INDEX iBkv ON B (k, v)",
                                  "CREATE INDEX iBs ON B (s DESC)", "CREATE INDEX iBv ON B (v)"};
  const quellin::fuzz::Options o = quellin::fuzz::GetOptions(12, 3);
  for (uint64_t round = 0; round < o.iterations; ++round) {
    const uint64_t seed = o.seed + round;
    for (const SQLTestDatabase::Kind kind : {SQLTestDatabase::Memory, SQLTestDatabase::Disk}) {
      for (const bool indexed : {false, true}) {
        SCOPED_TRACE(std::string(kind == SQLTestDatabase::Disk ? "database file" : "in-memory database") +
                     (indexed ? ", indexed" : ", no index"));
        NullableGenerator g(seed);
        SQLTestDatabase ours(kind);
        Peer peer;
        // Indexes made before the rows or over them, by the seed.
        const bool indexFirst = seed % 3 == 0;
        auto index = [&] {
          if (indexed)
            for (const char* create : indexes) RunSQL(ours, create);
        };
        for (const char* table : {"A", "B"}) {
          const std::string create =
              std::string("CREATE TABLE ") + table + " (id INTEGER, k INTEGER, v INTEGER, s VARCHAR(10))";
          RunSQL(ours, create);
          peer.Run(create);
        }
        if (indexFirst) index();
        for (const char* table : {"A", "B"}) {
          // Every fourth round A spans several pages of its table and indexes.
          const int rows = table[0] == 'A' && seed % 4 == 3 ? 200 + g.Pick(200) : g.Pick(40);
          // One transaction per table in a database file, so that it writes once.
          const bool file = kind == SQLTestDatabase::Disk;
          std::string script = file ? "START TRANSACTION" : "";
          for (int id = 1; id <= rows; ++id) {
            const std::string insert = std::string("INSERT INTO ") + table + " VALUES (" +
                                       std::to_string(id) + ", " + g.Stored('k') + ", " + g.Stored('v') +
                                       ", " + g.Stored('s') + ")";
            script += (script.empty() ? "" : "; ") + insert;
            peer.Run(insert);
          }
          if (file) script += "; COMMIT";
          if (!script.empty()) RunSQL(ours, script);
        }
        if (!indexFirst) index();
        for (int i = 0; i < 30; ++i) {
          ExpectSameRows(ours, peer, g.Next(), seed);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

}  // namespace
}  // namespace acr::test
