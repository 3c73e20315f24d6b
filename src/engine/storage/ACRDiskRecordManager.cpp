/*
 * Stores a table's records on pages: several to a row page behind a bitmap of free slots, or, when
 * two would not fit, one record to a chain of pages. The page map keeps each row page's record
 * count and picks the pages, the bitmap picks the slot, and the two must agree. Reads find a
 * record through both and, where fields refer to separately stored values, convert its disk form
 * by a cached plan. Writes build the disk form in DiskBuffer before placing it; that buffer is
 * shared, so updates and deletes use the old record there before it is overwritten.
 */
#include "engine/storage/ACRDiskRecordManager.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/storage/ACRStoredInts.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRRecordBuffer.h"

namespace acr {

namespace {

// In a row page's bitmap a set bit means a free slot and a clear bit a used one. Slot 10 is bit 2
// of byte 1.
bool BitSet(const uint8_t* bitmap, int32_t i) { return (bitmap[i / 8] >> (i % 8)) & 1; }
// The lowest slot below `count` whose bit is set (a free slot), else -1; a whole byte of used
// slots is passed over at once.
int32_t FirstSetBit(const uint8_t* bitmap, int32_t count) {
  for (int32_t byte = 0; byte * 8 < count; ++byte) {
    if (bitmap[byte] == 0) continue;
    // The last byte may have bits past `count`, which stay set from the 0xFF fill of a new page.
    // With 39 slots all used, byte 4 is 0x80, which gives slot 39, and the range test turns that
    // into -1.
    const int32_t i = byte * 8 + __builtin_ctz(bitmap[byte]);
    return i < count ? i : -1;
  }
  return -1;
}
// The slots below `count` whose bit is clear (used).
int32_t UsedSlots(const uint8_t* bitmap, int32_t count) {
  int32_t free = 0;
  for (int32_t byte = 0; byte < count / 8; ++byte) free += std::popcount(bitmap[byte]);
  // Masks off the spare bits of the last byte, which would otherwise count as free slots. For 39
  // slots the mask is 0x7F, so bit 39 is left out.
  if (count % 8 != 0)
    free += std::popcount(static_cast<uint8_t>(bitmap[count / 8] & ((1u << (count % 8)) - 1)));
  return count - free;
}
// Passing true frees the slot and false takes it.
void PutBit(uint8_t* bitmap, int32_t i, bool v) {
  if (v)
    bitmap[i / 8] = static_cast<uint8_t>(bitmap[i / 8] | (1 << (i % 8)));
  else
    bitmap[i / 8] = static_cast<uint8_t>(bitmap[i / 8] & ~(1 << (i % 8)));
}
// A field whose memory and disk sizes differ: its definition is damaged (`code` says whether
// at a read or a write).
[[noreturn]] void RaiseSizesDiffer(int32_t code, const TACRFieldDef& d) {
  RaiseACR(code, d.Name.str(), int32_t{d.BaseFieldType}, int32_t{d.AdvancedFieldType}, d.MemoryDataSize,
           d.DiskDataSize);
}

}  // namespace

TACRDiskRecordManager::TACRDiskRecordManager(TACRPageManager& pageManager, const TACRFieldDefs& fieldDefs,
                                             int32_t tableID, std::string tableName, TACRPageMapListStore& mapList,
                                             TACRPageValidate changeCheck, int32_t randomSearchRetryCount)
    : PM(pageManager), Defs(fieldDefs), TableID(tableID), TableName(std::move(tableName)),
      ChangeCheck(changeCheck) {
  const int32_t count = Defs.GetCount();
  if (count == 0) RaiseACR(10515);
  const TACRFieldDef* last = Defs.GetItem(count - 1);
  // The record ends where the last field in the list ends, so the definitions must be in disk
  // order for S to cover the whole record.
  S = last->DiskOffset + last->DiskDataSize;
  ReadSteps.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const TACRFieldDef& f = *Defs.GetItem(i);
    if (f.HasStoredReference()) Variable = true;
    const TFieldRead kind = f.IsBlob() ? TFieldRead::BlobSlot
                            : f.HasStoredReference() ? TFieldRead::Item
                                                     : TFieldRead::Copy;
    // The definition's facts are flattened into one step per field, at the field's own index.
    // MemoryToDisk, PlanFor and DiskToMemory all rely on that index.
    ReadSteps.push_back({kind, f.MemoryDataSize != f.DiskDataSize, f.MemoryOffset, f.DiskOffset, f.DiskDataSize});
  }
  Map = std::make_unique<TACRTablePageMapsManager>(PM, TableID, mapList, std::move(changeCheck),
                                                   randomSearchRetryCount);
  const int32_t pds = PDS();
  // A record is small when two of them and one bitmap byte fit on a page. With 101 data bytes the
  // limit is 50, as 1 + 2 * 50 = 101; a record of 51 bytes gets pages to itself.
  Large = S > (pds - 1) / 2;
  if (Large) {
    RPP = 1;
  } else {
    // The first guess leaves no room for the bitmap, so it is lowered until both fit. With 4000
    // data bytes and records of 100, 40 records need 5 + 4000 bytes, too many; 39 need 5 + 3900
    // and fit.
    RPP = pds / S;
    while (RPP > 0 && (RPP + 7) / 8 + RPP * S > pds) --RPP;
    if (RPP < 2) RaiseACR(10522, RPP, S, pds);
  }
  // Sized once for a whole record, so the later copies of S bytes need no check of their own.
  DiskBuffer.assign(static_cast<size_t>(S), 0);
}

// ---- pages -------------------------------------------------------------------------------

TACRPage* TACRDiskRecordManager::GetRowPage(int32_t sessionID, int32_t pageNo, int32_t code) {
  // SetRecNo leaves page -1 in the ID of a record it did not find; such a number is refused here
  // before PM is asked for it.
  if (pageNo < 0) RaiseACR(code, TableName, 0, S, pageNo, -1);
  TACRPage* page = PM.GetPage(sessionID, pageNo, ChangeCheck);
  const TACRDiskPageHeader h = ReadDiskPageHeader(page->GetBuffer());
  // Signature, page type and owner must all match, so a wrong number in a record ID, a chain or
  // the map cannot make another table's page pass for one of these rows.
  if (!HasPageSignature(page->GetBuffer()) || h.PageType != PageTypeIDTableRows || h.OwnerID != TableID) {
    // The page is given back before raising, since no holder owns it yet. On success the caller
    // owns it and puts it in a TACRHeldPage.
    PM.ReleasePage(page);
    RaiseACR(code, TableName, 0, S, pageNo, h.NextPageNo);
  }
  return page;
}

// Fetches a page of separately stored values, which may be of the small or the large data type.
// Release and ownership follow GetRowPage, but the error reports the page type that was found.
TACRPage* TACRDiskRecordManager::GetItemPage(int32_t sessionID, int32_t pageNo, int32_t typeCode) {
  TACRPage* page = PM.GetPage(sessionID, pageNo, ChangeCheck);
  const TACRDiskPageHeader h = ReadDiskPageHeader(page->GetBuffer());
  if (!HasPageSignature(page->GetBuffer()) ||
      (h.PageType != PageTypeIDTableDataSmall && h.PageType != PageTypeIDTableDataLarge) || h.OwnerID != TableID) {
    PM.ReleasePage(page);
    RaiseACR(typeCode, static_cast<int32_t>(h.PageType), TableName, pageNo);
  }
  return page;
}

// ---- counts and positions ------------------------------------------------------------------

int64_t TACRDiskRecordManager::GetRecordCount() {
  Lock(false);
  const int64_t n = Map->GetRecordCount();
  Unlock();
  return n;
}

void TACRDiskRecordManager::EmptyTable(int32_t sessionID) { Map->FreeAllPages(sessionID); }

int32_t TACRDiskRecordManager::UsedSlot(int32_t sessionID, int32_t pageNo, int32_t from, int32_t step,
                                        TACRHeldPage* keep) {
  // A large record's only slot is 0, so a step to either side of it finds nothing and the caller
  // moves on to another page.
  if (Large) return (from == 0) ? 0 : -1;
  TACRHeldPage held{PM, GetRowPage(sessionID, pageNo, 10526)};
  const uint8_t* bitmap = held.page->GetData();
  // The count is checked when a walk enters the page at its end, first slot going forward or last
  // slot going back. Steps from a record inside the page skip it, so the check is not repeated for
  // each record.
  if (from == (step > 0 ? 0 : RPP - 1)) CheckRowPageCount(sessionID, pageNo, bitmap);
  // A `from` just outside the page, such as RPP after the last slot or -1 before the first, skips
  // the loop and gives -1.
  for (int32_t i = from; i >= 0 && i < RPP; i += step) {
    if (BitSet(bitmap, i)) continue;
    if (keep != nullptr) {
      // The page goes over to `keep` still held, so the record can be read without fetching it
      // again. Whatever `keep` held before is released first.
      if (keep->page != nullptr) PM.ReleasePage(keep->Take());
      keep->page = held.Take();
    }
    return i;
  }
  return -1;
}

void TACRDiskRecordManager::CheckRowPageCount(int32_t sessionID, int32_t pageNo, const uint8_t* bitmap) {
  // A row page holds the records its map counts: read past, a damaged bitmap would drop
  // records, or give free slots as records, without a word.
  uint16_t count = 0;
  uint8_t kind = 0;
  Map->GetPageInfo(sessionID, pageNo, count, kind);
  // Both directions are caught: a bitmap with more used slots than the map counts is refused as
  // well as one with fewer.
  if (UsedSlots(bitmap, RPP) != count) RaiseACR(10529, TableName, int32_t{count}, RPP);
}

int64_t TACRDiskRecordManager::GetApproxRecNo(const TACRRecordID& recordID, int32_t sessionID) {
  // Gives the number of the first record on the row page, without reading that page. With 120
  // records on earlier pages, each record of the page gets 121. A -1 from the map comes out as 0.
  return Map->CountRecordsBefore(sessionID, recordID) + 1;
}

int64_t TACRDiskRecordManager::GetRecNo(const TACRRecordID& recordID, int32_t sessionID) {
  const int64_t c = Map->CountRecordsBefore(sessionID, recordID);
  if (c == -1) return c;
  if (Large) return c + 1;
  TACRHeldPage held{PM, GetRowPage(sessionID, PageOf(recordID), 10526)};
  const uint8_t* bitmap = held.page->GetData();
  // Adds the used slots up to and including the record's own to the records on earlier pages. With
  // 120 before and slots 0, 2 and 5 used, slot 5 gives 123. If the slot itself is free, the next
  // used slot's number is returned, or the last one's when none follows.
  int64_t n = c;
  for (int32_t i = 0; i < RPP; ++i) {
    if (BitSet(bitmap, i)) continue;
    ++n;
    if (i >= recordID.PageItemNo) break;
  }
  return n;
}

void TACRDiskRecordManager::SetRecNo(int32_t sessionID, TACRRecordID& recordID, int64_t position) {
  int32_t k = 0;
  // `position` counts from 1 and the map's index from 0. The map gives the page and, in k, how
  // many of its used slots to pass over: position 123 with 120 records on earlier pages gives k =
  // 2, the third used slot.
  const int32_t page = Map->FindRecordByIndex(sessionID, position - 1, k);
  // Set before the search, so a position outside the table, or a page with too few used slots,
  // leaves page -1 as the sign of no record.
  recordID.PageNo = static_cast<uint32_t>(-1);
  recordID.PageItemNo = 0;
  if (page < 0) return;
  if (Large) {
    recordID.PageNo = static_cast<uint32_t>(page);
    return;
  }
  TACRHeldPage held{PM, GetRowPage(sessionID, page, 10526)};
  const uint8_t* bitmap = held.page->GetData();
  for (int32_t i = 0; i < RPP; ++i) {
    if (BitSet(bitmap, i)) continue;
    if (k-- == 0) {
      recordID.PageNo = static_cast<uint32_t>(page);
      recordID.PageItemNo = static_cast<uint16_t>(i);
      return;
    }
  }
}

// ---- reading ---------------------------------------------------------------------------------

void TACRDiskRecordManager::ReadDiskRecord(int32_t sessionID, const TACRRecordID& recordID, uint8_t* dest) {
  ReadDiskRecord(sessionID, recordID, dest, nullptr);
}

const uint8_t* TACRDiskRecordManager::SmallRecordAt(const TACRPage& rowPage, const TACRRecordID& recordID) const {
  const int32_t slot = recordID.PageItemNo;
  // Worked out in 64 bits, because the slot comes from the caller's ID and its product with S is
  // not yet known to lie within the page.
  const int64_t offset = BitmapSize() + int64_t{slot} * S;
  if (slot >= RPP || offset + S > PDS())
    RaiseACR(10526, TableName, static_cast<int32_t>(offset), S, PageOf(recordID), -1);
  // The range test above must come first, since a slot past RPP would read beyond the bitmap. The
  // pointer returned points into the page, so it holds only while the caller holds that page.
  if (BitSet(rowPage.GetData(), slot)) RaiseACR(10525, TableName, PageOf(recordID), int32_t{slot});
  return rowPage.GetData() + offset;
}

void TACRDiskRecordManager::CopySmallRecord(const TACRPage& rowPage, const TACRRecordID& recordID,
                                            uint8_t* dest) const {
  std::memcpy(dest, SmallRecordAt(rowPage, recordID), static_cast<size_t>(S));
}

void TACRDiskRecordManager::ReadDiskRecord(int32_t sessionID, const TACRRecordID& recordID, uint8_t* dest,
                                           const TACRPage* rowPage) {
  const int32_t pds = PDS();
  if (!Large) {
    // The page passed in is only a hint: it serves if it is the record's own page, and otherwise
    // the right one is fetched. It stays the caller's to release.
    if (rowPage != nullptr && rowPage->PageNo == PageOf(recordID)) {
      CopySmallRecord(*rowPage, recordID, dest);
      return;
    }
    TACRHeldPage held{PM, GetRowPage(sessionID, PageOf(recordID), 10526)};
    CopySmallRecord(*held.page, recordID, dest);
    return;
  }
  int32_t pageNo = PageOf(recordID);
  int32_t read = 0;
  // A chain longer than the record, or one that loops, ends at the size check; one that
  // ends before the record does leaves more on its last page than a page holds.
  while (true) {
    TACRHeldPage held{PM, GetRowPage(sessionID, pageNo, 10524)};
    const int32_t next = ReadDiskPageHeader(held.page->GetBuffer()).NextPageNo;
    // Each page but the last is full. A 9000-byte record on 4000-byte pages gives 4000, 4000 and
    // 1000. If the chain ended on its second page, n would be 5000, more than a page; if the third
    // page named another, 8000 + 4000 would pass 9000.
    const int32_t n = next == -1 ? S - read : pds;
    if (n < 0 || n > pds || read + n > S) RaiseACR(10524, TableName, read, n, pageNo, next);
    std::memcpy(dest + read, held.page->GetData(), static_cast<size_t>(n));
    read += n;
    if (next == -1) break;
    pageNo = next;
  }
}

void TACRDiskRecordManager::ReadRecord(TACRRecordReadRequest& request) {
  const TReadLock locked(*this);
  const int32_t sid = request.SessionID;
  TACRRecordID id = request.RecordID;
  // Stays an error for a mode that fits no branch, and for a row page the map names on which no
  // used slot is found.
  uint8_t result = rrsError;
  // The row page on which a step found the record, held for the record's read.
  TACRHeldPage row{PM, nullptr};
  // Moves `id` to the first used slot of a page and leaves the page in `row`. `id` is a copy, so
  // the request keeps its old position until the whole step has succeeded.
  auto firstOf = [&](int32_t page) {
    if (page < 0) return false;
    const int32_t slot = UsedSlot(sid, page, 0, 1, &row);
    if (slot < 0) return false;
    id = {static_cast<uint32_t>(page), static_cast<uint16_t>(slot)};
    return true;
  };
  auto lastOf = [&](int32_t page) {
    if (page < 0) return false;
    const int32_t slot = UsedSlot(sid, page, Large ? 0 : RPP - 1, -1, &row);
    if (slot < 0) return false;
    id = {static_cast<uint32_t>(page), static_cast<uint16_t>(slot)};
    return true;
  };
  // Before the first record only a step forward can read. A step back reports BOF again, and
  // asking for the current record is an error. The EOF branch mirrors this.
  if (request.BOF) {
    if (request.GetMode == rgmNext) {
      const int32_t page = Map->FindFirstRowPage(sid);
      result = page < 0 ? rrsEOF : (firstOf(page) ? rrsRead : rrsError);
    } else {
      result = request.GetMode == rgmPrior ? rrsBOF : rrsError;
    }
    if (result == rrsRead) request.BOF = 0;
  } else if (request.EOF_) {
    if (request.GetMode == rgmPrior) {
      const int32_t page = Map->FindLastRowPage(sid);
      result = page < 0 ? rrsBOF : (lastOf(page) ? rrsRead : rrsError);
    } else {
      result = request.GetMode == rgmNext ? rrsEOF : rrsError;
    }
    if (result == rrsRead) request.EOF_ = 0;
  } else if (request.GetMode == rgmCurrent) {
    // The given ID is taken as it is. For a small record, SmallRecordAt raises later if the slot
    // is out of range or free.
    result = rrsRead;
  } else if (request.GetMode == rgmNext) {
    // The rest of the current page is tried before the map is asked for the next row page. A large
    // record has no other slot on its page, so it goes straight to the map.
    const int32_t slot = Large ? -1 : UsedSlot(sid, PageOf(id), id.PageItemNo + 1, 1, &row);
    if (slot >= 0) {
      id.PageItemNo = static_cast<uint16_t>(slot);
      result = rrsRead;
    } else {
      const int32_t page = Map->FindNextRowPage(sid, PageOf(id));
      result = page < 0 ? rrsEOF : (firstOf(page) ? rrsRead : rrsError);
    }
  } else if (request.GetMode == rgmPrior) {
    const int32_t slot = Large ? -1 : UsedSlot(sid, PageOf(id), int32_t{id.PageItemNo} - 1, -1, &row);
    if (slot >= 0) {
      id.PageItemNo = static_cast<uint16_t>(slot);
      result = rrsRead;
    } else {
      const int32_t page = Map->FindPriorRowPage(sid, PageOf(id));
      result = page < 0 ? rrsBOF : (lastOf(page) ? rrsRead : rrsError);
    }
  }
  request.Status = result;
  // At either end, or on an error, the request keeps its record ID, buffer and BOF and EOF marks;
  // only the status changes.
  if (result != rrsRead) return;
  request.RecordID = id;
  ReadFound(request, id, row);
}

void TACRDiskRecordManager::ReadFound(TACRRecordReadRequest& request, const TACRRecordID& id, TACRHeldPage& row,
                                      const TReadPlan* known) {
  const int32_t sid = request.SessionID;
  // `known` spares the lookup of a plan when many records are read with one field list. `row` may
  // be empty or hold another page; each path below fetches the record's own page if needed.
  if (Variable) {
    const TReadPlan& plan = known != nullptr ? *known : PlanFor(request.Fields);
    if (!Large && plan.Items.empty()) {
      // Nothing to load: the fields come straight from the row page.
      if (row.page == nullptr || row.page->PageNo != PageOf(id)) {
        if (row.page != nullptr) PM.ReleasePage(row.Take());
        row.page = GetRowPage(sid, PageOf(id), 10526);
      }
      DiskToMemory(sid, request.Buffer, plan, SmallRecordAt(*row.page, id));
      return;
    }
    // A large record must be put together from its chain, and DiskToMemory gives LoadFieldItem no
    // pointer to the disk form, so in both cases the record goes to DiskBuffer first.
    ReadDiskRecord(sid, id, DiskBuffer.data(), row.page);
    // The row page is let go before any stored values are loaded, as the copy in DiskBuffer is
    // enough. ReadRecordsOnward has to fetch it again afterwards.
    if (row.page != nullptr) PM.ReleasePage(row.Take());
    DiskToMemory(sid, request.Buffer, plan, DiskBuffer.data());
  } else {
    // Without stored references the S bytes go to the caller's buffer unchanged, so the request's
    // field list has no effect here.
    ReadDiskRecord(sid, id, static_cast<uint8_t*>(request.Buffer), row.page);
  }
}

void TACRDiskRecordManager::ReadRecordsOnward(TACRRecordReadRequest& request, const std::function<bool()>& take) {
  // The loop below walks bitmaps forward, so large records and other modes go to the base class.
  if (Large || request.GetMode != rgmNext) {
    TACRBaseRecordManager::ReadRecordsOnward(request, take);
    return;
  }
  const TReadLock locked(*this);
  const int32_t sid = request.SessionID;
  // The status stays an error until a record is read or the end is reached, so leaving early by
  // any other way is reported as one.
  request.Status = rrsError;
  if (request.EOF_) {
    request.Status = rrsEOF;
    return;
  }
  int32_t page;
  int32_t from;
  if (request.BOF) {
    page = Map->FindFirstRowPage(sid);
    from = 0;
  } else {
    page = PageOf(request.RecordID);
    from = request.RecordID.PageItemNo + 1;
  }
  // The row page of the records in turn, fetched once for all of them. The page of the
  // record to move from must be one (else 10526).
  TACRHeldPage row{PM, request.BOF ? nullptr : GetRowPage(sid, page, 10526)};
  // The list of fields is the same for every record: its plan is looked up again only when
  // `take` made plans of its own (reading this table with other lists).
  const TReadPlan* plan = Variable ? &PlanFor(request.Fields) : nullptr;
  // While PlanBuilds is unchanged neither cached plan has been rewritten, so `plan` still points
  // at the right contents, even if `take` switched between the two.
  uint64_t builds = PlanBuilds;
  // The request's tests that can be made on the stored form: a field copied as it is, of the
  // test's type. The others are left to the caller, who tests every record anyway.
  struct TStoredTest {
    const TACRIntegerFieldTest* Test;
    int32_t DiskOffset;
    int32_t Size;
  };
  constexpr int32_t kMaxStoredTests = 8;
  TStoredTest stored[kMaxStoredTests];
  int32_t storedCount = 0;
  if (request.Tests != nullptr)
    for (const TACRIntegerFieldTest& test : *request.Tests) {
      // Tests beyond the eighth are dropped here without loss, because this pass only saves work
      // and a record that passes it is still tested by the caller.
      if (storedCount == kMaxStoredTests) break;
      if (test.Field < 0 || test.Field >= static_cast<int32_t>(ReadSteps.size())) continue;
      const TFieldStep& f = ReadSteps[static_cast<size_t>(test.Field)];
      if (f.Kind != TFieldRead::Copy || f.SizesDiffer || Defs.GetItem(test.Field)->BaseFieldType != test.Type)
        continue;
      stored[storedCount++] = {&test, f.DiskOffset, f.Size};
    }
  // Works on the stored bytes, so a refused record is never converted. It refuses only on a
  // certain failure: a value that ReadExactInteger cannot give lets the record through.
  auto refused = [&](const uint8_t* record) {
    for (int32_t k = 0; k < storedCount; ++k) {
      const TACRIntegerFieldTest& test = *stored[k].Test;
      if (IsFieldNull(test.Field, record)) {
        if (!test.NullPasses) return true;
        continue;
      }
      int64_t value = 0;
      if (ReadExactInteger(record + stored[k].DiskOffset, test.Type, stored[k].Size, value) && !test.Holds(value))
        return true;
    }
    return false;
  };
  for (;;) {
    if (page < 0) {
      request.Status = rrsEOF;
      return;
    }
    if (row.page == nullptr) row.page = GetRowPage(sid, page, 10526);
    const uint8_t* bitmap = row.page->GetData();
    const uint8_t* records = bitmap + BitmapSize();
    if (from == 0) CheckRowPageCount(sid, page, bitmap);
    int32_t slot = from;
    // Tells a page with no used slot, which ends the read with an error, from one whose records
    // were all refused, which is simply passed over.
    bool used = false;
    for (;; ++slot) {
      while (slot < RPP && BitSet(bitmap, slot)) ++slot;
      if (slot >= RPP) break;
      used = true;
      if (storedCount == 0 || !refused(records + static_cast<size_t>(slot) * static_cast<size_t>(S))) break;
    }
    if (slot >= RPP) {
      // A row page the map counts must hold a record.
      if (from == 0 && !used) return;
      PM.ReleasePage(row.Take());
      page = Map->FindNextRowPage(sid, page);
      from = 0;
      continue;
    }
    // The loop goes on from its own `page` and `slot`, so whatever `take` does to the request's
    // record ID does not move the walk.
    const TACRRecordID id{static_cast<uint32_t>(page), static_cast<uint16_t>(slot)};
    request.RecordID = id;
    request.BOF = request.EOF_ = 0;
    if (plan != nullptr && builds != PlanBuilds) {
      plan = &PlanFor(request.Fields);
      builds = PlanBuilds;
    }
    ReadFound(request, id, row, plan);
    request.Status = rrsRead;
    if (take()) return;
    // Put back before the search for the next record, so an exception on the way does not leave
    // the last record's success in the request.
    request.Status = rrsError;
    // Never 0, so going on within a page neither repeats the count check nor takes the page for an
    // empty one. After the last slot it equals RPP, and the walk turns to the next page.
    from = slot + 1;
    // Loading a stored value may have let the row page go.
    if (row.page == nullptr) row.page = GetRowPage(sid, page, 10526);
  }
}

bool TACRDiskRecordManager::RecordExists(const TACRRecordID& recordID, int32_t sessionID) {
  const TReadLock locked(*this);
  if (Map->GetRecordCount() == 0) return false;
  // Keeps a made-up page number from reaching the map. With 1000 entries to a map page and 3 map
  // pages, pages 0 to 2999 pass and page 3000 gives 3, which is refused.
  if (PageOf(recordID) < 0 || PageOf(recordID) / Map->EntriesPerMapPage() >= Map->MapPageCount()) return false;
  uint16_t value = 0;
  uint8_t kind = 0;
  Map->GetPageInfo(sessionID, PageOf(recordID), value, kind);
  // Unused pages and the later pages of a large record are not of this kind, so an ID naming one
  // gives false instead of an exception.
  if (kind != pmkRows) return false;
  if (Large) return value == 1 && recordID.PageItemNo == 0;
  if (value < 1 || value > 65534 || recordID.PageItemNo >= RPP) return false;
  TACRHeldPage held{PM, GetRowPage(sessionID, PageOf(recordID), 10526)};
  return !BitSet(held.page->GetData(), recordID.PageItemNo);
}

// ---- writing ---------------------------------------------------------------------------------

bool TACRDiskRecordManager::InsertRecord(const void* recordBuffer, TACRRecordID& recordID, int32_t sessionID) {
  // `recordID` is output only: the insert picks the place and writes it there.
  if (Large)
    InsertLargeRecord(sessionID, recordBuffer, recordID);
  else
    InsertSmallRecord(sessionID, recordBuffer, recordID);
  return true;
}

void TACRDiskRecordManager::InsertSmallRecord(int32_t sessionID, const void* recordBuffer, TACRRecordID& recordID) {
  // The record's items and its row share the map page they last used.
  TACRHeldPage map{PM, nullptr};
  // RecordMap points at a local holder while the items are stored. The destructor clears it on an
  // exception too, so no pointer to the dead local is left behind.
  struct Lend {
    TACRHeldPage*& to;
    Lend(TACRHeldPage*& slot, TACRHeldPage& map) : to(slot) { to = &map; }
    ~Lend() { to = nullptr; }
  } lend{RecordMap, map};
  // Comes first because it stores the items and fills DiskBuffer, which the row is copied from
  // below.
  MemoryToDisk(sessionID, recordBuffer);
  uint16_t count = 0;
  TACRHeldPage held{PM, Map->FindPageWithSpace(sessionID, pmkRows, RPP, count, &map)};
  TACRPage* page = held.page;
  page->Dirty = true;
  uint8_t* data = page->GetData();
  const bool fresh = count == kPageMapUnused;
  if (fresh) {
    // Marks every slot free, including the spare bits past RPP that FirstSetBit and UsedSlots
    // leave out. The page may carry old contents, so nothing in it is relied on.
    std::memset(data, 0xFF, static_cast<size_t>(BitmapSize()));
  } else if (count >= RPP) {
    RaiseACR(10529, TableName, int32_t{count}, RPP);
  } else {
    // A page found through the map must be one of our row pages.
    const TACRDiskPageHeader h = ReadDiskPageHeader(page->GetBuffer());
    if (h.PageType != PageTypeIDTableRows || h.OwnerID != TableID) RaiseACR(10527, TableName, page->PageNo);
    // A slot the map counts but the bitmap calls free would take the new record over a live one.
    if (UsedSlots(data, RPP) != count) RaiseACR(10529, TableName, int32_t{count}, RPP);
  }
  WriteDiskPageHeader(page->GetBuffer(), {PageTypeIDTableRows, -1, TableID});
  const int32_t slot = FirstSetBit(data, RPP);
  if (slot < 0) RaiseACR(10527, TableName, page->PageNo);
  const int64_t offset = BitmapSize() + int64_t{slot} * S;
  if (offset + S > PDS()) RaiseACR(10528, TableName, static_cast<int32_t>(offset), S, page->PageNo, -1);
  // For a fresh page `count` holds the unused mark and not a number, so it starts at 1.
  count = fresh ? 1 : static_cast<uint16_t>(count + 1);
  PutBit(data, slot, false);
  std::memcpy(data + offset, DiskBuffer.data(), static_cast<size_t>(S));
  // The map's count must rise together with the cleared bit. If only one of them changed, the next
  // insert or walk on this page would raise 10529.
  Map->SetPageValue(sessionID, page->PageNo, pmkRows, count, map.page);
  recordID = {static_cast<uint32_t>(page->PageNo), static_cast<uint16_t>(slot)};
}

void TACRDiskRecordManager::InsertLargeRecord(int32_t sessionID, const void* recordBuffer, TACRRecordID& recordID) {
  MemoryToDisk(sessionID, recordBuffer);
  const int32_t pds = PDS();
  // Rounds up: 9000 bytes on pages of 4000 give (9000 + 3999) / 4000 = 3.
  const int32_t pages = (S + pds - 1) / pds;
  TACRPage* page = Map->AddPage(sessionID, pmkRows);
  recordID = {static_cast<uint32_t>(page->PageNo), 0};
  int32_t written = 0;
  for (int32_t k = 1; k <= pages; ++k) {
    // Takes over the page that AddPage returned, on the previous turn or before the loop, and
    // releases it at the end of this one.
    TACRHeldPage held{PM, page};
    const int32_t n = std::min(pds, S - written);
    std::memcpy(page->GetData(), DiskBuffer.data() + written, static_cast<size_t>(n));
    written += n;
    // The first page counts 1 record and the later ones 0, under their own kind. RecordExists and
    // DeleteLargeRecord tell the start of a record from its continuation by these values.
    Map->SetPageValue(sessionID, page->PageNo, k == 1 ? pmkRows : pmkLargeRecordNext, k == 1 ? 1 : 0);
    int32_t next = -1;
    TACRPage* nextPage = nullptr;
    if (k < pages) {
      // The next page is added before this one's header is written, because the header must name
      // it; the last page names -1.
      nextPage = Map->AddPage(sessionID, pmkLargeRecordNext);
      next = nextPage->PageNo;
    }
    WriteDiskPageHeader(page->GetBuffer(), {PageTypeIDTableRows, next, TableID});
    page->Dirty = true;
    page = nextPage;
  }
}

// Overwrites a record where it stands with the contents of DiskBuffer. S is fixed for the table,
// so the record keeps its ID, and neither the bitmap nor the map changes.
void TACRDiskRecordManager::WriteInPlace(int32_t sessionID, const TACRRecordID& recordID) {
  const int32_t pds = PDS();
  if (!Large) {
    TACRHeldPage held{PM, GetRowPage(sessionID, PageOf(recordID), 10547)};
    const int64_t offset = BitmapSize() + int64_t{recordID.PageItemNo} * S;
    if (recordID.PageItemNo >= RPP || offset + S > pds)
      RaiseACR(10547, TableName, static_cast<int32_t>(offset), S, PageOf(recordID), -1);
    std::memcpy(held.page->GetData() + offset, DiskBuffer.data(), static_cast<size_t>(S));
    held.page->Dirty = true;
    return;
  }
  // The chain is walked whole before a page is written: one that ends before the record,
  // or runs on past it (into another record's chain, which the write would overwrite), is
  // refused with nothing written.
  std::vector<int32_t> chain;
  int32_t pageNo = PageOf(recordID);
  for (int32_t walked = 0; walked < S; walked += pds) {
    TACRHeldPage held{PM, GetRowPage(sessionID, pageNo, 10547)};
    const int32_t next = ReadDiskPageHeader(held.page->GetBuffer()).NextPageNo;
    // A next page must be named exactly when bytes remain. With S = 9000 and 4000 to a page, the
    // pages at 0 and 4000 must name one and the page at 8000 must not. This also stops a chain
    // that loops.
    if ((walked + pds < S) == (next == -1)) RaiseACR(10547, TableName, walked, S, pageNo, next);
    chain.push_back(pageNo);
    pageNo = next;
  }
  int32_t written = 0;
  for (const int32_t p : chain) {
    TACRHeldPage held{PM, GetRowPage(sessionID, p, 10547)};
    const int32_t n = std::min(pds, S - written);
    std::memcpy(held.page->GetData(), DiskBuffer.data() + written, static_cast<size_t>(n));
    held.page->Dirty = true;
    written += n;
  }
}

// Needs the old record in DiskBuffer, as that is where the fields to drop are found. A null new
// record means a deletion, and every stored item goes.
void TACRDiskRecordManager::DeleteVariableItems(int32_t sessionID, const void* newRecordBuffer) {
  const auto* bytes = static_cast<const uint8_t*>(newRecordBuffer);
  for (int32_t i = 0; i < Defs.GetCount(); ++i) {
    const TACRFieldDef& f = *Defs.GetItem(i);
    if (!f.HasStoredReference() || IsFieldNull(i, DiskBuffer.data())) continue;
    // On update a BLOB that was not changed keeps its item; the new record names it.
    if (f.IsBlob() && newRecordBuffer != nullptr && !IsFieldNull(i, newRecordBuffer) &&
        !IsBlobSlotModified(bytes + f.MemoryOffset))
      continue;
    DeleteFieldItem(sessionID, f);
  }
}

bool TACRDiskRecordManager::UpdateRecord(const void* recordBuffer, const TACRRecordID& recordID, int32_t sessionID) {
  if (Variable) {
    ReadDiskRecord(sessionID, recordID, DiskBuffer.data());
    DeleteVariableItems(sessionID, recordBuffer);
  }
  // Must follow the removal of the old items, since it overwrites the old record in DiskBuffer
  // that names them.
  MemoryToDisk(sessionID, recordBuffer);
  WriteInPlace(sessionID, recordID);
  return true;
}

bool TACRDiskRecordManager::DeleteRecord(const TACRRecordID& recordID, int32_t sessionID) {
  if (Variable) {
    // The items go before the row, because the record is what names them.
    ReadDiskRecord(sessionID, recordID, DiskBuffer.data());
    DeleteVariableItems(sessionID, nullptr);
  }
  if (Large)
    DeleteLargeRecord(recordID, sessionID);
  else
    DeleteSmallRecord(recordID, sessionID);
  return true;
}

void TACRDiskRecordManager::DeleteSmallRecord(const TACRRecordID& recordID, int32_t sessionID) {
  const uint16_t count = Map->GetPageValue(sessionID, PageOf(recordID));
  if (count == 0) RaiseACR(10539, TableName, int32_t{count}, RPP);
  if (count == kPageMapUnused) RaiseACR(10540, TableName, int32_t{count}, RPP);
  if (recordID.PageItemNo >= RPP) RaiseACR(10525, TableName, PageOf(recordID), int32_t{recordID.PageItemNo});
  {
    // The inner block releases the row page before PM.FreePage is called on it below.
    TACRHeldPage held{PM, GetRowPage(sessionID, PageOf(recordID), 10526)};
    if (BitSet(held.page->GetData(), recordID.PageItemNo))
      RaiseACR(10525, TableName, PageOf(recordID), int32_t{recordID.PageItemNo});
    // With one record left the whole page is freed, so its bitmap need not change;
    // InsertSmallRecord fills it anew if the page is used again.
    if (count > 1) {
      PutBit(held.page->GetData(), recordID.PageItemNo, true);
      held.page->Dirty = true;
    }
  }
  if (count == 1) {
    Map->MarkPageUnused(sessionID, PageOf(recordID), pmkRows);
    PM.FreePage(sessionID, PageOf(recordID));
  } else {
    Map->SetPageValue(sessionID, PageOf(recordID), pmkRows, static_cast<uint16_t>(count - 1));
  }
}

void TACRDiskRecordManager::DeleteLargeRecord(const TACRRecordID& recordID, int32_t sessionID) {
  const uint16_t first = Map->GetPageValue(sessionID, PageOf(recordID));
  if (first != 1) RaiseACR(10541, TableName, int32_t{first}, RPP);
  // The chain is walked whole before any page goes: one longer than the record, or one that
  // comes back to a page of its own, is refused with nothing freed. Freed twice, a page would
  // be handed out twice by the session's next allocations.
  const size_t pages = static_cast<size_t>((S + PDS() - 1) / PDS());
  std::vector<int32_t> chain;
  for (int32_t pageNo = PageOf(recordID); pageNo != -1;) {
    // The size test allows no more pages than the record needs, 3 for 9000 bytes on pages of 4000,
    // so the search through the chain ends even if the pages loop.
    if (chain.size() == pages || std::find(chain.begin(), chain.end(), pageNo) != chain.end())
      RaiseACR(10542, static_cast<int32_t>(chain.size()) * PDS(), S, TableName, PageOf(recordID));
    TACRHeldPage held{PM, GetRowPage(sessionID, pageNo, 10524)};
    // After the first, every page is one the map marks as continuing a record: the first page
    // of another record is not this one's to free.
    if (!chain.empty()) {
      uint16_t value;
      uint8_t kind;
      Map->GetPageInfo(sessionID, pageNo, value, kind);
      if (value != 0 || kind != pmkLargeRecordNext)
        RaiseACR(10542, static_cast<int32_t>(chain.size()) * PDS(), S, TableName, PageOf(recordID));
    }
    chain.push_back(pageNo);
    pageNo = ReadDiskPageHeader(held.page->GetBuffer()).NextPageNo;
  }
  for (size_t k = 0; k < chain.size(); ++k) {
    // Each page is given up under the kind InsertLargeRecord gave it: the first as a row page, the
    // others as continuations.
    Map->MarkPageUnused(sessionID, chain[k], k == 0 ? pmkRows : pmkLargeRecordNext);
    PM.FreePage(sessionID, chain[k]);
  }
}

// ---- record forms ----------------------------------------------------------------------------

void TACRDiskRecordManager::MemoryToDisk(int32_t sessionID, const void* recordBuffer) {
  const auto* mem = static_cast<const uint8_t*>(recordBuffer);
  uint8_t* disk = DiskBuffer.data();
  // The NULL bitmap stands at the start of both forms, so IsFieldNull works on either.
  std::memcpy(disk, mem, static_cast<size_t>(Defs.NullBitmapSize()));
  // The fields' steps, as the reads take them: every record written runs through them.
  const auto count = static_cast<int32_t>(ReadSteps.size());
  bool items = false;
  for (int32_t i = 0; i < count; ++i) {
    const TFieldStep& f = ReadSteps[static_cast<size_t>(i)];
    // A NULL field's place is stored as zeros: the buffer holds the last record read or
    // written there, which must not live on inside this one. Readers never look at it.
    if (IsFieldNull(i, mem)) {
      std::memset(disk + f.DiskOffset, 0, static_cast<size_t>(f.Size));
      continue;
    }
    if (f.Kind != TFieldRead::Copy) {
      items = true;
      // Items wait for a second pass, so a damaged definition of a copied field raises before any
      // item has been stored.
      continue;
    }
    if (f.SizesDiffer) RaiseSizesDiffer(10517, *Defs.GetItem(i));
    std::memcpy(disk + f.DiskOffset, mem + f.MemoryOffset, static_cast<size_t>(f.Size));
  }
  if (!items) return;
  for (int32_t i = 0; i < count; ++i)
    if (ReadSteps[static_cast<size_t>(i)].Kind != TFieldRead::Copy && !IsFieldNull(i, mem))
      StoreFieldItem(sessionID, *Defs.GetItem(i), const_cast<void*>(recordBuffer));
}

// The lists must match byte for byte. A list that names every field does not match the plan made
// for no list, though both read the same fields.
bool TACRDiskRecordManager::PlanServes(const TReadPlan& plan, const std::vector<uint8_t>* fields) {
  if (!plan.Made) return false;
  if (fields == nullptr) return plan.All;
  return !plan.All && plan.Fields.size() == fields->size() &&
         std::equal(plan.Fields.begin(), plan.Fields.end(), fields->begin());
}

const TACRDiskRecordManager::TReadPlan& TACRDiskRecordManager::PlanFor(const std::vector<uint8_t>* fields) {
  // Two plans are kept, so callers that alternate between two field lists do not rebuild one for
  // each record. LastPlan is the index, 0 or 1, of the one used last.
  if (PlanServes(Plans[LastPlan], fields)) return Plans[LastPlan];
  if (PlanServes(Plans[1 - LastPlan], fields)) {
    LastPlan = 1 - LastPlan;
    return Plans[LastPlan];
  }
  // The plan used longer ago makes way.
  LastPlan = 1 - LastPlan;
  // Warns holders of an earlier reference. One build replaces the other entry, and the next may
  // overwrite the one they hold.
  ++PlanBuilds;
  TReadPlan& plan = Plans[LastPlan];
  plan = TReadPlan{};
  plan.All = fields == nullptr;
  if (!plan.All) {
    plan.Fields = *fields;
    plan.NullMask.assign(static_cast<size_t>(Defs.NullBitmapSize()), 0);
  }
  const auto count = static_cast<int32_t>(ReadSteps.size());
  for (int32_t i = 0; i < count; ++i) {
    const TFieldStep& f = ReadSteps[static_cast<size_t>(i)];
    // A field the list leaves out reads as NULL: its value is neither copied nor loaded. BLOB
    // slots are always copied (they only name the stored value).
    const bool listed = plan.All || (static_cast<size_t>(i) < fields->size() && (*fields)[static_cast<size_t>(i)] != 0);
    // Fields past the end of a short list count as left out. With the list 1, 0, 1 and four plain
    // fields, fields 1 and 3 are masked and the first mask byte is 0x0A.
    if (!listed && f.Kind != TFieldRead::BlobSlot) {
      plan.NullMask[static_cast<size_t>(i / 8)] = static_cast<uint8_t>(plan.NullMask[static_cast<size_t>(i / 8)] | (1u << (i % 8)));
      continue;
    }
    (f.Kind == TFieldRead::Item ? plan.Items : plan.Copies).push_back(i);
  }
  // Set last, so a plan whose building was cut short by an exception is not served later.
  plan.Made = true;
  return plan;
}

void TACRDiskRecordManager::DiskToMemory(int32_t sessionID, void* recordBuffer, const TReadPlan& plan,
                                         const uint8_t* disk) {
  auto* mem = static_cast<uint8_t*>(recordBuffer);
  const size_t bitmap = plan.NullMask.empty() ? static_cast<size_t>(Defs.NullBitmapSize()) : plan.NullMask.size();
  std::memcpy(mem, disk, bitmap);
  // Adds the fields left out to the record's own NULLs. Their places in the buffer are not written
  // and keep what was there, so the NULL bit must be tested before a value is used.
  for (size_t b = 0; b < plan.NullMask.size(); ++b) mem[b] = static_cast<uint8_t>(mem[b] | plan.NullMask[b]);
  for (const int32_t i : plan.Copies) {
    if (IsFieldNull(i, mem)) continue;
    const TFieldStep& f = ReadSteps[static_cast<size_t>(i)];
    if (f.Kind == TFieldRead::BlobSlot) {
      std::memcpy(mem + f.MemoryOffset, disk + f.DiskOffset, static_cast<size_t>(f.Size));
      // A slot just read counts as unchanged, so an update that leaves the BLOB alone keeps its
      // stored item in DeleteVariableItems.
      SetBlobSlotModified(mem + f.MemoryOffset, false);
      continue;
    }
    if (f.SizesDiffer) RaiseSizesDiffer(10520, *Defs.GetItem(i));
    std::memcpy(mem + f.MemoryOffset, disk + f.DiskOffset, static_cast<size_t>(f.Size));
  }
  // Items come after the plain copies. ReadFound has put the whole record in DiskBuffer by then,
  // as it takes the direct path from the row page only when the plan has no items.
  for (const int32_t i : plan.Items)
    if (!IsFieldNull(i, mem)) LoadFieldItem(sessionID, *Defs.GetItem(i), recordBuffer);
}

}  // namespace acr
