// The processor and the data and table statements on a database file: several commands in one text, row counts, parameters
// re-bound between runs, INSERT, UPDATE, DELETE, the table and index
// statements, and ORDER BY with TOP against a sorted model.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "../../support/FuzzDriver.h"
#include "../tablehelpers/ExpectCode.h"
#include "SQLTestDatabase.h"
#include "engine/sql/ACRLocalSQLProcessor.h"
#include "engine/sql/ACRSQLParams.h"

namespace acr::test {
namespace {

using Rows = std::vector<std::string>;

class Statements : public ::testing::Test {
 protected:
  void SetUp() override {
    Run("CREATE TABLE t (id INTEGER, name VARCHAR(20), n INTEGER DEFAULT 7)");
    Run("INSERT INTO t VALUES (1, 'a', 10); INSERT INTO t VALUES (2, 'b', 20); INSERT INTO t VALUES (3, 'c', 30)");
  }
  RunResult Run(const std::string& sql) { return RunSQL(store, sql); }
  Rows Query(const std::string& sql) { return Run(sql).Rows; }

  SQLTestDatabase store{SQLTestDatabase::Disk};
};

TEST_F(Statements, SeveralCommandsInOneText) {
  RunResult two = Run("SELECT id FROM t WHERE id = 1; SELECT name FROM t WHERE id = 2");
  EXPECT_EQ(two.Rows, Rows{"b"});
  RunResult then = Run("SELECT id FROM t; DELETE FROM t WHERE id > 1");
  EXPECT_TRUE(then.Rows.empty() && then.Columns.empty());
  EXPECT_EQ(then.RowsAffected, 2);
  RunResult sum = Run("INSERT INTO t VALUES (4, 'd', 1); UPDATE t SET n = 0");
  EXPECT_EQ(sum.RowsAffected, 3);
  EXPECT_EQ(Run("(SELECT id FROM t WHERE id = 4)").Rows, Rows{"4"});
  // An empty command is passed over: the commands after it run too.
  RunResult both = Run("DELETE FROM t WHERE id = 1;; DELETE FROM t");
  EXPECT_EQ(both.RowsAffected, 2);
  EXPECT_EQ(Query("SELECT id FROM t"), Rows{});
  Run("INSERT INTO t VALUES (4, 'd', 0)");
  RunResult nothing = Run("  -- nothing\n");
  EXPECT_EQ(nothing.RowsAffected, 0);
  EXPECT_TRUE(nothing.Columns.empty());
  // Commands before a failing one keep their effects.
  ExpectCode(30166, [&] { Run("INSERT INTO t VALUES (5, 'e', 5); SELECT * FROM t WHER id = 1"); });
  EXPECT_EQ(Query("SELECT id FROM t WHERE id = 5"), Rows{"5"});
}

TEST_F(Statements, ParametersAreReboundBetweenRuns) {
  TACRQueryContext context = store.Components().Context;
  TACRLocalSQLProcessor processor(nullptr, &context);
  processor.SQL = "SELECT name FROM t WHERE id = :id; UPDATE t SET n = n + :step WHERE id = :id";
  TACRSQLParam* id = processor.GetParams().Add();
  id->SetName("id");
  id->SetAsInteger(1);
  TACRSQLParam* step = processor.GetParams().Add();
  step->SetName("step");
  step->SetAsInteger(5);
  auto nAfterRun = [&] {
    TACRCursor* cursor = processor.ExecSQL();
    EXPECT_EQ(cursor, nullptr);
    return Query("SELECT n FROM t WHERE id = " + std::to_string(id->GetAsInteger())).front();
  };
  EXPECT_EQ(nAfterRun(), "15");
  EXPECT_FALSE(processor.FirstRun);
  EXPECT_EQ(processor.RowsAffected, 1);
  // Equal values: the kept commands run again without re-binding.
  EXPECT_EQ(nAfterRun(), "20");
  EXPECT_FALSE(processor.ParamsRebound);
  id->SetAsInteger(2);
  step->SetAsInteger(-20);
  EXPECT_EQ(nAfterRun(), "0");
  EXPECT_TRUE(processor.ParamsRebound);
  // A failed run makes the next one parse again.
  step->Clear(bftVarchar);
  step->SetAsString("x");
  EXPECT_THROW(processor.ExecSQL(), EACRException);
  EXPECT_TRUE(processor.FirstRun);
  step->Clear(bftInteger);
  step->SetAsInteger(1);
  EXPECT_EQ(nAfterRun(), "1");
  // A query with parameters keeps its result dataset between runs.
  TACRLocalSQLProcessor query(nullptr, &context);
  query.SQL = "SELECT id FROM t WHERE n > :low ORDER BY id";
  TACRSQLParam* low = query.GetParams().Add();
  low->SetName("low");
  for (int bound : {0, 15, 100, 0}) {
    low->SetAsInteger(bound);
    query.ExecSQL();
    TACRSQLDataSet* result = query.GetLastCommand()->GetResultDataset();
    Rows rows;
    TACRVariant v;
    for (result->First(); !result->Eof(); result->Next()) result->GetFieldValue(0, v), rows.push_back(shell::ValueText(v));
    const Rows expected = bound == 0 ? Rows{"1", "2", "3"} : bound == 15 ? Rows{"1", "3"} : Rows{};
    EXPECT_EQ(rows, expected) << bound;
  }
}

// A run of kept statements gives what parsing the text anew gives, also where a part of a
// statement has no parameter of its own (its first result must not come back) or is a derived
// table that uses one. The texts change nothing a second run would change again.
TEST_F(Statements, KeptStatementsGiveWhatANewParseGives) {
  Run("CREATE TABLE u (id INTEGER)");
  Run("CREATE TABLE w (id INTEGER)");
  const char* texts[] = {
      "SELECT id FROM t WHERE n > :v ORDER BY id",
      "UPDATE t SET n = :v WHERE id = 1; SELECT id, n FROM t",
      "SELECT t.id, g.c FROM t, (SELECT COUNT(*) AS c FROM u) g WHERE t.n >= :v",
      "SELECT d.id FROM (SELECT id FROM t WHERE n >= :v) d",
      "DELETE FROM w; INSERT INTO w SELECT id FROM u; SELECT COUNT(*) FROM w WHERE id >= :v",
  };
  // Each processor points its query's parameters at its own list.
  TACRQueryContext context = store.Components().Context, oracle = context;
  auto rowsOf = [](TACRLocalSQLProcessor& p) { return ResultRows(*p.GetLastCommand()->GetResultDataset()); };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TACRLocalSQLProcessor kept(nullptr, &context);
    kept.SQL = text;
    TACRSQLParam* v = kept.GetParams().Add();
    v->SetName("v");
    int added = 0;
    for (int value : {10, 25, 25}) {
      // A row the kept parts have not seen, also between two runs with equal values.
      Run("INSERT INTO u VALUES (" + std::to_string(value + ++added) + ")");
      v->SetAsInteger(value);
      kept.ExecSQL();
      TACRLocalSQLProcessor fresh(nullptr, &oracle);
      fresh.SQL = text;
      fresh.GetParams().Assign(kept.GetParams());
      fresh.ExecSQL();
      EXPECT_EQ(rowsOf(kept), rowsOf(fresh)) << value;
    }
  }
  // A statement whose every part carries its parameters is kept and only run again.
  TACRLocalSQLProcessor select(nullptr, &context);
  select.SQL = texts[0];
  select.GetParams().Add()->SetName("v");
  select.GetParams().GetItem(0)->SetAsInteger(15);
  select.ExecSQL();
  EXPECT_FALSE(select.FirstRun);
}

TEST_F(Statements, Insert) {
  EXPECT_EQ(Run("INSERT INTO t (name, id) VALUES ('x', 9)").RowsAffected, 1);
  EXPECT_EQ(Query("SELECT id, name, n FROM t WHERE id = 9"), Rows{"9\tx\t7"});
  EXPECT_EQ(Run("INSERT INTO t").RowsAffected, 1);
  EXPECT_EQ(Query("SELECT id, n FROM t WHERE id IS NULL"), Rows{"NULL\t7"});
  // INSERT ... SELECT places the query's columns by position.
  Run("CREATE TABLE u (a VARCHAR(20), b INTEGER)");
  EXPECT_EQ(Run("INSERT INTO u SELECT name, id FROM t WHERE id < 3").RowsAffected, 2);
  EXPECT_EQ(Run("INSERT INTO u (b, a) SELECT id, name FROM t WHERE id = 3").RowsAffected, 1);
  EXPECT_EQ(Query("SELECT a, b FROM u ORDER BY b"), (Rows{"a\t1", "b\t2", "c\t3"}));
  ExpectCode(30207, [&] { Run("INSERT INTO u (a) SELECT name, id FROM t"); });
  ExpectCode(30207, [&] { Run("INSERT INTO u SELECT id, name, n FROM t"); });
  ExpectCode(30197, [&] { Run("INSERT INTO u (nope) VALUES (1)"); });
  ExpectCode(30207, [&] { Run("INSERT INTO u VALUES ('a', 1, 2)"); });
}

TEST_F(Statements, UpdateAndDelete) {
  EXPECT_EQ(Run("UPDATE t SET n = 5").RowsAffected, 3);
  EXPECT_EQ(Query("SELECT n FROM t"), (Rows{"5", "5", "5"}));
  // A SET that changes the column of its own WHERE visits each row once.
  Run("CREATE INDEX byN ON t (n)");
  EXPECT_EQ(Run("UPDATE t SET n = n + 10 WHERE n >= 5").RowsAffected, 3);
  EXPECT_EQ(Query("SELECT n FROM t"), (Rows{"15", "15", "15"}));
  // Also when the rows come in the order of that column's index: a changed row moves on
  // in that order and is not met again.
  Run("UPDATE t SET n = id");
  EXPECT_EQ(Run("UPDATE t SET n = n + 2 WHERE n >= 1 ORDER BY n").RowsAffected, 3);
  EXPECT_EQ(Query("SELECT n FROM t ORDER BY id"), (Rows{"3", "4", "5"}));
  Run("UPDATE t SET n = 15");
  // Every SET value is computed from the row as it was.
  EXPECT_EQ(Run("UPDATE t SET id = n, n = id WHERE id = 2").RowsAffected, 1);
  EXPECT_EQ(Query("SELECT id, n FROM t WHERE n = 2"), Rows{"15\t2"});
  store.SetRecordEvents(true, false);
  EXPECT_EQ(Run("UPDATE t SET name = 'z' WHERE id = 1").RowsAffected, 1);
  EXPECT_EQ(Query("SELECT name FROM t WHERE id = 1"), Rows{"z"});
  store.SetRecordEvents(false, false);
  ExpectCode(11590, [&] { Run("UPDATE t SET nope = 1"); });
  // UPDATE and DELETE change the table of the database they name.
  store.MemoryNames.push_back("other");
  Run("CREATE TABLE MEMORY other.t (id INTEGER)");
  Run("INSERT INTO MEMORY other.t VALUES (1); INSERT INTO MEMORY other.t VALUES (2)");
  EXPECT_EQ(Run("UPDATE MEMORY other.t SET id = 9 WHERE id = 1").RowsAffected, 1);
  EXPECT_EQ(Run("DELETE FROM MEMORY other.t WHERE id = 2").RowsAffected, 1);
  EXPECT_EQ(Query("SELECT id FROM MEMORY other.t"), Rows{"9"});
  EXPECT_EQ(Query("SELECT id FROM t ORDER BY id"), (Rows{"1", "3", "15"}));
  // Only a live result of the named table is changed: a copy would report
  // rows it never changed.
  ExpectCode(30225, [&] { Run("DELETE FROM t ORDER BY name"); });
  ExpectCode(30225, [&] { Run("DELETE FROM t, MEMORY other.t"); });
  EXPECT_EQ(Query("SELECT id FROM t ORDER BY id"), (Rows{"1", "3", "15"}));
  store.SetRecordEvents(false, true);
  EXPECT_EQ(Run("DELETE FROM t WHERE id > 1").RowsAffected, 2);
  store.SetRecordEvents(false, false);
  EXPECT_EQ(Run("DELETE FROM t").RowsAffected, 1);
  EXPECT_TRUE(Query("SELECT * FROM t").empty());
}

// LASTAUTOINC(MEMORY t, f) in a query on a database file reads the in-memory table t, not the
// file's table of that name.
TEST_F(Statements, LastAutoincOfAnInMemoryTable) {
  Run("CREATE TABLE seq (id AUTOINC, s VARCHAR(4))");
  Run("CREATE TABLE MEMORY seq (id AUTOINC(INITIALVALUE 40), s VARCHAR(4))");
  Run("INSERT INTO seq (s) VALUES ('d'); INSERT INTO MEMORY seq (s) VALUES ('m')");
  EXPECT_EQ(Query("SELECT LASTAUTOINC(seq, id), LASTAUTOINC(MEMORY seq, id) FROM t WHERE id = 1"),
            Rows{"1\t41"});
}

TEST_F(Statements, AFieldNumberPastTheTableNamesItAndTheFieldCount) {
  Run("CREATE TABLE f (a INTEGER, b VARCHAR(5))");
  std::unique_ptr<TACRSQLTable> f = store.OpenTable("f");
  EXPECT_EQ(ExpectCode(10737, [&] { f->FieldName(2); }),
            "Invalid field number - FieldNo = 2, FieldCount = 2 - Native error: 10737");
  EXPECT_EQ(ExpectCode(10738, [&] { f->SetFieldValue(-1, TACRVariant()); }),
            "Invalid field number - FieldNo = -1, FieldCount = 2 - Native error: 10738");
}

TEST_F(Statements, TableAndIndexStatements) {
  Run("CREATE TABLE k (a INTEGER PRIMARY KEY, b VARCHAR(10) UNIQUE, c VARCHAR(10) UNIQUE)");
  {
    std::vector<TACRSQLIndexDef> k = store.OpenTable("k")->IndexDefs();
    ASSERT_EQ(k.size(), 3u);
    EXPECT_EQ(k[0].Name.rfind("C_PK$a", 0), 0u) << k[0].Name;
    EXPECT_TRUE(k[0].Primary);
    EXPECT_EQ(k[1].Name.rfind("C_Unique$b", 0), 0u) << k[1].Name;
    EXPECT_TRUE(k[2].Unique);
  }
  ExpectCode(30247, [&] { Run("CREATE TABLE k (a INTEGER)"); });
  // A refused row reports the engine's own error; nothing of it is stored.
  Run("INSERT INTO k VALUES (1, 'x', 'y')");
  ExpectCode(30320, [&] { Run("INSERT INTO k VALUES (2, 'x', 'z')"); });
  Run("INSERT INTO k VALUES (2, 'w', 'z')");
  ExpectCode(30320, [&] { Run("UPDATE k SET b = 'x' WHERE a = 2"); });
  EXPECT_EQ(Query("SELECT a, b FROM k"), (Rows{"1\tx", "2\tw"}));
  Run("CREATE TABLE seq (id AUTOINC(INTEGER, INCREMENT 5, INITIALVALUE 100), s VARCHAR(4) NOT NULL DEFAULT 'd')");
  {
    std::unique_ptr<TACRSQLTable> seq = store.OpenTable("seq");
    const TACRAdvFieldDef& id = *seq->AdvFieldDefs().GetItem(0);
    EXPECT_EQ(id.FieldType, aftAutoInc);
    EXPECT_EQ(id.AutoincIncrement, 5);
    EXPECT_EQ(id.AutoincInitialValue, 100);
    EXPECT_TRUE(seq->AdvFieldDefs().GetItem(1)->Required);
  }
  // The first value handed out is the initial value plus the step.
  EXPECT_EQ(Run("INSERT INTO seq (s) VALUES ('a'); INSERT INTO seq (s) VALUES ('b')").RowsAffected, 2);
  EXPECT_EQ(Query("SELECT id, s FROM seq"), (Rows{"105\ta", "110\tb"}));
  Run("CREATE UNIQUE INDEX ix ON t (name DESC NOCASE, id)");
  const TACRSQLIndexDef ix = store.OpenTable("t")->IndexDefs().back();
  EXPECT_EQ(ix.Fields + "|" + ix.DescFields + "|" + ix.CaseInsFields, "name;id|name|name");
  EXPECT_TRUE(ix.Unique);
  Run("CREATE INDEX IF NOT EXISTS ix ON t (n)");
  EXPECT_EQ(store.OpenTable("t")->IndexDefs().size(), 1u);
  EXPECT_THROW(Run("CREATE INDEX ix ON t (n)"), EACRException);
  Run("DROP INDEX t.ix");
  EXPECT_TRUE(store.OpenTable("t")->IndexDefs().empty());
  Run("DROP INDEX IF EXISTS t.nope");
  EXPECT_THROW(Run("DROP INDEX t.nope"), EACRException);
  Run("ALTER TABLE t RENAME COLUMN n TO more");
  EXPECT_EQ(Run("SELECT * FROM t WHERE id = 1").Columns, (std::vector<std::string>{"id", "name", "more"}));
  Run("ALTER TABLE t RENAME COLUMN more TO n");
  const std::string dup = ExpectCode(30265, [&] { Run("ALTER TABLE t ADD (n INTEGER)"); });
  EXPECT_NE(dup.find("already exists"), std::string::npos) << dup;
  ExpectCode(30265, [&] { Run("ALTER TABLE t MODIFY (nope INTEGER)"); });
  Run("RENAME TABLE t TO t2");
  Run("RENAME t2 TO t3");
  EXPECT_EQ(Query("SELECT id FROM t3 WHERE id = 3"), Rows{"3"});
  Run("DROP TABLE t3");
  Run("DROP TABLE t3");
  ExpectCode(10303, [&] { Run("SELECT * FROM t3"); });
}

// A column of a table that another dataset holds open keeps its name, in memory as in a
// database file: the holder's copy of the definitions would outlive the rename.
TEST(Rename, AColumnOfATableHeldOpenKeepsItsName) {
  for (SQLTestDatabase::Kind kind : {SQLTestDatabase::Memory, SQLTestDatabase::Disk}) {
    SQLTestDatabase db(kind);
    RunSQL(db, "CREATE TABLE r (id INTEGER, n INTEGER)");
    {
      std::unique_ptr<TACRSQLTable> held = db.OpenTable("r");
      const std::string text = ExpectCode(30265, [&] { RunSQL(db, "ALTER TABLE r RENAME COLUMN n TO m"); });
      EXPECT_NE(text.find("open by another dataset"), std::string::npos) << kind << ": " << text;
    }
    RunSQL(db, "ALTER TABLE r RENAME COLUMN n TO m");
    EXPECT_EQ(RunSQL(db, "SELECT * FROM r").Columns, (std::vector<std::string>{"id", "m"})) << kind;
  }
}

// Under MATCH PARTIAL a child row with a NULL key field is served by every parent whose key
// equals its other fields: deleting or re-keying one such parent leaves it alone while another
// serves it, and treats it as that parent's own child once none does, so no row is left
// without a parent. In memory as in a database file.
TEST(ForeignKeys, MatchPartialLeavesNoChildWithoutAParent) {
  struct Case {
    const char* actions;
    const char* lastChange;
    int32_t refusal;  // the statement's code when the last change is refused, else 0
    Rows after;       // the child rows after the last change
  };
  const Case cases[] = {
      {"", "DELETE FROM p WHERE b = 6", 11455, {"1\t1\tNULL", "2\t2\t7"}},
      {"", "UPDATE p SET a = 3 WHERE b = 6", 11454, {"1\t1\tNULL", "2\t2\t7"}},
      {"ON DELETE CASCADE", "DELETE FROM p WHERE b = 6", 0, {"2\t2\t7"}},
      {"ON DELETE SET NULL", "DELETE FROM p WHERE b = 6", 0, {"1\tNULL\tNULL", "2\t2\t7"}},
      {"ON UPDATE CASCADE", "UPDATE p SET a = 3 WHERE b = 6", 0, {"1\t3\t6", "2\t2\t7"}},
  };
  for (SQLTestDatabase::Kind kind : {SQLTestDatabase::Memory, SQLTestDatabase::Disk}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.actions) + " / " + c.lastChange +
                   (kind == SQLTestDatabase::Disk ? " / file" : ""));
      SQLTestDatabase db(kind);
      RunSQL(db, "CREATE TABLE p (a INTEGER, b INTEGER, PRIMARY KEY (a, b))");
      RunSQL(db,
             std::string("CREATE TABLE c (id INTEGER, a INTEGER, b INTEGER, FOREIGN KEY (a, b) REFERENCES p "
                         "MATCH PARTIAL ") +
                 c.actions + ")");
      RunSQL(db, "INSERT INTO p VALUES (1, 5); INSERT INTO p VALUES (1, 6); INSERT INTO p VALUES (2, 7)");
      RunSQL(db, "INSERT INTO c VALUES (1, 1, NULL); INSERT INTO c VALUES (2, 2, 7)");
      // (1, 6) still serves the first child.
      RunSQL(db, "DELETE FROM p WHERE b = 5");
      EXPECT_EQ(RunSQL(db, "SELECT * FROM c").Rows, (Rows{"1\t1\tNULL", "2\t2\t7"}));
      if (c.refusal != 0)
        ExpectCode(c.refusal, [&] { RunSQL(db, c.lastChange); });
      else
        RunSQL(db, c.lastChange);
      EXPECT_EQ(RunSQL(db, "SELECT * FROM c").Rows, c.after);
    }
  }
}

// A BLOB, memo or wide memo column's default is stored as that column's value, in the
// column's own compression, in memory and in a database file alike; a value given or NULL
// still replaces it, and an empty default leaves the column NULL.
TEST(Defaults, BlobColumnsTakeTheirDefaultAsTheirValue) {
  for (SQLTestDatabase::Kind kind : {SQLTestDatabase::Memory, SQLTestDatabase::Disk}) {
    SQLTestDatabase db(kind);
    RunSQL(db,
           "CREATE TABLE m (id INTEGER, t MEMO DEFAULT 'hello', "
           "z MEMO BLOBCOMPRESSIONALGORITHM ZLIB DEFAULT 'packed packed packed', "
           "w WIDEMEMO DEFAULT 'wide', b BLOB BLOBCOMPRESSIONALGORITHM BZIP BLOBCOMPRESSIONMODE 5 DEFAULT "
           "'raw', e MEMO DEFAULT '')");
    RunSQL(db,
           "INSERT INTO m (id) VALUES (1); INSERT INTO m (id, t, b) VALUES (2, 'own', NULL); "
           "INSERT INTO m (id, t, z) VALUES (3, NULL, 'mine')");
    EXPECT_EQ(RunSQL(db, "SELECT id, t, z, w, b, e FROM m").Rows,
              (Rows{"1\thello\tpacked packed packed\twide\traw\tNULL",
                    "2\town\tpacked packed packed\twide\tNULL\tNULL", "3\tNULL\tmine\twide\traw\tNULL"}))
        << kind;
  }
}

// A column compressed with BZIP or PPM and no compression mode (or mode 0, which neither codec
// has) stores and reads its values, BLOBs and long text alike, in memory and in a database file.
TEST(Compression, BzipAndPpmColumnsWithoutAModeStoreTheirValues) {
  const std::string text(300, 'q');
  for (SQLTestDatabase::Kind kind : {SQLTestDatabase::Memory, SQLTestDatabase::Disk}) {
    SQLTestDatabase db(kind);
    RunSQL(db,
           "CREATE TABLE c (id INTEGER, b BLOB BLOBCOMPRESSIONALGORITHM BZIP, m MEMO "
           "BLOBCOMPRESSIONALGORITHM PPM, "
           "z MEMO BLOBCOMPRESSIONALGORITHM BZIP BLOBCOMPRESSIONMODE 0, "
           "v VARCHAR(400) BLOBCOMPRESSIONALGORITHM PPM, w VARCHAR(400) BLOBCOMPRESSIONALGORITHM BZIP)");
    RunSQL(db, "INSERT INTO c VALUES (1, 'bzip', 'ppm ppm', 'zero', '" + text + "', '" + text + "')");
    RunSQL(db, "UPDATE c SET m = 'ppm again' WHERE id = 1");
    EXPECT_EQ(RunSQL(db, "SELECT b, m, z, v, w FROM c").Rows,
              Rows{"bzip\tppm again\tzero\t" + text + "\t" + text})
        << kind;
  }
}

// ORDER BY with TOP against a model: random rows sorted by a stable sort of
// the same keys, then cut to the window.
TEST(OrderAndTop, AgainstASortedModel) {
  const quellin::fuzz::Options o = quellin::fuzz::GetOptions(30, 11);
  for (uint64_t round = 0; round < o.iterations; ++round) {
    std::mt19937_64 rng(o.seed + round);
    SQLTestDatabase store;
    RunSQL(store, "CREATE TABLE r (id INTEGER, x INTEGER, s VARCHAR(8))");
    struct Row {
      int id, x;
      std::string s;
    };
    std::vector<Row> rows;
    const int n = static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) {
      rows.push_back({i, static_cast<int>(rng() % 6), std::string(1, static_cast<char>('a' + rng() % 4))});
      RunSQL(store, "INSERT INTO r VALUES (" + std::to_string(i) + ", " + std::to_string(rows.back().x) + ", '" +
                        rows.back().s + "')");
    }
    const bool xDesc = rng() % 2 == 0, sDesc = rng() % 2 == 0;
    const int count = static_cast<int>(rng() % 8), first = 1 + static_cast<int>(rng() % 5);
    std::vector<Row> model = rows;
    std::stable_sort(model.begin(), model.end(), [&](const Row& a, const Row& b) {
      if (a.x != b.x) return xDesc ? a.x > b.x : a.x < b.x;
      if (a.s != b.s) return sDesc ? a.s > b.s : a.s < b.s;
      return a.id < b.id;
    });
    Rows expected;
    for (int i = first - 1; i < static_cast<int>(model.size()) && static_cast<int>(expected.size()) < count; ++i)
      expected.push_back(std::to_string(model[i].id));
    const std::string sql = "SELECT TOP " + std::to_string(count) + ", " + std::to_string(first) +
                            " id FROM r ORDER BY x" + (xDesc ? " DESC" : "") + ", s" + (sDesc ? " DESC" : "") +
                            ", id";
    EXPECT_EQ(RunSQL(store, sql).Rows, expected) << "seed " << o.seed + round << ": " << sql;
  }
}

// ORDER BY with a TOP window against the full ordering of the same rows: the keys come in the
// same order, rows with equal keys in the order they were inserted; windows past the end, of
// no rows and wider than the table; with a WHERE; in memory and on disk, where the walk passes
// over the rows whose first key cannot enter a full window.
TEST(OrderAndTop, WindowMatchesTheFullOrderingWithEqualKeysInInsertOrder) {
  const quellin::fuzz::Options o = quellin::fuzz::GetOptions(30, 17);
  struct Order {
    const char* sql;
    bool xKey, sKey, noCase;
  } const orders[] = {
      {"x", true, false, false},         {"x DESC", true, false, false},
      {"s", false, true, false},         {"s DESC NOCASE", false, true, true},
      {"x DESC, s NOCASE", true, true, true}, {"s, x DESC", true, true, false},
      {"x, s", true, true, false},
  };
  for (uint64_t round = 0; round < o.iterations; ++round) {
    std::mt19937_64 rng(o.seed + round);
    SQLTestDatabase store(round % 2 == 0 ? SQLTestDatabase::Memory : SQLTestDatabase::Disk);
    const std::string where = round % 3 == 0 ? " WHERE id <> 3" : "";
    RunSQL(store, "CREATE TABLE r (id INTEGER, x INTEGER, s VARCHAR(8))");
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      const std::string x = rng() % 5 == 0 ? "NULL" : std::to_string(rng() % 4);
      const std::string s = rng() % 6 == 0 ? "NULL" : "'" + std::string(1, "aAbB"[rng() % 4]) + "'";
      RunSQL(store, "INSERT INTO r VALUES (" + std::to_string(i) + ", " + x + ", " + s + ")");
    }
    for (const Order& order : orders) {
      const std::string full = "SELECT id, x, s FROM r" + where + " ORDER BY " + std::string(order.sql);
      // Rows as "id\tx\ts"; the key the ordering compares.
      auto key = [&](const std::string& row) {
        std::string k = row.substr(row.find('\t') + 1);
        if (!order.xKey) k = k.substr(k.find('\t') + 1);
        if (!order.sKey) k = k.substr(0, k.find('\t'));
        if (order.noCase) std::transform(k.begin(), k.end(), k.begin(), [](char c) { return std::tolower(c); });
        return k;
      };
      Rows model = RunSQL(store, full).Rows;
      ASSERT_EQ(static_cast<int>(model.size()), where.empty() || n <= 3 ? n : n - 1) << full;
      const int shown = static_cast<int>(model.size());
      for (size_t i = 0; i < model.size();) {
        size_t j = i + 1;
        while (j < model.size() && key(model[j]) == key(model[i])) ++j;
        std::sort(model.begin() + static_cast<std::ptrdiff_t>(i), model.begin() + static_cast<std::ptrdiff_t>(j),
                  [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
        i = j;
      }
      const int count = static_cast<int>(rng() % (n + 6)), first = 1 + static_cast<int>(rng() % (n / 2 + 3));
      Rows expected;
      for (int i = first - 1; i < shown && static_cast<int>(expected.size()) < count; ++i)
        expected.push_back(model[i]);
      const std::string sql = "SELECT TOP " + std::to_string(count) + ", " + std::to_string(first) +
                              " id, x, s FROM r" + where + " ORDER BY " + order.sql;
      EXPECT_EQ(RunSQL(store, sql).Rows, expected) << "seed " << o.seed + round << ": " << sql;
      // Without a first row number the window starts at the first row.
      const std::string top =
          "SELECT TOP " + std::to_string(count) + " id, x, s FROM r" + where + " ORDER BY " + order.sql;
      EXPECT_EQ(RunSQL(store, top).Rows, Rows(model.begin(), model.begin() + std::min(count, shown)))
          << "seed " << o.seed + round << ": " << top;
    }
  }
}

// A WHERE term that raises for a row raises also when that row's key could not enter the
// window: the rows the walk passes over are only those a WHERE of plain tests refuses anyway.
TEST(OrderAndTop, WhereErrorsRaiseForRowsOutsideTheWindow) {
  SQLTestDatabase store(SQLTestDatabase::Disk);
  RunSQL(store, "CREATE TABLE r (id INTEGER, x INTEGER)");
  for (int i = 0; i < 40; ++i)
    RunSQL(store, "INSERT INTO r VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")");
  ExpectCode(30128, [&] { RunSQL(store, "SELECT TOP 1 id FROM r WHERE 10 / (id - 30) <> 99 ORDER BY x"); });
}

// The same window where the rows come from a join, through DISTINCT (equal keys in the order
// their first row came; a row is judged a duplicate by its first arrival, whatever its key),
// ordered by a column the result does not show, by an expression, and from a derived table
// that has a window of its own; in memory and on disk.
TEST(OrderAndTop, WindowOverJoinsDistinctAndHiddenColumns) {
  for (const auto kind : {SQLTestDatabase::Memory, SQLTestDatabase::Disk}) {
    SQLTestDatabase store(kind);
    RunSQL(store,
           "CREATE TABLE a (id INTEGER, k INTEGER, v INTEGER); CREATE TABLE b (k INTEGER, w VARCHAR(4))");
    const int rows[][3] = {{1, 1, 5}, {2, 2, 3}, {3, 1, 3}, {4, 3, 9}, {5, 2, 1}, {6, 4, 3}, {7, 1, 5}};
    for (const auto& r : rows)
      RunSQL(store, "INSERT INTO a VALUES (" + std::to_string(r[0]) + ", " + std::to_string(r[1]) + ", " +
                        std::to_string(r[2]) + ")");
    RunSQL(
        store,
        "INSERT INTO b VALUES (1, 'one'); INSERT INTO b VALUES (2, 'two'); INSERT INTO b VALUES (3, 'tri')");
    RunSQL(store,
           "CREATE TABLE d (k INTEGER, v INTEGER);"
           "INSERT INTO d VALUES (1, 1); INSERT INTO d VALUES (2, 5); INSERT INTO d VALUES (2, 0)");
    struct Case {
      const char* sql;
      Rows rows;
    } cases[] = {
        {"SELECT TOP 3 a.id, b.w FROM a JOIN b ON a.k = b.k ORDER BY a.v, a.id",
         {"5\ttwo", "2\ttwo", "3\tone"}},
        {"SELECT TOP 2, 2 a.id, b.w FROM a JOIN b ON a.k = b.k ORDER BY b.w DESC, a.v", {"2\ttwo", "4\ttri"}},
        {"SELECT TOP 3 a.id FROM a LEFT JOIN b ON a.k = b.k ORDER BY b.w, a.id", {"6", "1", "3"}},
        {"SELECT DISTINCT TOP 3 v FROM a ORDER BY v DESC", {"9", "5", "3"}},
        {"SELECT DISTINCT TOP 2, 3 k, v FROM a ORDER BY v", {"1\t3", "4\t3"}},
        {"SELECT TOP 2 id FROM a ORDER BY v DESC, k", {"4", "1"}},
        {"SELECT TOP 3 id, v * -1 AS m FROM a ORDER BY 2, id", {"4\t-9", "1\t-5", "7\t-5"}},
        {"SELECT TOP 4 id FROM (SELECT TOP 5 id, v FROM a ORDER BY v DESC) d ORDER BY v",
         {"2", "3", "1", "7"}},
        // k = 2 first comes with a key that cannot enter the window: its later row is a duplicate.
        {"SELECT DISTINCT TOP 1 k FROM d ORDER BY v", {"1"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind == SQLTestDatabase::Memory ? "memory: " : "disk: ") + c.sql);
      EXPECT_EQ(RunSQL(store, c.sql).Rows, c.rows);
    }
  }
}

}  // namespace
}  // namespace acr::test
