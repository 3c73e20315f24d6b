/*
 * Holds the conditions of a scan and lends comparisons from their expressions to an index while it
 * runs. ExtractIndexConditions lets each expression move comparisons into this list and note them
 * in the caller's removed list. After the scan, RestoreExpressions walks that removed list and
 * hands the comparisons back.
 */
#include "engine/foundation/ACRScanSearch.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"

namespace acr {

TACRScanKeyList::~TACRScanKeyList() {
  for (void*& key : Keys) {
    if (key == nullptr) continue;
    // The try sits inside the loop, so a key whose release throws does not keep the later ones
    // from being freed.
    try {
      ACRMemoryManager().FreeAndNillMem(key);
    } catch (...) {
      // A damaged block is reported by the memory manager's own checks; a destructor goes on.
    }
  }
}

void TACRScanSearchConditionArray::Add(const TACRScanSearchCondition& condition) {
  if (!condition.IsValid()) RaiseACR(10388, condition.IndexID, Count());
  items_.push_back(std::make_unique<TACRScanSearchCondition>(condition));
}

void TACRScanSearchConditionArray::AddExpression(TACRExpression* expression) {
  auto c = std::make_unique<TACRScanSearchCondition>();
  c->Expression = expression;
  items_.push_back(std::move(c));
}

void TACRScanSearchConditionArray::Delete(int32_t index) {
  if (index < 0 || index >= Count()) RaiseACR(10413, index, Count());
  if (!items_[index]) RaiseACR(10414);
  items_.erase(items_.begin() + index);
}

void TACRScanSearchConditionArray::ExtractIndexConditions(TACRCursor* cursor, TACRRemovedNodeList& removed) {
  // Conditions appended by the extraction itself are index conditions and are
  // not visited.
  const int32_t initial = Count();
  for (int32_t i = 0; i < initial; ++i) {
    // Extraction may append to items_ and move its storage, so no reference into the vector is
    // held across the call.
    TACRExpression* e = items_[i]->Expression;
    if (e != nullptr) e->ExtractScanSearchConditions(cursor, *this, removed);
  }
}

void TACRScanSearchConditionArray::RestoreExpressions(TACRRemovedNodeList& removed) {
  for (auto& entry : removed) {
    if (entry.Expression == nullptr && entry.Node == nullptr) {
      if (entry.KeyBuffer != nullptr) ACRMemoryManager().FreeAndNillMem(entry.KeyBuffer);
      continue;
    }
    if (entry.Expression == nullptr) RaiseACR(20060);
    if (entry.Node == nullptr) RaiseACR(20061);
    if (entry.KeyBuffer == nullptr) RaiseACR(20062);
    entry.Expression->AddConjunct(entry.Node);
    ACRMemoryManager().FreeAndNillMem(entry.KeyBuffer);
    // Once emptied, the entry takes the first branch on a repeated call, so its node is not added
    // twice.
    entry = TACRRemovedNode{};
  }
}

}  // namespace acr
