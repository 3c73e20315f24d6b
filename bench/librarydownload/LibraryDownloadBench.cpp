// Downloading a 50-page topic (50 replies a page, 5 pictures a page) from the
// loopback fixture forum into the library: the task queue with its default
// slots (eight page slots, six picture slots) from the task's start until the
// last picture is written, beside plain libcurl fetching the same 50 pages
// and then the same 250 pictures, eight and six at a time, and nothing else.
//
// The topic's replies are written into a topic database through the engine,
// as the program writes them; the run reports that file's size per reply
// beside the HTML downloaded per reply.
#include <curl/curl.h>
#include <time.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "BenchMain.h"
#include "FixtureForum.h"
#include "FixturePatterns.h"
#include "app/EngineLibrary.h"
#include "app/LibraryPaths.h"
#include "app/QtDispatcher.h"
#include "app/TaskQueue.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 50;
constexpr int kRepliesPerPage = 50;
constexpr int kPicturesPerPage = 5;
constexpr int kPageSlots = 8;
constexpr int kPictureSlots = 6;

std::string PageTarget(int page) { return "/gbk/thread.php?tid=50&page=" + std::to_string(page); }
std::string PictureTarget(int page, int k) {
  return "/gbk/pic/" + std::to_string(page) + "-" + std::to_string(k) + ".jpg";
}

struct Forum {
  fixture::FixtureForum server;
  std::size_t pageBytes = 0, pictureBytes = 0;
  Forum() {
    for (int p = 1; p <= kPages; ++p) {
      std::string gbk = fixture::FixtureForum::ToGbk(
          fixture::FixtureForum::LongTopicPageHtml(50, p, kPages, kRepliesPerPage, kPicturesPerPage));
      pageBytes += gbk.size();
      // Not a "text/" type: the fixture's server would compress text with
      // brotli at its slowest setting, which no forum does on the fly.
      server.Serve(PageTarget(p), std::move(gbk), "application/xhtml+xml; charset=gbk");
      for (int k = 0; k < kPicturesPerPage; ++k) {
        std::string picture(20000 + static_cast<std::size_t>(p * 7 + k), static_cast<char>('a' + k));
        pictureBytes += picture.size();
        server.Serve(PictureTarget(p, k), std::move(picture), "image/jpeg");
      }
    }
  }
};

Forum& TheForum() {
  static Forum forum;
  return forum;
}

// CPU seconds the clock has counted.
double CpuSeconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void EnsureCoreApp() {
  static int argc = 1;
  static char name[] = "bench_librarydownload";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

void BM_LibraryDownload(benchmark::State& state) {
  EnsureCoreApp();
  Forum& forum = TheForum();
  const std::string root =
      (fs::temp_directory_path() / ("quellin-bench-dl-" + std::to_string(::getpid()))).string() + "/";
  fs::remove_all(root);
  fs::create_directories(root + "Data");
  auto patterns = fixture::LoadFixturePatterns();
  app::QtDispatcher dispatcher;
  std::unique_ptr<app::TopicFiles> files = app::EngineTopicFiles();
  app::TaskQueueSettings settings;
  settings.AppPath = root;
  settings.PicThreadCount = kPictureSlots;
  app::TTaskQueue queue(*files, [&](const std::string& url) { return patterns->FindPattern(url); },
                        app::ForumPageSlots(dispatcher, nullptr), dispatcher, settings);
  bool done = false, failed = false, reported = false;
  int32_t replies = 0;
  using Clock = std::chrono::steady_clock;
  Clock::time_point started;
  double pageSeconds = 0;  // until the topic's last page was written
  queue.OnNewTopicDone = [&](bool ok, const app::TTopicStru& r, const app::TTopicTask&) {
    pageSeconds += std::chrono::duration<double>(Clock::now() - started).count();
    failed = !ok;
    reported = true;
    replies = r.ReplyCount;
  };
  queue.OnPicturesDone = [&] { done = true; };
  int run = 0;
  std::uintmax_t fileBytes = 0;  // the last run's topic database
  // The main thread runs the queue's events, as the window's thread does in
  // the program; the process's CPU includes the fixture server's.
  double mainCpu = 0, processCpu = 0;
  for (auto _ : state) {
    const double mainAtStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double processAtStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const std::string name = std::to_string(++run) + ".dat";
    fs::create_directories(*app::PictureFolderPath(root, name));
    done = failed = reported = false;
    started = Clock::now();
    queue.AddTask({forum.server.Url(PageTarget(1)), root + "Data/" + name, 0, 2, app::TTopicTask::kNewTopic, true});
    // The topic's end (made durable) and its last picture may come in
    // either order.
    while (!(reported && done && queue.PictureDownloader().BusySlots() == 0) && !failed)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    mainCpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainAtStart;
    processCpu += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processAtStart;
    if (failed || replies != kPages * kRepliesPerPage) {
      state.SkipWithError("the topic did not download whole");
      break;
    }
    state.PauseTiming();
    std::size_t pictures = 0;
    for (const auto& e : fs::directory_iterator(*app::PictureFolderPath(root, name))) pictures += e.is_regular_file();
    if (pictures != kPages * kPicturesPerPage) state.SkipWithError("pictures missing");
    fs::remove_all(*app::PictureFolderPath(root, name));
    fileBytes = fs::file_size(root + "Data/" + name);
    fs::remove(root + "Data/" + name);
    state.ResumeTiming();
  }
  state.counters["pages_ms"] = state.iterations() ? pageSeconds * 1000 / static_cast<double>(state.iterations()) : 0;
  const double runs = state.iterations() ? static_cast<double>(state.iterations()) : 1;
  state.counters["main_cpu_ms"] = mainCpu * 1000 / runs;
  state.counters["process_cpu_ms"] = processCpu * 1000 / runs;
  state.counters["pages_KB"] = static_cast<double>(forum.pageBytes) / 1024;
  state.counters["pictures_KB"] = static_cast<double>(forum.pictureBytes) / 1024;
  constexpr double kReplies = kPages * kRepliesPerPage;
  state.counters["file_B_per_reply"] = static_cast<double>(fileBytes) / kReplies;
  state.counters["html_B_per_reply"] = static_cast<double>(forum.pageBytes) / kReplies;
  fs::remove_all(root);
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// `workers` threads, each with one easy handle (connections kept alive),
// take the URLs in order until none is left.
void FetchAll(const std::vector<std::string>& urls, int workers) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      CURL* h = curl_easy_init();
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // the requests the program sends
      for (std::size_t i = next++; i < urls.size(); i = next++) {
        curl_easy_setopt(h, CURLOPT_URL, urls[i].c_str());
        curl_easy_perform(h);
      }
      curl_easy_cleanup(h);
    });
  for (auto& t : threads) t.join();
}

// The peer's pages alone, to set beside "pages_ms".
void BM_PlainCurlPages(benchmark::State& state) {
  Forum& forum = TheForum();
  std::vector<std::string> pages;
  for (int p = 1; p <= kPages; ++p) pages.push_back(forum.server.Url(PageTarget(p)));
  for (auto _ : state) FetchAll(pages, kPageSlots);
}

void BM_PlainCurl(benchmark::State& state) {
  Forum& forum = TheForum();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<std::string> pages, pictures;
  for (int p = 1; p <= kPages; ++p) {
    pages.push_back(forum.server.Url(PageTarget(p)));
    for (int k = 0; k < kPicturesPerPage; ++k) pictures.push_back(forum.server.Url(PictureTarget(p, k)));
  }
  // The process's CPU, the fixture server's included, as beside the download:
  // where processors are few, the two ratios meet.
  double processCpu = 0;
  for (auto _ : state) {
    const double processAtStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    FetchAll(pages, kPageSlots);
    FetchAll(pictures, kPictureSlots);
    processCpu += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processAtStart;
  }
  state.counters["process_cpu_ms"] =
      processCpu * 1000 / (state.iterations() ? static_cast<double>(state.iterations()) : 1);
}

BENCHMARK(BM_LibraryDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PlainCurlPages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_PlainCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
QUELLIN_BENCH_RATIO("BM_LibraryDownload/min_time:3.000/real_time", "BM_PlainCurl/min_time:3.000/real_time");

}  // namespace

QUELLIN_BENCH_MAIN()
