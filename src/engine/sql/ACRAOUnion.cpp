/*
 * Presents two operands as one row stream for the set operators. The constructor fixes the column
 * pairs and one common type per pair; reading then converts each side's values to that type. For
 * UNION, reading_left_ tells which side supplies the current row. For INTERSECT and EXCEPT it
 * stays true: InternalFirst loads the right rows into right_rows_, and SkipToQualifying moves the
 * left side to the next row that passes. Duplicates are not removed here, only requested through
 * DistinctRequested.
 */
#include "engine/sql/ACRAOUnion.h"

#include <algorithm>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/sql/ACRSQLDataSets.h"
#include "engine/sql/ACRSQLExpression.h"

namespace acr {

namespace {

// The result columns of an operand, in result order.
std::vector<int32_t> VisibleColumns(const TACRAO& op) {
  // Entries of Columns past VisibleCount are no result columns: with Columns {4, 1, 7} and a count
  // of 2 the answer is {4, 1}.
  if (op.VisibleCount > 0) return {op.Columns.begin(), op.Columns.begin() + op.VisibleCount};
  std::vector<int32_t> out;
  for (int32_t i = 0; i < static_cast<int32_t>(op.Links.size()); ++i)
    if (!op.Links[i].Hidden) out.push_back(i);
  return out;
}

std::string ColumnName(const TACRFieldLink& l) { return l.DisplayName.empty() ? l.Name : l.DisplayName; }

// Returns a position within columns, not a link number. The first of several equal names wins, and
// -1 means none.
int32_t FindColumn(const TACRAO& op, const std::vector<int32_t>& columns, const std::string& name) {
  for (int32_t i = 0; i < static_cast<int32_t>(columns.size()); ++i)
    if (SameName(ColumnName(op.Links[columns[i]]), name)) return i;
  return -1;
}

}  // namespace

TACRAOUnion::TACRAOUnion(std::unique_ptr<TACRAO> left, std::unique_ptr<TACRAO> right, uint8_t kind,
                         bool corresponding, bool distinct, const std::vector<std::string>* byList)
    : Kind(kind) {
  Init(std::move(left), std::move(right), "", "");
  // Each operand is read in order by this operator alone, which lets a table operand load just the
  // needed fields.
  Left->ReadOnceByParent = Right->ReadOnceByParent = true;
  const std::vector<int32_t> lc = VisibleColumns(*Left), rc = VisibleColumns(*Right);
  const auto lcount = static_cast<int32_t>(lc.size()), rcount = static_cast<int32_t>(rc.size());
  if (byList != nullptr) {
    // A null list means that no BY was given; an empty one is an error.
    if (byList->empty())
      throw EACRException::CreateFmt(10337, "Empty field list, item count = %d", {0});
    for (const std::string& name : *byList) {
      const int32_t l = FindColumn(*Left, lc, name), r = FindColumn(*Right, rc, name);
      // A name missing on either side is dropped without an error, and the result columns follow
      // the order of the BY list.
      if (l >= 0 && r >= 0) LeftFieldNos.push_back(l), RightFieldNos.push_back(r);
    }
  } else if (corresponding) {
    for (int32_t l = 0; l < lcount; ++l) {
      const int32_t r = FindColumn(*Right, rc, ColumnName(Left->Links[lc[l]]));
      if (r >= 0) LeftFieldNos.push_back(l), RightFieldNos.push_back(r);
    }
  } else {
    // Columns pair by position: a column without a partner is an error, not dropped.
    if (lcount != rcount)
      throw EACRException::CreateFmt(10338, "Error - different lists length. L1 = %d, L2 = %d", {lcount, rcount});
    for (int32_t i = 0; i < lcount; ++i) LeftFieldNos.push_back(i), RightFieldNos.push_back(i);
  }
  // LeftFieldNos and RightFieldNos hold positions among the visible columns, so lc and rc are
  // needed to reach the links.
  for (size_t p = 0; p < LeftFieldNos.size(); ++p) {
    const TACRFieldLink& a = Left->Links[lc[LeftFieldNos[p]]];
    const TACRFieldLink& b = Right->Links[rc[RightFieldNos[p]]];
    const TACRAdvancedFieldType common =
        a.DataType == b.DataType ? a.DataType : GetCommonAdvancedFieldType(a.DataType, b.DataType);
    if (common == 0)
      throw EACRException::CreateFmt(30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                                     {AdvancedFieldTypeToSQLName(a.DataType), AdvancedFieldTypeToSQLName(b.DataType)});
    TACRFieldLink link;
    link.Name = link.BaseName = link.DisplayName = ColumnName(a);
    link.TableName = a.TableName;
    link.TableAlias = a.TableAlias;
    link.DataType = common;
    // The wider side decides, so sizes 10 and 20 give 20 and neither side's values are cut.
    link.Size = std::max(a.Size, b.Size);
    link.BlobCompressionAlgorithm = a.BlobCompressionAlgorithm;
    link.BlobCompressionMode = a.BlobCompressionMode;
    link.BlobBlockSize = std::max(a.BlobBlockSize, b.BlobBlockSize);
    link.Hidden = false;
    Links.push_back(std::move(link));
    Columns.push_back(static_cast<int32_t>(p));
  }
  if (Links.empty()) throw EACRException::CreateFmt(10339, "Empty field list, item count = %d", {0});
  VisibleCount = static_cast<int32_t>(Links.size());
  DistinctRequested = distinct;
}

void TACRAOUnion::ReadPair(TACRAO& side, int32_t fieldNo, int32_t sideFieldNo, TACRVariant& value) {
  side.GetResultDataset()->GetFieldValue(sideFieldNo, value);
  // One type per column, so that equal values of the two sides compare equal.
  const TACRBaseFieldType type = AdvancedToBaseFieldType(Links[fieldNo].DataType);
  // Matching types, the common case, need no conversion.
  if (value.DataType() == type) return;
  if (value.IsNull()) {
    // Even NULL takes the column's type, so both sides deliver it alike.
    value.Clear(type);
  } else {
    value.ConvertTo(type);
  }
}

void TACRAOUnion::GetFieldValue(int32_t fieldNo, TACRVariant& value, bool allowHidden) {
  CheckLinkNumber(fieldNo, 10307);
  if (Materialized) {
    ResultDataset->GetFieldValue(fieldNo, value);
    return;
  }
  (void)allowHidden;
  if (reading_left_) {
    ReadPair(*Left, fieldNo, LeftFieldNos[fieldNo], value);
  } else {
    ReadPair(*Right, fieldNo, RightFieldNos[fieldNo], value);
  }
}

int64_t TACRAOUnion::RowCountHint() {
  if (Materialized) return RecordCount();
  // With 100 left and 40 right rows the hint is 140 for UNION and 100 otherwise, where only left
  // rows can come out and 100 is the upper bound.
  return Left->RowCountHint() + (Kind == ukUnion ? Right->RowCountHint() : 0);
}

int64_t TACRAOUnion::InternalRecordCount() {
  if (Materialized) return ResultDataset->RecordCount();
  return Left->RecordCount() + (Kind == ukUnion ? Right->RecordCount() : 0);
}

const TACRFieldPlace* TACRAOUnion::SidePlace(int32_t side, int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= static_cast<int32_t>(Links.size())) return nullptr;
  std::vector<uint8_t>& state = place_state_[side];
  // InternalFirst empties the state, so the first call of a run for a side lands here and marks
  // each column as not looked up.
  if (state.size() != Links.size()) {
    state.assign(Links.size(), 0);
    places_[side].assign(Links.size(), TACRFieldPlace{});
  }
  const auto f = static_cast<size_t>(fieldNo);
  if (state[f] == 0) {
    TACRSQLDataSet* source = (side == 0 ? Left : Right)->GetResultDataset();
    const int32_t sideFieldNo = (side == 0 ? LeftFieldNos : RightFieldNos)[f];
    // Only the column's own type reads as ReadPair reads it: no conversion in between.
    TACRIntegerFieldPlace place;
    const bool found = source != nullptr && source->GetIntegerFieldPlace(sideFieldNo, place) &&
                       place.Type == AdvancedToBaseFieldType(Links[f].DataType);
    if (found) places_[side][f] = place;
    // A failed lookup is remembered as 2, so a column without a place is not asked for again in
    // this run.
    state[f] = found ? 1 : 2;
  }
  return state[f] == 1 ? &places_[side][f] : nullptr;
}

// The place belongs to the side being read, so the answer changes when UNION passes from left to
// right.
const TACRFieldPlace* TACRAOUnion::ColumnPlace(size_t i) {
  if (Materialized || i >= Columns.size()) return nullptr;
  return SidePlace(reading_left_ ? 0 : 1, Columns[i]);
}

void TACRAOUnion::SetRow(TACRAO& side, const std::vector<int32_t>& fieldNos, TACRRecordComparison& rows) {
  const int32_t sideNo = &side == Left.get() ? 0 : 1;
  for (int32_t i = 0; i < VisibleCount; ++i) {
    const TACRFieldPlace* place = SidePlace(sideNo, i);
    // The record pointer is fetched anew for each row; while it is null the value goes through
    // ReadPair instead.
    const void* record = place != nullptr ? *place->Record : nullptr;
    if (record != nullptr) {
      // NULL is passed as a null pointer, so whatever bytes the record holds for the field are not
      // compared.
      const bool isNull = IsFieldNull(place->NullBit, record);
      rows.SetIntegerFieldBytes(place->Type, isNull ? nullptr : static_cast<const uint8_t*>(record) + place->Offset,
                                place->Size, i);
      continue;
    }
    ReadPair(side, i, fieldNos[i], scratch_);
    rows.SetFieldValue(scratch_, i);
  }
  // The hash covers the whole row, so it comes after the last field and before the row is looked
  // up or kept.
  rows.ComputeRowHash();
}

void TACRAOUnion::InternalFirst() {
  // The sides' datasets may be new in this run (parameters re-bound): places are looked up anew.
  for (std::vector<uint8_t>& state : place_state_) state.clear();
  Left->First();
  Right->First();
  reading_left_ = true;
  if (Kind == ukUnion) {
    // With an empty left side the first row is already the right side's, which was rewound above.
    if (Left->Eof()) reading_left_ = false;
    return;
  }
  // The rows of the right side, kept as duplicate removal keeps rows (values in the column's
  // type, NULL equal to NULL), so that a left row is found exactly when it would be a
  // duplicate of one of them.
  right_rows_ = std::make_unique<TACRRecordComparison>(VisibleCount, Right->RowCountHint());
  for (; !Right->Eof(); Right->Next()) {
    SetRow(*Right, RightFieldNos, *right_rows_);
    // Called for its effect, not its answer: it keeps the row unless an equal one is there, so
    // repeated right rows are stored once.
    right_rows_->IsNewRow();
  }
  SkipToQualifying();
}

void TACRAOUnion::SkipToQualifying() {
  for (; !Left->Eof(); Left->Next()) {
    bool found = false;
    // With no right rows the lookup is skipped: INTERSECT then runs to the end and EXCEPT stops at
    // each left row.
    if (right_rows_->KeptRowCount() > 0) {
      SetRow(*Left, LeftFieldNos, *right_rows_);
      found = right_rows_->HasCurrentRow();
    }
    // Stops at a found row for INTERSECT and at one not found for EXCEPT; otherwise the loop goes
    // on until the left side ends.
    if (found == (Kind == ukIntersect)) return;
  }
}

void TACRAOUnion::InternalNext() {
  if (Kind != ukUnion) {
    Left->Next();
    SkipToQualifying();
    return;
  }
  if (reading_left_) {
    Left->Next();
    // The switch happens in the same step that ends the left side, so no position without a row
    // lies between the sides.
    if (Left->Eof()) reading_left_ = false;
  } else {
    Right->Next();
  }
}

bool TACRAOUnion::InternalEof() {
  if (Kind != ukUnion) return Left->Eof();
  // The right side's end counts only after the switch: an empty right operand must not hide the
  // left rows.
  return !reading_left_ && Right->Eof();
}

}  // namespace acr
