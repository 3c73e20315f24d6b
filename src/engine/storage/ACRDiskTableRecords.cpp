// Record operations of a disk table in their lock frames: writes under the session's "RW"
// table lock (plus the record lock for a delete) and the table's own lock, reads under "S",
// the page map reread before it is trusted and written back after it changed.
// Threading: the table locks are the sharing between processes, the table's write lock the
// sharing between the sessions of this process.
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/foundation/ACRRecordID.h"
#include "engine/foundation/ACRTemporaryStream.h"
#include "engine/storage/ACRDiskTableData.h"
#include "engine/storage/ACRFramed.h"
#include "engine/tables/ACRBaseSession.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRIndexManager.h"
#include "engine/tables/ACRRecordBitmap.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRSequenceManager.h"
#include "engine/tables/ACRTableBlobStream.h"
#include "engine/tables/ACRTransaction.h"

namespace acr {
namespace {

struct OwnLock {
  explicit OwnLock(TACRTableData& table) : t(table) { t.Lock(true); }
  ~OwnLock() { t.Unlock(); }
  OwnLock(const OwnLock&) = delete;
  OwnLock& operator=(const OwnLock&) = delete;
  TACRTableData& t;
};

// The table's own lock, then its transaction-state lock: the one order every path takes
// them in. A thread that held the state lock while it waited for the table's lock would
// hang against one that holds the table's lock and counts a read lock's stamp.
struct OwnAndStateLock {
  explicit OwnAndStateLock(TACRTableData& table) : own(table) { table.LockTransactionState(); }
  ~OwnAndStateLock() { own.t.UnlockTransactionState(); }
  OwnAndStateLock(const OwnAndStateLock&) = delete;
  OwnAndStateLock& operator=(const OwnAndStateLock&) = delete;
  OwnLock own;
};

}  // namespace

void TACRDiskTableData::LockRecordFor(int32_t sessionID, const TACRRecordID& id, int32_t code) {
  if (!Database.TableLocksManager()->LockRecord(TableName, sessionID, id))
    RaiseACR(code, "U", TableName, sessionID, static_cast<int64_t>(id.PageNo),
             static_cast<int64_t>(id.PageItemNo));
  std::lock_guard<std::mutex> guard(HeldRecordLocksMutex);
  HeldRecordLocks[sessionID] = HeldRecordLock{id, nullptr};
}

void TACRDiskTableData::UnlockRecordFor(int32_t sessionID, const TACRRecordID& id, int32_t code) {
  // The note goes once the lock is gone, not before: a release that failed (the locks file's
  // mutex not had, its byte not let go) leaves the record locked to every other process, and
  // the edit's retry, its post or its cursor's close must still find the lock to let it go.
  TACRTableLocksManager& locks = *Database.TableLocksManager();
  bool released = false;
  try {
    released = locks.UnlockRecord(TableName, sessionID, id);
  } catch (...) {
    ForgetRecordLockUnlessHeld(sessionID);
    throw;
  }
  if (!released) {
    ForgetRecordLockUnlessHeld(sessionID);
    RaiseACR(code, "U", TableName, sessionID, static_cast<int64_t>(id.PageNo),
             static_cast<int64_t>(id.PageItemNo));
  }
  std::lock_guard<std::mutex> guard(HeldRecordLocksMutex);
  HeldRecordLocks.erase(sessionID);
}

void TACRDiskTableData::ForgetRecordLockUnlessHeld(int32_t sessionID) noexcept {
  try {
    TACRSessionLockItem entry;
    if (Database.TableLocksManager()->FindEntryState(TableName, sessionID, entry) && entry.State.RecordLocked != 0)
      return;
  } catch (...) {
    return;  // unknown: the note stays for a retry, which asks again
  }
  std::lock_guard<std::mutex> guard(HeldRecordLocksMutex);
  HeldRecordLocks.erase(sessionID);
}

bool TACRDiskTableData::InTransaction(const TACRCursor& cursor) {
  return cursor.Session != nullptr && cursor.Session->InTransaction();
}

bool TACRDiskTableData::HoldsWriteIntent(int32_t sessionID) {
  TACRTableLocksManager& locks = *Database.TableLocksManager();
  // Read before the lock is asked for: a release after that moves it.
  const uint64_t releases = locks.ReleaseCount();
  {
    std::lock_guard<TACRLightMutex> guard(WriteIntentMutex);
    if (WriteIntentSession == sessionID && WriteIntentReleases == releases) return true;
  }
  if (!locks.HoldsTableLock(TableName, sessionID, kLockIRW)) return false;
  std::lock_guard<TACRLightMutex> guard(WriteIntentMutex);
  WriteIntentSession = sessionID;
  WriteIntentReleases = releases;
  return true;
}

void TACRDiskTableData::JoinWritingTransaction(const TACRCursor& cursor) {
  const int32_t sid = CursorSessionID(&cursor);
  // The transaction holds the table for writing from its first write in it on: a table opened
  // after the transaction started was never entered into it, and without the lock another
  // session or process would write the pages this one changes privately, and lose its rows to
  // this commit. Each further write finds the transaction noted.
  if (TACRTransaction* transaction = cursor.Session->CurrentTransaction();
      transaction != nullptr && WriteHeldBy.load(std::memory_order_acquire) != transaction->Serial()) {
    transaction->HoldTableForWrite(TableName, cursor.Exclusive);
    WriteHeldBy.store(transaction->Serial(), std::memory_order_release);
  }
  // A session that is the writing one already stays so until its own commit or rollback: each
  // further write of its transaction joins without a lock round (the change it makes is noted
  // when the transaction ends, before which no reader rereads the table's state).
  if (ActiveTransactionSessionID.load(std::memory_order_acquire) == sid) return;
  OwnAndStateLock locks(*this);
  SetActiveTransaction(sid);
}

void TACRDiskTableData::LockWrite(const TACRCursor& cursor, int32_t code) {
  if (InTransaction(cursor))
    JoinWritingTransaction(cursor);
  else
    LockTableFor(CursorSessionID(&cursor), kLockRW, code, true);  // every change holds the stamp next
}

void TACRDiskTableData::UnlockWrite(const TACRCursor& cursor, int32_t code) {
  if (!InTransaction(cursor)) UnlockTableFor(CursorSessionID(&cursor), kLockRW, code, TableName);
}

void TACRDiskTableData::LockWriteAndRecord(const TACRCursor& cursor, const TACRRecordID& id, bool alreadyHeld,
                                           int32_t writeCode, int32_t recordCode, int32_t unlockWriteCode) {
  LockWrite(cursor, writeCode);
  if (alreadyHeld) return;
  try {
    LockRecordFor(CursorSessionID(&cursor), id, recordCode);
  } catch (...) {
    UnlockWriteAfterFailure(cursor, unlockWriteCode);
    throw;
  }
}

void TACRDiskTableData::UnlockRecordAndWrite(const TACRCursor& cursor, const TACRRecordID& id, bool release,
                                             int32_t recordCode, int32_t unlockWriteCode) {
  if (release) {
    try {
      UnlockRecordFor(CursorSessionID(&cursor), id, recordCode);
    } catch (...) {
      UnlockWriteAfterFailure(cursor, unlockWriteCode);
      throw;
    }
  }
  UnlockWrite(cursor, unlockWriteCode);
}

void TACRDiskTableData::UnlockWriteAfterFailure(const TACRCursor& cursor, int32_t code) {
  try {
    UnlockWrite(cursor, code);
  } catch (const EACRException&) {
    // The failure being raised is the one the caller needs.
  }
}

void TACRDiskTableData::RefuseRecordsLockedByOthers(TACRCursor& cursor, int32_t sessionID, int32_t code) {
  const std::vector<TACRRecordID> locked = Database.TableLocksManager()->RecordsLockedByOthers(TableName, sessionID);
  if (locked.empty()) return;
  const bool subset = HasBuiltRecordSet(cursor);
  for (const TACRRecordID& id : locked)
    if (!subset || cursor.RecordBitmap->Contains(id))
      RaiseACR(code, "U", TableName, sessionID, static_cast<int64_t>(id.PageNo), static_cast<int64_t>(id.PageItemNo));
}

void TACRDiskTableData::AfterRecordsChanged(const TACRCursor& cursor) {
  const int32_t sid = CursorSessionID(&cursor);
  if (TransactionCount < 1)
    DiskRecords().SaveMap(sid);
  else if (!Exclusive)
    TakePageMapView(sid);
  if (!InTransaction(cursor)) Commit(sid);
}

void TACRDiskTableData::RollBackFailedChange(const TACRCursor* cursor) {
  // Inside a transaction the transaction's rollback takes the session's pages back.
  if (cursor != nullptr && InTransaction(*cursor)) return;
  const int32_t sid = CursorSessionID(cursor);
  NoteLocalChange();
  try {
    TACRDiskPageManager& pm = *Database.DiskPageManager();
    pm.RollbackSessionPages(sid);
    // A commit whose end could not be made durable leaves its journal hot: the file is put
    // back before the table reads it again.
    pm.RecoverHotJournal(false);
    OwnLock own(*this);
    if (RecordManager == nullptr || TransactionCount > 0) return;
    MostUpdated->File().ForgetContent();
    PFSMap->ForgetContent();
    LoadMostUpdated(sid);
    DiskRecords().RefreshMap(sid);
    CachedRecordCount = DiskRecords().GetRecordCount();
  } catch (...) {
  }
}

void TACRDiskTableData::ReadStored(int32_t sessionID, const TACRRecordID& id, void* buffer) {
  TACRRecordReadRequest r;
  r.SessionID = sessionID;
  r.RecordID = id;
  r.Buffer = buffer;
  r.GetMode = rgmCurrent;
  DiskRecords().ReadRecord(r);
  if (r.Status != rrsRead) RaiseACR(10847, static_cast<int64_t>(id.PageNo));
}

void TACRDiskTableData::InsertRecord(TACRCursor& cursor) {
  if (RecordManager == nullptr) RaiseACR(10531);
  if (cursor.CurrentRecordBuffer == nullptr) RaiseACR(10532);
  const int32_t sid = CursorSessionID(&cursor);
  Framed([&] { LockWrite(cursor, 10533); },
         RolledBackOnFailure(&cursor, [&] {
           OwnLock own(*this);
           if (MustRefresh()) DiskRecords().RefreshMap(sid);
           if (TransactionCount > 0 && !Exclusive) UsePageMapView(sid);
           const bool wasEmpty = InternalGetRecordCount() == 0;
           const bool indexed = GetIndexDefs().GetCount() > 0;
           // The indexes' roots as the file has them: another process may have made them since
           // this handle last read them (also while it read the table empty), and a key put
           // under a root of this handle's own would be lost with that root. An insert into an
           // empty table writes the sequences back with the roots: they are read first whatever
           // the count of outside changes says, so that no value another process drew is
           // written back over.
           if (indexed && wasEmpty && MustRefresh())
             LoadMostUpdated(sid);
           else if (indexed)
             RefreshMostUpdated(sid);
           TACRSavedPosition saved(cursor);
           TACRRecordID id;
           if (!RecordManager->InsertRecord(cursor.CurrentRecordBuffer, id, sid)) RaiseACR(10532);
           if (!MustRefresh()) ++CachedRecordCount;
           const TACRRecordID before = cursor.CurrentRecordID;
           cursor.CurrentRecordID = id;
           if (indexed) {
             try {
               IndexManager()->InsertRecordKeys(cursor);
             } catch (...) {
               cursor.CurrentRecordID = before;
               throw;  // the session's dirty pages go with the failed change's rollback
             }
             if (wasEmpty && TransactionCount < 1) SaveMostUpdated(sid);
           }
           AfterRecordsChanged(cursor);
           cursor.BOF = false;
           cursor.EOF_ = false;
           // A cursor limited by a range or filter shows the new record in its place.
           if (cursor.IsRestricted()) RepositionAfterInsert(cursor, saved.Get());
         }),
         [&] { UnlockWrite(cursor, 10534); });
}

void TACRDiskTableData::UpdateRecord(TACRCursor& cursor) {
  if (RecordManager == nullptr) RaiseACR(10556);
  if (cursor.CurrentRecordBuffer == nullptr) RaiseACR(10557);
  const int32_t sid = CursorSessionID(&cursor);
  const TACRRecordID id = cursor.CurrentRecordID;
  // The record lock as a delete takes it, unless the session holds it for its edit already:
  // a record that another session is editing is refused before anything is written.
  const bool alreadyHeld = HoldsRecordLock(sid, id);
  auto lockRecord = [&] { LockWriteAndRecord(cursor, id, alreadyHeld, 10558, 10583, 10559); };
  // A lock taken here goes with a failed update too; the edit's own lock stays for the edit.
  auto unlockRecord = [&] {
    UnlockRecordAndWrite(cursor, id, !alreadyHeld && HoldsRecordLock(sid, id), 10582, 10559);
  };
  Framed(lockRecord,
         RolledBackOnFailure(&cursor, [&] {
           OwnLock own(*this);
           if (MustRefresh()) DiskRecords().RefreshMap(sid);
           if (TransactionCount > 0 && !Exclusive && ViewOf(sid).State) UsePageMapView(sid);
           if (GetIndexDefs().GetCount() > 0) RefreshMostUpdated(sid);
           if (!RecordManager->RecordExists(cursor.CurrentRecordID, sid))
             RaiseACR(10847, static_cast<int64_t>(cursor.CurrentRecordID.PageNo));
           const bool actions = ConstraintManager() != nullptr && GetConstraintDefs().HasUpdateActions();
           const bool indexed = GetIndexDefs().GetCount() > 0;
           // The actions and the keys move from the record as stored; a cursor that did not
           // keep it gets the stored copy for the call.
           std::vector<uint8_t> stored;
           struct LendOld {
             TACRCursor& cursor;
             bool lent = false;
             ~LendOld() {
               if (lent) cursor.OldRecordBuffer = nullptr;
             }
           } lend{cursor};
           if ((actions || indexed) && cursor.OldRecordBuffer == nullptr) {
             stored.assign(static_cast<size_t>(GetRecordSize()), 0);
             ReadStored(sid, cursor.CurrentRecordID, stored.data());
             cursor.OldRecordBuffer = stored.data();
             lend.lent = true;
           }
           if (actions) ApplyForeignKeyActions(cursor, true);
           if (indexed) IndexManager()->UpdateRecordKeys(cursor);
           if (!RecordManager->UpdateRecord(cursor.CurrentRecordBuffer, cursor.CurrentRecordID, sid))
             RaiseACR(10847, static_cast<int64_t>(cursor.CurrentRecordID.PageNo));
           AfterRecordsChanged(cursor);
           if (cursor.IsRestricted()) RepositionAfterUpdate(cursor);
           // The record lock (the edit's, or the one taken above) ends with the update.
           UnlockRecordFor(sid, id, 10582);
         }),
         unlockRecord);
}

void TACRDiskTableData::DeleteRecord(TACRCursor& cursor) {
  if (RecordManager == nullptr) RaiseACR(10560);
  const int32_t sid = CursorSessionID(&cursor);
  const TACRRecordID id = cursor.CurrentRecordID;
  // A record the session already holds for editing is not locked twice.
  const bool alreadyHeld = HoldsRecordLock(sid, id);
  auto lockRecord = [&] { LockWriteAndRecord(cursor, id, alreadyHeld, 10561, 10562, 10564); };
  auto unlockRecord = [&] { UnlockRecordAndWrite(cursor, id, true, 10563, 10564); };
  Framed(
      lockRecord,
      RolledBackOnFailure(&cursor, [&] {
        OwnLock own(*this);
        if (MustRefresh()) DiskRecords().RefreshMap(sid);
        if (TransactionCount > 0 && !Exclusive && ViewOf(sid).State) UsePageMapView(sid);
        // The neighbour is found, and the keys go, through the roots the file has.
        if (GetIndexDefs().GetCount() > 0) RefreshMostUpdated(sid);
        if (!RecordManager->RecordExists(id, sid)) RaiseACR(10847, static_cast<int64_t>(id.PageNo));
        if (cursor.CurrentRecordBuffer != nullptr) {
          // A value the buffer owned is the abandoned edit's; the actions and the keys work
          // from the record as stored.
          FreeModifiedBlobs(cursor);
          ReadStored(sid, id, cursor.CurrentRecordBuffer);
          if (ConstraintManager() != nullptr && GetConstraintDefs().HasDeleteActions())
            ApplyForeignKeyActions(cursor, false);
        }
        // The neighbour to land on, in the cursor's own order, read under the locks held.
        const std::optional<TACRRecordID> neighbour = FindNeighbour(cursor);
        const bool isLast = InternalGetRecordCount() == 1;
        const bool indexed = GetIndexDefs().GetCount() > 0;
        if (indexed) {
          if (isLast && MustRefresh()) LoadMostUpdated(sid);
          IndexManager()->DeleteRecordKeys(cursor);
          if (isLast && TransactionCount < 1) SaveMostUpdated(sid);
        }
        if (!RecordManager->DeleteRecord(id, sid)) RaiseACR(10847, static_cast<int64_t>(id.PageNo));
        NoteRecordsRemoved();
        if (!MustRefresh()) --CachedRecordCount;
        AfterRecordsChanged(cursor);
        if (cursor.RecordBitmap && cursor.RecordBitmap->IsValid() && cursor.RecordBitmap->GetRecNo(id) > 0)
          cursor.RecordBitmap->DeleteRecord(id);
        if (neighbour) {
          cursor.BOF = false;
          cursor.EOF_ = false;
          cursor.CurrentRecordID = *neighbour;
        } else {
          cursor.SetBOF();
        }
      }),
      unlockRecord);
}

void TACRDiskTableData::DeleteAllRecords(TACRCursor& cursor) {
  if (RecordManager == nullptr) RaiseACR(11307);
  const int32_t sid = CursorSessionID(&cursor);
  Framed([&] { LockWrite(cursor, 11308); },
         RolledBackOnFailure(&cursor, [&] {
           BeginRead(sid);
           Framed([] {},
                  [&] {
                    OwnLock own(*this);
                    // As a delete of one record, a delete of many leaves a record another
                    // session holds for editing: nothing goes while one of them is held.
                    RefuseRecordsLockedByOthers(cursor, sid, 10562);
                    const bool subset = cursor.RecordBitmap && cursor.RecordBitmap->IsValid();
                    // Records gone since the set was made are neither deleted nor counted.
                    const int64_t n = HasBuiltRecordSet(cursor) ? DropGoneRecords(cursor, false)
                                      : subset                  ? cursor.RecordBitmap->GetCount()
                                                                : CachedRecordCount;
                    struct NoteRemovals {
                      TACRTableData& table;
                      ~NoteRemovals() { table.NoteRecordsRemoved(); }
                    } noteRemovals{*this};
                    if (n > CachedRecordCount) RaiseACR(11311, n, CachedRecordCount);
                    const bool deleteActions =
                        ConstraintManager() != nullptr && GetConstraintDefs().HasDeleteActions();
                    if (n > 0 && deleteActions) {
                      if (cursor.CurrentRecordBuffer == nullptr) RaiseACR(11307);
                      TACRTableData::DeleteAllRecords(cursor);
                    } else if (n > 0 && n == CachedRecordCount) {
                      RecordManager->EmptyTable(sid);
                      if (GetIndexDefs().GetCount() > 0) {
                        EmptyAllIndexes(sid);
                        if (TransactionCount < 1) SaveMostUpdated(sid);
                      }
                    } else if (n > 0) {
                      // A subset: record by record, each with its keys.
                      std::vector<TACRRecordID> ids;
                      for (int64_t k = 1; k <= n; ++k) {
                        TACRRecordID one;
                        cursor.RecordBitmap->GetRecordID(one, k);
                        ids.push_back(one);
                      }
                      std::vector<uint8_t> buffer(static_cast<size_t>(GetRecordSize()), 0);
                      void* saved = cursor.CurrentRecordBuffer;
                      for (const TACRRecordID& id : ids) {
                        TACRRecordReadRequest r;
                        r.SessionID = sid;
                        r.RecordID = id;
                        r.Buffer = buffer.data();
                        r.GetMode = rgmCurrent;
                        DiskRecords().ReadRecord(r);
                        if (r.Status != rrsRead) continue;
                        cursor.CurrentRecordID = id;
                        cursor.CurrentRecordBuffer = buffer.data();
                        try {
                          if (GetIndexDefs().GetCount() > 0) IndexManager()->DeleteRecordKeys(cursor);
                        } catch (...) {
                          cursor.CurrentRecordBuffer = saved;
                          throw;
                        }
                        cursor.CurrentRecordBuffer = saved;
                        if (!RecordManager->DeleteRecord(id, sid))
                          RaiseACR(10847, static_cast<int64_t>(id.PageNo));
                        cursor.RecordBitmap->DeleteRecord(id);
                      }
                    }
                    cursor.SetBOF();
                    AfterRecordsChanged(cursor);
                    CachedRecordCount = RecordManager->GetRecordCount();
                  },
                  [&] { EndRead(sid); });
         }),
         [&] { UnlockWrite(cursor, 11309); });
}

int64_t TACRDiskTableData::GetRecordCount(TACRCursor& cursor) { return GetRecordCount(cursor, false); }

void TACRDiskTableData::InternalSetRecNo(TACRCursor& cursor, int64_t recNo) {
  if (RecordManager == nullptr) RaiseACR(10566);
  const int32_t sid = CursorSessionID(&cursor);
  const bool fresh = MustRefresh();
  Framed(
      [&] {
        if (fresh) LockTableFor(sid, kLockS, 11281);
      },
      [&] {
        OwnLock own(*this);
        if (fresh) DiskRecords().RefreshMap(sid);
        TACRRecordID id{0xFFFFFFFFu, 0};
        DiskRecords().SetRecNo(sid, id, recNo);
        if (recNo < 1 || id.PageNo == 0xFFFFFFFFu) RaiseACR(10580, recNo, TableName);
        cursor.CurrentRecordID = id;
      },
      [&] {
        if (fresh) UnlockTableFor(sid, kLockS, 11282, TableName);
      });
}

int64_t TACRDiskTableData::InternalGetRecNo(TACRCursor& cursor) {
  if (RecordManager == nullptr) RaiseACR(10567);
  const int32_t sid = CursorSessionID(&cursor);
  const bool fresh = MustRefresh();
  return Framed(
      [&] {
        if (fresh) LockTableFor(sid, kLockS, 10593);
      },
      [&] {
        OwnLock own(*this);
        if (fresh) DiskRecords().RefreshMap(sid);
        return DiskRecords().GetRecNo(cursor.CurrentRecordID, sid);
      },
      [&] {
        if (fresh) UnlockTableFor(sid, kLockS, 10594, TableName);
      });
}

void TACRDiskTableData::LockRecord(TACRCursor& cursor) {
  const int32_t sid = CursorSessionID(&cursor);
  if (TransactionCount < 1) {
    LockTableFor(sid, kLockIRW, 10552);
    UnlockTableFor(sid, kLockIRW, 10554, TableName);
  }
  LockRecordFor(sid, cursor.CurrentRecordID, 10583);
  std::lock_guard<std::mutex> guard(HeldRecordLocksMutex);
  HeldRecordLocks[sid].Editor = &cursor;
}

void TACRDiskTableData::EndPendingEdit(const TACRCursor& cursor, int32_t sessionID) {
  TACRRecordID id;
  {
    std::lock_guard<std::mutex> guard(HeldRecordLocksMutex);
    const auto it = HeldRecordLocks.find(sessionID);
    if (it == HeldRecordLocks.end() || it->second.Editor != &cursor) return;
    id = it->second.ID;
  }
  UnlockRecordFor(sessionID, id, 10581);
}

void TACRDiskTableData::UnlockRecord(TACRCursor& cursor) {
  TACRTableData::UnlockRecord(cursor);
  const int32_t sid = CursorSessionID(&cursor);
  UnlockRecordFor(sid, cursor.CurrentRecordID, 10581);
}

void TACRDiskTableData::SetDefaultValues(TACRCursor* cursor, void* buffer, bool applyAutoinc) {
  const bool hasSequences = SequenceManager() != nullptr && SequenceManager()->SequenceDefs.GetCount() > 0;
  if (!applyAutoinc || !hasSequences) {
    TACRTableData::SetDefaultValues(cursor, buffer, applyAutoinc);
    return;
  }
  const int32_t sid = CursorSessionID(cursor);
  // Inside the session's transaction a draw changes only what the commit writes, and the
  // transaction's "IRW" keeps every other writer, and so every other draw, off the table (in
  // this process and in others): the draw's "RW" would add only a moment's refusal of readers,
  // at the price of the locks file's mutex and bytes per record. Else it takes "RW".
  const bool held =
      cursor != nullptr && InTransaction(*cursor) && TransactionCount > 0 && HoldsWriteIntent(sid);
  Framed(
      [&] {
        if (!held) LockTableFor(sid, kLockRW, 10550, cursor == nullptr || !InTransaction(*cursor));
      },
      RolledBackOnFailure(cursor, [&] {
        OwnLock own(*this);
        if (MustRefresh()) LoadMostUpdated(sid);
        TACRTableData::SetDefaultValues(cursor, buffer, applyAutoinc);
        if (TransactionCount < 1) SaveMostUpdated(sid);
        // The drawn value must be seen by other processes at once; the insert that uses
        // it makes it durable with its own commit.
        if (TransactionCount < 1 && !Exclusive) Database.DiskPageManager()->CommitSessionPagesVisible(sid);
      }),
      [&] {
        if (!held) UnlockTableFor(sid, kLockRW, 10551, TableName);
      });
}

void TACRDiskTableData::SetLastAutoinc(int32_t fieldNo, TACRCursor& cursor, int64_t value) {
  const TACRFieldDefs& fields = GetFieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.GetCount() || !fields.GetItem(fieldNo)->IsAutoinc() ||
      SequenceManager() == nullptr)
    RaiseACR(10584, fieldNo);
  const int32_t sid = CursorSessionID(&cursor);
  Framed([&] { LockTableFor(sid, kLockRW, 10586); },
         RolledBackOnFailure(&cursor, [&] {
           OwnLock own(*this);
           LoadMostUpdated(sid);
           SequenceManager()->GetSequenceDef(fields.GetItem(fieldNo)->SequenceObjectID).CurrentValue = value;
           SaveMostUpdated(sid);
           if (TransactionCount < 1) Commit(sid);
         }),
         [&] { UnlockTableFor(sid, kLockRW, 10585, TableName); });
}

void TACRDiskTableData::UpdateAllRecords(TACRCursor& cursor, const std::vector<std::string>& fieldNames,
                                         const std::vector<TACRVariant*>& values, bool skipForeignKeys) {
  if (RecordManager == nullptr) RaiseACR(11451);
  const int32_t sid = CursorSessionID(&cursor);
  Framed([&] { LockWrite(cursor, 11452); },
         RolledBackOnFailure(&cursor, [&] {
           Framed([&] { BeginRead(sid); },
                  [&] {
                    OwnLock own(*this);
                    if (TransactionCount > 0 && !Exclusive && ViewOf(sid).State) UsePageMapView(sid);
                    RefuseRecordsLockedByOthers(cursor, sid, 10583);
                    TACRTableData::UpdateAllRecords(cursor, fieldNames, values, skipForeignKeys);
                    AfterRecordsChanged(cursor);
                  },
                  [&] { EndRead(sid); });
         }),
         [&] { UnlockWrite(cursor, 11453); });
}

void TACRDiskTableData::CheckConstraints(TACRCursor& cursor, int32_t sessionID, void* newBuffer,
                                         void* oldBuffer, bool isInsert, const TACRRecordID& recordID,
                                         bool skipForeignKeys) {
  if (ConstraintManager() == nullptr || GetConstraintDefs().GetCount() == 0) return;
  Framed([&] { LockTableFor(sessionID, kLockS, 10832); },
         [&] {
           OwnLock own(*this);
           if (!Exclusive && TransactionCount < 1 && RecordManager != nullptr) {
             DiskRecords().RefreshMap(sessionID);
             // A unique index's check searches the roots the file has.
             if (GetIndexDefs().GetCount() > 0) RefreshMostUpdated(sessionID);
           }
           TACRTableData::CheckConstraints(cursor, sessionID, newBuffer, oldBuffer, isInsert, recordID,
                                           skipForeignKeys);
         },
         [&] { UnlockTableFor(sessionID, kLockS, 10833, TableName); });
}

template <typename Work>
auto TACRDiskTableData::SharedRead(int32_t sessionID, bool readLock, bool refresh, int32_t lockCode,
                                   int32_t unlockCode, Work work) {
  const bool fresh = MustRefresh();
  return Framed(
      [&] {
        if (readLock)
          BeginRead(sessionID);
        else if (fresh)
          LockTableFor(sessionID, kLockS, lockCode);
      },
      [&] {
        OwnLock own(*this);
        if (refresh) {
          // A read lock rereads the map itself when it is the outermost one.
          if (fresh && !readLock) DiskRecords().RefreshMap(sessionID);
          if (TransactionCount > 0 && !Exclusive && ViewOf(sessionID).State) UsePageMapView(sessionID);
        }
        return work();
      },
      [&] {
        if (readLock)
          EndRead(sessionID);
        else if (fresh)
          UnlockTableFor(sessionID, kLockS, unlockCode, TableName);
      });
}

bool TACRDiskTableData::ScanByConditions(TACRCursor& cursor, TACRExpression* expression,
                                         const TACRScanSearchCondition* extraCondition, bool restart,
                                         bool forward, TACRRecordID* outRecordID, TACRRecordBitmap* bitmap,
                                         bool alreadyLocked, bool anyOne) {
  auto scan = [&] {
    return TACRTableData::ScanByConditions(cursor, expression, extraCondition, restart, forward, outRecordID,
                                           bitmap, true, anyOne);
  };
  if (alreadyLocked || RecordManager == nullptr) return scan();
  return SharedRead(CursorSessionID(&cursor), true, true, 11699, 11700, scan);
}

uint64_t TACRDiskTableData::RecordRemovalMark() {
  // Another process's change of the file is seen by the handle's reads of the change stamp.
  return TACRTableData::RecordRemovalMark() + Database.DiskPageManager()->OutsideChangeCount();
}

bool TACRDiskTableData::ReadStateKey(TACRReadStateKey& key) {
  if (RecordManager == nullptr || TransactionCount.load(std::memory_order_acquire) > 0) return false;
  const uint64_t held = Exclusive ? 0 : HeldStamp.load(std::memory_order_acquire);
  if (!Exclusive && (held & kHeldStampBit) == 0) return false;
  key.Parts[0] = held;
  key.Parts[1] = LocalChanges.load(std::memory_order_acquire);
  key.Parts[2] = Database.DiskPageManager()->OutsideChangeCount();
  return true;
}

uint8_t TACRDiskTableData::GetRecord(TACRCursor& cursor, uint8_t getMode) {
  if (RecordManager == nullptr) RaiseACR(10560);
  if (getMode == rgmNext && cursor.RecordBitmap != nullptr && cursor.RecordBitmap->Onward.ReadAhead.Pending() &&
      InNestedRead(CursorSessionID(&cursor)) && TakeReadAhead(cursor))
    return rrsRead;
  return SharedRead(CursorSessionID(&cursor), true, true, 11699, 11700, [&] {
    DiskRecords().CheckFlag = cursor.RepairMode;
    struct Clear {
      TACRDiskRecordManager& m;
      ~Clear() { m.CheckFlag = false; }
    } clear{DiskRecords()};
    return TACRTableData::GetRecord(cursor, getMode);
  });
}

void TACRDiskTableData::GetRecord(TACRCursor& cursor, TACRRecordReadRequest& request) {
  if (RecordManager == nullptr) RaiseACR(10560);
  const int32_t sid = CursorSessionID(&cursor);
  request.SessionID = sid;
  // Through the session's own view of the page map, as every read of a record: while another
  // session's transaction is open the map in use may be that transaction's, whose new pages
  // are not in the file.
  SharedRead(sid, true, true, 11699, 11700, [&] { RecordManager->ReadRecord(request); });
}

bool TACRDiskTableData::RecordExists(TACRCursor& cursor, const TACRRecordID& id) {
  if (RecordManager == nullptr) RaiseACR(10560);
  // In the session's own view of the page map, as GetRecord's request form.
  return SharedRead(CursorSessionID(&cursor), false, true, 10591, 10592,
                    [&] { return RecordManager->RecordExists(id, CursorSessionID(&cursor)); });
}

bool TACRDiskTableData::ReadKeyProbe(TACRCursor& cursor, TACRKeyProbe& probe, bool first, uint8_t& status) {
  if (RecordManager == nullptr) RaiseACR(10560);
  return SharedRead(CursorSessionID(&cursor), true, true, 11699, 11700,
                    [&] { return TACRTableData::ReadKeyProbe(cursor, probe, first, status); });
}

int64_t TACRDiskTableData::GetRecordCount(TACRCursor& cursor, bool alreadyLocked) {
  if (RecordManager == nullptr) RaiseACR(10560);
  if (alreadyLocked) return TACRTableData::GetRecordCount(cursor, true);
  return SharedRead(CursorSessionID(&cursor), false, true, 10589, 10590,
                    [&] { return TACRTableData::GetRecordCount(cursor, true); });
}

bool TACRDiskTableData::RecordExists(TACRCursor& cursor) {
  if (RecordManager == nullptr) RaiseACR(10560);
  return SharedRead(CursorSessionID(&cursor), false, true, 10591, 10592,
                    [&] { return TACRTableData::RecordExists(cursor); });
}

void TACRDiskTableData::SetRecNo(TACRCursor& cursor, int64_t recNo) {
  if (RecordManager == nullptr) RaiseACR(10566);
  // A restricted cursor counts in its record set: no map to reread.
  SharedRead(CursorSessionID(&cursor), false, !cursor.IsRestricted(), 11281, 11282,
             [&] { TACRTableData::SetRecNo(cursor, recNo); });
}

int64_t TACRDiskTableData::GetRecNo(TACRCursor& cursor) {
  if (RecordManager == nullptr) RaiseACR(10567);
  return SharedRead(CursorSessionID(&cursor), false, !cursor.IsRestricted(), 10593, 10594,
                    [&] { return TACRTableData::GetRecNo(cursor); });
}

std::unique_ptr<TACRTableBlobStream> TACRDiskTableData::GetBlobStream(TACRCursor& cursor, bool truncate,
                                                                      int32_t fieldNo, uint8_t openMode) {
  const TACRFieldDefs& fields = GetFieldDefs();
  auto* buffer = static_cast<uint8_t*>(cursor.CurrentRecordBuffer);
  if (openMode == bomWrite || buffer == nullptr || fieldNo < 0 || fieldNo >= fields.GetCount() ||
      !fields.GetItem(fieldNo)->IsBlob() || IsFieldNull(fieldNo, buffer) ||
      IsBlobSlotModified(buffer + fields.GetItem(fieldNo)->MemoryOffset))
    return TACRTableData::GetBlobStream(cursor, truncate, fieldNo, openMode);
  const TACRFieldDef& field = *fields.GetItem(fieldNo);
  if (field.BlobBlockSize == 0) RaiseACR(10628);
  if (RecordManager == nullptr) RaiseACR(10631);
  const TACRRecordID itemID = LoadRecordID(buffer + field.MemoryOffset);
  const int32_t sid = CursorSessionID(&cursor);
  TACRItemHeader header;
  TACRMemoryBlock data;
  int64_t size = 0;
  int64_t room = 0;
  // A value read to be read only, without compression, goes into the block such a read of the
  // cursor's left (the stream below hands it back when it goes).
  const bool plain = openMode == bomRead && field.BlobCompressionAlgorithm == caNone;
  if (plain) {
    data = std::move(cursor.SpareBlobBlock);
    room = cursor.SpareBlobRoom;
    cursor.SpareBlobRoom = 0;
  }
  // Inside the thread's own read lock for the session, "S" stands already.
  const bool nested = InNestedRead(sid);
  Framed(
      [&] {
        if (!nested) LockTableFor(sid, kLockS, 10629);
      },
      [&] {
        OwnLock own(*this);
        if (MustRefresh()) DiskRecords().RefreshMap(sid);
        if (TransactionCount > 0 && !Exclusive && ViewOf(sid).State) UsePageMapView(sid);
        DiskRecords().ReadItem(sid, itemID, header, data, size, room);
      },
      [&] {
        if (!nested) UnlockTableFor(sid, kLockS, 10630, TableName);
      });
  if (header.BlockCount < 0 || header.UncompressedSize < 0) RaiseACR(10631);
  if (size > INT32_MAX) RaiseACR(10117, 0, size, size, 0);
  TACRBLOBDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.Algorithm = static_cast<uint8_t>(field.BlobCompressionAlgorithm);
  descriptor.Mode = field.BlobCompressionMode;
  descriptor.BlockCount = header.BlockCount;
  descriptor.UncompressedSize = header.UncompressedSize;
  // The stream takes the block the item was read into: its bytes are not copied again.
  if (plain)
    return std::make_unique<TACRStoredPlainBlobStream>(&cursor, fieldNo, descriptor, std::move(data), size,
                                                       room);
  auto stream = std::make_unique<TACRTableBlobStream>(&cursor, fieldNo, openMode);
  if (data) {
    stream->Base.emplace(data.get(), static_cast<int32_t>(size));
    data.release();
  } else {
    stream->Base.emplace();
  }
  stream->Blob.emplace(*stream->Base, false, false, descriptor);
  return stream;
}

int64_t TACRDiskTableData::GetLastAutoinc(int32_t fieldNo, int32_t sessionID) {
  const TACRFieldDefs& fields = GetFieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.GetCount() || !fields.GetItem(fieldNo)->IsAutoinc() ||
      SequenceManager() == nullptr)
    RaiseACR(10568, fieldNo);
  return Framed([&] { LockTableFor(sessionID, kLockS, 10569); },
                [&] {
                  OwnLock own(*this);
                  LoadMostUpdated(sessionID);
                  TACRBaseSession* session = Database.FindSession(sessionID);
                  const int32_t sequence = fields.GetItem(fieldNo)->SequenceObjectID;
                  // A session that is not connected here took no value from the sequence.
                  if (session == nullptr)
                    RaiseACR(30012, SequenceManager()->GetSequenceDef(sequence).Name.str());
                  return SequenceManager()->GetCurrentValue(*session, sequence);
                },
                [&] { UnlockTableFor(sessionID, kLockS, 10570, TableName); });
}

void TACRDiskTableData::BeginRead(int32_t sessionID) {
  if (InNestedRead(sessionID)) {
    ++NestedReadDepth;
    return;
  }
  // "S" holds the change stamp: the map and state reread here are checked against it.
  LockTableFor(sessionID, kLockS, 11699);
  try {
    OwnAndStateLock locks(*this);
    if (ReadNesting == 0) {
      if (TransactionCount < 1 && RecordManager != nullptr) {
        if (!Exclusive) {
          const uint64_t held = HeldStamp.load(std::memory_order_acquire);
          // A stamp this handle saw move away and back (a rollback by a hot journal, then a
          // commit) counts among the outside changes.
          const uint64_t changes = LocalChanges.load(std::memory_order_acquire) +
                                   Database.DiskPageManager()->OutsideChangeCount();
          if ((held & kHeldStampBit) == 0 || held != SharedStateStamp || changes != SharedStateChanges) {
            SharedStateStamp = 0;  // a failed reread leaves nothing to trust
            DiskRecords().RefreshMap(sessionID);
            LoadMostUpdated(sessionID);
            SharedStateStamp = held;
            SharedStateChanges = changes;
          }
        }
        CachedRecordCount = RecordManager->GetRecordCount();
      }
    }
    TACRTableData::BeginRead(sessionID);
  } catch (...) {
    try {
      UnlockTableFor(sessionID, kLockS, 11700, TableName);
    } catch (const EACRException&) {
    }
    throw;
  }
  uint64_t none = 0;
  if (NestedReader.compare_exchange_strong(none, ReaderWord(sessionID), std::memory_order_acquire,
                                          std::memory_order_relaxed))
    NestedReadDepth = 1;
}

void TACRDiskTableData::EndRead(int32_t sessionID) {
  if (InNestedRead(sessionID)) {
    if (NestedReadDepth > 1) {
      --NestedReadDepth;
      return;
    }
    NestedReadDepth = 0;
    NestedReader.store(0, std::memory_order_release);
  }
  {
    OwnAndStateLock locks(*this);
    TACRTableData::EndRead(sessionID);
    if (ReadNesting < 1) ReadNesting = 0;
  }
  UnlockTableFor(sessionID, kLockS, 11700, TableName);
}

void TACRDiskTableData::TakePageMapView(int32_t sessionID) {
  MapView& view = ViewOf(sessionID);
  // A writer in a transaction takes its view after every change: the view's list is
  // overwritten in place rather than made anew.
  if (view.State)
    DiskRecords().SaveStateInto(*view.State);
  else
    view.State = DiskRecords().SaveState();
  view.RecordCount = CachedRecordCount;
}

void TACRDiskTableData::UsePageMapView(int32_t sessionID) {
  NoteLocalChange();
  MapView& view = ViewOf(sessionID);
  if (!view.State) RaiseACR(10560);
  DiskRecords().RestoreState(*view.State);
  CachedRecordCount = view.RecordCount;
}

void TACRDiskTableData::StartTransaction(int32_t sessionID) {
  NoteLocalChange();
  OwnAndStateLock locks(*this);
  if (TransactionCount < 1) {
    if (!Exclusive) {
      TransactionChangeStamp = Database.DiskPageManager()->GetChangeStamp();
      LoadMostUpdated(sessionID);
      DiskRecords().RefreshMap(sessionID);
    }
    CachedRecordCount = DiskRecords().GetRecordCount();
    if (!OtherView.State) TakePageMapView(sessionID);
    SetActiveTransaction(sessionID);
    TakePageMapView(sessionID);
  }
  ++TransactionCount;
}

void TACRDiskTableData::SetActiveTransaction(int32_t sessionID) {
  NoteLocalChange();
  if (ActiveTransactionSessionID != -1 && ActiveTransactionSessionID != sessionID)
    RaiseACR(11616, TableName, ActiveTransactionSessionID.load(), sessionID);
  if (ActiveTransactionSessionID != sessionID) {
    ActiveTransactionSessionID = sessionID;
    TakePageMapView(sessionID);
  }
}

void TACRDiskTableData::CommitTransaction(int32_t sessionID) {
  NoteLocalChange();
  OwnAndStateLock locks(*this);
  if (sessionID == ActiveTransactionSessionID) {
    if (!Exclusive) UsePageMapView(sessionID);
    FreePageMapView(sessionID);
    SaveMostUpdated(sessionID);
    DiskRecords().SaveMap(sessionID);  // the transaction's map goes out with its pages
    ActiveTransactionSessionID = -1;
    TakePageMapView(sessionID);  // what the other sessions see from now on
  }
  if (--TransactionCount <= 0) {
    TransactionCount = 0;
    ActiveView.State.reset();
    OtherView.State.reset();
  }
}

void TACRDiskTableData::RollbackTransaction(int32_t sessionID) {
  NoteLocalChange();
  NoteRecordsRemoved();  // the records the transaction inserted go
  OwnAndStateLock locks(*this);
  if (sessionID == ActiveTransactionSessionID) {
    DiskRecords().ForgetMapBounds();  // the map pages go back with the session's pages
    FreePageMapView(sessionID);
    ActiveTransactionSessionID = -1;
    UsePageMapView(sessionID);  // the map and count from before the transaction
    // The sequences and index roots as committed: the transaction's rollback reopens the
    // table's indexes from these (a root made in the transaction is gone with its pages).
    MostUpdated->File().ForgetContent();
    LoadMostUpdated(sessionID);
  }
  if (--TransactionCount <= 0) {
    TransactionCount = 0;
    ActiveView.State.reset();
    OtherView.State.reset();
  }
}

void TACRDiskTableData::ReloadAfterFailedCommit(int32_t sessionID) {
  NoteLocalChange();
  NoteRecordsRemoved();
  // A commit whose end could not be made durable leaves its journal hot: the file is put back
  // before the table reads its state again.
  Database.DiskPageManager()->RecoverHotJournal(false);
  OwnAndStateLock locks(*this);
  if (RecordManager == nullptr) return;
  DiskRecords().ForgetMapBounds();
  MostUpdated->File().ForgetContent();
  PFSMap->ForgetContent();
  LoadMostUpdated(sessionID);
  DiskRecords().RefreshMap(sessionID);
  CachedRecordCount = DiskRecords().GetRecordCount();
}

bool TACRDiskTableData::IsChangedOnDisk(uint32_t pageStamp) {
  if (Exclusive) return false;
  TACRPageManager& pm = *Database.DiskPageManager();
  if (TransactionCount > 0 && !pm.IsChangeStampChanged(pageStamp, TransactionChangeStamp, kStampPartOther))
    return false;
  const uint64_t held = HeldStamp.load(std::memory_order_acquire);
  return (held & kHeldStampBit) == 0 ||
         pm.IsChangeStampChanged(pageStamp, static_cast<uint32_t>(held), kStampPartOther);
}

bool TACRDiskTableData::HeldChangeStamp(uint32_t& stamp) {
  if (Exclusive) return false;
  const uint64_t held = HeldStamp.load(std::memory_order_acquire);
  if ((held & kHeldStampBit) != 0) {
    stamp = static_cast<uint32_t>(held);
    return true;
  }
  if (TransactionCount < 1) return false;
  stamp = TransactionChangeStamp;
  return true;
}

}  // namespace acr
