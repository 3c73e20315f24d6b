// The same SQL on this engine, through the query component, and on SQLite through prepared
// statements, in one run: the library's selects of the "Folder" table by ParentID and by
// FolderID (10,000 rows, no index, as the library keeps it); a join of two 100,000-row tables
// on an indexed key with a WHERE on the outer table; ORDER BY of 100,000 rows cut to the first
// 100; GROUP BY of 100,000 rows into 100 groups with COUNT, SUM and AVG; an IN sub-query over
// an indexed column; UNION of two 50,000-row results. Each query's rows are read field by
// field. Both databases are files with 4096-byte pages.
// Rows of the large tables: QUELLIN_BENCH_ROWS (default 100000). Both databases are filled
// before the first measured line runs, whichever lines a filter picks.
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "BenchScratch.h"
#include "SqlitePeer.h"
#include "engine/components/ACRDatabase.h"
#include "engine/sql/ACRCursorExpressionHooks.h"
#include "engine/sql/ACRQuery.h"

namespace {

using namespace acr;

// Folder ids run from 1 to this number. The lookups by id draw from the same range, so each of
// them finds exactly one row.
constexpr int32_t kFolders = 10000;
// Lookups in one iteration of the Folder lines. With 100 parent values, 200 lookups ask for each
// parent twice.
constexpr int32_t kLookups = 200;

// The variable is read once and the value kept, because the fill, the union's split and the
// expected row counts must all use the same number. Unset, non-numeric, zero or negative text
// gives 100000. The ORDER BY and GROUP BY lines expect exactly 100 rows, so a very small value
// makes them report an error.
int32_t Rows() {
  static const int32_t rows = [] {
    const char* v = std::getenv("QUELLIN_BENCH_ROWS");
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 100000;
  }();
  return rows;
}

// A deterministic spread of values.
uint32_t Mix(uint32_t k) {
  // Both xor-shifts and the multiplication by an odd constant can be undone modulo 2^32, so
  // different inputs give different outputs. Mix(0) is 0 and Mix(1) is 2146159355.
  k ^= k >> 16;
  k *= 0x7feb352dU;
  k ^= k >> 15;
  return k;
}

// Made on first use, which happens inside the constructors of Ours and Peer. It is therefore
// complete before either of them and is destroyed after both, so the folder object outlives the
// open databases.
quellin_bench::Scratch& TempDir() {
  static quellin_bench::Scratch dir("/tmp", "sqlvssqlite");
  return dir;
}

// The statements that fill the tables, the same text for both engines.
std::vector<std::string> Schema() {
  // Folder gets no index, so both of its selects have to look through the whole table. The index
  // on B.k exists before the rows arrive, so each insert into B maintains it as well.
  return {"CREATE TABLE Folder (FolderID INTEGER, ParentID INTEGER, NewTopic INTEGER, TotalTopic INTEGER, "
          "FolderType INTEGER, Title VARCHAR(250), Author VARCHAR(50), Url VARCHAR(250))",
          "CREATE TABLE A (id INTEGER, k INTEGER, v INTEGER)", "CREATE TABLE B (id INTEGER, k INTEGER, w VARCHAR(20))",
          "CREATE INDEX bk ON B (k)", "CREATE TABLE R (id INTEGER, x INTEGER, s VARCHAR(20))",
          "CREATE TABLE G (id INTEGER, g INTEGER, v INTEGER)"};
}

// ---- This engine ----------------------------------------------------------------------------

struct Ours {
  // Creates and opens the database, makes the tables, then fills them with parameterised inserts
  // whose query objects are reused for every row. The database name must be set before the first
  // Query call, since queries refer to the database by that name.
  Ours() {
    InstallCursorExpressionHooks();
    db.SetDatabaseName("BenchSQL");
    db.SetDatabaseFileName(TempDir().Dir + "/ours.db");
    db.CreateDatabase();
    db.Open();
    for (const std::string& s : Schema()) Query(s)->ExecSQL();
    // All rows go in under one transaction, ended by the Commit below, as the peer does with BEGIN
    // and COMMIT.
    db.StartTransaction();
    auto folder = Query("INSERT INTO Folder VALUES (:id, :parent, 0, 0, 2, :title, 'author', :url)");
    for (int32_t k = 1; k <= kFolders; ++k) {
      folder->ParamByName("id").AsInteger(k);
      // Parents lie in 1 to 100. For k = 1, 2146159355 % 100 is 55, so folder 1 gets parent 56.
      folder->ParamByName("parent").AsInteger(1 + static_cast<int32_t>(Mix(k) % 100));
      folder->ParamByName("title").AsString("topic " + std::to_string(k));
      folder->ParamByName("url").AsString("http://bbs.example/t?id=" + std::to_string(k));
      folder->ExecSQL();
    }
    auto a = Query("INSERT INTO A VALUES (:id, :k, :v)");
    auto b = Query("INSERT INTO B VALUES (:id, :k, :w)");
    auto r = Query("INSERT INTO R VALUES (:id, :x, :s)");
    auto g = Query("INSERT INTO G VALUES (:id, :g, :v)");
    for (int32_t k = 0; k < Rows(); ++k) {
      g->ParamByName("id").AsInteger(k);
      // The added 11, 13, 7 and 3 give each column its own sequence; without them, columns filled
      // from the same k would be correlated.
      g->ParamByName("g").AsInteger(static_cast<int32_t>(Mix(k + 11) % 100));
      g->ParamByName("v").AsInteger(static_cast<int32_t>(Mix(k + 13) % 1000));
      g->ExecSQL();
      a->ParamByName("id").AsInteger(k);
      // The remainder keeps A.k within 0 to Rows() - 1, the range that B.k covers without gaps, so
      // every row of A has a partner in B.
      a->ParamByName("k").AsInteger(static_cast<int32_t>(Mix(k) % Rows()));
      a->ParamByName("v").AsInteger(static_cast<int32_t>(Mix(k + 7) % 1000));
      a->ExecSQL();
      b->ParamByName("id").AsInteger(k);
      // B.k equals the row number and is unique, so a row of A joins to exactly one row of B.
      b->ParamByName("k").AsInteger(k);
      b->ParamByName("w").AsString("w" + std::to_string(k));
      b->ExecSQL();
      r->ParamByName("id").AsInteger(k);
      r->ParamByName("x").AsInteger(static_cast<int32_t>(Mix(k + 3)));
      r->ParamByName("s").AsString("s" + std::to_string(k));
      r->ExecSQL();
    }
    db.Commit(true);
  }
  // The caller owns the query. It is neither prepared nor opened here, so parameters can still be
  // set.
  std::unique_ptr<TACRQuery> Query(const std::string& sql) {
    auto q = std::make_unique<TACRQuery>();
    q->SetDatabaseName("BenchSQL");
    q->SetSQL(sql);
    return q;
  }
  // Opens the query and reads every field of every row; the number of rows.
  static int64_t ReadAll(TACRQuery& q) {
    int64_t rows = 0;
    // Each call opens the query afresh and closes it at the end, so a parameter set between two
    // calls applies to the next one.
    q.Open();
    const int32_t fields = q.Fields().Count();
    for (q.First(); !q.Eof(); q.Next(), ++rows)
      for (int32_t i = 0; i < fields; ++i) benchmark::DoNotOptimize(q.Fields()[i].AsString());
    q.Close();
    return rows;
  }

  // Queries reach this object through its name and not through a pointer, so it has to stay open
  // as long as any of them is in use.
  TACRDatabase db;
};

// ---- SQLite ---------------------------------------------------------------------------------

using quellin_bench::Check;

// Follows the steps of Ours through SQLite's C interface: the shared schema, then one transaction
// of prepared inserts using the same Mix inputs.
struct Peer {
  Peer() {
    db = quellin_bench::OpenFullSync(TempDir().Dir + "/peer.db");
    for (const std::string& s : Schema()) Exec(s.c_str());
    // Outside an explicit transaction SQLite commits each insert on its own, which would make the
    // fill far slower.
    Exec("BEGIN");
    sqlite3_stmt* folder = Prepare("INSERT INTO Folder VALUES (?, ?, 0, 0, 2, ?, 'author', ?)");
    for (int32_t k = 1; k <= kFolders; ++k) {
      const std::string title = "topic " + std::to_string(k), url = "http://bbs.example/t?id=" + std::to_string(k);
      sqlite3_bind_int(folder, 1, k);
      sqlite3_bind_int(folder, 2, 1 + static_cast<int32_t>(Mix(k) % 100));
      // SQLITE_TRANSIENT makes SQLite copy the text at once. The strings die at the end of each
      // pass, while the statement keeps its bindings beyond that.
      sqlite3_bind_text(folder, 3, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(folder, 4, url.c_str(), -1, SQLITE_TRANSIENT);
      Step(folder);
    }
    sqlite3_finalize(folder);
    sqlite3_stmt* a = Prepare("INSERT INTO A VALUES (?, ?, ?)");
    sqlite3_stmt* b = Prepare("INSERT INTO B VALUES (?, ?, ?)");
    sqlite3_stmt* r = Prepare("INSERT INTO R VALUES (?, ?, ?)");
    sqlite3_stmt* g = Prepare("INSERT INTO G VALUES (?, ?, ?)");
    for (int32_t k = 0; k < Rows(); ++k) {
      sqlite3_bind_int(g, 1, k);
      sqlite3_bind_int(g, 2, static_cast<int32_t>(Mix(k + 11) % 100));
      sqlite3_bind_int(g, 3, static_cast<int32_t>(Mix(k + 13) % 1000));
      Step(g);
      const std::string w = "w" + std::to_string(k), s = "s" + std::to_string(k);
      sqlite3_bind_int(a, 1, k);
      sqlite3_bind_int(a, 2, static_cast<int32_t>(Mix(k) % Rows()));
      sqlite3_bind_int(a, 3, static_cast<int32_t>(Mix(k + 7) % 1000));
      Step(a);
      sqlite3_bind_int(b, 1, k);
      sqlite3_bind_int(b, 2, k);
      sqlite3_bind_text(b, 3, w.c_str(), -1, SQLITE_TRANSIENT);
      Step(b);
      sqlite3_bind_int(r, 1, k);
      sqlite3_bind_int64(r, 2, Mix(k + 3));
      sqlite3_bind_text(r, 3, s.c_str(), -1, SQLITE_TRANSIENT);
      Step(r);
    }
    sqlite3_finalize(a);
    sqlite3_finalize(b);
    sqlite3_finalize(r);
    sqlite3_finalize(g);
    Exec("COMMIT");
  }
  // sqlite3_close refuses to close while statements remain, so every caller of Prepare finalizes
  // its statement before this runs.
  ~Peer() { sqlite3_close(db); }
  void Exec(const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }
  // The caller owns the statement and must finalize it. The length -1 means that the text is read
  // up to its terminating zero.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db);
    return s;
  }
  // For statements that return no rows: one step must end in SQLITE_DONE. The reset makes the
  // statement ready for new bindings and another run.
  void Step(sqlite3_stmt* s) {
    Check(sqlite3_step(s), db, SQLITE_DONE);
    sqlite3_reset(s);
  }
  // Steps the statement and reads every column of every row as text; the number of rows.
  static int64_t ReadAll(sqlite3_stmt* s) {
    int64_t rows = 0;
    const int columns = sqlite3_column_count(s);
    // Any result other than SQLITE_ROW ends the loop, an error included, so a failed read shows
    // only as a lower count to callers that compare it.
    while (sqlite3_step(s) == SQLITE_ROW) {
      ++rows;
      for (int i = 0; i < columns; ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        // SQLite returns a null pointer for an SQL NULL, and a std::string must not be built from
        // one.
        benchmark::DoNotOptimize(text == nullptr ? std::string() : std::string(text));
      }
    }
    // Without the reset, the next sqlite3_bind call on this statement would fail with
    // SQLITE_MISUSE.
    sqlite3_reset(s);
    return rows;
  }

  sqlite3* db = nullptr;
};

// The database is built and filled on the first call; later calls return the same object.
Ours& TheOurs() {
  static Ours ours;
  return ours;
}
Peer& ThePeer() {
  static Peer peer;
  return peer;
}
// Run before each line outside its timing: the first line of a run fills both databases.
void FillBoth(const benchmark::State&) {
  // Only the first call does real work. The fill must not happen inside a measured loop, where it
  // would swamp the query's own time.
  TheOurs();
  ThePeer();
}

// ---- The measured work ----------------------------------------------------------------------

// The library's two selects, each run kLookups times with a new parameter value.
void BM_Ours_FolderByParent(benchmark::State& state) {
  auto q = TheOurs().Query("select * from Folder where ParentID = :ParentID");
  // Prepared once before the loop, like the peer's statement, so an iteration sets the parameter,
  // runs the query and reads its rows.
  q->Prepare();
  int64_t rows = 0;
  for (auto _ : state)
    for (int32_t i = 0; i < kLookups; ++i) {
      // Parents 1 to 100 are asked for twice in an iteration. Every folder has one of these
      // parents, so an iteration reads 2 * 10000 = 20000 rows.
      q->ParamByName("ParentID").AsInteger(1 + i % 100);
      rows += Ours::ReadAll(*q);
    }
  state.SetItemsProcessed(state.iterations() * kLookups);
  // The rows add up over all iterations, and kAvgIterations divides them again, so the counter
  // shows 20000 whatever the iteration count.
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}
void BM_SQLite_FolderByParent(benchmark::State& state) {
  sqlite3_stmt* s = ThePeer().Prepare("select * from Folder where ParentID = ?");
  int64_t rows = 0;
  for (auto _ : state)
    for (int32_t i = 0; i < kLookups; ++i) {
      // SQLite numbers parameters from 1. Rebinding works here because ReadAll has reset the
      // statement.
      sqlite3_bind_int(s, 1, 1 + i % 100);
      rows += Peer::ReadAll(s);
    }
  sqlite3_finalize(s);
  state.SetItemsProcessed(state.iterations() * kLookups);
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}
void BM_Ours_FolderById(benchmark::State& state) {
  auto q = TheOurs().Query("select * from Folder where FolderID = :FolderID");
  q->Prepare();
  for (auto _ : state)
    for (int32_t i = 0; i < kLookups; ++i) {
      // Gives ids from 1 to 10000: i = 0 asks for folder 1, and i = 1 for 2146159355 % 10000 + 1 =
      // 9356.
      q->ParamByName("FolderID").AsInteger(1 + static_cast<int32_t>(Mix(i) % kFolders));
      if (Ours::ReadAll(*q) != 1) state.SkipWithError("one folder expected");
    }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
void BM_SQLite_FolderById(benchmark::State& state) {
  sqlite3_stmt* s = ThePeer().Prepare("select * from Folder where FolderID = ?");
  for (auto _ : state)
    for (int32_t i = 0; i < kLookups; ++i) {
      sqlite3_bind_int(s, 1, 1 + static_cast<int32_t>(Mix(i) % kFolders));
      if (Peer::ReadAll(s) != 1) state.SkipWithError("one folder expected");
    }
  sqlite3_finalize(s);
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// A.v spreads over 0 to 999, so the condition keeps about a tenth of A. Each kept row has one
// partner, which makes about 10,000 result rows by default.
const char kJoin[] = "SELECT a.id, b.w FROM A a JOIN B b ON a.k = b.k WHERE a.v < 100";
void BM_Ours_Join(benchmark::State& state) {
  Ours& ours = TheOurs();
  int64_t rows = 0;
  // A new query object is made in each iteration, so its set-up and destruction are part of the
  // measured time. The count is assigned, not added, so the counter needs no averaging.
  for (auto _ : state) rows = Ours::ReadAll(*ours.Query(kJoin));
  state.SetItemsProcessed(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
}
void BM_SQLite_Join(benchmark::State& state) {
  sqlite3_stmt* s = ThePeer().Prepare(kJoin);
  int64_t rows = 0;
  for (auto _ : state) rows = Peer::ReadAll(s);
  sqlite3_finalize(s);
  state.SetItemsProcessed(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Ours_OrderTop(benchmark::State& state) {
  Ours& ours = TheOurs();
  for (auto _ : state)
    if (Ours::ReadAll(*ours.Query("SELECT TOP 100 id, x FROM R ORDER BY x")) != 100)
      state.SkipWithError("100 rows expected");
  state.SetItemsProcessed(state.iterations());
}
void BM_SQLite_OrderTop(benchmark::State& state) {
  // The row limit is written as LIMIT here and as TOP in the other engine's text, so this pair
  // cannot share one string.
  sqlite3_stmt* s = ThePeer().Prepare("SELECT id, x FROM R ORDER BY x LIMIT 100");
  for (auto _ : state)
    if (Peer::ReadAll(s) != 100) state.SkipWithError("100 rows expected");
  sqlite3_finalize(s);
  state.SetItemsProcessed(state.iterations());
}

// A query whose rows are read whole, the same text for both engines.
void RunOurs(benchmark::State& state, const char* sql, int64_t expected) {
  Ours& ours = TheOurs();
  int64_t rows = 0;
  // The count is kept for the counter as well as compared. A wrong count marks the line as failed,
  // so a fast but incomplete result does not pass as a time.
  for (auto _ : state)
    if ((rows = Ours::ReadAll(*ours.Query(sql))) != expected) state.SkipWithError("unexpected row count");
  state.SetItemsProcessed(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
}
void RunPeer(benchmark::State& state, const char* sql, int64_t expected) {
  // One statement serves all iterations; ReadAll resets it after each run.
  sqlite3_stmt* s = ThePeer().Prepare(sql);
  int64_t rows = 0;
  for (auto _ : state)
    if ((rows = Peer::ReadAll(s)) != expected) state.SkipWithError("unexpected row count");
  sqlite3_finalize(s);
  state.SetItemsProcessed(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
}

const char kGroupBy[] = "SELECT g, COUNT(*), SUM(v), AVG(v) FROM G GROUP BY g";
// G.g is a remainder of 100, so there are 100 groups once every remainder occurs.
void BM_Ours_GroupBy(benchmark::State& state) { RunOurs(state, kGroupBy, 100); }
void BM_SQLite_GroupBy(benchmark::State& state) { RunPeer(state, kGroupBy, 100); }

// The keys of the rows of A with a small v, looked up in B's indexed k.
const char kInSubQuery[] = "SELECT b.id, b.w FROM B b WHERE b.k IN (SELECT a.k FROM A a WHERE a.v < 10)";
// SQLite's own count, taken once, is the expectation for both engines. It cannot be read off the
// number of matching rows in A: several of them may share a k, and IN returns a row of B only
// once.
int64_t InRows() {
  static const int64_t rows = [] {
    sqlite3_stmt* s = ThePeer().Prepare(kInSubQuery);
    const int64_t n = Peer::ReadAll(s);
    sqlite3_finalize(s);
    return n;
  }();
  return rows;
}
// InRows() is evaluated as an argument, before RunOurs starts its loop, so the counting query is
// not timed.
void BM_Ours_InSubQuery(benchmark::State& state) { RunOurs(state, kInSubQuery, InRows()); }
void BM_SQLite_InSubQuery(benchmark::State& state) { RunPeer(state, kInSubQuery, InRows()); }

// Two halves of R, each 50,000 rows by default; no row is in both.
const std::string& UnionSQL() {
  // Integer division leaves the odd row to the second half: 5 rows split into ids 0 to 1 and 2 to
  // 4. UNION drops duplicates, but ids are unique, so all Rows() rows remain. The static string
  // keeps the pointer from c_str() valid for the callers.
  static const std::string sql = "SELECT id, x FROM R WHERE id < " + std::to_string(Rows() / 2) +
                                 " UNION SELECT id, x FROM R WHERE id >= " + std::to_string(Rows() / 2);
  return sql;
}
void BM_Ours_Union(benchmark::State& state) { RunOurs(state, UnionSQL().c_str(), Rows()); }
void BM_SQLite_Union(benchmark::State& state) { RunPeer(state, UnionSQL().c_str(), Rows()); }

// UseRealTime and MinTime also become part of each line's reported name, as
// "/min_time:1.000/real_time". Changing either one means changing the names in the ratio lines
// below too.
#define MEASURE(fn) BENCHMARK(fn)->Setup(FillBoth)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)
MEASURE(BM_Ours_FolderByParent);
MEASURE(BM_SQLite_FolderByParent);
MEASURE(BM_Ours_FolderById);
MEASURE(BM_SQLite_FolderById);
MEASURE(BM_Ours_Join);
MEASURE(BM_SQLite_Join);
MEASURE(BM_Ours_OrderTop);
MEASURE(BM_SQLite_OrderTop);
MEASURE(BM_Ours_GroupBy);
MEASURE(BM_SQLite_GroupBy);
MEASURE(BM_Ours_InSubQuery);
MEASURE(BM_SQLite_InSubQuery);
MEASURE(BM_Ours_Union);
MEASURE(BM_SQLite_Union);

// Each ratio names its two lines by their full reported names, this engine first and SQLite
// second. The text must match exactly, suffixes included.
QUELLIN_BENCH_RATIO("BM_Ours_FolderByParent/min_time:1.000/real_time", "BM_SQLite_FolderByParent/min_time:1.000/real_time");
QUELLIN_BENCH_RATIO("BM_Ours_FolderById/min_time:1.000/real_time", "BM_SQLite_FolderById/min_time:1.000/real_time");
QUELLIN_BENCH_RATIO("BM_Ours_Join/min_time:1.000/real_time", "BM_SQLite_Join/min_time:1.000/real_time");
QUELLIN_BENCH_RATIO("BM_Ours_OrderTop/min_time:1.000/real_time", "BM_SQLite_OrderTop/min_time:1.000/real_time");
QUELLIN_BENCH_RATIO("BM_Ours_GroupBy/min_time:1.000/real_time", "BM_SQLite_GroupBy/min_time:1.000/real_time");
QUELLIN_BENCH_RATIO("BM_Ours_InSubQuery/min_time:1.000/real_time", "BM_SQLite_InSubQuery/min_time:1.000/real_time");
QUELLIN_BENCH_RATIO("BM_Ours_Union/min_time:1.000/real_time", "BM_SQLite_Union/min_time:1.000/real_time");

}  // namespace

QUELLIN_BENCH_MAIN()
