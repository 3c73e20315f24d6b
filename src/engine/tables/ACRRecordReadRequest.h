// The request block through which a table asks its record or index manager for one record.
// Filled and read by one thread (the cursor's); never shared.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/ACRExpression.h"
#include "engine/tables/ACRRecordID.h"

namespace acr {

// How a read request moves.
enum : uint8_t {
  rgmCurrent = 0,  // read the record named by RecordID
  rgmNext = 1,     // the next record (from the first when BOF is set)
  rgmPrior = 2,    // the prior record (from the last when EOF_ is set)
};

// Outcome in Status; anything but rrsRead means no record.
enum : uint8_t {
  rrsRead = 0,
  rrsBOF = 1,
  rrsEOF = 2,
  rrsError = 3,
};

// In memory only (never stored), so it keeps natural alignment.
struct TACRRecordReadRequest {
  int32_t SessionID = -1;  // whose private pages are seen
  uint8_t GetMode = rgmCurrent;
  int32_t IndexID = -1;    // ObjectID of the index whose order next/prior follow; -1 physical order
  TACRRecordID RecordID;   // in: where to read or move from; out: the record read
  void* Buffer = nullptr;  // record buffer that receives the record
  uint8_t BOF = 0;         // in: start from the first record; out: the reader's BOF state
  uint8_t EOF_ = 0;        // in: start from the last record; out: the reader's EOF state
                           // (named with a trailing underscore: EOF is a C library macro)
  uint8_t Status = rrsError;
  // When set: only the fields (by number in the table's layout) marked non-zero here are read
  // (their values kept apart from the record included); a store may leave the others out, as
  // NULL, in Buffer. For readers that look at a few fields of records nobody else sees.
  const std::vector<uint8_t>* Fields = nullptr;
  // When set, for a walk onward (ReadRecordsOnward): a store may pass over, unread, records
  // that fail one of these tests; the caller still tests every record it is given. Each
  // test's field must be among Fields.
  const std::vector<TACRIntegerFieldTest>* Tests = nullptr;
};

// What a read of a table's records gives stays the same while this key reads the same: a
// walk keeps records it read ahead only while it does (TACRTableData::ReadStateKey).
struct TACRReadStateKey {
  uint64_t Parts[3] = {0, 0, 0};
  bool operator==(const TACRReadStateKey& other) const {
    return Parts[0] == other.Parts[0] && Parts[1] == other.Parts[1] && Parts[2] == other.Parts[2];
  }
};

}  // namespace acr
