// A run of records appended to an open dataset, each built straight in a record buffer of
// the run's own and handed to the table as soon as it is complete. A record gets the same
// values, defaults and autoincrement numbers, and so the same stored bytes, as one added
// through the dataset's Append, field setters and Post; what the run leaves out is the
// dataset's work around each record (states, the window of record buffers, field and record
// events), which a caller writing many records in one transaction does not need.
// Used by the dataset's thread, while nothing else uses the dataset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/ACRRecordID.h"
#include "platform/dataset/Field.h"

namespace acr {

class TACRCursor;
class TACRDataSet;

class TACRAppendRun {
 public:
  // The dataset must be open and browsing, writable, and have no handler that a record
  // added through it would call (record events of the database, insert and post events of
  // the dataset, validate and change events of a field): the run raises otherwise.
  explicit TACRAppendRun(TACRDataSet& dataset);
  // A run that did not finish (a failure on the way) leaves the dataset's window as it was.
  ~TACRAppendRun();
  TACRAppendRun(const TACRAppendRun&) = delete;
  TACRAppendRun& operator=(const TACRAppendRun&) = delete;

  // Starts the next record as Append starts it: every field NULL but for the defaults and
  // the autoincrement values. A record started and not posted is dropped.
  void NewRecord();
  // The values, converted as the field's own setters convert them: a value out of an
  // integer field's range raises the field's error, text longer than a string field is cut
  // at a character boundary. Each takes a data field of the dataset of its kind (an
  // integer, Boolean, date-time, string or BLOB field) and raises for any other.
  void SetInteger(db::TField& field, int64_t value);
  void SetBoolean(db::TField& field, bool value);
  void SetDateTime(db::TField& field, db::TDateTime value);
  void SetString(db::TField& field, std::string_view value);
  void SetBlob(db::TField& field, const void* data, size_t size);
  // As SetBlob, but the bytes are lent, not copied, where the field takes its value at once
  // and the table writes values away as it stores records (else they are copied as SetBlob
  // copies them): the caller keeps them, unchanged, until the record is posted or dropped (by Post, by the
  // next NewRecord, or by Finish or the run's end, whichever comes first).
  void LendBlob(db::TField& field, const void* data, size_t size);
  // Stores the record; a refusal raises as the dataset's Post raises it.
  void Post();
  // Ends the run: the dataset shows the last record posted, as after its own Post.
  void Finish();

 private:
  // How a data field's value goes into the record, made at the field's first value.
  struct TFieldPlan {
    const db::TField* Field = nullptr;  // the field it was made for
    int32_t No = 0;                     // the cursor's field number
    int32_t TableNo = 0;                // the field's null bit
    int32_t Offset = 0;
    // A value of this many bytes is stored as it is given (an integer or Boolean column
    // stores the framework's bytes, a date-time column its time stamp); 0: through the
    // dataset's conversion.
    int32_t Size = 0;
    // An ANSI text column: the bytes it holds before its terminator; 0: through the
    // dataset's conversion.
    int32_t TextRoom = 0;
    db::TFieldType Type = db::ftUnknown;  // the field's, which an open dataset keeps
    bool Blob = false;                    // a BLOB field of the framework's
  };
  // The plan of a field of a record being built.
  const TFieldPlan& PlanOf(const db::TField& field) {
    if (!Building) NotBuilding();
    const auto at = static_cast<size_t>(field.FieldNo() - 1);
    if (at < Plans.size() && Plans[at].Field == &field) return Plans[at];
    return MakePlan(field);
  }
  const TFieldPlan& MakePlan(const db::TField& field);
  [[noreturn]] void NotBuilding() const;
  void Store(const TFieldPlan& plan, const void* value, int32_t size);
  void PutBlob(db::TField& field, const void* data, size_t size, bool lend);
  // Releases the BLOB values of the record being built (a posted one's went to the table).
  void DropRecordBlobs();

  TACRDataSet& DataSet;
  TACRCursor& Cursor;
  void* Buffer = nullptr;  // the run's record buffer, in the cursor's layout
  int32_t TrailerOffset = 0;       // of the record's bookmark and flag in the buffer
  std::vector<int32_t> BlobSlots;  // offsets of the record's BLOB slots
  std::string Text;        // a string value in the framework's format
  std::vector<TFieldPlan> Plans;  // by the field's FieldNo - 1
  int32_t Posted = 0;
  TACRRecordID LastPosted;
  bool Building = false;
  bool Finished = false;
  void* SavedBuffer = nullptr;  // the cursor's buffer before the run
};

}  // namespace acr
