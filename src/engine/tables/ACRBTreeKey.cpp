/*
 * Turns record buffers into packed index keys, orders those keys, and holds the page-by-page paths
 * that lead to an entry. A layout must be built from the field definitions first; building and
 * comparing keys then both walk its columns, up to ColumnCount. That count is shared state:
 * lowering it makes both work on the leading columns only. Paths are kept per session together
 * with the record they lead to, and are copied in and out of the cache, so a caller's path stays
 * independent of the cached one.
 */
#include "engine/tables/ACRBTreeKey.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/tables/ACRIndexDefs.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRTableData.h"

namespace acr {
namespace {

template <class T>
int32_t OrderOf(const uint8_t* a, const uint8_t* b) {
  // Copying into locals avoids misaligned reads, as a packed column can start at any offset.
  // Comparing instead of subtracting keeps distant values from overflowing.
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : (y < x ? 1 : 0);
}

// Integer columns compare as the typed buffer comparison would (same type on both sides:
// plain order), without its general path; other types go through it. -2: not an integer type.
int32_t CompareIntegerColumn(TACRBaseFieldType type, const uint8_t* a, const uint8_t* b) {
  switch (type) {
    case bftShortInt:
      return OrderOf<int8_t>(a, b);
    case bftSmallInt:
      return OrderOf<int16_t>(a, b);
    case bftInteger:
      return OrderOf<int32_t>(a, b);
    case bftLargeInt:
      return OrderOf<int64_t>(a, b);
    case bftByte:
      return OrderOf<uint8_t>(a, b);
    case bftWord:
      return OrderOf<uint16_t>(a, b);
    case bftCardinal:
      return OrderOf<uint32_t>(a, b);
    default:
      return -2;
  }
}

// Bytes of a value that belong to it: a string up to its terminator, else all of them.
int32_t UsedBytes(TACRBaseFieldType type, const uint8_t* data, int32_t size) {
  if (type == bftChar || type == bftVarchar) {
    const void* nul = std::memchr(data, 0, size);
    return nul == nullptr ? size : static_cast<int32_t>(static_cast<const uint8_t*>(nul) - data);
  }
  if (type == bftWideChar || type == bftWideVarchar) {
    // Only a pair of zero bytes on a two-byte boundary ends the text, so the single zero byte in
    // 41 00 does not stop the count.
    int32_t n = 0;
    while (n + 1 < size && (data[n] != 0 || data[n + 1] != 0)) n += 2;
    return std::min(n, size);
  }
  return size;
}

}  // namespace

void TACRBTreeKeyRef::Build(const TACRIndexDef& indexDef, const TACRTableData* tableData) {
  // The columns are reset before the error is raised, so no layout of an earlier definition
  // survives the failure.
  if (tableData == nullptr) {
    Columns.assign(indexDef.GetColumnCount(), TACRBTreeKeyColumn{});
    ColumnCount = indexDef.GetColumnCount();
    KeySize = 0;
    RaiseACR(20044);
  }
  BuildFromFields(indexDef, tableData->GetFieldDefs());
}

void TACRBTreeKeyRef::BuildFromFields(const TACRIndexDef& indexDef, const TACRFieldDefs& fields) {
  Columns.assign(indexDef.GetColumnCount(), TACRBTreeKeyColumn{});
  ColumnCount = indexDef.GetColumnCount();
  KeySize = 0;
  if (fields.GetCount() == 0) RaiseACR(20045);
  int32_t offset = 0;
  for (int32_t i = 0; i < ColumnCount; ++i) {
    const TACRIndexColumn& column = *indexDef.GetColumn(i);
    int32_t fieldNo = fields.FindByName(column.FieldName.str());
    if (fieldNo < 0) RaiseACR(20043, column.FieldName.str());
    const TACRFieldDef& field = *fields.GetItem(fieldNo);
    TACRBTreeKeyColumn& c = Columns[i];
    c.KeyOffset = offset;
    c.MemoryOffset = field.MemoryOffset;
    c.FieldNo = fieldNo;
    // The extra byte in front of the data is the NULL flag. Data sizes of 4 and 10 give columns of
    // 5 and 11 bytes at offsets 0 and 5, and a KeySize of 16.
    c.Size = field.MemoryDataSize + 1;
    c.BaseFieldType = field.BaseFieldType;
    c.Descending = column.Descending;
    c.CaseInsensitive = column.CaseInsensitive;
    offset += c.Size;
    KeySize += c.Size;
  }
}

// A layout without columns has KeySize 0; the block still gets one byte.
TACRMemoryBlock TACRBTreeKeyRef::AllocKey() const { return TACRMemoryBlock::Alloc(std::max(KeySize, 1)); }

// Writes a flag byte and then the data for each active column. Whatever follows a string's
// terminator in the record is replaced by zeros, so leftovers there cannot make keys of the same
// text differ bytewise: a 6-byte field holding "ab", a zero and "xyz" becomes 0, "ab" and four
// zeros. Bytes of columns beyond ColumnCount are left untouched.
void TACRBTreeKeyRef::BuildIndexKey(const void* recordBuffer, void* key) const {
  if (recordBuffer == nullptr || key == nullptr) RaiseACR(20082);
  const auto* record = static_cast<const uint8_t*>(recordBuffer);
  auto* out = static_cast<uint8_t*>(key);
  for (int32_t i = 0; i < ColumnCount; ++i) {
    const TACRBTreeKeyColumn& c = Columns[i];
    uint8_t* dest = out + c.KeyOffset;
    const int32_t dataSize = c.Size - 1;
    if (IsFieldNull(c.FieldNo, record)) {
      dest[0] = 1;
      std::memset(dest + 1, 0, dataSize);
      continue;
    }
    dest[0] = 0;
    const uint8_t* src = record + c.MemoryOffset;
    const int32_t used = UsedBytes(c.BaseFieldType, src, dataSize);
    std::memcpy(dest + 1, src, used);
    std::memset(dest + 1 + used, 0, dataSize - used);
  }
}

// The first differing column decides. Two NULLs count as equal, and the data bytes are compared
// only when neither side is NULL. Descending negates the NULL result too, so NULLs come last in
// such a column.
int32_t TACRBTreeKeyRef::CompareIndexKeys(const void* key1, const void* key2) const {
  const auto* a = static_cast<const uint8_t*>(key1);
  const auto* b = static_cast<const uint8_t*>(key2);
  for (int32_t i = 0; i < ColumnCount; ++i) {
    const TACRBTreeKeyColumn& c = Columns[i];
    const uint8_t* x = a + c.KeyOffset;
    const uint8_t* y = b + c.KeyOffset;
    int32_t r;
    if (x[0] != 0 || y[0] != 0) {
      r = (x[0] != 0 && y[0] != 0) ? 0 : (x[0] != 0 ? -1 : 1);  // NULL first
    } else {
      r = CompareIntegerColumn(c.BaseFieldType, x + 1, y + 1);
      if (r == -2) {
        // Key columns are packed: text may start at an odd address, which the comparison reads safely.
        r = CompareValueBuffersSign(x + 1, y + 1, c.BaseFieldType, c.BaseFieldType, false, false, -1,
                                    c.CaseInsensitive, kACRDefaultLocale, c.Size - 1, c.Size - 1);
      }
    }
    if (r != 0) return c.Descending ? -r : r;
  }
  return 0;
}

bool TACRBTreeKeyRef::ValuesEqual(const void* value1, const void* value2, int32_t length) {
  return std::memcmp(value1, value2, length) == 0;
}

TACRKeyColumnScope::TACRKeyColumnScope(TACRBTreeKeyRef& keyRef, int32_t count)
    : keyRef_(keyRef), saved_(keyRef.ColumnCount) {
  // Clamping to the columns that exist keeps the key loops inside the layout, whatever count is
  // asked for. The former count is held in saved_.
  keyRef_.ColumnCount = std::clamp(count, 0, static_cast<int32_t>(keyRef.Columns.size()));
}

// --- Key path ---

void TACRKeyPath::AddItem(int32_t pageNo, int32_t entryNo, int32_t entryCount) {
  // ItemNo is the slot to be written and moves along with Count. After an append to a path where
  // both were equal, ItemNo lies one past the last item, so Current raises until ItemNo is set
  // back to a stored level, while Last works at once.
  if (ItemNo < 0 || ItemNo >= kMaxKeyPathLevels) RaiseACR(11660, ItemNo, pageNo, entryNo, entryCount);
  Items[ItemNo] = {pageNo, entryNo, entryCount};
  ++ItemNo;
  ++Count;
}

void TACRKeyPath::RemoveLast() {
  if (Count <= 0) RaiseACR(20068);
  --Count;
  --ItemNo;
}

int32_t TACRKeyPath::CurrentPageNo() const {
  if (ItemNo < 0 || ItemNo >= Count) RaiseACR(20068);
  return Items[ItemNo].PageNo;
}

TACRKeyPathItem& TACRKeyPath::Current() {
  if (ItemNo < 0 || ItemNo >= Count) RaiseACR(20068);
  return Items[ItemNo];
}

TACRKeyPathItem& TACRKeyPath::Last() {
  if (Count <= 0) RaiseACR(20068);
  return Items[Count - 1];
}

bool TACRKeyPath::ContainsPage(int32_t pageNo) const {
  for (int32_t i = 0; i < Count; ++i)
    if (Items[i].PageNo == pageNo) return true;
  return false;
}

void TACRKeyPath::Assign(const TACRKeyPath& source) {
  Count = source.Count;
  ItemNo = source.ItemNo;
  Entered = source.Entered;
  LeafMoves = source.LeafMoves;
  std::copy_n(source.Items.begin(), std::clamp(source.Count, 0, kMaxKeyPathLevels), Items.begin());
}

// Two paths are comparable only while they run through the same pages. The first level with
// different entry numbers decides, and pages below it are not looked at, since they naturally
// differ.
int32_t TACRKeyPath::Compare(const TACRKeyPath& a, const TACRKeyPath& b) {
  if (a.Count != b.Count) RaiseACR(20051);
  for (int32_t i = 0; i < a.Count; ++i) {
    if (a.Items[i].PageNo != b.Items[i].PageNo) RaiseACR(20052);
    if (a.Items[i].EntryNo != b.Items[i].EntryNo) return a.Items[i].EntryNo < b.Items[i].EntryNo ? -1 : 1;
  }
  return 0;
}

// Estimates where the path lies in the index as a fraction, each level dividing the share of the
// one above. Entry 1 of 4, then entry 2 of 5, gives 0.25 + 2 * 0.05 = 0.35. A level without
// entries ends the sum, and an empty path gives 0.
double TACRKeyPath::ApproxPosition() const {
  double position = 0, width = 1;
  for (int32_t i = 0; i < Count; ++i) {
    if (Items[i].EntryCount <= 0) break;
    width /= Items[i].EntryCount;
    position += Items[i].EntryNo * width;
  }
  // A position a hair below 1 may round up to it; it stays below.
  return std::min(position, std::nextafter(1.0, 0.0));
}

// --- Key path cache ---

TACRKeyPathCache::Entry* TACRKeyPathCache::Find(int32_t sessionID) {
  for (auto& e : entries_)
    if (e->SessionID == sessionID) return e.get();
  return nullptr;
}

// Returns a new path owned by the caller, filled only if the session's entry is for the same
// record and no reset is asked for. Otherwise the cached path is emptied as well, while its
// RecordID stays, so asking again for the old record then yields an empty path.
std::unique_ptr<TACRKeyPath> TACRKeyPathCache::GetKeyPath(int32_t sessionID, const TACRRecordID& recordID,
                                                          bool reset) {
  auto path = std::make_unique<TACRKeyPath>();
  if (Entry* e = Find(sessionID)) {
    if (!reset && e->RecordID == recordID)
      path->Assign(e->Path);
    else
      e->Path.Clear();
    return path;
  }
  // Registering the session here is what lets a later SetKeyPath find its entry; that call raises
  // for a session without one.
  entries_.push_back(std::make_unique<Entry>(Entry{sessionID, recordID, {}}));
  return path;
}

void TACRKeyPathCache::SetKeyPath(int32_t sessionID, const TACRRecordID& recordID, const TACRKeyPath& path) {
  Entry* e = Find(sessionID);
  if (e == nullptr) RaiseACR(11630, sessionID, recordID.PageNo, recordID.PageItemNo, EntryCount());
  e->RecordID = recordID;
  e->Path.Assign(path);
}

void TACRKeyPathCache::Clear(int32_t sessionID) {
  // Session -1 stands for all sessions. A cleared session has to go through GetKeyPath again
  // before SetKeyPath.
  if (sessionID == -1) {
    entries_.clear();
    return;
  }
  std::erase_if(entries_, [&](const auto& e) { return e->SessionID == sessionID; });
}

}  // namespace acr
