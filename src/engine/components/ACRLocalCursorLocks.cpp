// The session's table locks through a local cursor: shared ("S"), intent read-write ("IRW")
// and read-write ("RW"), raising the caller's code or answering true or false. Only disk
// tables have them; inside a transaction the transaction holds the session's locks.
#include "engine/components/ACRLocalCursor.h"
#include "engine/components/ACRStoreTables.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDiskTableData.h"
#include "engine/tables/ACRTableLockState.h"

namespace acr {

// Every public lock and unlock method below ends here, differing only in the three arguments it
// fixes. The answer comes from the disk table itself; nothing is recorded in the cursor, so
// pairing each lock with its unlock is up to the caller.
bool TACRLocalCursor::ChangeTableLock(uint8_t mode, bool unlock, bool raise, int32_t errorCode) {
  TACRDiskTableData* disk = AsDiskTable(TableData.get());
  if (disk == nullptr) return false;  // the raising forms do not look at the answer
  // Tested after the table kind, so a table that is not on disk answers false even inside a
  // transaction. True here means only that the table was not called: an unlock made now releases
  // nothing.
  if (SessionInTransaction()) return true;
  // The table gets this number and not the cursor, so these calls do not tell it which cursor
  // asks.
  const int32_t session = SessionNumber();
  bool done = false;
  switch (mode) {
    case kLockS: done = unlock ? disk->UnlockTableShared(session) : disk->LockTableShared(session); break;
    case kLockIRW:
      done = unlock ? disk->UnlockTableIntentReadWrite(session) : disk->LockTableIntentReadWrite(session);
      break;
    // Takes kLockRW, and would take any other value too: a new mode needs its own case above, or
    // it would lock read-write.
    default: done = unlock ? disk->UnlockTableReadWrite(session) : disk->LockTableReadWrite(session); break;
  }
  // The error code is read only on this path.
  if (!done && raise) {
    const char* text = unlock ? "Error - cannot unlock table in '%s' mode, table name = '%s', SessionID = %d"
                              : "Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d";
    throw EACRException::CreateFmt(errorCode, text, {LockTypeName(mode), TableName, session});
  }
  return done;
}

// The raising forms drop the result, so their caller cannot tell a lock taken from a call skipped.
void TACRLocalCursor::LockTableShared(int32_t errorCode) { ChangeTableLock(kLockS, false, true, errorCode); }
void TACRLocalCursor::UnlockTableShared(int32_t errorCode) { ChangeTableLock(kLockS, true, true, errorCode); }
void TACRLocalCursor::LockTableIntentReadWrite(int32_t errorCode) {
  ChangeTableLock(kLockIRW, false, true, errorCode);
}
void TACRLocalCursor::UnlockTableIntentReadWrite(int32_t errorCode) {
  ChangeTableLock(kLockIRW, true, true, errorCode);
}
void TACRLocalCursor::LockTableReadWrite(int32_t errorCode) { ChangeTableLock(kLockRW, false, true, errorCode); }
void TACRLocalCursor::UnlockTableReadWrite(int32_t errorCode) { ChangeTableLock(kLockRW, true, true, errorCode); }

// With raise false the 0 is never used as a code. A false answer does not say whether the table
// refused or has no such locks.
bool TACRLocalCursor::TryLockTableShared() { return ChangeTableLock(kLockS, false, false, 0); }
bool TACRLocalCursor::TryUnlockTableShared() { return ChangeTableLock(kLockS, true, false, 0); }
bool TACRLocalCursor::TryLockTableIntentReadWrite() { return ChangeTableLock(kLockIRW, false, false, 0); }
bool TACRLocalCursor::TryUnlockTableIntentReadWrite() { return ChangeTableLock(kLockIRW, true, false, 0); }
bool TACRLocalCursor::TryLockTableReadWrite() { return ChangeTableLock(kLockRW, false, false, 0); }
bool TACRLocalCursor::TryUnlockTableReadWrite() { return ChangeTableLock(kLockRW, true, false, 0); }

}  // namespace acr
