// Search-condition scans of a table: the conditions of a cursor's restrictions and of the
// caller, simplified, served by the cheapest walk (the whole table, the cursor's index or
// another index) and either the next matching record or all of them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRExpression.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRScanSearch.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRBaseRecordManager.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRIndexManager.h"
#include "engine/tables/ACRKeyProbe.h"
#include "engine/tables/ACRRecordBitmap.h"
#include "engine/tables/ACRRecordBufferCache.h"
#include "engine/tables/ACRScanConditions.h"
#include "engine/tables/ACRTableData.h"

namespace acr {
namespace {

// The storage of the last scan's condition list on this thread, kept for its next scan: a
// find by key plans one condition, and allocating and freeing the list for it cost about as
// much as the rest of the plan. A scan that runs inside another one on the thread takes a
// list of its own.
thread_local std::vector<TACRScanSearchCondition> tSpareConditions;

// Hands a scan the thread's kept list (empty) and takes it back, emptied, on every way out.
class KeptConditions {
 public:
  explicit KeptConditions(std::vector<TACRScanSearchCondition>& list) : list_(list) {
    list_.swap(tSpareConditions);
  }
  ~KeptConditions() {
    list_.clear();
    if (tSpareConditions.capacity() == 0) list_.swap(tSpareConditions);
  }
  KeptConditions(const KeptConditions&) = delete;
  KeptConditions& operator=(const KeptConditions&) = delete;

 private:
  std::vector<TACRScanSearchCondition>& list_;
};

// A record-sized buffer from the table's pool (or the memory manager when no cursor keeps
// the pool alive), given back on every way out.
class ScratchRecord {
 public:
  explicit ScratchRecord(TACRTableData& table) : cache(table.RecordBufferCache()) {
    buffer = cache != nullptr ? cache->GetBuffer() : ACRMemoryManager().AllocMem(table.GetRecordSize());
  }
  ~ScratchRecord() {
    if (cache != nullptr)
      cache->ReleaseBuffer(buffer);
    else
      ACRMemoryManager().FreeAndNillMem(buffer);
  }
  ScratchRecord(const ScratchRecord&) = delete;
  ScratchRecord& operator=(const ScratchRecord&) = delete;
  void* get() const { return buffer; }

 private:
  TACRRecordBufferCache* cache;
  void* buffer = nullptr;
};

// Whether every test's value still reads as when the test was made: a parameter bound anew
// (a NULL now, another number) makes the tests out of date.
bool TestValuesHold(const std::vector<TACRIntegerFieldTest>& tests) {
  for (const TACRIntegerFieldTest& test : tests) {
    if (test.Source == nullptr) continue;
    const TACRVariant& v = *test.Source;
    int64_t value = 0;
    if (v.IsNull() || !ReadExactInteger(v.Data(), v.DataType(), v.Size(), value) || value != test.Value)
      return false;
  }
  return true;
}

// Only a field of this table, read by the walk, as the test reads it.
bool ReadsTest(const TACRFieldDefs& defs, const TACRIntegerFieldTest& test, const std::vector<uint8_t>* read) {
  if (test.Field < 0 || test.Field >= defs.GetCount()) return false;
  const TACRFieldDef& f = *defs.GetItem(test.Field);
  return f.BaseFieldType == test.Type && f.MemoryOffset == test.MemoryOffset &&
         (read == nullptr ||
          (static_cast<size_t>(test.Field) < read->size() && (*read)[static_cast<size_t>(test.Field)] != 0));
}

// The integer tests of the cursor's expressions that a walk reading `read` can hand the store.
void MakeExpressionTests(const TACRFieldDefs& defs, TACRRecordBitmap::TOnwardPlan& plan, TACRExpression* const* tests,
                         int32_t testCount, bool testsOnly, const std::vector<uint8_t>* read) {
  std::vector<TACRIntegerFieldTest>& made = plan.ExpressionTests;
  made.clear();
  plan.TestsMade = false;
  bool allTests = testsOnly;
  for (int32_t t = 0; t < testCount && allTests; ++t) allTests = tests[t]->CollectIntegerTests(made);
  const size_t collected = made.size();
  made.erase(std::remove_if(made.begin(), made.end(),
                            [&](const TACRIntegerFieldTest& test) { return !ReadsTest(defs, test, read); }),
             made.end());
  plan.AllTests = allTests;
  plan.AllTestsKept = allTests && made.size() == collected;
  plan.TestsOf[0] = testCount > 0 ? tests[0] : nullptr;
  plan.TestsOf[1] = testCount > 1 ? tests[1] : nullptr;
  plan.TestsMade = true;
}

// Gives every lent comparison back to its expression, also when the scan failed.
struct RestoreGuard {
  TACRRemovedNodeList& removed;
  ~RestoreGuard() {
    try {
      TACRScanSearchConditionArray::RestoreExpressions(removed);
    } catch (...) {
      // An expression that cannot take its comparison back is already broken; the scan's
      // own error (or result) is what the caller needs.
    }
  }
};

bool HasScanRestrictions(const TACRCursor& c) {
  return c.FilterExpression != nullptr || c.ConditionExpression != nullptr || c.FilterCallback != nullptr ||
         c.RangeStart != nullptr || c.RangeEnd != nullptr;
}

// Appends the numbers (table layout) of the index's key fields; false when the index or a
// field is not found.
bool AddIndexFields(TACRTableData& table, int32_t indexID, std::vector<int32_t>& numbers) {
  const TACRIndexDef* def = table.IndexManager()->IndexDefs.ByObjectID(indexID);
  if (def == nullptr) return false;
  for (int32_t k = 0; k < def->GetColumnCount(); ++k) {
    const int32_t n = table.GetFieldDefs().FindByName(def->GetColumn(k)->FieldName.str());
    if (n < 0) return false;
    numbers.push_back(n);
  }
  return true;
}

// Marks per field of `numbers` into `marks` (sized to the table's fields); false for a
// number outside the table.
bool MarkFields(const std::vector<int32_t>& numbers, std::vector<uint8_t>& marks) {
  for (const int32_t n : numbers) {
    if (n < 0 || n >= static_cast<int32_t>(marks.size())) return false;
    marks[static_cast<size_t>(n)] = 1;
  }
  return true;
}

int32_t RangeKeyColumns(const TACRCursor& cursor, int32_t own) {
  if (own > 0) return own;
  if (cursor.IndexFieldCount > 0) return cursor.IndexFieldCount;
  const TACRIndexDef* def = cursor.IndexDefs.ByObjectID(cursor.CurrentIndexID);
  return def != nullptr ? def->GetColumnCount() : 0;
}

}  // namespace

// One scan's state: the simplified conditions, the chosen start and stop, what to deliver.
struct TACRScanRun {
  TACRTableData& table;
  TACRCursor& cursor;
  std::vector<TACRScanSearchCondition> conditions;
  int32_t start = -1;
  int32_t stop = -1;
  bool restart = false;
  bool forward = true;
  bool anyOne = false;
  TACRRecordBitmap* bitmap = nullptr;
  TACRRecordID* out = nullptr;
  int32_t sessionID = -1;
  void* buffer = nullptr;
  // The fields the conditions read from `buffer` (see ChooseFields); empty: every field.
  std::vector<uint8_t> fields{};

  TACRIndex& IndexOf(int32_t objectID, int32_t code) const {
    TACRIndex* index = nullptr;
    try {
      index = table.IndexManager()->GetIndex(objectID);
    } catch (const EACRException&) {
      index = nullptr;
    }
    if (index == nullptr) RaiseACR(code);
    return *index;
  }
  // Conditions besides the start and stop ones, or a record filter.
  bool NeedsRecords() const {
    if (cursor.FilterCallback != nullptr) return true;
    for (int32_t i = 0; i < static_cast<int32_t>(conditions.size()); ++i) {
      if (i == start || i == stop) continue;
      const auto& c = conditions[i];
      if (c.Operator == soIn) continue;
      if (c.Operator == soNone && (c.Expression == nullptr || c.Expression->IsEmpty())) continue;
      return true;
    }
    return false;
  }
  // The record in `buffer` passes every condition but the start and stop ones, and the
  // cursor's record filter.
  bool Matches() {
    for (int32_t i = 0; i < static_cast<int32_t>(conditions.size()); ++i) {
      if (i == start || i == stop) continue;
      const auto& c = conditions[i];
      // A key list only finds records; its expression tests them.
      if (c.Operator == soIn) continue;
      if (c.Operator == soNone) {
        if (c.Expression != nullptr && !c.Expression->IsEmpty() && !c.Expression->GetBooleanResult())
          return false;
        continue;
      }
      const int32_t order = IndexOf(c.IndexID, 20059).CompareRecordKeys(buffer, c.KeyBuffer, c.KeyFieldCount);
      if (!ScanOperatorHolds(c.Operator, order)) return false;
    }
    if (cursor.FilterCallback != nullptr) {
      if (cursor.DataSet == nullptr) RaiseACR(11635);
      return cursor.FilterCallback(buffer, cursor.DataSet);
    }
    return true;
  }
  // Marks the fields that Matches reads, when every condition can name them and no record
  // filter looks at the whole record: records read into `buffer` then skip the stored values
  // of the other fields (most records of a scan are read only to be tested).
  void ChooseFields() {
    fields.clear();
    if (cursor.FilterCallback != nullptr) return;
    // A walk of an index range reads records into `buffer` only to test them: with nothing
    // to test (a find by key) no marks are wanted.
    if (start >= 0 && !NeedsRecords()) return;
    const TACRFieldDefs& defs = table.GetFieldDefs();
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < static_cast<int32_t>(conditions.size()); ++i) {
      if (i == start || i == stop) continue;
      const auto& c = conditions[i];
      if (c.Operator == soNone) {
        if (c.Expression != nullptr && !c.Expression->IsEmpty() && !c.Expression->CollectRecordFields(numbers))
          return;
        continue;
      }
      if (!AddIndexFields(table, c.IndexID, numbers)) return;
    }
    std::vector<uint8_t> marks(static_cast<size_t>(defs.GetCount()), 0);
    if (MarkFields(numbers, marks)) fields = std::move(marks);
  }
  const std::vector<uint8_t>* FieldsFor(const void* into) const {
    return into == buffer && !fields.empty() ? &fields : nullptr;
  }
  // Reads the record by identifier into `into`; false when the session cannot see it.
  bool Read(const TACRRecordID& id, void* into) {
    TACRRecordReadRequest r;
    r.GetMode = rgmCurrent;
    r.RecordID = id;
    r.Buffer = into;
    r.Fields = FieldsFor(into);
    table.ReadRecordByRequest(sessionID, r);
    return r.Status == rrsRead;
  }
  bool Deliver(const TACRRecordID& id) {
    if (bitmap != nullptr) {
      bitmap->AddRecord(id);
      return false;
    }
    if (out != nullptr) *out = id;
    return true;
  }
};

void TACRTableData::ReadRecordByRequest(int32_t sessionID, TACRRecordReadRequest& request) {
  if (RecordManager == nullptr) RaiseACR(10015);
  if (IndexManager_ == nullptr) RaiseACR(10380);
  if (request.Buffer == nullptr) RaiseACR(10016);
  request.SessionID = sessionID;
  if (request.IndexID != -1 && (request.GetMode == rgmNext || request.GetMode == rgmPrior))
    IndexManager_->GetRecord(sessionID, request);
  else
    RecordManager->ReadRecord(request);
}

void TACRTableData::ReadRecordsOnward(int32_t sessionID, TACRRecordReadRequest& request, bool perRecord,
                                      const std::function<bool()>& take) {
  if (perRecord || request.IndexID != -1 || request.GetMode != rgmNext) {
    for (;;) {
      ReadRecordByRequest(sessionID, request);
      if (request.Status != rrsRead) return;
      request.BOF = request.EOF_ = 0;
      if (take()) return;
    }
  }
  if (RecordManager == nullptr) RaiseACR(10015);
  if (IndexManager_ == nullptr) RaiseACR(10380);
  if (request.Buffer == nullptr) RaiseACR(10016);
  request.SessionID = sessionID;
  RecordManager->ReadRecordsOnward(request, take);
}

bool TACRTableData::PlanScan(TACRScanRun& run, TACRScanSearchConditionArray& array, TACRRemovedNodeList& removed,
                             TACRExpression* expression, const TACRScanSearchCondition* extraCondition) {
  TACRCursor& cursor = run.cursor;
  // A key condition of the caller's alone on a cursor without restrictions (a find by key):
  // no expression to take comparisons from and nothing to merge it with.
  if (expression == nullptr && extraCondition != nullptr && extraCondition->IsValid() &&
      extraCondition->Expression == nullptr && !HasScanRestrictions(cursor)) {
    run.conditions.push_back(*extraCondition);
    ChooseScanConditions(run);
    if (run.start < 0) ChooseKeyList(run);
    return true;
  }
  // Collect: the caller's condition and expression, the cursor's filter and condition, its
  // range on the current index.
  if (extraCondition != nullptr && extraCondition->IsValid()) array.Add(*extraCondition);
  if (expression != nullptr) array.AddExpression(expression);
  if (cursor.FilterExpression != nullptr) array.AddExpression(cursor.FilterExpression);
  if (cursor.ConditionExpression != nullptr) array.AddExpression(cursor.ConditionExpression);
  auto addRangeBound = [&](void* key, uint8_t op, int32_t columns) {
    if (key == nullptr || cursor.CurrentIndexID == -1) return;
    TACRScanSearchCondition c;
    c.Operator = op;
    c.KeyBuffer = key;
    c.KeyFieldCount = RangeKeyColumns(cursor, columns);
    c.IndexID = cursor.CurrentIndexID;
    array.Add(c);
  };
  addRangeBound(cursor.RangeStart, cursor.RangeStartExclusive ? soGreater : soGreaterOrEqual,
                cursor.RangeStartKeyFieldCount);
  addRangeBound(cursor.RangeEnd, cursor.RangeEndExclusive ? soLess : soLessOrEqual,
                cursor.RangeEndKeyFieldCount);
  array.ExtractIndexConditions(&cursor, removed);

  for (int32_t i = 0; i < array.Count(); ++i) {
    const TACRScanSearchCondition& c = array.Items(i);
    if (c.Operator == soNone && c.Expression != nullptr && c.Expression->IsNeverTrue()) return false;
    run.conditions.push_back(c);
  }
  const bool consistent = OptimizeScanConditions(
      run.conditions,
      [&](const TACRScanSearchCondition& a, const TACRScanSearchCondition& b, int32_t columns) {
        return run.IndexOf(a.IndexID, 20058).CompareRecordKeys(a.KeyBuffer, b.KeyBuffer, columns);
      });
  if (!consistent) return false;
  ChooseScanConditions(run);
  if (run.start < 0) ChooseKeyList(run);
  return true;
}

bool TACRTableData::ScanByConditions(TACRCursor& cursor, TACRExpression* expression,
                                     const TACRScanSearchCondition* extraCondition, bool restart,
                                     bool forward, TACRRecordID* outRecordID, TACRRecordBitmap* bitmap, bool,
                                     bool anyOne) {
  LastScanPath = TACRScanPath::None;
  if (InternalGetRecordCount() == 0) return false;
  if (IndexManager_ == nullptr) RaiseACR(10380);

  TACRScanSearchConditionArray array;
  TACRRemovedNodeList removed;
  RestoreGuard restore{removed};
  TACRScanRun run{*this, cursor, {}};
  KeptConditions kept(run.conditions);
  run.restart = restart;
  run.forward = forward;
  run.anyOne = anyOne;
  run.bitmap = bitmap;
  run.out = outRecordID;
  run.sessionID = CursorSessionID(&cursor);
  if (!PlanScan(run, array, removed, expression, extraCondition)) return false;
  // Records are read into the scan's buffer by a walk of the whole table and to be tested; a
  // walk of an index range with nothing to test (a find by key) reads none and takes none. (A
  // key list changes its conditions as it walks: it keeps the buffer.)
  std::optional<ScratchRecord> scratch;
  const size_t start = static_cast<size_t>(run.start);
  if (run.start < 0 || start >= run.conditions.size() || run.conditions[start].Operator == soIn ||
      run.NeedsRecords()) {
    run.buffer = scratch.emplace(*this).get();
    for (const auto& c : run.conditions)
      if (c.Operator == soNone && c.Expression != nullptr) c.Expression->AssignRecordBuffer(run.buffer);
  }
  run.ChooseFields();
  return RunScan(run);
}

bool TACRTableData::ConditionsReadEveryRecord(TACRCursor& cursor) {
  if (InternalGetRecordCount() == 0) return false;
  if (IndexManager_ == nullptr) RaiseACR(10380);
  if (cursor.RecordBitmap == nullptr) cursor.RecordBitmap = std::make_unique<TACRRecordBitmap>(this);
  TACRScanSearchConditionArray array;
  TACRRemovedNodeList removed;
  RestoreGuard restore{removed};
  TACRScanRun run{*this, cursor, {}};
  // As the record set's build would plan it.
  run.restart = true;
  run.bitmap = cursor.RecordBitmap.get();
  run.sessionID = CursorSessionID(&cursor);
  return PlanScan(run, array, removed, nullptr, nullptr) && run.start < 0 && run.NeedsRecords();
}

void TACRTableData::ChooseScanConditions(TACRScanRun& run) {
  auto& list = run.conditions;
  const int32_t n = static_cast<int32_t>(list.size());
  auto isIndex = [&](int32_t i) {
    return list[i].IndexID != -1 && list[i].Operator != soNone && list[i].Operator != soIn;
  };
  auto finish = [&] {
    if (run.start < 0 || run.stop < 0) return;
    // The start bounds the walk from where it begins: below for a forward walk.
    TACRIndex& index = run.IndexOf(list[run.start].IndexID, 20058);
    const bool startIsLower = index.GetScanDirection(list[run.start]) < 0;
    if (startIsLower != run.forward) std::swap(run.start, run.stop);
  };
  // One condition on the cursor's own index starts the walk whatever its kind (a find by
  // key): the choices below would all come to it.
  if (n == 1 && isIndex(0) && list[0].IndexID == run.cursor.CurrentIndexID) {
    run.start = 0;
    return;
  }
  // An equality on a unique key names one record.
  for (int32_t i = 0; i < n; ++i) {
    if (!isIndex(i) || list[i].Operator != soEqual) continue;
    const TACRIndexDef* def = IndexManager_->IndexDefs.ByObjectID(list[i].IndexID);
    if (def == nullptr) continue;
    bool unique = def->Unique;
    if (!unique && def->GetColumnCount() > 0) {
      int32_t f = GetFieldDefs().FindByName(def->GetColumn(0)->FieldName.str());
      unique = f >= 0 && GetFieldDefs().GetItem(f)->IsAutoinc();
    }
    if (unique && list[i].KeyFieldCount >= def->GetColumnCount()) {
      run.start = i;
      return;
    }
  }
  int32_t indexCount = 0, only = -1;
  for (int32_t i = 0; i < n; ++i)
    if (isIndex(i)) ++indexCount, only = i;
  if (indexCount == 0) return;
  if (indexCount == 1 && list[only].IndexID == run.cursor.CurrentIndexID) {
    run.start = only;
    return;
  }
  // The cheapest range, alone or bounded on both sides by two conditions on one index.
  const int64_t total = InternalGetRecordCount();
  int32_t best = -1, bestStop = -1;
  int64_t bestEstimate = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!isIndex(i)) continue;
    TACRIndex& index = run.IndexOf(list[i].IndexID, 20058);
    int32_t pair = -1;
    if (i + 1 < n && isIndex(i + 1) && list[i + 1].IndexID == list[i].IndexID) {
      const int32_t d1 = index.GetScanDirection(list[i]);
      const int32_t d2 = index.GetScanDirection(list[i + 1]);
      if (d1 != 0 && d2 != 0 && d1 != d2) pair = i + 1;  // one lower and one upper bound
    }
    const TACRScanSearchCondition& other = pair >= 0 ? list[pair] : list[i];
    const int64_t estimate = index.GetRecordCountInRange(run.sessionID, &list[i], &other, total);
    if (estimate < total && (best < 0 || estimate < bestEstimate)) {
      best = i;
      bestStop = pair;
      bestEstimate = estimate;
    }
    if (pair >= 0) ++i;
  }
  if (best >= 0) {
    int64_t threshold = total;
    if (run.cursor.CurrentIndexID == -1) {
      int64_t at = 0;
      if (!run.restart && !run.cursor.BOF && !run.cursor.EOF_)
        at = RecordManager->GetApproxRecNo(run.cursor.CurrentRecordID, run.sessionID);
      threshold = (total - at) / 5;
    }
    if (bestEstimate * bestEstimate <= threshold) {
      run.start = best;
      run.stop = bestStop;
    }
    finish();
    return;
  }
  for (int32_t i = 0; i < n; ++i)
    if (isIndex(i)) {
      run.start = i;
      return;
    }
}

void TACRTableData::ChooseKeyList(TACRScanRun& run) {
  // Only a record set in record order: a walk from the cursor's record, or in an index's
  // order, would have to merge the keys' ranges.
  if (run.bitmap == nullptr || run.cursor.CurrentIndexID != -1) return;
  // An equality range of an index costs a few records' reads to find; a list of keys as
  // long as an eighth of the table is no cheaper than reading it whole.
  constexpr int64_t kProbeCost = 8;
  const int64_t total = InternalGetRecordCount();
  int64_t fewest = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(run.conditions.size()); ++i) {
    const TACRScanSearchCondition& c = run.conditions[i];
    if (c.Operator != soIn || c.KeyList == nullptr || c.IndexID == -1) continue;
    const auto keys = static_cast<int64_t>(c.KeyList->Keys.size());
    if (keys * kProbeCost > total || (run.start >= 0 && keys >= fewest)) continue;
    run.start = i;
    fewest = keys;
  }
}

bool TACRTableData::RunScan(TACRScanRun& run) {
  if (run.start < 0) return FullScan(run);
  if (run.start >= static_cast<int32_t>(run.conditions.size()))
    RaiseACR(10382, run.start, static_cast<int32_t>(run.conditions.size()));
  if (run.conditions[run.start].Operator == soIn) return KeyListScan(run);
  if (run.cursor.CurrentIndexID == -1) return OtherIndexScan(run, false);
  if (run.conditions[run.start].IndexID != run.cursor.CurrentIndexID) return OtherIndexScan(run, true);
  return CursorIndexScan(run);
}

bool TACRTableData::FullScan(TACRScanRun& run) {
  if (run.bitmap != nullptr && !run.NeedsRecords()) {
    // Every record qualifies: the set is not materialised. Marked for every store, so that a
    // cursor restricted only in name reads the whole table instead of an empty set.
    run.bitmap->WholeTable = true;
    return false;
  }
  LastScanPath = TACRScanPath::Full;
  TACRRecordReadRequest r;
  r.GetMode = run.forward ? rgmNext : rgmPrior;
  r.IndexID = run.cursor.CurrentIndexID;
  r.RecordID = run.cursor.CurrentRecordID;
  r.Buffer = run.buffer;
  r.Fields = run.FieldsFor(run.buffer);
  r.BOF = run.restart && run.forward ? 1 : 0;
  r.EOF_ = run.restart && !run.forward ? 1 : 0;
  ReadRecordsOnward(run.sessionID, r, run.cursor.FilterCallback != nullptr,
                    [&] { return run.Matches() && run.Deliver(r.RecordID); });
  return r.Status == rrsRead;
}

// Walks the range of the start (and stop) condition on its index, in that index's order, and
// hands every record that passes the other conditions to `visit` (which answers true to stop).
template <class Visit>
static void WalkRange(TACRScanRun& run, bool restart, bool forward, const TACRRecordID& from,
                      void* fromBuffer, Visit&& visit) {
  TACRIndex& index = run.IndexOf(run.conditions[run.start].IndexID, 20058);
  const TACRScanSearchCondition* startCondition = &run.conditions[run.start];
  const TACRScanSearchCondition* stopCondition = run.stop >= 0 ? &run.conditions[run.stop] : nullptr;
  TACRScanPosition* position = index.NewScanPosition();
  struct Free {
    TACRIndex& index;
    TACRScanPosition* position;
    ~Free() { index.FreeScanPosition(position); }
  } release{index, position};
  const bool readRecords = run.NeedsRecords();
  TACRRecordID id = from;
  bool first = restart;
  while (index.RangeSearch(run.sessionID, first, position, id, fromBuffer, stopCondition, startCondition,
                           forward)) {
    first = false;
    if (readRecords && (!run.Read(id, run.buffer) || !run.Matches())) continue;
    if (visit(id)) return;
  }
}

bool TACRTableData::CursorIndexScan(TACRScanRun& run) {
  LastScanPath = TACRScanPath::CursorIndex;
  bool found = false;
  const auto walk = [&](void* currentRecord) {
    WalkRange(run, run.restart, run.forward, run.cursor.CurrentRecordID, currentRecord,
              [&](const TACRRecordID& id) {
                found = run.Deliver(id);
                return found;
              });
  };
  // A walk from the range's start (a find by key) places itself by the range alone: the
  // cursor's current record is neither read nor looked for, so it needs no buffer.
  if (run.restart) {
    walk(nullptr);
    return found;
  }
  ScratchRecord current(*this);
  if (!run.Read(run.cursor.CurrentRecordID, current.get())) return false;
  walk(current.get());
  return found;
}

bool TACRTableData::KeyListScan(TACRScanRun& run) {
  LastScanPath = TACRScanPath::KeyList;
  const TACRScanSearchCondition list = run.conditions[run.start];
  TACRIndex& index = run.IndexOf(list.IndexID, 20058);
  // The keys in the index's order, each once: keys the index holds equal find the same
  // records.
  std::vector<void*> keys = list.KeyList->Keys;
  auto order = [&](void* a, void* b) { return index.CompareRecordKeys(a, b, list.KeyFieldCount); };
  std::sort(keys.begin(), keys.end(), [&](void* a, void* b) { return order(a, b) < 0; });
  keys.erase(std::unique(keys.begin(), keys.end(), [&](void* a, void* b) { return order(a, b) == 0; }),
             keys.end());
  struct Restore {
    TACRScanRun& run;
    const TACRScanSearchCondition& list;
    ~Restore() { run.conditions[run.start] = list; }
  } restore{run, list};
  // The records the keys find pass the IN test they stand for: out of its expression while
  // the keys are walked, it leaves no test (when it was the only one) that needs them read.
  struct GiveBack {
    TACRExpression* expression = nullptr;
    TACRExprNode* node = nullptr;
    ~GiveBack() {
      if (node == nullptr) return;
      try {
        expression->AddConjunct(node);
      } catch (...) {
        // Only want of memory fails here; as with the lent comparisons, the scan's result (or
        // its own error) is what the caller needs.
      }
    }
  } giveBack;
  const TACRScanKeyList& keyList = *list.KeyList;
  if (keyList.ImpliedNode != nullptr && keyList.Expression != nullptr &&
      keyList.Expression->TakeOutConjunct(keyList.ImpliedNode)) {
    giveBack.expression = keyList.Expression;
    giveBack.node = keyList.ImpliedNode;
  }
  TACRScanSearchCondition& equal = run.conditions[run.start];
  equal.Operator = soEqual;
  equal.KeyList.reset();
  run.stop = -1;
  const TACRRecordID noRecord;
  for (void* key : keys) {
    equal.KeyBuffer = key;
    WalkRange(run, true, true, noRecord, nullptr, [&](const TACRRecordID& id) {
      run.bitmap->AddRecord(id);
      return false;
    });
  }
  if (!run.cursor.UnorderedResult) run.bitmap->RecordIDs.Sort();
  return false;
}

namespace {

// Record identifiers sorted by their key paths in the cursor's index.
void SortByKeyPaths(TACRIndex& index, std::vector<TACRRecordID>& ids, std::vector<TACRKeyPath*>& paths,
                    int32_t lo, int32_t hi) {
  if (hi - lo < 1) return;
  int32_t i = lo, j = hi;
  const TACRKeyPath* pivot = paths[(lo + hi) / 2];
  do {
    while (index.CompareKeyPaths(paths[i], pivot) < 0 && i < hi) ++i;
    while (index.CompareKeyPaths(paths[j], pivot) > 0 && j > lo) --j;
    if (i <= j) {
      std::swap(ids[i], ids[j]);
      std::swap(paths[i], paths[j]);
      ++i;
      --j;
    }
  } while (i <= j);
  if (j == hi) RaiseACR(11330, hi, lo, i, j, static_cast<int32_t>(ids.size()));
  if (lo < j) SortByKeyPaths(index, ids, paths, lo, j);
  if (i < hi) SortByKeyPaths(index, ids, paths, i, hi);
}

}  // namespace

bool TACRTableData::OtherIndexScan(TACRScanRun& run, bool byKeyPath) {
  LastScanPath = byKeyPath ? TACRScanPath::OtherIndexByKey : TACRScanPath::OtherIndexByID;
  TACRCursor& cursor = run.cursor;
  const TACRRecordID noRecord;
  if (!byKeyPath) {
    bool haveBest = false, found = false;
    TACRRecordID best;
    WalkRange(run, true, run.forward, noRecord, nullptr, [&](const TACRRecordID& id) {
      if (run.anyOne && run.bitmap == nullptr) {
        best = id;
        return haveBest = found = true;
      }
      if (run.bitmap != nullptr) {
        run.bitmap->AddRecord(id);
        return false;
      }
      if (!run.restart) {
        const int32_t order = CompareRecordIDs(id, cursor.CurrentRecordID);
        if (run.forward ? order <= 0 : order >= 0) return false;
      }
      const int32_t order = haveBest ? CompareRecordIDs(id, best) : 0;
      if (!haveBest || (run.forward ? order < 0 : order > 0)) best = id, haveBest = true;
      return false;
    });
    if (run.bitmap != nullptr) {
      if (!cursor.UnorderedResult) run.bitmap->RecordIDs.Sort();
      return false;
    }
    if (haveBest) return run.Deliver(best);
    return found;
  }

  TACRIndex& own = run.IndexOf(cursor.CurrentIndexID, 20059);
  const int32_t ownID = cursor.CurrentIndexID;
  std::vector<TACRKeyPath*> paths;
  TACRKeyPath* currentPath = nullptr;
  TACRKeyPath* bestPath = nullptr;
  struct FreePaths {
    TACRIndex& index;
    std::vector<TACRKeyPath*>& paths;
    TACRKeyPath*& a;
    TACRKeyPath*& b;
    ~FreePaths() {
      for (auto*& p : paths) index.FreeKeyPath(p);
      if (a != nullptr) index.FreeKeyPath(a);
      if (b != nullptr) index.FreeKeyPath(b);
    }
  } release{own, paths, currentPath, bestPath};
  const bool collecting = run.bitmap != nullptr;
  if (!run.restart) {
    ScratchRecord current(*this);
    if (!run.Read(cursor.CurrentRecordID, current.get()))
      RaiseACR(collecting ? 10415 : 10387, ownID, cursor.CurrentRecordID.PageNo,
               cursor.CurrentRecordID.PageItemNo);
    currentPath = own.NewKeyPath();
    if (!own.FindRecord(run.sessionID, cursor.CurrentRecordID, currentPath, current.get()))
      RaiseACR(collecting ? 10414 : 10386, ownID, cursor.CurrentRecordID.PageNo,
               cursor.CurrentRecordID.PageItemNo);
  }
  std::vector<TACRRecordID> ids;
  TACRRecordID best;
  bool found = false;
  ScratchRecord located(*this);
  WalkRange(run, true, run.forward, noRecord, nullptr, [&](const TACRRecordID& id) {
    if (run.anyOne) {
      best = id;
      return found = true;
    }
    // The key path needs the record's values.
    if (!run.Read(id, located.get())) return false;
    TACRKeyPath* path = own.NewKeyPath();
    if (!own.FindRecord(run.sessionID, id, path, located.get())) {
      own.FreeKeyPath(path);
      RaiseACR(collecting ? 11331 : 10432, ownID, id.PageNo, id.PageItemNo);
    }
    if (collecting) {
      ids.push_back(id);
      paths.push_back(path);
      return false;
    }
    if (currentPath != nullptr) {
      const int32_t order = own.CompareKeyPaths(path, currentPath);
      if (run.forward ? order <= 0 : order >= 0) {
        own.FreeKeyPath(path);
        return false;
      }
    }
    const int32_t order = bestPath != nullptr ? own.CompareKeyPaths(path, bestPath) : 0;
    if (bestPath == nullptr || (run.forward ? order < 0 : order > 0)) {
      if (bestPath != nullptr) own.FreeKeyPath(bestPath);
      bestPath = path;
      best = id;
      found = true;
    } else {
      own.FreeKeyPath(path);
    }
    return false;
  });
  if (collecting) {
    if (!cursor.UnorderedResult && !ids.empty())
      SortByKeyPaths(own, ids, paths, 0, static_cast<int32_t>(ids.size()) - 1);
    for (const auto& id : ids) run.bitmap->AddRecord(id);
    return false;
  }
  return found && run.Deliver(best);
}

bool TACRTableData::CollectOneKeyRange(TACRCursor& cursor, TACRRecordBitmap& bitmap) {
  if (cursor.RangeStart == nullptr || cursor.RangeStart != cursor.RangeEnd || cursor.RangeStartExclusive ||
      cursor.RangeEndExclusive || cursor.RangeStartKeyFieldCount != cursor.RangeEndKeyFieldCount ||
      cursor.CurrentIndexID == -1 || cursor.IndexFieldCount > 0 || cursor.FilterExpression != nullptr ||
      cursor.ConditionExpression != nullptr || cursor.FilterCallback != nullptr || IndexManager_ == nullptr)
    return false;
  // What planning makes of the range's two bounds: one equality on the cursor's index, walked
  // in that index's order.
  TACRScanRun run{*this, cursor, {}};
  TACRScanSearchCondition equal;
  equal.Operator = soEqual;
  equal.KeyBuffer = cursor.RangeStart;
  equal.KeyFieldCount = RangeKeyColumns(cursor, cursor.RangeStartKeyFieldCount);
  equal.IndexID = cursor.CurrentIndexID;
  run.conditions.push_back(equal);
  run.start = 0;
  run.restart = true;
  run.bitmap = &bitmap;
  run.sessionID = CursorSessionID(&cursor);
  CursorIndexScan(run);
  return true;
}

void TACRKeyProbe::Reset() {
  if (index_ != nullptr) index_->FreeScanPosition(position_);
  index_ = nullptr;
  position_ = nullptr;
}

bool TACRTableData::ReadKeyProbe(TACRCursor& cursor, TACRKeyProbe& probe, bool first, uint8_t& status) {
  if (cursor.CurrentIndexID == -1 || cursor.IsRestricted() || IndexManager_ == nullptr || probe.Key == nullptr)
    return false;
  TACRIndex* index = IndexManager_->GetIndex(cursor.CurrentIndexID);
  if (index == nullptr) return false;
  if (probe.index_ != index) {
    probe.Reset();
    probe.index_ = index;
  }
  if (probe.position_ == nullptr) probe.position_ = index->NewScanPosition();
  // A new key is sought afresh; its further records follow from the place of the last one.
  if (first) probe.position_->Positioned = false;
  else if (!probe.position_->Positioned) RaiseACR(20078);
  TACRScanSearchCondition equal;
  equal.Operator = soEqual;
  equal.KeyBuffer = const_cast<void*>(probe.Key);
  equal.KeyFieldCount = RangeKeyColumns(cursor, probe.KeyFieldCount);
  equal.IndexID = cursor.CurrentIndexID;
  const int32_t sessionID = CursorSessionID(&cursor);
  TACRRecordID id;
  if (!index->RangeSearch(sessionID, first, probe.position_, id, nullptr, nullptr, &equal, true)) {
    cursor.SetEOF();
    status = rrsEOF;
    return true;
  }
  std::vector<uint8_t> merged;
  TACRRecordReadRequest read;
  read.GetMode = rgmCurrent;
  read.RecordID = id;
  read.Buffer = cursor.CurrentRecordBuffer;
  read.Fields = CursorReadFields(cursor, merged);
  ReadRecordByRequest(sessionID, read);
  cursor.CurrentRecordID = id;
  cursor.BOF = cursor.EOF_ = false;
  status = read.Status;
  return true;
}

void TACRTableData::BuildRecordSet(TACRCursor& cursor) {
  if (cursor.RecordBitmap == nullptr) cursor.RecordBitmap = std::make_unique<TACRRecordBitmap>(this);
  TACRRecordBitmap& bitmap = *cursor.RecordBitmap;
  bitmap.SetValid(false);
  // Taken before the scan: a record that goes while it runs makes the set be checked again.
  const uint64_t removalMark = RecordRemovalMark();
  if (InternalGetRecordCount() > 0) {
    bitmap.TuneGrowth();
    // Expressions bound to the cursor's buffer must not see the scan's records.
    ScratchRecord scratch(*this);
    void* saved = cursor.CurrentRecordBuffer;
    void* position = cursor.SavePosition();
    cursor.CurrentRecordBuffer = scratch.get();
    try {
      if (!CollectOneKeyRange(cursor, bitmap))
        ScanByConditions(cursor, nullptr, nullptr, true, true, nullptr, &bitmap, true, false);
    } catch (...) {
      cursor.CurrentRecordBuffer = saved;
      cursor.RestorePosition(position);
      cursor.FreePosition(position);
      bitmap.SetValid(false);
      throw;
    }
    cursor.CurrentRecordBuffer = saved;
    cursor.RestorePosition(position);
    cursor.FreePosition(position);
  }
  const bool whole = bitmap.WholeTable;
  bitmap.Valid = true;
  bitmap.Collecting = false;
  bitmap.WholeTable = whole;
  bitmap.RemovalMark = removalMark;
}

bool TACRTableData::ReadsQualifyingOnward(TACRCursor& cursor) {
  if (!cursor.ReadsForwardOnce || cursor.CurrentIndexID != -1 || cursor.IndexFieldCount > 0 ||
      cursor.RangeStart != nullptr || cursor.RangeEnd != nullptr)
    return false;
  const bool restricted = HasScanRestrictions(cursor);
  if (!restricted && cursor.OnwardTest == nullptr) return false;
  if (cursor.RecordBitmap == nullptr) cursor.RecordBitmap = std::make_unique<TACRRecordBitmap>(this);
  TACRRecordBitmap& set = *cursor.RecordBitmap;
  if (set.IsValid()) return false;
  // Without restrictions every record qualifies: the walk is only for the reader's own test,
  // worth it where the store passes over the records that fail it.
  if (!restricted) return RecordManager != nullptr && RecordManager->SkipsRefusedRecords();
  if (set.ReadsEveryRecord == 0) set.ReadsEveryRecord = ConditionsReadEveryRecord(cursor) ? 1 : -1;
  return set.ReadsEveryRecord > 0;
}

namespace {

// A walk's read ahead stops at the first record on another row page, and at these bounds:
// what a reader that stops early never takes stays small.
constexpr size_t kReadAheadRecords = 128;
constexpr size_t kReadAheadBytes = 32 * 1024;

}  // namespace

bool TACRTableData::TakeReadAhead(TACRCursor& cursor) {
  if (cursor.RecordBitmap == nullptr) return false;
  TACRRecordBitmap::TOnwardPlan& plan = cursor.RecordBitmap->Onward;
  auto& ahead = plan.ReadAhead;
  if (!ahead.Pending()) return false;
  // As the step that read them would find the walk: same position, same restrictions with the
  // same values, same fields, and the table's records as they were then.
  TACRReadStateKey key;
  const bool stands = !cursor.BOF && !cursor.EOF_ && cursor.CurrentRecordID == ahead.After &&
                      cursor.ReadsForwardOnce && cursor.CurrentIndexID == -1 && cursor.IndexFieldCount == 0 &&
                      cursor.RangeStart == nullptr && cursor.RangeEnd == nullptr &&
                      cursor.FilterCallback == nullptr && cursor.OnwardTest == nullptr &&
                      !cursor.RecordBitmap->IsValid() && ahead.Of[0] == cursor.FilterExpression &&
                      ahead.Of[1] == cursor.ConditionExpression && plan.Made &&
                      plan.CursorReadFields == cursor.ReadFields && ahead.RecordSize == GetRecordSize() &&
                      !SecureTempData && TestValuesHold(plan.ExpressionTests) && ReadStateKey(key) &&
                      key == ahead.Key;
  if (!stands) {
    ahead.Clear();
    return false;
  }
  const size_t n = ahead.Next++;
  const auto size = static_cast<size_t>(ahead.RecordSize);
  std::memcpy(cursor.CurrentRecordBuffer, ahead.Records.data() + n * size, size);
  cursor.CurrentRecordID = ahead.IDs[n];
  cursor.BOF = cursor.EOF_ = false;
  ahead.After = cursor.CurrentRecordID;
  if (!ahead.Pending()) ahead.Clear();
  return true;
}

uint8_t TACRTableData::ReadNextQualifying(TACRCursor& cursor) {
  if (cursor.EOF_) return rrsEOF;
  if (TakeReadAhead(cursor)) return rrsRead;
  // The whole table is walked, a record at a time.
  LastScanPath = TACRScanPath::Full;
  const int32_t sessionID = CursorSessionID(&cursor);
  TACRRecordBitmap::TOnwardPlan& plan = cursor.RecordBitmap->Onward;
  const int32_t onwardField = cursor.OnwardTest != nullptr ? cursor.OnwardTest->Field : -1;
  if (!plan.Made || plan.CursorReadFields != cursor.ReadFields || plan.OnwardField != onwardField) {
    std::vector<uint8_t> merged;
    const std::vector<uint8_t>* wanted = CursorReadFields(cursor, merged);
    plan.WantsAll = wanted == nullptr;
    plan.Wanted = wanted != nullptr ? *wanted : std::vector<uint8_t>();
    // Records are read with what the tests need. A record that passes is read again for the
    // rest only when the rest holds a value stored apart from the row (a varying-length
    // text); fixed-size values cost nothing to read along with every record.
    plan.ReadAgain = false;
    plan.TestsAll = true;
    plan.Tested.clear();
    if (cursor.FilterCallback == nullptr) {
      const TACRFieldDefs& defs = GetFieldDefs();
      std::vector<int32_t> numbers;
      bool named = true;
      for (TACRExpression* e : {cursor.FilterExpression, cursor.ConditionExpression})
        if (e != nullptr && !e->IsEmpty() && !e->CollectRecordFields(numbers)) named = false;
      // The reader's own test is made on the stored bytes: its field is read with the tests'.
      if (onwardField >= 0) numbers.push_back(onwardField);
      std::vector<uint8_t> tested(static_cast<size_t>(defs.GetCount()), 0);
      if (named && MarkFields(numbers, tested)) {
        for (int32_t i = 0; i < defs.GetCount() && !plan.ReadAgain; ++i) {
          const TACRFieldDef& f = *defs.GetItem(i);
          const auto n = static_cast<size_t>(i);
          plan.ReadAgain = tested[n] == 0 && (plan.WantsAll || plan.Wanted[n] != 0) && f.HasStoredReference() &&
                           !f.IsBlob();
        }
        plan.TestsAll = false;
        plan.Tested = std::move(tested);
      }
    }
    plan.CursorReadFields = cursor.ReadFields;
    plan.OnwardField = onwardField;
    plan.Made = true;
    plan.TestsMade = false;
  }
  const std::vector<uint8_t>* wanted = plan.WantsAll ? nullptr : &plan.Wanted;
  const int32_t recordSize = GetRecordSize();
  // The record under test: the walk's own buffer, kept from one step to the next (a buffer
  // of the table's pool for each step cost more than the rest of the step's setup). A step
  // taken while another is under way (a filter event moving its cursor), or data that must
  // not stay in memory, takes one of the pool's for that step alone.
  std::optional<ScratchRecord> pooled;
  void* record = nullptr;
  if (SecureTempData || plan.Scratch.Busy) {
    pooled.emplace(*this);
    record = pooled->get();
  } else {
    if (!plan.Scratch.Block || plan.Scratch.Size != recordSize) {
      plan.Scratch.Block = TACRMemoryBlock::Alloc(recordSize);
      plan.Scratch.Size = recordSize;
    }
    record = plan.Scratch.Block.get();
    plan.Scratch.Busy = true;
  }
  struct Release {
    TACRRecordBitmap::TOnwardPlan& plan;
    bool own;
    ~Release() {
      if (own) plan.Scratch.Busy = false;
    }
  } release{plan, !pooled.has_value()};
  void* const own = cursor.CurrentRecordBuffer;
  // Tests that read through the cursor's buffer see the record under test; the cursor's own
  // record stays as it is until one passes.
  struct Restore {
    TACRCursor& cursor;
    void* buffer;
    ~Restore() { cursor.CurrentRecordBuffer = buffer; }
  } restore{cursor, own};
  cursor.CurrentRecordBuffer = record;
  // The tests a record must pass, found once for the whole walk.
  TACRExpression* tests[2] = {nullptr, nullptr};
  int32_t testCount = 0;
  for (TACRExpression* e : {cursor.FilterExpression, cursor.ConditionExpression})
    if (e != nullptr && !e->IsEmpty()) {
      e->AssignRecordBuffer(record);
      tests[testCount++] = e;
    }
  TACRRecordReadRequest r;
  r.GetMode = rgmNext;
  r.IndexID = -1;
  r.RecordID = cursor.CurrentRecordID;
  r.Buffer = record;
  r.Fields = plan.ReadAgain ? (plan.TestsAll ? nullptr : &plan.Tested) : wanted;
  r.BOF = cursor.BOF ? 1 : 0;
  // Comparisons of integer fields with this walk's values that the store can make on a
  // record's stored bytes: most records of a selective scan are then passed over unread.
  // They are made when a walk starts and kept while they still stand for the expressions.
  if (!plan.TestsMade || cursor.BOF || cursor.FilterCallback != nullptr || plan.TestsOf[0] != tests[0] ||
      plan.TestsOf[1] != tests[1] || !TestValuesHold(plan.ExpressionTests))
    MakeExpressionTests(GetFieldDefs(), plan, tests, testCount, cursor.FilterCallback == nullptr, r.Fields);
  r.Tests = plan.ExpressionTests.empty() ? nullptr : &plan.ExpressionTests;
  // The reader's test goes first (it refuses most records of a long walk), but only where the
  // restrictions are tests through and through: a record it refuses skips no term that could
  // have raised an error. Its value moves as the reader goes: it is taken afresh each step.
  if (cursor.OnwardTest != nullptr && plan.AllTests && ReadsTest(GetFieldDefs(), *cursor.OnwardTest, r.Fields)) {
    std::vector<TACRIntegerFieldTest>& early = plan.EarlyTests;
    early.assign(1, *cursor.OnwardTest);
    early.insert(early.end(), plan.ExpressionTests.begin(), plan.ExpressionTests.end());
    r.Tests = &early;
  }
  // Where the restrictions are tests through and through on the record's own integers with
  // values checked at every step, the records that pass on the rest of the row page are read
  // in this step's lock round and handed out by the next steps while nothing can have changed
  // them (TakeReadAhead); any other walk reads one record a step.
  auto& ahead = plan.ReadAhead;
  ahead.Clear();
  TACRReadStateKey key;
  const bool readAhead = !pooled.has_value() && !plan.ReadAgain && cursor.FilterCallback == nullptr &&
                         cursor.OnwardTest == nullptr && plan.AllTestsKept && testCount > 0 && ReadStateKey(key);
  if (readAhead) {
    ahead.Key = key;
    ahead.Of[0] = cursor.FilterExpression;
    ahead.Of[1] = cursor.ConditionExpression;
    ahead.RecordSize = recordSize;
  }
  // The test reaches the walk's state through one pointer: small enough for std::function to
  // keep in place, so that each call makes no heap block.
  struct TWalk {
    TACRCursor& cursor;
    TACRExpression* const* tests;
    int32_t testCount;
    void* record;
    TACRRecordBitmap::TOnwardPlan::TReadAhead* ahead;
    const TACRRecordReadRequest& request;
  } walk{cursor, tests, testCount, record, readAhead ? &ahead : nullptr, r};
  auto readAheadTake = [](TWalk& w) {
    auto& a = *w.ahead;
    bool passes = true;
    try {
      for (int32_t t = 0; passes && t < w.testCount; ++t) passes = w.tests[t]->GetBooleanResult();
    } catch (...) {
      // The step that reaches this record meets the failure itself.
      if (a.IDs.empty()) throw;
      return true;
    }
    if (!passes) return false;
    const TACRRecordID id = w.request.RecordID;
    const auto* bytes = static_cast<const uint8_t*>(w.record);
    a.IDs.push_back(id);
    a.Records.insert(a.Records.end(), bytes, bytes + a.RecordSize);
    return id.PageNo != a.IDs.front().PageNo || a.IDs.size() >= kReadAheadRecords ||
           a.Records.size() + static_cast<size_t>(a.RecordSize) > kReadAheadBytes;
  };
  try {
    ReadRecordsOnward(sessionID, r, cursor.FilterCallback != nullptr, [w = &walk, &readAheadTake] {
      if (w->ahead != nullptr) return readAheadTake(*w);
      bool passes = true;
      for (int32_t t = 0; passes && t < w->testCount; ++t) passes = w->tests[t]->GetBooleanResult();
      if (passes && w->cursor.FilterCallback != nullptr) {
        if (w->cursor.DataSet == nullptr) RaiseACR(11636);
        passes = w->cursor.FilterCallback(w->record, w->cursor.DataSet);
      }
      return passes;
    });
  } catch (...) {
    // A failure past the records read ahead (a damaged page further on) is met again by the
    // step that reaches it.
    if (ahead.IDs.empty()) throw;
  }
  if (!ahead.IDs.empty()) {
    cursor.CurrentRecordBuffer = own;
    std::memcpy(own, ahead.Records.data(), static_cast<size_t>(recordSize));
    cursor.CurrentRecordID = ahead.IDs.front();
    cursor.BOF = cursor.EOF_ = false;
    ahead.Next = 1;
    ahead.After = cursor.CurrentRecordID;
    if (!ahead.Pending()) ahead.Clear();
    return rrsRead;
  }
  if (r.Status != rrsRead) {
    if (r.Status == rrsEOF) cursor.SetEOF();
    return r.Status;
  }
  cursor.CurrentRecordBuffer = own;
  if (plan.ReadAgain) {
    TACRRecordReadRequest full;
    full.GetMode = rgmCurrent;
    full.RecordID = r.RecordID;
    full.Buffer = own;
    full.Fields = wanted;
    ReadRecordByRequest(sessionID, full);
    if (full.Status != rrsRead) return full.Status;
  } else {
    std::memcpy(own, record, static_cast<size_t>(recordSize));
  }
  cursor.CurrentRecordID = r.RecordID;
  cursor.BOF = cursor.EOF_ = false;
  return rrsRead;
}

const std::vector<uint8_t>* TACRTableData::CursorReadFields(const TACRCursor& cursor,
                                                           std::vector<uint8_t>& merged) {
  const size_t count = static_cast<size_t>(GetFieldDefs().GetCount());
  if (cursor.ReadFields.size() != count || cursor.FilterCallback != nullptr) return nullptr;
  if (cursor.CurrentIndexID == -1 && cursor.FilterExpression == nullptr && cursor.ConditionExpression == nullptr)
    return &cursor.ReadFields;
  std::vector<int32_t> numbers;
  if (cursor.CurrentIndexID != -1 && !AddIndexFields(*this, cursor.CurrentIndexID, numbers)) return nullptr;
  for (const TACRExpression* e : {cursor.FilterExpression, cursor.ConditionExpression})
    if (e != nullptr && !e->IsEmpty() && !e->CollectRecordFields(numbers)) return nullptr;
  merged = cursor.ReadFields;
  return MarkFields(numbers, merged) ? &merged : nullptr;
}

bool TACRTableData::IsRecordInRange(TACRCursor& cursor) {
  if (cursor.CurrentIndexID == -1 || (cursor.RangeStart == nullptr && cursor.RangeEnd == nullptr))
    return true;
  TACRIndex* index = IndexManager_->GetIndex(cursor.CurrentIndexID);
  const void* record = cursor.CurrentRecordBuffer;
  if (cursor.RangeStart != nullptr) {
    const int32_t order = index->CompareRecordKeys(record, cursor.RangeStart,
                                                   RangeKeyColumns(cursor, cursor.RangeStartKeyFieldCount));
    if (cursor.RangeStartExclusive ? order <= 0 : order < 0) return false;
  }
  if (cursor.RangeEnd != nullptr) {
    const int32_t order = index->CompareRecordKeys(record, cursor.RangeEnd,
                                                   RangeKeyColumns(cursor, cursor.RangeEndKeyFieldCount));
    if (cursor.RangeEndExclusive ? order >= 0 : order > 0) return false;
  }
  return true;
}

bool TACRTableData::IsRecordVisible(TACRCursor& cursor) {
  if (!IsRecordInRange(cursor)) return false;
  for (TACRExpression* e : {cursor.FilterExpression, cursor.ConditionExpression}) {
    if (e == nullptr || e->IsEmpty()) continue;
    e->AssignRecordBuffer(cursor.CurrentRecordBuffer);
    if (!e->GetBooleanResult()) return false;
  }
  if (cursor.FilterCallback != nullptr) {
    if (cursor.DataSet == nullptr) RaiseACR(11636);
    return cursor.FilterCallback(cursor.CurrentRecordBuffer, cursor.DataSet);
  }
  return true;
}

uint8_t TACRTableData::ReadVisibleRecord(TACRCursor& cursor, uint8_t getMode, TACRRecordBitmap* bitmap) {
  const int32_t sessionID = CursorSessionID(&cursor);
  const bool moving = getMode == rgmNext || getMode == rgmPrior;
  if (moving && HasScanRestrictions(cursor)) {
    const bool forward = getMode == rgmNext;
    // From before the first record going forward, or after the last going back, the walk
    // starts over; the other way there is nothing.
    if ((forward && cursor.EOF_) || (!forward && cursor.BOF)) return forward ? rrsEOF : rrsBOF;
    const bool restart = cursor.BOF || cursor.EOF_;
    TACRRecordID id;
    if (!ScanByConditions(cursor, nullptr, nullptr, restart, forward, &id, bitmap, true, false))
      return forward ? rrsEOF : rrsBOF;
    TACRRecordReadRequest r;
    r.GetMode = rgmCurrent;
    r.RecordID = id;
    r.Buffer = cursor.CurrentRecordBuffer;
    std::vector<uint8_t> merged;
    r.Fields = CursorReadFields(cursor, merged);
    ReadRecordByRequest(sessionID, r);
    if (r.Status == rrsRead) {
      cursor.CurrentRecordID = id;
      cursor.BOF = cursor.EOF_ = false;
    }
    return r.Status;
  }
  TACRRecordReadRequest r;
  r.GetMode = getMode;
  r.IndexID = cursor.CurrentIndexID;
  r.RecordID = cursor.CurrentRecordID;
  r.Buffer = cursor.CurrentRecordBuffer;
  std::vector<uint8_t> merged;
  r.Fields = CursorReadFields(cursor, merged);
  r.BOF = cursor.BOF ? 1 : 0;
  r.EOF_ = cursor.EOF_ ? 1 : 0;
  ReadRecordByRequest(sessionID, r);
  switch (r.Status) {
    case rrsRead:
      cursor.CurrentRecordID = r.RecordID;
      cursor.BOF = cursor.EOF_ = false;
      if (HasScanRestrictions(cursor) && !IsRecordVisible(cursor)) return rrsError;
      return rrsRead;
    case rrsEOF:
      cursor.SetEOF();
      return r.Status;
    case rrsBOF:
      cursor.SetBOF();
      return r.Status;
    default:
      return r.Status;
  }
}

}  // namespace acr
