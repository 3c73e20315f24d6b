// Keys, ranges and master-detail of the table component. Keys are record buffers of the
// cursor filled through the framework's fields in the set-key state; after the record data
// each key buffer carries a header: Modified (1 byte), Exclusive (1 byte, never set, so range
// ends are inclusive) and FieldCount (4 bytes: the leading index fields the key uses, 0 for
// all of them).
#include <cstring>

#include "engine/components/ACRTable.h"
#include "engine/foundation/ACRExcept.h"
#include "platform/dataset/DBConsts.h"
#include "platform/dataset/DBError.h"

namespace acr {
namespace {

constexpr const char* SIndexFieldMissing = "Cannot access index field '%s'";
constexpr int32_t kKeyHeaderSize = 6;

// With 100 bytes of record data, Modified is at offset 100, Exclusive at 101 and FieldCount at 102
// to 105, which makes KeyBytes 106.
uint8_t* Header(uint8_t* key, int32_t recordDataSize) { return key + recordDataSize; }

}  // namespace

// --- Key buffers -----------------------------------------------------------------------------------

uint8_t* TACRTable::Key(int32_t position) const { return static_cast<uint8_t*>(KeyBuffers.at(static_cast<size_t>(position))); }

int32_t TACRTable::KeyBytes() const { return RecordDataSize() + kKeyHeaderSize; }

// Returns a reference into the buffer, so callers can set the flag as well as read it.
uint8_t& TACRTable::KeyModified(int32_t position) const { return *Header(Key(position), RecordDataSize()); }

int32_t TACRTable::KeyFieldCount(int32_t position) const {
  int32_t count;
  // Copied bytewise because the count follows two single bytes after data of any length and need
  // not be aligned for an int32_t.
  std::memcpy(&count, Header(Key(position), RecordDataSize()) + 2, sizeof count);
  return count;
}

void TACRTable::SetKeyFieldCount(int32_t position, int32_t count) const {
  std::memcpy(Header(Key(position), RecordDataSize()) + 2, &count, sizeof count);
}

void TACRTable::InitKeyBuffer(int32_t position) {
  TACRCursor& c = CheckCursor(10280);
  c.InitDataSetBuffer(Key(position));
  // A zero header means unmodified, inclusive ends and a field count of 0, which stands for the
  // whole index key.
  std::memset(Header(Key(position), RecordDataSize()), 0, kKeyHeaderSize);
}

// --- Editing and committing a key ---------------------------------------------------------------------

void TACRTable::EditKey(int32_t position, bool clear) {
  CheckCursor(10286);
  // An earlier edit has to be settled before KeyBuffer and the save buffer are reused below, since
  // committing or cancelling it works on both.
  CheckBrowseMode();
  KeyBuffer = Key(position);
  // Saved before the clearing, so Cancel brings back the previous key and not an empty one.
  std::memcpy(Key(kSave), KeyBuffer, static_cast<size_t>(KeyBytes()));
  if (clear) InitKeyBuffer(position);
  SetState(db::dsSetKey);
  SetModified(KeyModified(position) != 0);
  DataEvent(db::deDataSetChange);
}

void TACRTable::SetKey() { EditKey(kLookup, true); }
void TACRTable::SetRangeStart() { EditKey(kRangeStart, true); }
void TACRTable::SetRangeEnd() { EditKey(kRangeEnd, true); }

void TACRTable::Post() {
  TACRDataSet::Post();
  if (State() == db::dsSetKey) CommitKey();
}

void TACRTable::CommitKey() {
  CheckCursor(10288);
  // Sent before Modified is read, so a field write that listeners make in response still counts in
  // the header flag.
  DataEvent(db::deCheckBrowseMode);
  *Header(static_cast<uint8_t*>(KeyBuffer), RecordDataSize()) = Modified() ? 1 : 0;
  SetState(db::dsBrowse);
  DataEvent(db::deDataSetChange);
}

void TACRTable::Cancel() {
  if (State() == db::dsSetKey)
    CancelKey();
  else
    TACRDataSet::Cancel();
}

// The save buffer holds the key as it was when its edit began.
void TACRTable::CancelKey() {
  CheckCursor(10288);
  // The header is copied along with the data, so the Modified flag and the field count go back
  // too. KeyBuffer still points at the buffer that EditKey chose.
  std::memcpy(KeyBuffer, Key(kSave), static_cast<size_t>(KeyBytes()));
  SetState(db::dsBrowse);
  DataEvent(db::deDataSetChange);
}

db::TField& TACRTable::IndexFields(int32_t i) {
  if (i < 0 || i >= IndexFieldCount) db::DatabaseError(db::SFieldIndexError, Name);
  // Field numbers start at 1, so number 4 is described by FieldDefs()[3]. The lookup gives null
  // when the dataset has no field for that column, and the error then names the column from its
  // definition.
  const int16_t fieldNo = IndexFieldNos[static_cast<size_t>(i)];
  db::TField* field = FieldByNumber(fieldNo);
  if (field == nullptr) db::DatabaseErrorFmt(SIndexFieldMissing, {FieldDefs()[fieldNo - 1].Name}, Name);
  return *field;
}

// --- Searching ---------------------------------------------------------------------------------------------

bool TACRTable::GotoKey() {
  TACRCursor& c = CheckCursor(10290);
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  c.SearchKey = Key(kLookup);
  const int32_t count = KeyFieldCount(kLookup);
  // SetKey zeroes the count, so a key filled after it is compared on all index fields; a count of
  // 2 would compare just the first two.
  c.KeyFieldCount = count == 0 ? IndexFieldCount : count;
  const bool found = c.FindKey(true);
  // A failed search skips the Resync and the after-scroll event, although the before-scroll event
  // has already been sent.
  if (found) {
    Resync(db::rmExact | db::rmCenter);
    DoAfterScroll();
  }
  return found;
}

// --- Ranges --------------------------------------------------------------------------------------------------

bool TACRTable::SetCursorRange() {
  TACRCursor& c = CheckCursor(10296);
  const auto bytes = static_cast<size_t>(KeyBytes());
  // The header takes part in the comparison, so a range that differs only in its field count is
  // handed over as a new one.
  if (std::memcmp(Key(kRangeStart), Key(kHeldStart), bytes) == 0 &&
      std::memcmp(Key(kRangeEnd), Key(kHeldEnd), bytes) == 0)
    return false;
  const int32_t startCount = KeyFieldCount(kRangeStart), endCount = KeyFieldCount(kRangeEnd);
  const uint8_t* start = Header(Key(kRangeStart), RecordDataSize());
  const uint8_t* end = Header(Key(kRangeEnd), RecordDataSize());
  // The cursor takes the end's flag and count before the start's, the reverse of the two key
  // arguments.
  c.SetRange(Key(kRangeStart), Key(kRangeEnd), end[1] != 0, start[1] != 0, endCount == 0 ? IndexFieldCount : endCount,
             startCount == 0 ? IndexFieldCount : startCount);
  // Remembered only once SetRange has returned; if it raises, the next call still sees a
  // difference and tries again.
  std::memcpy(Key(kHeldStart), Key(kRangeStart), bytes);
  std::memcpy(Key(kHeldEnd), Key(kRangeEnd), bytes);
  return true;
}

void TACRTable::ApplyRange() {
  CheckBrowseMode();
  // An unchanged range leaves the current record where it is.
  if (SetCursorRange()) First();
}

bool TACRTable::ResetCursorRange() {
  TACRCursor& c = CheckCursor(10287);
  // A condition pushed down by the SQL layer is the cursor's restriction: it stays.
  if (c.ConditionExpression != nullptr) return false;
  const bool held = KeyModified(kHeldStart) != 0 || KeyModified(kHeldEnd) != 0;
  // Clearing the held copies makes a later ApplyRange with the same edited keys count as a change,
  // so a cancelled range can be applied again.
  if (held) {
    InitKeyBuffer(kHeldStart);
    InitKeyBuffer(kHeldEnd);
  }
  c.CancelRange();
  return held;
}

void TACRTable::CancelRange() {
  CheckBrowseMode();
  // The cursor is first brought to the current record, so the Resync after the range is dropped
  // starts from there.
  UpdateCursorPos();
  if (ResetCursorRange()) Resync(0);
}

// --- Master-detail ---------------------------------------------------------------------------------------------

void TACRTable::SetMasterSource(db::TDataSource* source) {
  // Checked before the link changes, so a refused source leaves the old master in place.
  if (source != nullptr && IsLinkedTo(source)) db::DatabaseError(db::SCircularDataLink, Name);
  MasterLink.SetDataSource(source);
}

void TACRTable::SetLinkRanges() {
  CheckCursor(10299);
  // In the set-key state field writes land in KeyBuffer and not in a record. The former state is
  // restored on both ways out.
  const db::TDataSetState saved = SetTempState(db::dsSetKey);
  try {
    KeyBuffer = Key(kRangeStart);
    InitKeyBuffer(kRangeStart);
    // Set by hand because this key does not pass through CommitKey; ResetCursorRange recognises a
    // held range by this flag.
    KeyModified(kRangeStart) = 1;
    const std::vector<db::TField*>& masters = MasterLink.Fields();
    for (size_t i = 0; i < masters.size(); ++i) {
      db::TField& master = *masters[i];
      db::TField& field = IndexFields(static_cast<int32_t>(i));
      if (dynamic_cast<db::TLargeintField*>(&master) != nullptr) {
        // Null is handled separately, since a plain 64-bit value cannot express it.
        if (master.IsNull())
          field.Clear();
        else
          field.AsLargeInt(master.AsLargeInt());
      } else {
        field.Assign(master);
      }
    }
    // The key covers only the linked fields. For an index on customer and order with one master
    // field of value 7, the count is 1, and equal start and end keys select every order of
    // customer 7.
    SetKeyFieldCount(kRangeStart, static_cast<int32_t>(masters.size()));
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  std::memcpy(Key(kRangeEnd), Key(kRangeStart), static_cast<size_t>(KeyBytes()));
}

void TACRTable::MasterChanged() {
  CheckBrowseMode();
  // The range is filled before ApplyRange, which moves to the first detail record only if the
  // master's values differ from those already held.
  SetLinkRanges();
  ApplyRange();
}

void TACRTable::MasterDisabled() { CancelRange(); }

void TACRTable::CheckMasterRange() {
  if (!MasterLink.Active() || MasterLink.Fields().empty()) return;
  SetLinkRanges();
  // Unlike MasterChanged this does not move to the first record; SetIndex, for one, resyncs
  // afterwards itself.
  SetCursorRange();
}

void TACRTable::DoOnNewRecord() {
  if (MasterLink.Active() && !MasterLink.Fields().empty()) {
    const std::vector<db::TField*>& masters = MasterLink.Fields();
    // Gives a new detail record its master's key values, so it falls within the current range.
    // This precedes the base call, which therefore already finds them filled in.
    for (size_t i = 0; i < masters.size(); ++i) IndexFields(static_cast<int32_t>(i)).Assign(*masters[i]);
  }
  TACRDataSet::DoOnNewRecord();
}

}  // namespace acr
