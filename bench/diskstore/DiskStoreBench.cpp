// The disk page store beside the system calls under it, in the same run and on files of the
// same size: a durable commit of one changed page (journal, page, header, two syncs) beside
// one page written and synced, and page reads and writes of the store (unencrypted) beside
// pread and pwrite of the same pages.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "BenchScratch.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRDiskPageManager.h"

namespace {

constexpr uint16_t kPage = 4096;
constexpr int kPages = 256;

std::string Scratch(const char* name) {
  static const quellin_bench::Scratch dir(std::filesystem::temp_directory_path().string(), "acrbench-diskstore");
  return dir.Dir + "/" + name;
}

// A database of kPages pages, all in use, opened shared as a program would.
struct Database {
  std::string path = Scratch("db");
  std::unique_ptr<acr::TACRDiskPageManager> pm;
  Database() {
    {
      acr::TACRDiskPageManager create({20000, 1});
      create.CreateDatabaseFile(path, u"", kPage, 8);
      while (create.GetPageCount() < kPages) create.FreeSpaceManager()->AllocatePage();
    }
    pm = std::make_unique<acr::TACRDiskPageManager>(acr::TACRLockParams{20000, 1});
    bool readOnly = false;
    pm->OpenDatabaseFile(path, u"", readOnly, false, false);
  }
  ~Database() {
    pm.reset();
    std::filesystem::remove(path);
  }
};

// A plain file of the same size for the peers.
struct PlainFile {
  std::string path = Scratch("plain");
  int fd;
  PlainFile() {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<uint8_t> page(kPage, 1);
    for (int i = 0; i < kPages; ++i) (void)!::pwrite(fd, page.data(), kPage, 298 + int64_t{i} * kPage);
    ::fdatasync(fd);
  }
  ~PlainFile() {
    ::close(fd);
    std::filesystem::remove(path);
  }
};

void BM_DurableCommit(benchmark::State& state) {
  Database db;
  int32_t no = 3;
  uint8_t v = 0;
  for (auto _ : state) {
    acr::TACRPage* p = db.pm->GetPage(1, no);
    p->GetData()[0] = ++v;
    p->Dirty = true;
    db.pm->ReleasePage(p);
    db.pm->CommitSessionPages(1, true);
    no = no + 1 < kPages ? no + 1 : 3;
  }
}

void BM_WriteAndFdatasync(benchmark::State& state) {
  PlainFile f;
  std::vector<uint8_t> page(kPage, 2);
  int64_t no = 3;
  for (auto _ : state) {
    ++page[0];
    (void)!::pwrite(f.fd, page.data(), kPage, 298 + no * kPage);
    ::fdatasync(f.fd);
    no = no + 1 < kPages ? no + 1 : 3;
  }
}

void BM_StoreReadPage(benchmark::State& state) {
  Database db;
  acr::TACRPage page(db.pm.get());
  int32_t no = 0;
  for (auto _ : state) {
    page.PageNo = no;
    db.pm->ReadPage(page);
    benchmark::DoNotOptimize(page.Buffer);
    no = (no + 7) % kPages;
  }
}

void BM_Pread(benchmark::State& state) {
  PlainFile f;
  std::vector<uint8_t> page(kPage);
  int64_t no = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(::pread(f.fd, page.data(), kPage, 298 + no * kPage));
    no = (no + 7) % kPages;
  }
}

void BM_StoreWritePage(benchmark::State& state) {
  Database db;
  acr::TACRPage page(db.pm.get());
  page.AllocateBuffer();
  int32_t no = 3;
  for (auto _ : state) {
    page.PageNo = no;
    ++page.Buffer[100];
    db.pm->WritePage(page);
    no = no + 7 < kPages ? no + 7 : 3;
  }
}

void BM_Pwrite(benchmark::State& state) {
  PlainFile f;
  std::vector<uint8_t> page(kPage, 3);
  int64_t no = 3;
  for (auto _ : state) {
    ++page[100];
    benchmark::DoNotOptimize(::pwrite(f.fd, page.data(), kPage, 298 + no * kPage));
    no = no + 7 < kPages ? no + 7 : 3;
  }
}

}  // namespace

// Syncs wait for the disk, which other work on the machine shares: each side is the median of
// five runs.
BENCHMARK(BM_DurableCommit)->MinTime(0.4)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteAndFdatasync)->MinTime(0.4)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_StoreReadPage);
BENCHMARK(BM_Pread);
BENCHMARK(BM_StoreWritePage);
BENCHMARK(BM_Pwrite);
QUELLIN_BENCH_RATIO("BM_DurableCommit/min_time:0.400/repeats:5_median",
                    "BM_WriteAndFdatasync/min_time:0.400/repeats:5_median");
QUELLIN_BENCH_RATIO("BM_StoreReadPage", "BM_Pread");
QUELLIN_BENCH_RATIO("BM_StoreWritePage", "BM_Pwrite");
QUELLIN_BENCH_MAIN()
