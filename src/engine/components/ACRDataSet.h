// The engine's dataset: the dataset framework's dataset over one engine
// cursor, which a descendant (the table or query component) makes in
// CreateHandle. It attaches to a database component through its session,
// maps the framework's record buffers, bookmarks and navigation onto the
// cursor, converts field values between the framework's formats and the
// engine's, edits records with the database's record events, and keeps the
// cursor's filter in step with its own. Used by one thread at a time (the
// caller's); only the process-wide dataset list is shared.
//
// Record buffer (the cursor's layout, R = the record data size):
//   0 .. R-1     record data: the null bitmap, then each field at its offset
//   R .. R+5     bookmark: the record identifier (page number, item number)
//   R+6          bookmark flag: 0 current, 1 before first, 2 after last, 3 inserted
//   R+7 ..       calculated and lookup fields, each at its framework offset:
//                one byte (1: has a value), then the value
// A bookmark is 7 bytes; only the first 6 (the identifier) carry anything.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/ACRAdvFieldDefs.h"
#include "engine/components/ACRDatabase.h"
#include "engine/components/ACRLocalBLOBStream.h"
#include "engine/tables/ACRConstraintDefs.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRFieldDefs.h"
#include "engine/tables/ACRIndexDefs.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/IndexDefs.h"

namespace acr {

class TACRBlobStream;
class TACRExpression;

// Why a dataset keeps its database component attached (DBFlags bits).
enum TACRDBFlag : uint8_t {
  dbfOpened = 0,
  dbfPrepared = 1,
  dbfExecuting = 2,
  dbfTableOperation = 3,
  dbfIndexDefs = 5,
  dbfProvider = 10
};

class TACRDataSet : public db::TDataSet, public TACRCursorOwner {
 public:
  explicit TACRDataSet(db::TComponent* owner = nullptr, std::string name = {});
  // Closes and leaves the dataset list.
  ~TACRDataSet() override;

  // --- Properties -------------------------------------------------------------------
  const std::string& SessionName() const { return SessionName_; }
  void SetSessionName(const std::string& value);
  const std::string& DatabaseName() const { return DatabaseName_; }
  // Refused while a database is attached; InMemory follows the registry.
  void SetDatabaseName(const std::string& value);
  bool InMemory() const { return InMemory_; }
  // True also names the "MEMORY" database.
  void SetInMemory(bool value);
  // No changes through this dataset; forced on by a read-only database or cursor.
  bool ReadOnly = false;
  bool StoreDefs = false;
  // The engine's version text, "4.97 ".
  static std::string CurrentVersion();
  TACRDatabase* Database() const { return Database_; }
  TACRCursor* Cursor() const { return Cursor_.get(); }
  uint16_t DBFlags() const { return DBFlags_; }

  // --- Definitions, loaded from the cursor when the dataset opens ----------------------
  TACRFieldDefs EngineFieldDefs;
  TACRIndexDefs EngineIndexDefs;
  TACRAdvFieldDefs AdvFieldDefs;
  TACRForeignKeyDefs ForeignKeyDefs;
  TACRConstraintDefs ConstraintDefs;
  db::TIndexDefs IndexDefs;
  // What a restructure builds the new table from; closing keeps them.
  db::TIndexDefs RestructureIndexDefs;
  TACRAdvFieldDefs RestructureAdvFieldDefs;
  TACRForeignKeyDefs RestructureForeignKeyDefs;

  // --- Attachment ----------------------------------------------------------------------
  // Closes the dataset (the database component detaches its datasets this way).
  virtual void Disconnect();
  // Sets or clears one reason to keep the database attached: the first reason
  // attaches (11245 with the cause when the database cannot be opened), the
  // last one gives the database back.
  virtual void SetDBFlag(TACRDBFlag flag, bool value);

  // --- For the SQL layer ---------------------------------------------------------------
  TACRRecordID GetCurrentRecordID() const;
  // The cursor takes the expression (a condition pushed down to it).
  void SetConditionExpression(TACRExpression* expression);
  // Restricts the cursor to `fields` (renamed by the non-empty `names`) and
  // reopens on the same cursor; nothing happens for the fields already shown.
  void SetProjection(const std::vector<std::string>& fields, const std::vector<std::string>& names);
  void BeginRead();
  void EndRead();
  // A field of the active record as an engine value (an empty BLOB reads as
  // null of the field's type); and an engine value into it.
  void GetFieldValue(TACRVariant& value, int32_t fieldNo);
  void SetFieldValue(const TACRVariant& value, int32_t fieldNo);
  // Every record the cursor shows, without the record events.
  void DeleteAllRecords();
  void UpdateAllRecords(const std::vector<std::string>& fields, const std::vector<TACRVariant*>& values);
  void RefreshIndexDefs(TACRCursor& cursor) override;
  // An event counts as assigned while the dataset is attached to a database whose handler is set.
  bool IsBeforeInsertRecordAssigned() const { return Database_ != nullptr && Database_->BeforeInsertRecord; }
  bool IsAfterInsertRecordAssigned() const { return Database_ != nullptr && Database_->AfterInsertRecord; }
  bool IsBeforeUpdateRecordAssigned() const { return Database_ != nullptr && Database_->BeforeUpdateRecord; }
  bool IsAfterUpdateRecordAssigned() const { return Database_ != nullptr && Database_->AfterUpdateRecord; }
  bool IsBeforeDeleteRecordAssigned() const { return Database_ != nullptr && Database_->BeforeDeleteRecord; }
  bool IsAfterDeleteRecordAssigned() const { return Database_ != nullptr && Database_->AfterDeleteRecord; }
  bool IsBeforeExecuteSQLAssigned() const { return Database_ != nullptr && Database_->BeforeExecuteSQL; }
  bool IsAfterExecuteSQLAssigned() const { return Database_ != nullptr && Database_->AfterExecuteSQL; }

  // --- Framework operations --------------------------------------------------------------
  void SetActive(bool value) override;
  bool GetFieldData(db::TField& field, void* buffer) override;
  void SetFieldData(db::TField& field, const void* buffer) override;
  std::unique_ptr<db::TBlobStream> CreateBlobStream(db::TField& field, db::TBlobStreamMode mode) override;
  void WriteBlobBytes(db::TField& field, const void* data, size_t size) override;
  db::TRecordBuffer GetActiveRecordBuffer() override;
  bool GetCurrentRecord(db::TRecordBuffer buffer) override;
  bool GetIsIndexField(const db::TField& field) override;
  void CloseBlob(db::TField& field) override;
  bool BookmarkValid(const db::TBookmark& bookmark) override;
  int32_t CompareBookmarks(const db::TBookmark& b1, const db::TBookmark& b2) override;

 protected:
  // What a descendant supplies: the cursor (nullptr: none).
  virtual std::unique_ptr<TACRCursor> CreateHandle() { return nullptr; }
  virtual void DestroyHandle();
  virtual void CheckMasterRange() {}

  // Opening and closing.
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() const override { return Cursor_ != nullptr; }
  bool GetCanModify() const override { return !ReadOnly; }
  // Loads every definition from the cursor.
  void LoadDefsFromCursor();
  // IndexFieldNos and KeySize of the cursor's current index (10325 when it has no definition).
  void BuildIndexFieldMap();
  void LimitIntegerFields();

  // Buffers and navigation.
  db::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(db::TRecordBuffer& buffer) override;
  db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(db::TRecordBuffer buffer) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void GetBookmarkData(db::TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(db::TRecordBuffer buffer, const uint8_t* data) override;
  db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer buffer) override;
  void SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag value) override;
  void InternalInitRecord(db::TRecordBuffer buffer) override;
  void InitRecord(db::TRecordBuffer buffer) override;
  void ClearCalcFields(db::TRecordBuffer buffer) override;
  // Failures of the cursor raise; a count or number is never made up.
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  void SetRecNo(int32_t value) override;
  void InternalRefresh() override;

  // Editing.
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalPost() override;
  void InternalAddRecord(db::TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;

  // Filters, find and locate.
  void ActivateFilter(const std::string& text, db::TFilterOptions options) override;
  void DeactivateFilter() override;
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& text) override;
  void SetFilterOptions(db::TFilterOptions options) override;
  void SetOnFilterRecord(db::TFilterRecordEvent handler) override;
  bool FindRecord(bool restart, bool goForward) override;
  bool LocateRecord(std::string_view keyFields, const db::TDBValues& keyValues,
                    db::TLocateOptions options) override;

  // The record data size R of the cursor's layout.
  int32_t RecordDataSize() const;
  // The cursor, or `code` ("Nil pointer occured") when there is none.
  TACRCursor& CheckCursor(int32_t code) const;

  std::unique_ptr<TACRCursor> Cursor_;
  // Held over a close and reopen that keeps the cursor (a projection).
  bool KeepCursor = false;
  TACRDatabase* Database_ = nullptr;
  int32_t IndexFieldCount = 0;
  std::vector<int16_t> IndexFieldNos;
  int32_t KeySize = 0;
  // The six key buffers of the table component (lookup, range start and end,
  // current range start and end, save) and the one field writes go to in the
  // set-key state.
  std::vector<void*> KeyBuffers;
  void* KeyBuffer = nullptr;
  bool CursorPositioned = false;
  bool RecordInCursorBuffer = false;

 private:
  friend class TACRBlobStream;
  friend class TACRAppendRun;
  // A data field's value in the framework's format (nullptr: NULL) into record buffer `rb`
  // in the engine's format; `fieldNo` counts the cursor's fields from 0.
  void StoreFieldValue(TACRCursor& c, int32_t fieldNo, const void* value, db::TRecordBuffer rb);
  // Stores the cursor's record buffer (inserted or changed); a failure raises the dataset's
  // error, in the cursor's own words where it refused.
  static void PostCursorRecord(TACRCursor& c, bool inserting);
  // The record values for the events.
  void ReadRecordValues(TACRArrayOfTACRVariant& values);
  static void ClearValues(TACRArrayOfTACRVariant& values);
  bool InsertEventsAssigned() const;
  bool UpdateEventsAssigned() const;
  bool DeleteEventsAssigned() const;
  // The cursor's filter callback.
  bool AcceptRecord(const void* buffer);
  void InstallFilterCallback();
  void FreeKeyBuffers();
  // The record after `record` in the cursor's order, else the one before it.
  std::optional<TACRRecordID> NeighbourOf(db::TRecordBuffer record);
  // BLOB streams of this dataset still open on the cursor.
  TACRStream* OpenBlob(db::TField& field, db::TBlobStreamMode mode);
  void CloseWrapper(TACRBlobStream& wrapper);
  void ReadBlobValue(int32_t fieldNo, TACRVariant& value);
  void WriteBlobValue(int32_t fieldNo, const TACRVariant& value);
  // Made when the dataset opens, from the cursor's field layout; the layout changes only
  // when the cursor is opened or projected, and both reopen the dataset.
  void PlanFieldReads();

  // How a data field (by FieldNo - 1) reads from a record buffer when the framework takes its
  // stored bytes as they are: its null bit and its bytes. Size 0: through the general read.
  struct TFieldRead {
    int32_t NullBit = 0;
    int32_t Offset = 0;
    int32_t Size = 0;
  };
  std::vector<TFieldRead> FieldReads;
  // The cursor the plan was made from: another cursor reads through the general read.
  const TACRCursor* FieldReadsCursor = nullptr;

  std::string SessionName_;
  std::string DatabaseName_;
  bool InMemory_ = false;
  uint16_t DBFlags_ = 0;
  db::TRecordBuffer FilterBuffer_ = nullptr;
  void* OldRecordBuffer_ = nullptr;
  TACRArrayOfTACRVariant OldValues, NewValues;
  bool FieldWritten = false;
  std::vector<TACRBlobStream*> Wrappers;
};

// The stream CreateBlobStream answers: a BLOB field of the active record,
// through the cursor's stream. Destroying it stores a written value in the
// record and tells the field of the change. Used by the dataset's thread.
class TACRBlobStream : public db::TBlobStream, public TACRBlobStreamWrapper {
 public:
  // 10106 for a write on a read-only dataset, 11633 for a field of another kind of dataset.
  TACRBlobStream(db::TField& field, db::TBlobStreamMode mode);
  ~TACRBlobStream() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;
  void CursorStreamDropped() override { Inner = nullptr; }

 private:
  friend class TACRDataSet;
  TACRStream& CheckInner() const;

  db::TField& Field;
  TACRDataSet& DataSet;
  TACRStream* Inner = nullptr;
  bool Modified = false;
};

}  // namespace acr
