// The record store of in-memory tables: one growing array of fixed-size record slots and a
// bitmap of deleted slots. Identifiers ({slot, 0}) stay stable: a delete only sets a bit.
// No lock of its own in these paths: the in-memory table runs every call under its table lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/tables/ACRBaseRecordManager.h"
#include "engine/tables/ACRFieldDefs.h"

namespace acr {

class TACRTableData;

// Slot layout stream form (little-endian; write / read codes), the part of an "ACS1" table
// stream that precedes the records:
//   Capacity     Int32  10444 / 10449
//   Dense        UInt8  10445 / 10450
//   FirstSlot    Int32  10446 / 10451
//   LastSlot     Int32  10447 / 10452
//   deleted bits ceil(Capacity / 8) bytes, only when Capacity > 0 (10448 / 10453);
//                bit s is bit s mod 8 of byte s div 8, set = slot s deleted
class TACRMemoryRecordManager : public TACRBaseRecordManager {
 public:
  // 10011 for record size 0.
  TACRMemoryRecordManager(TACRTableData* tableData, int32_t recordSize, int32_t allocBy);

  void EmptyTable(int32_t sessionID) override;
  // Failures raise (the store is left as it was) instead of answering false.
  bool InsertRecord(const void* recordBuffer, TACRRecordID& recordID, int32_t sessionID) override;
  // False only for a slot outside the live range. The BLOB values the slot held and the new
  // buffer replaces are released after the copy.
  bool UpdateRecord(const void* recordBuffer, const TACRRecordID& recordID, int32_t sessionID) override;
  // False for an empty table, a slot outside the live range or one already deleted.
  bool DeleteRecord(const TACRRecordID& recordID, int32_t sessionID) override;
  bool RecordExists(const TACRRecordID& recordID, int32_t sessionID) override;
  void ReadRecord(TACRRecordReadRequest& request) override;
  int64_t GetApproxRecNo(const TACRRecordID& recordID, int32_t sessionID) override;
  // The slot layout; checked against `expectedRecords` (set by the loader) and the stream's
  // remaining bytes (each live record needs RecordSize of them) before anything is allocated.
  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) override;
  // While loading: the record goes to the next live slot of the restored layout.
  void AppendRecord(const void* recordBuffer) override;

  // 0-based live-record number to slot (-1 when out of range), and slot to 1-based number
  // (-1 when not below Capacity).
  int32_t RecNoToSlot(int64_t recNo) const;
  int64_t SlotToRecNo(int32_t slot) const;
  bool IsDeleted(int32_t slot) const { return (DeletedBits[slot >> 3] >> (slot & 7)) & 1; }
  const uint8_t* SlotData(int32_t slot) const { return Slots.data() + static_cast<size_t>(slot) * RecordSize; }
  uint8_t* SlotData(int32_t slot) { return Slots.data() + static_cast<size_t>(slot) * RecordSize; }

  TACRTableData* TableData;
  int32_t RecordSize;
  int32_t Capacity = 0;
  int32_t AllocBy;
  int32_t FirstSlot = 0;
  int32_t LastSlot = 0;
  bool Dense = true;
  int64_t ExpectedRecords = 0;  // set by the loader before LoadFromStream

 private:
  void Grow(int32_t slot);
  void SetDeleted(int32_t slot, bool deleted);
  // Forward (direction 1) or back (2) from `slot` over deleted slots; the status of a step.
  uint8_t Step(int32_t& slot, uint8_t direction) const;

  std::vector<uint8_t> Slots;
  std::vector<uint8_t> DeletedBits;
  int32_t AppendSlot = -1;
};

}  // namespace acr

namespace acr {

// A BLOB field of a stored in-memory record holds the handle of its value with the
// not-modified marker (the table owns the value, no record buffer does). These reach such a
// value whatever the marker says.
void* StoredBlobValue(const void* slot);
// Releases the value and clears the slot's reference.
void FreeStoredBlob(void* slot);
// Every non-NULL BLOB value of the record.
void FreeStoredRecordBlobs(const TACRFieldDefs& fields, void* record);

}  // namespace acr
