// Index pages: stored bytes of a leaf and a node, the fit rules, search modes, splits and the
// root collapse, and pages from the store that do not describe themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../tablehelpers/ExpectCode.h"
#include "BTreeTestKit.h"

namespace acr::test {
namespace {

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// One integer key column (LargeInt unless told; "-K" descending); the index writes through
// the store of the table.
struct IntTree {
  explicit IntTree(uint16_t pageSize = 256, const char* column = "K", TACRAdvancedFieldType type = aftLargeInt)
      : table({{"K", type}}, pageSize), index(&table), cursor(table), wide(type == aftLargeInt) {
    index.CreateIndex(&cursor, *TestTable::IndexOn({column}));
  }
  int32_t sid() const { return table.session.SessionID; }
  Row RowOf(std::optional<int64_t> k) const {
    Row r = table.NewRow();
    Set(r, 77);  // a stale value under a NULL must not reach the key
    if (k)
      Set(r, *k);
    else
      table.SetNull(r, 0);
    return r;
  }
  void Set(Row& r, int64_t k) const {
    if (wide)
      table.Set<int64_t>(r, 0, k);
    else
      table.Set<int32_t>(r, 0, static_cast<int32_t>(k));
  }
  void Insert(std::optional<int64_t> k, TACRRecordID id) { index.InsertKey(sid(), RowOf(k).data(), id); }
  void Delete(std::optional<int64_t> k, TACRRecordID id) { index.DeleteKey(sid(), RowOf(k).data(), id); }
  // The stored bytes of a page after a commit: the used part only.
  std::vector<uint8_t> Stored(int32_t pageNo) {
    table.pages.CommitSessionPages(sid());
    TACRBTreePage page = access.GetPage(sid(), pageNo);
    const uint8_t* b = table.pages.Buffers[pageNo];
    return {b, b + page.DataStart() + page.EntryCount() * page.EntrySize()};
  }
  TACRBTreePage Page(int32_t pageNo) { return access.GetPage(sid(), pageNo); }
  int32_t Depth() {
    TACRKeyPath p;
    return index.First(sid(), p) ? p.Count : 0;
  }

  TestTable table;
  TACRBTreeIndex index;
  WriteCursor cursor;
  bool wide;
  TACRBTreePageAccess access{&table.pages, &index.KeyRef};
};

TEST(BTreePage, GoldenLeafBytes) {
  IntTree t;
  t.Insert(3, {1, 2});
  t.Insert(std::nullopt, {5, 0});
  t.Insert(1, {2, 1});
  ASSERT_EQ(t.index.IndexDef.RootPageNo, 0);
  EXPECT_EQ(t.Stored(0), Hex("01 01 FFFFFFFF FFFFFFFF 01 00 0900 0300 0000"
                             "01 0000000000000000 050000000000"
                             "00 0100000000000000 020000000100"
                             "00 0300000000000000 010000000200"));
}

// Sixteen keys overflow a 256-byte root leaf (15 fit): the root becomes a node over two
// leaves of eight; the root keeps its page number.
TEST(BTreePage, GoldenNodeBytesAfterRootSplit) {
  IntTree t;
  for (int64_t k = 1; k <= 15; ++k) t.Insert(k, RidOf(static_cast<uint32_t>(k)));
  EXPECT_TRUE(t.Page(0).IsLeaf());
  t.Insert(16, RidOf(16));
  EXPECT_EQ(t.Stored(0), Hex("01 00 FFFFFFFF FFFFFFFF 01 00 0900 0200 0000"
                             "00 0000000000000000 01000000"
                             "00 0900000000000000 02000000"));
  const std::vector<uint8_t> left = t.Stored(1), right = t.Stored(2);
  EXPECT_EQ(std::vector<uint8_t>(left.begin(), left.begin() + 18),
            Hex("00 01 FFFFFFFF 02000000 01 00 0900 0800 0000"));
  EXPECT_EQ(std::vector<uint8_t>(right.begin(), right.begin() + 18),
            Hex("00 01 01000000 FFFFFFFF 01 00 0900 0800 0000"));
  EXPECT_EQ(t.Depth(), 2);
}

// With six entries per page (page size 110), an overflowing leaf of seven keeps three and
// its new right sibling takes four, for the root and for any other leaf whose new key is not
// past all of its others (for that one see KeysAddedAtTheEndLeaveFullPagesBehind).
TEST(BTreePage, SplitKeepsTheLowerHalf) {
  IntTree t(110);
  for (int64_t k = 10; k <= 70; k += 10) t.Insert(k, RidOf(static_cast<uint32_t>(k)));
  EXPECT_EQ(t.Page(1).EntryCount(), 3);
  EXPECT_EQ(t.Page(2).EntryCount(), 4);
  for (int64_t k : {80, 90, 45}) t.Insert(k, RidOf(static_cast<uint32_t>(k)));
  TACRBTreePage root = t.Page(0);
  ASSERT_EQ(root.EntryCount(), 3);
  TACRBTreePage old = t.Page(2), fresh = t.Page(root.ChildPageNo(2));
  EXPECT_EQ(old.EntryCount(), 3);
  EXPECT_EQ(fresh.EntryCount(), 4);
  EXPECT_EQ(old.NextPageNo(), fresh.GetPageNo());
  EXPECT_EQ(fresh.PrevPageNo(), old.GetPageNo());
  EXPECT_EQ(fresh.NextPageNo(), -1);
  t.index.CheckIntegrity(t.sid());
}

// Keys that keep coming at the end of the index (an autoincrement column, dates of new posts)
// leave every leaf full behind them; leaves in any other order, and nodes, still split in
// halves. Either way the tree holds every entry once, in key order, and each is found again.
// Keys past the last one in index order (an ascending column's rising values, a descending
// one's falling values) are placed after one comparison per page: every key lands where the
// index order puts it, whatever the column's direction and width.
TEST(BTreePage, KeysAddedAtTheEndLeaveFullPagesBehind) {
  struct Case {
    const char* order;
    std::function<int64_t(int64_t)> key;  // the key of the i-th insert
    bool appends;                         // each key goes after every other one in index order
    const char* column = "K";
    TACRAdvancedFieldType type = aftLargeInt;
  };
  constexpr int64_t n = 600;  // 40 leaves of 15, and more children than one node holds
  const auto rising = [](int64_t i) { return i; };
  const auto falling = [](int64_t i) { return n - i; };
  const auto scattered = [](int64_t i) { return (i * 7919) % n; };
  const Case cases[] = {
      {"ascending", rising, true},
      {"ascending, each key twice", [](int64_t i) { return i / 2; }, true},
      {"descending", falling, false},
      {"scattered", scattered, false},
      {"descending column, falling values", falling, true, "-K"},
      {"descending column, rising values", rising, false, "-K"},
      {"32-bit, ascending", rising, true, "K", aftInteger},
      {"32-bit, scattered", scattered, false, "K", aftInteger},
      {"32-bit descending column, falling values", falling, true, "-K", aftInteger},
      {"32-bit descending column, rising values", rising, false, "-K", aftInteger},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    // A 32-bit key's page is the size that gives its leaves and nodes the others' entry counts.
    IntTree t(c.type == aftInteger ? 183 : 256, c.column, c.type);
    const bool descending = c.column[0] == '-';
    std::map<uint64_t, int64_t> keyOf;  // by record
    for (int64_t i = 0; i < n; ++i) {
      t.Insert(c.key(i), RidOf(static_cast<uint32_t>(i)));
      keyOf[RidKey(RidOf(static_cast<uint32_t>(i)))] = c.key(i);
    }
    t.index.CheckIntegrity(t.sid());
    // Every record once, in key order (equal keys keep no order of their own among them).
    std::vector<int64_t> keys;
    std::map<uint64_t, int64_t> seen;
    for (const TACRRecordID& id : ScanIndex(t.index, t.sid(), true)) {
      ASSERT_EQ(keyOf.count(RidKey(id)), 1u);
      keys.push_back(keyOf[RidKey(id)]);
      seen[RidKey(id)] = keys.back();
    }
    if (descending)
      EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend()));
    else
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(seen, keyOf);
    EXPECT_EQ(keys.size(), keyOf.size());
    for (int64_t i = 0; i < n; i += 37) {
      TACRKeyPath p;
      Row r = t.RowOf(c.key(i));
      EXPECT_TRUE(t.index.FindRecord(t.sid(), RidOf(static_cast<uint32_t>(i)), &p, r.data())) << i;
    }
    TACRKeyPath first;
    ASSERT_TRUE(t.index.First(t.sid(), first));
    ASSERT_EQ(first.Count, 3);
    // The leaves (level 2) and the nodes above them (level 1), each along its sibling links.
    for (int32_t level : {2, 1}) {
      SCOPED_TRACE(level);
      std::vector<int32_t> fill;
      int32_t capacity = 0;
      for (int32_t no = first.Items[level].PageNo; no != -1; no = t.Page(no).NextPageNo()) {
        TACRBTreePage page = t.Page(no);
        capacity = (page.GetPageSize() - page.DataStart()) / page.EntrySize();
        fill.push_back(page.EntryCount());
      }
      ASSERT_GE(fill.size(), 3u);
      // The first page is the lower half of the level's first split, the last one takes
      // what came after the level's last split.
      for (size_t i = 1; i + 1 < fill.size(); ++i) {
        if (c.appends && level == 2)
          EXPECT_EQ(fill[i], capacity) << "page " << i << " of " << fill.size();
        else
          EXPECT_GE(fill[i] * 2, capacity) << "page " << i << " of " << fill.size();
      }
    }
  }
}

// 4096-byte pages, a 10-byte key: (4096 - 18) div 16 = 254 leaf entries before a split.
TEST(BTreePage, FitRuleAtFullPageSize) {
  TestTable table({{"A", aftInteger}, {"B", aftInteger}}, 4096);
  TACRBTreeIndex index(&table);
  WriteCursor cursor(table);
  index.CreateIndex(&cursor, *TestTable::IndexOn({"A", "B"}));
  ASSERT_EQ(index.KeyRef.KeySize, 10);
  TACRBTreePageAccess access(&table.pages, &index.KeyRef);
  Row r = table.NewRow();
  for (int32_t i = 0; i < 255; ++i) {
    table.Set<int32_t>(r, 0, i);
    table.Set<int32_t>(r, 1, -i);
    index.InsertKey(7, r.data(), RidOf(i));
    if (i == 253) {
      TACRBTreePage root = access.GetPage(7, 0);
      EXPECT_TRUE(root.IsLeaf());
      EXPECT_EQ(root.EntryCount(), 254);
      EXPECT_FALSE(root.CanTakeOneMore());
    }
  }
  EXPECT_FALSE(access.GetPage(7, 0).IsLeaf());
}

TEST(BTreePage, SearchModes) {
  IntTree t;
  for (int64_t k : {5, 2, 1, 2, 2}) t.Insert(k, RidOf(static_cast<uint32_t>(k * 10 + t.table.reads++)));
  TACRBTreePage leaf = t.Page(0);  // keys 1 2 2 2 5
  struct Case {
    int64_t key;
    uint8_t mode;
    uint8_t result;
    int32_t lo, hi;  // the answer lies in [lo, hi]
  };
  const Case cases[] = {
      {2, femLowest, ferFound, 1, 1},  {2, femHighest, ferFound, 3, 3},   {2, femAny, ferFound, 1, 3},
      {3, femAny, ferNotFound, 4, 4},  {9, femLowest, ferNotFound, 5, 5}, {0, femHighest, ferNotFound, 0, 0},
      {5, femHighest, ferFound, 4, 4}, {1, femLowest, ferFound, 0, 0},
  };
  std::vector<uint8_t> key(t.index.KeyRef.KeySize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    t.index.KeyRef.BuildIndexKey(t.RowOf(c.key).data(), key.data());
    uint8_t result = 0;
    const int32_t at = leaf.FindIndexEntry(key.data(), 0, c.mode, result);
    EXPECT_EQ(result, c.result);
    EXPECT_GE(at, c.lo);
    EXPECT_LE(at, c.hi);
  }
  int32_t pos;
  EXPECT_TRUE(leaf.FindEntryByValue(nullptr, leaf.ValuePtr(3), pos));
  EXPECT_EQ(pos, 3);
}

// A key of one 32-bit integer column, ascending and descending: NULL at the low end, the ends
// of the range in order, duplicates found at either end, and where a missing key would go.
TEST(BTreePage, SearchModesOnA32BitIntegerKey) {
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  struct Case {
    std::optional<int32_t> key;
    uint8_t mode;
    uint8_t result;
    int32_t ascending, descending;  // the position in each order
  };
  // Ascending: NULL MIN -1 2 2 2 MAX; descending: MAX 2 2 2 -1 MIN NULL.
  const Case cases[] = {
      {std::nullopt, femAny, ferFound, 0, 6}, {kMin, femAny, ferFound, 1, 5},    {-1, femAny, ferFound, 2, 4},
      {2, femLowest, ferFound, 3, 1},         {2, femHighest, ferFound, 5, 3},   {kMax, femAny, ferFound, 6, 0},
      {0, femAny, ferNotFound, 3, 4},         {3, femHighest, ferNotFound, 6, 1}, {kMin + 1, femLowest, ferNotFound, 2, 5},
  };
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending);
    TestTable table({{"K", aftInteger}}, 256);
    TACRBTreeIndex index(&table);
    WriteCursor cursor(table);
    index.CreateIndex(&cursor, *TestTable::IndexOn({descending ? "-K" : "K"}));
    const int32_t sid = table.session.SessionID;
    const auto row = [&](std::optional<int32_t> k) {
      Row r = table.NewRow();
      if (k)
        table.Set<int32_t>(r, 0, *k);
      else
        table.SetNull(r, 0);
      return r;
    };
    uint32_t n = 0;
    for (const std::optional<int32_t> k : {std::optional<int32_t>(kMax), {2}, {}, {2}, {kMin}, {-1}, {2}})
      index.InsertKey(sid, row(k).data(), RidOf(n++));
    TACRBTreePageAccess access(&table.pages, &index.KeyRef);
    TACRBTreePage leaf = access.GetPage(sid, 0);
    ASSERT_TRUE(leaf.IsLeaf());
    ASSERT_EQ(leaf.EntryCount(), 7);
    std::vector<uint8_t> key(index.KeyRef.KeySize);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key ? std::to_string(*c.key) : "NULL");
      index.KeyRef.BuildIndexKey(row(c.key).data(), key.data());
      uint8_t result = 0;
      EXPECT_EQ(leaf.FindIndexEntry(key.data(), 0, c.mode, result), descending ? c.descending : c.ascending);
      EXPECT_EQ(result, c.result);
    }
  }
}

TEST(BTreePage, EmptyPageAndEmptyRoot) {
  IntTree t;
  t.Insert(4, {1, 1});
  t.Delete(4, {1, 1});
  TACRBTreePage root = t.Page(0);
  EXPECT_EQ(t.index.IndexDef.RootPageNo, 0);
  EXPECT_TRUE(root.IsLeaf());
  EXPECT_EQ(root.EntryCount(), 0);
  uint8_t result = 0;
  EXPECT_EQ(root.FindIndexEntry(root.EntryPtr(0), 0, femAny, result), 0);
  EXPECT_EQ(result, ferEmpty);
  ExpectCode(20025, [&] { root.DeleteEntryAt(0); });
  ExpectCode(20020, [&] {
    TACRKeyPath p;
    p.AddItem(0, 0, 0);
    p.LevelUp();
    root.InsertChildEntry(7, root.EntryPtr(0), 3, p);
  });
}

// Deleting from two leaves until they fit one page merges them; the root is left with one
// child and collapses: one level less, the same root page, the emptied pages freed.
TEST(BTreePage, MergeAndRootCollapse) {
  IntTree t;
  for (int64_t k = 1; k <= 16; ++k) t.Insert(k, RidOf(static_cast<uint32_t>(k)));
  ASSERT_EQ(t.Depth(), 2);
  t.Delete(16, RidOf(16));
  EXPECT_EQ(t.Depth(), 1);
  {
    TACRBTreePage root = t.Page(0);
    EXPECT_TRUE(root.IsRoot());
    EXPECT_TRUE(root.IsLeaf());
    EXPECT_EQ(root.EntryCount(), 15);
    EXPECT_EQ(root.PrevPageNo(), -1);
    EXPECT_EQ(root.NextPageNo(), -1);
  }
  t.table.pages.CommitSessionPages(t.sid());
  EXPECT_EQ(t.table.pages.PageCount, 1);
  t.index.CheckIntegrity(t.sid());
}

// Two pages merge only when their entries together leave room: at page size 168 ten leaf
// entries of 15 bytes fill a page exactly, so underfull leaves of four beside six stay apart,
// and three beside six merge (and the root collapses).
TEST(BTreePage, PagesMergeOnlyWhenTheMergedPageIsNotFull) {
  IntTree t(168);
  for (int64_t k = 1; k <= 11; ++k) t.Insert(k, RidOf(static_cast<uint32_t>(k)));
  ASSERT_EQ(t.Depth(), 2);
  ASSERT_EQ(t.Page(0).EntryCount(), 2);
  ASSERT_EQ(t.Page(t.Page(0).ChildPageNo(0)).EntryCount(), 5);
  ASSERT_EQ(t.Page(t.Page(0).ChildPageNo(1)).EntryCount(), 6);
  t.Delete(1, RidOf(1));
  EXPECT_EQ(t.Depth(), 2);
  EXPECT_EQ(t.Page(t.Page(0).ChildPageNo(0)).EntryCount(), 4);
  t.Delete(2, RidOf(2));
  EXPECT_EQ(t.Depth(), 1);
  EXPECT_EQ(t.Page(0).EntryCount(), 9);
  t.index.CheckIntegrity(t.sid());
}

// Three leaves: the first full, the middle one underfull after a delete, the last with room:
// the middle one cannot join its previous sibling and merges into the next one.
TEST(BTreePage, UnderfullPageMergesWithNextWhenPreviousIsFull) {
  IntTree t;
  // 17 last, so that the second leaf splits in halves (see SplitKeepsTheLowerHalf).
  for (int64_t k = 1; k <= 24; ++k)
    if (k != 17) t.Insert(k, RidOf(static_cast<uint32_t>(k)));
  t.Insert(17, RidOf(17));
  for (int64_t k = -7; k <= -1; ++k) t.Insert(k, RidOf(static_cast<uint32_t>(100 + k)));
  TACRBTreePage root = t.Page(0);
  ASSERT_EQ(root.EntryCount(), 3);
  const int32_t first = root.ChildPageNo(0), middle = root.ChildPageNo(1), last = root.ChildPageNo(2);
  ASSERT_EQ(t.Page(first).EntryCount(), 15);
  ASSERT_EQ(t.Page(middle).EntryCount(), 8);
  ASSERT_EQ(t.Page(last).EntryCount(), 8);
  t.Delete(16, RidOf(16));
  ASSERT_EQ(root.EntryCount(), 2);
  EXPECT_EQ(root.ChildPageNo(1), last);
  TACRBTreePage merged = t.Page(last);
  EXPECT_EQ(merged.EntryCount(), 15);
  EXPECT_EQ(merged.PrevPageNo(), first);
  EXPECT_EQ(t.Page(first).NextPageNo(), last);
  EXPECT_EQ(t.Page(first).EntryCount(), 15);
  t.index.CheckIntegrity(t.sid());
  EXPECT_EQ(ScanIndex(t.index, t.sid(), true).size(), 30u);
}

// Equal keys spread over several leaves: any (key, record) pair is found and deleted.
TEST(BTreePage, EqualKeysAcrossLeaves) {
  IntTree t;
  for (uint32_t n = 0; n < 60; ++n) t.Insert(7, RidOf(n));
  ASSERT_GE(t.Depth(), 2);
  for (uint32_t n : {0u, 59u, 31u, 15u, 44u}) {
    TACRKeyPath p;
    Row r = t.RowOf(7);
    EXPECT_TRUE(t.index.FindRecord(t.sid(), RidOf(n), &p, r.data()));
    t.Delete(7, RidOf(n));
    EXPECT_FALSE(t.index.FindRecord(t.sid(), RidOf(n), &p, r.data()));
  }
  EXPECT_EQ(ScanIndex(t.index, t.sid(), true).size(), 55u);
  t.index.CheckIntegrity(t.sid());
}

// A merge frees pages that callers up the tree still hold after changing them. Such a page is
// dropped at its last release, so a later page of the same number is the one the session sees.
TEST(BTreePage, PageFreedWhileHeldAndChangedDoesNotComeBack) {
  TestTable table({{"K", aftLargeInt}});
  TACRPageManager& pages = table.pages;
  pages.ReleasePage(pages.AddPage(1));
  pages.CommitSessionPages(1);
  TACRPage* held = pages.GetPage(1, 0);
  held->Dirty = true;
  pages.FreePage(1, 0);
  pages.ReleasePage(held);
  TACRPage* fresh = pages.AddPage(1);  // takes the freed number again
  ASSERT_EQ(fresh->PageNo, 0);
  pages.ReleasePage(fresh);
  TACRPage* seen = pages.GetPage(1, 0);
  EXPECT_EQ(seen, fresh);
  pages.ReleasePage(seen);
  EXPECT_EQ(pages.PrivatePageCount(1), 1);
}

// A page from the store whose header does not describe an index page of this key size inside
// the page is refused before any entry is read.
TEST(BTreePage, DamagedPagesAreRefused) {
  struct Case {
    const char* what;
    int32_t offset;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"entry count beyond the page", 14, {0xFF, 0x00}},
      {"key size of another index", 12, {0x0A, 0x00}},
      {"extra header beyond the page", 16, {0x00, 0x01}},
      {"extra entry bytes that overflow", 11, {0x01, 0x09, 0x00, 0x0C, 0x00}},
      {"kind flag out of range", 1, {0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IntTree t;
    for (int64_t k = 1; k <= 15; ++k) t.Insert(k, RidOf(static_cast<uint32_t>(k)));
    for (int64_t k = 16; k <= 30; ++k) t.Insert(k, RidOf(static_cast<uint32_t>(k)));
    t.table.pages.CommitSessionPages(t.sid());
    t.table.pages.ClearSharedPages();
    std::memcpy(t.table.pages.Buffers[1] + c.offset, c.bytes.data(), c.bytes.size());
    ExpectCode(20081, [&] { ScanIndex(t.index, t.sid(), true); });
    ExpectCode(20081, [&] { t.index.CheckIntegrity(t.sid()); });
  }
}

// Pages that the store hands back linked into a shape no tree has: a page that is its own
// neighbour, a node that leads to one page twice. Each is refused as damage instead of being
// walked again and again (a scan answering records twice), merged with itself (its entries
// lost with the page they went to) or given up twice (and later handed out twice).
TEST(BTreePage, PagesLinkedIntoNoTreeShapeAreRefused) {
  struct Case {
    const char* what;
    int32_t page;    // 0 the root, 1 the first leaf, 2 the last leaf
    int32_t offset;  // -1: the root's second child entry
    int32_t target;  // as `page`
    std::function<void(IntTree&)> use;
  };
  const Case cases[] = {
      {"first leaf followed by itself, scanned forward", 1, 6, 1,
       [](IntTree& t) { ScanIndex(t.index, t.sid(), true); }},
      {"last leaf preceded by itself, scanned backward", 2, 2, 2,
       [](IntTree& t) { ScanIndex(t.index, t.sid(), false); }},
      {"last leaf preceded by itself, underfull after a delete", 2, 2, 2,
       [](IntTree& t) { t.Delete(30, RidOf(30)); }},
      {"root leading to the first leaf twice, dropped", 0, -1, 1,
       [](IntTree& t) { t.index.DropAllPages(t.sid()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IntTree t;
    for (int64_t k = 1; k <= 30; ++k) t.Insert(k, RidOf(static_cast<uint32_t>(k)));
    t.table.pages.CommitSessionPages(t.sid());
    int32_t pageNos[3] = {0, 0, 0};
    int32_t childEntry = 0;
    {
      TACRBTreePage root = t.Page(0);
      ASSERT_GE(root.EntryCount(), 2);
      pageNos[1] = root.ChildPageNo(0);
      pageNos[2] = root.ChildPageNo(root.EntryCount() - 1);
      ASSERT_TRUE(t.Page(pageNos[2]).IsUnderfull());
      childEntry = static_cast<int32_t>(root.ValuePtr(1) - root.GetBuffer());
    }
    t.table.pages.ClearSharedPages();
    const int32_t offset = c.offset >= 0 ? c.offset : childEntry;
    std::memcpy(t.table.pages.Buffers[pageNos[c.page]] + offset, &pageNos[c.target], 4);
    ExpectCode(20081, [&] { c.use(t); });
    t.table.pages.RollbackSessionPages(t.sid());
  }
}

// Index pages written into the store by hand: the root (page 0) with `fanout` entries that
// all lead to node A, nodes A and B with `fanout` entries each that all lead to leaf A, and
// leaves A and B with one entry each. Both levels are circles (A and B each other's next and
// previous page). Node keys are 7 and the leaves hold 6: a search for 7 tries every child and
// finds it nowhere. Five pages, and fanout * fanout ways down to leaf A.
void WriteSharedSubtrees(IntTree& t, int32_t fanout) {
  const int32_t sid = t.sid();
  TACRMemoryBlock seven = t.index.KeyRef.AllocKey(), six = t.index.KeyRef.AllocKey();
  t.index.KeyRef.BuildIndexKey(t.RowOf(7).data(), seven.get());
  t.index.KeyRef.BuildIndexKey(t.RowOf(6).data(), six.get());
  const auto keySize = static_cast<uint16_t>(t.index.KeyRef.KeySize);
  int32_t nodes[2], leaves[2];
  for (int32_t* level : {leaves, nodes})
    for (int k = 0; k < 2; ++k) {
      TACRBTreePage page = t.access.NewPage(sid);
      page.SetKeySize(keySize);  // read back as a page of this index
      level[k] = page.GetPageNo();
    }
  const auto fill = [&](int32_t pageNo, bool root, bool leaf, const int32_t* circle) {
    TACRBTreePage page = t.Page(pageNo);
    page.InitPage();
    page.SetIsRoot(root);
    page.SetIsLeaf(leaf);
    page.SetKeySize(keySize);
    if (circle != nullptr) {
      const int32_t other = circle[circle[0] == pageNo ? 1 : 0];
      page.SetNextPageNo(other);
      page.SetPrevPageNo(other);
    }
    if (leaf) {
      const TACRRecordID id = RidOf(static_cast<uint32_t>(pageNo));
      page.InsertEntryAt(six.get(), &id, 0);
      return;
    }
    const int32_t child = root ? nodes[0] : leaves[0];
    for (int32_t i = 0; i < fanout; ++i) page.InsertEntryAt(seven.get(), &child, i);
  };
  fill(0, true, false, nullptr);
  for (int k = 0; k < 2; ++k) {
    fill(nodes[k], false, false, nodes);
    fill(leaves[k], false, true, leaves);
  }
  t.table.pages.CommitSessionPages(sid);
}

// A tree of a few pages whose subtrees are reached from several parents, with its levels
// linked in circles: each search, scan and change that walks it raises the damage once it has
// entered (or moved along) more pages than the store holds, instead of walking the shared
// pages once for every way down to them (or round the circle of leaves without end).
TEST(BTreePage, SubtreesUnderSeveralParentsAndCirclesOfLeavesAreRefused) {
  constexpr int32_t kFanout = 16;
  const struct Case {
    const char* what;
    std::function<void(IntTree&)> use;
  } cases[] = {
      {"scanned forward", [](IntTree& t) { ScanIndex(t.index, t.sid(), true); }},
      {"scanned backward", [](IntTree& t) { ScanIndex(t.index, t.sid(), false); }},
      {"record looked up",
       [](IntTree& t) {
         TACRKeyPath path;
         t.index.FindRecord(t.sid(), RidOf(999), &path, t.RowOf(7).data());
       }},
      {"key deleted", [](IntTree& t) { t.Delete(7, RidOf(999)); }},
      {"equal key sought",
       [](IntTree& t) {
         TACRKeyPath path;
         t.index.Seek(t.sid(), t.RowOf(7).data(), 1, roEqual, true, path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IntTree t;
    WriteSharedSubtrees(t, kFanout);
    ExpectCode(20081, [&] { c.use(t); });
    t.table.pages.RollbackSessionPages(t.sid());
  }
}

}  // namespace
}  // namespace acr::test
