#include "engine/tables/ACRIndexManager.h"

#include <utility>
#include <vector>

#include "engine/foundation/ACRExcept.h"
#include "engine/tables/ACRBaseRecordManager.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRPageManager.h"
#include "engine/tables/ACRTableData.h"

namespace acr {

TACRBaseIndexManager::TACRBaseIndexManager(TACRTableData& tableData)
    : TableData(tableData), PageManager(tableData.GetPageManager()) {}

TACRBaseIndexManager::~TACRBaseIndexManager() = default;

const TACRPageValidate* TACRBaseIndexManager::GetPageValidate() { return TableData.GetPageValidate(); }

void TACRBaseIndexManager::LoadFromStream(TACRStream& stream) {
  IndexDefs.LoadFromStream(stream);
  if (PageManager != nullptr) PageManager->LoadFromStream(stream);
  // The definitions read now may come from another handle of the file, which can have made a
  // root, or emptied an index and given its pages back: an open index takes the root stored
  // now (its own would name a page that is no longer its tree's), and no path cached in a
  // tree that may have changed is followed again.
  for (const auto& index : OpenIndexes) {
    if (const TACRIndexDef* def = IndexDefs.ByObjectID(index->IndexDef.ObjectID))
      index->IndexDef.RootPageNo = def->RootPageNo;
    index->ResetKeyPath(-1);
  }
}

void TACRBaseIndexManager::SaveToStream(TACRStream& stream) {
  IndexDefs.SaveToStream(stream);
  if (PageManager != nullptr) PageManager->SaveToStream(stream);
}

void TACRBaseIndexManager::AssignIndexDefs(const TACRIndexDefs& source) { IndexDefs.Assign(source); }

int32_t TACRBaseIndexManager::FindIndexForFields(const std::vector<std::string>* fieldNames,
                                                 const std::vector<std::string>* orders,
                                                 const std::vector<std::string>* cases) const {
  return IndexDefs.FindIndexForFields(fieldNames, orders, cases);
}

void TACRBaseIndexManager::ReadRecord(TACRRecordReadRequest& request) {
  TableData.GetRecordManager().ReadRecord(request);
}

std::unique_ptr<TACRCursor> TACRBaseIndexManager::OpenTableCursor(TACRCursor& like) {
  return TableData.OpenTableCursor(like);
}

std::unique_ptr<TACRIndex> TACRBaseIndexManager::NewIndexObject() {
  std::unique_ptr<TACRIndex> index = TableData.CreateIndexObject(*this);
  if (index == nullptr) RaiseACR(11631);
  return index;
}

TACRIndexDef& TACRBaseIndexManager::DefinitionOf(int32_t objectID) {
  TACRIndexDef* def = IndexDefs.ByObjectID(objectID);
  if (def == nullptr) RaiseACR(20018);
  return *def;
}

int32_t TACRBaseIndexManager::AddIndex(TACRCursor* cursor, TACRIndexDef& indexDef, bool refuseDuplicateKeys) {
  indexDef.ObjectID = TableData.NextObjectID();
  IndexDefs.AddDef()->Assign(indexDef);
  std::unique_ptr<TACRIndex> index;
  try {
    index = NewIndexObject();
    index->RefuseDuplicateKeys = refuseDuplicateKeys;
    index->CreateIndex(cursor, indexDef);  // the root page number lands in indexDef
    DefinitionOf(indexDef.ObjectID).Assign(indexDef);
  } catch (...) {
    // Whatever the build made is given back before the definition goes: a failed build
    // leaves no pages behind.
    if (index != nullptr) {
      try {
        index->DropAllPages(CursorSessionID(cursor));
      } catch (...) {
        // The build's own error is the one the caller needs.
      }
    }
    IndexDefs.Delete(IndexDefs.FindByObjectID(indexDef.ObjectID));
    throw;
  }
  return indexDef.ObjectID;
}

TACRIndex* TACRBaseIndexManager::GetIndex(int32_t objectID) {
  for (const auto& index : OpenIndexes)
    if (index->IndexDef.ObjectID == objectID) return index.get();
  return OpenIndex(objectID);
}

TACRIndex* TACRBaseIndexManager::OpenIndex(int32_t objectID) {
  TACRIndexDef& def = DefinitionOf(objectID);
  std::unique_ptr<TACRIndex> index = NewIndexObject();
  index->Open(def);
  OpenIndexes.push_back(std::move(index));
  return OpenIndexes.back().get();
}

void TACRBaseIndexManager::CloseIndex(int32_t objectID) {
  std::erase_if(OpenIndexes, [&](const auto& index) { return index->IndexDef.ObjectID == objectID; });
}

bool TACRBaseIndexManager::IsIndexOpen(int32_t objectID) const {
  for (const auto& index : OpenIndexes)
    if (index->IndexDef.ObjectID == objectID) return true;
  return false;
}

void TACRBaseIndexManager::DropIndex(int32_t sessionID, int32_t objectID) {
  EmptyIndex(sessionID, objectID);
  IndexDefs.Delete(IndexDefs.FindByObjectID(objectID));
}

void TACRBaseIndexManager::DropAllIndexes(int32_t sessionID) {
  while (IndexDefs.GetCount() > 0) DropIndex(sessionID, IndexDefs.GetItem(0)->ObjectID);
}

void TACRBaseIndexManager::EmptyIndex(int32_t sessionID, int32_t objectID) {
  GetIndex(objectID)->DropAllPages(sessionID);
  DefinitionOf(objectID).RootPageNo = -1;
  CloseIndex(objectID);
}

void TACRBaseIndexManager::EmptyAllIndexes(int32_t sessionID) {
  for (int32_t i = 0; i < IndexDefs.GetCount(); ++i) EmptyIndex(sessionID, IndexDefs.GetItem(i)->ObjectID);
}

void TACRBaseIndexManager::ResetKeyPaths(int32_t sessionID) {
  for (const auto& index : OpenIndexes) index->ResetKeyPath(sessionID);
}

void TACRBaseIndexManager::GetOpenIndexes(std::vector<TACRTransactionIndex>& indexes) {
  for (const auto& index : OpenIndexes) {
    const int32_t i = IndexDefs.FindByObjectID(index->IndexDef.ObjectID);
    indexes.push_back({index.get(), i >= 0 ? IndexDefs.GetItem(i) : nullptr});
  }
}

void TACRBaseIndexManager::CarryRootBack(const TACRIndex& index) {
  TACRIndexDef& def = DefinitionOf(index.IndexDef.ObjectID);
  if (def.RootPageNo != index.IndexDef.RootPageNo) def.RootPageNo = index.IndexDef.RootPageNo;
}

namespace {

// Runs `step` on every index of the manager in order. When one fails, the indexes already
// done get `undo`, last first, and the first failure is the one reported: a record's keys
// change in all its indexes or in none. The indexes done are the first `done` of the
// definitions, open since their step: a count names them, and no list is made for every
// record written.
template <class Step, class Undo>
void InEveryIndexOrNone(TACRBaseIndexManager& manager, Step step, Undo undo) {
  int32_t done = 0;
  try {
    for (int32_t i = 0; i < manager.IndexDefs.GetCount(); ++i) {
      TACRIndex* index = manager.GetIndex(manager.IndexDefs.GetItem(i)->ObjectID);
      step(*index);
      done = i + 1;
      index->ResetKeyPath(-1);
    }
  } catch (...) {
    while (done-- > 0) {
      try {
        TACRIndex* index = manager.GetIndex(manager.IndexDefs.GetItem(done)->ObjectID);
        undo(*index);
        index->ResetKeyPath(-1);
      } catch (...) {
        // The first failure is the one reported.
      }
    }
    throw;
  }
}

}  // namespace

void TACRBaseIndexManager::InsertRecordKeys(TACRCursor& cursor) {
  InEveryIndexOrNone(
      *this,
      [&](TACRIndex& index) {
        index.InsertKey(cursor);
        CarryRootBack(index);
      },
      [&](TACRIndex& index) { index.DeleteKey(cursor); });
}

void TACRBaseIndexManager::UpdateRecordKeys(TACRCursor& cursor) {
  // Taking an update back is the update with the two buffers swapped.
  auto swapped = [&](TACRIndex& index) {
    std::swap(cursor.CurrentRecordBuffer, cursor.OldRecordBuffer);
    struct Back {
      TACRCursor& c;
      ~Back() { std::swap(c.CurrentRecordBuffer, c.OldRecordBuffer); }
    } back{cursor};
    index.UpdateKey(cursor);
  };
  InEveryIndexOrNone(*this, [&](TACRIndex& index) { index.UpdateKey(cursor); }, swapped);
}

void TACRBaseIndexManager::DeleteRecordKeys(TACRCursor& cursor) {
  TACRRecordReadRequest request;
  request.SessionID = CursorSessionID(&cursor);
  request.GetMode = rgmCurrent;
  request.RecordID = cursor.CurrentRecordID;
  request.Buffer = cursor.CurrentRecordBuffer;
  request.BOF = request.EOF_ = 0;
  ReadRecord(request);
  if (request.Status == rrsError) return;
  for (int32_t i = 0; i < IndexDefs.GetCount(); ++i) {
    TACRIndex* index = GetIndex(IndexDefs.GetItem(i)->ObjectID);
    index->DeleteKey(cursor);
    index->ResetKeyPath(-1);
  }
}

void TACRBaseIndexManager::GetRecord(int32_t sessionID, TACRRecordReadRequest& request) {
  if (request.BOF == 0 && request.EOF_ == 0) {
    // The index finds the current record again by its key values: load them first.
    TACRRecordReadRequest current = request;
    current.GetMode = rgmCurrent;
    ReadRecord(current);
    if (current.Status == rrsError) {
      // The current record is gone: the caller hears of no record rather than of an earlier
      // read that looks like this one.
      request.Status = rrsError;
      return;
    }
  }
  GetIndex(request.IndexID)->GetRecord(sessionID, request);
}

int32_t TACRBaseIndexManager::CompareRecordKeys(int32_t objectID, const void* buffer1, int32_t columnCount,
                                                const void* buffer2) {
  if (columnCount == 0) {
    const TACRIndexDef* def = IndexDefs.ByObjectID(objectID);
    if (def == nullptr) RaiseACR(11497, objectID);
    columnCount = def->GetColumnCount();
  }
  bool wasOpen = IsIndexOpen(objectID);
  TACRIndex* index = GetIndex(objectID);
  int32_t result;
  try {
    result = index->CompareRecordKeys(buffer1, buffer2, columnCount);
  } catch (...) {
    if (!wasOpen) CloseIndex(objectID);
    throw;
  }
  if (!wasOpen) CloseIndex(objectID);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

}  // namespace acr
