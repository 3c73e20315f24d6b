// The dataset: a window of record buffers over a descendant's records, with
// its states, navigation, bookmarks, editing in a fixed order of events and
// internal calls, filters, locate and lookup, fields and the notification of
// its data sources. A descendant supplies the records through the protected
// virtual operations (InternalOpen, GetRecord, InternalPost, ...).
// One thread at a time; a dataset and its fields, sources and links share it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/BlobStream.h"
#include "platform/dataset/Component.h"
#include "platform/dataset/DBError.h"
#include "platform/dataset/DBTypes.h"
#include "platform/dataset/DBValue.h"
#include "platform/dataset/Field.h"
#include "platform/dataset/FieldDefs.h"

namespace db {

class TDataSource;
class TDataSet;

// A compiled filter text, evaluated with the dataset in the filter state over
// the candidate record (its fields read that record).
class TFilterExpression {
 public:
  virtual ~TFilterExpression() = default;
  virtual bool Matches(TDataSet& dataSet) = 0;
};

// Turns a filter text into an expression, raising when the text does not
// parse. The framework evaluates no expressions itself: a higher layer
// installs its compiler at start-up (before any dataset filters by text).
using TFilterCompiler =
    std::function<std::unique_ptr<TFilterExpression>(TDataSet&, const std::string& text, TFilterOptions)>;
void SetFilterCompiler(TFilterCompiler compiler);

using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

// A descendant must close itself in its own destructor: the base cannot call
// the descendant's operations any more when it is destroyed.
class TDataSet : public TComponent {
 public:
  explicit TDataSet(std::string name = {}, TComponent* owner = nullptr);
  ~TDataSet() override;

  // --- State --------------------------------------------------------------
  TDataSetState State() const { return state_; }
  bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
  virtual void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool IsEmpty() const { return record_count_ == 0; }
  bool Modified() const { return modified_; }
  bool CanModify() const { return GetCanModify(); }
  void CheckActive() const;
  void CheckInactive() const;
  virtual void CheckBrowseMode();

  // --- Fields ---------------------------------------------------------------
  TFields& Fields() { return fields_; }
  TFieldDefs& FieldDefs() { return field_defs_; }
  TField& FieldByName(std::string_view name) const { return fields_.FieldByName(name); }
  TField* FindField(std::string_view name) const { return fields_.FindField(name); }
  TField* FieldByNumber(int32_t fieldNo) const { return fields_.FieldByNumber(fieldNo); }
  // The fields of a ";"-separated list, in order; an unknown name raises.
  std::vector<TField*> GetFieldList(std::string_view names) const;
  // Adds a calculated or lookup field (the dataset must be closed); data
  // fields come from the field definitions when the dataset opens.
  TField* AddField(std::unique_ptr<TField> field);

  // --- Navigation -------------------------------------------------------------
  void First() { FillFromEnd(true); }
  void Last() { FillFromEnd(false); }
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int32_t MoveBy(int32_t distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  int32_t RecordCount() { return GetRecordCount(); }
  int32_t RecNo() { return GetRecNo(); }
  void RecNo(int32_t value) { SetRecNo(value); }
  void Refresh();
  // Rebuilds the window around the cursor's record (see TResyncModeItem).
  virtual void Resync(TResyncMode mode);
  virtual bool Locate(std::string_view keyFields, const TDBValues& keyValues, TLocateOptions options);
  // The values of `resultFields` (one per name) of the first record whose key
  // fields equal the values; the current record does not move. Empty: none found.
  virtual TDBValues Lookup(std::string_view keyFields, const TDBValues& keyValues,
                           std::string_view resultFields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return found_; }

  // --- Bookmarks ----------------------------------------------------------------
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  virtual int32_t CompareBookmarks(const TBookmark& b1, const TBookmark& b2);

  // --- Editing --------------------------------------------------------------------
  void Append();
  void Insert();
  void Edit();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Lets the data links write pending control values into the fields.
  void UpdateRecord();
  // A new record whose fields take `values` in field order (a null value
  // clears the field, fields past the values keep their initial values),
  // stored at once through InternalAddRecord with the post events: after the
  // last record (Append) or before the current one (Insert).
  void AppendRecord(const TDBValues& values) { AddRecord(values, true); }
  void InsertRecord(const TDBValues& values) { AddRecord(values, false); }
  // Copies the record the dataset stands on into `buffer`; false when there
  // is none. The base has no records of its own to read.
  virtual bool GetCurrentRecord(TRecordBuffer) { return false; }

  // --- Filters ----------------------------------------------------------------------
  const std::string& Filter() const { return filter_text_; }
  void Filter(const std::string& text) { SetFilterText(text); }
  bool Filtered() const { return filtered_; }
  void Filtered(bool value) { SetFiltered(value); }
  TFilterOptions FilterOptions() const { return filter_options_; }
  void FilterOptions(TFilterOptions options) { SetFilterOptions(options); }
  const TFilterRecordEvent& OnFilterRecord() const { return on_filter_record_; }
  void OnFilterRecord(TFilterRecordEvent handler) { SetOnFilterRecord(std::move(handler)); }

  // --- Data sources -------------------------------------------------------------------
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }
  // The source this dataset follows as a detail (master-detail), if any.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // True when `source` is this dataset's source or follows this dataset, directly or not.
  bool IsLinkedTo(const TDataSource* source) const;
  virtual void DataEvent(TDataEvent event, TField* field = nullptr);

  // --- Field data (the descendant's record formats) -------------------------------------
  virtual bool GetFieldData(TField& field, void* buffer) = 0;
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  virtual std::unique_ptr<TBlobStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
  // Replaces a BLOB field's value with `size` bytes: through a write stream unless the
  // descendant can put them in place at once.
  virtual void WriteBlobBytes(TField& field, const void* data, size_t size);
  // The buffer field access uses in the current state (nullptr when none).
  virtual TRecordBuffer GetActiveRecordBuffer();
  TRecordBuffer ActiveBuffer() const;
  int32_t CalcFieldsSize() const { return calc_fields_size_; }
  // Whether `field` is one of the fields of the current index (the base has none).
  virtual bool GetIsIndexField(const TField&) { return false; }
  // Ends the descendant's work on a BLOB field of the active record: a value
  // written through a stream still open is stored in the record. Called for
  // every BLOB field before a record is posted.
  virtual void CloseBlob(TField&) {}

  // --- Events ------------------------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
      AfterScroll, BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;
  bool AutoCalcFields = true;

 protected:
  // --- What a descendant supplies ---------------------------------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  // False after InternalOpen: the dataset stays closed without an error.
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalDelete() = 0;
  // Stores the active buffer; the base checks required fields.
  virtual void InternalPost();
  // Stores `buffer` as a new record (AppendRecord, InsertRecord) and leaves
  // the cursor on it, as InternalPost does for an inserted record.
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual void ClearCalcFields(TRecordBuffer) {}
  virtual bool GetCanModify() const { return true; }
  virtual int32_t GetRecordCount() { return -1; }
  virtual int32_t GetRecNo() { return -1; }
  virtual void SetRecNo(int32_t) {}

  // The framework's steps a descendant may extend.
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void CalculateFields(TRecordBuffer buffer);
  virtual bool FindRecord(bool restart, bool goForward);
  // Finds the first matching record with the cursor (state and window are
  // left to the caller); the base scans the records from the first.
  virtual bool LocateRecord(std::string_view keyFields, const TDBValues& keyValues, TLocateOptions options);
  virtual void SetFiltered(bool value);
  virtual void SetFilterText(const std::string& text);
  virtual void SetFilterOptions(TFilterOptions options);
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);
  // Makes `text` the active filter; raising leaves the previous one in force.
  // The base compiles it with the installed compiler.
  virtual void ActivateFilter(const std::string& text, TFilterOptions options);
  virtual void DeactivateFilter();
  virtual void DoOnNewRecord();
  void DoBeforeScroll();
  void DoAfterScroll();

  // --- Helpers for descendants ----------------------------------------------------------------
  // Data fields from the field definitions (kept apart from added calculated
  // fields, and destroyed again by DestroyFields).
  void CreateFields();
  void DestroyFields();
  // Gives data fields their numbers and calculated fields their offsets.
  void BindFields(bool binding);
  void SetState(TDataSetState value);
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void SetModified(bool value) { modified_ = value; }
  // For a descendant's own FindRecord.
  void SetFound(bool value) { found_ = value; }
  void CursorPosChanged() { current_record_ = -1; }
  void UpdateCursorPos();
  void SetCurrentRecord(int32_t index);
  void GetCalcFields(TRecordBuffer buffer);
  // True when the record in `buffer` passes the filter text and OnFilterRecord
  // (always while not Filtered); evaluated in the filter state, which is restored.
  bool FilterAccepts(TRecordBuffer buffer);
  void SetBufferCount(int32_t value);
  int32_t BufferCount() const { return buffer_count_; }
  // The window holds as many records as the largest request of a data link
  // of this dataset's sources (at least one).
  void UpdateBufferCount();
  int32_t ActiveRecord() const { return active_record_; }
  int32_t CurrentRecord() const { return current_record_; }
  int32_t BufferedRecordCount() const { return record_count_; }
  TRecordBuffer Buffer(int32_t index) const { return buffers_[static_cast<size_t>(index)]; }
  TRecordBuffer TempBuffer() const { return buffers_.empty() ? nullptr : buffers_.back(); }
  TRecordBuffer CalcBuffer() const { return calc_buffer_; }
  TRecordBuffer FilterBuffer() const { return filter_buffer_; }
  int32_t BookmarkSize = 0;

 private:
  friend class TDataSource;
  friend class TDataLink;
  void DoOpen();
  void DoClose();
  void AllocateBuffers();
  void FreeBuffers();
  void ClearBuffers();
  void ActivateBuffers();
  void MoveBuffer(int32_t from, int32_t to);
  bool GetNextRecord();
  bool GetPriorRecord();
  int32_t GetNextRecords();
  int32_t GetPriorRecords();
  void BeginInsertAppend();
  // The new record's buffer in the window: after the last record, or in the
  // active record's place.
  void PrepareAppendBuffer();
  void PrepareInsertBuffer();
  void EndInsertAppend();
  void AddRecord(const TDBValues& values, bool append);
  void CloseBlobs();
  void RemoveInsertedBuffer();
  void FillFromEnd(bool fromFirst);
  int32_t Scroll(int32_t distance);
  // Runs `body` in a temporary state over `buffer` (the filter buffer in the
  // filter state, else the calculation buffer); both are restored after.
  template <class F>
  auto InTempState(TDataSetState state, TRecordBuffer buffer, F body);
  void CheckCanModify() const;
  void CheckRequiredFields();
  // Runs `op`; on EDatabaseError asks `onError` whether to fail, abort or retry.
  void CheckOperation(void (TDataSet::*op)(), const TDataSetErrorEvent& onError);
  void NotifySources(TDataEvent event, TField* field);

  TDataSetState state_ = dsInactive;
  TFields fields_;
  TFieldDefs field_defs_;
  std::vector<TField*> default_fields_;  // made at open, destroyed at close
  std::vector<TRecordBuffer> buffers_;   // buffer_count_ window buffers + 1 spare
  int32_t buffer_count_ = 1;
  int32_t record_count_ = 0;
  int32_t active_record_ = 0;
  int32_t current_record_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool found_ = false;
  int32_t calc_fields_size_ = 0;
  // Whether the bound fields include calculated or lookup ones: only binding gives such a
  // field its place in a record, so the fields a record computes are known from then on.
  bool has_calc_fields_ = false;
  TRecordBuffer calc_buffer_ = nullptr;
  TRecordBuffer filter_buffer_ = nullptr;
  std::string filter_text_;
  bool filtered_ = false;
  TFilterOptions filter_options_ = 0;
  TFilterRecordEvent on_filter_record_;
  std::unique_ptr<TFilterExpression> filter_expr_;
  bool insert_dropped_last_ = false;  // the insert pushed the window's last record out
  int32_t disable_count_ = 0;
  bool pending_change_ = false;
  std::vector<TDataSource*> sources_;
};

}  // namespace db
