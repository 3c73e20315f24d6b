// The set of records that qualify under a cursor's restrictions (filter, range, index
// fields): navigation, record numbers and counts of a restricted cursor run over it.
// Belongs to one cursor and takes no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/ACRArrays.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/tables/ACRRecordID.h"
#include "engine/tables/ACRRecordReadRequest.h"

namespace acr {

class TACRTableData;

class TACRRecordBitmap {
 public:
  // A nil table raises 10425. The set starts empty, sorted, not valid.
  explicit TACRRecordBitmap(TACRTableData* tableData);

  // Valid := value, Collecting := false; false also empties the set and clears WholeTable.
  void SetValid(bool value);
  bool IsValid() const { return Valid; }
  // Growth steps from the table's record count, before a scan fills the set.
  void TuneGrowth();
  int64_t GetCount() const;
  // Position + 1 of the identifier, -1 when absent.
  int64_t GetRecNo(const TACRRecordID& recordID) const;
  // The identifier at recNo - 1; outside the set raises 11326.
  void GetRecordID(TACRRecordID& recordID, int64_t recNo) const;
  // While collecting, adds the identifier and answers true.
  bool Contains(const TACRRecordID& recordID);
  // Appends while the set is built; a repeat of the last identifier of a sorted set raises
  // 11328; a smaller one marks the set unsorted.
  void AddRecord(const TACRRecordID& recordID);
  // At the end, at the start, or right after afterRecordID (11332 when it is absent).
  void InsertRecord(const TACRRecordID& recordID, const TACRRecordID& afterRecordID, bool atEnd,
                    bool atStart);
  // 11327 when absent.
  void DeleteRecord(const TACRRecordID& recordID);
  // Moves over the set for a read request: sets RecordID and Status, reads no record.
  void GetRecord(TACRRecordReadRequest& request) const;

  TACRRecordIDArray RecordIDs;
  TACRTableData* TableData;
  bool Valid = false;
  bool Collecting = false;
  // Built, and every record of the table qualifies: the set holds no identifiers and the
  // cursor reads the table directly.
  bool WholeTable = false;
  // The table's removal mark (TACRTableData::RecordRemovalMark) when the set was made or last
  // rid of the records gone since: while it is the table's, every identifier listed exists,
  // except GoneRecord.
  uint64_t RemovalMark = 0;
  // A gone record the set still lists because the cursor stood on it: a move finds its
  // neighbours from it. It counts as no record.
  bool KeepsGoneRecord = false;
  TACRRecordID GoneRecord;
  // Not built: whether the cursor's restrictions read every record (the cursor may then read
  // its records as it moves forward): 0 not known yet, 1 they do, -1 they do not.
  int8_t ReadsEveryRecord = 0;
  // How such a cursor reads its records (TACRTableData::ReadNextQualifying), worked out for
  // the cursor's ReadFields as they were then: the fields each record's read loads, the fields
  // the reader wants of a record that passes, and whether that takes a second read. An empty
  // list with its flag set stands for every field.
  struct TOnwardPlan {
    bool Made = false;
    std::vector<uint8_t> CursorReadFields;
    std::vector<uint8_t> Tested, Wanted;
    bool TestsAll = false, WantsAll = false, ReadAgain = false;
    // The field of the cursor's OnwardTest the plan was made with (-1: none).
    int32_t OnwardField = -1;
    // The tests the cursor's expressions hand the store, made when a walk starts and kept
    // while the expressions are the same and every test's value still reads as it did
    // (parameters are bound anew between walks): ExpressionTests, for the expressions in
    // TestsOf; AllTests when the expressions are tests through and through.
    bool TestsMade = false, AllTests = false;
    // AllTests, and every one of them is in ExpressionTests (so each value is checked).
    bool AllTestsKept = false;
    const TACRExpression* TestsOf[2] = {nullptr, nullptr};
    std::vector<TACRIntegerFieldTest> ExpressionTests;
    // What a step hands the store when the reader's own test goes first.
    std::vector<TACRIntegerFieldTest> EarlyTests;
    // The record under test, kept from one step to the next; busy while a step uses it. A
    // copy of the plan starts without one.
    struct TScratch {
      TACRMemoryBlock Block;
      int32_t Size = 0;
      bool Busy = false;
      TScratch() = default;
      TScratch(const TScratch&) {}
      TScratch& operator=(const TScratch&) { return *this; }
    } Scratch;
    // Records that passed, read ahead in the lock round of an earlier step (the rest of the
    // walk's row page), handed out one a step while the table's read state key, the cursor's
    // position and the tests' values are still those they were read under; dropped on any
    // other step. A copy of the plan starts without any.
    struct TReadAhead {
      std::vector<uint8_t> Records;  // Count() records of RecordSize bytes
      std::vector<TACRRecordID> IDs;
      size_t Next = 0;
      int32_t RecordSize = 0;
      TACRRecordID After;  // the cursor's record when Next is handed out
      TACRReadStateKey Key;
      const TACRExpression* Of[2] = {nullptr, nullptr};
      bool Pending() const { return Next < IDs.size(); }
      void Clear() {
        IDs.clear();
        Records.clear();
        Next = 0;
      }
      TReadAhead() = default;
      TReadAhead(const TReadAhead&) {}
      TReadAhead& operator=(const TReadAhead&) {
        Clear();
        return *this;
      }
    } ReadAhead;
  } Onward;

 private:
  TACRRecordID LastAdded;
};

}  // namespace acr
