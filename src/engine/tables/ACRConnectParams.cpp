/*
 * Wipes the password bytes when a connection record is destroyed.
 */
#include "engine/tables/ACRConnectParams.h"

namespace acr {

TACRConnectParams::~TACRConnectParams() {
  if (!Password.empty()) WipeBytes(Password.data(), Password.size());
}

}  // namespace acr
