// Topic-shaped rows (autoincrement ID, integer type, date-time, Boolean, 50-character author,
// a 2 KB memo) on a disk database of this engine, driven through its local session and
// cursor, beside SQLite on a file with the same page size (4096), synchronous=FULL and its
// default rollback journal, through prepared statements, in the same run:
//   insert of all rows in one transaction; random point lookups by the ID index; a full scan
//   that reads every memo; single-row commits, each flushed.
// Rows: QUELLIN_BENCH_ROWS (default 100000). Each program run is one iteration per line.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../tests/engine/diskrecords/DiskTestUtil.h"
#include "BenchMain.h"
#include "BenchScratch.h"
#include "LocalDiskSession.h"
#include "SqlitePeer.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/tables/ACRDatabaseData.h"
#include "engine/tables/ACRPageManager.h"

namespace {

using namespace acr;
using acr::test::FieldSpec;

constexpr int32_t kLookups = 10000;
constexpr int32_t kCommits = 1000;
constexpr size_t kMemoSize = 2048;

int32_t Rows() {
  static const int32_t rows = [] {
    const char* v = std::getenv("QUELLIN_BENCH_ROWS");
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 100000;
  }();
  return rows;
}

std::string Author(int32_t k) {
  std::string a = "author " + std::to_string(k) + " ";
  a.resize(50, 'x');
  return a;
}
const std::string& Memo() {
  static const std::string memo = test::Text(kMemoSize, 21);
  return memo;
}
double PostDate(int32_t k) { return 46000.0 + k / 1440.0; }

// The IDs to look up, 1..Rows() in a fixed random order.
const std::vector<int32_t>& Probes() {
  static const std::vector<int32_t> probes = [] {
    std::mt19937 rng(20261214);
    std::uniform_int_distribution<int32_t> pick(1, Rows());
    std::vector<int32_t> p(kLookups);
    for (auto& v : p) v = pick(rng);
    return p;
  }();
  return probes;
}

quellin_bench::Scratch& TempDir() {
  static quellin_bench::Scratch dir("/tmp", "enginevssqlite");
  return dir;
}

// ---- This engine: the library's Topic table with an index on TopicID.
const std::vector<FieldSpec> kTopic = {{"TopicID", aftAutoInc, 0}, {"Type", aftInteger, 0},
                                       {"PostDate", aftDateTime, 0}, {"HasPic", aftBoolean, 0},
                                       {"Author", aftVarchar, 50},  {"Detail", aftMemo, 0}};

struct Ours {
  Ours() {
    quellin_bench::CreateAndConnect(session, TempDir().Dir + "/ours.db");
    TACRIndexDefs indexes;
    quellin_bench::AddIndexOn(indexes, "ByID", "TopicID");
    for (TACRLocalCursor* c : {&cursor, &scanner}) {
      c->Session = &session;
      c->TableName = "Topic";
    }
    cursor.CreateTable(*test::MakeFields(kTopic), indexes, TACRConstraintDefs());
    cursor.Open();
    cursor.UseOwnRecordBuffer();
    cursor.SetIndexName("ByID");
    key = cursor.AllocRecordBuffer();
    cursor.InitRecordBuffer(key, false);
    cursor.SearchKey = key;
    cursor.KeyFieldCount = 1;
    scanner.Open();
    scanner.UseOwnRecordBuffer();
    const TACRPageManager* pages = session.GetDatabaseData()->PageManager;
    std::printf("page cache of this engine: %d pages of %d bytes (%.1f MB)\n", pages->MaxCachedPages,
                int{pages->PageSize}, pages->MaxCachedPages * static_cast<double>(pages->PageSize) / (1 << 20));
  }
  ~Ours() {
    cursor.FreeRecordBuffer(key);
    scanner.Close();
    cursor.Close();
    session.SetConnected(false);
  }
  struct ReadLock {
    explicit ReadLock(TACRLocalCursor& c) : c(c) { c.BeginRead(); }
    ~ReadLock() { c.EndRead(); }
    TACRLocalCursor& c;
  };
  void Insert(int32_t k) {
    void* b = cursor.CurrentRecordBuffer;
    ReleaseRecordBlobs(cursor.TableFieldDefs, b);
    cursor.InitRecordBuffer(b, true);
    const int32_t type = k % 3;
    const double date = PostDate(k);
    const bool pic = k % 2 == 0;
    cursor.SetFieldData(1, &type, b);
    cursor.SetFieldData(2, &date, b);
    cursor.SetFieldData(3, &pic, b);
    cursor.SetFieldData(4, Author(k).c_str(), b);
    TACRStream* memo = cursor.OpenBlob(true, 5, bomWrite);
    memo->Write(Memo().data(), static_cast<int32_t>(Memo().size()));
    cursor.CloseBlob(memo);
    if (!cursor.PostRecord(true)) throw std::runtime_error(cursor.StatusMessage);
  }
  void InsertAllInOneTransaction() {
    session.StartTransaction();
    for (int32_t k = 0; k < Rows(); ++k) Insert(k);
    session.Commit(true);
  }
  // The record of the ID through the index, under a read lock of its own as SQLite takes one
  // per statement; its Type, or -1 when there is none.
  int32_t Lookup(int32_t id) {
    ReadLock lock(cursor);
    cursor.SetFieldData(0, &id, key);
    if (!cursor.FindKey(true)) return -1;
    int32_t type = -1;
    cursor.GetFieldData(1, &type, cursor.CurrentRecordBuffer);
    return type;
  }
  // Every record in physical order with its memo read, under one read lock (one statement);
  // the number of memo bytes read.
  int64_t ScanMemos() {
    ReadLock lock(scanner);
    std::vector<uint8_t> memo(kMemoSize * 2);
    int64_t bytes = 0;
    scanner.SetBOF();
    while (scanner.GetRecord(1) == 0) {
      TACRStream* s = scanner.OpenBlob(false, 5, bomRead);
      for (int32_t n; (n = s->Read(memo.data(), static_cast<int32_t>(memo.size()))) > 0;) bytes += n;
      scanner.CloseBlob(s);
    }
    return bytes;
  }

  TACRLocalSession session;
  TACRLocalCursor cursor, scanner;
  void* key = nullptr;
};

// ---- SQLite: the same columns, the ID as the integer primary key (its index).
using quellin_bench::Check;

struct Peer {
  Peer() {
    db = quellin_bench::OpenFullSync(TempDir().Dir + "/peer.db");
    Exec("CREATE TABLE Topic (TopicID INTEGER PRIMARY KEY AUTOINCREMENT, Type INTEGER, PostDate REAL, "
         "HasPic INTEGER, Author VARCHAR(50), Detail TEXT)");
    Check(sqlite3_prepare_v2(db, "INSERT INTO Topic (Type, PostDate, HasPic, Author, Detail) VALUES (?,?,?,?,?)", -1,
                             &insert, nullptr),
          db);
    Check(sqlite3_prepare_v2(db, "SELECT Type, PostDate, HasPic, Author, Detail FROM Topic WHERE TopicID = ?", -1,
                             &lookup, nullptr),
          db);
    Check(sqlite3_prepare_v2(db, "SELECT Detail FROM Topic", -1, &scan, nullptr), db);
  }
  ~Peer() {
    sqlite3_finalize(insert);
    sqlite3_finalize(lookup);
    sqlite3_finalize(scan);
    sqlite3_close(db);
  }
  void Exec(const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }
  void Insert(int32_t k) {
    const std::string author = Author(k);
    sqlite3_bind_int(insert, 1, k % 3);
    sqlite3_bind_double(insert, 2, PostDate(k));
    sqlite3_bind_int(insert, 3, k % 2 == 0);
    sqlite3_bind_text(insert, 4, author.c_str(), static_cast<int>(author.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, Memo().c_str(), static_cast<int>(Memo().size()), SQLITE_STATIC);
    Check(sqlite3_step(insert), db, SQLITE_DONE);
    sqlite3_reset(insert);
  }
  void InsertAllInOneTransaction() {
    Exec("BEGIN");
    for (int32_t k = 0; k < Rows(); ++k) Insert(k);
    Exec("COMMIT");
  }
  int32_t Lookup(int32_t id) {
    sqlite3_bind_int(lookup, 1, id);
    int32_t type = -1;
    if (sqlite3_step(lookup) == SQLITE_ROW) {
      type = sqlite3_column_int(lookup, 0);
      benchmark::DoNotOptimize(sqlite3_column_blob(lookup, 4));
    }
    sqlite3_reset(lookup);
    return type;
  }
  int64_t ScanMemos() {
    int64_t bytes = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_blob(scan, 0));
      bytes += sqlite3_column_bytes(scan, 0);
    }
    sqlite3_reset(scan);
    return bytes;
  }

  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* lookup = nullptr;
  sqlite3_stmt* scan = nullptr;
};

Ours& TheOurs() {
  static Ours ours;
  return ours;
}
Peer& ThePeer() {
  static Peer peer;
  return peer;
}

// The process's peak resident size (getrusage) and its resident size now, in KB.
int64_t PeakKB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}
int64_t ResidentKB() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Prints, for one line, the peak resident size before and after it and the resident size
// after it. Both sides run in one process, so a side's own peak shows as growth of the peak
// during its line, or alone with --benchmark_filter.
class MemoryLine {
 public:
  explicit MemoryLine(const char* name) : name_(name), peak_(PeakKB()) {}
  ~MemoryLine() {
    std::printf("memory %s: peak %.1f MB before, %.1f MB after (%+.1f MB); resident after %.1f MB\n",
                name_.c_str(), peak_ / 1024.0, PeakKB() / 1024.0, (PeakKB() - peak_) / 1024.0,
                ResidentKB() / 1024.0);
    std::fflush(stdout);
  }

 private:
  std::string name_;
  int64_t peak_;
};

template <class Side>
void Insert(benchmark::State& state, Side& side, const char* line) {
  MemoryLine memory(line);
  for (auto _ : state) side.InsertAllInOneTransaction();
  state.SetItemsProcessed(Rows());
}
template <class Side>
void Lookups(benchmark::State& state, Side& side, const char* line) {
  MemoryLine memory(line);
  for (auto _ : state)
    for (const int32_t id : Probes())
      if (side.Lookup(id) != (id - 1) % 3) {
        state.SkipWithError("a lookup found the wrong row");
        return;
      }
  state.SetItemsProcessed(kLookups);
}
template <class Side>
void Scan(benchmark::State& state, Side& side, const char* line) {
  MemoryLine memory(line);
  for (auto _ : state)
    if (side.ScanMemos() != int64_t{Rows()} * static_cast<int64_t>(kMemoSize)) {
      state.SkipWithError("the scan read the wrong number of memo bytes");
      return;
    }
  state.SetItemsProcessed(Rows());
}
template <class Side>
void Commits(benchmark::State& state, Side& side, const char* line) {
  MemoryLine memory(line);
  for (auto _ : state)
    for (int32_t k = 0; k < kCommits; ++k) side.Insert(Rows() + k);
  state.SetItemsProcessed(kCommits);
}

void BM_Ours_Insert(benchmark::State& s) { Insert(s, TheOurs(), __func__); }
void BM_SQLite_Insert(benchmark::State& s) { Insert(s, ThePeer(), __func__); }
void BM_Ours_Lookup(benchmark::State& s) { Lookups(s, TheOurs(), __func__); }
void BM_SQLite_Lookup(benchmark::State& s) { Lookups(s, ThePeer(), __func__); }
void BM_Ours_ScanMemos(benchmark::State& s) { Scan(s, TheOurs(), __func__); }
void BM_SQLite_ScanMemos(benchmark::State& s) { Scan(s, ThePeer(), __func__); }
void BM_Ours_FlushedCommits(benchmark::State& s) { Commits(s, TheOurs(), __func__); }
void BM_SQLite_FlushedCommits(benchmark::State& s) { Commits(s, ThePeer(), __func__); }

// One iteration each: the insert fills the tables the later lines read, and the commits add
// rows after them.
#define ONCE(fn) BENCHMARK(fn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
ONCE(BM_Ours_Insert);
ONCE(BM_SQLite_Insert);
ONCE(BM_Ours_Lookup);
ONCE(BM_SQLite_Lookup);
ONCE(BM_Ours_ScanMemos);
ONCE(BM_SQLite_ScanMemos);
ONCE(BM_Ours_FlushedCommits);
ONCE(BM_SQLite_FlushedCommits);

QUELLIN_BENCH_RATIO("BM_Ours_Insert/iterations:1/real_time", "BM_SQLite_Insert/iterations:1/real_time");
QUELLIN_BENCH_RATIO("BM_Ours_Lookup/iterations:1/real_time", "BM_SQLite_Lookup/iterations:1/real_time");
QUELLIN_BENCH_RATIO("BM_Ours_ScanMemos/iterations:1/real_time", "BM_SQLite_ScanMemos/iterations:1/real_time");
QUELLIN_BENCH_RATIO("BM_Ours_FlushedCommits/iterations:1/real_time",
                    "BM_SQLite_FlushedCommits/iterations:1/real_time");

}  // namespace

QUELLIN_BENCH_MAIN()
