/*
 * Clears secret bytes with explicit_bzero, which is kept even when the memory is not read again.
 */
#include "engine/foundation/ACRCryptoInfo.h"

#include <string.h>

namespace acr {

void WipeBytes(void* data, size_t size) {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

TACRCryptoInfo::~TACRCryptoInfo() {
  WipeBytes(Key.data(), Key.size());
  WipeBytes(InitVector.data(), InitVector.size());
  WipeBytes(Password.data(), Password.size());
  KeySize = 0;
}

}  // namespace acr
