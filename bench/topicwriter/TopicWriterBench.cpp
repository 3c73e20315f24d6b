// The download's writer alone: the 2,500 replies of a 50-page topic (50 replies a page)
// appended into a new topic database in units of whole pages, each unit joining the pages
// after its first as the writer joins those that come while it writes, without a sync
// (a new topic's file is made durable once, at the end). Only the appends are timed: the
// file's creation and its final sync are not the writer's per-reply work.
//
// The peer: SQLite appending the same replies to a table of the same fields in the same
// units (one transaction each, synchronous=OFF: no sync either), through one prepared
// statement.
//
// Argument: pages per unit, or 0 for the units a download's writer makes: the first pages
// one or two at a time while it keeps up with them, then longer and longer units of the
// pages that piled up while it wrote, the last the longest (1, 1, 4, 10 and 34 pages).
#include <sqlite3.h>
#include <time.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "BenchScratch.h"
#include "SqlitePeer.h"
#include "app/EngineLibrary.h"
#include "app/TopicStore.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 50;
constexpr int kRepliesPerPage = 50;
constexpr int kReplies = kPages * kRepliesPerPage;

// Replies as a page's parser gives them: a few authors, HTML of 1,100-1,360 bytes with
// some Chinese text in it.
const std::vector<app::TopicRecord>& Replies() {
  static const std::vector<app::TopicRecord> replies = [] {
    std::vector<app::TopicRecord> all;
    all.reserve(kReplies);
    for (int i = 0; i < kReplies; ++i) {
      app::TopicRecord r;
      r.Type = i == 0 ? app::kTypeFirstRecord : (i % 7 == 0 ? app::kTypeStarter : app::kTypeOther);
      r.PostDate = 45000.5 + i / 1440.0;
      r.HasPic = i % 10 == 0;
      r.Author = (i % 7 == 0 ? std::string("楼主作者") : "reader_" + std::to_string(i % 23));
      std::string& d = r.Detail;
      d = "<div class=\"t_msgfont\" id=\"postmessage_" + std::to_string(1000 + i) + "\">";
      const std::size_t target = 1100 + static_cast<std::size_t>((i * 37) % 261);
      for (int k = 0; d.size() < target; ++k)
        d += k % 3 == 0 ? "回复的正文，第" + std::to_string(k) + "段。"
                        : " reply text <br /> line " + std::to_string(k);
      d += "</div>";
      all.push_back(std::move(r));
    }
    return all;
  }();
  return replies;
}

double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The units' pages in order.
std::vector<int> Units(int64_t pagesPerUnit) {
  if (pagesPerUnit == 0) return {1, 1, 4, 10, 34};
  std::vector<int> units;
  for (int64_t page = 0; page < kPages; page += pagesPerUnit)
    units.push_back(static_cast<int>(std::min<int64_t>(pagesPerUnit, kPages - page)));
  return units;
}

void BM_TopicWriter(benchmark::State& state) {
  const std::vector<int> units = Units(state.range(0));
  const std::vector<app::TopicRecord>& replies = Replies();
  const std::span<const app::TopicRecord> all(replies);
  quellin_bench::Scratch scratch(fs::temp_directory_path().string(), "quellin-bench-writer");
  std::unique_ptr<app::TopicFiles> files = app::EngineTopicFiles();
  int run = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = scratch.Dir + "/" + std::to_string(++run) + ".dat";
    std::unique_ptr<app::TopicStore> store = files->Create(path);
    state.ResumeTiming();
    const double cpuAtStart = ThreadCpuSeconds();
    int page = 0;
    for (const int unit : units) {
      int next = page + 1;
      const int end = page + unit;
      store->AppendJoining(
          all.subspan(static_cast<std::size_t>(page) * kRepliesPerPage, kRepliesPerPage), false, [&] {
            if (next >= end) return std::span<const app::TopicRecord>();
            return all.subspan(static_cast<std::size_t>(next++) * kRepliesPerPage, kRepliesPerPage);
          });
      page = end;
    }
    cpu += ThreadCpuSeconds() - cpuAtStart;
    state.PauseTiming();
    if (store->RecordCount() != kReplies) state.SkipWithError("replies missing");
    store->MakeDurable();
    store.reset();
    fs::remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kReplies);
  const double runs = state.iterations() ? static_cast<double>(state.iterations()) : 1;
  state.counters["cpu_us_per_reply"] = cpu * 1e6 / runs / kReplies;
}

void BM_SqliteWriter(benchmark::State& state) {
  using quellin_bench::Check;
  const std::vector<int> units = Units(state.range(0));
  const std::vector<app::TopicRecord>& replies = Replies();
  quellin_bench::Scratch scratch(fs::temp_directory_path().string(), "quellin-bench-writer-sqlite");
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = scratch.Dir + "/" + std::to_string(++run) + ".db";
    sqlite3* db = quellin_bench::OpenFullSync(path);
    Check(sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), db);
    Check(sqlite3_exec(db,
                       "CREATE TABLE Topic(TopicID INTEGER PRIMARY KEY AUTOINCREMENT, Type INTEGER, "
                       "PostDate REAL, HasPic INTEGER, Author VARCHAR(50), Detail TEXT)",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    Check(
        sqlite3_prepare_v2(db, "INSERT INTO Topic(Type, PostDate, HasPic, Author, Detail) VALUES(?,?,?,?,?)",
                           -1, &insert, nullptr),
        db);
    state.ResumeTiming();
    int page = 0;
    for (const int unit : units) {
      Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
      const int end = (page + unit) * kRepliesPerPage;
      for (int i = page * kRepliesPerPage; i < end; ++i) {
        const app::TopicRecord& r = replies[static_cast<std::size_t>(i)];
        sqlite3_bind_int(insert, 1, r.Type);
        sqlite3_bind_double(insert, 2, r.PostDate);
        sqlite3_bind_int(insert, 3, r.HasPic ? 1 : 0);
        sqlite3_bind_text(insert, 4, r.Author.data(), static_cast<int>(r.Author.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, r.Detail.data(), static_cast<int>(r.Detail.size()), SQLITE_STATIC);
        Check(sqlite3_step(insert), db, SQLITE_DONE);
        sqlite3_reset(insert);
      }
      Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
      page += unit;
    }
    state.PauseTiming();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    fs::remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kReplies);
}

BENCHMARK(BM_TopicWriter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SqliteWriter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
QUELLIN_BENCH_RATIO("BM_TopicWriter/0/min_time:2.000", "BM_SqliteWriter/0/min_time:2.000");
QUELLIN_BENCH_RATIO("BM_TopicWriter/1/min_time:2.000", "BM_SqliteWriter/1/min_time:2.000");

}  // namespace

QUELLIN_BENCH_MAIN()
