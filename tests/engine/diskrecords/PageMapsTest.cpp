// The page map against a model at page size 128 (39 entries per map page, so a few dozen
// pages already span several map pages), its errors, and a new map page whose number is
// lower than the earlier ones; room given back behind a search that passed over full pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "../tablehelpers/ExpectCode.h"
#include "DiskTestUtil.h"

namespace acr::test {
namespace {

struct ModelEntry {
  uint16_t Value;
  uint8_t Kind;
};

class PageMapModel {
 public:
  PageMapModel(std::unique_ptr<TACRDiskPageManager>& pm, TACRTablePageMapsManager*& map) : pm_(pm), map_(map) {}

  // The lowest page of that kind with room, as a search over all map pages finds it.
  int32_t Expected(uint8_t kind, int32_t threshold) const {
    for (const auto& [p, e] : pages)
      if (e.Kind == kind && (kind == pmkRows ? e.Value < threshold : e.Value >= threshold)) return p;
    return -1;
  }

  // The map page a search hands over is the one of the found page's entry. SetPageValue
  // stores through it, and looks the entry's own up when handed another map page.
  void CheckHanded(const TACRHeldPage& handed, int32_t p) const {
    const auto& pairs = map_->MapPairs();
    ASSERT_NE(handed.page, nullptr);
    ASSERT_EQ(handed.page->PageNo, pairs[static_cast<size_t>(p / map_->EntriesPerMapPage())].PageNo);
  }
  TACRPage* OtherMapPage(int32_t p) const {
    const auto& pairs = map_->MapPairs();
    const size_t other = (static_cast<size_t>(p / map_->EntriesPerMapPage()) + 1) % pairs.size();
    return pm_->GetPage(kSid, pairs[other].PageNo);
  }

  // `carry`: the search is handed the map page the one before handed over (a record's row and
  // items are placed so), which it must give up for the found entry's when that is another.
  void InsertRow(bool carry = false) {
    uint16_t v = 0;
    const int32_t expected = Expected(pmkRows, 3);
    TACRHeldPage local{*pm_, nullptr};
    TACRHeldPage& handed = carry ? Carried() : local;
    TACRPage* page = map_->FindPageWithSpace(kSid, pmkRows, 3, v, &handed);
    const int32_t p = page->PageNo;
    pm_->ReleasePage(page);
    CheckHanded(handed, p);
    if (expected >= 0) {
      ASSERT_EQ(p, expected);
      ASSERT_EQ(v, pages[p].Value);
    } else {
      ASSERT_EQ(v, kPageMapUnused);
      ASSERT_EQ(pages.count(p), 0u);
    }
    const uint16_t nv = v == kPageMapUnused ? 1 : static_cast<uint16_t>(v + 1);
    map_->SetPageValue(kSid, p, pmkRows, nv, handed.page);
    pages[p] = {nv, pmkRows};
  }

  void AddItem(uint8_t kind, int32_t need, bool carry = false) {
    uint16_t v = 0;
    const int32_t expected = Expected(kind, need);
    TACRHeldPage local{*pm_, nullptr};
    TACRHeldPage& handed = carry ? Carried() : local;
    TACRPage* page = map_->FindPageWithSpace(kSid, kind, need, v, &handed);
    const int32_t p = page->PageNo;
    pm_->ReleasePage(page);
    CheckHanded(handed, p);
    if (expected >= 0) {
      ASSERT_EQ(p, expected);
      ASSERT_EQ(v, pages[p].Value);
    } else {
      ASSERT_EQ(v, kPageMapUnused);
    }
    const uint16_t nv = static_cast<uint16_t>(v == kPageMapUnused ? 80 - need : v - need);
    TACRHeldPage other{*pm_, OtherMapPage(p)};
    map_->SetPageValue(kSid, p, kind, nv, carry ? handed.page : other.page);
    pages[p] = {nv, kind};
  }

  void AddContinuation() {
    TACRPage* page = map_->AddPage(kSid, pmkLargeRecordNext);
    const int32_t p = page->PageNo;
    pm_->ReleasePage(page);
    map_->SetPageValue(kSid, p, pmkLargeRecordNext, 0);
    pages[p] = {0, pmkLargeRecordNext};
  }

  // Takes one record off a row page, or frees a page of another kind.
  void Remove(std::mt19937& rng, bool rows) {
    std::vector<int32_t> candidates;
    for (const auto& [p, e] : pages)
      if ((e.Kind == pmkRows) == rows) candidates.push_back(p);
    if (candidates.empty()) return;
    const int32_t p = candidates[rng() % candidates.size()];
    ModelEntry& e = pages[p];
    if (rows && e.Value > 1) {
      map_->SetPageValue(kSid, p, pmkRows, static_cast<uint16_t>(e.Value - 1));
      --e.Value;
      return;
    }
    map_->MarkPageUnused(kSid, p, e.Kind);
    pm_->FreePage(kSid, p);
    pages.erase(p);
  }

  void CheckAll() {
    std::vector<int32_t> rows;
    int64_t total = 0;
    for (const auto& [p, e] : pages) {
      uint16_t v = 0;
      uint8_t k = 0;
      map_->GetPageInfo(kSid, p, v, k);
      ASSERT_EQ(v, e.Value) << "page " << p;
      ASSERT_EQ(k, e.Kind) << "page " << p;
      if (e.Kind != pmkRows) continue;
      ASSERT_EQ(map_->CountRecordsBefore(kSid, {static_cast<uint32_t>(p), 0}), total) << "page " << p;
      for (int32_t k2 = 0; k2 < e.Value; ++k2) {
        int32_t pos = -1;
        ASSERT_EQ(map_->FindRecordByIndex(kSid, total + k2, pos), p);
        ASSERT_EQ(pos, k2);
      }
      total += e.Value;
      rows.push_back(p);
    }
    ASSERT_EQ(map_->GetRecordCount(), total);
    int32_t pos = 0;
    ASSERT_EQ(map_->FindRecordByIndex(kSid, total, pos), -1);
    std::vector<int32_t> forward;
    for (int32_t p = map_->FindFirstRowPage(kSid); p >= 0; p = map_->FindNextRowPage(kSid, p)) forward.push_back(p);
    ASSERT_EQ(forward, rows);
    std::vector<int32_t> backward;
    for (int32_t p = map_->FindLastRowPage(kSid); p >= 0; p = map_->FindPriorRowPage(kSid, p)) backward.push_back(p);
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, rows);
  }

  // Lets go of the carried map page (before the page cache goes); then no map page is held.
  void DropCarried() {
    carried_.reset();
    for (const TACRPFSMapPair& pair : map_->MapPairs()) {
      TACRHeldPage mapPage{*pm_, pm_->GetPage(kSid, pair.PageNo)};
      ASSERT_EQ(mapPage.page->UseCount, 1) << "map page " << pair.PageNo;
    }
  }

  std::map<int32_t, ModelEntry> pages;

 private:
  TACRHeldPage& Carried() {
    if (!carried_) carried_ = std::make_unique<TACRHeldPage>(TACRHeldPage{*pm_, nullptr});
    return *carried_;
  }
  std::unique_ptr<TACRHeldPage> carried_;
  std::unique_ptr<TACRDiskPageManager>& pm_;
  TACRTablePageMapsManager*& map_;
};

TEST(PageMaps, AgreeWithAModelAtPageSize128) {
  ScratchDir dir;
  const std::string path = dir.File("maps.db");
  auto pm = CreateDb(path, 128, 4);
  MemoryMapList list;
  auto owned = std::make_unique<TACRTablePageMapsManager>(*pm, kTestTableID, list, nullptr, 1000);
  TACRTablePageMapsManager* map = owned.get();
  ASSERT_EQ(map->EntriesPerMapPage(), 39);
  PageMapModel model(pm, map);
  std::mt19937 rng(20);
  int reopenings = 0;
  for (int step = 0; step < 1500; ++step) {
    const int r = static_cast<int>(rng() % 100);
    const bool carry = step % 3 != 0;
    if (r < 40)
      model.InsertRow(carry);
    else if (r < 60)
      model.Remove(rng, true);
    else if (r < 78)
      model.AddItem(static_cast<uint8_t>(2 + rng() % 2), 1 + static_cast<int32_t>(rng() % 40), carry);
    else if (r < 90)
      model.Remove(rng, false);
    else
      model.AddContinuation();
    if (::testing::Test::HasFatalFailure()) return;
    if (step % 25 == 24) {
      model.CheckAll();
      if (::testing::Test::HasFatalFailure()) return;
    }
    if (step % 300 == 299) {
      model.DropCarried();
      if (::testing::Test::HasFatalFailure()) return;
      // What was committed is what a new map over the file sees, also after reopening.
      map->SaveMap(kSid);
      pm->CommitSessionPages(kSid);
      owned.reset();
      if (++reopenings % 2 == 0) {
        pm->CloseDatabaseFile();
        pm = OpenDb(path);
      }
      owned = std::make_unique<TACRTablePageMapsManager>(*pm, kTestTableID, list, nullptr, 1000);
      map = owned.get();
      map->RefreshMap(kSid);
      model.CheckAll();
      if (::testing::Test::HasFatalFailure()) return;
      EXPECT_EQ(Problems(*pm), "");
    }
  }
  EXPECT_GT(map->MapPageCount(), 2);
  EXPECT_GT(model.pages.size(), 39u);
}

TEST(PageMaps, ATableWithoutMapPagesFindsNothingAndAddsAPage) {
  ScratchDir dir;
  auto pm = CreateDb(dir.File("empty.db"), 128, 4);
  MemoryMapList list;
  TACRTablePageMapsManager map(*pm, kTestTableID, list, nullptr, 1000);
  map.RefreshMap(kSid);
  EXPECT_EQ(map.FindFirstRowPage(kSid), -1);
  EXPECT_EQ(map.FindLastRowPage(kSid), -1);
  EXPECT_EQ(map.GetRecordCount(), 0);
  EXPECT_EQ(map.CountRecordsBefore(kSid, {5, 0}), -1);
  int32_t pos = 0;
  EXPECT_EQ(map.FindRecordByIndex(kSid, 0, pos), -1);
  uint16_t v = 0;
  TACRPage* page = map.FindPageWithSpace(kSid, pmkRows, 3, v);
  EXPECT_EQ(v, kPageMapUnused);
  const int32_t p = page->PageNo;
  pm->ReleasePage(page);
  EXPECT_EQ(map.MapPageCount(), 1);
  EXPECT_EQ(map.EntryCount, static_cast<uint32_t>(p) + 1);
  // Kinds other than rows never count as records; a large record counts once.
  map.SetPageValue(kSid, p, pmkRows, 1);
  TACRPage* item = map.AddPage(kSid, pmkBlobItems);
  map.SetPageValue(kSid, item->PageNo, pmkBlobItems, 50);
  pm->ReleasePage(item);
  EXPECT_EQ(map.GetRecordCount(), 1);
  // With no random probes every search adds a page, though room exists.
  map.RandomSearchRetryCount = 0;
  TACRPage* again = map.FindPageWithSpace(kSid, pmkRows, 3, v);
  EXPECT_EQ(v, kPageMapUnused);
  EXPECT_NE(again->PageNo, p);
  pm->ReleasePage(again);
}

// A state saved from the map and put back undoes each kind of change made since, and one
// saved again after the change holds it: the content versions never let a changed map pass
// for the state it was.
TEST(PageMaps, AStatePutBackUndoesEveryKindOfChange) {
  struct Case {
    const char* what;
    std::function<void(TACRTablePageMapsManager&, MemoryMapList&, TACRPageManager&)> change;
  };
  const std::vector<Case> cases = {
      {"records counted on a row page",
       [](auto& map, auto&, auto&) { map.SetPageValue(kSid, map.FindFirstRowPage(kSid), pmkRows, 3); }},
      {"pages past the map, on a new map page",
       [](auto& map, auto&, auto& pm) {
         const int32_t mapPages = map.MapPageCount();
         while (map.MapPageCount() == mapPages) pm.ReleasePage(map.AddPage(kSid, pmkBlobItems));
       }},
      {"every page freed", [](auto& map, auto&, auto&) { map.FreeAllPages(kSid); }},
      {"another list loaded",
       [](auto& map, auto& list, auto&) {
         ++list.Pairs.at(0).RecordCount;
         map.RefreshMap(kSid);
       }},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    auto pm = CreateDb(dir.File("state.db"), 128, 4);
    MemoryMapList list;
    TACRTablePageMapsManager map(*pm, kTestTableID, list, nullptr, 1000);
    map.RefreshMap(kSid);
    for (int32_t k = 0; k < 5; ++k) {
      TACRPage* page = map.AddPage(kSid, k == 0 ? pmkRows : pmkBlobItems);
      map.SetPageValue(kSid, page->PageNo, k == 0 ? pmkRows : pmkBlobItems, 2);
      pm->ReleasePage(page);
    }
    map.SaveMap(kSid);
    TACRTablePFSMapState kept;
    map.SaveStateInto(kept);
    const std::vector<TACRPFSMapPair> pairs = map.MapPairs();
    const uint32_t entries = map.EntryCount;
    const int64_t records = map.GetRecordCount();
    ASSERT_EQ(kept.Pairs, pairs) << c.what;

    c.change(map, list, *pm);
    ASSERT_TRUE(map.MapPairs() != pairs || map.EntryCount != entries) << c.what;
    const TACRTablePFSMapState before = kept;
    map.SaveStateInto(kept);
    EXPECT_EQ(kept.Pairs, map.MapPairs()) << c.what;
    EXPECT_EQ(kept.EntryCount, map.EntryCount) << c.what;
    map.RestoreState(before);
    EXPECT_EQ(map.MapPairs(), pairs) << c.what;
    EXPECT_EQ(map.EntryCount, entries) << c.what;
    EXPECT_EQ(map.GetRecordCount(), records) << c.what;
    map.RestoreState(kept);
    EXPECT_EQ(map.MapPairs(), kept.Pairs) << c.what;
    EXPECT_EQ(map.EntryCount, kept.EntryCount) << c.what;
  }
}

// Entries past the map pages, and lists that do not describe map pages, give engine errors.
TEST(PageMaps, EntriesPastTheMapAndDamagedListsRaise) {
  ScratchDir dir;
  auto pm = CreateDb(dir.File("err.db"), 128, 4);
  MemoryMapList list;
  TACRTablePageMapsManager map(*pm, kTestTableID, list, nullptr, 1000);
  TACRPage* page = map.AddPage(kSid, pmkRows);
  const int32_t p = page->PageNo;
  pm->ReleasePage(page);
  const int32_t beyond = 39 * 5;
  EXPECT_EQ(CodeOf([&] { map.SetPageKind(kSid, beyond, 0); }), 10512);
  EXPECT_EQ(CodeOf([&] { map.SetPageValue(kSid, beyond, 0, 1); }), 10513);
  // 10515 is also the record manager's "no fields": this site gives the map index and count.
  EXPECT_NE(ExpectCode(10515, [&] { map.GetPageValue(kSid, beyond); }).find("Invalid PageNo = 5, Count = "),
            std::string::npos);
  EXPECT_EQ(CodeOf([&] { map.GetPageValue(kSid, -3); }), 10515);
  map.SaveMap(kSid);
  pm->CommitSessionPages(kSid);

  struct Case {
    const char* what;
    uint32_t entries;
    std::vector<TACRPFSMapPair> pairs;
  };
  const int32_t mapPage = list.Pairs.at(0).PageNo;
  const std::vector<Case> cases = {
      {"more entries than the map pages hold", 40, {{mapPage, 0}}},
      {"a map page listed twice", 10, {{mapPage, 0}, {mapPage, 0}}},
      {"a negative page number", 10, {{-4, 0}}},
      {"a negative record count", 10, {{mapPage, -1}}},
  };
  for (const auto& c : cases) {
    MemoryMapList bad;
    bad.EntryCount = c.entries;
    bad.Pairs = c.pairs;
    TACRTablePageMapsManager other(*pm, kTestTableID, bad, nullptr, 1000);
    EXPECT_EQ(CodeOf([&] { other.RefreshMap(kSid); }), 10511) << c.what;
  }
  // A listed page that is a data page (or another table's map) is not read as a map.
  MemoryMapList wrong;
  wrong.EntryCount = static_cast<uint32_t>(p) + 1;
  wrong.Pairs = {{p, 0}};
  TACRTablePageMapsManager other(*pm, kTestTableID, wrong, nullptr, 1000);
  other.RefreshMap(kSid);
  EXPECT_EQ(CodeOf([&] { other.GetPageValue(kSid, p); }), 10511);
  TACRTablePageMapsManager foreign(*pm, kTestTableID + 1, list, nullptr, 1000);
  foreign.RefreshMap(kSid);
  EXPECT_EQ(CodeOf([&] { foreign.GetPageValue(kSid, p); }), 10511);
  // An entry in use naming the map page itself is refused before any page is freed (freed as
  // a data page and again as the map page, it would be handed out twice).
  map.RefreshMap(kSid);
  while (map.EntryCount <= static_cast<uint32_t>(mapPage)) {
    TACRPage* more = map.AddPage(kSid, pmkRows);
    map.SetPageValue(kSid, more->PageNo, pmkRows, 1);
    pm->ReleasePage(more);
  }
  map.SetPageValue(kSid, mapPage, pmkRows, 1);
  const int64_t records = map.GetRecordCount();
  EXPECT_EQ(CodeOf([&] { map.FreeAllPages(kSid); }), 10511);
  EXPECT_EQ(map.MapPageCount(), 1);
  EXPECT_EQ(map.GetRecordCount(), records);
}

// Map pages are listed in the order they were added: a later map page with a lower page
// number than the first still covers the later entries, so nothing moves or vanishes.
TEST(PageMaps, ALowerNumberedNewMapPageLosesNothing) {
  ScratchDir dir;
  const std::string path = dir.File("lower.db");
  auto pm = CreateDb(path, 128, 4);
  // Pages of someone else first, so the table's pages come later in the file.
  std::vector<int32_t> others;
  for (int i = 0; i < 100; ++i) {
    TACRPage* page = pm->AddPage(kSid);
    others.push_back(page->PageNo);
    pm->ReleasePage(page);
  }
  pm->CommitSessionPages(kSid);
  // The list lives in the table's PFS map file, as a disk table keeps it.
  auto pfs = std::make_unique<TACRTablePFSMapFile>(*pm, nullptr);
  const int32_t pfsFirst = pfs->CreateFile(kTestTableID);
  pm->CommitSessionPages(kSid);
  pfs->Open(pfsFirst, kTestTableID);
  auto list = std::make_unique<TACRPFSMapFileList>(*pfs);
  auto map = std::make_unique<TACRTablePageMapsManager>(*pm, kTestTableID, *list, nullptr, 1000);
  TACRPage* first = map->AddPage(kSid, pmkRows);
  const int32_t firstPage = first->PageNo;
  pm->ReleasePage(first);
  map->SetPageValue(kSid, firstPage, pmkRows, 3);
  const int32_t mapPagesBefore = map->MapPageCount();
  ASSERT_GE(firstPage, 100);
  const int32_t lowestMapPage = map->MapPairs().front().PageNo;
  // The session gives up a low page and then a high one just past the map: the next data
  // page takes the high number (the last one freed is reused first), the map page it needs
  // the low one.
  const int32_t high = mapPagesBefore * 39;
  while (pm->GetPageCount() <= high) {
    TACRPage* page = pm->AddPage(kSid);
    pm->ReleasePage(page);
  }
  const int32_t low = others[5];
  pm->FreePage(kSid, low);
  pm->FreePage(kSid, high);
  TACRPage* far = map->AddPage(kSid, pmkRows);
  ASSERT_EQ(far->PageNo, high);
  pm->ReleasePage(far);
  map->SetPageValue(kSid, high, pmkRows, 2);
  ASSERT_GT(map->MapPageCount(), mapPagesBefore);
  EXPECT_EQ(map->MapPairs().back().PageNo, low);
  EXPECT_LT(low, lowestMapPage);
  map->SaveMap(kSid);
  pm->CommitSessionPages(kSid);
  map.reset();
  list.reset();
  pfs.reset();
  pm->CloseDatabaseFile();

  pm = OpenDb(path);
  TACRTablePFSMapFile pfsAgain(*pm, nullptr);
  pfsAgain.Open(pfsFirst, kTestTableID);
  TACRPFSMapFileList listAgain(pfsAgain);
  TACRTablePageMapsManager again(*pm, kTestTableID, listAgain, nullptr, 1000);
  again.RefreshMap(kSid);
  EXPECT_EQ(again.GetPageValue(kSid, firstPage), 3);
  EXPECT_EQ(again.GetPageValue(kSid, high), 2);
  EXPECT_EQ(again.GetRecordCount(), 5);
  EXPECT_EQ(again.FindFirstRowPage(kSid), firstPage);
  EXPECT_EQ(again.FindNextRowPage(kSid, firstPage), high);
  EXPECT_EQ(again.FindNextRowPage(kSid, high), -1);
  EXPECT_EQ(again.CountRecordsBefore(kSid, {static_cast<uint32_t>(high), 0}), 3);
}

// The page a search for a 50-byte item's room finds (let go at once); its map value in `v`.
int32_t FindItemRoom(TACRTablePageMapsManager& map, TACRDiskPageManager& pm, uint16_t& v) {
  TACRPage* page = map.FindPageWithSpace(kSid, pmkBlobItems, 50, v);
  const int32_t p = page->PageNo;
  pm.ReleasePage(page);
  return p;
}

// A search passes over map pages it has read and found without room; room given back to
// such a page by another writer (another handle on the file, seen once the map is reloaded
// after the header was read, as a table lock reads it) or by a rollback is found.
TEST(PageMaps, RoomGivenBackBehindASearchIsFound) {
  enum class How { OtherWriterThenReload, RollbackOfTheSessionPages };
  for (const How how : {How::OtherWriterThenReload, How::RollbackOfTheSessionPages}) {
    SCOPED_TRACE(static_cast<int>(how));
    ScratchDir dir;
    const std::string path = dir.File("room.db");
    CreateDb(path, 128, 4)->CloseDatabaseFile();
    auto pm = OpenDb(path);
    MemoryMapList list;
    TACRTablePageMapsManager map(*pm, kTestTableID, list, nullptr, 1000);
    const auto find = [&](uint16_t& v) { return FindItemRoom(map, *pm, v); };
    // Item pages over several map pages, the first with room; the others full.
    std::vector<int32_t> pages;
    for (int32_t k = 0; k < 100; ++k) {
      uint16_t v = 0;
      pages.push_back(find(v));
      ASSERT_EQ(v, kPageMapUnused);
      map.SetPageValue(kSid, pages.back(), pmkBlobItems, 10);
    }
    map.SetPageValue(kSid, pages[0], pmkBlobItems, 60);
    ASSERT_GT(map.MapPageCount(), 2);
    map.SaveMap(kSid);
    pm->CommitSessionPages(kSid);
    const auto before = map.SaveState();
    uint16_t v = 0;
    // Another writer: its own handle and map over the same file and list, committed.
    const auto otherWriterSets = [&](uint16_t value) {
      auto otherPm = OpenDb(path);
      TACRTablePageMapsManager other(*otherPm, kTestTableID, list, nullptr, 1000);
      other.RefreshMap(kSid);
      other.SetPageValue(kSid, pages[0], pmkBlobItems, value);
      other.SaveMap(kSid);
      otherPm->CommitSessionPages(kSid);
    };
    const auto reload = [&] {
      pm->ClearSharedPages();  // what the change check does with pages another writer changed
      pm->GetChangeStamp();
      map.RefreshMap(kSid);
    };
    if (how == How::OtherWriterThenReload) {
      // Every page full: the search reads them all, then adds one.
      otherWriterSets(10);
      reload();
      const int32_t added = find(v);
      EXPECT_EQ(v, kPageMapUnused);
      map.SetPageValue(kSid, added, pmkBlobItems, 10);
      map.SaveMap(kSid);
      pm->CommitSessionPages(kSid);
      // A reload with no other writer in between keeps what the searches learnt.
      reload();
      // The other writer gives the room back.
      otherWriterSets(60);
      reload();
    } else {
      // The room is taken, a search finds none anywhere; then all of it is rolled back.
      ASSERT_EQ(find(v), pages[0]);
      map.SetPageValue(kSid, pages[0], pmkBlobItems, 10);
      find(v);
      EXPECT_EQ(v, kPageMapUnused);
      pm->RollbackSessionPages(kSid);
      map.RestoreState(*before);
    }
    EXPECT_EQ(find(v), pages[0]);
    EXPECT_EQ(v, 60);
  }
}


// Items too large to share a page (a memo of half a page) each take a new page, and the search
// knows the filled pages have no room without reading their map pages again. The page the
// last search returned is still found once it has room: given back after it was filled, or
// left with room by its first item.
TEST(PageMaps, TheLastPageFoundIsFoundAgainOnceItHasRoom) {
  enum class How { RoomGivenBackAfterItWasFilled, FirstItemLeavesRoom };
  for (const How how : {How::RoomGivenBackAfterItWasFilled, How::FirstItemLeavesRoom}) {
    SCOPED_TRACE(static_cast<int>(how));
    ScratchDir dir;
    auto pm = CreateDb(dir.File("last.db"), 128, 4);
    MemoryMapList list;
    TACRTablePageMapsManager map(*pm, kTestTableID, list, nullptr, 2);
    const auto find = [&](uint16_t& v) { return FindItemRoom(map, *pm, v); };
    int32_t last = -1;
    for (int32_t k = 0; k < 100; ++k) {
      uint16_t v = 0;
      last = find(v);
      ASSERT_EQ(v, kPageMapUnused) << "item " << k;
      map.SetPageValue(kSid, last, pmkBlobItems, 10);
    }
    ASSERT_GT(map.MapPageCount(), 2);
    if (how == How::RoomGivenBackAfterItWasFilled) {
      map.SetPageValue(kSid, last, pmkBlobItems, 60);
    } else {
      uint16_t v = 0;
      last = find(v);
      ASSERT_EQ(v, kPageMapUnused);
      map.SetPageValue(kSid, last, pmkBlobItems, 60);
    }
    uint16_t v = 0;
    EXPECT_EQ(find(v), last);
    EXPECT_EQ(v, 60);
  }
}

// The search's generator draws what the minimal standard generator draws from the same seed,
// and a skip over n draws lands where n draws land, whatever the counts skipped in between.
TEST(PageMaps, TheProbeGeneratorDrawsTheMinimalStandardSequenceAndSkipsAlike) {
  for (const uint32_t seed : {1u, 2u, 2654435762u, 2147483647u, 4294967295u}) {
    SCOPED_TRACE(seed);
    TACRProbeGenerator ours(seed);
    std::minstd_rand peer(seed);
    for (const uint64_t skip : {0u, 9u, 9u, 1u, 99u, 9u, 0u, 12345u}) {
      for (int k = 0; k < 3; ++k) ASSERT_EQ(ours(), peer());
      ours.Discard(skip);
      peer.discard(skip);
      ASSERT_EQ(ours(), peer()) << "after skipping " << skip;
    }
  }
}

// With fewer random probes than map pages, rows and items still go to the page of their kind
// that the last search returned while it has room: the pages fill one after another in the
// order they were added, none is left part full behind, and rows come back in the order they
// were written.
TEST(PageMaps, FewerProbesThanMapPagesFillEachKindsPagesInTurn) {
  for (const int32_t probes : {1, 2, 5}) {
    SCOPED_TRACE(probes);
    ScratchDir dir;
    auto pm = CreateDb(dir.File("turn.db"), 128, 4);
    MemoryMapList list;
    TACRTablePageMapsManager map(*pm, kTestTableID, list, nullptr, probes);
    constexpr int32_t kPerRowPage = 3;
    constexpr int32_t kItem = 30;  // two items to a page of 80 free bytes
    std::vector<int32_t> rowPages, itemPages;
    for (int32_t k = 0; k < 600; ++k) {
      uint16_t v = 0;
      TACRPage* page = map.FindPageWithSpace(kSid, pmkRows, kPerRowPage, v);
      const int32_t p = page->PageNo;
      pm->ReleasePage(page);
      map.SetPageValue(kSid, p, pmkRows, v == kPageMapUnused ? 1 : static_cast<uint16_t>(v + 1));
      rowPages.push_back(p);
      page = map.FindPageWithSpace(kSid, pmkVarcharItems, kItem, v);
      const int32_t q = page->PageNo;
      pm->ReleasePage(page);
      map.SetPageValue(kSid, q, pmkVarcharItems, static_cast<uint16_t>((v == kPageMapUnused ? 80 : v) - kItem));
      itemPages.push_back(q);
    }
    ASSERT_GT(map.MapPageCount(), 2 * probes);
    for (size_t k = 0; k < rowPages.size(); ++k) {
      ASSERT_EQ(rowPages[k], rowPages[k - k % kPerRowPage]) << "row " << k;
      ASSERT_EQ(itemPages[k], itemPages[k - k % 2]) << "item " << k;
      if (k > 0) { ASSERT_GE(rowPages[k], rowPages[k - 1]) << "row " << k; }
    }
  }
}

}  // namespace
}  // namespace acr::test
