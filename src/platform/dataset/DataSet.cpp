/*
 * Runs a dataset on top of the record access that a descendant supplies through GetRecord and the
 * Internal methods. Records live in a window of buffer_count_ buffers plus one spare: a fetch
 * fills the spare, which then joins the window. active_record_ is the user's row, while
 * current_record_ is the row on which the descendant's cursor is known to stand, or -1. Navigation
 * and searches settle a pending edit first, then move the cursor and refill the window. state_
 * decides which buffer the fields see, and DataEvent carries changes to the data sources.
 */
#include "platform/dataset/DataSet.h"

#include <algorithm>
#include <cstring>

#include "platform/dataset/DBConsts.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/IndexDefs.h"

namespace db {

namespace {

// One compiler serves the whole process. It is created on first use, so it exists whatever the
// order of static initialisation; while it is empty, non-empty filter text raises
// SNoFilterCompiler.
TFilterCompiler& InstalledCompiler() {
  static TFilterCompiler compiler;
  return compiler;
}

// Runs its function when the scope ends, also by an exception; the function must not throw.
template <class Restore>
class ScopeExit {
 public:
  explicit ScopeExit(Restore r) : r_(std::move(r)) {}
  ~ScopeExit() { r_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Restore r_;
};

// Folds ASCII letters only. The bytes of a multi-byte UTF-8 character pass unchanged, so accented
// letters still compare with case.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsTextField(const TField& f) {
  switch (f.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo:
      return true;
    default:
      return false;
  }
}

// A null key matches only a null field. The locate options affect text fields alone; other types
// compare by value.
bool KeyMatches(const TField& field, const TDBValue& key, TLocateOptions options) {
  if (key.IsNull()) return field.IsNull();
  if (field.IsNull()) return false;
  if (!IsTextField(field)) return field.Value() == key;
  std::string s = field.AsString();
  std::string k = key.AsString();
  if (options & loPartialKey) {
    if (s.size() < k.size()) return false;
    // A partial key compares with a prefix of the same byte length: for key "ab", the field "abcd"
    // is cut to "ab".
    s.resize(k.size());
  }
  if (s.size() != k.size()) return false;
  if (!(options & loCaseInsensitive)) return s == k;
  for (size_t i = 0; i < s.size(); ++i)
    if (Lower(s[i]) != Lower(k[i])) return false;
  return true;
}

}  // namespace

void SetFilterCompiler(TFilterCompiler compiler) { InstalledCompiler() = std::move(compiler); }

TDataSet::TDataSet(std::string name, TComponent* owner) : TComponent(owner, std::move(name)), fields_(this) {}

TDataSet::~TDataSet() {
  // Walks a copy, so a source that leaves sources_ while being told does not disturb the loop.
  for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->DatasetGone();
}

// --- State --------------------------------------------------------------------------

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(SDataSetClosed, Name);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(SDataSetOpen, Name);
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(SDataSetReadOnly, Name);
}

// Clears modified_ and tells the sources, but only on a real change of state. SetTempState and
// RestoreState do neither, so a short calculation or filter pass goes unnoticed and keeps the
// modified mark.
void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  DataEvent(deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState old = state_;
  state_ = value;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) { state_ = value; }

void TDataSet::SetActive(bool value) {
  // While an open is running, further calls do nothing, so code called by the open cannot start a
  // second one.
  if (value == Active() || state_ == dsOpening) return;
  if (value)
    DoOpen();
  else
    DoClose();
}

void TDataSet::DoOpen() {
  if (BeforeOpen) BeforeOpen(*this);
  // Set directly instead of through SetState: the sources hear of the open only once the window is
  // filled.
  state_ = dsOpening;
  try {
    OpenCursor(false);
    if (!IsCursorOpen()) {  // the descendant chose to stay closed: undo what it began
      state_ = dsInactive;
      CloseCursor();
      return;
    }
    AllocateBuffers();
    ClearBuffers();
    GetNextRecords();
    // Set after the fetch, because ActivateBuffers clears both flags when the first record
    // arrives.
    bof_ = true;
    eof_ = record_count_ == 0;
  } catch (...) {
    state_ = dsInactive;
    // An error from the clean-up is swallowed so that the one that stopped the open reaches the
    // caller.
    try {
      CloseCursor();
    } catch (...) {
    }
    throw;
  }
  SetState(dsBrowse);
  if (AfterOpen) AfterOpen(*this);
  if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::DoClose() {
  if (BeforeClose) BeforeClose(*this);
  // The state changes first, so the sources hear of the close while the buffers still exist.
  SetState(dsInactive);
  CloseCursor();
  if (AfterClose) AfterClose(*this);
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery) {
    InternalInitFieldDefs();
    return;
  }
  InternalOpen();
  // A filter set while the dataset was closed was only stored; it is compiled here, before DoOpen
  // fetches the first records.
  if (filtered_) ActivateFilter(filter_text_, filter_options_);
}

void TDataSet::CloseCursor() {
  FreeBuffers();
  InternalClose();
  filter_expr_.reset();
}

// --- Fields --------------------------------------------------------------------------

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> out;
  // The result keeps the order of the names, on which LocateRecord relies to pair fields with key
  // values.
  for (const std::string& n : SplitFieldNames(names)) out.push_back(&FieldByName(n));
  return out;
}

TField* TDataSet::AddField(std::unique_ptr<TField> field) {
  CheckInactive();
  if (field->FieldKind == fkData) DatabaseError("Data fields come from the field definitions", Name);
  return fields_.Add(std::move(field));
}

void TDataSet::CreateFields() {
  for (int32_t i = 0; i < field_defs_.Count(); ++i) {
    const TFieldDef& d = field_defs_[i];
    std::unique_ptr<TField> f = CreateFieldForType(d.DataType, d.Size);
    f->FieldName = d.Name;
    f->Required = d.Required;
    // default_fields_ remembers which fields were made from definitions, so that DestroyFields
    // removes these and leaves the ones from AddField in place.
    default_fields_.push_back(fields_.Add(std::move(f), static_cast<int32_t>(default_fields_.size())));
  }
}

void TDataSet::DestroyFields() {
  for (TField* f : default_fields_) fields_.Remove(f);
  default_fields_.clear();
}

void TDataSet::BindFields(bool binding) {
  calc_fields_size_ = 0;
  has_calc_fields_ = false;
  for (int32_t i = 0; i < fields_.Count(); ++i) {
    TField& f = fields_[i];
    if (!binding) {
      f.Bind(this, -1, 0);
    } else if (f.FieldKind == fkData) {
      int32_t d = field_defs_.IndexOf(f.FieldName);
      if (d < 0) DatabaseErrorFmt(SFieldNotFound, {f.FieldName}, Name);
      f.Bind(this, field_defs_[d].FieldNo, 0);
    } else {
      f.Bind(this, -1, calc_fields_size_);
      // Non-data fields lie one after another in the calculated area, each taking its data size
      // plus one byte: fields of 4 and 8 bytes get offsets 0 and 5, and the area is 14 bytes long.
      calc_fields_size_ += 1 + f.GetDataSize();
      has_calc_fields_ = true;
    }
  }
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(active_record_)];
}

// Field access goes by state: the active row in browse and edit states, and in calculation and
// filter states the buffer that InTempState installed. Null means there is no record to read.
TRecordBuffer TDataSet::GetActiveRecordBuffer() {
  switch (state_) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
      return ActiveBuffer();
    case dsCalcFields:
    case dsInternalCalc:
      return calc_buffer_;
    case dsFilter:
      return filter_buffer_;
    default:
      return nullptr;
  }
}

std::unique_ptr<TBlobStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode) {
  DatabaseErrorFmt(SNotBlobField, {field.DisplayName()}, Name);
}

void TDataSet::WriteBlobBytes(TField& field, const void* data, size_t size) {
  auto stream = CreateBlobStream(field, bmWrite);
  // With size 0 the stream is still opened for writing and closed again, only without a Write
  // call.
  if (size != 0) stream->Write(data, static_cast<int64_t>(size));
}

// Runs body with the fields looking at `buffer`, then puts back the earlier state and buffer, also
// after an exception. Since the old values are saved for each call, such passes can nest.
template <class F>
auto TDataSet::InTempState(TDataSetState state, TRecordBuffer buffer, F body) {
  TRecordBuffer& slot = state == dsFilter ? filter_buffer_ : calc_buffer_;
  TDataSetState oldState = SetTempState(state);
  TRecordBuffer oldBuffer = slot;
  slot = buffer;
  ScopeExit restore([&] {
    slot = oldBuffer;
    RestoreState(oldState);
  });
  return body();
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  // Nothing to do without fields in the calculated area or a handler, so the temporary state is
  // not entered.
  if (!has_calc_fields_ && !OnCalcFields) return;
  InTempState(dsCalcFields, buffer, [&] { CalculateFields(buffer); });
}

void TDataSet::CalculateFields(TRecordBuffer) {
  for (int32_t i = 0; i < fields_.Count(); ++i) {
    TField& f = fields_[i];
    if (f.FieldKind != fkLookup || f.LookupDataSet == nullptr) continue;
    TDBValues keys;
    for (TField* k : GetFieldList(f.KeyFields)) keys.push_back(k->Value());
    // This runs a real search in the other dataset: its Lookup first settles any edit pending
    // there.
    TDBValues found = f.LookupDataSet->Lookup(f.LookupKeyFields, keys, f.LookupResultField);
    if (found.empty())
      f.Clear();
    else
      f.Value(found[0]);
  }
  // The handler runs after the lookup fields are filled, so it can read them. Turning
  // AutoCalcFields off silences the handler only; lookup fields are still computed.
  if (AutoCalcFields && OnCalcFields) OnCalcFields(*this);
}

// --- Buffers ----------------------------------------------------------------------------

void TDataSet::AllocateBuffers() {
  // The extra buffer is the spare: a window of 10 records needs 11 buffers, so that a fetch always
  // has somewhere to go.
  buffers_.reserve(static_cast<size_t>(buffer_count_) + 1);
  while (buffers_.size() < static_cast<size_t>(buffer_count_) + 1) buffers_.push_back(AllocRecordBuffer());
}

void TDataSet::FreeBuffers() {
  for (TRecordBuffer& b : buffers_) FreeRecordBuffer(b);
  buffers_.clear();
  // Resets the row indexes too, so that none refers to a freed buffer.
  ClearBuffers();
}

void TDataSet::SetBufferCount(int32_t value) {
  value = std::max(value, 1);
  if (value == buffer_count_) return;
  if (!Active()) {
    buffer_count_ = value;
    return;
  }
  CheckBrowseMode();
  // The cursor must stand on the active record before the old buffers go, since Resync rebuilds
  // the window from the cursor.
  UpdateCursorPos();
  bool empty = record_count_ == 0;
  for (TRecordBuffer& b : buffers_) FreeRecordBuffer(b);
  buffers_.clear();
  buffer_count_ = value;
  AllocateBuffers();
  // A smaller window holds fewer records: the spare buffer must stay inside it.
  record_count_ = std::min(record_count_, buffer_count_);
  // Shrinking from 10 rows to 4 with row 7 active gives row 3, and the spare moves to index 4, the
  // last of the five buffers.
  active_record_ = std::min(active_record_, buffer_count_ - 1);
  if (empty)
    ClearBuffers();
  else
    Resync(0);
}

void TDataSet::UpdateBufferCount() {
  // The window is as large as the largest need among the links, and at least one record.
  int32_t wanted = 1;
  for (TDataSource* s : sources_)
    for (TDataLink* link : s->Links()) wanted = std::max(wanted, link->BufferCount());
  SetBufferCount(wanted);
}

void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = true;
  eof_ = true;
}

// Makes a one-record window of buffers_[0], which must already hold a fetched record.
void TDataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = false;
  eof_ = false;
}

// Takes one buffer out and puts it in at `to`, shifting those between by one; only pointers move.
// From 0 to 3, A B C D becomes B C D A; from 3 to 0 it becomes D A B C.
void TDataSet::MoveBuffer(int32_t from, int32_t to) {
  if (from == to) return;
  auto b = buffers_.begin();
  // Neighbours (a one-record window moving on): a swap is the rotation.
  if (from - to == 1 || to - from == 1) {
    std::swap(b[from], b[to]);
    return;
  }
  if (from < to)
    std::rotate(b + from, b + from + 1, b + to + 1);
  else
    std::rotate(b + to, b + from, b + from + 1);
}

// Puts the descendant's cursor on a window row, using the row's bookmark flag to choose how. The
// early return saves a repositioning when the cursor is known to be there already, so code that
// moves the cursor otherwise must reset current_record_.
void TDataSet::SetCurrentRecord(int32_t index) {
  if (current_record_ == index) return;
  TRecordBuffer b = buffers_[static_cast<size_t>(index)];
  switch (GetBookmarkFlag(b)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(b);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

bool TDataSet::GetNextRecord() {
  // Reading on must start from the last row, wherever the cursor was left.
  if (record_count_ > 0) SetCurrentRecord(record_count_ - 1);
  if (GetRecord(buffers_[static_cast<size_t>(record_count_)], gmNext, true) != grOK) {
    // After a failed read the cursor's place is not relied on, so the next use positions it anew.
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0)
    ActivateBuffers();
  else if (record_count_ < buffer_count_)
    ++record_count_;
  else
    MoveBuffer(0, record_count_);
  // When the window was full, its first buffer has become the spare: with three rows, A B C and
  // the fetched D turn into B C D with A as spare. Either way the cursor now stands on the last
  // row.
  current_record_ = record_count_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  if (GetRecord(buffers_[static_cast<size_t>(record_count_)], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0) {
    ActivateBuffers();
  } else {
    // The fetched record becomes row 0 and the others shift down. In a full window of three, A B C
    // and the fetched Z turn into Z A B, with C as spare.
    MoveBuffer(record_count_, 0);
    if (record_count_ < buffer_count_) ++record_count_;
  }
  current_record_ = 0;
  return true;
}

int32_t TDataSet::GetNextRecords() {
  int32_t n = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++n;
  return n;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t n = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++n;
  return n;
}

// --- Navigation ---------------------------------------------------------------------------

void TDataSet::DoBeforeScroll() {
  if (BeforeScroll) BeforeScroll(*this);
}

void TDataSet::DoAfterScroll() {
  if (AfterScroll) AfterScroll(*this);
}

// Refills the window from one end: the first records forwards, or the last
// records backwards. The window's change is announced also when a read fails.
void TDataSet::FillFromEnd(bool fromFirst) {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  // Runs after the fetch, because the first record to arrive clears both flags.
  auto settle = [&] {
    (fromFirst ? bof_ : eof_) = true;
    DataEvent(deDataSetChange);
  };
  try {
    if (fromFirst) {
      InternalFirst();
      GetNextRecords();
    } else {
      InternalLast();
      GetPriorRecords();
      active_record_ = std::max(record_count_ - 1, 0);
    }
  } catch (...) {
    settle();
    throw;
  }
  settle();
  DoAfterScroll();
}

int32_t TDataSet::MoveBy(int32_t distance) {
  CheckBrowseMode();
  int32_t moved = 0;
  // At an end already reached, a move further that way does nothing and raises no events.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    DoBeforeScroll();
    try {
      moved = Scroll(distance);
    } catch (...) {
      DataEvent(deDataSetScroll);
      throw;
    }
    DataEvent(deDataSetScroll);
  }
  // AfterScroll needs a real move, whereas the sources are told even when the attempt only met an
  // end.
  if (moved != 0) DoAfterScroll();
  return moved;
}

// Moves the active record, fetching records into the window as it goes;
// answers the distance moved and sets Eof or Bof when an end was met.
int32_t TDataSet::Scroll(int32_t distance) {
  int32_t moved = 0;
  while (distance > 0) {
    if (active_record_ < record_count_ - 1) {
      ++active_record_;
    } else {
      int32_t before = record_count_;
      if (!GetNextRecord()) {
        eof_ = true;
        break;
      }
      // Only a window that grew needs a higher index. In a full one the rows shifted up, so the
      // same index already names the new record.
      if (record_count_ > before) ++active_record_;
    }
    --distance;
    ++moved;
  }
  while (distance < 0) {
    // At row 0 a fetched record takes row 0 itself, so the index stays as it is.
    if (active_record_ > 0) {
      --active_record_;
    } else if (!GetPriorRecord()) {
      bof_ = true;
      break;
    }
    ++distance;
    --moved;
  }
  return moved;
}

// Rebuilds the window around the record under the cursor. Without rmExact, an unreadable record is
// replaced by the next one, else by the prior one; if neither can be read, the window becomes
// empty.
void TDataSet::Resync(TResyncMode mode) {
  CheckActive();
  TRecordBuffer spare = buffers_[static_cast<size_t>(record_count_)];
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, Name);
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange);
    return;
  }
  // The number of records wanted before the current one: (10 - 1) / 2 = 4 when centring in ten
  // rows, otherwise as many as now. It stays below buffer_count_, so the current record is not
  // pushed out.
  int32_t count = (mode & rmCenter) ? (buffer_count_ - 1) / 2 : active_record_;
  MoveBuffer(record_count_, 0);
  ActivateBuffers();
  try {
    int32_t priors = 0;
    while (count > 0 && GetPriorRecord()) {
      --count;
      ++priors;
    }
    GetNextRecords();
    // Near the end of the data the rows left over are filled from before. With ten rows, 4 prior
    // and 2 next records leave room for 3 more prior ones, and the active row becomes 7.
    priors += GetPriorRecords();
    active_record_ = priors;
  } catch (...) {
    DataEvent(deDataSetChange);
    throw;
  }
  DataEvent(deDataSetChange);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  if (BeforeRefresh) BeforeRefresh(*this);
  // Others may have changed the records: place the cursor by the active
  // record's bookmark, not by where the window last left it.
  CursorPosChanged();
  UpdateCursorPos();
  InternalRefresh();
  // When the refresh finds the active record gone, mode 0 lets a neighbour take its place.
  Resync(0);
  if (AfterRefresh) AfterRefresh(*this);
}

// --- Bookmarks ---------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  // A new record not yet posted has no bookmark; it answers empty, as does an empty dataset.
  if ((state_ != dsBrowse && state_ != dsEdit && state_ != dsInsert) || IsEmpty() ||
      GetBookmarkFlag(ActiveBuffer()) != bfCurrent)
    return {};
  TBookmark b(static_cast<size_t>(BookmarkSize), 0);
  GetBookmarkData(ActiveBuffer(), b.data());
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  // rmExact makes this raise SRecordNotFound when the bookmarked record can no longer be read,
  // instead of landing on a neighbour.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int32_t TDataSet::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) {
  // An empty bookmark sorts after any other, and two empty ones are equal.
  if (b1.empty() || b2.empty()) return b1.empty() == b2.empty() ? 0 : (b1.empty() ? 1 : -1);
  int r = std::memcmp(b1.data(), b2.data(), std::min(b1.size(), b2.size()));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// --- Editing -------------------------------------------------------------------------------

void TDataSet::CheckOperation(void (TDataSet::*op)(), const TDataSetErrorEvent& onError) {
  for (;;) {
    try {
      // Repeated on every attempt, since a failed operation or the error handler may have moved
      // the cursor.
      UpdateCursorPos();
      (this->*op)();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (onError) onError(*this, e, action);
      // Without a handler the action stays daFail, which rethrows the original error. daAbort ends
      // silently through EAbort, and daRetry goes round the loop again. Exceptions of other types
      // are not offered to the handler.
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeInsert) BeforeInsert(*this);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    InternalCancel();
    SetState(dsBrowse);
    RemoveInsertedBuffer();
    throw;
  }
  // Values set by OnNewRecord do not count as a change, so CheckBrowseMode cancels a new record
  // that nobody touched instead of posting it.
  modified_ = false;
  DataEvent(deDataSetChange);
  if (AfterInsert) AfterInsert(*this);
  DoAfterScroll();
}

// The new record takes the active record's place in the window; the cursor
// stands on the record it goes before while the descendant's InternalInsert runs.
void TDataSet::PrepareInsertBuffer() {
  UpdateCursorPos();
  MoveBuffer(record_count_, active_record_);
  // In a full window the last row falls into the spare: A B C with row 1 active becomes A, new, B,
  // with C as spare. RemoveInsertedBuffer needs to know this to decide whether the record count
  // goes down.
  insert_dropped_last_ = record_count_ == buffer_count_;
  TRecordBuffer b = ActiveBuffer();
  InitRecord(b);
  // Replaces the flag that InitRecord set, so it must follow that call. With this flag
  // SetCurrentRecord uses InternalFirst, as there is no record to stand on.
  if (record_count_ == 0) SetBookmarkFlag(b, bfBOF);
  if (!insert_dropped_last_) ++record_count_;
  bof_ = eof_ = false;
}

// The new record follows the last records of the table, the cursor after the last.
void TDataSet::PrepareAppendBuffer() {
  ClearBuffers();
  TRecordBuffer b = buffers_[0];
  InitRecord(b);
  // The flag sends SetCurrentRecord to InternalLast, from where GetPriorRecords reads the table's
  // last records into the rows above the new one.
  SetBookmarkFlag(b, bfEOF);
  record_count_ = 1;
  bof_ = false;
  GetPriorRecords();
  active_record_ = record_count_ - 1;
  insert_dropped_last_ = false;
  // Reading the prior records moved the cursor, so it goes back behind the last record. Noting the
  // row afterwards keeps UpdateCursorPos from moving it again.
  InternalLast();
  current_record_ = active_record_;
}

void TDataSet::Insert() {
  BeginInsertAppend();
  PrepareInsertBuffer();
  InternalInsert();
  // The new record has taken over the row on which the cursor was noted, so the note no longer
  // holds.
  current_record_ = -1;
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  PrepareAppendBuffer();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::AddRecord(const TDBValues& values, bool append) {
  BeginInsertAppend();
  if (append) {
    PrepareAppendBuffer();
  } else {
    PrepareInsertBuffer();
    current_record_ = -1;
  }
  // The insert state makes the fields use the active buffer, so it must be set before OnNewRecord
  // and the values.
  SetState(dsInsert);
  try {
    DoOnNewRecord();
    // Values go to fields by position; fields beyond the last value keep what the new record gave
    // them.
    for (size_t i = 0; i < values.size(); ++i) fields_[static_cast<int32_t>(i)].Value(values[i]);
    if (BeforePost) BeforePost(*this);
    CloseBlobs();
    InternalAddRecord(ActiveBuffer(), append);
  } catch (...) {
    // There is no InternalCancel here, because AddRecord never called InternalInsert.
    SetState(dsBrowse);
    RemoveInsertedBuffer();
    throw;
  }
  insert_dropped_last_ = false;
  SetState(dsBrowse);
  Resync(0);
  if (AfterPost) AfterPost(*this);
  DoAfterScroll();
}

void TDataSet::CloseBlobs() {
  for (int32_t i = 0; i < fields_.Count(); ++i)
    if (fields_[i].FieldKind == fkData && fields_[i].IsBlob()) CloseBlob(fields_[i]);
}

void TDataSet::RemoveInsertedBuffer() {
  // Undoes the placing of the new record: its buffer becomes the spare again. If a last row had
  // dropped out, it moves back in and the count stays the same.
  MoveBuffer(active_record_, record_count_);
  if (!insert_dropped_last_) --record_count_;
  insert_dropped_last_ = false;
  CursorPosChanged();
  if (record_count_ == 0) {
    // The new record was the whole window: the cursor still stands where the
    // insert or append put it, so the window is rebuilt around that place.
    active_record_ = 0;
    Resync(0);
    return;
  }
  active_record_ = std::min(active_record_, record_count_ - 1);
  UpdateCursorPos();
  Resync(0);
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  // Editing an empty dataset starts a new record instead.
  if (record_count_ == 0) return Insert();
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeEdit) BeforeEdit(*this);
  // Runs before the state changes, so a failed or aborted edit leaves the dataset in its earlier
  // state.
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange);
  if (AfterEdit) AfterEdit(*this);
}

void TDataSet::UpdateRecord() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) DatabaseError(SNotEditing, Name);
  // DataEvent lets this event through even while controls are disabled, so pending input is
  // collected then as well.
  DataEvent(deUpdateRecord);
}

void TDataSet::CheckRequiredFields() {
  for (int32_t i = 0; i < fields_.Count(); ++i) {
    TField& f = fields_[i];
    // Read-only fields are exempt, as are calculated and lookup fields.
    if (f.FieldKind == fkData && f.Required && !f.ReadOnly && f.IsNull())
      DatabaseErrorFmt(SFieldRequired, {f.DisplayName()}, Name);
  }
}

// A descendant that overrides this without calling it loses the check for required fields.
void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::Post() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  UpdateRecord();
  DataEvent(deCheckBrowseMode);
  if (BeforePost) BeforePost(*this);
  CloseBlobs();
  // When this raises, the state stays edit or insert and the record's values remain for another
  // try. The lines below run only after success.
  CheckOperation(&TDataSet::InternalPost, OnPostError);
  insert_dropped_last_ = false;
  SetState(dsBrowse);
  Resync(0);
  if (AfterPost) AfterPost(*this);
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  if (BeforeCancel) BeforeCancel(*this);
  bool inserting = state_ == dsInsert;
  // An edit returns the cursor to its record so that Resync reads that one again. After an insert
  // the cursor stays where the insert put it, since the new row has no stored record.
  if (!inserting) UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  if (inserting)
    RemoveInsertedBuffer();
  else
    Resync(0);
  if (AfterCancel) AfterCancel(*this);
}

void TDataSet::Delete() {
  CheckActive();
  // A new record is not in the table yet, so deleting it means cancelling it.
  if (state_ == dsInsert || state_ == dsSetKey) return Cancel();
  if (record_count_ == 0) DatabaseError(SDataSetEmpty, Name);
  DataEvent(deCheckBrowseMode);
  if (BeforeDelete) BeforeDelete(*this);
  DoBeforeScroll();
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  SetState(dsBrowse);
  // With the record gone, the next one becomes active, or the prior one at the end of the data.
  Resync(0);
  if (AfterDelete) AfterDelete(*this);
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      // Comes before the test of modified_, because input handed in now may set it. An error while
      // posting passes to the caller, so the operation that asked for browse mode does not go
      // ahead.
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // Set last; the insert and append code overwrites it where the cursor needs another flag.
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() {
  if (OnNewRecord) OnNewRecord(*this);
}

// --- Filters, find, locate, lookup ------------------------------------------------------------

void TDataSet::ActivateFilter(const std::string& text, TFilterOptions options) {
  std::unique_ptr<TFilterExpression> expr;
  if (!text.empty()) {
    if (!InstalledCompiler()) DatabaseError(SNoFilterCompiler, Name);
    expr = InstalledCompiler()(*this, text, options);
  }
  // Replaced only after the new text has compiled, so an error leaves the old filter working.
  // Empty text gives no expression.
  filter_expr_ = std::move(expr);
}

void TDataSet::DeactivateFilter() { filter_expr_.reset(); }

void TDataSet::SetFiltered(bool value) {
  if (!Active()) {
    filtered_ = value;
    return;
  }
  CheckBrowseMode();
  if (value != filtered_) {
    if (value)
      ActivateFilter(filter_text_, filter_options_);
    else
      DeactivateFilter();
    // Follows the compilation, so a filter that fails to compile leaves the setting as it was.
    filtered_ = value;
  }
  First();
}

void TDataSet::SetFilterText(const std::string& text) {
  if (!Active()) {
    filter_text_ = text;
    return;
  }
  CheckBrowseMode();
  if (filtered_ && text != filter_text_) ActivateFilter(text, filter_options_);
  // Stored only after it has compiled; a bad text leaves the earlier one in force.
  filter_text_ = text;
  if (filtered_) First();
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
  if (!Active()) {
    filter_options_ = options;
    return;
  }
  CheckBrowseMode();
  if (filtered_ && options != filter_options_) ActivateFilter(filter_text_, options);
  filter_options_ = options;
  if (filtered_) First();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (Active()) CheckBrowseMode();
  on_filter_record_ = std::move(handler);
  if (Active() && filtered_) First();
}

bool TDataSet::FilterAccepts(TRecordBuffer buffer) {
  if (!filtered_ || (!filter_expr_ && !on_filter_record_)) return true;
  // The filter state makes the fields read the candidate record. The expression decides first, and
  // the handler is asked only about records that passed it, so both must accept.
  return InTempState(dsFilter, buffer, [&] {
    bool accept = true;
    if (filter_expr_) accept = filter_expr_->Matches(*this);
    if (accept && on_filter_record_) on_filter_record_(*this, accept);
    return accept;
  });
}

bool TDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  found_ = false;
  // The search starts from the active record. It then moves the cursor away from the window, which
  // is why the noted row is dropped next.
  UpdateCursorPos();
  CursorPosChanged();
  // Unfiltered, the search still applies the filter text (not OnFilterRecord).
  std::unique_ptr<TFilterExpression> search;
  if (!filtered_ && !filter_text_.empty()) {
    if (!InstalledCompiler()) DatabaseError(SNoFilterCompiler, Name);
    search = InstalledCompiler()(*this, filter_text_, filter_options_);
  }
  TRecordBuffer buffer = TempBuffer();
  if (restart) goForward ? InternalFirst() : InternalLast();
  TGetMode mode = goForward ? gmNext : gmPrior;
  while (GetRecord(buffer, mode, false) == grOK) {
    // With filtering on, or without filter text, there is no separate expression and the first
    // record delivered counts as found.
    if (search == nullptr || InTempState(dsFilter, buffer, [&] { return search->Matches(*this); })) {
      found_ = true;
      break;
    }
  }
  // After a search without a hit the window and the active record stay as they were.
  if (found_) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found_;
}

bool TDataSet::LocateRecord(std::string_view keyFields, const TDBValues& keyValues, TLocateOptions options) {
  std::vector<TField*> fields = GetFieldList(keyFields);
  if (fields.size() != keyValues.size())
    DatabaseErrorFmt(SKeyValueCount, {std::to_string(fields.size()), std::to_string(keyValues.size())}, Name);
  TRecordBuffer buffer = TempBuffer();
  return InTempState(dsFilter, buffer, [&] {
    // Reads from the first record until one matches in all key fields, and stops with the cursor
    // on it. Callers drop the noted cursor row before this and decide whether the window follows.
    InternalFirst();
    while (GetRecord(buffer, gmNext, false) == grOK) {
      bool match = true;
      for (size_t i = 0; i < fields.size() && match; ++i)
        match = KeyMatches(*fields[i], keyValues[i], options);
      if (match) return true;
    }
    return false;
  });
}

bool TDataSet::Locate(std::string_view keyFields, const TDBValues& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  bool found = LocateRecord(keyFields, keyValues, options);
  if (found) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

TDBValues TDataSet::Lookup(std::string_view keyFields, const TDBValues& keyValues,
                           std::string_view resultFields) {
  CheckBrowseMode();
  CursorPosChanged();
  // Unlike Locate, this leaves the window and active record alone and raises no scroll events; an
  // empty result means no match.
  if (!LocateRecord(keyFields, keyValues, 0)) return {};
  std::vector<TField*> fields = GetFieldList(resultFields);
  // Relies on TempBuffer still giving the buffer that LocateRecord filled with the match. The
  // calculation state lets lookup and calculated fields be worked out for that record before the
  // results are read.
  return InTempState(dsCalcFields, TempBuffer(), [&] {
    CalculateFields(TempBuffer());
    TDBValues out;
    for (TField* f : fields) out.push_back(f->Value());
    return out;
  });
}

// --- Data sources -------------------------------------------------------------------------------

void TDataSet::DisableControls() { ++disable_count_; }

void TDataSet::EnableControls() {
  // Calls nest, and only the last one releases the sources; a surplus call is ignored. However
  // many events were held back, one deDataSetChange stands for them all.
  if (disable_count_ == 0 || --disable_count_ > 0) return;
  if (pending_change_) {
    pending_change_ = false;
    NotifySources(deDataSetChange, nullptr);
  }
}

// Follows the chain of master sources upwards from this dataset, so that a link which would close
// a circle can be found.
bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  for (TDataSource* s = GetDataSource(); s != nullptr;) {
    if (s == source) return true;
    TDataSet* ds = s->DataSet();
    s = ds != nullptr ? ds->GetDataSource() : nullptr;
  }
  return false;
}

void TDataSet::DataEvent(TDataEvent event, TField* field) {
  if (event == deFieldChange && field != nullptr) {
    if ((field->FieldKind == fkData || field->FieldKind == fkInternalCalc) &&
        (state_ == dsEdit || state_ == dsInsert || state_ == dsSetKey))
      modified_ = true;
    // Recalculates dependent fields before the changed field is told. During the recalculation the
    // state is dsCalcFields, so changes made there neither mark the record modified nor start
    // another round.
    if ((state_ == dsEdit || state_ == dsInsert) && field->FieldKind == fkData && calc_fields_size_ > 0 &&
        AutoCalcFields)
      GetCalcFields(ActiveBuffer());
    field->Change();
  }
  // State changes and the two events that settle a pending edit always go through; the rest are
  // merged into one change for EnableControls.
  if (disable_count_ > 0 && event != deUpdateState && event != deCheckBrowseMode && event != deUpdateRecord) {
    pending_change_ = true;
    return;
  }
  NotifySources(event, field);
}

void TDataSet::NotifySources(TDataEvent event, TField* field) {
  if (sources_.empty()) return;
  // A copy again, since a source's reaction may alter the list.
  for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->NotifyDataEvent(event, field);
}

}  // namespace db
