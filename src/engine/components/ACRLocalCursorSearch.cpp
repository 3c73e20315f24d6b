// What a local cursor shows and how it searches: the filter, the condition handed over by
// the SQL layer, the key range, locate and find key. The cursor keeps the settings and marks
// its record map invalid; the table object rebuilds the map at the next read or count.
#include "engine/components/ACRCursorExpressions.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRScanSearch.h"
#include "engine/tables/ACRTableData.h"

namespace acr {

void TACRLocalCursor::SetIndexFieldNames(const std::string&) { RaiseACR(11393); }

void TACRLocalCursor::SetFilter(const std::string& text, bool caseInsensitive, bool partialCompare) {
  // Parsed first: a text that does not parse leaves the filter and the record map as they
  // were.
  std::unique_ptr<TACRExpression> parsed = ParseCursorFilter(*this, text, caseInsensitive, partialCompare);
  Filter = std::move(parsed);
  FilterExpression = Filter.get();
  ResetRecordMap();
}

void TACRLocalCursor::ClearFilter() {
  if (ConditionExpression != nullptr) return;
  Filter.reset();
  FilterExpression = nullptr;
  ResetRecordMap();
}

bool TACRLocalCursor::LocateRecord(const std::string& keyFields, const std::vector<TACRVarValue>& keyValues,
                                   bool caseInsensitive, bool partialKey) {
  TACRTableData& table = Table();
  std::unique_ptr<TACRExpression> condition =
      BuildCursorLocate(*this, keyFields, keyValues, caseInsensitive, partialKey);
  if (!table.LocateRecord(*this, condition.get())) return false;
  MarkCurrentRecord(bfCurrent);
  return true;
}

bool TACRLocalCursor::FindKey(bool exact) {
  TACRTableData& table = Table();
  TACRSavedPosition saved(*this);
  if (!table.FindKey(*this, exact ? soEqual : soGreaterOrEqual)) {
    saved.Restore();
    return false;
  }
  if (GetRecord(0) != 0) {
    saved.Restore();
    return false;
  }
  return true;
}

void TACRLocalCursor::CancelRange() {
  RangeStart = nullptr;
  RangeEnd = nullptr;
  ResetRecordMap();
}

void TACRLocalCursor::SetRange(void* rangeStart, void* rangeEnd, bool rangeEndExclusive, bool rangeStartExclusive,
                               int32_t rangeEndFieldCount, int32_t rangeStartFieldCount) {
  RangeStart = rangeStart;
  RangeEnd = rangeEnd;
  RangeEndExclusive = rangeEndExclusive;
  RangeStartExclusive = rangeStartExclusive;
  RangeEndKeyFieldCount = rangeEndFieldCount;
  RangeStartKeyFieldCount = rangeStartFieldCount;
  ResetRecordMap();
}

void TACRLocalCursor::SetFilterExpression(TACRExpression* expression) {
  ConditionExpression = expression;
  if (expression != nullptr) AssignCursorDataset(*expression, *this);
}

}  // namespace acr
