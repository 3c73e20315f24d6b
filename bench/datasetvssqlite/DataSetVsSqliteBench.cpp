// Topic-shaped rows (autoincrement ID, integer type, date-time, Boolean, 50-character author,
// a 2 KB memo) appended through the dataset component on a disk database of this engine and
// read back with First/Next reading every field, beside the same work on SQLite through
// prepared statements, each side in one transaction, in the same run. Both files use 4096-byte
// pages; SQLite keeps synchronous=FULL and its rollback journal, and our commit is flushed.
// Rows: QUELLIN_BENCH_ROWS (default 100000). Each program run is one iteration per line.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "BenchMain.h"
#include "BenchScratch.h"
#include "SqlitePeer.h"
#include "engine/components/ACRDataSet.h"
#include "engine/components/ACRDatabase.h"
#include "engine/components/ACRDefConversions.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/components/ACRLocalSession.h"

namespace {

using namespace acr;

// The read-back check multiplies this by the row count, so each stored memo must have exactly this
// many bytes.
constexpr size_t kMemoSize = 2048;

int32_t Rows() {
  static const int32_t rows = [] {
    const char* v = std::getenv("QUELLIN_BENCH_ROWS");
    // An unset, non-numeric, zero or negative value falls back to 100000. The result is kept, so
    // the append and the read-back agree on the count.
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 100000;
  }();
  return rows;
}

std::string Author(int32_t k) {
  std::string a = "author " + std::to_string(k) + " ";
  // Pads to exactly 50 characters: "author 7 " has 9, so 41 x follow. Even a ten-digit number
  // takes only 18, so nothing is cut.
  a.resize(50, 'x');
  return a;
}

const std::string& Memo() {
  static const std::string memo = [] {
    std::string m;
    uint32_t x = 21;
    while (m.size() < kMemoSize) {
      // A fixed seed and unsigned wrap-around give the same text in every run. The letter and the
      // space choice use the higher bits of x.
      x = x * 1103515245u + 12345u;
      m += static_cast<char>('a' + (x >> 16) % 26);
      if ((x >> 8) % 7 == 0) m += ' ';
    }
    // A space added after the last letter can make the text one byte too long, and this trims it.
    m.resize(kMemoSize);
    return m;
  }();
  return memo;
}

// Counts in days, one minute per row: row 720 gives 46000.5 and row 1440 gives 46001.
double PostDate(int32_t k) { return 46000.0 + k / 1440.0; }

// Both database objects call this inside their constructors, so the folder is complete before they
// are. Static objects are destroyed in reverse order, so the databases go first and the folder is
// removed last.
quellin_bench::Scratch& TempDir() {
  static quellin_bench::Scratch dir("/tmp", "datasetvssqlite");
  return dir;
}

// ---- This engine: a table opened through a local cursor, as the table component opens it.
class TopicTable : public TACRDataSet {
 public:
  TopicTable() : TACRDataSet(nullptr, "Topic") {}

 protected:
  // The session and table name are set before Open, and ownership of the opened cursor passes to
  // the caller.
  std::unique_ptr<TACRCursor> CreateHandle() override {
    auto c = std::make_unique<TACRLocalCursor>();
    c->Session = Database()->Handle();
    c->TableName = "Topic";
    c->Open();
    return c;
  }
};

struct Ours {
  Ours() {
    db.SetDatabaseName("BenchLibrary");
    db.SetDatabaseFileName(TempDir().Dir + "/ours.db");
    db.CreateDatabase();
    db.Open();
    TACRAdvFieldDefs adv;
    auto add = [&](const char* name, TACRAdvancedFieldType type, int32_t size) {
      TACRAdvFieldDef* d = adv.AddFieldDef();
      d->Name = name;
      d->FieldType = type;
      d->Size = size;
    };
    add("TopicID", aftAutoInc, 0);
    add("Type", aftInteger, 0);
    add("PostDate", aftDateTime, 0);
    add("HasPic", aftBoolean, 0);
    add("Author", aftVarchar, 50);
    add("Detail", aftMemo, 0);
    TACRFieldDefs fields;
    TACRIndexDefs indexes;
    TACRConstraintDefs constraints;
    // Turns the one list of column definitions into the field, index and constraint lists that
    // CreateTable takes.
    AdvFieldDefsToEngine(adv, fields, indexes, false, constraints);
    TACRLocalCursor creator;
    creator.Session = db.Handle();
    creator.TableName = "Topic";
    creator.CreateTable(fields, indexes, constraints);
    // The same name as given to db above, which is what ties this dataset to that database. The
    // table must exist before Open.
    topics.SetDatabaseName("BenchLibrary");
    topics.Open();
  }
  void AppendAll() {
    db.StartTransaction();
    // The fields are looked up by name once, before the loop, so the rows do not pay for the
    // search.
    db::TField& type = topics.FieldByName("Type");
    db::TField& date = topics.FieldByName("PostDate");
    db::TField& pic = topics.FieldByName("HasPic");
    db::TField& author = topics.FieldByName("Author");
    db::TField& detail = topics.FieldByName("Detail");
    for (int32_t k = 0; k < Rows(); ++k) {
      // TopicID is not assigned, since it is the autoincrement column. The values set between
      // Append and Post make up one row.
      topics.Append();
      type.AsInteger(k % 3);
      date.AsDateTime(PostDate(k));
      pic.AsBoolean(k % 2 == 0);
      author.AsString(Author(k));
      detail.AsString(Memo());
      topics.Post();
    }
    db.Commit(true);
  }
  // Every row with every field read; the memo bytes read.
  int64_t ReadAll() {
    int64_t bytes = 0;
    db::TField& id = topics.FieldByName("TopicID");
    db::TField& type = topics.FieldByName("Type");
    db::TField& date = topics.FieldByName("PostDate");
    db::TField& pic = topics.FieldByName("HasPic");
    db::TField& author = topics.FieldByName("Author");
    db::TField& detail = topics.FieldByName("Detail");
    // Brackets the whole scan, as BEGIN and COMMIT do on the SQLite side.
    topics.BeginRead();
    for (topics.First(); !topics.Eof(); topics.Next()) {
      benchmark::DoNotOptimize(id.AsInteger());
      benchmark::DoNotOptimize(type.AsInteger());
      benchmark::DoNotOptimize(date.AsDateTime());
      benchmark::DoNotOptimize(pic.AsBoolean());
      benchmark::DoNotOptimize(author.AsString());
      bytes += static_cast<int64_t>(detail.AsString().size());
    }
    topics.EndRead();
    return bytes;
  }

  // Declared before topics, so the dataset is destroyed while its database still exists.
  TACRDatabase db;
  TopicTable topics;
};

// ---- SQLite: the same columns, the ID as the integer primary key.
using quellin_bench::Check;

struct Peer {
  Peer() {
    db = quellin_bench::OpenFullSync(TempDir().Dir + "/peer.db");
    Exec("CREATE TABLE Topic (TopicID INTEGER PRIMARY KEY AUTOINCREMENT, Type INTEGER, PostDate REAL, "
         "HasPic INTEGER, Author VARCHAR(50), Detail TEXT)");
    // The statements are prepared after CREATE TABLE because SQLite resolves table and column
    // names at this point.
    Check(sqlite3_prepare_v2(db, "INSERT INTO Topic (Type, PostDate, HasPic, Author, Detail) VALUES (?,?,?,?,?)", -1,
                             &insert, nullptr),
          db);
    Check(sqlite3_prepare_v2(db, "SELECT TopicID, Type, PostDate, HasPic, Author, Detail FROM Topic", -1, &scan,
                             nullptr),
          db);
  }
  ~Peer() {
    // Statements are finalized first, as sqlite3_close refuses to close a connection that still
    // has some.
    sqlite3_finalize(insert);
    sqlite3_finalize(scan);
    sqlite3_close(db);
  }
  void Exec(const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }
  void AppendAll() {
    Exec("BEGIN");
    for (int32_t k = 0; k < Rows(); ++k) {
      const std::string author = Author(k);
      sqlite3_bind_int(insert, 1, k % 3);
      sqlite3_bind_double(insert, 2, PostDate(k));
      sqlite3_bind_int(insert, 3, k % 2 == 0);
      // SQLITE_TRANSIENT makes SQLite copy the text, because author is gone at the end of the
      // pass. The memo lives as long as the program, so SQLITE_STATIC spares the copy.
      sqlite3_bind_text(insert, 4, author.c_str(), static_cast<int>(author.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 5, Memo().c_str(), static_cast<int>(Memo().size()), SQLITE_STATIC);
      // A finished INSERT returns SQLITE_DONE, not SQLITE_OK, and the reset after it lets the
      // statement run again.
      Check(sqlite3_step(insert), db, SQLITE_DONE);
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
  }
  int64_t ReadAll() {
    int64_t bytes = 0;
    Exec("BEGIN");
    while (sqlite3_step(scan) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(scan, 0));
      benchmark::DoNotOptimize(sqlite3_column_int(scan, 1));
      benchmark::DoNotOptimize(sqlite3_column_double(scan, 2));
      benchmark::DoNotOptimize(sqlite3_column_int(scan, 3));
      benchmark::DoNotOptimize(std::string(reinterpret_cast<const char*>(sqlite3_column_text(scan, 4)),
                                           static_cast<size_t>(sqlite3_column_bytes(scan, 4))));
      const auto* memo = reinterpret_cast<const char*>(sqlite3_column_text(scan, 5));
      // The text is copied into a std::string, as AsString returns one on the other side, so both
      // pay for building it.
      bytes += static_cast<int64_t>(std::string(memo, static_cast<size_t>(sqlite3_column_bytes(scan, 5))).size());
    }
    // The reset ends the running SELECT before COMMIT and makes the statement ready for another
    // scan.
    sqlite3_reset(scan);
    Exec("COMMIT");
    return bytes;
  }

  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* scan = nullptr;
};

// Built on first use, before the timed loop is entered, and shared by the append and the
// read-back.
Ours& TheOurs() {
  static Ours ours;
  return ours;
}
Peer& ThePeer() {
  static Peer peer;
  return peer;
}

template <class Side>
void Append(benchmark::State& state, Side& side) {
  for (auto _ : state) side.AppendAll();
  // The total is right for one iteration, which is how ONCE registers it. Setting items also makes
  // PrintRatios print the ratio of rates.
  state.SetItemsProcessed(Rows());
}
template <class Side>
void Read(benchmark::State& state, Side& side) {
  // The default count expects 100000 * 2048 = 204800000 bytes, worked out in 64 bits. A mismatch,
  // such as a read-back run without its append, marks the run as failed, and the reporter leaves
  // failed runs out of the ratios.
  for (auto _ : state)
    if (side.ReadAll() != int64_t{Rows()} * static_cast<int64_t>(kMemoSize)) {
      state.SkipWithError("the read-back saw the wrong number of memo bytes");
      return;
    }
  state.SetItemsProcessed(Rows());
}

void BM_Ours_Append(benchmark::State& s) { Append(s, TheOurs()); }
void BM_SQLite_Append(benchmark::State& s) { Append(s, ThePeer()); }
void BM_Ours_ReadBack(benchmark::State& s) { Read(s, TheOurs()); }
void BM_SQLite_ReadBack(benchmark::State& s) { Read(s, ThePeer()); }

// One iteration each: the append fills the tables the read-back reads.
#define ONCE(fn) BENCHMARK(fn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
// Benchmarks run in the order registered, so both appends must stay ahead of the read-backs. A
// second append iteration would double the rows and fail the byte check.
ONCE(BM_Ours_Append);
ONCE(BM_SQLite_Append);
ONCE(BM_Ours_ReadBack);
ONCE(BM_SQLite_ReadBack);

// The suffixes come from Iterations(1) and UseRealTime, so changing ONCE means changing these
// names as well.
QUELLIN_BENCH_RATIO("BM_Ours_Append/iterations:1/real_time", "BM_SQLite_Append/iterations:1/real_time");
QUELLIN_BENCH_RATIO("BM_Ours_ReadBack/iterations:1/real_time", "BM_SQLite_ReadBack/iterations:1/real_time");

}  // namespace

QUELLIN_BENCH_MAIN()
