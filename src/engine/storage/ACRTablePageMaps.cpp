#include "engine/storage/ACRTablePageMaps.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/storage/ACRDiskPageManager.h"
#include "engine/storage/ACRStoredInts.h"

namespace acr {

void TACRPFSMapFileList::LoadList(int32_t sessionID, uint32_t& entryCount, std::vector<TACRPFSMapPair>& pairs) {
  File.Load(sessionID);
  entryCount = File.EntryCount;
  pairs = File.Pairs;
}

void TACRPFSMapFileList::SaveList(int32_t sessionID, uint32_t entryCount, const std::vector<TACRPFSMapPair>& pairs) {
  File.EntryCount = entryCount;
  File.Pairs = pairs;
  if (pairs.empty())
    File.Clear(sessionID);
  else
    File.Save(sessionID);
}

TACRTablePageMapsManager::TACRTablePageMapsManager(TACRPageManager& pageManager, int32_t tableID,
                                                   TACRPageMapListStore& list, TACRPageValidate changeCheck,
                                                   int32_t randomSearchRetryCount)
    : RandomSearchRetryCount(randomSearchRetryCount),
      PM(pageManager),
      TableID(tableID),
      List(list),
      ChangeCheck(std::move(changeCheck)),
      N(static_cast<uint16_t>(static_cast<uint32_t>(pageManager.PageDataSize) * 8 / 18)),
      KindOffset(static_cast<uint16_t>(2 * N)),
      Random(static_cast<uint32_t>(tableID) * 2654435761u + 1),
      Disk(dynamic_cast<TACRDiskPageManager*>(&pageManager)) {}

void TACRTablePageMapsManager::RefreshMap(int32_t sessionID) {
  uint32_t entries = 0;
  std::vector<TACRPFSMapPair> pairs;
  List.LoadList(sessionID, entries, pairs);
  // A list that names more entries than its map pages hold, or a map page twice, cannot be
  // used: every entry past the pages would be unreachable. (The list held already passed
  // these checks, or was made here: one equal to it is not sorted again.)
  for (const auto& p : pairs)
    if (p.PageNo < 0 || p.RecordCount < 0) RaiseACR(10511, p.PageNo);
  const bool samePairs = pairs == Pairs;
  if (!samePairs) {
    SortedPageNos.clear();
    for (const auto& p : pairs) SortedPageNos.push_back(p.PageNo);
    std::sort(SortedPageNos.begin(), SortedPageNos.end());
    const auto twice = std::adjacent_find(SortedPageNos.begin(), SortedPageNos.end());
    if (twice != SortedPageNos.end()) RaiseACR(10511, *twice);
  }
  if (entries > static_cast<uint64_t>(pairs.size()) * N) RaiseACR(10511, static_cast<int32_t>(entries));
  // What searches learnt stays when the map is the one they learnt it from: the same list,
  // and no change from outside this handle seen since (the list's pages were just checked
  // against the file's header, or against a stamp held under a lock that keeps other
  // writers off). A reload after the handle's own commits then searches on where it was.
  const uint64_t outside = Disk != nullptr ? Disk->OutsideChangeCount() : 0;
  const bool same = Disk != nullptr && outside == BoundsOutsideCount && entries == EntryCount && samePairs;
  if (entries != EntryCount || !samePairs) NoteChange();
  EntryCount = entries;
  RecordTotal = SumOf(pairs);
  Pairs = std::move(pairs);
  if (!same) ForgetBounds();
  BoundsOutsideCount = outside;
}

void TACRTablePageMapsManager::SaveMap(int32_t sessionID) { List.SaveList(sessionID, EntryCount, Pairs); }

int64_t TACRTablePageMapsManager::SumOf(const std::vector<TACRPFSMapPair>& pairs) {
  int64_t sum = 0;
  for (const auto& p : pairs) sum += p.RecordCount;
  return sum;
}

int64_t TACRTablePageMapsManager::GetRecordCount() const {
  assert(RecordTotal == SumOf(Pairs));
  return RecordTotal;
}

std::unique_ptr<TACRTablePFSMapState> TACRTablePageMapsManager::SaveState() const {
  auto s = std::make_unique<TACRTablePFSMapState>();
  SaveStateInto(*s);
  return s;
}

uint64_t TACRTablePageMapsManager::NewVersion() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TACRTablePageMapsManager::SaveStateInto(TACRTablePFSMapState& state) const {
  if (state.Version == Version) return;  // it holds this content already
  state.EntryCount = EntryCount;
  // A writer in a transaction saves its view after every record: mostly one map page's
  // count changed since, and the list is as long as it was.
  if (state.Pairs.size() == Pairs.size()) {
    for (size_t k = 0; k < Pairs.size(); ++k)
      if (!(state.Pairs[k] == Pairs[k])) state.Pairs[k] = Pairs[k];
  } else {
    state.Pairs.assign(Pairs.begin(), Pairs.end());
  }
  state.Version = Version;
}

void TACRTablePageMapsManager::RestoreState(const TACRTablePFSMapState& state) {
  // A writer in a transaction puts its own view back before every change: the same state
  // keeps what was learnt, and is not copied again.
  if (state.Version == Version) return;
  if (EntryCount == state.EntryCount && Pairs == state.Pairs) return;
  ForgetBounds();
  EntryCount = state.EntryCount;
  Pairs = state.Pairs;
  RecordTotal = SumOf(Pairs);
  Version = state.Version != 0 ? state.Version : NewVersion();
}

void TACRTablePageMapsManager::PrepareBounds(int32_t sessionID) {
  if (sessionID != BoundsSessionID) {
    ForgetBounds();
    BoundsSessionID = sessionID;
  }
  if (Bounds.size() < Pairs.size()) Bounds.resize(Pairs.size());
}

uint16_t TACRTablePageMapsManager::ValueAt(const uint8_t* data, int32_t j) const {
  return GetStored<uint16_t>(data + 2 * j);
}

// Entries are never negative: their kinds are found with shifts and masks.
uint8_t TACRTablePageMapsManager::KindAt(const uint8_t* data, int32_t j) const {
  const auto u = static_cast<uint32_t>(j);
  return static_cast<uint8_t>((data[KindOffset + (u >> 2)] >> (2 * (u & 3))) & 3);
}

void TACRTablePageMapsManager::PutValue(uint8_t* data, int32_t j, uint16_t v) const {
  PutStored<uint16_t>(data + 2 * j, v);
}

void TACRTablePageMapsManager::PutKind(uint8_t* data, int32_t j, uint8_t kind) const {
  const auto u = static_cast<uint32_t>(j);
  uint8_t& b = data[KindOffset + (u >> 2)];
  const int shift = static_cast<int>(2 * (u & 3));
  b = static_cast<uint8_t>((b & ~(3 << shift)) | ((kind & 3) << shift));
}

void TACRTablePageMapsManager::RaisePastMap(int32_t code, int64_t mapIndex) const {
  RaiseACR(code, static_cast<int32_t>(mapIndex), static_cast<int32_t>(Pairs.size()));
}

int32_t TACRTablePageMapsManager::LastEntryOn(int32_t mapIndex) const {
  if (mapIndex + 1 < MapPageCount()) return N - 1;
  if (EntryCount == 0) return -1;
  const int64_t last = static_cast<int64_t>(EntryCount) - 1 - static_cast<int64_t>(mapIndex) * N;
  return last >= N ? N - 1 : static_cast<int32_t>(last);
}

TACRPage* TACRTablePageMapsManager::GetMapPage(int32_t sessionID, int32_t mapIndex) {
  const int32_t pageNo = Pairs[static_cast<size_t>(mapIndex)].PageNo;
  TACRPage* page = PM.GetPage(sessionID, pageNo, ChangeCheck);
  // A listed page that is not this table's map page would be read as a map: refuse it.
  const TACRDiskPageHeader h = ReadDiskPageHeader(page->GetBuffer());
  if (!HasPageSignature(page->GetBuffer()) || h.PageType != PageTypeIDTablePFS || h.OwnerID != TableID) {
    PM.ReleasePage(page);
    RaiseACR(10511, pageNo);
  }
  return page;
}

void TACRTablePageMapsManager::AddMapPage(int32_t sessionID) {
  TACRPage* page = PM.AddPage(sessionID);
  TACRHeldPage held{PM, page};
  if (page->PageNo < 0) RaiseACR(10511, page->PageNo);
  WriteDiskPageHeader(page->GetBuffer(), {PageTypeIDTablePFS, -1, TableID});
  uint8_t* data = page->GetData();
  std::memset(data, 0, static_cast<size_t>(PM.PageDataSize));
  std::memset(data, 0xFF, static_cast<size_t>(KindOffset));
  page->Dirty = true;
  Pairs.push_back({page->PageNo, 0});
  NoteChange();
}

TACRPage* TACRTablePageMapsManager::AddPage(int32_t sessionID, uint8_t kind, TACRHeldPage* map) {
  TACRPage* page = PM.AddPage(sessionID);
  TACRHeldPage held{PM, page};
  const int32_t p = page->PageNo;
  if (p < 0) RaiseACR(10511, p);
  if (static_cast<uint32_t>(p) >= EntryCount) {
    const int64_t needed = (static_cast<int64_t>(p) + 1 + N - 1) / N;
    while (static_cast<int64_t>(Pairs.size()) < needed) AddMapPage(sessionID);
    EntryCount = static_cast<uint32_t>(p) + 1;
    NoteChange();
  }
  SetPageKind(sessionID, p, kind, map);
  return held.Take();
}

void TACRTablePageMapsManager::SetPageKind(int32_t sessionID, int32_t pageNo, uint8_t kind,
                                           TACRHeldPage* mapOut) {
  const int32_t i = MapIndexOf(pageNo, 10512);
  MapRef map = MapPage(sessionID, i, mapOut);
  const int32_t j = pageNo % N;
  PutKind(map.page->GetData(), j, kind);
  map.page->Dirty = true;
  for (uint8_t k = 0; k < 4; ++k) {
    RoomBound& bound = BoundOf(sessionID, i, k);
    bound.Upto = std::min(bound.Upto, j);
  }
  HandOver(map, mapOut);
}

TACRTablePageMapsManager::MapRef TACRTablePageMapsManager::MapPage(int32_t sessionID, int32_t mapIndex,
                                                                   const TACRHeldPage* held) {
  // A held map page stays this table's map page (checked when it was got) and keeps its number.
  if (held != nullptr && held->page != nullptr &&
      held->page->PageNo == Pairs[static_cast<size_t>(mapIndex)].PageNo)
    return {{PM, nullptr}, held->page};
  TACRPage* page = GetMapPage(sessionID, mapIndex);
  return {{PM, page}, page};
}

void TACRTablePageMapsManager::HandOver(MapRef& map, TACRHeldPage* out) {
  // Nothing to hand when none is wanted or `out` holds this one already.
  if (out == nullptr || map.own.page == nullptr) return;
  TACRPage* before = out->page;
  out->page = map.own.Take();
  if (before != nullptr) PM.ReleasePage(before);
}

void TACRTablePageMapsManager::SetPageValue(int32_t sessionID, int32_t pageNo, uint8_t kind, uint16_t value,
                                            TACRPage* mapPage) {
  const int32_t i = MapIndexOf(pageNo, 10513);
  // A held map page stays this table's map page (checked when it was got) and keeps its number.
  const bool given = mapPage != nullptr && mapPage->PageNo == Pairs[static_cast<size_t>(i)].PageNo;
  TACRHeldPage map{PM, given ? nullptr : GetMapPage(sessionID, i)};
  TACRPage* const page = given ? mapPage : map.page;
  uint8_t* data = page->GetData();
  const int32_t j = pageNo % N;
  if (kind == pmkRows) {
    const uint16_t o = ValueAt(data, j);
    int32_t delta;
    if (o < kPageMapUnused)
      delta = value == kPageMapUnused ? -static_cast<int32_t>(o) : static_cast<int32_t>(value) - o;
    else
      delta = value == kPageMapUnused ? 0 : value;
    if (delta != 0) {
      Pairs[static_cast<size_t>(i)].RecordCount += delta;
      RecordTotal += delta;
      NoteChange();
    }
  }
  PutValue(data, j, value);
  page->Dirty = true;
  const uint8_t stored = KindAt(data, j);
  // The bound covers the entries before its end alone: a value set before it moves it towards
  // room; one with no more room than the bound's, set on the entry at its end, takes the end
  // one entry further (a page just added at the end of the map and filled gets its value so,
  // and the next search knows it without reading the map page), where one with more would
  // only leave a bound that passes over nothing; a value set past it changes nothing.
  RoomBound& bound = BoundOf(sessionID, i, stored);
  if (bound.Known && value != kPageMapUnused) {
    const uint16_t merged = stored == pmkRows ? std::min(bound.Value, value) : std::max(bound.Value, value);
    if (j < bound.Upto)
      bound.Value = merged;
    else if (j == bound.Upto && merged == bound.Value)
      bound.Upto = j + 1;
  }
}

uint16_t TACRTablePageMapsManager::GetPageValue(int32_t sessionID, int32_t pageNo) {
  const int32_t i = MapIndexOf(pageNo, 10515);
  TACRHeldPage map{PM, GetMapPage(sessionID, i)};
  return ValueAt(map.page->GetData(), pageNo % N);
}

void TACRTablePageMapsManager::GetPageInfo(int32_t sessionID, int32_t pageNo, uint16_t& value, uint8_t& kind) {
  const int32_t i = MapIndexOf(pageNo, 10515);
  TACRHeldPage map{PM, GetMapPage(sessionID, i)};
  value = ValueAt(map.page->GetData(), pageNo % N);
  kind = KindAt(map.page->GetData(), pageNo % N);
}

int32_t TACRTablePageMapsManager::HeldRun(int32_t sessionID, int32_t first, int32_t most) {
  int32_t n = 0;
  while (n < most) {
    const int64_t p = int64_t{first} + n;
    if (p < 0 || p >= int64_t{EntryCount} || p / N >= MapPageCount()) break;
    TACRHeldPage map{PM, GetMapPage(sessionID, static_cast<int32_t>(p / N))};
    const uint8_t* data = map.page->GetData();
    for (int64_t q = p; n < most && q < int64_t{EntryCount} && q / N == p / N; ++q, ++n)
      if (ValueAt(data, static_cast<int32_t>(q % N)) == kPageMapUnused) return n;
  }
  return n;
}

TACRPage* TACRTablePageMapsManager::FindPageWithSpace(int32_t sessionID, uint8_t kind, int32_t threshold,
                                                      uint16_t& value, TACRHeldPage* mapOut) {
  const int32_t m = MapPageCount();
  int32_t& lastPage = LastFound[kind & 3];
  // Every map page in turn, or (more of them than the probes) the probes' order, in scratch
  // kept between searches: a search runs for every item and row stored.
  const bool inTurn = RandomSearchRetryCount >= m;
  // The first probe is the map page of the page this kind last went to: filling that page
  // before any other keeps a record's row, items and memo near each other and the pages in
  // the order they are written, where random probes alone would leave it behind half full
  // and later put far newer rows and items on it.
  const int32_t hinted = !inTurn && RandomSearchRetryCount > 0 && lastPage >= 0 &&
                                 static_cast<uint32_t>(lastPage) < EntryCount && lastPage / N < m
                             ? lastPage / N
                             : -1;
  // That page itself first, whatever its map page's other entries hold. Mostly it has room
  // (a run of rows or small items fills a page before the next): the page goes at once, and
  // the generator moves on by the probes it would have drawn, so that later searches probe
  // where they would have.
  // A bound that covers the page's entry and says its kind has no room there settles it
  // without the map page: a memo that fills half a page finds the last one too full.
  const auto noRoomUpTo = [&](const RoomBound& b, int32_t end) {
    return b.Known && !Fits(kind, b.Value, threshold) && b.Upto > end;
  };
  if (hinted >= 0 && !noRoomUpTo(BoundOf(sessionID, hinted, kind), lastPage % N)) {
    MapRef map = MapPage(sessionID, hinted, mapOut);
    const uint8_t* data = map.page->GetData();
    const int32_t j = lastPage % N;
    const uint16_t v = ValueAt(data, j);
    if (v != kPageMapUnused && KindAt(data, j) == kind && Fits(kind, v, threshold)) {
      value = v;
      TACRPage* page = PM.GetPage(sessionID, lastPage, ChangeCheck);
      Random.Discard(static_cast<uint64_t>(RandomSearchRetryCount - 1));
      HandOver(map, mapOut);
      return page;
    }
  }
  std::vector<int32_t>& order = SearchOrder;
  order.clear();
  if (!inTurn) {
    // A map page is probed once per search: its mark is the search's number.
    if (++SearchNumber == 0) {
      std::fill(SearchMarks.begin(), SearchMarks.end(), 0u);
      SearchNumber = 1;
    }
    if (SearchMarks.size() < static_cast<size_t>(m)) SearchMarks.resize(static_cast<size_t>(m), 0u);
    for (int32_t k = 0; k < RandomSearchRetryCount; ++k) {
      const int32_t i = k == 0 && hinted >= 0 ? hinted
                                              : static_cast<int32_t>((Random() & 0x7FFFFFFF) % static_cast<uint32_t>(m));
      uint32_t& mark = SearchMarks[static_cast<size_t>(i)];
      if (mark == SearchNumber) continue;  // a repeat still counts as a probe
      mark = SearchNumber;
      // One whose bound has no room anywhere on it would be passed over below: it is left out
      // at once (only pages read below have their bounds changed, each its own).
      if (noRoomUpTo(BoundOf(sessionID, i, kind), LastEntryOn(i))) continue;
      order.push_back(i);
    }
  }
  const int32_t count = inTurn ? m : static_cast<int32_t>(order.size());
  for (int32_t n = 0; n < count; ++n) {
    const int32_t i = inTurn ? n : order[static_cast<size_t>(n)];
    RoomBound& bound = BoundOf(sessionID, i, kind);
    const int32_t last = LastEntryOn(i);
    // Entries the bound knows to have no room are passed over (the hinted page was tried).
    const bool skip = bound.Known && !Fits(kind, bound.Value, threshold);
    if (skip && bound.Upto > last) continue;  // (only in turn: probes were sorted out above)
    MapRef map = MapPage(sessionID, i, mapOut);
    const uint8_t* data = map.page->GetData();
    int32_t from = 0;
    uint16_t best = kind == pmkRows ? kPageMapUnused : 0;
    if (skip) {
      from = bound.Upto;
      best = bound.Value;
    }
    for (int32_t j = from; j <= last; ++j) {
      const uint16_t v = ValueAt(data, j);
      if (v == kPageMapUnused || KindAt(data, j) != kind) continue;
      if (!Fits(kind, v, threshold)) {
        best = kind == pmkRows ? std::min(best, v) : std::max(best, v);
        continue;
      }
      const int32_t pageNo = i * N + j;
      TACRPage* page = PM.GetPage(sessionID, pageNo, ChangeCheck);
      bound = {true, best, j};
      value = v;
      lastPage = pageNo;
      HandOver(map, mapOut);
      return page;
    }
    bound = {true, best, last + 1};
  }
  value = kPageMapUnused;
  TACRPage* added = AddPage(sessionID, kind, mapOut);
  lastPage = added->PageNo;
  return added;
}

int32_t TACRTablePageMapsManager::ScanRows(int32_t sessionID, int32_t mapIndex, int32_t from, int32_t step) {
  if (Pairs[static_cast<size_t>(mapIndex)].RecordCount < 1) return -1;
  const int32_t last = LastEntryOn(mapIndex);
  TACRHeldPage map{PM, GetMapPage(sessionID, mapIndex)};
  const uint8_t* data = map.page->GetData();
  if (from > last) from = step > 0 ? last + 1 : last;
  for (int32_t j = from; j >= 0 && j <= last; j += step) {
    if (ValueAt(data, j) < kPageMapUnused && KindAt(data, j) == pmkRows) return mapIndex * N + j;
  }
  return -1;
}

int32_t TACRTablePageMapsManager::FindFirstRowPage(int32_t sessionID) {
  for (int32_t i = 0; i < MapPageCount(); ++i)
    if (int32_t p = ScanRows(sessionID, i, 0, 1); p >= 0) return p;
  return -1;
}

int32_t TACRTablePageMapsManager::FindLastRowPage(int32_t sessionID) {
  for (int32_t i = MapPageCount() - 1; i >= 0; --i)
    if (int32_t p = ScanRows(sessionID, i, N - 1, -1); p >= 0) return p;
  return -1;
}

int32_t TACRTablePageMapsManager::FindNextRowPage(int32_t sessionID, int32_t pageNo) {
  if (pageNo < 0) return -1;
  for (int32_t i = pageNo / N; i < MapPageCount(); ++i) {
    const int32_t from = i == pageNo / N ? pageNo % N + 1 : 0;
    if (int32_t p = ScanRows(sessionID, i, from, 1); p >= 0) return p;
  }
  return -1;
}

int32_t TACRTablePageMapsManager::FindPriorRowPage(int32_t sessionID, int32_t pageNo) {
  if (pageNo < 0) return -1;
  int32_t i = pageNo / N;
  int32_t from = pageNo % N - 1;
  if (i >= MapPageCount()) {
    i = MapPageCount() - 1;
    from = N - 1;
  }
  for (; i >= 0; --i, from = N - 1)
    if (int32_t p = ScanRows(sessionID, i, from, -1); p >= 0) return p;
  return -1;
}

int64_t TACRTablePageMapsManager::CountRecordsBefore(int32_t sessionID, const TACRRecordID& recordID) {
  const int32_t pageNo = PageOf(recordID);
  if (pageNo < 0 || Pairs.empty() || pageNo / N >= MapPageCount()) return -1;
  const int32_t i = pageNo / N;
  int64_t sum = 0;
  for (int32_t k = 0; k < i; ++k) sum += Pairs[static_cast<size_t>(k)].RecordCount;
  TACRHeldPage map{PM, GetMapPage(sessionID, i)};
  const uint8_t* data = map.page->GetData();
  for (int32_t j = 0; j < pageNo % N; ++j) {
    const uint16_t v = ValueAt(data, j);
    if (v < kPageMapUnused && KindAt(data, j) == pmkRows) sum += v;
  }
  return sum;
}

int32_t TACRTablePageMapsManager::FindRecordByIndex(int32_t sessionID, int64_t index, int32_t& positionOnPage) {
  positionOnPage = 0;
  if (index < 0) return -1;
  int64_t sum = 0;
  for (int32_t i = 0; i < MapPageCount(); ++i) {
    const int32_t rc = Pairs[static_cast<size_t>(i)].RecordCount;
    if (sum + rc <= index) {
      sum += rc;
      continue;
    }
    TACRHeldPage map{PM, GetMapPage(sessionID, i)};
    const uint8_t* data = map.page->GetData();
    const int32_t last = LastEntryOn(i);
    for (int32_t j = 0; j <= last; ++j) {
      const uint16_t v = ValueAt(data, j);
      if (v == kPageMapUnused || KindAt(data, j) != pmkRows) continue;
      if (sum + v > index) {
        positionOnPage = static_cast<int32_t>(index - sum);
        return i * N + j;
      }
      sum += v;
    }
    return -1;
  }
  return -1;
}

void TACRTablePageMapsManager::FreeAllPages(int32_t sessionID) {
  // Every page is listed before any goes: an entry in use that names one of the map pages
  // themselves (a damaged map) is refused, where it would free that page twice and the
  // session would hand it out twice.
  std::vector<int32_t> pages;
  for (int32_t i = 0; i < MapPageCount(); ++i) {
    TACRHeldPage map{PM, GetMapPage(sessionID, i)};
    const uint8_t* data = map.page->GetData();
    const int32_t last = LastEntryOn(i);
    for (int32_t j = 0; j <= last; ++j)
      if (ValueAt(data, j) < kPageMapUnused) pages.push_back(i * N + j);
  }
  std::vector<int32_t> mapPages;
  for (const auto& pair : Pairs) mapPages.push_back(pair.PageNo);
  std::sort(mapPages.begin(), mapPages.end());
  for (const int32_t p : pages)
    if (std::binary_search(mapPages.begin(), mapPages.end(), p)) RaiseACR(10511, p);
  for (const int32_t p : pages) PM.FreePage(sessionID, p);
  for (const auto& pair : Pairs) PM.FreePage(sessionID, pair.PageNo);
  EntryCount = 0;
  Pairs.clear();
  RecordTotal = 0;
  NoteChange();
  ForgetBounds();
  List.SaveList(sessionID, EntryCount, Pairs);
}

}  // namespace acr
