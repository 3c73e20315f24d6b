// A dataset over an in-memory vector of rows, to prove the framework before
// the engine's datasets exist. Record buffer: per field one "has value" byte
// and the field's framework-format data; then the 4-byte row id (bookmark),
// the bookmark flag and the calculated-field area. BLOB values live beside
// the buffers. Internal calls are written to Log.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"

namespace dbtest {

using namespace db;

// Rows is the stored table, and a record buffer holds a working copy of one row. GetRecord moves
// the cursor (pos_, gap_, lost_) and has Fill copy the row into the buffer; edits touch only that
// buffer and its entry in blobs_, until InternalPost writes them back through MakeRow. Rows are
// identified by Id rather than index, so a bookmark still finds its row after inserts and deletes
// have shifted the vector.
class TVectorDataSet : public TDataSet {
 public:
  struct Column {
    std::string Name;
    TFieldType Type;
    int32_t Size = 0;
    bool Required = false;
  };
  struct Row {
    int32_t Id = 0;
    std::vector<uint8_t> Data;
    std::map<int32_t, std::string> Blobs;
  };

  explicit TVectorDataSet(std::vector<Column> columns, std::string name = "Test")
      : TDataSet(std::move(name)), Columns(std::move(columns)) {}
  // Close has to run here, while the overrides of this class still exist: in the base destructor a
  // virtual call would no longer reach InternalClose.
  ~TVectorDataSet() override { Close(); }

  std::vector<Column> Columns;
  std::vector<Row> Rows;
  std::vector<std::string> Log;
  bool ReadOnly = false;
  bool StayClosed = false;  // InternalOpen opens nothing

  // Appends rows through the dataset itself (it must be open): one value per column.
  void AddRows(const std::vector<std::vector<TDBValue>>& rows) {
    for (const auto& r : rows) {
      Append();
      for (size_t i = 0; i < r.size(); ++i) Fields()[static_cast<int32_t>(i)].Value(r[i]);
      Post();
    }
    // Drops the calls made while filling, so a test sees only what it causes afterwards.
    Log.clear();
  }

  // Walks the dataset with First and Next, so it moves the cursor and leaves it at Eof.
  std::vector<std::string> Column0() {
    std::vector<std::string> out;
    for (First(); !Eof(); Next()) out.push_back(Fields()[0].AsString());
    return out;
  }

  // Returns whether the field has a value; a null buffer asks only that, without copying.
  bool GetFieldData(TField& field, void* buffer) override {
    TRecordBuffer rb = GetActiveRecordBuffer();
    if (rb == nullptr) return false;
    if (field.FieldKind != fkData) {
      // The 5 skips the row id (4 bytes) and the bookmark flag (1 byte) to reach the calculated
      // area, where a field also starts with its "has value" byte.
      uint8_t* p = rb + recordSize_ + 5 + field.Offset();
      if (p[0] != 0 && buffer != nullptr)
        std::memcpy(buffer, p + 1, static_cast<size_t>(field.GetDataSize()));
      return p[0] != 0;
    }
    int32_t i = field.FieldNo() - 1;
    if (field.IsBlob()) {
      auto it = blobs_[rb].find(i);
      // An empty BLOB counts as null.
      return it != blobs_[rb].end() && !it->second.empty();
    }
    uint8_t* p = rb + offsets_[static_cast<size_t>(i)];
    if (p[0] != 0 && buffer != nullptr) std::memcpy(buffer, p + 1, static_cast<size_t>(field.GetDataSize()));
    return p[0] != 0;
  }

  void SetFieldData(TField& field, const void* buffer) override {
    TRecordBuffer rb = GetActiveRecordBuffer();
    if (rb == nullptr) DatabaseError("No record", Name);
    // Validation comes before the write, so a value it rejects by throwing leaves the buffer
    // unchanged.
    field.Validate(buffer);
    if (field.IsBlob()) {  // only a null comes this way; values go through the stream
      blobs_[rb].erase(field.FieldNo() - 1);
      DataEvent(deFieldChange, &field);
      return;
    }
    uint8_t* p = field.FieldKind != fkData ? rb + recordSize_ + 5 + field.Offset()
                                           : rb + offsets_[static_cast<size_t>(field.FieldNo() - 1)];
    p[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(p + 1, buffer, static_cast<size_t>(field.GetDataSize()));
    // Values written while calculating or filtering are not edits by the user, so they raise no
    // change event.
    if (State() != dsCalcFields && State() != dsFilter) DataEvent(deFieldChange, &field);
  }

  std::unique_ptr<TBlobStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;

  // The number counts from 1 over the rows the filter accepts. If it accepts those at indexes 0, 2
  // and 5, value 2 sets pos_ to 2. A value beyond the last accepted row leaves the cursor where it
  // was.
  void SetRecNo(int32_t value) override {
    CheckBrowseMode();
    DoBeforeScroll();
    std::vector<uint8_t> scratch(static_cast<size_t>(recordSize_ + 5 + CalcFieldsSize()));
    int32_t no = 0;
    for (size_t i = 0; i < Rows.size() && no < value; ++i) {
      Fill(scratch.data(), Rows[i]);
      if (FilterAccepts(scratch.data()) && ++no == value)
        pos_ = static_cast<int32_t>(i), gap_ = lost_ = false;
      // Fill has stored BLOBs under the address of scratch; left there, they would outlive it and
      // could turn up under a later buffer at the same address.
      blobs_.erase(scratch.data());
    }
    Resync(rmCenter);
    DoAfterScroll();
  }

  bool GetCurrentRecord(TRecordBuffer buffer) override {
    if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
    // The cursor may stand elsewhere after the dataset has read ahead, so it is brought to the
    // active record before gmCurrent reads it.
    UpdateCursorPos();
    return GetRecord(buffer, gmCurrent, false) == grOK;
  }
  // The size a caller must allocate for GetCurrentRecord. Once done with such a buffer, the caller
  // passes it to ForgetBuffer.
  int32_t BufferSize() const { return recordSize_ + 5 + CalcFieldsSize(); }
  // Forgets the BLOB values kept for a buffer that is not the dataset's own.
  void ForgetBuffer(TRecordBuffer buffer) { blobs_.erase(buffer); }

  // Asks only whether the row still exists; the filter is not consulted.
  bool BookmarkValid(const TBookmark& b) override {
    if (b.size() != 4) return false;
    int32_t id;
    std::memcpy(&id, b.data(), 4);
    return IndexOfId(id) >= 0;
  }

  // Row order; an invalid bookmark sorts first.
  int32_t CompareBookmarks(const TBookmark& b1, const TBookmark& b2) override {
    auto pos = [&](const TBookmark& b) {
      if (b.size() != 4) return -1;
      int32_t id;
      std::memcpy(&id, b.data(), 4);
      return IndexOfId(id);
    };
    int32_t a = pos(b1), c = pos(b2);
    return a < c ? -1 : (a > c ? 1 : 0);
  }

 protected:
  TRecordBuffer AllocRecordBuffer() override {
    return new uint8_t[static_cast<size_t>(recordSize_ + 5 + CalcFieldsSize())]();
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    // Must go along with the memory, as a new buffer may get the same address and would inherit
    // these BLOBs.
    blobs_.erase(buffer);
    delete[] buffer;
    buffer = nullptr;
  }

  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const Column& c : Columns) FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
  }

  void InternalOpen() override {
    Log.push_back("InternalOpen");
    if (StayClosed) return;
    InternalInitFieldDefs();
    CreateFields();
    BindFields(true);
    offsets_.clear();
    recordSize_ = 0;
    // Lays the data fields out one after another, each with its flag byte: data sizes 4 and 8 give
    // offsets 0 and 5 and a recordSize_ of 14. Lookups use FieldNo() - 1 as the index, so data
    // fields must come in FieldNo order here.
    for (int32_t i = 0; i < Fields().Count(); ++i) {
      TField& f = Fields()[i];
      if (f.FieldKind != fkData) continue;
      offsets_.push_back(recordSize_);
      recordSize_ += 1 + f.GetDataSize();
    }
    BookmarkSize = 4;
    open_ = true;
    pos_ = -1;
    gap_ = lost_ = false;
  }

  void InternalClose() override {
    Log.push_back("InternalClose");
    BindFields(false);
    DestroyFields();
    open_ = false;
  }

  bool IsCursorOpen() const override { return open_; }
  bool GetCanModify() const override { return !ReadOnly; }

  // Stands before the first row, so that the next gmNext lands on index 0; InternalLast likewise
  // stands after the last row for gmPrior.
  void InternalFirst() override { pos_ = -1, gap_ = lost_ = false; }
  void InternalLast() override { pos_ = static_cast<int32_t>(Rows.size()), gap_ = lost_ = false; }

  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    const int32_t n = static_cast<int32_t>(Rows.size());
    // Repeats while the filter rejects rows, moving on in the direction of mode until a row passes
    // or an end is reached.
    for (;;) {
      if (mode == gmCurrent) {
        if (gap_ || lost_ || pos_ < 0 || pos_ >= n) return grError;
      } else if (mode == gmNext) {
        // After a delete the following row has already slid into pos_, so stepping forward would
        // skip it.
        if (!gap_ || lost_) ++pos_;
        gap_ = lost_ = false;
        if (pos_ >= n) {
          pos_ = n;
          return grEOF;
        }
      } else {
        --pos_;
        gap_ = lost_ = false;
        if (pos_ < 0) {
          pos_ = -1;
          return grBOF;
        }
      }
      Fill(buffer, Rows[static_cast<size_t>(pos_)]);
      if (FilterAccepts(buffer)) break;
      // gmCurrent does not move, so looping on a rejected row would never end.
      if (mode == gmCurrent) return grError;
    }
    // The buffer may have held another row before; clearing keeps its calculated values from
    // showing through where GetCalcFields sets nothing.
    ClearCalcFields(buffer);
    GetCalcFields(buffer);
    return grOK;
  }

  void ClearCalcFields(TRecordBuffer buffer) override {
    std::memset(buffer + recordSize_ + 5, 0, static_cast<size_t>(CalcFieldsSize()));
  }

  void InternalSetToRecord(TRecordBuffer buffer) override { InternalGotoBookmark(buffer + recordSize_); }

  void InternalGotoBookmark(const uint8_t* bookmark) override {
    int32_t id;
    std::memcpy(&id, bookmark, 4);
    int32_t i = IndexOfId(id);
    // When the row is gone pos_ keeps its old place, but lost_ makes gmCurrent fail until the
    // cursor moves.
    lost_ = i < 0;
    gap_ = false;
    if (i >= 0) pos_ = i;
  }

  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override {
    std::memcpy(data, buffer + recordSize_, 4);
  }
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override {
    std::memcpy(buffer + recordSize_, data, 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override {
    return static_cast<TBookmarkFlag>(buffer[recordSize_ + 4]);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override {
    buffer[recordSize_ + 4] = value;
  }

  void InternalInitRecord(TRecordBuffer buffer) override {
    std::memset(buffer, 0, static_cast<size_t>(recordSize_));
    // StoreNew hands out ids from 1 upwards, so -1 matches none of its rows until the record is
    // posted.
    int32_t none = -1;
    std::memcpy(buffer + recordSize_, &none, 4);
    blobs_.erase(buffer);
  }

  void InternalEdit() override { Log.push_back("InternalEdit"); }
  // The cursor stands on the record a new one goes before (after the last when appending).
  void InternalInsert() override {
    Log.push_back("InternalInsert");
    // The place is fixed now and used by InternalPost, so cursor moves in between do not change
    // where the row goes.
    insertAt_ = GetBookmarkFlag(ActiveBuffer()) == bfEOF
                    ? static_cast<int32_t>(Rows.size())
                    : std::clamp(pos_, 0, static_cast<int32_t>(Rows.size()));
  }
  void InternalCancel() override { Log.push_back("InternalCancel"); }

  void InternalPost() override {
    Log.push_back("InternalPost");
    TDataSet::InternalPost();
    TRecordBuffer rb = ActiveBuffer();
    if (State() == dsEdit) {
      int32_t id;
      std::memcpy(&id, rb + recordSize_, 4);
      // The row is looked up again by id, since its index may have changed since the edit began.
      int32_t i = IndexOfId(id);
      if (i < 0) DatabaseError("Record was deleted", Name);
      Rows[static_cast<size_t>(i)] = MakeRow(rb, id);
      pos_ = i;
      gap_ = lost_ = false;
    } else {
      StoreNew(rb, insertAt_);
    }
  }

  void InternalAddRecord(TRecordBuffer buffer, bool append) override {
    Log.push_back("InternalAddRecord");
    TDataSet::InternalPost();  // the required fields
    // pos_ may be -1 or the row count here; StoreNew clamps it to a valid insert position.
    StoreNew(buffer, append ? static_cast<int32_t>(Rows.size()) : pos_);
  }

  void CloseBlob(TField& field) override { Log.push_back("CloseBlob " + field.FieldName); }

  void InternalDelete() override {
    Log.push_back("InternalDelete");
    if (pos_ < 0 || pos_ >= static_cast<int32_t>(Rows.size()) || gap_ || lost_)
      DatabaseError("No current record", Name);
    // Deleting index 1 of three rows moves the old index 2 to 1: gmNext then reads index 1 and
    // gmPrior index 0.
    Rows.erase(Rows.begin() + pos_);
    gap_ = true;  // the cursor now stands between the neighbours of the deleted row
  }

  // Counts the rows the filter accepts by filling a scratch buffer from each, without moving the
  // cursor.
  int32_t GetRecordCount() override {
    if (!Active()) return 0;
    int32_t n = 0;
    std::vector<uint8_t> scratch(static_cast<size_t>(recordSize_ + 5 + CalcFieldsSize()));
    for (const Row& r : Rows) {
      Fill(scratch.data(), r);
      n += FilterAccepts(scratch.data()) ? 1 : 0;
      blobs_.erase(scratch.data());
    }
    return n;
  }

  int32_t GetRecNo() override {
    if (State() == dsInsert || IsEmpty()) return -1;
    int32_t id;
    std::memcpy(&id, ActiveBuffer() + recordSize_, 4);
    std::vector<uint8_t> scratch(static_cast<size_t>(recordSize_ + 5 + CalcFieldsSize()));
    int32_t no = 0;
    for (const Row& r : Rows) {
      Fill(scratch.data(), r);
      bool visible = FilterAccepts(scratch.data());
      blobs_.erase(scratch.data());
      no += visible ? 1 : 0;
      // Stops at the active row: its number is the count of accepted rows up to and including it,
      // or -1 if the filter hides it.
      if (r.Id == id) return visible ? no : -1;
    }
    return -1;
  }

 private:
  friend class TVectorBlobStream;
  int32_t IndexOfId(int32_t id) const {
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Rows[i].Id == id) return static_cast<int32_t>(i);
    return -1;
  }
  Row MakeRow(TRecordBuffer buffer, int32_t id) {
    Row row;
    row.Id = id;
    // Only the data part is kept; the bookmark and the calculated fields are produced anew on
    // reading.
    row.Data.assign(buffer, buffer + recordSize_);
    row.Blobs = blobs_[buffer];
    return row;
  }
  void StoreNew(TRecordBuffer buffer, int32_t at) {
    at = std::clamp(at, 0, static_cast<int32_t>(Rows.size()));
    // Ids are not reused, so a bookmark to a deleted row cannot match a newer one.
    Rows.insert(Rows.begin() + at, MakeRow(buffer, nextId_++));
    pos_ = at;
    gap_ = lost_ = false;
  }
  void Fill(TRecordBuffer buffer, const Row& row) {
    std::memcpy(buffer, row.Data.data(), static_cast<size_t>(recordSize_));
    std::memcpy(buffer + recordSize_, &row.Id, 4);
    buffer[recordSize_ + 4] = bfCurrent;
    blobs_[buffer] = row.Blobs;
  }

  std::vector<int32_t> offsets_;
  int32_t recordSize_ = 0;
  bool open_ = false;
  int32_t pos_ = -1;
  bool gap_ = false;   // the record at pos_ was deleted: next is pos_, prior is pos_ - 1
  bool lost_ = false;  // a bookmark went to a record that no longer exists
  int32_t nextId_ = 1;
  int32_t insertAt_ = 0;
  // BLOB values by buffer address, then by field index (FieldNo - 1). Whatever fills a buffer must
  // set its entry, and whatever frees it must erase it.
  std::map<TRecordBuffer, std::map<int32_t, std::string>> blobs_;
};

// Works directly on the BLOB map of one record buffer. It holds a reference to that entry of the
// dataset's blobs_, so it must be destroyed before the entry is erased.
class TVectorBlobStream : public TBlobStream {
 public:
  TVectorBlobStream(std::map<int32_t, std::string>& blobs, int32_t field, TVectorDataSet& ds, TField& f)
      : blobs_(blobs), field_(field), ds_(ds), f_(f) {}
  ~TVectorBlobStream() override {
    // The change is announced once, when the stream is destroyed, however many writes it took.
    if (changed_) ds_.DataEvent(deFieldChange, &f_);
  }
  int64_t Read(void* buffer, int64_t count) override {
    auto it = blobs_.find(field_);
    if (it == blobs_.end()) return 0;
    int64_t n =
        std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(it->second.size()) - pos_));
    std::memcpy(buffer, it->second.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    std::string& s = blobs_[field_];
    // Writing past the end fills the gap with zero bytes: 3 bytes at position 5 of a 2-byte value
    // give 8 bytes, with 2 to 4 zero.
    if (static_cast<int64_t>(s.size()) < pos_ + count) s.resize(static_cast<size_t>(pos_ + count));
    std::memcpy(s.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    changed_ = true;
    return count;
  }
  int64_t Seek(int64_t offset, int origin) override {
    // Origin 0 counts from the start, 1 from the current position and anything else from the end.
    pos_ = origin == 0 ? offset : (origin == 1 ? pos_ + offset : GetSize() + offset);
    return pos_;
  }
  int64_t GetSize() override {
    auto it = blobs_.find(field_);
    return it == blobs_.end() ? 0 : static_cast<int64_t>(it->second.size());
  }
  void SetSize(int64_t size) override {
    blobs_[field_].resize(static_cast<size_t>(size));
    changed_ = true;
  }
  void Truncate() {
    blobs_[field_].clear();
    changed_ = true;
  }

 private:
  std::map<int32_t, std::string>& blobs_;
  int32_t field_;
  TVectorDataSet& ds_;
  TField& f_;
  int64_t pos_ = 0;
  bool changed_ = false;
};

inline std::unique_ptr<TBlobStream> TVectorDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (!field.IsBlob()) DatabaseErrorFmt("Field '%s' is not a BLOB field", {field.FieldName}, Name);
  if (mode != bmRead && State() != dsEdit && State() != dsInsert)
    DatabaseError("Dataset not in edit or insert mode", Name);
  TRecordBuffer rb = GetActiveRecordBuffer();
  if (rb == nullptr) DatabaseError("No record", Name);
  auto s = std::make_unique<TVectorBlobStream>(blobs_[rb], field.FieldNo() - 1, *this, field);
  // bmWrite replaces the value, so it starts empty. Truncate also marks the stream as changed, so
  // opening and closing it without a write still clears the field and raises the event.
  if (mode == bmWrite) s->Truncate();
  return s;
}

}  // namespace dbtest
