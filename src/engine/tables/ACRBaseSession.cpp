#include "engine/tables/ACRBaseSession.h"

#include <typeinfo>

#include "engine/foundation/ACRExcept.h"

namespace acr {
namespace {

[[noreturn]] void NotSupported(int32_t code) {
  throw EACRException::CreateFmt(code, "Error - operation is not supported", {});
}

}  // namespace

// The crypto settings and the connection record wipe their own secrets when they go.
TACRBaseSession::~TACRBaseSession() = default;

void TACRBaseSession::CreateDatabase() { NotSupported(10888); }
void TACRBaseSession::ReservedOperation1() { NotSupported(10889); }
void TACRBaseSession::ReservedOperation2(const std::string&) { NotSupported(10890); }
void TACRBaseSession::ReservedOperation3(int32_t, int32_t) {}
void TACRBaseSession::ReservedOperation4() {}
void TACRBaseSession::ReleaseLocks() {}
void TACRBaseSession::ClearPageCache() {}

TACRSessionNamedObject* TACRBaseSession::FindNamedObject(const std::string& name) const {
  for (const auto& o : NamedObjects)
    if (o->Name == name) return o.get();
  return nullptr;
}

void TACRBaseSession::SetSequenceValue(const std::string& name, int64_t value) {
  // Set for every autoincrement value a session draws: the class is final, so a comparison
  // of types says what a cast would.
  TACRSessionNamedObject* o = FindNamedObject(name);
  if (o != nullptr && typeid(*o) == typeid(TACRSessionNamedObjectSequenceValue)) {
    static_cast<TACRSessionNamedObjectSequenceValue*>(o)->Value = value;
    return;
  }
  NamedObjects.push_back(std::make_unique<TACRSessionNamedObjectSequenceValue>(name, value));
}

}  // namespace acr
