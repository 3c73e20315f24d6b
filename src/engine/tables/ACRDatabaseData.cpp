#include "engine/tables/ACRDatabaseData.h"

#include <algorithm>

#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/tables/ACRBaseSession.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRPageManager.h"
#include "engine/tables/ACRTableData.h"

namespace acr {
namespace {

uint32_t Hash(const std::string& name) { return GetNameHash(name, true); }

}  // namespace

TACRDatabaseData::~TACRDatabaseData() = default;

void TACRDatabaseData::Lock(bool) { Sync.lock(); }
void TACRDatabaseData::Unlock() { Sync.unlock(); }

void TACRDatabaseData::ConnectSession(TACRBaseSession& session) { AddSession(session); }
void TACRDatabaseData::DisconnectSession(TACRBaseSession& session) { RemoveSession(session); }

void TACRDatabaseData::GetTablesList(std::vector<std::string>& list) {
  std::lock_guard lock(Sync);
  for (const auto& t : Tables) list.push_back(t->TableName);
}

bool TACRDatabaseData::TableExists(const std::string& name) {
  if (name.empty()) return false;
  uint32_t key = Hash(name);
  std::lock_guard lock(Sync);
  return std::any_of(Tables.begin(), Tables.end(), [&](const auto& t) { return Hash(t->TableName) == key; });
}

std::shared_ptr<TACRTableData> TACRDatabaseData::FindTableData(TACRCursor& cursor) {
  uint32_t key = Hash(cursor.TableName);
  std::lock_guard lock(Sync);
  for (const auto& t : Tables)
    if (Hash(t->TableName) == key) return t;
  return nullptr;
}

std::shared_ptr<TACRTableData> TACRDatabaseData::GetTableData(TACRCursor& cursor) {
  std::lock_guard lock(Sync);  // find and create as one step, so two cursors share one object
  if (auto t = FindTableData(cursor)) return t;
  return CreateTableData(cursor);
}

int32_t TACRDatabaseData::GetFreeSessionID() {
  std::lock_guard lock(Sync);
  int32_t candidate = 1;
  for (bool met = true; met;) {
    met = std::any_of(Sessions.begin(), Sessions.end(), [&](auto* s) { return s->SessionID == candidate; });
    if (met) ++candidate;
  }
  return candidate;
}

void TACRDatabaseData::AddTableData(std::shared_ptr<TACRTableData> tableData) {
  std::lock_guard lock(Sync);
  Tables.push_back(std::move(tableData));
}

void TACRDatabaseData::RemoveTableData(const TACRTableData* tableData) {
  std::lock_guard lock(Sync);
  std::erase_if(Tables, [&](const auto& t) { return t.get() == tableData; });
}

void TACRDatabaseData::CloseAllTables() {
  std::lock_guard lock(Sync);
  Tables.clear();
}

void TACRDatabaseData::AddSession(TACRBaseSession& session) {
  std::lock_guard lock(Sync);
  Sessions.push_back(&session);
}

void TACRDatabaseData::RemoveSession(TACRBaseSession& session) {
  std::lock_guard lock(Sync);
  std::erase(Sessions, &session);
}

int32_t TACRDatabaseData::GetSessionCount() {
  std::lock_guard lock(Sync);
  return static_cast<int32_t>(Sessions.size());
}

int32_t TACRDatabaseData::GetNextObjectID() {
  std::lock_guard lock(Sync);
  int64_t next = ObjectIDGenerator.NextValue();
  if (next > INT32_MAX) throw ERangeError();
  return static_cast<int32_t>(next);
}

void TACRDatabaseData::ClearPageCache() {
  if (PageManager != nullptr) PageManager->ClearSharedPages();
}

}  // namespace acr
