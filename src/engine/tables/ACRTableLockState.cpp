/*
 * Turns a lock type code into its short display name or into a reference to its counter; in Count,
 * a code outside the four listed cases falls to X.
 */
#include "engine/tables/ACRTableLockState.h"

namespace acr {

const char* LockTypeName(uint8_t lockType) {
  switch (lockType) {
    case kLockIS: return "IS";
    case kLockS: return "S";
    case kLockIRW: return "IRW";
    case kLockRW: return "RW";
    case kLockX: return "X";
    default: return "?";
  }
}

int32_t& TACRTableLockState::Count(uint8_t lockType) {
  switch (lockType) {
    case kLockIS: return IS;
    case kLockS: return S;
    case kLockIRW: return IRW;
    case kLockRW: return RW;
    default: return X;
  }
}

}  // namespace acr
