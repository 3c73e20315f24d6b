// Field lists of the query layer: select-list items and their list
// TACRFields, the duplicate-row detector TACRRecordComparison (DISTINCT, set
// operations), and the ORDER BY sort specifications. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRVariant.h"

namespace acr {

class TACRSQLExpression;

// One item of a select, GROUP BY, CORRESPONDING BY or USING list.
struct TACRSelectListItem {
  std::string TableName;   // qualifier, empty when none
  bool AllFields = false;  // "*" or "t.*"
  std::string FieldName;   // the column of a plain column item
  bool IsExpression = false;
  // The item's expression when IsExpression; shared by the copies of the item.
  std::shared_ptr<TACRSQLExpression> Expression;
  std::string Alias;  // the name given with AS
};

class TACRFields {
 public:
  void Add(const TACRSelectListItem& item) { Items.push_back(item); }
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  std::vector<TACRSelectListItem> Items;
};

// Duplicate detection: SetFieldValue for every field of a row, ComputeRowHash,
// then IsNewRow. The 32-bit row hash (of the values' bytes) only finds
// candidates: a row is a duplicate when a kept row with the same hash has the
// same values, so two different rows whose hashes collide are both kept. The kept rows' values are
// held in memory (their bytes, not the typed values) in chunks of engine
// blocks, found through an open-addressing table of their hashes whose pages
// are engine blocks too: small blocks, which the engine reuses from query to
// query instead of taking new memory from the system for every run.
class TACRRecordComparison {
 public:
  TACRRecordComparison(int32_t fieldCount, int64_t expectedRowCount);
  // 11661 for an index outside 0..FieldCount-1.
  void SetFieldValue(const TACRVariant& value, int32_t index);
  // As SetFieldValue with a value of integer type `type` whose `size` bytes are at `data`
  // (nullptr: NULL of that type), read where a record stores it: no value in between.
  void SetIntegerFieldBytes(uint8_t type, const void* data, int32_t size, int32_t index);
  void ComputeRowHash();
  bool IsNewRow();
  // Whether a kept row equals the current row, keeping nothing (the lookup of IsNewRow).
  bool HasCurrentRow() const;

  int32_t FieldCount() const { return field_count_; }
  uint32_t RowHash() const { return row_hash_; }
  int32_t KeptRowCount() const { return static_cast<int32_t>(kept_rows_); }

 private:
  // A slot of the table: a kept row's hash and its number plus one (0 marks a free slot).
  // Small, so that a probe, which for a new row meets only free slots and other rows' hashes,
  // touches as little memory as it can.
  struct TSlot {
    uint32_t Hash, Row;
  };
  // Where a kept row's bytes are: the chunk (1-based), the place in it, and their length.
  struct TRowPlace {
    uint32_t Chunk, Offset, Length;
  };
  static constexpr uint32_t kPlaceShift = 10;  // row places per page: 2^kPlaceShift

  TSlot& SlotAt(uint64_t i) const {
    return slot_pages_[i >> page_shift_].as<TSlot>()[i & ((uint64_t{1} << page_shift_) - 1)];
  }
  TRowPlace& PlaceOf(uint32_t row) const {
    return place_pages_[row >> kPlaceShift].as<TRowPlace>()[row & ((uint32_t{1} << kPlaceShift) - 1)];
  }
  uint64_t HomeSlot(uint32_t hash) const;
  void AllocateSlots(uint64_t count, std::vector<TACRMemoryBlock>& pages, uint32_t& pageShift) const;
  void Grow();
  // Stores field `index`'s key bytes (nullptr: NULL) in the current row; 11661 for an index
  // outside 0..FieldCount-1.
  void PutField(int32_t index, uint8_t type, const std::string_view* bytes);
  bool SameAsCurrentRow(const TRowPlace& place) const;
  // The slot where the current row is kept, or the free slot where it would go.
  uint64_t FindCurrentRow(uint32_t length, bool& found) const;
  void StoreCurrentRow(uint32_t length, TSlot& slot);

  int32_t field_count_;
  uint32_t row_hash_ = 0;
  // The current row: every field's key bytes, one after the other, field i from
  // field_start_[i] to field_start_[i + 1]; a field not set yet has none.
  std::string row_;
  std::vector<size_t> field_start_;
  std::vector<TACRMemoryBlock> slot_pages_;
  uint32_t page_shift_ = 0;  // slots per page: 2^page_shift_
  uint64_t slot_count_ = 0;  // a power of two
  int64_t kept_rows_ = 0;
  std::vector<TACRMemoryBlock> place_pages_;  // the kept rows' places, by row number
  std::vector<TACRMemoryBlock> row_chunks_;   // the kept rows' bytes
  uint32_t chunk_size_ = 0, chunk_used_ = 0;  // of the last chunk of ordinary rows
  uint32_t open_chunk_ = 0;                   // its number (1-based), 0 before the first
};

// Cuts `text` at ";": each piece trimmed of characters up to code 32 and
// upper-cased; an empty piece between separators stays; a final ";" adds nothing.
std::vector<std::string> SplitFieldNames(const std::string& text);
void BuildSortSpec(const std::string& fields, const std::string& descFields, const std::string& noCaseFields,
                   std::vector<std::string>& fieldList, std::vector<std::string>& directionList,
                   std::vector<std::string>& caseList);
void BuildIndexSpec(std::string& fields, std::string& descFields, std::string& noCaseFields,
                    const std::vector<std::string>& caseList, const std::vector<std::string>& directionList,
                    const std::vector<std::string>& fieldList);
// A sub-query used as a table needs an alias: 11655 with the sub-query text
// (strings after PASSWORD redacted) after a line break.
void CheckSubQueryAlias(const std::string& subQuerySQL, const std::string& alias);

}  // namespace acr
