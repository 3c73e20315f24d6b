/*
 * Keeps an ordered list of record IDs for one table and answers membership, position and
 * navigation queries from it. IDs arrive through AddRecord or InsertRecord, and the sorted flag
 * they maintain decides how later lookups by ID search the list. Navigation through GetRecord
 * works only while the map is marked valid; marking it invalid empties it ready for refilling.
 */
#include "engine/tables/ACRRecordBitmap.h"

#include <algorithm>

#include "engine/foundation/ACRExcept.h"
#include "engine/tables/ACRTableData.h"

namespace acr {
namespace {

constexpr const char* kNoRecord = "Record does not exist, ID = %d, %d";

TACRTableData* CheckTable(TACRTableData* tableData) {
  if (tableData == nullptr) throw EACRException::CreateFmt(10425, "Nil pointer occured", {});
  return tableData;
}

}  // namespace

// CheckTable runs in the initialiser list, so a null table throws before the body reads the
// comparison settings from it. The empty list starts out sorted.
TACRRecordBitmap::TACRRecordBitmap(TACRTableData* tableData)
    : RecordIDs(0, 10, 100), TableData(CheckTable(tableData)) {
  RecordIDs.IsSorted = true;
  RecordIDs.CompareByPageNo = tableData->CompareRecordIDsByPageNo;
  RecordIDs.CompareAsInt64 = tableData->CompareRecordIDsAsInt64;
}

// Either value ends collecting, but only false discards the contents. The sorted flag must be
// restored there, since an earlier out-of-order add or insert may have cleared it.
void TACRRecordBitmap::SetValid(bool value) {
  Valid = value;
  Collecting = false;
  if (!value) {
    WholeTable = false;
    KeepsGoneRecord = false;
    ReadsEveryRecord = 0;
    Onward.Made = false;
    Onward.ReadAhead.Clear();
    RecordIDs.SetSize(0);
    RecordIDs.IsSorted = true;
  }
}

// Scales list growth to the table: 50,000 records give n = 5,000, so AllocBy is 50 and MaxAllocBy
// 5,000. Below ten records the division yields 0 and n becomes 1,000.
void TACRRecordBitmap::TuneGrowth() {
  int64_t n = TableData->InternalGetRecordCount() / 10;
  if (n <= 0) n = 1000;
  n = std::min<int64_t>(n, INT32_MAX);
  RecordIDs.AllocBy = static_cast<int32_t>(std::max<int64_t>(10, n / 100));
  RecordIDs.MaxAllocBy = static_cast<int32_t>(n);
}

int64_t TACRRecordBitmap::GetCount() const { return RecordIDs.ItemCount; }

// Record numbers start at 1; -1 means the ID is not listed.
int64_t TACRRecordBitmap::GetRecNo(const TACRRecordID& recordID) const {
  int32_t i = RecordIDs.IndexOf(recordID);
  return i < 0 ? -1 : int64_t{i} + 1;
}

void TACRRecordBitmap::GetRecordID(TACRRecordID& recordID, int64_t recNo) const {
  if (recNo < 1 || recNo > RecordIDs.ItemCount) {
    throw EACRException::CreateFmt(11326, "Invalid item number - ItemNo = %d, ItemCount = %d",
                                   {recNo - 1, RecordIDs.ItemCount});
  }
  recordID = RecordIDs.Items[recNo - 1];
}

bool TACRRecordBitmap::Contains(const TACRRecordID& recordID) {
  // While collecting, a test adds the ID and succeeds, so this call can change the map and throw
  // as AddRecord does.
  if (Collecting) {
    AddRecord(recordID);
    return true;
  }
  return RecordIDs.IndexOf(recordID) >= 0;
}

void TACRRecordBitmap::AddRecord(const TACRRecordID& recordID) {
  if (RecordIDs.ItemCount > 0 && RecordIDs.IsSorted) {
    // While the list is sorted, LastAdded is its upper bound, so one comparison tells whether
    // appending keeps the order.
    int32_t order = RecordIDs.CompareRecordIDs(recordID, LastAdded);
    if (order == 0) {
      throw EACRException::CreateFmt(11328, "Error adding record to record map - duplicate record ID = %d %d",
                                     {recordID.PageNo, recordID.PageItemNo});
    }
    RecordIDs.Append(recordID);
    if (order > 0)
      LastAdded = recordID;
    else
      RecordIDs.IsSorted = false;  // membership tests now search linearly
    return;
  }
  if (RecordIDs.ItemCount == 0) LastAdded = recordID;
  RecordIDs.Append(recordID);
}

void TACRRecordBitmap::InsertRecord(const TACRRecordID& recordID, const TACRRecordID& afterRecordID,
                                    bool atEnd, bool atStart) {
  if (atEnd) {
    RecordIDs.IsSorted = false;
    RecordIDs.Append(recordID);
    return;
  }
  if (atStart) {
    RecordIDs.IsSorted = false;
    RecordIDs.Insert(0, recordID);
    return;
  }
  int32_t i = RecordIDs.IndexOf(afterRecordID);
  if (i < 0)
    throw EACRException::CreateFmt(11332, kNoRecord, {afterRecordID.PageNo, afterRecordID.PageItemNo});
  // Cleared only after the lookup, which can still use the order, and after the throw, so a failed
  // insert changes nothing.
  RecordIDs.IsSorted = false;
  RecordIDs.Insert(i + 1, recordID);
}

void TACRRecordBitmap::DeleteRecord(const TACRRecordID& recordID) {
  int32_t i = RecordIDs.IndexOf(recordID);
  if (i < 0) throw EACRException::CreateFmt(11327, kNoRecord, {recordID.PageNo, recordID.PageItemNo});
  // Removing an item cannot disturb the order, so the sorted flag stays.
  RecordIDs.Delete(i);
}

void TACRRecordBitmap::GetRecord(TACRRecordReadRequest& r) const {
  const int32_t count = RecordIDs.ItemCount;
  if (!Valid) {
    r.Status = rrsError;
    return;
  }
  // An empty map reports the end in every mode, even when moving backwards.
  if (count == 0) {
    r.Status = rrsEOF;
    return;
  }
  auto give = [&](int32_t i) {
    r.RecordID = RecordIDs.Items[i];
    r.Status = rrsRead;
  };
  if (r.BOF) {
    if (r.GetMode == rgmNext)
      give(0);
    else
      r.Status = r.GetMode == rgmPrior ? rrsBOF : rrsError;
    return;
  }
  if (r.EOF_) {
    if (r.GetMode == rgmPrior)
      give(count - 1);
    else
      r.Status = r.GetMode == rgmNext ? rrsEOF : rrsError;
    return;
  }
  int32_t i = RecordIDs.IndexOf(r.RecordID);
  if (i < 0) {
    r.Status = rrsError;
    return;
  }
  switch (r.GetMode) {
    case rgmNext:
      // With three records and i = 2, i + 1 is not below 3, so the end is reported and RecordID
      // keeps its value.
      if (i + 1 < count)
        give(i + 1);
      else
        r.Status = rrsEOF;
      break;
    case rgmPrior:
      if (i > 0)
        give(i - 1);
      else
        r.Status = rrsBOF;
      break;
    default:
      // Other modes merely confirm that the current record is listed.
      r.Status = rrsRead;
  }
}

}  // namespace acr
