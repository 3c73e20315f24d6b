// Scan search conditions: the pieces of a filtered scan, either a residual
// expression evaluated per record or an index key comparison, and the list of
// them through which comparisons are lent to an index scan and given back.
// No lock: one cursor operation owns an array and its removed-node list.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/ACRExpression.h"

namespace acr {

// How an index key compares with the key value.
enum TACRScanOperator : uint8_t {
  soNone = 0,  // no key comparison: the condition carries an expression
  soEqual = 1,
  soLess = 2,
  soGreater = 3,
  soLessOrEqual = 4,
  soGreaterOrEqual = 5,
  // The key equals one of a list of keys (x IN (...)). Only a way to find records: the
  // expression the condition came from stays in place and still tests every record, but for
  // a test the keys imply (TACRScanKeyList::ImpliedNode) while they are walked.
  soIn = 6
};

// The keys of an soIn condition: record buffers of the engine memory manager, each holding one
// value in the index's leading field, freed with the list.
struct TACRScanKeyList {
  TACRScanKeyList() = default;
  TACRScanKeyList(const TACRScanKeyList&) = delete;
  TACRScanKeyList& operator=(const TACRScanKeyList&) = delete;
  ~TACRScanKeyList();
  std::vector<void*> Keys;
  // The IN test of Expression the keys stand for, when a record that an index equality finds
  // with one of them passes that test by this alone (an integer column): a walk of the keys
  // takes the test out of its expression meanwhile, so that it need not read the records it
  // finds only to test them. Both null otherwise; not owned.
  TACRExprNode* ImpliedNode = nullptr;
  TACRExpression* Expression = nullptr;
};

struct TACRScanSearchCondition {
  uint8_t Operator = soNone;
  void* KeyBuffer = nullptr;             // record buffer with the key value; not owned
  int32_t KeyFieldCount = 0;             // leading index fields the key value sets
  int32_t IndexID = -1;                  // the index serving the comparison, -1 when none
  TACRExpression* Expression = nullptr;  // evaluated per record; not owned
  std::shared_ptr<TACRScanKeyList> KeyList;  // soIn: the keys (KeyBuffer stays null)

  void Assign(const TACRScanSearchCondition& source) { *this = source; }
  // Valid conditions have an expression or an index.
  bool IsValid() const { return Expression != nullptr || IndexID != -1; }
};

class TACRScanSearchConditionArray {
 public:
  TACRScanSearchConditionArray() = default;
  TACRScanSearchConditionArray(const TACRScanSearchConditionArray&) = delete;
  TACRScanSearchConditionArray& operator=(const TACRScanSearchConditionArray&) = delete;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TACRScanSearchCondition& Items(int32_t index) { return *items_.at(index); }
  const TACRScanSearchCondition& Items(int32_t index) const { return *items_.at(index); }

  // Appends a copy; a condition with neither expression nor index raises 10388.
  void Add(const TACRScanSearchCondition& condition);
  void AddExpression(TACRExpression* expression);
  // Raises 10413 for an index outside 0..Count-1.
  void Delete(int32_t index);

  // Asks every expression held when the call starts to give up the
  // comparisons the cursor's index serves (appended here as index conditions
  // and recorded in `removed`).
  void ExtractIndexConditions(TACRCursor* cursor, TACRRemovedNodeList& removed);
  // Gives every removed comparison back to its expression, in list order, and
  // releases its key buffer; an entry of a key buffer alone (a key the scan
  // used besides the comparisons) only releases it; a restored entry is
  // emptied. Raises 20060, 20061 or 20062 on another entry without expression,
  // node or key buffer, leaving the entries before it restored and the rest
  // untouched. Call it after the scan, also when the scan failed.
  static void RestoreExpressions(TACRRemovedNodeList& removed);

 private:
  std::vector<std::unique_ptr<TACRScanSearchCondition>> items_;
};

}  // namespace acr
