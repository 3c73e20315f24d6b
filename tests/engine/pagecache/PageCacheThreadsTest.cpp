// Four sessions use one page cache at once: each adds, changes, commits, rolls back and
// frees its own pages while reading the pages the others committed. Built a second time
// under ThreadSanitizer (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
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

// Readers hit shared pages (without the store's lock) while a writer commits new versions
// of the same pages, which moves the change stamp (re-reads) and replaces copies readers
// hold: every page a reader gets is whole, one version in every data byte, and versions
// never go back for a reader.
TEST(PageCacheThreads, HitsDuringCommitsSeeWholePages) {
  TestPageStore store(64, 32);
  store.MaxCachedPages = 4;  // eviction and re-reads as well
  std::vector<int32_t> nos;
  for (int i = 0; i < 8; ++i) {
    TACRPage* p = store.AddPage(kSystemSessionID);
    nos.push_back(p->PageNo);
    store.ReleasePage(p);
  }
  store.CommitSessionPages(kSystemSessionID);
  constexpr int kVersions = 300;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      std::vector<uint8_t> seen(nos.size(), 0);
      for (uint32_t k = static_cast<uint32_t>(r); !done; ++k) {
        const size_t i = k % nos.size();
        TACRPage* p = store.GetPage(10 + r, nos[i]);
        const uint8_t* d = p->GetData();
        for (int b = 1; b < 32; ++b)
          if (d[b] != d[0]) ++failures;
        if (d[0] < seen[i]) ++failures;
        seen[i] = d[0];
        store.ReleasePage(p);
      }
    });
  }
  // Each version replaces the pages without touching the shared copies readers may hold:
  // the number is freed and taken again by the same session, which makes a new private page.
  for (int v = 1; v <= kVersions; ++v) {
    const uint8_t value = static_cast<uint8_t>(1 + (v * 250) / kVersions);
    for (int32_t no : nos) {
      store.FreePage(1, no);
      TACRPage* p = store.AddPage(1);
      if (p->PageNo != no) ++failures;
      std::memset(p->GetData(), value, 32);
      store.ReleasePage(p);
    }
    store.CommitSessionPages(1);
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  store.Close();
}

}  // namespace
}  // namespace acr::test
