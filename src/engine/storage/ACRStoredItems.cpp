// The item store of TACRDiskRecordManager: BLOB and varchar values kept apart from records.
// Every directory, item size and stored size read from a page is checked against the page
// and the chain before it is used, and no value is copied past the room it is read into.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/foundation/ACRCompression.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/storage/ACRDiskRecordManager.h"
#include "engine/storage/ACRStoredInts.h"
#include "engine/tables/ACRBlobSlot.h"

namespace acr {

namespace {

// A copy that may be empty (an empty value has no buffer to point at).
void CopyBytes(void* dest, const void* src, int64_t n) {
  if (n > 0) std::memcpy(dest, src, static_cast<size_t>(n));
}

TACRItemHeader GetItemHeader(const uint8_t* p) {
  return {GetStored<int32_t>(p), GetStored<int64_t>(p + 4), GetStored<int64_t>(p + 12)};
}

void PutItemHeader(uint8_t* p, const TACRItemHeader& h) {
  PutStored<int32_t>(p, h.BlockCount);
  PutStored<int64_t>(p + 4, h.UncompressedSize);
  PutStored<int64_t>(p + 12, h.StoredSize);
}


// A directory found sound, with the bytes it was read from (the item count and the entries as
// the page holds them). Whether a directory is sound, and all that is kept of it here, depends
// on those bytes and the page's data size alone.
struct CheckedDirectory {
  int32_t pds = -1;
  std::vector<uint8_t> raw;
  std::vector<TACRItemDirEntry> entries;
  // Where each entry's item starts: the sizes of the entries before it added up.
  std::vector<int64_t> offsets;
  int64_t itemBytes = 0;  // the items' sizes added up: where the next item goes
  int32_t freeID = -1;    // the smallest ID no entry has; -1 until asked for
  uint64_t lastUse = 0;   // when it was last found or made (the one used longest ago goes)
};

// The checked directory of a small-item page, the directory checked as ReadItemDirectory checks
// it (its errors raised the same way). Reads and writes come back to the same few pages (a
// record's varchar items share one, a scan walks them in turn, inserts fill the last page with
// room), so the thread keeps the last directories it checked: a directory whose bytes equal a
// kept one is not checked again. The one used longest ago makes room for a new one: a page
// that items keep coming back to (a record's short text items) stays while pages that take
// one large item each pass through.
CheckedDirectory& CheckedDirectoryOf(const TACRDiskRecordManager& rm, const TACRPage& page, int32_t pds,
                                     int32_t zeroCountCode) {
  thread_local std::vector<CheckedDirectory> kept(4);
  thread_local uint64_t uses = 0;
  const uint8_t* data = page.GetData();
  const int64_t rawSize = 2 + 4 * int64_t{GetStored<uint16_t>(data + pds - 2)};
  if (rawSize <= pds) {
    const uint8_t* raw = data + pds - rawSize;
    for (CheckedDirectory& k : kept)
      if (k.pds == pds && static_cast<int64_t>(k.raw.size()) == rawSize &&
          std::memcmp(k.raw.data(), raw, static_cast<size_t>(rawSize)) == 0) {
        k.lastUse = ++uses;
        return k;
      }
  }
  // The one used longest ago is read into (its vectors' room kept: the pages that take one
  // large item each pass through here one after another); until the read is found sound it
  // stands for no directory.
  CheckedDirectory& k = *std::min_element(
      kept.begin(), kept.end(),
      [](const CheckedDirectory& a, const CheckedDirectory& b) { return a.lastUse < b.lastUse; });
  k.pds = -1;
  rm.ReadItemDirectoryInto(page, zeroCountCode, k.entries);
  // Sound, so its entries fit the page.
  k.lastUse = ++uses;
  k.pds = pds;
  k.raw.assign(data + pds - rawSize, data + pds);
  k.offsets.resize(k.entries.size());
  k.itemBytes = 0;
  for (size_t i = 0; i < k.entries.size(); ++i) {
    k.offsets[i] = k.itemBytes;
    k.itemBytes += k.entries[i].ItemSize;
  }
  k.freeID = -1;
  return k;
}

// The place of item `id` in a small-item page; false when the directory has no such item. Items
// placed in turn on a page get the IDs 0, 1, 2, ... in directory order, so the entry at the
// ID's own place is tried first; a directory that deletes reordered is searched.
bool FindSmallItem(const TACRDiskRecordManager& rm, const TACRPage& page, int32_t pds, uint16_t id,
                   int32_t zeroCountCode, int64_t& offset, int64_t& size) {
  const CheckedDirectory& found = CheckedDirectoryOf(rm, page, pds, zeroCountCode);
  const std::vector<TACRItemDirEntry>& entries = found.entries;
  size_t at = id;
  if (at >= entries.size() || entries[at].ItemID != id) {
    at = 0;
    while (at < entries.size() && entries[at].ItemID != id) ++at;
    if (at == entries.size()) return false;
  }
  offset = found.offsets[at];
  size = entries[at].ItemSize;
  return true;
}

}  // namespace

int32_t StoredTextLength(const uint8_t* text, int32_t size, int32_t unit) {
  if (unit == 1) {
    const void* nul = size > 0 ? std::memchr(text, 0, static_cast<size_t>(size)) : nullptr;
    return nul == nullptr ? size : static_cast<int32_t>(static_cast<const uint8_t*>(nul) - text) + 1;
  }
  for (int32_t at = 0; at + unit <= size; at += unit)
    if (text[at] == 0 && text[at + 1] == 0) return at + unit;
  return size;
}

namespace {

// Among n entries the smallest free ID is at most n, so only IDs up to n are marked.
uint16_t SmallestFreeItemID(const std::vector<TACRItemDirEntry>& entries) {
  thread_local std::vector<uint8_t> used;
  used.assign(entries.size() + 1, 0);
  for (const auto& e : entries)
    if (e.ItemID < used.size()) used[e.ItemID] = 1;
  uint16_t id = 0;
  while (used[id] != 0) ++id;
  return id;
}

}  // namespace

std::vector<TACRItemDirEntry> TACRDiskRecordManager::ReadItemDirectory(const TACRPage& page,
                                                                     int32_t zeroCountCode) const {
  std::vector<TACRItemDirEntry> entries;
  ReadItemDirectoryInto(page, zeroCountCode, entries);
  return entries;
}

void TACRDiskRecordManager::ReadItemDirectoryInto(const TACRPage& page, int32_t zeroCountCode,
                                                  std::vector<TACRItemDirEntry>& entries) const {
  const int32_t pds = PDS();
  const uint8_t* data = page.GetData();
  const uint16_t count = GetStored<uint16_t>(data + pds - 2);
  if (count == 0) RaiseACR(zeroCountCode, int32_t{count});
  const int64_t room = int64_t{pds} - 2 - 4 * int64_t{count};
  if (room < 0) RaiseACR(10538, int64_t{count} * 4 + 2, pds, TableName, page.PageNo);
  entries.resize(count);
  // Every read of a stored value passes here: repeated IDs are found through a bit per ID
  // kept by the thread, whose set bits are cleared again before returning or raising.
  thread_local std::vector<uint64_t> seen(65536 / 64);
  int64_t sum = 0;
  int32_t marked = 0;
  for (; marked < count; ++marked) {
    const uint8_t* e = data + pds - 2 - 4 * (count - marked);
    TACRItemDirEntry& entry = entries[static_cast<size_t>(marked)];
    entry = {GetStored<uint16_t>(e), GetStored<uint16_t>(e + 2)};
    sum += entry.ItemSize;
    uint64_t& word = seen[entry.ItemID >> 6];
    const uint64_t bit = uint64_t{1} << (entry.ItemID & 63);
    if (entry.ItemSize < kItemHeaderSize || sum > room || (word & bit) != 0) break;
    word |= bit;
  }
  for (int32_t i = 0; i < marked; ++i) {
    const uint16_t id = entries[static_cast<size_t>(i)].ItemID;
    seen[id >> 6] &= ~(uint64_t{1} << (id & 63));
  }
  if (marked < count) RaiseACR(10538, sum, room, TableName, page.PageNo);
}

void TACRDiskRecordManager::WriteItemDirectory(TACRPage& page, const std::vector<TACRItemDirEntry>& entries) const {
  const int32_t pds = PDS();
  uint8_t* data = page.GetData();
  const auto count = static_cast<int32_t>(entries.size());
  PutStored<uint16_t>(data + pds - 2, static_cast<uint16_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* e = data + pds - 2 - 4 * (count - i);
    PutStored<uint16_t>(e, entries[static_cast<size_t>(i)].ItemID);
    PutStored<uint16_t>(e + 2, entries[static_cast<size_t>(i)].ItemSize);
  }
}

void TACRDiskRecordManager::WriteItem(int32_t sessionID, const TACRItemHeader& header, TACRRecordID& itemID,
                                      bool varchar, const void* data) {
  const uint8_t kind = varchar ? pmkVarcharItems : pmkBlobItems;
  const int32_t pds = PDS();
  const int64_t t = header.StoredSize + kItemHeaderSize;
  const auto* src = static_cast<const uint8_t*>(data);
  if (header.StoredSize < 0) RaiseACR(10538, header.StoredSize, header.StoredSize, TableName, -1);
  if (t >= pds - 6) {
    // Large: a chain of pages of its own.
    const int64_t pages = (t + pds - 1) / pds;
    TACRPage* page = Map->AddPage(sessionID, kind);
    itemID = {static_cast<uint32_t>(page->PageNo), 0};
    int64_t written = 0;
    for (int64_t k = 1; k <= pages; ++k) {
      TACRHeldPage held{PM, page};
      uint8_t* d = page->GetData();
      int64_t n;
      if (k == 1) {
        PutItemHeader(d, header);
        n = std::min<int64_t>(header.StoredSize, pds - kItemHeaderSize);
        CopyBytes(d + kItemHeaderSize, src, n);
      } else {
        n = std::min<int64_t>(header.StoredSize - written, pds);
        CopyBytes(d, src + written, n);
      }
      written += n;
      Map->SetPageValue(sessionID, page->PageNo, kind, 0);
      int32_t next = -1;
      TACRPage* nextPage = nullptr;
      if (k < pages) {
        nextPage = Map->AddPage(sessionID, kind);
        next = nextPage->PageNo;
      }
      WriteDiskPageHeader(page->GetBuffer(), {PageTypeIDTableDataLarge, next, TableID});
      page->Dirty = true;
      page = nextPage;
    }
    return;
  }
  uint16_t value = 0;
  TACRHeldPage own{PM, nullptr};
  TACRHeldPage& map = RecordMap != nullptr ? *RecordMap : own;
  TACRHeldPage held{PM, Map->FindPageWithSpace(sessionID, kind, static_cast<int32_t>(t + 4), value, &map)};
  TACRPage* page = held.page;
  uint8_t* d = page->GetData();
  int64_t count = 0;   // entries before this item's
  int64_t offset = 0;  // where this item goes
  uint16_t id = 0;
  CheckedDirectory* kept = nullptr;
  if (value == kPageMapUnused) {
    WriteDiskPageHeader(page->GetBuffer(), {PageTypeIDTableDataSmall, -1, TableID});
  } else {
    const TACRDiskPageHeader h = ReadDiskPageHeader(page->GetBuffer());
    if (h.PageType != PageTypeIDTableDataSmall || h.OwnerID != TableID)
      RaiseACR(10536, int32_t{h.PageType}, TableName, page->PageNo);
    kept = &CheckedDirectoryOf(*this, *page, pds, 10535);
    count = static_cast<int64_t>(kept->entries.size());
    offset = kept->itemBytes;
    if (kept->freeID < 0) kept->freeID = SmallestFreeItemID(kept->entries);
    id = static_cast<uint16_t>(kept->freeID);
  }
  // The page's own directory decides the room, whatever the map said.
  const int64_t free = pds - 2 - 4 * (count + 1) - offset - t;
  if (free < 0) RaiseACR(10538, t + 4, int64_t{value}, TableName, page->PageNo);
  itemID = {static_cast<uint32_t>(page->PageNo), id};
  PutItemHeader(d + offset, header);
  CopyBytes(d + offset + kItemHeaderSize, src, header.StoredSize);
  // The directory grows at its front: its entries move four bytes down and the new one ends it.
  uint8_t* entries = d + pds - 2 - 4 * count;
  std::memmove(entries - 4, entries, static_cast<size_t>(4 * count));
  PutStored<uint16_t>(d + pds - 6, id);
  PutStored<uint16_t>(d + pds - 4, static_cast<uint16_t>(t));
  PutStored<uint16_t>(d + pds - 2, static_cast<uint16_t>(count + 1));
  if (kept != nullptr) {
    // Still sound (the new entry fits the room and has a free ID): the kept directory follows
    // the page, so the next item placed on it is not checked again.
    kept->raw.assign(entries - 4, d + pds);
    kept->entries.push_back({id, static_cast<uint16_t>(t)});
    kept->offsets.push_back(kept->itemBytes);
    kept->itemBytes += t;
    kept->freeID = kept->freeID == count ? static_cast<int32_t>(count + 1) : -1;
  }
  Map->SetPageValue(sessionID, page->PageNo, kind, static_cast<uint16_t>(free), map.page);
  page->Dirty = true;
}

namespace {

// Where ReadItem puts the bytes: a vector it sizes, an engine block it allocates (not
// zero-filled: every byte is read into it), or a caller's buffer of fixed room.
struct ItemSink {
  std::vector<uint8_t>* vec = nullptr;
  TACRMemoryBlock* block = nullptr;
  int64_t* blockSize = nullptr;
  int64_t* blockRoom = nullptr;
  uint8_t* buf = nullptr;
  int64_t capacity = 0;
  bool Sized() const { return vec != nullptr || block != nullptr; }
  uint8_t* Prepare(int64_t size) {
    if (vec != nullptr) {
      vec->resize(static_cast<size_t>(size));
      return vec->data();
    }
    if (block != nullptr) {
      *blockSize = size;
      if (*block && *blockRoom >= size) return block->as<uint8_t>();
      *block = size > 0 ? TACRMemoryBlock::Get(size) : TACRMemoryBlock();
      *blockRoom = size;
      return block->as<uint8_t>();
    }
    return buf;
  }
};

}  // namespace

static void ReadItemTo(TACRDiskRecordManager& rm, TACRPageManager& pm, const std::string& tableName,
                       int32_t tableID, int32_t sessionID, const TACRRecordID& itemID, TACRItemHeader& header,
                       ItemSink sink, bool checkFlag, const TACRPageValidate& changeCheck);

void TACRDiskRecordManager::ReadAheadFor(int32_t sessionID, int32_t pageNo) {
  // Pages at most this far past the last one count as read in turn (a run of memo pages
  // has the table's row and varchar pages between them); runs of this many pages are read.
  constexpr int32_t kGap = 4;
  constexpr int32_t kRun = 16;
  const int32_t last = LastItemPage;
  LastItemPage = pageNo;
  if (last < 0 || pageNo <= last || pageNo - last > kGap) {
    ReadAlongEnd = -1;  // the walk starts again: what it read along before proves nothing now
    return;
  }
  // The pages of the run this walk read along last are listed (or were let go since, and are
  // then read one by one): only a page past it is looked up.
  if (pageNo < ReadAlongEnd || PM.IsShared(pageNo)) return;
  // The table's map says which pages are its own; the count known since the read lock only
  // bounds it (the table's pages stay while its lock stands, and a read that would reach past
  // a file cut by another table's unit fails and is dropped), so no header is read again for
  // every run.
  const int32_t count = Map->HeldRun(sessionID, pageNo, std::min(kRun, PM.KnownPageCount() - pageNo));
  if (count < 2) return;
  const int32_t read = PM.ReadAhead(sessionID, pageNo, count, ChangeCheck, [this](const TACRPage& page) {
    // Only the table's own row and item pages, as their reads would accept them.
    const TACRDiskPageHeader h = ReadDiskPageHeader(page.GetBuffer());
    return HasPageSignature(page.GetBuffer()) && h.OwnerID == TableID &&
           (h.PageType == PageTypeIDTableRows || h.PageType == PageTypeIDTableDataSmall ||
            h.PageType == PageTypeIDTableDataLarge);
  });
  ReadAlongEnd = read > 0 ? pageNo + read : -1;
}

void TACRDiskRecordManager::ReadItem(int32_t sessionID, const TACRRecordID& itemID, TACRItemHeader& header,
                                     std::vector<uint8_t>& data) {
  ReadAheadFor(sessionID, PageOf(itemID));
  ItemSink sink;
  sink.vec = &data;
  ReadItemTo(*this, PM, TableName, TableID, sessionID, itemID, header, sink, CheckFlag, ChangeCheck);
}

void TACRDiskRecordManager::ReadItem(int32_t sessionID, const TACRRecordID& itemID, TACRItemHeader& header,
                                     TACRMemoryBlock& data, int64_t& size, int64_t& room) {
  ReadAheadFor(sessionID, PageOf(itemID));
  ItemSink sink;
  sink.block = &data;
  sink.blockSize = &size;
  if (!data) room = 0;
  sink.blockRoom = &room;
  size = 0;
  ReadItemTo(*this, PM, TableName, TableID, sessionID, itemID, header, sink, CheckFlag, ChangeCheck);
}

void TACRDiskRecordManager::ReadItemInto(int32_t sessionID, const TACRRecordID& itemID, TACRItemHeader& header,
                                         void* data, int64_t capacity) {
  ItemSink sink;
  sink.buf = static_cast<uint8_t*>(data);
  sink.capacity = capacity;
  ReadItemTo(*this, PM, TableName, TableID, sessionID, itemID, header, sink, CheckFlag, ChangeCheck);
}

static void ReadItemTo(TACRDiskRecordManager& rm, TACRPageManager& pm, const std::string& tableName,
                       int32_t tableID, int32_t sessionID, const TACRRecordID& itemID, TACRItemHeader& header,
                       ItemSink sink, bool checkFlag, const TACRPageValidate& changeCheck) {
  const int32_t pds = pm.PageDataSize;
  if (checkFlag && (PageOf(itemID) < 0 || PageOf(itemID) >= pm.GetPageCount())) RaiseACR(10248, PageOf(itemID));
  TACRPage* first = pm.GetPage(sessionID, PageOf(itemID), changeCheck);
  TACRHeldPage held{pm, first};
  // Only this table's item pages: another table's page in its place would give its items.
  const TACRDiskPageHeader firstHeader = ReadDiskPageHeader(first->GetBuffer());
  const uint16_t type = firstHeader.PageType;
  if (!HasPageSignature(first->GetBuffer()) ||
      (type != PageTypeIDTableDataSmall && type != PageTypeIDTableDataLarge) ||
      firstHeader.OwnerID != tableID)
    RaiseACR(10536, int32_t{type}, tableName, PageOf(itemID));
  const uint8_t* d = first->GetData();
  if (type == PageTypeIDTableDataSmall) {
    int64_t offset = 0;
    int64_t itemSize = 0;
    if (!FindSmallItem(rm, *first, pds, itemID.PageItemNo, 10537, offset, itemSize))
      RaiseACR(10549, tableName, sessionID, PageOf(itemID), int32_t{itemID.PageItemNo});
    header = GetItemHeader(d + offset);
    const int64_t size = itemSize - kItemHeaderSize;
    if (header.StoredSize != size || (!sink.Sized() && size > sink.capacity))
      RaiseACR(10538, size, header.StoredSize, tableName, PageOf(itemID));
    CopyBytes(sink.Prepare(size), d + offset + kItemHeaderSize, size);
    return;
  }
  header = GetItemHeader(d);
  const int64_t stored = header.StoredSize;
  // The chain the size needs must fit the file before anything is allocated for it. The count
  // known since the read lock answers for nearly every item; only a chain longer than that is
  // measured against the file's header as it stands now.
  const int64_t pagesNeeded = LargeItemPages(stored, pds);
  if (pagesNeeded < 1 || (pagesNeeded > pm.KnownPageCount() && pagesNeeded > pm.GetPageCount()) ||
      (!sink.Sized() && stored > sink.capacity))
    RaiseACR(10538, int64_t{0}, stored, tableName, PageOf(itemID));
  uint8_t* out = sink.Prepare(stored);
  int64_t read = std::min<int64_t>(stored, pds - kItemHeaderSize);
  CopyBytes(out, d + kItemHeaderSize, read);
  int32_t next = firstHeader.NextPageNo;
  while (next != -1 && read < stored) {
    if (checkFlag && (next < 0 || next >= pm.GetPageCount())) RaiseACR(10247, next);
    TACRHeldPage page{pm, pm.GetPage(sessionID, next, changeCheck)};
    const TACRDiskPageHeader h = ReadDiskPageHeader(page.page->GetBuffer());
    if (!HasPageSignature(page.page->GetBuffer()) || h.PageType != PageTypeIDTableDataLarge ||
        h.OwnerID != tableID)
      RaiseACR(10536, int32_t{h.PageType}, tableName, next);
    const int64_t n = std::min<int64_t>(stored - read, pds);
    CopyBytes(out + read, page.page->GetData(), n);
    read += n;
    next = h.NextPageNo;
  }
  // The chain ends with the item: one that runs on has run into another item's chain (a
  // damaged link), and part of what was read is that item's.
  if (read != stored || next != -1) RaiseACR(10538, read, stored, tableName, PageOf(itemID));
}

void TACRDiskRecordManager::DeleteItem(int32_t sessionID, const TACRRecordID& itemID, bool varchar,
                                       const std::string& fieldName) {
  const uint8_t kind = varchar ? pmkVarcharItems : pmkBlobItems;
  const int32_t pds = PDS();
  TACRPage* first = GetItemPage(sessionID, PageOf(itemID), 10544);
  const uint16_t type = ReadDiskPageHeader(first->GetBuffer()).PageType;
  if (type == PageTypeIDTableDataLarge) {
    const int64_t stored = GetItemHeader(first->GetData()).StoredSize;
    PM.ReleasePage(first);
    const int64_t pages = LargeItemPages(stored, pds);
    if (pages < 1 || pages > PM.GetPageCount())
      RaiseACR(10546, TableName, fieldName, PageOf(itemID), int32_t{itemID.PageItemNo}, 0);
    // Never more pages than the item needs. The chain is walked whole before any page goes:
    // one that comes back to a page of its own is refused with nothing freed (freed twice, a
    // page would be handed out twice by the session's next allocations), and so is one that
    // runs into a page other than a chain page of this kind, or runs on past the item's
    // pages (into another item's chain, whose pages would go with this one).
    std::vector<int32_t> chain;
    int32_t pageNo = PageOf(itemID);
    for (int64_t k = 0; k < pages && pageNo != -1; ++k) {
      TACRHeldPage held{
          PM, k == 0 ? PM.GetPage(sessionID, pageNo, ChangeCheck) : GetItemPage(sessionID, pageNo, 10544)};
      const TACRDiskPageHeader h = ReadDiskPageHeader(held.page->GetBuffer());
      if (h.PageType != PageTypeIDTableDataLarge) RaiseACR(10544, int32_t{h.PageType}, TableName, pageNo);
      uint16_t value;
      uint8_t mapKind;
      Map->GetPageInfo(sessionID, pageNo, value, mapKind);
      if (value != 0 || mapKind != kind)
        RaiseACR(10546, TableName, fieldName, pageNo, int32_t{itemID.PageItemNo}, 0);
      chain.push_back(pageNo);
      pageNo = h.NextPageNo;
    }
    if (pageNo != -1) RaiseACR(10546, TableName, fieldName, pageNo, int32_t{itemID.PageItemNo}, 0);
    std::vector<int32_t> sorted(chain);
    std::sort(sorted.begin(), sorted.end());
    if (const auto twice = std::adjacent_find(sorted.begin(), sorted.end()); twice != sorted.end())
      RaiseACR(10546, TableName, fieldName, *twice, int32_t{itemID.PageItemNo}, 0);
    for (const int32_t p : chain) {
      Map->MarkPageUnused(sessionID, p, kind);
      PM.FreePage(sessionID, p);
    }
    return;
  }
  TACRHeldPage held{PM, first};
  auto entries = ReadItemDirectory(*first, 10545);
  int64_t offset = 0;
  size_t index = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].ItemID == itemID.PageItemNo) {
      index = i;
      break;
    }
    offset += entries[i].ItemSize;
  }
  if (index == entries.size() || entries[index].ItemSize == 0)
    RaiseACR(10546, TableName, fieldName, PageOf(itemID), int32_t{itemID.PageItemNo},
             static_cast<int32_t>(entries.size()));
  if (entries.size() == 1) {
    held.page = nullptr;
    PM.ReleasePage(first);
    Map->MarkPageUnused(sessionID, PageOf(itemID), kind);
    PM.FreePage(sessionID, PageOf(itemID));
    return;
  }
  uint8_t* d = first->GetData();
  const int64_t size = entries[index].ItemSize;
  int64_t total = 0;
  for (const auto& e : entries) total += e.ItemSize;
  std::memmove(d + offset, d + offset + size, static_cast<size_t>(total - offset - size));
  entries.erase(entries.begin() + static_cast<ptrdiff_t>(index));
  // The old last directory entry's place is now item space; clear it with the freed bytes.
  std::memset(d + total - size, 0, static_cast<size_t>(size));
  std::memset(d + pds - 2 - 4 * static_cast<int64_t>(entries.size() + 1), 0, 4);
  WriteItemDirectory(*first, entries);
  const int64_t free = pds - (total - size + 4 * static_cast<int64_t>(entries.size()) + 2);
  Map->SetPageValue(sessionID, PageOf(itemID), kind, static_cast<uint16_t>(free));
  first->Dirty = true;
}

void TACRDiskRecordManager::DeleteFieldItem(int32_t sessionID, const TACRFieldDef& field) {
  DeleteItem(sessionID, LoadRecordID(DiskBuffer.data() + field.DiskOffset), !field.IsBlob(), field.Name.str());
}

void TACRDiskRecordManager::StoreFieldItem(int32_t sessionID, const TACRFieldDef& field, void* recordBuffer) {
  uint8_t* slot = static_cast<uint8_t*>(recordBuffer) + field.MemoryOffset;
  uint8_t* disk = DiskBuffer.data() + field.DiskOffset;
  TACRRecordID id;
  if (!field.IsBlob()) {
    // The value with its terminator; a value that fills its field without one keeps it all.
    const int32_t length = StoredTextLength(slot, field.MemoryDataSize, field.BaseFieldType == bftWideVarchar ? 2 : 1);
    TACRItemHeader h{-1, length, length};
    if (field.BlobCompressionAlgorithm != caNone) {
      std::vector<uint8_t> packed;
      if (!CompressBuffer(field.BlobCompressionAlgorithm,
                          ValueCompressionMode(field.BlobCompressionAlgorithm, field.BlobCompressionMode),
                          slot, length, packed))
        RaiseACR(10085, int32_t{field.BlobCompressionAlgorithm}, int32_t{field.BlobCompressionMode}, length,
                 static_cast<int64_t>(packed.size()));
      h.StoredSize = static_cast<int64_t>(packed.size());
      WriteItem(sessionID, h, id, true, packed.data());
    } else {
      WriteItem(sessionID, h, id, true, slot);
    }
    StoreRecordID(id, disk);
    return;
  }
  if (!IsBlobSlotModified(slot)) {
    std::memcpy(disk, slot, kStoredReferenceSize);
    return;
  }
  const void* lent = nullptr;
  int64_t lentSize = 0;
  if (GetLentBlobSlotBytes(slot, lent, lentSize)) {
    // Bytes its writer keeps until the record is stored: an uncompressed value, its item
    // written from them as it would be from a copy of them.
    WriteItem(sessionID, {0, lentSize, lentSize}, id, false, lent);
    ReleaseBlobSlotValue(slot);
  } else {
    auto* value = static_cast<uint8_t*>(GetBlobSlotValue(slot));
    if (value == nullptr) RaiseACR(10523);
    const int64_t size = ACRMemoryManager().GetMemSize(value);
    if (size < kInMemoryBlobHeaderSize) RaiseACR(10523);
    TACRItemHeader h{GetStored<int32_t>(value), GetStored<int64_t>(value + 4),
                     size - kInMemoryBlobHeaderSize};
    WriteItem(sessionID, h, id, false, value + kInMemoryBlobHeaderSize);
    void* taken = TakeBlobSlotValue(slot);
    ACRMemoryManager().FreeAndNillMem(taken);
  }
  std::memset(slot, 0, kStoredReferenceSize);
  StoreRecordID(id, slot);
  SetBlobSlotModified(slot, false);
  StoreRecordID(id, disk);
}

void TACRDiskRecordManager::LoadFieldItem(int32_t sessionID, const TACRFieldDef& field, void* recordBuffer) {
  uint8_t* slot = static_cast<uint8_t*>(recordBuffer) + field.MemoryOffset;
  const TACRRecordID id = LoadRecordID(DiskBuffer.data() + field.DiskOffset);
  TACRItemHeader h;
  auto tooLarge = [&](int64_t size) {
    RaiseACR(10520, field.Name.str(), int32_t{field.BaseFieldType}, int32_t{field.AdvancedFieldType},
             field.MemoryDataSize, static_cast<int32_t>(std::clamp<int64_t>(size, INT32_MIN, INT32_MAX)));
  };
  int64_t length;
  if (field.BlobCompressionAlgorithm == caNone) {
    // Read into the field itself: the reader refuses any item larger than the field.
    ReadItemInto(sessionID, id, h, slot, field.MemoryDataSize);
    length = h.StoredSize;
  } else {
    std::vector<uint8_t> packed;
    ReadItem(sessionID, id, h, packed);
    if (h.UncompressedSize < 0 || h.UncompressedSize > field.MemoryDataSize) tooLarge(h.UncompressedSize);
    int32_t got = 0;
    const auto expected = static_cast<int32_t>(h.UncompressedSize);
    if (!DecompressBufferTo(field.BlobCompressionAlgorithm, packed.data(), static_cast<int32_t>(packed.size()), slot,
                            expected, got) ||
        got != expected)
      RaiseACR(10087, int32_t{field.BlobCompressionAlgorithm}, static_cast<int32_t>(packed.size()), expected);
    length = expected;
  }
  std::memset(slot + length, 0, static_cast<size_t>(field.MemoryDataSize - length));
}

}  // namespace acr
