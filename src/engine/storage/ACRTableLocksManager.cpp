#include "engine/storage/ACRTableLocksManager.h"

#include <algorithm>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/storage/ACRDiskPageManager.h"

namespace acr {
namespace {

uint8_t Bit(uint8_t lockType) { return static_cast<uint8_t>(1u << lockType); }

bool AllZero(const TACRTableLockState& s) { return s.NoTableLocks() && s.RecordLocked == 0; }

// Locks that keep other processes from writing the table: S, IRW and RW refuse their "RW",
// and the holder's cursor keeps "IS", which refuses their "X".
bool KeepsWritersOff(const TACRTableLockState& s) { return s.S > 0 || s.IRW > 0 || s.RW > 0 || s.X > 0; }

}  // namespace

TACRTableLocksManager::TACRTableLocksManager(TACRDiskPageManager& pageManager)
    : pm_(pageManager), lock_params_(pageManager.LockParams) {
  Exclusive = pageManager.Exclusive;
  Delay = std::max(lock_params_.Delay, 0);
  MaxWait = int64_t{std::max(lock_params_.RetryCount, 0)} * Delay;
  HalfDelay = Exclusive ? 0 : Delay / 2;
}

TACRTableLocksManager::~TACRTableLocksManager() {
  try {
    Close();
  } catch (...) {
    // Destructors do not raise; Close is the step that reports leftover locks.
  }
}

void TACRTableLocksManager::Close() {
  bool hadItems;
  {
    TACRWriteAccess guard(lock_);
    hadItems = !items_.empty();
    items_.clear();  // the locks files release their bytes with the handle's table
    releases_.fetch_add(1, std::memory_order_seq_cst);
  }
  if (hadItems) RaiseACR(10811, pm_.FileName());
}

int64_t TACRTableLocksManager::Now() { return pm_.Wait->NowMs(); }

bool TACRTableLocksManager::IsLockCompatible(const TACRTableLockState& other, uint8_t lockType) {
  switch (lockType) {
    case kLockIS: return other.X == 0;
    case kLockS: return other.X == 0 && other.RW == 0;
    case kLockIRW: return other.X == 0 && other.IRW == 0 && other.RW == 0;
    case kLockRW: return other.X == 0 && other.IRW == 0 && other.RW == 0 && other.S == 0;
    case kLockX: return false;
    default: RaiseACR(10746, int{lockType});
  }
}

uint8_t TACRTableLocksManager::GetWaitPriority(int64_t elapsedMs, int64_t maxWait) {
  if (maxWait <= 0 || elapsedMs <= 0) return 0;
  if (elapsedMs >= maxWait) return 255;
  const int64_t p = static_cast<int64_t>(static_cast<__int128>(elapsedMs) * 255 / maxWait) + 1;
  return static_cast<uint8_t>(std::min<int64_t>(255, p));
}

uint8_t TACRTableLocksManager::WaitPriority(const TACRSessionLockItem& entry) {
  if (!entry.Waiting) return 0;
  return GetWaitPriority(Now() - entry.Ticks, MaxWait);
}

int32_t TACRTableLocksManager::GetWaitDelay(int64_t startTicks) {
  const int64_t e = Now() - startTicks;
  const int64_t h = MaxWait / 2;
  int32_t d = 0;
  if (e < h) d = Delay;
  else if (e < h + h / 2) d = HalfDelay;
  return std::max(d, 1);  // a wait never spins
}

TACRTableLockItem* TACRTableLocksManager::FindTableItem(const std::string& tableName) {
  // A table is locked under the name it was opened with, so the same bytes come back at every
  // lock and unlock: matched as they are, the name needs no hash. The items' names differ in
  // more than case, so the item found is the one the comparison ignoring case would find.
  for (auto& item : items_)
    if (item->TableName == tableName) return item.get();
  const uint32_t hash = GetNameHash(tableName, true);
  for (auto& item : items_)
    if (item->NameHash == hash && SameTableName(item->TableName, tableName)) return item.get();
  return nullptr;
}

TACRTableLockItem* TACRTableLocksManager::FindTableItemOfSession(const std::string& tableName, int32_t sessionID) {
  TACRTableLockItem* item = FindTableItem(tableName);
  return item != nullptr && FindEntry(*item, sessionID) != nullptr ? item : nullptr;
}

TACRSessionLockItem* TACRTableLocksManager::FindEntry(TACRTableLockItem& item, int32_t sessionID) {
  for (auto& e : item.Entries)
    if (e->SessionID == sessionID) return e.get();
  return nullptr;
}

bool TACRTableLocksManager::HasPriorityWaiter(TACRTableLockItem& item, TACRSessionLockItem& entry, bool justAsked) {
  // An older waiter that this session does not block goes first. The waits are compared by the
  // order they began, not by their age in steps of MaxWait / 255: with the age, a reader that
  // let go and asks again ties with a writer that has waited less than a step and is let in
  // again after one sleep, over and over, so the writer's commit never gets its "RW".
  for (auto& other : item.Entries) {
    if (other.get() == &entry || !other->Waiting) continue;
    // A wait that has nearly run out goes on regardless: waits that hold each other back
    // across tables still end. (Its age is asked only when someone else waits.)
    // A wait at its first attempt has not run at all.
    if (other->WaitNo < entry.WaitNo && IsLockCompatible(entry.State, other->RequestedType))
      return justAsked || WaitPriority(entry) < 254;
  }
  return false;
}

bool TACRTableLocksManager::TryLockTable(TACRLockAttempt& a, const TACRTableListEntry& tableListEntry,
                                         const std::string& tableName, int32_t sessionID, uint8_t lockType,
                                         TACRTableLockState* counters) {
  if (!IsTableLockType(lockType)) RaiseACR(10775, int{lockType});
  TACRWriteAccess guard(lock_);
  // The clock is read once the attempt is a wait: a lock granted at its first attempt (nearly
  // every one) lasted no time, and a refused first attempt begins its wait as it ends.
  bool first = false;
  if (a.TableItem == nullptr || a.Entry == nullptr) {
    a.TableItem = FindTableItem(tableName);
    if (a.TableItem == nullptr) {
      auto item = std::make_unique<TACRTableLockItem>();
      item->TableName = tableName;
      item->NameHash = GetNameHash(tableName, true);
      items_.push_back(std::move(item));
      a.TableItem = items_.back().get();
    }
    a.Entry = FindEntry(*a.TableItem, sessionID);
    if (a.Entry == nullptr) {
      auto entry = std::make_unique<TACRSessionLockItem>();
      entry->SessionID = sessionID;
      a.TableItem->Entries.push_back(std::move(entry));
      a.Entry = a.TableItem->Entries.back().get();
    }
    a.Entry->Waiting = true;
    a.Entry->Ticks = 0;
    a.Entry->FailedTries = 0;
    a.Entry->RequestedType = lockType;
    a.Entry->WaitNo = ++last_wait_no_;
    first = true;
  }
  TACRSessionLockItem& entry = *a.Entry;
  TACRTableLockItem& item = *a.TableItem;
  const int32_t held = entry.State.Count(lockType);
  a.Guarded = std::any_of(item.Entries.begin(), item.Entries.end(),
                          [](const auto& e) { return KeepsWritersOff(e->State); });
  bool granted = held > 0 || !HasPriorityWaiter(item, entry, first);
  if (granted && held == 0)
    for (auto& other : item.Entries)
      if (other.get() != &entry && (lockType == kLockX || !IsLockCompatible(other->State, lockType))) {
        granted = false;
        break;
      }
  if (granted && entry.State.X == 0 && !Exclusive && held == 0) {
    try {
      if (!item.LocksFile) {
        item.LocksFile = std::make_unique<TACRTableLocksFile>(pm_, lock_params_);
        item.LocksFile->Open(tableListEntry.TableLocksFirstPageNo);
      }
      // Bytes that stand in the file, not counts: a lock granted beside an "X" has none.
      const bool guarded = std::any_of(item.Entries.begin(), item.Entries.end(), [](const auto& e) {
        return (e->InFile & (Bit(kLockS) | Bit(kLockIRW) | Bit(kLockRW))) != 0;
      });
      // A session's own "RW" or "X" cannot stand over its "S" held as the readers' row.
      if ((lockType == kLockRW || lockType == kLockX) && (entry.InFile & kReadersRowBit) != 0) {
        granted = item.LocksFile->MoveReadToOwnByte(sessionID);
        if (granted) entry.InFile &= static_cast<uint8_t>(~kReadersRowBit);
      }
      bool row = false;
      if (granted)
        granted = item.LocksFile->LockTableInFile(sessionID, lockType, (entry.InFile & Bit(kLockIS)) != 0,
                                                  guarded, lockType == kLockS ? &row : nullptr);
      if (granted) entry.InFile |= static_cast<uint8_t>(Bit(lockType) | (row ? kReadersRowBit : 0));
    } catch (const EACRException&) {
      // Whatever the file raised (its chain, its size, a session it has no byte for) stands
      // in the file itself, not in a holder that could go away.
      granted = false;
      a.Broken = true;
    }
  }
  if (granted) {
    ++entry.State.Count(lockType);
    if (counters != nullptr) ++counters->Count(lockType);
    entry.Waiting = false;
    entry.Ticks = first ? 0 : Now() - entry.Ticks;
  } else {
    if (first) entry.Ticks = Now();
    ++entry.FailedTries;
  }
  a.StartTicks = entry.Ticks;
  return granted;
}

void TACRTableLocksManager::EndFailedWait(TACRLockAttempt& a) {
  TACRWriteAccess guard(lock_);
  if (a.TableItem == nullptr || a.Entry == nullptr) return;
  if (AllZero(a.Entry->State)) {
    RemoveEntryIfEmpty(a.TableItem, a.Entry);
  } else {
    a.Entry->Waiting = false;
    a.Entry->Ticks = Now() - a.Entry->Ticks;
  }
  a = TACRLockAttempt{};
}

bool TACRTableLocksManager::LockTable(const TACRTableListEntry& tableListEntry, const std::string& tableName,
                                      int32_t sessionID, uint8_t lockType, TACRTableLockState* counters,
                                      bool checkJournal) {
  TACRLockAttempt a;
  for (;;) {
    if (TryLockTable(a, tableListEntry, tableName, sessionID, lockType, counters)) {
      // A process that died in a commit left its journal: the file is put back before this
      // session relies on it. Checked once the lock is held, since the holder this session
      // waited for may be the one that died. While a session of this process holds the table
      // against other writers, none of them can have died writing it since that lock was
      // taken and checked, so a lock taken beside it is not checked again.
      if (checkJournal && !Exclusive && !a.Guarded) {
        try {
          pm_.RecoverHotJournal(false);
        } catch (...) {
          UnlockTable(tableName, sessionID, lockType, nullptr, false);
          if (counters != nullptr) --counters->Count(lockType);
          throw;
        }
      }
      return true;
    }
    if (a.Broken) break;
    const int32_t delay = GetWaitDelay(a.StartTicks);
    pm_.Wait->Sleep(delay);  // outside the manager's lock
    if (Now() - a.StartTicks > MaxWait) break;
  }
  try {
    EndFailedWait(a);
  } catch (...) {
    // the clean-up of a refused wait never hides the refusal
  }
  return false;
}

void TACRTableLocksManager::RemoveEntryIfEmpty(TACRTableLockItem* item, TACRSessionLockItem* entry) {
  if (entry != nullptr && AllZero(entry->State))
    std::erase_if(item->Entries, [&](const auto& e) { return e.get() == entry; });
  if (item->Entries.empty()) std::erase_if(items_, [&](const auto& i) { return i.get() == item; });
}

bool TACRTableLocksManager::UnlockTable(const std::string& tableName, int32_t sessionID, uint8_t lockType,
                                        const TACRTableLockState* counters, bool clearAll) {
  if (!IsTableLockType(lockType)) RaiseACR(10776, int{lockType});
  TACRWriteAccess guard(lock_);
  if (!clearAll && counters != nullptr && AllZero(*counters)) return true;
  TACRTableLockItem* item = FindTableItemOfSession(tableName, sessionID);
  if (item == nullptr) RaiseACR(10754, -1, static_cast<int64_t>(items_.size()));
  TACRSessionLockItem* entry = FindEntry(*item, sessionID);
  if (entry == nullptr) RaiseACR(10755, sessionID, tableName);
  const int32_t n = counters != nullptr ? counters->Count(lockType) : 1;
  const int32_t c = entry->State.Count(lockType);
  if (!clearAll && c < n) RaiseACR(10757, c, int{lockType}, tableName);
  const bool keep = clearAll ? c == 0 : c - n > 0;
  bool result = true;
  // A byte that stands in the file goes with its last count, also while X is held.
  if (!Exclusive && !keep && (entry->InFile & Bit(lockType)) != 0) {
    try {
      if (!item->LocksFile) RaiseACR(10762);
      // The locks granted beside the X had no byte of their own: they get theirs before the
      // X goes, or the other processes would no longer meet them (a writer under this
      // session's read, an exclusive user beside its cursor). An X that cannot hand them
      // over stays held.
      if (lockType == kLockX) result = StandBesideExclusive(*item, *entry);
      const bool row = lockType == kLockS && (entry->InFile & kReadersRowBit) != 0;
      if (result) result = item->LocksFile->UnlockTableInFile(sessionID, lockType, row);
    } catch (const EACRException&) {
      result = false;
    }
    if (result)
      entry->InFile &= static_cast<uint8_t>(~(Bit(lockType) | (lockType == kLockS ? kReadersRowBit : 0)));
  }
  if (result) {
    entry->State.Count(lockType) = clearAll ? 0 : c - n;
    releases_.fetch_add(1, std::memory_order_seq_cst);
  }
  if (AllZero(entry->State) && !entry->Waiting) RemoveEntryIfEmpty(item, entry);
  return result;
}

bool TACRTableLocksManager::StandBesideExclusive(TACRTableLockItem& item, TACRSessionLockItem& entry) {
  // The engine's own session has no slot in the file: it holds nothing there but X, and
  // whatever it took beside that stays its process's own, as it always was.
  if (entry.SessionID < 0 || entry.SessionID >= item.LocksFile->SessionCount()) return true;
  for (uint8_t t : {kLockIS, kLockS, kLockIRW, kLockRW}) {
    if (entry.State.Count(t) == 0 || (entry.InFile & Bit(t)) != 0) continue;
    if (!item.LocksFile->StandBesideExclusive(entry.SessionID, t)) return false;
    entry.InFile |= Bit(t);
  }
  if (entry.State.RecordLocked != 0 && (entry.InFile & Bit(kRecordLockRow)) == 0) {
    const TACRRecordID recordID = entry.State.RecordID;
    if (!item.LocksFile->StandBesideExclusive(entry.SessionID, kRecordLockRow, &recordID)) return false;
    entry.InFile |= Bit(kRecordLockRow);
  }
  return true;
}

bool TACRTableLocksManager::UnlockAllTableLocks(const std::string& tableName, int32_t sessionID,
                                                const TACRTableLockState* counters) {
  const bool clearAll = counters == nullptr;
  for (uint8_t t : {kLockS, kLockIRW, kLockRW, kLockIS, kLockX}) {
    {
      TACRWriteAccess guard(lock_);
      if (FindTableItemOfSession(tableName, sessionID) == nullptr) break;
    }
    UnlockTable(tableName, sessionID, t, counters, clearAll);
  }
  return true;
}

bool TACRTableLocksManager::LockRecord(const std::string& tableName, int32_t sessionID,
                                       const TACRRecordID& recordID) {
  TACRWriteAccess guard(lock_);
  TACRTableLockItem* item = FindTableItem(tableName);
  if (item == nullptr) RaiseACR(10765, -1, static_cast<int64_t>(items_.size()));
  TACRSessionLockItem* entry = FindEntry(*item, sessionID);
  if (entry == nullptr) RaiseACR(10766, sessionID, tableName);
  if (entry->State.RecordLocked != 0) {
    const TACRRecordID asked = recordID, held = entry->State.RecordID;  // unpacked copies
    RaiseACR(10767, tableName, uint32_t{asked.PageNo}, uint16_t{asked.PageItemNo}, sessionID, uint32_t{held.PageNo},
             uint16_t{held.PageItemNo});
  }
  for (auto& e : item->Entries)
    if (e.get() != entry && e->State.RecordLocked != 0 && e->State.RecordID == recordID) return false;
  bool granted = true;
  if (!Exclusive && entry->State.X == 0) {
    if (!item->LocksFile) RaiseACR(11694);
    // Tested and locked under one hold of the file's mutex.
    granted = item->LocksFile->LockRecordInFile(sessionID, recordID);
    if (granted) entry->InFile |= Bit(kRecordLockRow);
  }
  if (granted) {
    entry->State.RecordLocked = 1;
    entry->State.RecordID = recordID;
  }
  return granted;
}

bool TACRTableLocksManager::IsRecordLocked(const std::string& tableName, int32_t sessionID,
                                           const TACRRecordID& recordID) {
  const std::vector<TACRRecordID> locked = RecordsLockedByOthers(tableName, sessionID);
  return std::find(locked.begin(), locked.end(), recordID) != locked.end();
}

std::vector<TACRRecordID> TACRTableLocksManager::RecordsLockedByOthers(const std::string& tableName,
                                                                     int32_t sessionID) {
  TACRWriteAccess guard(lock_);
  TACRTableLockItem* item = FindTableItem(tableName);
  if (item == nullptr) RaiseACR(10770, -1, static_cast<int64_t>(items_.size()));
  std::vector<TACRRecordID> locked;
  for (auto& e : item->Entries)
    if (e->SessionID != sessionID && e->State.RecordLocked != 0) locked.push_back(e->State.RecordID);
  TACRSessionLockItem* own = FindEntry(*item, sessionID);
  if (Exclusive || (own != nullptr && own->State.X != 0)) return locked;
  if (!item->LocksFile) return locked;  // no lock of this table reached the file yet
  const std::vector<TACRRecordID> inFile = item->LocksFile->RecordsLockedInFile(sessionID);
  locked.insert(locked.end(), inFile.begin(), inFile.end());
  return locked;
}

bool TACRTableLocksManager::UnlockRecord(const std::string& tableName, int32_t sessionID,
                                         const TACRRecordID& recordID) {
  TACRWriteAccess guard(lock_);
  TACRTableLockItem* item = FindTableItem(tableName);
  if (item == nullptr) RaiseACR(10768, -1, static_cast<int64_t>(items_.size()));
  TACRSessionLockItem* entry = FindEntry(*item, sessionID);
  if (entry == nullptr) RaiseACR(10769, sessionID, tableName);
  if (entry->State.RecordLocked == 0) return false;
  bool result = true;
  // Its byte goes when it stands, also under X (a record locked before the X was taken).
  if (!Exclusive && (entry->InFile & Bit(kRecordLockRow)) != 0) {
    if (!item->LocksFile) RaiseACR(11695);
    result = item->LocksFile->UnlockRecordInFile(sessionID, recordID, (entry->InFile & Bit(kLockX)) != 0);
    if (result) entry->InFile &= static_cast<uint8_t>(~Bit(kRecordLockRow));
  }
  if (result) entry->State.RecordLocked = 0;
  return result;
}

void TACRTableLocksManager::GetSessionTableLocks(int32_t sessionID, std::vector<TACRSessionTableLock>& list) {
  TACRWriteAccess guard(lock_);
  for (auto& item : items_)
    if (TACRSessionLockItem* e = FindEntry(*item, sessionID); e != nullptr)
      list.push_back({item->TableName, item->NameHash, e->State});
}

void TACRTableLocksManager::ReleaseSessionLocks(int32_t sessionID) {
  TACRWriteAccess guard(lock_);
  std::string log;
  std::vector<TACRSessionTableLock> list;
  GetSessionTableLocks(sessionID, list);
  for (const TACRSessionTableLock& t : list) {
    const auto guarded = [&](auto step) {
      try {
        step();
      } catch (const EACRException& e) {
        log += e.Message() + "\r\n";
      } catch (...) {
        log += "Error unlocking table item for table " + t.TableName + "\r\n";
      }
    };
    if (t.State.RecordLocked != 0) guarded([&] { UnlockRecord(t.TableName, sessionID, t.State.RecordID); });
    guarded([&] { UnlockAllTableLocks(t.TableName, sessionID, nullptr); });
  }
  if (!log.empty()) RaiseACR(11570, sessionID, log);
}

int32_t TACRTableLocksManager::TableItemCount() {
  TACRWriteAccess guard(lock_);
  return static_cast<int32_t>(items_.size());
}

bool TACRTableLocksManager::HoldsTableLock(const std::string& tableName, int32_t sessionID, uint8_t lockType) {
  if (!IsTableLockType(lockType)) RaiseACR(10775, int{lockType});
  TACRWriteAccess guard(lock_);
  TACRTableLockItem* item = FindTableItem(tableName);
  const TACRSessionLockItem* e = item != nullptr ? FindEntry(*item, sessionID) : nullptr;
  return e != nullptr && e->State.Count(lockType) > 0;
}

bool TACRTableLocksManager::FindEntryState(const std::string& tableName, int32_t sessionID,
                                           TACRSessionLockItem& out) {
  TACRWriteAccess guard(lock_);
  TACRTableLockItem* item = FindTableItem(tableName);
  TACRSessionLockItem* e = item != nullptr ? FindEntry(*item, sessionID) : nullptr;
  if (e == nullptr) return false;
  out = *e;
  return true;
}

}  // namespace acr
