// Field lists of the query layer: select-list items and their list
// TACRFields, the duplicate-row detector TACRRecordComparison (DISTINCT, set
// operations), and the ORDER BY sort specifications. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/ACRHashArray.h"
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
// then IsNewRow. The 32-bit row hash only finds candidates: a row is a
// duplicate when a kept row with the same hash has the same values, so two
// different rows whose hashes collide are both kept. The kept rows' values are
// held in memory (their bytes, not the typed values), all in one buffer.
class TACRRecordComparison {
 public:
  TACRRecordComparison(int32_t fieldCount, int64_t expectedRowCount);
  // 11661 for an index outside 0..FieldCount-1.
  void SetFieldValue(const TACRVariant& value, int32_t index);
  void ComputeRowHash();
  bool IsNewRow();
  // The current row's values in the form rows are compared by (NULLs of one
  // type are equal), for callers that keep rows of their own.
  std::string CurrentRowBytes() const;

  int32_t FieldCount() const { return field_count_; }
  uint32_t RowHash() const { return row_hash_; }
  const std::vector<uint32_t>& FieldHashes() const { return field_hashes_; }
  int32_t KeptRowCount() const { return static_cast<int32_t>(row_starts_.size() - 1); }

 private:
  int32_t field_count_;
  uint32_t row_hash_ = 0;
  std::vector<uint32_t> field_hashes_;
  std::vector<std::string> field_bytes_;      // the current row, one value form per field
  std::string kept_;                          // the kept rows, fields joined, one after another
  std::vector<size_t> row_starts_;            // where each kept row starts in kept_, and the end
  std::unique_ptr<TACRHashArray> seen_rows_;  // row hash -> index into rows_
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
