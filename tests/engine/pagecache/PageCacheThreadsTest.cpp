// Four sessions use one page cache at once: each adds, changes, commits, rolls back and
// frees its own pages while reading the pages the others committed. Built a second time
// under ThreadSanitizer (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "TestPageStore.h"

namespace acr::test {
namespace {

constexpr int kSessions = 4;
constexpr int kRounds = 150;

struct Published {
  std::array<std::array<std::atomic<int32_t>, kRounds>, kSessions> pageNo;
  Published() {
    for (auto& s : pageNo)
      for (auto& n : s) n = -1;
  }
};

void WritePattern(TACRPage* p, int session, int round) {
  uint8_t* d = p->GetData();
  d[0] = static_cast<uint8_t>(session);
  d[1] = static_cast<uint8_t>(round);
  d[2] = static_cast<uint8_t>(session ^ round);
}

bool HasPattern(TACRPage* p, int session, int round) {
  const uint8_t* d = p->GetData();
  return d[0] == session && d[1] == static_cast<uint8_t>(round) &&
         d[2] == static_cast<uint8_t>(session ^ round);
}

void RunSession(TestPageStore& store, Published& pub, int session, std::atomic<int>& failures) {
  std::mt19937 rng(session);
  const int32_t sid = session + 1;
  for (int round = 0; round < kRounds; ++round) {
    // A page that stays: written, committed and published for the others.
    TACRPage* p = store.AddPage(sid);
    WritePattern(p, session, round);
    int32_t no = p->PageNo;
    store.ReleasePage(p);
    store.CommitSessionPages(sid);
    pub.pageNo[session][round] = no;

    // A page that is rolled back, and one that is committed and then freed.
    TACRPage* gone = store.AddPage(sid);
    store.ReleasePage(gone);
    store.RollbackSessionPages(sid);
    TACRPage* freed = store.AddPage(sid);
    int32_t freedNo = freed->PageNo;
    store.ReleasePage(freed);
    store.CommitSessionPages(sid);
    store.FreePage(sid, freedNo);
    store.CommitSessionPages(sid);

    // Read a few pages the others published; committed bytes never change.
    for (int k = 0; k < 4; ++k) {
      int other = static_cast<int>(rng() % kSessions);
      int r = static_cast<int>(rng() % kRounds);
      int32_t otherNo = pub.pageNo[other][r];
      if (otherNo < 0) continue;
      TACRPage* q = store.GetPage(sid, otherNo);
      if (!HasPattern(q, other, r)) ++failures;
      store.ReleasePage(q);
    }
  }
}

TEST(PageCacheThreads, FourSessionsAtOnce) {
  TestPageStore store;
  store.MaxCachedPages = 50;  // eviction happens as well
  Published pub;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s) threads.emplace_back([&, s] { RunSession(store, pub, s, failures); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Every published page reads back with its own pattern, and nothing else stayed allocated.
  for (int s = 0; s < kSessions; ++s)
    for (int r = 0; r < kRounds; ++r) {
      TACRPage* p = store.GetPage(kSystemSessionID, pub.pageNo[s][r]);
      EXPECT_TRUE(HasPattern(p, s, r)) << s << " " << r;
      store.ReleasePage(p);
    }
  EXPECT_EQ(store.GetPageCount(), kSessions * kRounds);
  for (int s = 0; s < kSessions; ++s) EXPECT_EQ(store.PrivatePageCount(s + 1), 0);
  store.Close();
}

}  // namespace
}  // namespace acr::test
