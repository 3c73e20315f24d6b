// What an index needs from the table it belongs to: the table's layout, the page manager
// that holds the index pages, record reads, and a cursor over the table's records for
// building a new index. The table's index manager implements it; an index uses its owner
// from the one thread that holds the table's serialisation.
#pragma once

#include <memory>

#include "engine/tables/ACRRecordReadRequest.h"

namespace acr {

class TACRCursor;
class TACRPageManager;
class TACRTableData;
struct TACRPageValidate;

class TACRIndexOwner {
 public:
  virtual ~TACRIndexOwner() = default;
  virtual TACRTableData* GetTableData() = 0;
  virtual TACRPageManager* GetPageManager() = 0;
  // How cached index pages are checked against the store (nullptr: every one is).
  virtual const TACRPageValidate* GetPageValidate() { return nullptr; }
  // Carries out a read request through the table's record manager (GetMode 0: the record
  // named by RecordID into Buffer).
  virtual void ReadRecord(TACRRecordReadRequest& request) = 0;
  // A cursor on the same table for `like`'s session, with its own record buffer, whose
  // GetRecord(next) reads the table's records in the store's order. The caller owns it.
  virtual std::unique_ptr<TACRCursor> OpenTableCursor(TACRCursor& like) = 0;
};

}  // namespace acr
