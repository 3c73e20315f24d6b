// SELECT run through the processor on a database file:
// select lists and their names, WHERE, TOP, DISTINCT, ORDER BY, INTO, live
// results and the errors of building and opening the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "../tablehelpers/ExpectCode.h"
#include "SQLTestDatabase.h"

namespace acr::test {
namespace {

using Rows = std::vector<std::string>;

class Select : public ::testing::Test {
 protected:
  void SetUp() override {
    Run("CREATE TABLE t (id INTEGER, name VARCHAR(20), amount INTEGER, PRIMARY KEY (id))");
    Run("INSERT INTO t VALUES (1, 'pear', 30); INSERT INTO t VALUES (2, 'Apple', 10);"
        "INSERT INTO t VALUES (3, 'fig', NULL); INSERT INTO t VALUES (4, 'apple', 10);"
        "INSERT INTO t VALUES (5, 'date', 20)");
  }
  RunResult Run(const std::string& sql, bool live = false) { return RunSQL(store, sql, nullptr, live); }
  Rows Query(const std::string& sql) { return Run(sql).Rows; }

  SQLTestDatabase store{SQLTestDatabase::Disk};
};

TEST_F(Select, ListsWhereAndNames) {
  struct Case {
    const char* sql;
    Rows rows;
    std::vector<std::string> columns;
  } cases[] = {
      {"SELECT * FROM t WHERE id < 3", {"1\tpear\t30", "2\tApple\t10"}, {"id", "name", "amount"}},
      {"SELECT name, id FROM t WHERE amount = 10", {"Apple\t2", "apple\t4"}, {"name", "id"}},
      {"SELECT ID, x.NAME n FROM t x WHERE x.id = 5", {"5\tdate"}, {"ID", "n"}},
      {"SELECT id, id AS again FROM t WHERE id = 1", {"1\t1"}, {"id", "again"}},
      {"SELECT amount, amount FROM t WHERE id = 1", {"30\t30"}, {"amount", "amount_1"}},
      {"SELECT id + amount AS total, name FROM t WHERE amount > 15",
       {"31\tpear", "25\tdate"},
       {"total", "name"}},
      {"SELECT id FROM t WHERE amount IS NULL", {"3"}, {"id"}},
      {"SELECT id FROM t WHERE amount > 5.5 AND amount < 25", {"2", "4", "5"}, {"id"}},
      {"SELECT id FROM t WHERE 1 = 0", {}, {"id"}},
      {"SELECT t.* FROM t WHERE id = 2", {"2\tApple\t10"}, {"id", "name", "amount"}},
      // Rows copied with some of their fields: those the columns and conditions read.
      {"SELECT id FROM t WHERE name = 'fig'", {"3"}, {"id"}},
      {"SELECT UPPER(name) AS u FROM t WHERE amount = 20", {"DATE"}, {"u"}},
      {"SELECT id FROM t WHERE name > 'e' OR amount = 10", {"1", "2", "3", "4"}, {"id"}},
      {"SELECT COUNT(*) AS n FROM t WHERE name <> 'pear'", {"4"}, {"n"}},
      {"SELECT amount FROM t WHERE id + amount > 24 ORDER BY name", {"20", "30"}, {"amount"}},
      // A concatenation is text as long as all its parts, numbers and dates among them.
      {"SELECT 'n=' || amount AS a, 'on ' || CAST('2024-01-02' AS DATE) AS d FROM t WHERE id = 1",
       {"n=30\ton 2024-01-02"},
       {"a", "d"}},
      // So is a part of the text of a date.
      {"SELECT SUBSTRING(CAST('2024-05-06' AS DATE), 6) AS md FROM t WHERE id = 1", {"05-06"}, {"md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    RunResult r = Run(c.sql);
    EXPECT_EQ(r.Rows, c.rows);
    EXPECT_EQ(r.Columns, c.columns);
  }
  // An expression without a name gets one of its own, never twice the same.
  RunResult e = Run("SELECT id * 2, id * 3 FROM t WHERE id = 1");
  ASSERT_EQ(e.Columns.size(), 2u);
  EXPECT_EQ(e.Columns[0].rfind("Expr", 0), 0u);
  EXPECT_NE(e.Columns[0], e.Columns[1]);
  EXPECT_EQ(e.Rows, Rows{"2\t3"});
}

TEST_F(Select, TopDistinctAndOrder) {
  struct Case {
    const char* sql;
    Rows rows;
  } cases[] = {
      {"SELECT TOP 0 id FROM t", {}},
      {"SELECT TOP 3 id FROM t", {"1", "2", "3"}},
      {"SELECT TOP 3, 2 id FROM t", {"2", "3", "4"}},
      {"SELECT TOP 3, 9 id FROM t", {}},
      {"SELECT TOP 2 id FROM t ORDER BY amount DESC, id", {"1", "5"}},
      // The collation puts lower case first; NOCASE makes the two apples equal.
      {"SELECT id FROM t ORDER BY name", {"4", "2", "5", "3", "1"}},
      {"SELECT id FROM t ORDER BY name NOCASE, id", {"2", "4", "5", "3", "1"}},
      {"SELECT id FROM t ORDER BY name NOCASE, id DESC", {"4", "2", "5", "3", "1"}},
      {"SELECT name FROM t ORDER BY amount, id", {"fig", "Apple", "apple", "date", "pear"}},
      {"SELECT name, id FROM t ORDER BY 2 DESC", {"date\t5", "apple\t4", "fig\t3", "Apple\t2", "pear\t1"}},
      // A column ordered by again decides nothing more.
      {"SELECT id FROM t ORDER BY amount, amount DESC, id", {"3", "2", "4", "5", "1"}},
      {"SELECT id FROM t ORDER BY name, name NOCASE, id", {"4", "2", "5", "3", "1"}},
      {"SELECT DISTINCT amount FROM t ORDER BY amount", {"NULL", "10", "20", "30"}},
      {"SELECT DISTINCT TOP 2 amount FROM t WHERE id > 1", {"10", "NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Query(c.sql), c.rows);
  }
  // A column sorted by but not selected does not show.
  RunResult hidden = Run("SELECT name FROM t ORDER BY amount DESC, id");
  EXPECT_EQ(hidden.Columns, std::vector<std::string>{"name"});
  EXPECT_EQ(hidden.Rows, (Rows{"pear", "date", "Apple", "apple", "fig"}));
  Run("CREATE INDEX byName ON t (name DESC)");
  EXPECT_EQ(Query("SELECT id FROM t ORDER BY INDEX byName"), (Rows{"1", "3", "5", "2", "4"}));
  ExpectCode(11667, [&] { Run("SELECT id FROM t ORDER BY INDEX nope"); });
  const std::string msg = ExpectCode(11666, [&] { Run("SELECT id, name FROM t ORDER BY 3"); });
  EXPECT_NE(msg.find("FieldNo = 2, number of fields = 2"), std::string::npos) << msg;
  ExpectCode(30195, [&] { Run("SELECT id FROM t ORDER BY nope"); });
}

TEST_F(Select, IntoWritesANamedTable) {
  Run("SELECT id, name INTO sorted FROM t WHERE amount >= 10 ORDER BY name DESC");
  EXPECT_EQ(Query("SELECT * FROM sorted"), (Rows{"1\tpear", "5\tdate", "2\tApple", "4\tapple"}));
  Run("SELECT TOP 2 id INTO MEMORY firsts FROM t");
  EXPECT_EQ(Query("SELECT * FROM MEMORY firsts"), (Rows{"1", "2"}));
  Run("SELECT id INTO plain FROM t WHERE id > 3");
  EXPECT_EQ(Query("SELECT * FROM plain"), (Rows{"4", "5"}));
}

TEST_F(Select, ALiveResultIsTheTableItself) {
  struct Case {
    const char* sql;
    bool live;
  } cases[] = {
      {"SELECT * FROM t", true},
      {"SELECT name, id FROM t WHERE amount = 10", true},
      {"SELECT id FROM t ORDER BY id", true},  // the primary index gives the order
      {"SELECT id FROM t ORDER BY name", false},
      {"SELECT TOP 2 * FROM t", false},
      {"SELECT DISTINCT amount FROM t", false},
      {"SELECT id + 1 FROM t", false},
      {"SELECT id, id FROM t", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    RunResult r = Run(c.sql, true);
    EXPECT_EQ(r.ReadOnly, !c.live);
    EXPECT_TRUE(Run(c.sql, false).ReadOnly);
  }
  EXPECT_EQ(Run("SELECT name, id FROM t WHERE amount = 10", true).Rows, (Rows{"Apple\t2", "apple\t4"}));
}

// A float past the range of its type is an error, never an infinity that a table stores.
TEST_F(Select, FloatsPastTheirRangeAreErrors) {
  struct Case {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"SELECT amount * 1e307 FROM t WHERE id = 1", 30360},
      {"SELECT 1e308 + 1e308 FROM t", 30360},
      {"SELECT -1e308 - amount * 1e307 FROM t WHERE id = 2", 30360},
      {"SELECT 1e308 / 1e-10 FROM t", 30128},
      {"SELECT SUM(amount * 5e306) FROM t", 30360},
      {"SELECT CUMSUM(amount * 5e306) FROM t", 30360},
      {"SELECT 1e400 FROM t", 30062},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ExpectCode(c.code, [&] { Run(c.sql); });
  }
  EXPECT_EQ(Query("SELECT amount * 1e306 FROM t WHERE id = 1"), (Rows{"3E307"}));
}

TEST_F(Select, BuildAndOpenErrors) {
  ExpectCode(11764, [&] { Run("SELECT id FROM t WHERE nope = 1"); });
  ExpectCode(10305, [&] { Run("SELECT nope FROM t"); });
  ExpectCode(10305, [&] { Run("SELECT x.* FROM t"); });
  const std::string open = ExpectCode(10303, [&] { Run("SELECT * FROM missing"); });
  EXPECT_NE(open.find("TableName = missing"), std::string::npos) << open;
  ExpectCode(11505, [&] { Run("SELECT * FROM MEMORY missing"); });
  // A database the query does not know is no file name.
  const std::string other = ExpectCode(10303, [&] { Run("SELECT * FROM elsewhere.t"); });
  EXPECT_NE(other.find("Cannot open database 'elsewhere'"), std::string::npos) << other;
  // A derived table needs an alias; the message quotes its text without the password.
  const std::string alias = ExpectCode(11655, [&] { Run("SELECT * FROM (SELECT id FROM t PASSWORD 'secret') WHERE id = 1"); });
  EXPECT_EQ(alias.find("secret"), std::string::npos) << alias;
  const std::string sub = ExpectCode(10303, [&] { Run("SELECT * FROM (SELECT id FROM nope PASSWORD 'secret') d"); });
  EXPECT_EQ(sub.find("secret"), std::string::npos) << sub;
}

// An index holds NULL keys at one end; a range open towards that end finds no NULL, whichever
// way the index runs and whichever path the scan takes.
TEST_F(Select, IndexedRangesNeverFindNulls) {
  Run("INSERT INTO t (id, amount) VALUES (6, 25)");
  Run("CREATE INDEX byAmount ON t (amount)");
  Run("CREATE INDEX byName ON t (name DESC)");
  struct Case {
    const char* sql;
    Rows rows;
  } cases[] = {
      {"SELECT id FROM t WHERE amount < 25", {"2", "4", "5"}},
      {"SELECT id FROM t WHERE amount <= 10", {"2", "4"}},
      {"SELECT id FROM t WHERE 15 > amount", {"2", "4"}},
      {"SELECT id FROM t WHERE amount < 25 AND amount > 10", {"5"}},
      {"SELECT id FROM t WHERE amount >= 25", {"1", "6"}},
      {"SELECT id FROM t WHERE amount < 100 ORDER BY id DESC", {"6", "5", "4", "2", "1"}},
      {"SELECT amount FROM t WHERE amount < 100 ORDER BY amount", {"10", "10", "20", "25", "30"}},
      {"SELECT id FROM t WHERE name < 'e'", {"2", "4", "5"}},
      {"SELECT id FROM t WHERE name <= 'date'", {"2", "4", "5"}},
      {"SELECT id FROM t WHERE 'b' < name", {"1", "3", "5"}},
      {"SELECT id FROM t WHERE name < 'e' ORDER BY id", {"2", "4", "5"}},
      {"SELECT COUNT(*) FROM t WHERE amount < 100", {"5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Query(c.sql), c.rows);
  }
}

TEST_F(Select, DerivedTables) {
  EXPECT_EQ(Query("SELECT d.id FROM (SELECT id, amount FROM t WHERE amount > 10) d ORDER BY d.id"),
            (Rows{"1", "5"}));
  // The derived table's own condition applies under a join too.
  EXPECT_EQ(Query("SELECT t.id FROM t JOIN (SELECT id FROM t WHERE amount = 10) d ON t.id = d.id WHERE d.id > 2"),
            Rows{"4"});
}

TEST_F(Select, JoinColumnNames) {
  Run("CREATE TABLE u (id INTEGER, name VARCHAR(20))");
  Run("INSERT INTO u VALUES (1, 'one'); INSERT INTO u VALUES (2, 'two')");
  struct Case {
    const char* sql;
    Rows rows;
    std::vector<std::string> columns;
  } cases[] = {
      // A name both sides have is made unique where both show; alone it keeps its name.
      {"SELECT * FROM t JOIN u ON t.id = u.id WHERE t.id = 1",
       {"1\tpear\t30\t1\tone"},
       {"id", "name", "amount", "id_1", "name_1"}},
      {"SELECT u.id, u.name FROM t JOIN u ON t.id = u.id WHERE t.id = 2", {"2\ttwo"}, {"id", "name"}},
      {"SELECT t.id, u.id FROM t JOIN u ON t.id = u.id WHERE t.id = 2", {"2\t2"}, {"id", "id_1"}},
      {"SELECT u.id AS k, t.name FROM t JOIN u ON t.id = u.id WHERE t.id = 1", {"1\tpear"}, {"k", "name"}},
      // A third table with the same name: its column takes the next free name.
      {"SELECT * FROM t JOIN u w ON t.id = w.id JOIN u v ON w.id = v.id WHERE t.id = 1",
       {"1\tpear\t30\t1\tone\t1\tone"},
       {"id", "name", "amount", "id_1", "name_1", "id_12", "name_12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    RunResult r = Run(c.sql);
    EXPECT_EQ(r.Rows, c.rows);
    EXPECT_EQ(r.Columns, c.columns);
  }
}

// WHERE terms between integers of any two widths, signed or not, in either order, from stored
// fields, literals and parameters: the rows are those whose exact values compare so.
TEST(SelectIntegers, ComparisonsOfEveryWidthAreExact) {
  struct Column {
    const char* name;
    const char* type;
    int64_t values[5];
  } columns[] = {
      {"s", "SHORTINT", {-128, -1, 0, 1, 127}},
      {"m", "SMALLINT", {-32768, -1, 0, 255, 32767}},
      {"i", "INTEGER", {-2147483647 - 1, -1, 0, 65535, 2147483647}},
      {"l", "LARGEINT", {-4294967296LL, -1, 0, 4294967295LL, 9223372036854775807LL}},
      {"b", "BYTE", {0, 1, 127, 128, 255}},
      {"w", "WORD", {0, 1, 255, 32768, 65535}},
      {"c", "CARDINAL", {0, 1, 2147483647, 2147483648LL, 4294967295LL}},
  };
  // Parameters of every integer type; the value as it is meant.
  struct Probe {
    void (*set)(TACRVariant&, int64_t);
    int64_t value;
  } probes[] = {
      {[](TACRVariant& v, int64_t x) { v.SetAsShortInt(static_cast<int8_t>(x)); }, -1},
      {[](TACRVariant& v, int64_t x) { v.SetAsShortInt(static_cast<int8_t>(x)); }, 127},
      {[](TACRVariant& v, int64_t x) { v.SetAsSmallInt(static_cast<int16_t>(x)); }, -32768},
      {[](TACRVariant& v, int64_t x) { v.SetAsSmallInt(static_cast<int16_t>(x)); }, 255},
      {[](TACRVariant& v, int64_t x) { v.SetAsInteger(static_cast<int32_t>(x)); }, -1},
      {[](TACRVariant& v, int64_t x) { v.SetAsInteger(static_cast<int32_t>(x)); }, 65535},
      {[](TACRVariant& v, int64_t x) { v.SetAsInteger(static_cast<int32_t>(x)); }, 2147483647},
      {[](TACRVariant& v, int64_t x) { v.SetAsLargeInt(x); }, -4294967296LL},
      {[](TACRVariant& v, int64_t x) { v.SetAsLargeInt(x); }, 2147483648LL},
      {[](TACRVariant& v, int64_t x) { v.SetAsLargeInt(x); }, 4294967295LL},
      {[](TACRVariant& v, int64_t x) { v.SetAsByte(static_cast<uint8_t>(x)); }, 128},
      {[](TACRVariant& v, int64_t x) { v.SetAsWord(static_cast<uint16_t>(x)); }, 32768},
      {[](TACRVariant& v, int64_t x) { v.SetAsCardinal(static_cast<uint32_t>(x)); }, 2147483648LL},
      {[](TACRVariant& v, int64_t x) { v.SetAsCardinal(static_cast<uint32_t>(x)); }, 4294967295LL},
  };
  const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
  auto holds = [](const std::string& op, int64_t a, int64_t b) {
    return op == "=" ? a == b : op == "<>" ? a != b : op == "<" ? a < b : op == "<=" ? a <= b : op == ">" ? a > b : a >= b;
  };
  // Rows 1-5 hold each column's values in turn, row 6 NULLs only: a NULL differs from every
  // value and equals, precedes and follows none.
  std::string op;
  auto expected = [&](auto&& test) {
    Rows rows;
    for (int r = 0; r < 5; ++r)
      if (test(r)) rows.push_back(std::to_string(r + 1));
    if (op == "<>") rows.push_back("6");
    return rows;
  };
  for (const auto kind : {SQLTestDatabase::Memory, SQLTestDatabase::Disk}) {
    SQLTestDatabase db(kind);
    std::string create = "CREATE TABLE n (id INTEGER";
    for (const Column& c : columns) create += std::string(", ") + c.name + " " + c.type;
    RunSQL(db, create + ")");
    RunSQL(db, "CREATE INDEX ni ON n (i)");
    RunSQL(db, "CREATE INDEX nm ON n (m DESC)");
    for (int r = 0; r < 5; ++r) {
      std::string insert = "INSERT INTO n VALUES (" + std::to_string(r + 1);
      for (const Column& c : columns) insert += ", " + std::to_string(c.values[r]);
      RunSQL(db, insert + ")");
    }
    RunSQL(db, "INSERT INTO n (id) VALUES (6)");
    for (const Column& c : columns)
      for (const char* o : ops) {
        op = o;
        for (const Probe& p : probes) {
          TACRSQLParams params;
          TACRSQLParam* item = params.Add();
          item->SetName("p");
          p.set(*item, p.value);
          const std::string field = c.name;
          SCOPED_TRACE(field + " " + op + " " + std::to_string(p.value));
          EXPECT_EQ(RunSQL(db, "SELECT id FROM n WHERE " + field + " " + op + " :p", &params).Rows,
                    expected([&](int r) { return holds(op, c.values[r], p.value); }));
          EXPECT_EQ(RunSQL(db, "SELECT id FROM n WHERE :p " + op + " " + field, &params).Rows,
                    expected([&](int r) { return holds(op, p.value, c.values[r]); }));
          EXPECT_EQ(RunSQL(db, "SELECT id FROM n WHERE " + field + " " + op + " " + std::to_string(p.value)).Rows,
                    expected([&](int r) { return holds(op, c.values[r], p.value); }));
        }
        for (const Column& d : columns) {
          SCOPED_TRACE(std::string(c.name) + " " + op + " " + d.name);
          EXPECT_EQ(RunSQL(db, std::string("SELECT id FROM n WHERE ") + c.name + " " + op + " " + d.name).Rows,
                    expected([&](int r) { return holds(op, c.values[r], d.values[r]); }));
        }
      }
  }
}

// Runs `body` over the same rows in a database in memory and in one on disk: first without an
// index, then with the one `createIndex` makes.
void ForEachStoreAndIndex(const std::string& createTable, const std::vector<std::string>& inserts,
                          const std::string& createIndex, const std::function<void(SQLTestDatabase&)>& body) {
  for (const auto kind : {SQLTestDatabase::Memory, SQLTestDatabase::Disk}) {
    SCOPED_TRACE(kind == SQLTestDatabase::Memory ? "memory" : "disk");
    SQLTestDatabase db(kind);
    RunSQL(db, createTable);
    for (const std::string& insert : inserts) RunSQL(db, insert);
    for (const bool indexed : {false, true}) {
      SCOPED_TRACE(indexed ? createIndex : "no index");
      if (indexed) RunSQL(db, createIndex);
      body(db);
    }
  }
}

// A result copied from one table holds the table's own values in every column, whatever their
// type, NULLs included: the rows a read-only result gives are the rows the live result over the
// same table gives, with or without an index on the WHERE column, and with TOP, ORDER BY and
// DISTINCT over them.
TEST(SelectCopies, CopiedRowsAreTheTablesRows) {
  std::mt19937 rng(36);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const char* texts[] = {"''", "'a'", "'fig'", "'eightchr'", "'Pear'"};
  std::vector<std::string> inserts;
  for (int id = 1; id <= 90; ++id) {
    auto orNull = [&](const std::string& v) { return pick(6) == 0 ? std::string("NULL") : v; };
    inserts.push_back("INSERT INTO r VALUES (" + std::to_string(id) + ", " + orNull(std::to_string(pick(6))) + ", " +
                      orNull(texts[pick(5)]) + ", " + orNull(std::to_string(pick(200) - 100)) + ", " +
                      orNull(std::to_string((int64_t{1} << 40) * (pick(5) - 2) + pick(1000))) + ", " +
                      orNull(std::to_string(pick(40) - 20) + ".25") + ")");
  }
  ForEachStoreAndIndex(
      "CREATE TABLE r (id INTEGER, k INTEGER, s VARCHAR(8), m SMALLINT, l LARGEINT, f FLOAT)", inserts,
      "CREATE INDEX rk ON r (k)", [&](SQLTestDatabase& db) {
      for (int k = 0; k < 6; ++k) {
        const std::string where = " FROM r WHERE k = " + std::to_string(k);
        for (const std::string list : {"*", "s, id, f, m", "l, k"}) {
          SCOPED_TRACE("SELECT " + list + where);
          const RunResult live = RunSQL(db, "SELECT " + list + where, nullptr, true);
          ASSERT_FALSE(live.ReadOnly);
          EXPECT_FALSE(live.Rows.empty());
          EXPECT_EQ(RunSQL(db, "SELECT " + list + where).Rows, live.Rows);
          // Rows arrive in the table's order, which is the order of id.
          Rows top(live.Rows.begin(), live.Rows.begin() + std::min<size_t>(3, live.Rows.size()));
          EXPECT_EQ(RunSQL(db, "SELECT TOP 3 " + list + where).Rows, top);
          Rows distinct = live.Rows;
          std::sort(distinct.begin(), distinct.end());
          distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
          Rows got = RunSQL(db, "SELECT DISTINCT " + list + where).Rows;
          std::sort(got.begin(), got.end());
          EXPECT_EQ(got, distinct);
        }
        const Rows live = RunSQL(db, "SELECT *" + where, nullptr, true).Rows;
        EXPECT_EQ(RunSQL(db, "SELECT *" + where + " ORDER BY id DESC").Rows, Rows(live.rbegin(), live.rend()));
      }
  });
}

// A scan whose WHERE compares integer columns with values passes over the rows it refuses
// without reading them: its rows are those of a model of the table with NULLs, for every
// comparison either way round, with literals and parameters, for conditions that give no such
// test, on a database file and in memory, with and without an index on a tested column.
TEST(SelectScans, RowsOfAScanThatTestsIntegersAreTheModels) {
  struct Row {
    int id;
    std::optional<int64_t> a, b, c;
    std::optional<std::string> s;
  };
  std::mt19937 rng(3637);
  auto pick = [&](int n) { return static_cast<int64_t>(rng() % static_cast<uint32_t>(n)); };
  std::vector<Row> table;
  std::vector<std::string> inserts;
  for (int id = 1; id <= 500; ++id) {
    Row r{id, {}, {}, {}, {}};
    if (pick(6) != 0) r.a = pick(10);
    if (pick(6) != 0) r.b = pick(100);
    if (pick(6) != 0) r.c = (pick(7) - 3) * 3000000000LL;
    if (pick(6) != 0) r.s = std::string("abc").substr(0, static_cast<size_t>(1 + pick(3)));
    auto text = [](const auto& v) { return v ? std::to_string(*v) : std::string("NULL"); };
    inserts.push_back("INSERT INTO w VALUES (" + std::to_string(id) + ", " + text(r.a) + ", " + text(r.b) + ", " +
                      text(r.c) + ", " + (r.s ? "'" + *r.s + "'" : std::string("NULL")) + ")");
    table.push_back(r);
  }
  // A comparison with NULL is FALSE, but for "not equal", which is TRUE.
  using V = std::optional<int64_t>;
  auto eq = [](V x, int64_t v) { return x && *x == v; };
  auto ne = [](V x, int64_t v) { return !x || *x != v; };
  auto lt = [](V x, int64_t v) { return x && *x < v; };
  auto le = [](V x, int64_t v) { return x && *x <= v; };
  auto gt = [](V x, int64_t v) { return x && *x > v; };
  auto ge = [](V x, int64_t v) { return x && *x >= v; };
  enum ParamKind { None, Integer, Large, Double, Null };
  struct Case {
    std::string where;
    std::function<bool(const Row&)> model;
    ParamKind param = None;
    int64_t value = 0;
  };
  const std::vector<Case> cases = {
      {"a = 3", [&](const Row& r) { return eq(r.a, 3); }},
      {"3 = a", [&](const Row& r) { return eq(r.a, 3); }},
      {"a <> 3", [&](const Row& r) { return ne(r.a, 3); }},
      {"a < 4", [&](const Row& r) { return lt(r.a, 4); }},
      {"4 > a", [&](const Row& r) { return lt(r.a, 4); }},
      {"a <= 4", [&](const Row& r) { return le(r.a, 4); }},
      {"4 >= a", [&](const Row& r) { return le(r.a, 4); }},
      {"b > 90", [&](const Row& r) { return gt(r.b, 90); }},
      {"90 < b", [&](const Row& r) { return gt(r.b, 90); }},
      {"b >= 95", [&](const Row& r) { return ge(r.b, 95); }},
      {"95 <= b", [&](const Row& r) { return ge(r.b, 95); }},
      {"c = 6000000000", [&](const Row& r) { return eq(r.c, 6000000000LL); }},
      {"c < 0", [&](const Row& r) { return lt(r.c, 0); }},
      {"a = 2 AND b < 50", [&](const Row& r) { return eq(r.a, 2) && lt(r.b, 50); }},
      {"b < 50 AND a = 2 AND c >= 0", [&](const Row& r) { return lt(r.b, 50) && eq(r.a, 2) && ge(r.c, 0); }},
      {"a = 2 AND s = 'ab'", [&](const Row& r) { return eq(r.a, 2) && r.s == std::string("ab"); }},
      {"s = 'ab' AND a = 2", [&](const Row& r) { return eq(r.a, 2) && r.s == std::string("ab"); }},
      {"a = 2 OR b = 7", [&](const Row& r) { return eq(r.a, 2) || eq(r.b, 7); }},
      {"NOT a = 2", [&](const Row& r) { return !eq(r.a, 2); }},
      {"a = 2.0", [&](const Row& r) { return eq(r.a, 2); }},
      {"b > 49.5", [&](const Row& r) { return ge(r.b, 50); }},
      {"a = b", [&](const Row& r) { return r.a && r.b && *r.a == *r.b; }},
      {"a = :p", [&](const Row& r) { return eq(r.a, 3); }, Integer, 3},
      {"b >= :p", [&](const Row& r) { return ge(r.b, 95); }, Large, 95},
      {":p > c", [&](const Row& r) { return lt(r.c, 0); }, Large, 0},
      {"a = :p AND :p < b", [&](const Row& r) { return eq(r.a, 4) && gt(r.b, 4); }, Integer, 4},
      {"a = :p", [&](const Row& r) { return eq(r.a, 3); }, Double, 3},
      {"a <> :p", [&](const Row&) { return true; }, Null, 0},
      {"a = :p", [&](const Row&) { return false; }, Null, 0},
  };
  auto show = [](const Row& r) {
    auto text = [](const auto& v) { return v ? std::to_string(*v) : std::string("NULL"); };
    return std::to_string(r.id) + "\t" + text(r.a) + "\t" + text(r.b) + "\t" + text(r.c) + "\t" +
           (r.s ? *r.s : std::string("NULL"));
  };
  ForEachStoreAndIndex(
      "CREATE TABLE w (id INTEGER, a SMALLINT, b INTEGER, c LARGEINT, s VARCHAR(6))", inserts,
      "CREATE INDEX wb ON w (b)", [&](SQLTestDatabase& db) {
      for (const Case& c : cases) {
        SCOPED_TRACE(c.where + " with " + std::to_string(c.value));
        TACRSQLParams params;
        TACRSQLParam* p = params.Add();
        p->SetName("p");
        if (c.param == Integer) p->SetAsInteger(static_cast<int32_t>(c.value));
        if (c.param == Large) p->SetAsLargeInt(c.value);
        if (c.param == Double) p->SetAsDouble(static_cast<double>(c.value));
        Rows expected;
        for (const Row& r : table)
          if (c.model(r)) expected.push_back(show(r));
        Rows got = RunSQL(db, "SELECT * FROM w WHERE " + c.where, c.param != None ? &params : nullptr).Rows;
        // An index gives its own order.
        std::sort(got.begin(), got.end(), [](const std::string& x, const std::string& y) {
          return std::stoi(x) < std::stoi(y);
        });
        EXPECT_EQ(got, expected);
      }
      // A term that raises on every row it is evaluated for still raises when a test after it
      // refuses every row.
      ExpectCode(30120, [&] { RunSQL(db, "SELECT * FROM w WHERE b LIKE 1 AND a = 99"); });
      EXPECT_EQ(RunSQL(db, "SELECT * FROM w WHERE a = 99 AND b LIKE 1").Rows, Rows{});
  });
}

}  // namespace
}  // namespace acr::test
