#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "../tablehelpers/ExpectCode.h"
#include "TestPageStore.h"
#include "engine/tables/ACRPageIndex.h"
#include "engine/tables/ACRPageManager.h"

namespace acr::test {
namespace {

constexpr int32_t A = 1;
constexpr int32_t B = 2;

// Adds a committed page whose first data byte is `value`; returns its number.
int32_t CommittedPage(TestPageStore& store, uint8_t value) {
  TACRPage* p = store.AddPage(kSystemSessionID);
  p->GetData()[0] = value;
  int32_t no = p->PageNo;
  store.ReleasePage(p);
  store.CommitSessionPages(kSystemSessionID);
  return no;
}

// Pages committed one after another, the i-th holding i in its first byte.
std::vector<int32_t> CommittedPages(TestPageStore& store, int count) {
  std::vector<int32_t> nos;
  for (int i = 0; i < count; ++i) nos.push_back(CommittedPage(store, static_cast<uint8_t>(i)));
  return nos;
}

uint8_t ReadByte(TestPageStore& store, int32_t session, int32_t pageNo) {
  TACRPage* p = store.GetPage(session, pageNo);
  uint8_t v = p->GetData()[0];
  store.ReleasePage(p);
  return v;
}

TEST(PageCache, FreshPageHasGenericHeader) {
  TestPageStore store;
  TACRPage* p = store.AddPage(A);
  const uint8_t expected[32] = {'A',  'C',  'S',  'P',  0,    0,    0,    0,    0, 0, 0xFF,
                                0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0, 0, 0,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(0, std::memcmp(p->GetBuffer(), expected, 32));
  EXPECT_EQ(p->GetDataSize(), 32);
  EXPECT_TRUE(p->Dirty);
  EXPECT_EQ(p->UseCount, 1);
  store.ReleasePage(p);
  store.RollbackSessionPages(A);
}

TEST(PageCache, PrivatePagesAreInvisibleToOtherSessionsUntilCommit) {
  TestPageStore store;
  TACRPage* p = store.AddPage(A);
  int32_t no = p->PageNo;
  p->GetData()[0] = 7;
  store.ReleasePage(p);
  EXPECT_EQ(ReadByte(store, A, no), 7);
  EXPECT_EQ(ReadByte(store, B, no), 0);  // the stored version
  store.CommitSessionPages(A);
  EXPECT_EQ(ReadByte(store, B, no), 7);
  EXPECT_EQ(store.stored[no][32], 7);
}

TEST(PageCache, ChangedSharedPageBecomesPrivateToItsSession) {
  TestPageStore store;
  int32_t no = CommittedPage(store, 1);
  TACRPage* p = store.GetPage(A, no);
  p->GetData()[0] = 2;
  p->Dirty = true;
  store.ReleasePage(p);
  EXPECT_EQ(store.PrivatePageCount(A), 1);
  EXPECT_EQ(ReadByte(store, A, no), 2);
  EXPECT_EQ(ReadByte(store, B, no), 1);
  store.CommitSessionPages(A);
  EXPECT_EQ(ReadByte(store, B, no), 2);
}

TEST(PageCache, DirtyPageHeldByAnotherSessionRefusesAccess) {
  TestPageStore store;
  int32_t no = CommittedPage(store, 1);
  TACRPage* p = store.GetPage(A, no);
  p->Dirty = true;
  ExpectCode(20090, [&] { store.GetPage(B, no); });
  // The holder's session itself may take it again; the page is not re-read under it.
  store.stamp += 5;
  int readsBefore = store.reads;
  TACRPage* again = store.GetPage(A, no);
  EXPECT_EQ(again, p);
  EXPECT_EQ(store.reads, readsBefore);
  store.ReleasePage(again);
  store.ReleasePage(p);
  store.RollbackSessionPages(A);
}

TEST(PageCache, ReleaseErrors) {
  TestPageStore store;
  int32_t no = CommittedPage(store, 1);
  TACRPage* p = store.GetPage(A, no);
  store.ReleasePage(p);
  std::string msg = ExpectCode(10665, [&] { store.ReleasePage(p); });
  EXPECT_NE(msg.find("invalid use count = -1, pageNo = 0"), std::string::npos) << msg;
  // The failed release left the count alone: the page is still usable.
  EXPECT_EQ(ReadByte(store, A, no), 1);

  TACRPage orphan(&store);
  ExpectCode(20065, [&] { store.ReleasePage(&orphan); });
  orphan.PageNo = 5;
  ExpectCode(20040, [&] { store.ReleasePage(&orphan); });
}

TEST(PageCache, PageFreedWhileHeldStaysValidUntilReleased) {
  TestPageStore store;
  TACRPage* p = store.AddPage(A);
  int32_t no = p->PageNo;
  store.FreePage(A, no);
  p->GetData()[0] = 9;  // still the caller's memory (the sanitizer build checks this)
  store.ReleasePage(p);
  EXPECT_EQ(store.PrivatePageCount(A), 0);
  store.CommitSessionPages(A);
  EXPECT_EQ(store.freedNos, std::vector<int32_t>{no});
}

TEST(PageCache, CommitAndRollbackRefuseHeldPages) {
  struct Case {
    bool commit;
    int32_t code;
  };
  for (Case c : {Case{true, 10823}, Case{false, 10821}}) {
    TestPageStore store;
    TACRPage* p = store.AddPage(A);
    std::string msg = ExpectCode(c.code, [&] {
      if (c.commit)
        store.CommitSessionPages(A);
      else
        store.RollbackSessionPages(A);
    });
    EXPECT_NE(msg.find("Cannot remove used page, pageNo = 0, UseCount = 1"), std::string::npos) << msg;
    store.ReleasePage(p);
    store.RollbackSessionPages(A);
  }
}

TEST(PageCache, RollbackGivesBackAddedNumbersAndForgetsFrees) {
  TestPageStore store;
  int32_t kept = CommittedPage(store, 3);
  TACRPage* p1 = store.AddPage(A);
  TACRPage* p2 = store.AddPage(A);
  std::vector<int32_t> added{p1->PageNo, p2->PageNo};
  store.ReleasePage(p1);
  store.ReleasePage(p2);
  store.FreePage(A, kept);
  store.RollbackSessionPages(A);
  EXPECT_EQ(store.freedNos, added);
  EXPECT_EQ(store.PrivatePageCount(A), 0);
  EXPECT_EQ(ReadByte(store, A, kept), 3);
  store.CommitSessionPages(A);  // nothing left to make final
  EXPECT_EQ(store.freedNos, added);
}

TEST(PageCache, AddPageReusesANumberTheSessionFreed) {
  TestPageStore store;
  int32_t no = CommittedPage(store, 3);
  store.FreePage(A, no);
  int initCalls = store.initNewPageCalls;
  TACRPage* p = store.AddPage(A);
  EXPECT_EQ(p->PageNo, no);
  EXPECT_TRUE(p->Dirty);
  EXPECT_EQ(store.initNewPageCalls, initCalls + 1);
  p->GetData()[0] = 4;
  store.ReleasePage(p);
  store.RollbackSessionPages(A);
  EXPECT_TRUE(store.freedNos.empty());  // the number was never newly allocated
}

// A unit that appends evicts about as many committed pages as it adds: an added page takes an
// evicted page and its buffer back, with bytes as fresh as a new buffer's (the generic header,
// zeros after it), whether its number is new or one the session freed.
TEST(PageCache, AnAddedPageTakesAnEvictedPagesBufferWithFreshBytes) {
  for (const bool freedNumber : {false, true}) {
    SCOPED_TRACE(freedNumber ? "a number the session freed" : "a new number");
    TestPageStore store;
    store.MaxCachedPages = 2;
    std::vector<const uint8_t*> buffers;
    std::vector<int32_t> nos;
    for (int i = 0; i < 4; ++i) {
      TACRPage* p = store.AddPage(kSystemSessionID);
      std::memset(p->GetBuffer(), 0xAB, static_cast<size_t>(p->GetPageSize()));
      buffers.push_back(p->GetBuffer());
      nos.push_back(p->PageNo);
      store.ReleasePage(p);
      store.CommitSessionPages(kSystemSessionID);
    }
    EXPECT_EQ(ReadByte(store, A, nos[3]), 0xAB);  // its release trims the two oldest
    ASSERT_EQ(store.SharedPageCount(), 2);
    if (freedNumber) store.FreePage(A, nos[3]);
    TACRPage* fresh = store.AddPage(A);
    EXPECT_EQ(fresh->PageNo == nos[3], freedNumber);
    EXPECT_TRUE(fresh->GetBuffer() == buffers[0] || fresh->GetBuffer() == buffers[1]);
    TestPageStore other;
    TACRPage* made = other.AddPage(A);
    EXPECT_EQ(std::vector<uint8_t>(fresh->GetBuffer(), fresh->GetBuffer() + fresh->GetPageSize()),
              std::vector<uint8_t>(made->GetBuffer(), made->GetBuffer() + made->GetPageSize()));
    other.ReleasePage(made);
    other.RollbackSessionPages(A);
    store.ReleasePage(fresh);
    store.RollbackSessionPages(A);
  }
}

// A long unit writes the pages it added ahead of its commit: the pages it adds next take
// theirs back, as fresh as new ones, and what was written reads back after the commit.
TEST(PageCache, PagesWrittenAheadOfTheCommitServeThePagesAddedNext) {
  TestPageStore store;
  store.spills = true;
  store.MaxSessionPages = 4;
  std::vector<const uint8_t*> buffers;
  std::vector<int32_t> nos;
  for (int i = 0; i < 4; ++i) {
    TACRPage* p = store.AddPage(A);
    std::memset(p->GetData(), 0xC0 + i, static_cast<size_t>(p->GetDataSize()));
    buffers.push_back(p->GetBuffer());
    nos.push_back(p->PageNo);
    store.ReleasePage(p);
  }
  std::vector<TACRPage*> added;
  for (int i = 0; i < 4; ++i) {
    added.push_back(store.AddPage(A));
    EXPECT_EQ(store.SparePageCount(), 3 - i);
    EXPECT_NE(std::find(buffers.begin(), buffers.end(), added.back()->GetBuffer()), buffers.end()) << i;
    const uint8_t* data = added.back()->GetData();
    EXPECT_EQ(std::count(data, data + added.back()->GetDataSize(), 0), added.back()->GetDataSize()) << i;
  }
  EXPECT_EQ(store.PagesWrittenEarly, 4);
  std::vector<int32_t> addedNos;
  for (TACRPage* p : added) {
    p->GetData()[0] = 0x5A;
    addedNos.push_back(p->PageNo);
    store.ReleasePage(p);
  }
  store.CommitSessionPages(A);
  store.ClearSharedPages();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadByte(store, B, nos[i]), 0xC0 + i) << i;
  for (int32_t no : addedNos) EXPECT_EQ(ReadByte(store, B, no), 0x5A) << no;
}

TEST(PageCache, CommitMakesFreesFinalAndDropsCachedCopies) {
  TestPageStore store;
  int32_t no = CommittedPage(store, 3);
  EXPECT_EQ(ReadByte(store, B, no), 3);
  store.FreePage(A, no);
  EXPECT_EQ(ReadByte(store, B, no), 3);  // cached until the commit
  store.CommitSessionPages(A);
  EXPECT_EQ(store.freedNos, std::vector<int32_t>{no});
  ExpectCode(99001, [&] { store.GetPage(B, no); });
}

TEST(PageCache, SharedListIsTrimmedOldestUnusedFirst) {
  TestPageStore store;
  store.MaxCachedPages = 200;
  const std::vector<int32_t> nos = CommittedPages(store, 201);
  EXPECT_EQ(store.SharedPageCount(), 201);    // commit itself does not trim
  TACRPage* held = store.GetPage(A, nos[0]);  // the oldest is in use: skipped
  EXPECT_EQ(ReadByte(store, A, nos[5]), 5);
  EXPECT_EQ(store.SharedPageCount(), 200);
  int reads = store.reads;
  EXPECT_EQ(ReadByte(store, A, nos[1]), 1);  // the oldest unused page went
  EXPECT_EQ(store.reads, reads + 1);
  EXPECT_EQ(held->GetData()[0], 0);
  store.ReleasePage(held);
}

// A page that reads come back to stays cached while pages read once pass through a cache
// much smaller than their number (a scan beside index or item pages); the pages read once go
// first, and the cache keeps to its size.
TEST(PageCache, PagesUsedAgainOutlivePagesReadOnce) {
  TestPageStore store;
  store.MaxCachedPages = 4;
  const std::vector<int32_t> nos = CommittedPages(store, 40);
  store.ClearSharedPages();
  const int32_t hot = nos[0];
  EXPECT_EQ(ReadByte(store, A, hot), 0);
  const int reads = store.reads;
  for (int i = 1; i < 40; ++i) {
    EXPECT_EQ(ReadByte(store, A, nos[i]), i);
    EXPECT_EQ(ReadByte(store, A, hot), 0);
    EXPECT_LE(store.SharedPageCount(), 4);
  }
  EXPECT_EQ(store.reads, reads + 39);  // the hot page was never read again
  EXPECT_EQ(ReadByte(store, A, nos[1]), 1);
  EXPECT_EQ(store.reads, reads + 40);  // a page read once long ago was not kept
}

// Pages read along ahead of their use (a scan's runs) leave once used, as pages read at their
// use do: runs read in turn through a cache smaller than their sum, each page used once, are
// read once each, while a page used again stays.
TEST(PageCache, PagesReadAheadLeaveOnceUsedBeforeTheNextRun) {
  TestPageStore store;
  store.MaxCachedPages = 8;
  const std::vector<int32_t> nos = CommittedPages(store, 41);
  store.ClearSharedPages();
  const int32_t hot = nos[40];
  EXPECT_EQ(ReadByte(store, A, hot), 40);
  const int reads = store.reads;
  for (int run = 0; run < 10; ++run) {
    store.ReadAhead(A, nos[4 * run], 4, TACRPageValidate(), [](const TACRPage&) { return true; });
    for (int i = 4 * run; i < 4 * run + 4; ++i) {
      EXPECT_EQ(ReadByte(store, A, nos[i]), i);
      EXPECT_EQ(ReadByte(store, A, hot), 40);
    }
    EXPECT_LE(store.SharedPageCount(), 8);
  }
  EXPECT_EQ(store.reads, reads + 40);
}

// Index pages (no generic header; an index page's flags and key size) stay cached while row
// pages read once stream through, as long as they fill at most their share of the cache (three
// quarters, and all but 64 pages of a large cache); beyond that the oldest go as any page would.
TEST(PageCache, IndexPagesOutliveRowPagesWhileTheyFillTheirShareOfTheCache) {
  struct Case {
    int cachePages;
    int indexPages;
    int stayCached;
  };
  for (const Case c : {Case{8, 2, 2}, Case{8, 6, 6}, Case{8, 7, 6}, Case{256, 193, 192}, Case{512, 448, 448},
                       Case{512, 460, 448}}) {
    SCOPED_TRACE(testing::Message() << c.cachePages << " " << c.indexPages);
    TestPageStore store;
    store.CheckPageHeader = true;
    store.MaxCachedPages = c.cachePages;
    const int rowCount = 5 * c.cachePages;
    std::vector<int32_t> index, rows;
    for (int i = 0; i < c.indexPages; ++i) {
      TACRPage* p = store.AddPage(kSystemSessionID);
      std::memset(p->GetBuffer(), 0, 18);
      p->GetBuffer()[1] = 1;  // a leaf
      p->GetBuffer()[12] = 4;  // its key size
      index.push_back(p->PageNo);
      store.ReleasePage(p);
    }
    for (int i = 0; i < rowCount; ++i) rows.push_back(CommittedPage(store, static_cast<uint8_t>(i)));
    store.CommitSessionPages(kSystemSessionID);
    store.ClearSharedPages();
    for (const int32_t no : index) ReadByte(store, A, no);
    for (int i = 0; i < rowCount; ++i) {
      ASSERT_EQ(ReadByte(store, A, rows[i]), static_cast<uint8_t>(i));
      ASSERT_LE(store.SharedPageCount(), c.cachePages);
    }
    int cached = 0;
    for (const int32_t no : index) cached += store.IsShared(no) ? 1 : 0;
    EXPECT_EQ(cached, c.stayCached);
    EXPECT_TRUE(store.IsShared(rows.back()));
    // A page that no longer holds an index page is kept no longer than any other.
    TACRPage* p = store.GetPage(A, index[0]);
    p->InitHeader();
    p->Dirty = true;
    store.ReleasePage(p);
    store.CommitSessionPages(A);
    for (int i = 0; i < c.cachePages + 20; ++i) ReadByte(store, A, rows[i]);
    EXPECT_FALSE(store.IsShared(index[0]));
  }
}

// Makes `count` committed index pages (an index leaf's flags and key size, no generic header).
std::vector<int32_t> IndexPages(TestPageStore& store, int count) {
  std::vector<int32_t> nos;
  for (int i = 0; i < count; ++i) {
    TACRPage* p = store.AddPage(kSystemSessionID);
    std::memset(p->GetBuffer(), 0, 18);
    p->GetBuffer()[1] = 1;   // a leaf
    p->GetBuffer()[12] = 4;  // its key size
    nos.push_back(p->PageNo);
    store.ReleasePage(p);
  }
  store.CommitSessionPages(kSystemSessionID);
  return nos;
}

int CachedOf(TestPageStore& store, const std::vector<int32_t>& nos) {
  int n = 0;
  for (const int32_t no : nos) n += store.IsShared(no) ? 1 : 0;
  return n;
}

// Index pages kept while they filled three quarters of the cache give way, the oldest first,
// once other index pages need the room: the index pages in use now stay, the old ones go.
TEST(PageCache, KeptIndexPagesGiveWayToIndexPagesInUseNow) {
  TestPageStore store;
  store.CheckPageHeader = true;
  store.MaxCachedPages = 8;
  const std::vector<int32_t> before = IndexPages(store, 6), now = IndexPages(store, 6);
  const std::vector<int32_t> rows = CommittedPages(store, 200);
  store.ClearSharedPages();
  for (const int32_t no : before) ReadByte(store, A, no);
  for (int i = 0; i < 20; ++i) ReadByte(store, A, rows[i]);
  ASSERT_EQ(CachedOf(store, before), 6);  // kept while rows streamed through
  for (int i = 20; i < 200; ++i) {
    for (const int32_t no : now) ReadByte(store, A, no);
    EXPECT_EQ(ReadByte(store, A, rows[i]), static_cast<uint8_t>(i));
    EXPECT_LE(store.SharedPageCount(), 8);
  }
  EXPECT_EQ(CachedOf(store, before), 0);
  EXPECT_EQ(CachedOf(store, now), 6);
}

// Index pages that every search passes (the root, the levels above the leaves) stay cached
// while many more index pages than the cache's share come and go once each beside row pages
// read once: kept index pages make room among themselves, the oldest not used again first.
TEST(PageCache, IndexPagesSearchesPassStayWhileOthersComeAndGo) {
  TestPageStore store;
  store.CheckPageHeader = true;
  store.MaxCachedPages = 8;
  const std::vector<int32_t> upper = IndexPages(store, 3), leaves = IndexPages(store, 150);
  const std::vector<int32_t> rows = CommittedPages(store, 150);
  store.ClearSharedPages();
  int upperReads = 0;
  for (int i = 0; i < 150; ++i) {
    const int before = store.reads;
    ReadByte(store, A, upper[i % 3]);
    upperReads += store.reads - before;
    ReadByte(store, A, leaves[i]);
    EXPECT_EQ(ReadByte(store, A, rows[i]), static_cast<uint8_t>(i));
    EXPECT_LE(store.SharedPageCount(), 8);
  }
  EXPECT_EQ(upperReads, 3);  // each read once
  EXPECT_EQ(CachedOf(store, upper), 3);
  EXPECT_LE(CachedOf(store, leaves), 4);  // the rest of the index share, and the last one read
  EXPECT_TRUE(store.IsShared(rows.back()));
}

// When every other cached page is held, kept index pages go as any page would, so the cache
// keeps to its size.
TEST(PageCache, KeptIndexPagesGoWhenEveryOtherPageIsHeld) {
  TestPageStore store;
  store.CheckPageHeader = true;
  store.MaxCachedPages = 4;
  const std::vector<int32_t> index = IndexPages(store, 3);
  const std::vector<int32_t> rows = CommittedPages(store, 20);
  store.ClearSharedPages();
  for (const int32_t no : index) ReadByte(store, A, no);
  for (int i = 0; i < 10; ++i) ReadByte(store, A, rows[i]);
  ASSERT_EQ(CachedOf(store, index), 3);
  std::vector<TACRPage*> held;
  for (int i = 10; i < 14; ++i) held.push_back(store.GetPage(A, rows[i]));
  EXPECT_EQ(ReadByte(store, A, rows[14]), 14);
  EXPECT_EQ(store.SharedPageCount(), 4);
  EXPECT_EQ(CachedOf(store, index), 0);
  for (TACRPage* p : held) store.ReleasePage(p);
}

TEST(PageCache, RevalidationFollowsTheChangeStamp) {
  TestPageStore store;
  int32_t no = CommittedPage(store, 1);
  store.StoreByte(no, 32, 2);            // changed behind the cache
  EXPECT_EQ(ReadByte(store, A, no), 1);  // same stamp: trusted
  store.stamp += 1;
  // A validator that vouches for the page skips the check.
  TACRPage* p = store.GetPage(A, no, [](uint32_t) { return false; });
  EXPECT_EQ(p->GetData()[0], 1);
  store.ReleasePage(p);
  store.Exclusive = true;
  EXPECT_EQ(ReadByte(store, A, no), 1);
  store.Exclusive = false;
  EXPECT_EQ(ReadByte(store, A, no), 2);
}

// Another process may commit between the stamp check and the read of the bytes: the page must
// not be kept as current with the bytes from before that commit.
TEST(PageCache, CommitDuringAReadIsSeenAtTheNextUse) {
  for (const bool cached : {false, true}) {
    TestPageStore store;
    constexpr int32_t no = 5;
    store.StoreByte(no, 32, 1);
    if (cached) {
      EXPECT_EQ(ReadByte(store, A, no), 1);
      store.StoreByte(no, 32, 2);
      store.stamp += 1;
    }
    bool fired = false;
    store.afterRead = [&] {
      if (fired) return;
      fired = true;
      store.StoreByte(no, 32, 9);
      store.stamp += 1;
    };
    EXPECT_EQ(ReadByte(store, A, no), cached ? 2 : 1) << cached;
    EXPECT_TRUE(fired) << cached;
    EXPECT_EQ(ReadByte(store, A, no), 9) << cached;
  }
}

TEST(PageCache, HeldPageIsNeverReReadUnderItsHolder) {
  TestPageStore store;
  int32_t no = CommittedPage(store, 1);
  TACRPage* held = store.GetPage(A, no);
  store.StoreByte(no, 32, 2);
  store.stamp += 1;
  TACRPage* fresh = store.GetPage(B, no);
  EXPECT_NE(fresh, held);
  EXPECT_EQ(held->GetData()[0], 1);
  EXPECT_EQ(fresh->GetData()[0], 2);
  store.ReleasePage(fresh);
  store.ReleasePage(held);  // the detached copy goes now
  EXPECT_EQ(store.SharedPageCount(), 1);
}

TEST(PageCache, FailedReadLeavesNoPageInTheCache) {
  TestPageStore store;
  int32_t no = CommittedPage(store, 1);
  store.ClearSharedPages();
  int before = store.SharedPageCount();
  store.failReads.insert(no);
  ExpectCode(99001, [&] { store.GetPage(A, no); });
  EXPECT_EQ(store.SharedPageCount(), before);
  store.failReads.clear();
  EXPECT_EQ(ReadByte(store, A, no), 1);
  // A failed re-read of a stale page drops the half-read copy as well.
  store.stamp += 1;
  store.failReads.insert(no);
  ExpectCode(99001, [&] { store.GetPage(A, no); });
  EXPECT_EQ(store.SharedPageCount(), 0);
}

TEST(PageCache, CommitAndClearDoNotFreePagesOthersHold) {
  TestPageStore store;
  int32_t no = CommittedPage(store, 1);
  TACRPage* p = store.GetPage(A, no);
  p->GetData()[0] = 2;
  p->Dirty = true;
  store.ReleasePage(p);                      // now private to A
  TACRPage* heldByB = store.GetPage(B, no);  // B reads the stored version
  EXPECT_NE(heldByB, p);
  store.CommitSessionPages(A);  // replaces the shared copy that B still holds
  EXPECT_EQ(heldByB->GetData()[0], 1);
  store.ReleasePage(heldByB);
  TACRPage* again = store.GetPage(B, no);
  EXPECT_EQ(again->GetData()[0], 2);
  store.ClearSharedPages();
  EXPECT_EQ(store.SharedPageCount(), 0);
  EXPECT_EQ(again->GetData()[0], 2);
  store.ReleasePage(again);
}

// The cache cleared (a store rolled back or put a hot journal back) while a session holds a
// shared page it is changing: the change is not lost with the page, its commit writes it.
TEST(PageCache, ClearKeepsAChangeItsHolderIsMaking) {
  TestPageStore store;
  int32_t no = CommittedPage(store, 1);
  TACRPage* p = store.GetPage(A, no);
  p->GetData()[0] = 2;
  p->Dirty = true;
  store.ClearSharedPages();
  p->GetData()[1] = 3;
  store.ReleasePage(p);
  EXPECT_EQ(store.PrivatePageCount(A), 1);
  EXPECT_EQ(ReadByte(store, B, no), 1);  // others still read the stored version
  store.CommitSessionPages(A);
  EXPECT_EQ(store.stored[no][store.HeaderSize], 2);
  EXPECT_EQ(store.stored[no][store.HeaderSize + 1], 3);
}

TEST(PageCache, FailedCommitKeepsEveryPageInOneList) {
  TestPageStore store;
  TACRPage* p1 = store.AddPage(A);
  TACRPage* p2 = store.AddPage(A);
  int32_t second = p2->PageNo;
  store.ReleasePage(p1);
  store.ReleasePage(p2);
  store.failWrites.insert(second);
  // The two pages follow one another: they are written as one run, which failed as a whole.
  ExpectCode(99002, [&] { store.CommitSessionPages(A); });
  EXPECT_EQ(store.PrivatePageCount(A), 2);
  EXPECT_EQ(store.SharedPageCount(), 0);
  store.failWrites.clear();
  store.CommitSessionPages(A);
  EXPECT_EQ(store.PrivatePageCount(A), 0);
  EXPECT_EQ(store.SharedPageCount(), 2);
}

TEST(PageCache, StampPartComesFromTheOwnerInTheHeader) {
  struct Case {
    int32_t owner;
    uint8_t part;
  };
  for (Case c : {Case{-5, 0}, Case{-4, 1}, Case{7, 2}}) {
    TestPageStore store;
    store.CheckPageHeader = true;
    int32_t no = CommittedPage(store, 0);
    store.ClearSharedPages();
    std::memcpy(&store.stored[no][22], &c.owner, 4);
    TACRPage* p = store.GetPage(A, no);
    EXPECT_EQ(p->StampPart, c.part) << c.owner;
    store.ReleasePage(p);
  }
}

TEST(PageCache, AddPageWithoutANumberFromTheStore) {
  TestPageStore store;
  store.refuseAllocation = true;
  ExpectCode(20064, [&] { store.AddPage(A); });
  EXPECT_EQ(store.PrivatePageCount(A), 0);
}

TEST(PageCache, CloseRefusesUncommittedPages) {
  TestPageStore store;
  TACRPage* p = store.AddPage(A);
  store.ReleasePage(p);
  std::string msg = ExpectCode(20097, [&] { store.Close(); });
  EXPECT_NE(msg.find("page manager classname = TestPageStore"), std::string::npos) << msg;
  store.CommitSessionPages(A);
  store.Close();
  EXPECT_EQ(store.SharedPageCount(), 0);
}

TEST(PageCache, ResizeBuffer) {
  TestPageStore store;
  TACRPage* p = store.AddPage(A);
  p->GetData()[0] = 5;
  ExpectCode(20039, [&] { p->ResizeBuffer(63); });
  p->ResizeBuffer(256);
  EXPECT_EQ(p->GetBuffer()[32], 5);
  EXPECT_EQ(0, std::memcmp(p->GetBuffer(), "ACSP", 4));
  p->GetBuffer()[255] = 1;  // the whole new size is usable
  TACRPage bare(&store);
  ExpectCode(20038, [&] { bare.ResizeBuffer(128); });
  store.ReleasePage(p);
  store.RollbackSessionPages(A);
}

// Long transactions against a model: one session changes, frees and re-adds hundreds of
// pages per transaction (far more than the shared list holds), then commits or rolls back. After
// every step the session sees its own bytes, another session sees only committed bytes, and
// the counts of private pages agree; the lists' indexes and hole bookkeeping are what is
// exercised.
TEST(PageCache, LongTransactionsAgreeWithAModel) {
  TestPageStore store;
  store.MaxCachedPages = 50;
  std::map<int32_t, uint8_t> committed, mine;  // mine: what session A sees
  std::map<int32_t, bool> isPrivate;            // numbers with a private page of A
  std::mt19937 rng(14);
  auto pick = [&](const std::map<int32_t, uint8_t>& m) {
    auto it = m.begin();
    std::advance(it, static_cast<long>(rng() % m.size()));
    return it->first;
  };
  for (int step = 0; step < 20000; ++step) {
    const uint32_t op = rng() % 100;
    const uint8_t v = static_cast<uint8_t>(rng());
    if (op < 40 || mine.empty()) {  // a new page
      TACRPage* p = store.AddPage(A);
      p->GetData()[0] = v;
      mine[p->PageNo] = v;
      isPrivate[p->PageNo] = true;
      store.ReleasePage(p);
    } else if (op < 75) {  // change a page A sees
      const int32_t no = pick(mine);
      TACRPage* p = store.GetPage(A, no);
      ASSERT_EQ(p->GetData()[0], mine[no]) << step;
      p->GetData()[0] = v;
      p->Dirty = true;
      mine[no] = v;
      isPrivate[no] = true;
      store.ReleasePage(p);
    } else if (op < 88) {  // free one
      const int32_t no = pick(mine);
      store.FreePage(A, no);
      mine.erase(no);
      isPrivate.erase(no);
    } else if (op < 90) {  // another session reads a committed page
      if (committed.empty()) continue;
      const int32_t no = pick(committed);
      ASSERT_EQ(ReadByte(store, B, no), committed[no]) << step;
    } else if (op < 99 || step % 8 != 0) {
      continue;
    } else if (rng() % 3 != 0) {
      store.CommitSessionPages(A);
      committed = mine;
      isPrivate.clear();
    } else {
      store.RollbackSessionPages(A);
      mine = committed;
      isPrivate.clear();
    }
    ASSERT_EQ(store.PrivatePageCount(A), static_cast<int32_t>(isPrivate.size())) << step;
  }
  for (auto [no, v] : mine) ASSERT_EQ(ReadByte(store, A, no), v) << no;
  store.CommitSessionPages(A);
  for (auto [no, v] : mine) ASSERT_EQ(ReadByte(store, B, no), v) << no;
  EXPECT_EQ(store.GetPageCount(), static_cast<int32_t>(mine.size()));
}

// A store that counts how often the cache takes its lock, and that empties the shared list
// from inside a commit (the disk store does so when it finds another writer's journal).
class CountingStore : public TestPageStore {
 public:
  void Lock(bool write) override {
    ++locks;
    TestPageStore::Lock(write);
  }
  void EndCommitPages(bool completed, bool flush) override {
    TestPageStore::EndCommitPages(completed, flush);
    if (clearInCommit) ClearSharedPages();
  }
  int locks = 0;
  bool clearInCommit = false;
};

// Hits take only the cache's own lock; whatever reaches the store takes the store's lock. A
// caller's validation goes to the store unless the caller holds a stamp that is the page's own.
TEST(PageCache, HitsDoNotTakeTheStoresLock) {
  CountingStore store;
  const int32_t shared = CommittedPage(store, 3);
  TACRPage* p = store.AddPage(A);
  const int32_t priv = p->PageNo;
  store.ReleasePage(p);
  const uint32_t label = store.stamp;  // the shared page's stamp
  enum Held { kNoWord, kNotHeld, kTheLabel, kAnother };
  struct Case {
    const char* what;
    int32_t session, pageNo;
    bool exclusive;
    bool withValidate;
    Held held;
    bool takesStoreLock;
  };
  const Case cases[] = {
      {"private page", A, priv, false, false, kNoWord, false},
      {"shared page, stamp checked without the lock", B, shared, false, false, kNoWord, false},
      {"shared page of an exclusive store", B, shared, true, false, kNoWord, false},
      {"shared page with the caller's validation", B, shared, false, true, kNoWord, true},
      {"validation with no stamp held", B, shared, false, true, kNotHeld, true},
      {"validation holding the page's stamp", B, shared, false, true, kTheLabel, false},
      {"validation holding another stamp", B, shared, false, true, kAnother, true},
      {"page not cached", B, priv, false, false, kNoWord, true},
  };
  for (const Case& c : cases) {
    store.Exclusive = c.exclusive;
    int validations = 0;
    std::atomic<uint64_t> word{c.held == kTheLabel  ? TACRPageValidate::kHeldBit | label
                               : c.held == kAnother ? TACRPageValidate::kHeldBit | (label + 1)
                                                    : label};
    const TACRPageValidate validate([&](uint32_t) { return ++validations, false; }, nullptr,
                                    c.held == kNoWord ? nullptr : &word);
    const int before = store.locks;
    TACRPage* q = c.withValidate ? store.GetPage(c.session, c.pageNo, validate) : store.GetPage(c.session, c.pageNo);
    EXPECT_EQ(q->PageNo, c.pageNo) << c.what;
    store.ReleasePage(q);
    EXPECT_EQ(store.locks > before, c.takesStoreLock) << c.what;
    EXPECT_EQ(validations, c.takesStoreLock && c.withValidate ? 1 : 0) << c.what;
  }
  store.Exclusive = false;
  // A moved stamp makes the hit a re-read, under the store's lock.
  store.stamp += 1;
  const int before = store.locks, reads = store.reads;
  EXPECT_EQ(ReadByte(store, B, shared), 3);
  EXPECT_GT(store.locks, before);
  EXPECT_EQ(store.reads, reads + 1);
  store.RollbackSessionPages(A);
}

// A page its caller's validation vouched for under a held stamp that moved only where the
// page's part does not look carries that stamp from then on: its next use under it is a hit,
// without the store's lock or another validation. A stamp moved where the page looks is not
// taken, so every use goes on asking the caller.
TEST(PageCache, APageVouchedForUnderAHeldStampIsAHitUnderItAfterwards) {
  // Pages of every part look at the stamp's high half alone here.
  class PartStore : public CountingStore {
   public:
    bool IsChangeStampChanged(uint32_t oldStamp, uint32_t newStamp, uint8_t) override {
      return ((oldStamp ^ newStamp) & 0xFFFF0000u) != 0;
    }
  };
  struct Case {
    const char* what;
    uint32_t move;  // from the page's label to the stamp held
    bool secondUseAsks;
  };
  const Case cases[] = {{"moved where the page does not look", 1, false},
                        {"moved where the page looks", 0x10000, true}};
  for (const Case& c : cases) {
    PartStore store;
    const int32_t no = CommittedPage(store, 3);
    store.StoreByte(no, 32, 4);  // behind the cache: a read would show it
    std::atomic<uint64_t> word{TACRPageValidate::kHeldBit | (store.stamp + c.move)};
    int validations = 0;
    const TACRPageValidate validate([&](uint32_t) { return ++validations, false; }, nullptr, &word);
    for (int use = 1; use <= 2; ++use) {
      const int locks = store.locks;
      TACRPage* p = store.GetPage(B, no, validate);
      EXPECT_EQ(p->GetData()[0], 3) << c.what << use;
      store.ReleasePage(p);
      const bool asks = use == 1 || c.secondUseAsks;
      EXPECT_EQ(store.locks > locks, asks) << c.what << use;
      EXPECT_EQ(validations, use == 1 || !c.secondUseAsks ? 1 : 2) << c.what << use;
    }
    EXPECT_EQ(store.reads, 0) << c.what;
  }
}

TEST(PageCache, StoreMayClearTheCacheFromInsideACommit) {
  CountingStore store;
  const int32_t no = CommittedPage(store, 1);
  EXPECT_EQ(ReadByte(store, B, no), 1);
  store.clearInCommit = true;
  TACRPage* p = store.GetPage(A, no);
  p->GetData()[0] = 2;
  p->Dirty = true;
  store.ReleasePage(p);
  store.CommitSessionPages(A);
  EXPECT_EQ(store.SharedPageCount(), 0);
  EXPECT_EQ(ReadByte(store, B, no), 2);
}

}  // namespace
// The shared list's index agrees with a plain map under churn: sets, replacements and
// removals by page (also under a number the page no longer has), with long probe runs.
TEST(PageIndex, AgreesWithAReferenceMapUnderChurn) {
  TACRPageIndex index;
  std::map<int32_t, TACRPage*> ref;
  std::vector<TACRPage*> fakes;
  for (uintptr_t i = 1; i <= 4000; ++i) fakes.push_back(reinterpret_cast<TACRPage*>(i * 64));
  std::mt19937 rng(5);
  for (int i = 0; i < 100000; ++i) {
    const int32_t no = static_cast<int32_t>(rng() % 3000) - 5;  // negative numbers too
    if (rng() % 3 == 0) {
      auto it = ref.find(no);
      if (it == ref.end()) continue;
      // Half the removals name a wrong number: the page is found wherever it is listed.
      index.ErasePage(it->second, rng() % 2 == 0 ? no : no + 1);
      ref.erase(it);
    } else {
      TACRPage* page = fakes[static_cast<size_t>(no + 5)];
      index.Set(no, page);
      ref[no] = page;
    }
    ASSERT_EQ(index.Size(), ref.size()) << i;
  }
  for (int32_t no = -5; no < 2995; ++no) {
    auto it = ref.find(no);
    ASSERT_EQ(index.Find(no), it == ref.end() ? nullptr : it->second) << no;
  }
  index.Clear();
  EXPECT_EQ(index.Find(0), nullptr);
}

}  // namespace acr::test
