// Single-row durable commits: a row with an autoincrement ID inserted and committed on its
// own, each commit flushed, on a disk database of this engine (local session and cursor)
// beside SQLite with synchronous=FULL and its default rollback journal (a prepared INSERT in
// autocommit mode), in the same folder and the same run; and, as the disk's own limit, a loop
// of 4 KB writes each followed by fdatasync. Each line counts the syncs it made (file and
// folder syncs; SQLite's through a counting layer over its default file system layer) and
// reports them per commit.
// Commits per line: QUELLIN_BENCH_COMMITS (default 500). Folder: QUELLIN_BENCH_DIR (default
// the system's temporary folder, which should lie on the disk to measure).
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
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
#include "engine/storage/ACRFileIO.h"

namespace {

using namespace acr;
using acr::test::FieldSpec;

int32_t Commits() {
  static const int32_t n = [] {
    const char* v = std::getenv("QUELLIN_BENCH_COMMITS");
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 500;
  }();
  return n;
}

std::string Parent() {
  const char* base = std::getenv("QUELLIN_BENCH_DIR");
  return base != nullptr && *base != '\0' ? std::string(base) : std::filesystem::temp_directory_path().string();
}
quellin_bench::Scratch& TempDir() {
  static quellin_bench::Scratch dir(Parent(), "durablecommit");
  return dir;
}

std::string Author(int32_t k) {
  std::string a = "author " + std::to_string(k) + " ";
  a.resize(50, 'x');
  return a;
}

// ---- Sync counters.
std::atomic<int64_t> g_syncs{0};

// This engine's file calls, with the syncs counted.
class CountingIO : public TACRFileIO {
 public:
  int Sync(int fd) override {
    ++g_syncs;
    return TACRFileIO::Sync(fd);
  }
  int SyncDirectory(const std::string& path) override {
    ++g_syncs;
    return TACRFileIO::SyncDirectory(path);
  }
};

// SQLite's default file system layer with xSync counted, and a deletion that asks for its
// folder to be synced (a folder sync made inside an xSync is not counted on its own).
sqlite3_vfs g_counting_vfs;
sqlite3_vfs* g_base_vfs = nullptr;
// The default layer gives files of different kinds (database, journal) different method
// tables: each gets a counting copy of its own.
struct Methods {
  const sqlite3_io_methods* Base;
  sqlite3_io_methods Counting;
};
Methods g_methods[8];
int g_method_count = 0;

int CountingSync(sqlite3_file* f, int flags) {
  ++g_syncs;
  for (int i = 0; i < g_method_count; ++i)
    if (f->pMethods == &g_methods[i].Counting) return g_methods[i].Base->xSync(f, flags);
  return SQLITE_IOERR_FSYNC;
}

int CountingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  const int rc = g_base_vfs->xOpen(g_base_vfs, name, f, flags, outFlags);
  if (rc != SQLITE_OK || f->pMethods == nullptr) return rc;
  int i = 0;
  while (i < g_method_count && g_methods[i].Base != f->pMethods) ++i;
  if (i == g_method_count) {
    if (g_method_count == 8) throw std::runtime_error("sqlite method tables");
    g_methods[i].Base = f->pMethods;
    g_methods[i].Counting = *f->pMethods;
    g_methods[i].Counting.xSync = CountingSync;
    ++g_method_count;
  }
  f->pMethods = &g_methods[i].Counting;
  return rc;
}

int CountingDelete(sqlite3_vfs*, const char* name, int syncDir) {
  if (syncDir != 0) ++g_syncs;
  return g_base_vfs->xDelete(g_base_vfs, name, syncDir);
}

void RegisterCountingVfs() {
  if (g_base_vfs != nullptr) return;
  g_base_vfs = sqlite3_vfs_find(nullptr);
  g_counting_vfs = *g_base_vfs;
  g_counting_vfs.zName = "counting";
  g_counting_vfs.xOpen = CountingOpen;
  g_counting_vfs.xDelete = CountingDelete;
  if (sqlite3_vfs_register(&g_counting_vfs, 0) != SQLITE_OK) throw std::runtime_error("sqlite vfs");
}

// ---- This engine: a table with an autoincrement ID and an index on it.
const std::vector<FieldSpec> kRow = {{"ID", aftAutoInc, 0}, {"Type", aftInteger, 0}, {"Author", aftVarchar, 50}};

struct Ours {
  Ours() {
    quellin_bench::CreateAndConnect(session, TempDir().Dir + "/ours.db");
    TACRIndexDefs indexes;
    quellin_bench::AddIndexOn(indexes, "ByID", "ID");
    cursor.Session = &session;
    cursor.TableName = "Row";
    cursor.CreateTable(*test::MakeFields(kRow), indexes, TACRConstraintDefs());
    cursor.Open();
    cursor.UseOwnRecordBuffer();
  }
  ~Ours() {
    cursor.Close();
    session.SetConnected(false);
  }
  void Insert(int32_t k) {
    void* b = cursor.CurrentRecordBuffer;
    cursor.InitRecordBuffer(b, true);
    const int32_t type = k % 3;
    cursor.SetFieldData(1, &type, b);
    cursor.SetFieldData(2, Author(k).c_str(), b);
    if (!cursor.PostRecord(true)) throw std::runtime_error(cursor.StatusMessage);
  }
  TACRLocalSession session;
  TACRLocalCursor cursor;
};

// ---- SQLite: the same columns, the ID as its autoincrement primary key.
using quellin_bench::Check;

struct Peer {
  Peer() {
    RegisterCountingVfs();
    db = quellin_bench::OpenFullSync(TempDir().Dir + "/peer.db", "counting");
    Exec("CREATE TABLE Row (ID INTEGER PRIMARY KEY AUTOINCREMENT, Type INTEGER, Author VARCHAR(50))");
    Check(sqlite3_prepare_v2(db, "INSERT INTO Row (Type, Author) VALUES (?,?)", -1, &insert, nullptr), db);
  }
  ~Peer() {
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  void Exec(const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }
  void Insert(int32_t k) {
    const std::string author = Author(k);
    sqlite3_bind_int(insert, 1, k % 3);
    sqlite3_bind_text(insert, 2, author.c_str(), static_cast<int>(author.size()), SQLITE_TRANSIENT);
    Check(sqlite3_step(insert), db, SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
};

// ---- The disk itself: 4 KB written in place, then fdatasync.
struct Disk {
  Disk() {
    fd = ::open((TempDir().Dir + "/disk.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("open");
    block.assign(4096, 'd');
    if (::pwrite(fd, block.data(), block.size(), 0) != 4096 || ::fsync(fd) != 0) throw std::runtime_error("write");
  }
  ~Disk() { ::close(fd); }
  void Insert(int32_t k) {
    block[0] = static_cast<char>(k);
    if (::pwrite(fd, block.data(), block.size(), 0) != 4096) throw std::runtime_error("pwrite");
    ++g_syncs;
    if (::fdatasync(fd) != 0) throw std::runtime_error("fdatasync");
  }
  int fd = -1;
  std::vector<char> block;
};

// Installed before any file of this engine is opened, for the whole run.
CountingIO g_io;
[[maybe_unused]] const bool g_io_installed = (SetFileIO(&g_io), true);

template <class Side>
void Run(benchmark::State& state) {
  static Side side;
  g_syncs = 0;
  for (auto _ : state)
    for (int32_t k = 0; k < Commits(); ++k) side.Insert(k);
  state.SetItemsProcessed(Commits());
  state.counters["syncs_per_commit"] = static_cast<double>(g_syncs.load()) / Commits();
}

void BM_Ours_DurableCommits(benchmark::State& s) { Run<Ours>(s); }
void BM_SQLite_DurableCommits(benchmark::State& s) { Run<Peer>(s); }
void BM_Disk_WriteAndSync(benchmark::State& s) { Run<Disk>(s); }

#define ONCE(fn) BENCHMARK(fn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
ONCE(BM_Disk_WriteAndSync);
ONCE(BM_Ours_DurableCommits);
ONCE(BM_SQLite_DurableCommits);

QUELLIN_BENCH_RATIO("BM_Ours_DurableCommits/iterations:1/real_time",
                    "BM_SQLite_DurableCommits/iterations:1/real_time");
QUELLIN_BENCH_RATIO("BM_Ours_DurableCommits/iterations:1/real_time", "BM_Disk_WriteAndSync/iterations:1/real_time");

}  // namespace

QUELLIN_BENCH_MAIN()
