/*
 * Hands out sequence numbers by ObjectID and makes names for generated sequences. Taking a number
 * steps the shared definition and files the result in the session under the sequence's name;
 * asking for the current value reads only that session's entry, so numbers taken by others do not
 * show.
 */
#include "engine/tables/ACRSequenceManager.h"

#include <random>

#include "engine/foundation/ACRExcept.h"
#include "engine/tables/ACRBaseSession.h"

namespace acr {
namespace {

constexpr size_t kMaxSequenceName = 255;

TACRSequenceDef* Find(const TACRSequenceDefs& defs, int32_t objectID, int32_t code) {
  TACRSequenceDef* def = defs.ByObjectID(objectID);
  if (def == nullptr) RaiseACR(code, objectID);
  return def;
}

}  // namespace

int32_t RandomNameSuffix() {
  // One generator per thread, seeded on first use, so callers need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(0, 65534)(generator);
}

std::string MakeSequenceName(bool isAutoinc, const std::string& fieldName, const std::string& tableName,
                             const TACRSequenceDefs& existing) {
  std::string base =
      std::string("$") + (isAutoinc ? "S_Autoinc" : "S_Linked") + "$" + tableName + "$" + fieldName;
  // Cut to what a definition's name holds; a suffix is kept whole, so long names still differ.
  std::string name = base.substr(0, kMaxSequenceName);
  while (existing.FindByName(name) >= 0) {
    std::string suffix = std::to_string(RandomNameSuffix());
    // Each try starts again from the base, so suffixes do not pile up: a 300 character base with a
    // five-digit suffix keeps 250 characters of the base.
    name = base.substr(0, kMaxSequenceName - suffix.size()) + suffix;
  }
  return name;
}

TACRSequenceDef& TACRBaseSequenceManager::GetSequenceDef(int32_t objectID) {
  return *Find(SequenceDefs, objectID, 30013);
}

int64_t TACRBaseSequenceManager::GetNextValue(TACRBaseSession* session, int32_t objectID) {
  TACRSequenceDef* def = Find(SequenceDefs, objectID, 30010);
  int64_t value = def->NextValue();
  if (session != nullptr) session->SetSequenceValue(def->Name, value);
  return value;
}

int64_t TACRBaseSequenceManager::GetCurrentValue(TACRBaseSession& session, int32_t objectID) {
  TACRSequenceDef* def = Find(SequenceDefs, objectID, 30011);
  auto* last = dynamic_cast<TACRSessionNamedObjectSequenceValue*>(session.FindNamedObject(def->Name));
  if (last == nullptr) RaiseACR(30012, def->Name.str());
  return last->Value;
}

}  // namespace acr
