// The contract of a table's record store: the disk, temporary and in-memory stores
// implement it. Shared by every cursor of the table: the store serialises its own state
// with Lock/Unlock (one re-entrant critical section).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/tables/ACRRecordID.h"
#include "engine/tables/ACRRecordReadRequest.h"

namespace acr {

class TACRStream;

class TACRBaseRecordManager {
 public:
  TACRBaseRecordManager() = default;
  virtual ~TACRBaseRecordManager() = default;
  TACRBaseRecordManager(const TACRBaseRecordManager&) = delete;
  TACRBaseRecordManager& operator=(const TACRBaseRecordManager&) = delete;

  virtual int64_t GetRecordCount() { return RecordCount; }
  virtual void EmptyTable(int32_t sessionID) = 0;
  // Stores a new record and names it.
  virtual bool InsertRecord(const void* recordBuffer, TACRRecordID& recordID, int32_t sessionID) = 0;
  virtual bool UpdateRecord(const void* recordBuffer, const TACRRecordID& recordID,
                            int32_t sessionID);                                // false
  virtual bool DeleteRecord(const TACRRecordID& recordID, int32_t sessionID);  // false
  virtual bool RecordExists(const TACRRecordID& recordID, int32_t sessionID) = 0;
  // Carries out a read request in the store's physical order (Status 0 read, 1 before the
  // first record, 2 after the last, 3 no such record).
  virtual void ReadRecord(TACRRecordReadRequest& request) = 0;
  // Reads record after record in physical order (rgmNext; from the first with BOF) into the
  // request's buffer and calls `take` after each; stops when `take` answers true (the request
  // names that record) or when no record is left (Status says why). A store may keep what
  // finds the next record (its lock, the record's page) from one record to the next, so
  // `take` must not change the table.
  virtual void ReadRecordsOnward(TACRRecordReadRequest& request, const std::function<bool()>& take);
  // Whether ReadRecordsOnward passes over, unread, records that fail the request's Tests (else
  // every record reaches `take`).
  virtual bool SkipsRefusedRecords() const { return false; }
  // 1-based position of the record in physical order, exact or estimated.
  virtual int64_t GetApproxRecNo(const TACRRecordID& recordID, int32_t sessionID) = 0;
  virtual void LoadFromStream(TACRStream& stream);      // nothing
  virtual void SaveToStream(TACRStream& stream);        // nothing
  virtual void AppendRecord(const void* recordBuffer);  // nothing

  // Reading and writing both take the one critical section.
  void Lock(bool write);
  void Unlock();

  int64_t RecordCount = 0;

 private:
  std::recursive_mutex Sync;
};

}  // namespace acr
