#include "engine/sql/ACRFieldLists.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/sql/ACRLexer.h"
#include "engine/sql/ACRSQLParams.h"
#include "platform/Collation.h"

namespace acr {

namespace {

// The bytes that identify a value for duplicate search: the type, then 255 for NULL, or the
// length of the data its hash covers (text up to its terminator) and that data. A length below
// 254 takes one byte, a longer one 254 and four bytes, so a row's values joined still tell
// where each ends.
size_t KeyLength(const std::string_view* bytes) {
  if (bytes == nullptr) return 2;
  return bytes->size() + (bytes->size() < 254 ? 2 : 6);
}

void WriteKey(uint8_t type, const std::string_view* bytes, char* to) {
  to[0] = static_cast<char>(type);
  if (bytes == nullptr) {
    to[1] = '\xFF';
    return;
  }
  const auto len = static_cast<uint32_t>(bytes->size());
  if (len < 254) {
    to[1] = static_cast<char>(len);
    to += 2;
  } else {
    to[1] = '\xFE';
    std::memcpy(to + 2, &len, 4);
    to += 6;
  }
  if (len > 0) std::memcpy(to, bytes->data(), len);
}

// The row hash: the values' bytes as they are kept (which tell where each value ends), eight
// bytes at a time, multiplied in and spread at the end. It only picks candidates, since a
// row equals a kept one only when their bytes do, so it needs to be quick and spread the
// bits well, not to resist chosen input; a per-value checksum cost more than the rest of the
// search together.
constexpr uint64_t kRowHashMultiplier = 0x9E3779B97F4A7C15ULL;

uint64_t HashBytes(uint64_t h, const std::string& bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kRowHashMultiplier;
    h ^= h >> 32;
  }
  if (n > 0) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = (h ^ word) * kRowHashMultiplier;
    h ^= h >> 32;
  }
  return h;
}

uint32_t FinishRowHash(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// Slots of the table per page at most, and the bytes of a chunk of kept rows
// at most: both blocks stay small enough for the engine's reused small blocks.
constexpr uint32_t kMaxPageShift = 11;
constexpr uint32_t kMaxChunkBytes = 16384 - static_cast<uint32_t>(kACRBlockOverhead);
// A row longer than this gets a chunk of its own.
constexpr uint32_t kLongRow = kMaxChunkBytes / 4;
// Kept rows pre-sized for at most this many, whatever the expected count says.
constexpr int64_t kMaxPresizedRows = int64_t{1} << 17;
// Up to this many slots the table grows fourfold (a result whose size was not known moves
// its rows fewer times); past it, twofold, so that a large table is at most half empty.
constexpr uint64_t kFourfoldSlots = uint64_t{1} << 20;

}  // namespace

TACRRecordComparison::TACRRecordComparison(int32_t fieldCount, int64_t expectedRowCount)
    : field_count_(fieldCount < 0 ? 0 : fieldCount),
      field_start_(static_cast<size_t>(field_count_) + 1, 0) {
  // Room for the expected rows at three quarters full.
  const int64_t rows = std::clamp<int64_t>(expectedRowCount, 8, kMaxPresizedRows);
  uint64_t count = 16;
  while (count * 3 < static_cast<uint64_t>(rows) * 4) count *= 2;
  AllocateSlots(count, slot_pages_, page_shift_);
  slot_count_ = count;
}

void TACRRecordComparison::AllocateSlots(uint64_t count, std::vector<TACRMemoryBlock>& pages,
                                         uint32_t& pageShift) const {
  static_assert((size_t{1} << kMaxPageShift) * sizeof(TSlot) + kACRBlockOverhead <= 32768, "a small block");
  pageShift = 0;
  while (pageShift < kMaxPageShift && (uint64_t{1} << pageShift) < count) ++pageShift;
  const uint64_t perPage = uint64_t{1} << pageShift;
  pages.reserve(static_cast<size_t>(count / perPage));
  for (uint64_t p = 0; p < count / perPage; ++p)
    pages.push_back(TACRMemoryBlock::Alloc(static_cast<int64_t>(perPage * sizeof(TSlot))));
}

uint64_t TACRRecordComparison::HomeSlot(uint32_t hash) const {
  // Fibonacci spreading: the row hash's bits all reach the slot number.
  return (uint64_t{hash} * 0x9E3779B97F4A7C15ULL) >> (64 - std::countr_zero(slot_count_)) & (slot_count_ - 1);
}

void TACRRecordComparison::Grow() {
  std::vector<TACRMemoryBlock> pages;
  uint32_t shift = 0;
  const uint64_t count = slot_count_ * (slot_count_ < kFourfoldSlots ? 4 : 2);
  AllocateSlots(count, pages, shift);
  std::swap(pages, slot_pages_);
  std::swap(shift, page_shift_);
  const uint64_t oldCount = slot_count_;
  slot_count_ = count;
  // `pages` and `shift` now describe the old table.
  const uint64_t oldMask = (uint64_t{1} << shift) - 1;
  for (uint64_t i = 0; i < oldCount; ++i) {
    const TSlot& s = pages[i >> shift].as<TSlot>()[i & oldMask];
    if (s.Row == 0) continue;
    uint64_t j = HomeSlot(s.Hash);
    while (SlotAt(j).Row != 0) j = (j + 1) & (slot_count_ - 1);
    SlotAt(j) = s;
  }
}

void TACRRecordComparison::PutField(int32_t index, uint8_t type, const std::string_view* bytes) {
  if (index < 0 || index >= field_count_) RaiseACR(11661, index, field_count_);
  const auto i = static_cast<size_t>(index);
  const size_t at = field_start_[i], had = field_start_[i + 1] - at, length = KeyLength(bytes);
  if (length != had) {
    // Another length than the field's last value: the fields after it move.
    row_.replace(at, had, length, '\0');
    for (size_t j = i + 1; j < field_start_.size(); ++j) field_start_[j] = field_start_[j] - had + length;
  }
  WriteKey(type, bytes, row_.data() + at);
}

void TACRRecordComparison::SetFieldValue(const TACRVariant& value, int32_t index) {
  if (value.IsNull()) return PutField(index, value.DataType(), nullptr);
  const std::string_view bytes = HashedValueBytes(value);
  PutField(index, value.DataType(), &bytes);
}

void TACRRecordComparison::SetIntegerFieldBytes(uint8_t type, const void* data, int32_t size, int32_t index) {
  // An integer's value is all of its bytes, as HashedValueBytes takes them from a value.
  const std::string_view bytes(static_cast<const char*>(data), data != nullptr ? static_cast<size_t>(size) : 0);
  PutField(index, type, data != nullptr ? &bytes : nullptr);
}

void TACRRecordComparison::ComputeRowHash() {
  row_hash_ = FinishRowHash(HashBytes(static_cast<uint64_t>(field_count_), row_));
}

bool TACRRecordComparison::SameAsCurrentRow(const TRowPlace& place) const {
  return std::memcmp(row_chunks_[place.Chunk - 1].as<char>() + place.Offset, row_.data(), row_.size()) == 0;
}

void TACRRecordComparison::StoreCurrentRow(uint32_t length, TSlot& slot) {
  const auto row = static_cast<uint32_t>(kept_rows_);
  if ((row >> kPlaceShift) >= place_pages_.size())
    place_pages_.push_back(TACRMemoryBlock::Get(int64_t{sizeof(TRowPlace)} << kPlaceShift));
  TRowPlace& place = PlaceOf(row);
  char* to = nullptr;
  if (length > kLongRow) {
    row_chunks_.push_back(TACRMemoryBlock::Get(length));
    place.Chunk = static_cast<uint32_t>(row_chunks_.size());
    place.Offset = 0;
    to = row_chunks_.back().as<char>();
  } else {
    if (open_chunk_ == 0 || chunk_size_ - chunk_used_ < length) {
      // Chunks double up to the largest small block, so that a few rows take little.
      const uint32_t size = std::min(kMaxChunkBytes, std::max<uint32_t>(chunk_size_ * 2, 256));
      row_chunks_.push_back(TACRMemoryBlock::Get(std::max(size, length)));
      chunk_size_ = std::max(size, length);
      chunk_used_ = 0;
      open_chunk_ = static_cast<uint32_t>(row_chunks_.size());
    }
    place.Chunk = open_chunk_;
    place.Offset = chunk_used_;
    to = row_chunks_[open_chunk_ - 1].as<char>() + chunk_used_;
    chunk_used_ += length;
  }
  if (length > 0) std::memcpy(to, row_.data(), length);
  place.Length = length;
  slot.Row = row + 1;
}

uint64_t TACRRecordComparison::FindCurrentRow(uint32_t length, bool& found) const {
  uint64_t i = HomeSlot(row_hash_);
  for (;; i = (i + 1) & (slot_count_ - 1)) {
    const TSlot& s = SlotAt(i);
    if (s.Row == 0) break;
    if (s.Hash != row_hash_) continue;
    const TRowPlace& place = PlaceOf(s.Row - 1);
    if (place.Length == length && SameAsCurrentRow(place)) {
      found = true;
      return i;
    }
  }
  found = false;
  return i;
}

bool TACRRecordComparison::IsNewRow() {
  if (static_cast<uint64_t>(kept_rows_ + 1) * 4 > slot_count_ * 3) Grow();
  if (row_.size() > static_cast<uint64_t>(kACRMaxBlockSize))
    RaiseACR(30015, "invalid block size " + std::to_string(row_.size()));
  const auto len = static_cast<uint32_t>(row_.size());
  bool found = false;
  const uint64_t i = FindCurrentRow(len, found);
  if (found) return false;
  TSlot kept{row_hash_, 0};
  StoreCurrentRow(len, kept);
  SlotAt(i) = kept;
  ++kept_rows_;
  return true;
}

bool TACRRecordComparison::HasCurrentRow() const {
  // A row longer than any kept row can be is none of them.
  if (kept_rows_ == 0 || row_.size() > static_cast<uint64_t>(kACRMaxBlockSize)) return false;
  bool found = false;
  FindCurrentRow(static_cast<uint32_t>(row_.size()), found);
  return found;
}

std::vector<std::string> SplitFieldNames(const std::string& text) {
  std::vector<std::string> list;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    size_t a = start, b = end;
    while (a < b && static_cast<unsigned char>(text[a]) <= 32) ++a;
    while (b > a && static_cast<unsigned char>(text[b - 1]) <= 32) --b;
    list.push_back(platform::UpperCaseAnsi(text.substr(a, b - a)));
    start = end + 1;
  }
  return list;
}

void BuildSortSpec(const std::string& fields, const std::string& descFields, const std::string& noCaseFields,
                   std::vector<std::string>& fieldList, std::vector<std::string>& directionList,
                   std::vector<std::string>& caseList) {
  fieldList = SplitFieldNames(fields);
  const auto desc = SplitFieldNames(descFields);
  const auto noCase = SplitFieldNames(noCaseFields);
  auto contains = [](const std::vector<std::string>& list, const std::string& name) {
    for (const auto& s : list)
      if (s == name) return true;
    return false;
  };
  directionList.clear();
  caseList.clear();
  for (const auto& f : fieldList) {
    directionList.push_back(contains(desc, f) ? "DESC" : "ASC");
    caseList.push_back(contains(noCase, f) ? "NO_CASE" : "CASE");
  }
}

void BuildIndexSpec(std::string& fields, std::string& descFields, std::string& noCaseFields,
                    const std::vector<std::string>& caseList, const std::vector<std::string>& directionList,
                    const std::vector<std::string>& fieldList) {
  fields.clear(), descFields.clear(), noCaseFields.clear();
  auto append = [](std::string& list, const std::string& name) {
    if (!list.empty()) list += ';';
    list += name;
  };
  for (size_t i = 0; i < fieldList.size(); ++i) {
    append(fields, fieldList[i]);
    if (i < directionList.size() && directionList[i] == "DESC") append(descFields, fieldList[i]);
    if (i < caseList.size() && caseList[i] == "NO_CASE") append(noCaseFields, fieldList[i]);
  }
}

void CheckSubQueryAlias(const std::string& subQuerySQL, const std::string& alias) {
  if (!subQuerySQL.empty() && alias.empty())
    throw EACRException(
        11655, std::string("Every table in sub-query must have its own alias. Sub-query SQL: ") + "\r\n" +
                   RedactSQLText(subQuerySQL));
}

}  // namespace acr
