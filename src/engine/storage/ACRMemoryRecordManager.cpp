/*
 * Keeps the records of one in-memory table in a growing array of fixed-size slots, with a bitmap
 * of deleted slots beside it. Inserts go behind the last live slot, deletes set a bit and pull
 * FirstSlot and LastSlot in to the nearest live slots, and reads step over set bits between those
 * two bounds. Records are copied as raw bytes, so a BLOB field travels as a handle: an update
 * releases the values it replaces, while a delete leaves them to the caller. A load restores the
 * layout with LoadFromStream first and then fills the live slots in order through AppendRecord.
 */
#include "engine/storage/ACRMemoryRecordManager.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRStream.h"
#include "engine/storage/ACRMemoryTableStream.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRTableData.h"

namespace acr {

// Sets the marker on a local copy so that the value can be fetched, while the stored slot keeps
// its not-modified marker.
void* StoredBlobValue(const void* slot) {
  uint8_t copy[kBlobSlotSize];
  std::memcpy(copy, slot, sizeof copy);
  SetBlobSlotModified(copy, true);
  return GetBlobSlotValue(copy);
}

// The marker is set so that the release acts on a value the table owns, and cleared again so that
// the slot returns to its stored form. Copies of the same handle elsewhere dangle after this call.
void FreeStoredBlob(void* slot) {
  SetBlobSlotModified(slot, true);
  ReleaseBlobSlotValue(slot);
  SetBlobSlotModified(slot, false);
}

void FreeStoredRecordBlobs(const TACRFieldDefs& fields, void* record) {
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TACRFieldDef& f = *fields.GetItem(i);
    if (f.IsBlob() && !IsFieldNull(i, record)) FreeStoredBlob(static_cast<uint8_t*>(record) + f.MemoryOffset);
  }
}

TACRMemoryRecordManager::TACRMemoryRecordManager(TACRTableData* tableData, int32_t recordSize, int32_t allocBy)
    : TableData(tableData), RecordSize(recordSize), AllocBy(allocBy) {
  if (recordSize <= 0) RaiseACR(10011);
}

// Swapping with empty vectors gives the memory back, which clear() would not promise. BLOB values
// are not released here, so a caller that holds some must free them first. Dense keeps its value:
// false after deletes costs counting but still gives right numbers.
void TACRMemoryRecordManager::EmptyTable(int32_t) {
  RecordCount = 0;
  Capacity = 0;
  std::vector<uint8_t>().swap(Slots);
  std::vector<uint8_t>().swap(DeletedBits);
  FirstSlot = 0;
  LastSlot = 0;
  AppendSlot = -1;
}

// With AllocBy below 1 the array grows to exactly the slot asked for. Otherwise the first growth
// takes AllocBy slots at least, and later ones take the larger of the memory delta and the
// shortfall. With AllocBy 1000, slot 0 gives Capacity 1000 and a bitmap of 125 bytes; slot 1000
// then needs 1001 and triggers the next growth.
void TACRMemoryRecordManager::Grow(int32_t slot) {
  int64_t capacity;
  if (AllocBy < 1) {
    capacity = int64_t{slot} + 1;
  } else if (Capacity == 0) {
    capacity = std::max<int64_t>(AllocBy, int64_t{slot} + 1);
  } else {
    const int64_t need = int64_t{slot} + 1;
    const int64_t grow = std::max(GetMemoryDelta(need * RecordSize), (need - Capacity) * RecordSize) / RecordSize;
    capacity = Capacity + std::max<int64_t>(grow, need - Capacity);
  }
  if (capacity > INT32_MAX) RaiseACR(10126, capacity, INT32_MAX);
  // Both arrays grow together, or neither does.
  std::vector<uint8_t> slots(Slots);
  slots.resize(static_cast<size_t>(capacity) * static_cast<size_t>(RecordSize));
  std::vector<uint8_t> bits(DeletedBits);
  bits.resize(static_cast<size_t>((capacity + 7) / 8), 0);
  Slots.swap(slots);
  DeletedBits.swap(bits);
  Capacity = static_cast<int32_t>(capacity);
}

void TACRMemoryRecordManager::SetDeleted(int32_t slot, bool deleted) {
  auto& byte = DeletedBits[static_cast<size_t>(slot) >> 3];
  const uint8_t bit = static_cast<uint8_t>(1u << (slot & 7));
  byte = deleted ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

// The new record goes to LastSlot + 1, so holes in the middle are not refilled. A deleted last
// slot is reused, though: with slots 0 to 4 live, deleting 4 moves LastSlot to 3 and the next
// insert gets number 4 again.
bool TACRMemoryRecordManager::InsertRecord(const void* recordBuffer, TACRRecordID& recordID, int32_t) {
  const int64_t next = RecordCount == 0 ? 0 : int64_t{LastSlot} + 1;
  if (next > INT32_MAX - 1) RaiseACR(10126, next, INT32_MAX);
  const auto s = static_cast<int32_t>(next);
  if (s >= Capacity) Grow(s);
  std::memcpy(SlotData(s), recordBuffer, static_cast<size_t>(RecordSize));
  // A reused slot behind LastSlot may still carry its deleted bit.
  SetDeleted(s, false);
  if (RecordCount == 0) {
    FirstSlot = LastSlot = s;
  } else {
    FirstSlot = std::min(FirstSlot, s);
    LastSlot = std::max(LastSlot, s);
  }
  ++RecordCount;
  recordID = {static_cast<uint32_t>(s), 0};
  return true;
}

bool TACRMemoryRecordManager::UpdateRecord(const void* recordBuffer, const TACRRecordID& recordID, int32_t) {
  const auto s = static_cast<int32_t>(recordID.PageNo);
  if (RecordCount == 0 || s < FirstSlot || s > LastSlot || IsDeleted(s)) return false;
  uint8_t* slot = SlotData(s);
  // The old handles are gathered before the copy overwrites them and released after it. If
  // gathering runs out of memory, the stored record is still unchanged.
  std::vector<uint8_t> replaced;  // BLOB slots whose old values the new record lets go
  if (TableData != nullptr && TableData->HasBlobFields) {
    const TACRFieldDefs& fields = TableData->GetFieldDefs();
    for (int32_t i = 0; i < fields.GetCount(); ++i) {
      const TACRFieldDef& f = *fields.GetItem(i);
      if (!f.IsBlob() || IsFieldNull(i, slot)) continue;
      const uint8_t* fresh = static_cast<const uint8_t*>(recordBuffer) + f.MemoryOffset;
      // The value counts as kept when the new field is not NULL and its slot starts with the same
      // four bytes as the stored one. Releasing it then would leave the new record with a dangling
      // handle.
      const bool sameValue = !IsFieldNull(i, recordBuffer) && std::memcmp(fresh, slot + f.MemoryOffset, 4) == 0;
      if (!sameValue) replaced.insert(replaced.end(), slot + f.MemoryOffset, slot + f.MemoryOffset + kBlobSlotSize);
    }
  }
  std::memcpy(slot, recordBuffer, static_cast<size_t>(RecordSize));
  // The copied bytes may carry the modified marker of the caller's buffer. It is cleared because
  // the stored record belongs to the table.
  if (TableData != nullptr && TableData->HasBlobFields) {
    const TACRFieldDefs& fields = TableData->GetFieldDefs();
    for (int32_t i = 0; i < fields.GetCount(); ++i) {
      const TACRFieldDef& f = *fields.GetItem(i);
      if (f.IsBlob() && !IsFieldNull(i, slot)) SetBlobSlotModified(slot + f.MemoryOffset, false);
    }
  }
  for (size_t at = 0; at < replaced.size(); at += kBlobSlotSize) FreeStoredBlob(replaced.data() + at);
  return true;
}

// Does not release the BLOB values of the record, so the caller must copy the slot beforehand if
// it wants to free them. Deleting the last live record empties the table and frees the array,
// which invalidates pointers from SlotData.
bool TACRMemoryRecordManager::DeleteRecord(const TACRRecordID& recordID, int32_t sessionID) {
  const auto s = static_cast<int32_t>(recordID.PageNo);
  if (RecordCount == 0 || s < FirstSlot || s > LastSlot || IsDeleted(s)) return false;
  --RecordCount;
  Dense = false;
  if (RecordCount == 0) {
    EmptyTable(sessionID);
    return true;
  }
  SetDeleted(s, true);
  // A live slot still exists here, so both walks end. With slots 0, 2 and 3 live and 1 deleted,
  // deleting 0 moves FirstSlot to 2.
  if (s == FirstSlot)
    while (IsDeleted(FirstSlot)) ++FirstSlot;
  if (s == LastSlot)
    while (IsDeleted(LastSlot)) --LastSlot;
  return true;
}

// Works in 64 bits, so a page number above INT32_MAX stays large and fails the range test instead
// of turning negative.
bool TACRMemoryRecordManager::RecordExists(const TACRRecordID& recordID, int32_t) {
  const auto s = static_cast<int64_t>(recordID.PageNo);
  return RecordCount > 0 && s < Capacity && s >= FirstSlot && s <= LastSlot && !IsDeleted(static_cast<int32_t>(s));
}

// Changes `slot` only when it answers rrsRead. The start need not be live: a step is first clamped
// to the live range. With FirstSlot 2, LastSlot 9 and slots 3 and 4 deleted, going back from 5
// gives 2.
uint8_t TACRMemoryRecordManager::Step(int32_t& slot, uint8_t direction) const {
  if (direction == rgmCurrent)
    return slot > LastSlot || slot < FirstSlot || IsDeleted(slot) ? rrsError : rrsRead;
  if (direction == rgmNext) {
    if (int64_t{slot} >= int64_t{Capacity} - 1) return rrsEOF;
    int64_t s = std::max<int64_t>(int64_t{slot} + 1, FirstSlot);
    for (; s <= LastSlot && IsDeleted(static_cast<int32_t>(s)); ++s) {}
    if (s > LastSlot) return rrsEOF;
    slot = static_cast<int32_t>(s);
    return rrsRead;
  }
  if (slot < 1) return rrsBOF;
  int64_t s = std::min<int64_t>(int64_t{slot} - 1, LastSlot);
  for (; s >= FirstSlot && IsDeleted(static_cast<int32_t>(s)); --s) {}
  if (s < FirstSlot) return rrsBOF;
  slot = static_cast<int32_t>(s);
  return rrsRead;
}

// Resolves the request to one slot and copies that record out. BOF and EOF_ are cleared only when
// a record is found, and otherwise the buffer and page number stay as they were. An empty table
// answers rrsEOF for each direction.
void TACRMemoryRecordManager::ReadRecord(TACRRecordReadRequest& r) {
  r.RecordID.PageItemNo = 0;
  if (RecordCount == 0) {
    r.Status = rrsEOF;
    return;
  }
  int32_t slot = -1;
  uint8_t status = rrsRead;
  if (r.BOF) {
    if (r.GetMode == rgmNext) slot = FirstSlot;
    else status = r.GetMode == rgmPrior ? rrsBOF : rrsError;
    if (status == rrsRead) r.BOF = 0;
  } else if (r.EOF_) {
    if (r.GetMode == rgmPrior) slot = LastSlot;
    else status = r.GetMode == rgmNext ? rrsEOF : rrsError;
    if (status == rrsRead) r.EOF_ = 0;
  } else if (r.RecordID.PageNo >= static_cast<uint32_t>(Capacity)) {
    status = r.GetMode == rgmPrior ? rrsBOF : (r.GetMode == rgmNext ? rrsEOF : rrsError);
    if (r.GetMode == rgmPrior) {  // from beyond the array: the last record is the prior one
      slot = LastSlot;
      status = rrsRead;
    }
  } else {
    slot = static_cast<int32_t>(r.RecordID.PageNo);
    status = Step(slot, r.GetMode);
  }
  r.Status = status;
  if (status != rrsRead) return;
  r.RecordID = {static_cast<uint32_t>(slot), 0};
  std::memcpy(r.Buffer, SlotData(slot), static_cast<size_t>(RecordSize));
}

// Estimates the number without counting once there may be holes, by placing the slot
// proportionally between FirstSlot and LastSlot. With bounds 0 and 10 and 5 records, slot 5 gives
// 0.5 * 4 + 0.5 = 2.5, cut to 2, plus 1 = 3. Two or more records mean two different bounds, so the
// divisor is not zero.
int64_t TACRMemoryRecordManager::GetApproxRecNo(const TACRRecordID& recordID, int32_t) {
  const auto s = static_cast<int64_t>(recordID.PageNo);
  if (RecordCount == 0 || s < FirstSlot || s > LastSlot) return -1;
  if (RecordCount == 1) return 1;
  if (Dense) return s + 1;
  const double place = static_cast<double>(s - FirstSlot) / static_cast<double>(LastSlot - FirstSlot);
  return std::clamp<int64_t>(static_cast<int64_t>(place * static_cast<double>(RecordCount - 1) + 0.5) + 1, 1,
                             RecordCount);
}

int32_t TACRMemoryRecordManager::RecNoToSlot(int64_t k) const {
  if (k < 0 || k >= RecordCount) return -1;
  if (Dense) return static_cast<int32_t>(k);
  int64_t seen = 0;
  const auto bytes = static_cast<int64_t>(DeletedBits.size());
  for (int64_t b = 0; b < bytes; ++b) {
    if (b * 8 >= Capacity) RaiseACR(10457, b * 8, Capacity);
    // Whole bytes are skipped by their count of clear bits. With byte 0 holding 00000101, six
    // slots are live, so k = 6 passes on to byte 1 with seen = 6 and takes its first clear bit.
    // This relies on slots before FirstSlot being marked deleted.
    const int clear = 8 - std::popcount(static_cast<unsigned>(DeletedBits[static_cast<size_t>(b)]));
    if (seen + clear <= k) {
      seen += clear;
      continue;
    }
    for (int bit = 0; bit < 8 && b * 8 + bit < Capacity; ++bit) {
      if ((DeletedBits[static_cast<size_t>(b)] >> bit) & 1) continue;
      if (seen == k) return static_cast<int32_t>(b * 8 + bit);
      ++seen;
    }
  }
  return -1;
}

// Counts live slots from FirstSlot, so the cost grows with the distance. With slots 2, 4 and 5
// live, slot 4 gives 2; the deleted slot 3 gives 1, the number of the record before it.
int64_t TACRMemoryRecordManager::SlotToRecNo(int32_t slot) const {
  if (slot < 0 || slot >= Capacity) return -1;
  if (Dense) return int64_t{slot} + 1;
  int64_t live = 0;
  for (int32_t s = FirstSlot; s <= slot && s <= LastSlot; ++s) live += IsDeleted(s) ? 0 : 1;
  return live;
}

void TACRMemoryRecordManager::SaveToStream(TACRStream& stream) {
  WriteValueChecked<int32_t>(stream, Capacity, 10444);
  WriteValueChecked<uint8_t>(stream, Dense ? 1 : 0, 10445);
  WriteValueChecked<int32_t>(stream, FirstSlot, 10446);
  WriteValueChecked<int32_t>(stream, LastSlot, 10447);
  if (Capacity > 0) WriteStreamChecked(DeletedBits.data(), (Capacity + 7) / 8, stream, 10448);
}

// Everything is read and checked in locals first, and the store is touched only from EmptyTable
// on, so a rejected layout leaves it as it was. The caller must set ExpectedRecords beforehand.
void TACRMemoryRecordManager::LoadFromStream(TACRStream& stream) {
  const int32_t capacity = ReadValueChecked<int32_t>(stream, 10449);
  const uint8_t dense = ReadValueChecked<uint8_t>(stream, 10450);
  const int32_t first = ReadValueChecked<int32_t>(stream, 10451);
  const int32_t last = ReadValueChecked<int32_t>(stream, 10452);
  const int64_t count = ExpectedRecords;
  int64_t remaining = stream.GetSize() - stream.GetPosition();
  const int64_t bitBytes = (int64_t{capacity} + 7) / 8;
  if (capacity < 1 || bitBytes > remaining) RaiseBadStreamItem(stream, 10449, capacity);
  if (dense > 1) RaiseBadStreamItem(stream, 10450, dense);
  if (first < 0 || first > last) RaiseBadStreamItem(stream, 10451, first);
  if (last >= capacity) RaiseBadStreamItem(stream, 10452, last);
  // Every live record's image follows the layout in the stream.
  if (count < 1 || count > int64_t{last} - first + 1 || count * RecordSize > remaining - bitBytes)
    RaiseBadStreamItem(stream, 10449, count);
  std::vector<uint8_t> bits(static_cast<size_t>(bitBytes));
  ReadStreamChecked(bits.data(), static_cast<int32_t>(bitBytes), stream, 10453);
  auto deleted = [&](int32_t s) { return (bits[static_cast<size_t>(s) >> 3] >> (s & 7)) & 1; };
  // FirstSlot and LastSlot must be live, as the trimming in DeleteRecord keeps them.
  if (deleted(first) || deleted(last)) RaiseBadStreamItem(stream, 10453, deleted(first) ? first : last);
  int64_t live = 0;
  for (int32_t s = first; s <= last; ++s) live += deleted(s) ? 0 : 1;
  if (live != count) RaiseBadStreamItem(stream, 10453, live);
  if (dense == 1 && (first != 0 || last != count - 1)) RaiseBadStreamItem(stream, 10450, dense);
  // Slots beyond the last live one are room for growth: the array is restored up to it only.
  const int32_t kept = last + 1;
  if (int64_t{kept} * RecordSize > MemoryTableStreamPayloadLimit()) RaiseBadStreamItem(stream, 10452, last);
  bits.resize(static_cast<size_t>((kept + 7) / 8));
  // Bits past the kept slots are cleared because later inserts use them as fresh room. With 10
  // slots kept there are 2 bytes, and the mask leaves the low two bits of the second.
  if (kept % 8 != 0) bits.back() = static_cast<uint8_t>(bits.back() & ((1u << (kept % 8)) - 1));
  // Slots before the first live one count as deleted, whatever the stream says.
  for (int32_t s = 0; s < first; ++s) bits[static_cast<size_t>(s) >> 3] |= static_cast<uint8_t>(1u << (s & 7));
  EmptyTable(-2);
  // The new slots are zero-filled, which lets a failed load tell slots not yet filled from those
  // holding a value.
  Slots.resize(static_cast<size_t>(kept) * static_cast<size_t>(RecordSize));
  DeletedBits = std::move(bits);
  Capacity = kept;
  Dense = dense == 1;
  FirstSlot = first;
  LastSlot = last;
  AppendSlot = -1;
}

// Fills the next live slot and counts it; the bounds and bits come from the layout. With slots 0
// and 2 deleted, the first two calls fill 1 and 3.
void TACRMemoryRecordManager::AppendRecord(const void* recordBuffer) {
  int64_t s = AppendSlot < 0 ? 0 : int64_t{AppendSlot} + 1;
  while (s < Capacity && !Dense && IsDeleted(static_cast<int32_t>(s))) ++s;
  if (s >= Capacity) RaiseACR(10847, Capacity);
  AppendSlot = static_cast<int32_t>(s);
  std::memcpy(SlotData(AppendSlot), recordBuffer, static_cast<size_t>(RecordSize));
  ++RecordCount;
}

}  // namespace acr
