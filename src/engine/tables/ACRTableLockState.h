// Table lock modes and the counters a session keeps of the locks it holds on one table. The
// lock manager of a database keeps one such block per session and table; a transaction keeps
// its own copy of what it took. Plain values: copy them freely between threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/tables/ACRRecordID.h"

namespace acr {

// Lock type codes. 4 is no table lock: in the table locks file it is the record-lock row.
inline constexpr uint8_t kLockIS = 0;
inline constexpr uint8_t kLockS = 1;
inline constexpr uint8_t kLockIRW = 2;
inline constexpr uint8_t kLockRW = 3;
inline constexpr uint8_t kRecordLockRow = 4;
inline constexpr uint8_t kLockX = 5;

inline bool IsTableLockType(uint8_t lockType) { return lockType <= kLockRW || lockType == kLockX; }
// "IS", "S", "IRW", "RW", "X"; "?" for any other code.
inline const char* LockTypeName(uint8_t lockType) {
  switch (lockType) {
    case kLockIS: return "IS";
    case kLockS: return "S";
    case kLockIRW: return "IRW";
    case kLockRW: return "RW";
    case kLockX: return "X";
    default: return "?";
  }
}

// How many times a session holds each lock type of one table, and its record lock.
struct TACRTableLockState {
  int32_t X = 0;
  int32_t IS = 0;
  int32_t S = 0;
  int32_t IRW = 0;
  int32_t RW = 0;
  uint8_t RecordLocked = 0;
  TACRRecordID RecordID;

  // The counter of a table lock type (the caller checks the type first).
  int32_t& Count(uint8_t lockType) {
    switch (lockType) {
      case kLockIS: return IS;
      case kLockS: return S;
      case kLockIRW: return IRW;
      case kLockRW: return RW;
      default: return X;
    }
  }
  int32_t Count(uint8_t lockType) const { return const_cast<TACRTableLockState*>(this)->Count(lockType); }
  bool NoTableLocks() const { return X == 0 && IS == 0 && S == 0 && IRW == 0 && RW == 0; }
};

// One table's locks of a session as they are listed: the table name, its name hash and the
// counters.
struct TACRSessionTableLock {
  std::string TableName;
  uint32_t NameHash = 0;
  TACRTableLockState State;
};

}  // namespace acr
