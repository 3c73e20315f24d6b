// Work done between a lock and its release, for the disk tables' lock frames.
#pragma once

#include <type_traits>

#include "engine/foundation/ACRExcept.h"

namespace acr {

// Runs `work` under `lock`, then `unlock`; an unlock failure after a failed work does not
// hide the first failure.
template <typename Work, typename Lock, typename Unlock>
auto Framed(Lock lock, Work work, Unlock unlock) {
  lock();
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      unlock();
    } else {
      auto result = work();
      unlock();
      return result;
    }
  } catch (...) {
    try {
      unlock();
    } catch (const EACRException&) {
    }
    throw;
  }
}

}  // namespace acr
