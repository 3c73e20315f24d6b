/*
 * Checks the byte length against the limit before assigning, so a refused name changes nothing.
 */
#include "engine/tables/ACRDefName.h"

#include "engine/foundation/ACRRuntimeErrors.h"

namespace acr {

TACRDefName& TACRDefName::operator=(std::string_view text) {
  if (static_cast<int64_t>(text.size()) > max_) throw ERangeError();
  text_.assign(text);
  return *this;
}

}  // namespace acr
