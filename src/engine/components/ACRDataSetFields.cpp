// The field-level half of the dataset: values between the framework's record
// formats and the engine's, calculated fields, BLOB streams, and the engine
// values the SQL layer reads and writes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/components/ACRDataSet.h"
#include "engine/components/ACRFieldValueFormat.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/foundation/ACRDateNumbers.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "platform/dataset/Field.h"

namespace acr {

namespace {

bool IsWideText(TACRAdvancedFieldType t) { return t == aftWideChar || t == aftWideVarchar; }

// Milliseconds since day 1 (the framework's date-time) of an engine time stamp.
double TimeStampToMSecs(const TACRTimeStamp& ts) {
  // Both parts turn into double before the sum, because the day number of a present-day date times
  // the milliseconds of a day is far past 32 bits.
  return static_cast<double>(ts.Date) * kACRMSecsPerDay + static_cast<double>(ts.Time);
}

// The single nearest to the shortest decimal form (15 significant digits) of `value`.
float ToSingle(double value) {
  // Going through text drops the noise past the 15th digit before rounding to single: 0.1 + 0.2
  // held as 0.30000000000000004 prints as "0.3", and strtof then gives the single nearest to 0.3.
  // A number too large for a single comes back as infinity, which StoreFieldValue tests for.
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return std::strtof(text, nullptr);
}

// The states in which SetFieldData accepts a value. In the others, browsing among them, it raises
// before it touches a buffer.
bool Writable(db::TDataSetState s) {
  switch (s) {
    case db::dsEdit:
    case db::dsInsert:
    case db::dsSetKey:
    case db::dsCalcFields:
    case db::dsFilter:
    case db::dsNewValue:
    case db::dsInternalCalc:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Decides by state which buffer field reads and writes act on. While a key is being set, values
// land in KeyBuffer, so the record itself stays as it was; while filtering, they come from the
// record under test.
db::TRecordBuffer TACRDataSet::GetActiveRecordBuffer() {
  switch (State()) {
    case db::dsSetKey:
      return static_cast<db::TRecordBuffer>(KeyBuffer);
    case db::dsFilter:
      return FilterBuffer_;
    default:
      return db::TDataSet::GetActiveRecordBuffer();
  }
}

// Works out once, per field, where GetFieldData can copy bytes straight from the record without
// asking the cursor. A field that can't be read that way keeps an entry of Size 0, which sends it
// through the general read. The entries copy offsets out of the table's definitions, so the plan
// has to be made again when the cursor or those definitions change.
void TACRDataSet::PlanFieldReads() {
  FieldReads.clear();
  FieldReadsCursor = nullptr;
  // Without a cursor the plan stays empty and FieldReadsCursor null, so a plan made for an earlier
  // cursor can't be used by mistake.
  if (Cursor_ == nullptr) return;
  const TACRCursor& c = *Cursor_;
  // Both lists are indexed by the same n below, so the shorter one sets the limit.
  const int32_t count = std::min(AdvFieldDefs.GetCount(), c.FieldDefs.GetCount());
  FieldReads.resize(static_cast<size_t>(count));
  for (int32_t n = 0; n < count; ++n) {
    const TACRAdvancedFieldType type = AdvFieldDefs.GetItem(n)->FieldType;
    // The cursor's n-th field need not be the table's n-th; FieldNo gives its zero-based place
    // among the table's fields, and that number also serves as the null bit. A number outside the
    // table's list leaves the field to the general read.
    const int32_t tableFieldNo = c.FieldDefs.GetItem(n)->FieldNo;
    if (tableFieldNo < 0 || tableFieldNo >= c.TableFieldDefs.GetCount()) continue;
    const TACRFieldDef& f = *c.TableFieldDefs.GetItem(tableFieldNo);
    // Only what GetFieldData's general read hands over as the record's bytes: no conversion,
    // no text, no BLOB, no narrowed integer.
    int64_t lo, hi;
    // FrameworkValueRange is called just for its answer, which is true for types whose values
    // change form between engine and framework; lo and hi are not used. The test must cover the
    // same types that GetFieldData converts, or a raw copy would hand the framework bytes in the
    // engine's form.
    const bool converted = type == aftSingle || type == aftExtended || type == aftDateTime || type == aftTimeStamp ||
                           type == aftVarBytes || IsWideText(type) || FrameworkValueRange(type, lo, hi);
    if (converted || f.AdvancedFieldType != type || IsStringType(type) || IsBLOBAdvancedType(type) ||
        f.MemoryDataSize <= 0)
      continue;
    FieldReads[static_cast<size_t>(n)] = {tableFieldNo, f.MemoryOffset, f.MemoryDataSize};
  }
  // Set last, once the entries are complete: GetFieldData uses the plan when this address equals
  // that of its cursor.
  FieldReadsCursor = &c;
}

// Returns false for a null value and when there is no record to read. With a null buffer it copies
// nothing and just tells whether the field has a value. The ways are tried in order: planned copy,
// calculated field, then a conversion chosen by the field's type.
bool TACRDataSet::GetFieldData(db::TField& field, void* buffer) {
  db::TRecordBuffer rb = GetActiveRecordBuffer();
  if (!db::TDataSet::Active() || rb == nullptr) return false;
  TACRCursor& c = CheckCursor(10050);
  if (field.FieldKind == db::fkData && &c == FieldReadsCursor) {
    // A field number of 0 gives -1, which as size_t is the largest possible value, so the single
    // comparison with size() also turns away numbers below 1.
    const auto n = static_cast<size_t>(field.FieldNo() - 1);
    if (n < FieldReads.size() && FieldReads[n].Size > 0) {
      const TFieldRead& r = FieldReads[n];
      if (IsFieldNull(r.NullBit, rb)) return false;
      if (buffer != nullptr) std::memcpy(buffer, rb + r.Offset, static_cast<size_t>(r.Size));
      return true;
    }
  }
  // Fields without a column in the table live behind the record's own RecordSize bytes, at the
  // field's offset: one flag byte, 0 for null, followed by the value. SetFieldData writes the same
  // layout.
  if (field.FieldKind != db::fkData || field.FieldNo() < 1) {
    const uint8_t* p = rb + c.RecordSize + field.Offset();
    if (p[0] != 0 && buffer != nullptr) std::memcpy(buffer, p + 1, static_cast<size_t>(field.GetDataSize()));
    return p[0] != 0;
  }
  const int32_t n = field.FieldNo() - 1;
  const TACRAdvancedFieldType type = AdvFieldDefs.GetItem(n)->FieldType;
  if (buffer == nullptr) return c.GetFieldData(n, nullptr, rb);
  switch (type) {
    // The framework's buffer for this type holds a double, so the single is widened, which is
    // exact.
    case aftSingle: {
      float f = 0;
      if (!c.GetFieldData(n, &f, rb)) return false;
      double d = f;
      std::memcpy(buffer, &d, sizeof d);
      return true;
    }
    case aftExtended: {
      long double x = 0;
      if (!c.GetFieldData(n, &x, rb)) return false;
      auto d = static_cast<double>(x);
      std::memcpy(buffer, &d, sizeof d);
      return true;
    }
    // Both types are kept as a day and a time of day. A date-time leaves as a double of
    // milliseconds, a time stamp as the framework's SQL structure; StoreFieldValue makes the same
    // trips backwards.
    case aftDateTime:
    case aftTimeStamp: {
      TACRTimeStamp ts{};
      if (!c.GetFieldData(n, &ts, rb)) return false;
      double ms = TimeStampToMSecs(ts);
      if (type == aftDateTime) {
        std::memcpy(buffer, &ms, sizeof ms);
      } else {
        db::TSQLTimeStamp sts = db::DateTimeToSQLTimeStamp(db::MSecsToDateTime(ms));
        std::memcpy(buffer, &sts, sizeof sts);
      }
      return true;
    }
    default:
      break;
  }
  if (IsWideText(type)) {
    // The cursor hands back the address of the text inside the record instead of copying it, so
    // the units are compared and copied byte by byte.
    const uint8_t* text = nullptr;  // record data: not aligned for 16-bit units
    if (!c.GetFieldData(n, &text, rb)) return false;
    // At most the framework's (Size + 1) characters, the terminator included.
    const size_t room = static_cast<size_t>(field.GetDataSize()) / 2;
    auto* out = static_cast<uint8_t*>(buffer);
    // For a field of Size 10, room is 11, so the loop stops after at most 10 characters and the
    // terminator still fits. The text ends earlier at the first unit whose two bytes are both 0.
    size_t len = 0;
    while (len + 1 < room && (text[2 * len] != 0 || text[2 * len + 1] != 0)) ++len;
    std::memcpy(out, text, len * 2);
    out[2 * len] = out[2 * len + 1] = 0;
    return true;
  }
  if (type == aftVarBytes) {
    // The framework's form leads with a 16-bit length; the engine keeps the bytes only.
    auto size = static_cast<uint16_t>(AdvFieldDefs.GetItem(n)->Size);
    // The length reported is the field's declared size, as the record doesn't keep how many bytes
    // were really set. The buffer therefore needs Size + 2 bytes.
    std::memcpy(buffer, &size, 2);
    return c.GetFieldData(n, static_cast<uint8_t*>(buffer) + 2, rb);
  }
  uint8_t scratch[16] = {};
  int64_t lo, hi;
  // The value is first read in the engine's form into scratch, as its width can differ from what
  // the framework's buffer holds.
  if (FrameworkValueRange(type, lo, hi)) {
    if (!c.GetFieldData(n, scratch, rb)) return false;
    EngineToFrameworkValue(type, scratch, buffer);
    return true;
  }
  return c.GetFieldData(n, buffer, rb);
}

// A null buffer stores null. The checks on state, key field and record all come before the first
// write, so a refused call leaves the buffer as it was.
void TACRDataSet::SetFieldData(db::TField& field, const void* buffer) {
  if (!Writable(State())) RaiseACR(10007);
  // While a key is set, a negative field number is refused, and where an index is in use so is a
  // field outside it, since key values are compared through the index's fields.
  if (State() == db::dsSetKey && (field.FieldNo() < 0 || (IndexFieldCount > 0 && !GetIsIndexField(field))))
    RaiseACR(20019, field.DisplayName());
  db::TRecordBuffer rb = GetActiveRecordBuffer();
  TACRCursor& c = CheckCursor(10051);
  if (rb == nullptr) RaiseACR(10051);
  FieldWritten = true;
  if (field.FieldKind == db::fkData && field.FieldNo() >= 1) {
    // Validation comes before the store: if it raises, the record keeps its old value.
    field.Validate(buffer);
    StoreFieldValue(c, field.FieldNo() - 1, buffer, rb);
  } else {
    // Flag byte first, then the value, as GetFieldData reads it. For null just the flag is
    // cleared; the old value bytes stay behind it and are not read again.
    uint8_t* p = rb + c.RecordSize + field.Offset();
    p[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(p + 1, buffer, static_cast<size_t>(field.GetDataSize()));
  }
  // Values set while calculating, filtering or supplying a new value raise no change event, so
  // handlers are not called for them.
  if (State() != db::dsCalcFields && State() != db::dsFilter && State() != db::dsNewValue)
    DataEvent(db::deFieldChange, &field);
}

// Turns a value from the framework's form into the engine's and gives it to the cursor; n is
// zero-based. The source pointer ends up on the caller's buffer, on scratch or on wide. Those two
// locals are declared outside the switch because the cursor reads them after it has ended.
void TACRDataSet::StoreFieldValue(TACRCursor& c, int32_t n, const void* buffer, db::TRecordBuffer rb) {
  const TACRAdvancedFieldType type = AdvFieldDefs.GetItem(n)->FieldType;
  const void* source = buffer;
  uint8_t scratch[32] = {};
  const void* wide = nullptr;
  if (buffer != nullptr) {
    double d = 0;
    switch (type) {
      case aftSingle: {
        std::memcpy(&d, buffer, sizeof d);
        // For 1e39 the result is infinity while d is finite, so the value is refused; a d that is
        // already infinite passes and is stored as such.
        float f = ToSingle(d);
        // A number past the single's range is refused as the engine's own conversion
        // refuses it, not kept as an infinity.
        if (std::isinf(f) && !std::isinf(d)) throw ERangeError();
        std::memcpy(scratch, &f, sizeof f);
        source = scratch;
        break;
      }
      case aftExtended: {
        std::memcpy(&d, buffer, sizeof d);
        long double x = d;
        std::memcpy(scratch, &x, sizeof x);
        source = scratch;
        break;
      }
      // The buffer holds milliseconds as a double, the form GetFieldData gives out; here they are
      // split into day and time of day again.
      case aftDateTime: {
        std::memcpy(&d, buffer, sizeof d);
        TACRTimeStamp ts = MSecsToTimeStamp(d);
        std::memcpy(scratch, &ts, sizeof ts);
        source = scratch;
        break;
      }
      case aftTimeStamp: {
        db::TSQLTimeStamp sts;
        std::memcpy(&sts, buffer, sizeof sts);
        TACRTimeStamp ts = MSecsToTimeStamp(db::DateTimeToMSecs(db::SQLTimeStampToDateTime(sts)));
        std::memcpy(scratch, &ts, sizeof ts);
        source = scratch;
        break;
      }
      case aftVarBytes: {
        uint16_t len;
        std::memcpy(&len, buffer, 2);
        const int32_t size = AdvFieldDefs.GetItem(n)->Size;
        // The record has no room for a length, so the value is fitted to the declared size. With
        // Size 8, 3 bytes are followed by 5 zeros, and of 12 bytes the first 8 are kept.
        std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
        std::memcpy(bytes.data(), static_cast<const uint8_t*>(buffer) + 2,
                    std::min<size_t>(len, bytes.size()));
        // Stored here and not at the end of the method, because bytes is gone once this case ends.
        c.SetFieldData(n, bytes.data(), rb);
        source = nullptr;
        break;
      }
      default:
        if (IsWideText(type)) {
          wide = buffer;  // the engine takes wide text by its address
          source = &wide;
        } else if (FrameworkToEngineValue(type, buffer, scratch)) {
          source = scratch;
        }
        break;
    }
  }
  // Non-null variable bytes were stored in their own case. A null buffer comes here for every
  // type, with source null, and sets the field to null.
  if (buffer == nullptr || type != aftVarBytes) c.SetFieldData(n, source, rb);
}

bool TACRDataSet::GetIsIndexField(const db::TField& field) {
  // IndexFieldNos holds field numbers counted from 1, so a field without a table column can't
  // match.
  if (field.FieldNo() <= 0) return false;
  for (int16_t no : IndexFieldNos)
    if (no == field.FieldNo()) return true;
  return false;
}

// --- BLOB streams ------------------------------------------------------------------------------------

std::unique_ptr<db::TBlobStream> TACRDataSet::CreateBlobStream(db::TField& field, db::TBlobStreamMode mode) {
  // A write to a read-only dataset is refused before a stream exists. FieldWritten is set after
  // the constructor has succeeded, so a failed opening doesn't count as a write.
  if (mode != db::bmRead && ReadOnly) RaiseACR(10107);
  auto stream = std::make_unique<TACRBlobStream>(field, mode);
  if (mode != db::bmRead) FieldWritten = true;
  return stream;
}

// A value written whole (a reply's text for each record a download appends) goes into the
// record at once where the cursor can put it there, without a stream over a copy of it; a
// refusal of any kind takes the stream's way, which raises as it always has.
void TACRDataSet::WriteBlobBytes(db::TField& field, const void* data, size_t size) {
  const bool editing = State() == db::dsEdit || State() == db::dsInsert;
  // The size limit keeps the length within a signed 32-bit number. When a condition fails, nothing
  // has been changed yet and the base class's stream takes over.
  if (!ReadOnly && CanModify() && editing && Cursor_ != nullptr && size <= static_cast<size_t>(INT32_MAX)) {
    TACRCursor& c = *Cursor_;
    db::TRecordBuffer buffer = GetActiveRecordBuffer();
    if (buffer != nullptr) {
      // The cursor works on its current record, so it is pointed at the dataset's active buffer
      // and at the record ID stored right behind the record data before it writes.
      c.CurrentRecordBuffer = buffer;
      c.CurrentRecordID = LoadRecordID(static_cast<uint8_t*>(buffer) + RecordDataSize());
      // A false answer falls through to the stream. On success the change event is sent from here,
      // as there is no TACRBlobStream whose destructor would send it.
      if (c.WriteBlobBytes(field.FieldNo() - 1, data, static_cast<int64_t>(size), false)) {
        FieldWritten = true;
        DataEvent(db::deFieldChange, &field);
        return;
      }
    }
  }
  db::TDataSet::WriteBlobBytes(field, data, size);
}

// Opens the engine's stream for a field. TACRBlobStream's constructor sets CurrentRecordBuffer
// just before calling this, and the ID of the record is taken from that buffer.
TACRStream* TACRDataSet::OpenBlob(db::TField& field, db::TBlobStreamMode mode) {
  TACRCursor& c = CheckCursor(10108);
  const bool editing = State() == db::dsEdit || State() == db::dsInsert;
  if (mode != db::bmRead && !editing) RaiseACR(10111);
  const uint8_t cursorMode = mode == db::bmRead ? bomRead : (mode == db::bmWrite ? bomWrite : bomReadWrite);
  // The first argument tells the cursor that the record is being inserted. Without a buffer there
  // is no stored record ID to load, so the opening is treated the same way.
  if (c.CurrentRecordBuffer == nullptr) return c.OpenBlob(true, field.FieldNo() - 1, cursorMode);
  c.CurrentRecordID = LoadRecordID(static_cast<uint8_t*>(c.CurrentRecordBuffer) + RecordDataSize());
  return c.OpenBlob(State() == db::dsInsert, field.FieldNo() - 1, cursorMode);
}

// Ends a wrapper's life for the dataset. It leaves the list first, so it is gone from there even
// if closing raises. One whose engine stream CloseBlob has already closed needs nothing more.
void TACRDataSet::CloseWrapper(TACRBlobStream& wrapper) {
  std::erase(Wrappers, &wrapper);
  if (wrapper.Inner == nullptr) return;
  TACRStream* inner = wrapper.Inner;
  // Both links are cut before the engine stream is closed: the wrapper can't close it twice, and
  // the stream no longer points to an object that is being destroyed.
  wrapper.Inner = nullptr;
  if (auto* local = dynamic_cast<TACRLocalBLOBStream*>(inner)) local->Wrapper = nullptr;
  TACRCursor& c = CheckCursor(10108);
  c.CurrentRecordBuffer = GetActiveRecordBuffer();
  c.CloseBlob(inner);
}

void TACRDataSet::CloseBlob(db::TField& field) {
  TACRCursor& c = CheckCursor(10108);
  c.CurrentRecordBuffer = GetActiveRecordBuffer();
  // Walks a copy, so a change to Wrappers during closing can't upset the loop. The wrappers
  // themselves stay alive with a null Inner; using one afterwards raises in CheckInner, and its
  // destructor just takes it off the list.
  for (TACRBlobStream* w : std::vector<TACRBlobStream*>(Wrappers)) {
    if (&w->Field != &field || w->Inner == nullptr) continue;
    TACRStream* inner = w->Inner;
    w->Inner = nullptr;
    if (auto* local = dynamic_cast<TACRLocalBLOBStream*>(inner)) local->Wrapper = nullptr;
    c.CloseBlob(inner);
  }
}

namespace {

// Runs in the constructor's initializer list, so a field of a foreign dataset or one that can't be
// modified is refused before a stream is opened or registered.
TACRDataSet& DataSetOf(db::TField& field, db::TBlobStreamMode mode) {
  auto* ds = dynamic_cast<TACRDataSet*>(field.DataSet());
  if (mode != db::bmRead && ds != nullptr && !ds->CanModify()) RaiseACR(10106);
  if (ds == nullptr) RaiseACR(11633);
  return *ds;
}

}  // namespace

TACRBlobStream::TACRBlobStream(db::TField& field, db::TBlobStreamMode mode)
    : Field(field), DataSet(DataSetOf(field, mode)) {
  TACRCursor& c = DataSet.CheckCursor(10108);
  // Must come before OpenBlob, which decides by this buffer how to open and which record ID to
  // load.
  c.CurrentRecordBuffer = DataSet.GetActiveRecordBuffer();
  Inner = DataSet.OpenBlob(field, mode);
  if (auto* local = dynamic_cast<TACRLocalBLOBStream*>(Inner)) local->Wrapper = this;
  DataSet.Wrappers.push_back(this);
  if (mode == db::bmWrite) {
    // Opening for writing empties the value at once, and counts as a change.
    Inner->SetSize(Inner->GetPosition());
    Modified = true;
  }
}

TACRBlobStream::~TACRBlobStream() {
  try {
    // The value is closed into the record before the event goes out, so listeners that read the
    // field see the new content.
    DataSet.CloseWrapper(*this);
    if (Modified) DataSet.DataEvent(db::deFieldChange, &Field);
  } catch (...) {
    // Storing the value or telling the field's listeners failed; a destructor cannot report it.
  }
}

TACRStream& TACRBlobStream::CheckInner() const {
  // Inner becomes null when the dataset closes the field's streams while this object is still held
  // by its user.
  if (Inner == nullptr) RaiseACR(10108);
  return *Inner;
}

int64_t TACRBlobStream::Read(void* buffer, int64_t count) {
  TACRStream& s = CheckInner();
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  // Engine streams take 32-bit counts, so larger requests go in steps: 3,000,000,000 bytes are
  // read as 2,147,483,647 and then 852,516,353. A step that yields nothing ends the loop, and the
  // caller gets the number of bytes really read.
  while (done < count) {
    int32_t step = static_cast<int32_t>(std::min<int64_t>(count - done, INT32_MAX));
    int32_t n = s.Read(p + done, step);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TACRBlobStream::Write(const void* buffer, int64_t count) {
  TACRStream& s = CheckInner();
  int64_t done = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    int32_t step = static_cast<int32_t>(std::min<int64_t>(count - done, INT32_MAX));
    int32_t n = s.Write(p + done, step);
    if (n <= 0) break;
    done += n;
  }
  // A write that stored no byte doesn't count as a change, so closing sends no event for it. A
  // write that stops early still does, and returns the shorter count.
  if (done > 0) Modified = true;
  return done;
}

int64_t TACRBlobStream::Seek(int64_t offset, int origin) {
  return CheckInner().Seek(offset, static_cast<uint16_t>(origin));
}

int64_t TACRBlobStream::GetSize() { return CheckInner().GetSize(); }

void TACRBlobStream::SetSize(int64_t size) {
  TACRStream& s = CheckInner();
  s.SetSize(size);
  // The size is read back, as the change counts when the stream really took the new size.
  if (s.GetSize() == size) Modified = true;
}

// --- Engine values for the SQL layer --------------------------------------------------------------------

void TACRDataSet::ReadBlobValue(int32_t fieldNo, TACRVariant& value) {
  // The value is cleared to the field's base type first, so an empty BLOB returns as a cleared
  // value of the right type.
  value.Clear(EngineFieldDefs.GetItem(fieldNo)->BaseFieldType);
  db::TField* field = Fields().FieldByNumber(fieldNo + 1);
  if (field == nullptr) RaiseACR(10315);
  TACRBlobStream stream(*field, db::bmRead);
  int64_t size = stream.GetSize();
  if (size <= 0) return;
  // Leaves room for the two terminating bytes: at the limit, n + 2 is exactly INT32_MAX.
  if (size > INT32_MAX - 2) throw ERangeError();
  auto n = static_cast<int32_t>(size);
  void* block = ACRMemoryManager().AllocMem(n + 2);
  try {
    // One read from the start of the value.
    const int64_t got = stream.Read(block, n);
    // A short read raises instead of passing on a block whose tail was never filled. The block is
    // still owned here, so the handler below frees it.
    if (got != n) RaiseACR(10148, int64_t{0}, size, n, got);
  } catch (...) {
    ACRMemoryManager().FreeAndNillMem(block);
    throw;
  }
  // Two zero bytes end narrow as well as wide text. They are not part of the length n given to the
  // variant, which holds the block from AttachBuffer on.
  static_cast<uint8_t*>(block)[n] = 0;
  static_cast<uint8_t*>(block)[n + 1] = 0;
  value.AttachBuffer(block, n);
}

void TACRDataSet::WriteBlobValue(int32_t fieldNo, const TACRVariant& value) {
  db::TField* field = Fields().FieldByNumber(fieldNo + 1);
  if (field == nullptr) RaiseACR(10316);
  // Opening for writing empties the old value, so writing nothing below leaves an empty BLOB. The
  // new bytes go to the record when the stream is closed at the end of this method.
  TACRBlobStream stream(*field, db::bmWrite);
  if (value.IsText() && !value.IsBLOB()) {
    // The characters, without the terminator.
    int32_t unit = value.IsWideText() ? 2 : 1;
    // Wide text of 5 characters gives 10 bytes. GetLength counts characters, and the stream counts
    // bytes.
    int64_t bytes = static_cast<int64_t>(value.GetLength()) * unit;
    if (bytes > 0) stream.Write(value.Data(), bytes);
  } else if (value.Size() > 0) {
    stream.Write(value.Data(), value.Size());
  }
}

void TACRDataSet::GetFieldValue(TACRVariant& value, int32_t fieldNo) {
  TACRCursor& c = CheckCursor(10315);
  db::TRecordBuffer rb = GetActiveRecordBuffer();
  if (rb == nullptr) RaiseACR(10315);  // an empty dataset in browsing has no record to read
  // The BLOB stream and the cursor both work from the current record, so it is set before either
  // way is taken.
  c.CurrentRecordBuffer = rb;
  if (fieldNo >= 0 && fieldNo < EngineFieldDefs.GetCount() && EngineFieldDefs.GetItem(fieldNo)->IsBlob()) {
    ReadBlobValue(fieldNo, value);
    return;
  }
  c.GetFieldAsVariant(fieldNo, value, rb, false);
}

// The counterpart of GetFieldValue, with the same zero-based numbers. Plain values go to the
// cursor as variants, BLOBs through a stream.
void TACRDataSet::SetFieldValue(const TACRVariant& value, int32_t fieldNo) {
  TACRCursor& c = CheckCursor(10316);
  db::TRecordBuffer rb = GetActiveRecordBuffer();
  if (rb == nullptr) RaiseACR(10316);  // no record to write (an empty dataset in browsing)
  c.CurrentRecordBuffer = rb;
  if (fieldNo >= 0 && fieldNo < EngineFieldDefs.GetCount() && EngineFieldDefs.GetItem(fieldNo)->IsBlob()) {
    // A stream can leave a BLOB empty but has no way to mark it null, so null goes through the
    // cursor.
    if (value.IsNull())
      c.SetFieldFromVariant(fieldNo, value, rb, false);
    else
      WriteBlobValue(fieldNo, value);
    return;
  }
  c.SetFieldFromVariant(fieldNo, value, rb, false);
}

}  // namespace acr
