// The connection record a session fills for a database and hands to the database data.
// Plain data owned by one session; the password texts are wiped when it goes.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/ACRCryptoInfo.h"

namespace acr {

struct TACRLockParams {
  int32_t RetryCount = 20000;
  int32_t Delay = 16;  // milliseconds
};

// Pages a session keeps in memory before the pages it added are written ahead of its commit
// (2 MB of 4 KB pages).
inline constexpr int32_t kDefaultMaxSessionPages = 512;
// Committed pages a disk database keeps cached for reading (2 MB of 4 KB pages).
inline constexpr int32_t kDefaultMaxCachedPages = 512;

struct TACRConnectParams {
  TACRConnectParams() = default;
  TACRConnectParams(const TACRConnectParams&) = default;
  TACRConnectParams& operator=(const TACRConnectParams&) = default;
  ~TACRConnectParams();

  std::string DatabaseFileName;         // UTF-8
  std::u16string DatabaseFileNameWide;  // the same name as wide text, when given so
  int32_t SessionID = -1;               // written by ConnectSession
  uint8_t ReadOnly = 0;                 // in: open read-only; out: whether it was
  uint8_t Exclusive = 0;                // no session slots, no cross-process locks
  // A new disk file that nothing names yet: its creation and commits are not synced until the
  // session's FlushBuffers makes all of it durable at once.
  uint8_t DeferDurability = 0;
  int32_t MaxSessionCount = 367;
  int32_t PageSize = 4096;
  int32_t ExtentPageCount = 8;
  int32_t RandomSearchRetryCount = 10;
  // How many changed pages a session of a disk database keeps in memory in a transaction.
  int32_t MaxSessionPages = kDefaultMaxSessionPages;
  // The size of a disk database's page cache, in pages (the first session to open the
  // database in this process sets it).
  int32_t MaxCachedPages = kDefaultMaxCachedPages;
  TACRLockParams LockParams;
  TACRCryptoInfo CryptoInfo;
  std::string Password;
};

}  // namespace acr
