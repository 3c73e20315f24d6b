/*
 * Joins two inputs by walking one side, the outer, and looking up the matching rows of the other,
 * the inner, for each outer row. The lookup narrows the inner cursor by a key probe, a one-key
 * range or an equality filter; these use buffers and expressions owned by the join, so they must
 * come off the cursor before those are replaced or destroyed. InternalFirst picks the sides and
 * plans the lookup, and InternalNext uses up the inner matches before it moves the outer side. A
 * full join ends with a pass over the inner rows that found no partner. A cross join just steps
 * both inputs.
 */
#include "engine/sql/ACRAOJoin.h"

#include <algorithm>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/sql/ACRSQLDataSets.h"
#include "engine/sql/ACRSQLExpression.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRRecordBuffer.h"

namespace acr {

namespace {

// FieldExists receives the number of columns found, so 0 means an unknown name and 2 or more an
// ambiguous one.
constexpr char kInvalidJoinField[] =
    "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";
constexpr char kListLengths[] = "Error - different lists length. L1 = %d, L2 = %d";

// The one order of record IDs for the sort, the removal of duplicates and the binary search of the
// matched rows; these work together only while they share it.
bool RecordIDLess(const TACRRecordID& a, const TACRRecordID& b) {
  return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.PageItemNo < b.PageItemNo;
}

std::string FirstField(const std::string& fields) { return fields.substr(0, fields.find(';')); }

// Compares whole names between semicolons, so "ID" is not found in "PID;Name". The last item has
// no semicolon after it: find gives npos, which min cuts to the string's length, and the next
// start then lies past the end and stops the loop.
bool ListsField(const std::string& fields, const std::string& name) {
  size_t start = 0;
  while (start <= fields.size()) {
    const size_t end = std::min(fields.find(';', start), fields.size());
    if (SameName(fields.substr(start, end - start), name)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

TACRAOJoin::TACRAOJoin(std::unique_ptr<TACRAO> left, std::unique_ptr<TACRAO> right, uint8_t joinKind, bool natural,
                       const TACRFields& leftList, const TACRFields& rightList)
    : JoinKind(joinKind), IsCross(joinKind == 0), IsOuter(joinKind >= 2), IsInner(joinKind == 1) {
  Init(std::move(left), std::move(right), "", "");
  if (!IsCross && !natural && leftList.Count() != rightList.Count())
    throw EACRException::CreateFmt(10330, kListLengths, {leftList.Count(), rightList.Count()});
  // The left side's links come first, then the right side's. With 3 left and 2 right links the
  // right ones get numbers 3 and 4, and a number below leftCount always means the left side.
  for (TACRAO* child : {Left.get(), Right.get()}) {
    for (int32_t i = 0; i < static_cast<int32_t>(child->Links.size()); ++i) {
      TACRFieldLink link = LinkOver(child, i);
      link.Hidden = child->Links[i].Hidden;
      Links.push_back(std::move(link));
    }
  }
  const auto leftCount = static_cast<int32_t>(Left->Links.size());
  if (natural && !IsCross) {
    for (int32_t j = 0; j < static_cast<int32_t>(Right->Links.size()); ++j) {
      for (int32_t i = 0; i < leftCount; ++i) {
        const std::string& name = Left->Links[i].Name;
        if (!SameName(name, Right->Links[j].Name)) continue;
        LeftFields.push_back(i);
        RightFields.push_back(leftCount + j);
        Links[i].Hidden = Links[leftCount + j].Hidden = false;
        Left->FindFields(name, "", true, nullptr, false);
        Right->FindFields(Right->Links[j].Name, "", true, nullptr, false);
      }
    }
  } else if (!IsCross) {
    // The names are looked up among the links of both sides, so the first list may name a column
    // of the right input. The loop further down puts each pair in order.
    for (int32_t i = 0; i < leftList.Count(); ++i) {
      const TACRSelectListItem& item = leftList.Items[i];
      const int32_t n = FindFields(item.FieldName, item.TableName, true, &LeftFields, false);
      if (n != 1) throw EACRException::CreateFmt(10331, kInvalidJoinField, {item.TableName, item.FieldName, i, n});
    }
    for (int32_t i = 0; i < rightList.Count(); ++i) {
      const TACRSelectListItem& item = rightList.Items[i];
      const int32_t n = FindFields(item.FieldName, item.TableName, true, &RightFields, false);
      if (n != 1) throw EACRException::CreateFmt(10332, kInvalidJoinField, {item.TableName, item.FieldName, i, n});
    }
  }
  if (!IsCross) {
    if (LeftFields.size() != RightFields.size())
      throw EACRException::CreateFmt(
          10332, kListLengths, {static_cast<int32_t>(LeftFields.size()), static_cast<int32_t>(RightFields.size())});
    // A natural join whose inputs share no column name ends here too; it does not turn into a
    // cross join.
    if (LeftFields.empty())
      throw EACRException::CreateFmt(10333, "Empty field list, item count = %d", {static_cast<int32_t>(0)});
    // Makes LeftFields hold left links and RightFields right ones, whichever way round the
    // condition was written. With 3 left links the pair (4, 1) becomes (1, 4), while (0, 2) is
    // refused because both are on the left.
    for (size_t i = 0; i < LeftFields.size(); ++i) {
      int32_t& a = LeftFields[i];
      int32_t& b = RightFields[i];
      const bool aLeft = a < leftCount, bLeft = b < leftCount;
      if (aLeft == bLeft)
        throw EACRException::CreateFmt(
            10334, "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.",
            {Links[a].Name, Links[b].Name, a, b});
      if (!aLeft) std::swap(a, b);
      // The join's link gives the child's link number in FieldNo; the child's own name is kept,
      // since indexes and the inner filter are matched by it and not by the join's names.
      LeftFieldNames.push_back(Left->Links[Links[a].FieldNo].Name);
      RightFieldNames.push_back(Right->Links[Links[b].FieldNo].Name);
    }
  }
  MakeUniqueLinkNames();
  Materialized = false;
}

// The inner cursor may still point at this join's filter expression or probe key, so both are
// taken off before the members go.
TACRAOJoin::~TACRAOJoin() {
  try {
    CloseInnerFilter();
  } catch (...) {
    // A destructor never throws.
  }
}

TACRJoinKind TACRAOJoin::GetJoinKind() {
  static constexpr TACRJoinKind kKinds[] = {jkCross, jkInner, jkLeft, jkRight, jkFull};
  return JoinKind < 5 ? kKinds[JoinKind] : jkNone;
}

void TACRAOJoin::CollectParams(std::vector<TACRExprNode*>& list) {
  TACRAO::CollectParams(list);
  if (MatchCondition) MatchCondition->CollectParams(list);
}

// Gives a column its base name back where nothing else shown has that base name. Columns with a
// display name of their own are left alone, and when two columns clash both keep the names that
// tell them apart.
void TACRAOJoin::RestorePlainNames() {
  for (int32_t c : Columns) {
    TACRFieldLink& l = Links[c];
    if (l.Hidden || l.DisplayName != l.Name || SameName(l.Name, l.BaseName)) continue;
    const bool clash = std::any_of(Columns.begin(), Columns.end(), [&](int32_t o) {
      return o != c && !Links[o].DisplayName.empty() && SameName(Links[o].BaseName, l.BaseName);
    });
    if (!clash) l.DisplayName = l.BaseName;
  }
}

void TACRAOJoin::Materialize() {
  if (Materialized) return;
  // Must precede the reading of rows: SkipToMatch evaluates this condition against the join's
  // current pair of rows.
  if (MatchCondition) MatchCondition->AssignAO(this);
  TACRAO::Materialize();
}

// --- Choosing the sides -----------------------------------------------------------------------------

std::string TACRAOJoin::UsableIndex(bool leftSide) {
  // Returns the first index that can find rows by one of this side's join columns, or an empty
  // name if there is none or the side is not a table.
  TACRAO* child = leftSide ? Left.get() : Right.get();
  auto* table = dynamic_cast<TACRSQLTable*>(child->GetResultDataset());
  if (table == nullptr) return {};
  const std::vector<std::string>& names = leftSide ? LeftFieldNames : RightFieldNames;
  const std::vector<int32_t>& links = leftSide ? LeftFields : RightFields;
  for (const TACRSQLIndexDef& index : table->IndexDefs()) {
    // Only the leading column counts, because a lookup by one join column cannot use an index that
    // is ordered by something else first.
    const std::string first = FirstField(index.Fields);
    for (size_t i = 0; i < names.size(); ++i) {
      if (!SameName(first, names[i])) continue;
      const bool text = IsStringType(Links[links[i]].DataType);
      // The index must order text by the same case rule as the join's comparison, so one that
      // ignores case for this column is passed over.
      if (text && (index.CaseInsensitive || ListsField(index.CaseInsFields, names[i]))) continue;
      return index.Name;
    }
  }
  return {};
}

void TACRAOJoin::ChooseOuterSide() {
  // A left or right join must walk the side whose rows are all kept, since only the outer side's
  // unmatched rows are shown with NULLs. The other kinds are free to choose by cost.
  if (JoinKind == 2 || JoinKind == 3) {
    left_is_outer_ = JoinKind == 2;
  } else {
    const bool leftIndex = !UsableIndex(true).empty(), rightIndex = !UsableIndex(false).empty();
    if (leftIndex != rightIndex) {
      // The side with a usable index is looked up.
      left_is_outer_ = rightIndex;
    } else {
      // The smaller weight is walked and the larger looked up; a tie walks the left. Tables on
      // disk with string fields count five times: 1000 such rows on the left weigh 5000 against
      // 3000 plain rows on the right, so the right side becomes the outer one.
      auto weighted = [](TACRSQLDataSet* d) {
        int64_t n = d->RecordCount();
        TACRCursor* c = d->Cursor();
        if (c != nullptr && !c->IsInMemory() && !c->IsTemporary() && d->AdvFieldDefs().HasStringFields()) n *= 5;
        return n;
      };
      left_is_outer_ = weighted(Left->GetResultDataset()) <= weighted(Right->GetResultDataset());
    }
  }
  outer_ = (left_is_outer_ ? Left : Right)->GetResultDataset();
  inner_ = (left_is_outer_ ? Right : Left)->GetResultDataset();
  // The inner side is read through the index on its key: each outer row's matches are then
  // one seek, without first counting the range to choose between that index and a full scan.
  auto* table = dynamic_cast<TACRSQLTable*>(inner_);
  // An index name already set on the table is respected.
  if (table != nullptr && table->GetIndexName().empty()) {
    const std::string index = UsableIndex(!left_is_outer_);
    if (!index.empty()) table->SetIndexName(index);
  }
}

// --- The inner filter --------------------------------------------------------------------------------

void TACRAOJoin::BuildInnerFilter() {
  // These are plain pointers to constants owned by the tree in inner_filter_, one per join column
  // in the same order. They are valid only as long as that tree, so the two are always reset
  // together.
  filter_constants_.clear();
  auto root = std::make_unique<TACRExprNodeBoolean>(opAnd);
  const std::vector<std::string>& names = left_is_outer_ ? RightFieldNames : LeftFieldNames;
  for (const std::string& name : names) {
    auto constant = std::make_unique<TACRExprNodeConst>();
    filter_constants_.push_back(constant.get());
    root->AddChild(std::make_unique<TACRExprNodeComparison>(
        opEqual, std::make_unique<TACRExprNodeField>(nullptr, "", name), std::move(constant), false, false, true));
  }
  // Only a single-column join can be probed; with more columns every lookup goes through the
  // filter. The node stays at its address when the tree's ownership moves on the next line.
  TACRExprNode* equality = names.size() == 1 ? root->Child(0) : nullptr;
  inner_filter_ = std::make_unique<TACRSQLExpression>(std::move(root));
  // Must come before PlanProbe, which checks that the field node is bound to this cursor.
  inner_filter_->AssignDataset(inner_->Cursor());
  probe_field_ = nullptr;
  integer_key_ = false;
  if (equality != nullptr) PlanProbe(*equality);
}

void TACRAOJoin::PlanProbe(TACRExprNode& equality) {
  // Each early return leaves probe_field_ null, and the join then falls back to the filter.
  TACRCursor* cursor = inner_->Cursor();
  auto* comparison = dynamic_cast<TACRExprNodeComparison*>(&equality);
  // A range someone else set on the cursor is theirs to keep.
  if (cursor == nullptr || comparison == nullptr || cursor->CurrentIndexID == -1 || cursor->RangeStart != nullptr ||
      cursor->RangeEnd != nullptr || cursor->IndexFieldCount > 0)
    return;
  const TACRIndexDef* index = cursor->GetIndexDefs().ByObjectID(cursor->CurrentIndexID);
  // The index finds what the equality finds only where it would serve the equality as a scan
  // condition: its first column is the field, compared with the same case rule.
  if (index == nullptr || !comparison->CanServeIndex(*index)) return;
  TACRExprNodeField* field = comparison->ScanField();
  if (field == nullptr || field->Cursor != cursor || field->FieldNo < 0) return;
  // The key is a whole record buffer in which only the join field is filled in. The cursor gets
  // its address, so it must not be resized while a probe or range is active.
  probe_key_.assign(static_cast<size_t>(cursor->RecordSize), 0);
  cursor->InitRecordBuffer(probe_key_.data(), false);
  probe_field_ = field;
  const std::string& name = (left_is_outer_ ? RightFieldNames : LeftFieldNames)[0];
  const int32_t fieldNo = inner_->FieldIndex(name);
  // The short way writes the integer straight into the key buffer, so the field must be the same
  // one in dataset and cursor and lie wholly inside the buffer. Otherwise the key goes through a
  // variant.
  integer_key_ = !field->ByTableLayout && fieldNo == field->FieldNo &&
                 inner_->GetIntegerFieldPlace(fieldNo, integer_key_place_) &&
                 integer_key_place_.Offset + integer_key_place_.Size <= static_cast<int32_t>(probe_key_.size());
}

// Returns false when the inner field cannot hold the key exactly, such as 100000 in a two-byte
// field; OpenInnerFilter then takes its general path.
bool TACRAOJoin::PutIntegerKey(int64_t key) {
  const TACRIntegerFieldPlace& place = integer_key_place_;
  if (!WriteExactInteger(probe_key_.data() + place.Offset, static_cast<TACRBaseFieldType>(place.Type), place.Size,
                         key))
    return false;
  SetFieldNull(place.NullBit, probe_key_.data(), false);
  return true;
}

// Moves from the current inner row to the first one that also passes the extra condition. As this
// is tested during the lookup, an outer row whose candidates all fail counts as unmatched and an
// outer join still shows it with NULLs.
bool TACRAOJoin::SkipToMatch() {
  if (!MatchCondition) return !inner_->Eof();
  while (!inner_->Eof()) {
    if (MatchCondition->GetBooleanResult()) return true;
    InnerNext();
  }
  return false;
}

void TACRAOJoin::InnerNext() {
  if (!probing_) {
    inner_->Next();
    return;
  }
  // The inner cursor took the key's first probe; nothing of it has changed since.
  if (!inner_->ProbeKey(probe_, false)) RaiseACR(10067);
}

// Puts the inner side on the first match of the current outer row and tells whether there is one.
bool TACRAOJoin::OpenInnerFilter() {
  if (inner_empty_) return false;
  // Clears the NULL side left by an earlier unmatched outer row, so that the columns read real
  // values again.
  LeftNull = RightNull = false;
  // One filter serves every outer row of a run: only its constants change.
  if (!inner_filter_) BuildInnerFilter();
  if (batching_ && integer_key_) {
    // The batch holds the outer row's key already: it goes into the probe key as it is.
    const TOuterRow& row = batch_[batch_pos_];
    // A NULL key equals nothing, not even another NULL.
    if (row.Null) {
      // Also clears filter_active_, so InternalNext goes on to the next outer row instead of
      // stepping through matches of an older key.
      CloseInnerFilter();
      return false;
    }
    if (PutIntegerKey(row.Key)) return SeekProbeKey();
  }
  const std::vector<int32_t>& outerLinks = left_is_outer_ ? LeftFields : RightFields;
  TACRVariant value;
  for (size_t i = 0; i < outerLinks.size(); ++i) {
    GetFieldValue(outerLinks[i], value, false);
    if (value.IsNull()) {
      CloseInnerFilter();
      return false;
    }
    CopyValue(filter_constants_[i]->Value, value);
  }
  // A key the inner field's type does not hold exactly is left to the filter, which compares
  // the values as the condition does.
  if (probe_field_ != nullptr && StoresExactly(*probe_field_, filter_constants_[0]->Value, probe_key_.data()))
    return SeekProbeKey();
  probing_ = false;
  // The range of an earlier key has to go first, or it would hide rows that the filter should see.
  ClearProbeRange();
  TACRCursor* cursor = inner_->Cursor();
  cursor->FilterExpression = inner_filter_.get();
  filter_active_ = true;
  cursor->ResetRecordMap();
  inner_->First();
  return SkipToMatch();
}

// Asks the dataset for a direct probe first. If that is refused, the refusal is remembered until
// the next InternalFirst and a range is used instead, with the same key as both inclusive ends:
// key 7 reads the rows from 7 to 7.
bool TACRAOJoin::SeekProbeKey() {
  TACRCursor* cursor = inner_->Cursor();
  filter_active_ = true;
  if (!probe_refused_) {
    ClearProbeRange();
    // A filter left by a key that had to use the fallback would test this key's rows too.
    if (cursor->FilterExpression != nullptr) {
      cursor->FilterExpression = nullptr;
      cursor->ResetRecordMap();
    }
    probe_.Key = probe_key_.data();
    probe_.KeyFieldCount = 1;
    probing_ = inner_->ProbeKey(probe_, true);
    if (probing_) return SkipToMatch();
    probe_refused_ = true;
  }
  probe_active_ = true;
  cursor->FilterExpression = nullptr;
  cursor->RangeStart = cursor->RangeEnd = probe_key_.data();
  cursor->RangeStartExclusive = cursor->RangeEndExclusive = false;
  cursor->RangeStartKeyFieldCount = cursor->RangeEndKeyFieldCount = 1;
  cursor->ResetRecordMap();
  inner_->First();
  return SkipToMatch();
}

// Gives the inner cursor back unnarrowed and on its first row. It does nothing to the cursor
// unless a lookup is active, so it may be called repeatedly and before the sides are chosen.
void TACRAOJoin::CloseInnerFilter() {
  probing_ = false;
  probe_.Reset();
  if (!filter_active_ || inner_ == nullptr) return;
  filter_active_ = false;
  ClearProbeRange();
  TACRCursor* cursor = inner_->Cursor();
  cursor->FilterExpression = nullptr;
  cursor->ResetRecordMap();
  inner_->First();
}

void TACRAOJoin::ClearProbeRange() {
  // Only a range set by this join is removed; PlanProbe never plans a probe on a cursor that
  // already had one.
  if (!probe_active_) return;
  probe_active_ = false;
  TACRCursor* cursor = inner_->Cursor();
  cursor->RangeStart = cursor->RangeEnd = nullptr;
  cursor->RangeStartKeyFieldCount = cursor->RangeEndKeyFieldCount = 0;
}

// --- Iteration ---------------------------------------------------------------------------------------

void TACRAOJoin::SetInnerNull() { (left_is_outer_ ? RightNull : LeftNull) = true; }

// An inner row is noted once for each outer row it joins, so the list can hold duplicates until
// StartUnmatchedPhase sorts it.
void TACRAOJoin::RememberMatch() {
  if (JoinKind == 4) matched_inner_rows_.push_back(inner_->CurrentRecordID());
}

// Valid only after StartUnmatchedPhase has sorted the list.
bool TACRAOJoin::Matched(const TACRRecordID& id) const {
  return std::binary_search(matched_inner_rows_.begin(), matched_inner_rows_.end(), id, RecordIDLess);
}

void TACRAOJoin::StartUnmatchedPhase() {
  // The pass below must see every inner row, so the last key's narrowing goes first.
  CloseInnerFilter();
  unmatched_phase_ = true;
  LeftNull = RightNull = false;
  (left_is_outer_ ? LeftNull : RightNull) = true;
  // Matches noted as rows 5, 2, 5 become 2, 5; of inner rows 1 to 5 the pass then shows 1, 3 and
  // 4.
  std::sort(matched_inner_rows_.begin(), matched_inner_rows_.end(), RecordIDLess);
  matched_inner_rows_.erase(std::unique(matched_inner_rows_.begin(), matched_inner_rows_.end(),
                                        [](const TACRRecordID& a, const TACRRecordID& b) {
                                          return !RecordIDLess(a, b) && !RecordIDLess(b, a);
                                        }),
                            matched_inner_rows_.end());
  inner_->First();
  while (!inner_->Eof() && Matched(inner_->CurrentRecordID())) inner_->Next();
}

void TACRAOJoin::InternalFirst() {
  if (IsCross) {
    Left->First();
    Right->First();
    return;
  }
  LeftNull = RightNull = false;
  // Must run while inner_ still names the side of the previous run, because ChooseOuterSide may
  // swap the sides. The filter is dropped for the same reason.
  CloseInnerFilter();
  inner_filter_.reset();
  filter_constants_.clear();
  probe_field_ = nullptr;
  integer_key_ = false;
  probe_refused_ = false;
  ChooseOuterSide();
  filter_active_ = false;
  unmatched_phase_ = false;
  matched_inner_rows_.clear();
  outer_->First();
  inner_->First();
  inner_empty_ = inner_->RecordCount() == 0;
  // Needs the outer side on its first row, whose key it reads as a test.
  batching_ = ChooseBatches();
  OuterFirst();
  // With no outer rows at all, a full join consists of the inner rows alone.
  if (JoinKind == 4 && OuterEof()) {
    StartUnmatchedPhase();
    return;
  }
  if (OuterEof()) return;
  if (OpenInnerFilter()) {
    RememberMatch();
  } else if (IsInner) {
    InternalNext();
  } else {
    SetInnerNull();
  }
}

void TACRAOJoin::InternalNext() {
  if (IsCross) {
    Right->Next();
    if (Right->Eof()) {
      Left->Next();
      // The right side runs fastest and is rewound only while the left has a row to pair it with.
      if (!Left->Eof()) Right->First();
    }
    return;
  }
  for (;;) {
    if (unmatched_phase_) {
      if (inner_->Eof()) return;
      inner_->Next();
      while (!inner_->Eof() && Matched(inner_->CurrentRecordID())) inner_->Next();
      return;
    }
    if (filter_active_) {
      InnerNext();
      if (SkipToMatch()) {
        RememberMatch();
        return;
      }
      // The filter stays on the inner cursor for the next outer row's keys.
    }
    OuterNext();
    if (OuterEof()) {
      CloseInnerFilter();
      if (JoinKind == 4) StartUnmatchedPhase();
      return;
    }
    if (OpenInnerFilter()) {
      RememberMatch();
      return;
    }
    // An outer row without a match is shown once, with the inner columns NULL.
    if (!IsInner) {
      SetInnerNull();
      return;
    }
  }
}

bool TACRAOJoin::InternalEof() {
  if (IsCross) return Left->Eof() || Right->Eof();
  // The end of the outer side is not the end of a full join; the unmatched inner rows follow.
  if (JoinKind == 4) return unmatched_phase_ && inner_->Eof();
  if (IsInner && inner_empty_) return true;
  return OuterEof();
}

// --- The outer walk in key order -----------------------------------------------------------------

namespace {

// A batch's rows are read again when they are visited, so it is kept to what the page cache
// holds beside the inner side's pages.
constexpr size_t kBatchRows = 4096;
// Counts changes of page during the walk, so a page that is returned to later counts again.
constexpr int32_t kBatchPages = 128;

}  // namespace

// Batches let the index seeks run in ascending key order, which pays where the inner side is on
// disk. They need a one-column probe and an outer key readable as an integer. Joined rows then
// come out in key order within a batch, not in the outer side's order.
bool TACRAOJoin::ChooseBatches() {
  if (outer_->Eof() || inner_empty_) return false;
  TACRCursor* inner = inner_->Cursor();
  if (inner == nullptr || inner->IsInMemory() || inner->IsTemporary()) return false;
  if (!inner_filter_) BuildInnerFilter();
  if (probe_field_ == nullptr) return false;
  int64_t key;
  bool null;
  return GetFieldInteger((left_is_outer_ ? LeftFields : RightFields)[0], key, null);
}

void TACRAOJoin::FillBatch() {
  batch_.clear();
  batch_pos_ = 0;
  const int32_t link = (left_is_outer_ ? LeftFields : RightFields)[0];
  int32_t pages = 0;
  while (!outer_->Eof() && batch_.size() < kBatchRows) {
    TOuterRow row{};
    row.ID = outer_->CurrentRecordID();
    if (batch_.empty() || row.ID.PageNo != batch_.back().ID.PageNo) {
      // Stops before the row is taken; the next batch starts with it.
      if (pages == kBatchPages) break;
      ++pages;
    }
    if (!GetFieldInteger(link, row.Key, row.Null)) RaiseACR(10067);
    row.Order = static_cast<uint32_t>(batch_.size());
    batch_.push_back(row);
    outer_->Next();
  }
  // Noted now, because visiting the batch's rows moves the outer cursor and its own Eof no longer
  // tells whether the walk is over.
  outer_walk_ended_ = outer_->Eof();
  // Taken before the sort, while the last element is still the last row walked. Keys read as 9, 3,
  // 5 are visited as 3, 5, 9, but the walk resumes after the row with 5.
  if (!batch_.empty()) resume_id_ = batch_.back().ID;
  // NULL keys first (they find nothing); equal keys keep the outer order.
  std::sort(batch_.begin(), batch_.end(), [](const TOuterRow& a, const TOuterRow& b) {
    if (a.Null != b.Null) return a.Null;
    if (a.Key != b.Key) return a.Key < b.Key;
    return a.Order < b.Order;
  });
  GoToBatchRow();
}

void TACRAOJoin::GoToBatchRow() {
  // The row was read a moment ago in the same statement; a failure is the store's fault.
  if (batch_pos_ < batch_.size() && !outer_->GotoRecordID(batch_[batch_pos_].ID)) RaiseACR(10067);
}

void TACRAOJoin::OuterFirst() {
  if (batching_) FillBatch();
}

void TACRAOJoin::OuterNext() {
  if (!batching_) {
    outer_->Next();
    return;
  }
  if (++batch_pos_ < batch_.size()) {
    GoToBatchRow();
    return;
  }
  // batch_pos_ now equals the batch size, which OuterEof reports as the end.
  if (outer_walk_ended_) return;
  if (!outer_->GotoRecordID(resume_id_)) RaiseACR(10067);
  outer_->Next();
  FillBatch();
}

bool TACRAOJoin::OuterEof() const { return batching_ ? batch_pos_ >= batch_.size() : outer_->Eof(); }

int64_t TACRAOJoin::InternalRecordCount() {
  // Before the result is materialized, the answer comes from the two sides' counts without
  // comparing keys: for 3 and 4 rows a cross join gives 12 and an inner join the larger side, 4.
  if (Materialized) return ResultDataset->RecordCount();
  const int64_t l = Left->RecordCount(), r = Right->RecordCount();
  if (IsCross) return l * r;
  if (IsOuter) return l == 0 ? r : r == 0 ? l : 0;
  return l > 0 && r > 0 ? std::max(l, r) : 0;
}

}  // namespace acr
