/*
 * Keeps a process-wide registry of open databases and, for each database, its list of tables, its
 * list of sessions and the source of its ObjectIDs. The registry holds weak references under a
 * mutex of its own, so a lookup hands out shared ownership only of a database that still has an
 * owner. Inside one database the lists and the ID generator are guarded by Sync, which has to be
 * recursive because methods that hold it call others that take it again. Tables are shared
 * objects, while sessions are plain pointers that must be removed before they die.
 */
#include "engine/tables/ACRDatabaseData.h"

#include <algorithm>

#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/tables/ACRBaseSession.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRMetaObjectDef.h"
#include "engine/tables/ACRPageManager.h"
#include "engine/tables/ACRTableData.h"

namespace acr {
namespace {

// Names that SameName treats as equal must get equal hashes here, or IsNamed would reject a real
// match before comparing the text.
uint32_t Hash(const std::string& name) { return GetNameHash(name, true); }

// Found by hash first, then confirmed by the full name: a hash collision never picks the
// wrong object.
bool IsNamed(const std::string& candidate, uint32_t key, const std::string& name) {
  return Hash(candidate) == key && SameName(candidate, name);
}

// Runs over the raw UTF-16 bytes, two per character, so names that differ only in case are
// different files.
uint32_t FileHash(const std::u16string& fileName) {
  return UpdateCRC32(0, fileName.data(), static_cast<int32_t>(fileName.size() * sizeof(char16_t)));
}

struct Registry {
  std::mutex Sync;
  // The raw address identifies an entry even after its object has begun to go.
  std::vector<std::pair<const TACRDatabaseData*, std::weak_ptr<TACRDatabaseData>>> Entries;
};

Registry& TheRegistry() {
  // Built on first use, which C++ makes thread-safe, so registration does not depend on the
  // initialisation order of other statics.
  static Registry registry;
  return registry;
}

void Unregister(const TACRDatabaseData* databaseData) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Sync);
  std::erase_if(r.Entries, [&](const auto& e) { return e.first == databaseData; });
}

}  // namespace

// By now the weak entry can no longer be locked, so no lookup returns this object while its tables
// are being released.
TACRDatabaseData::~TACRDatabaseData() {
  CloseAllTables();
  Unregister(this);
}

void RegisterDatabaseData(const std::shared_ptr<TACRDatabaseData>& databaseData) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Sync);
  r.Entries.emplace_back(databaseData.get(), databaseData);
}

std::shared_ptr<TACRDatabaseData> FindDatabaseData(bool inMemory, bool temporary,
                                                   const std::string& databaseName,
                                                   const std::u16string& fileName) {
  // A file name decides only when neither flag is set. With both flags set, or with neither and an
  // empty file name, any kind of database matches by name alone.
  bool byFile = !inMemory && !temporary && !fileName.empty();
  uint32_t nameKey = Hash(databaseName);
  uint32_t fileKey = byFile ? FileHash(fileName) : 0;
  auto fits = [&](TACRDatabaseData& d) {
    if (inMemory && !temporary) return d.InMemory && IsNamed(d.DatabaseName, nameKey, databaseName);
    if (temporary && !inMemory) return d.Temporary && IsNamed(d.DatabaseName, nameKey, databaseName);
    if (byFile) return FileHash(d.FileName) == fileKey && d.FileName == fileName;
    return IsNamed(d.DatabaseName, nameKey, databaseName);
  };
  // Objects looked at are let go only after the lock: the last owner letting go of one
  // destroys it, and its destructor takes the registry's lock to leave the registry.
  std::vector<std::shared_ptr<TACRDatabaseData>> looked;
  // Must stay declared after the vector above: locals are destroyed in reverse order, so the mutex
  // is released before the references are.
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Sync);
  for (const auto& entry : r.Entries) {
    std::shared_ptr<TACRDatabaseData> d = entry.second.lock();
    if (d != nullptr && fits(*d)) return d;
    looked.push_back(std::move(d));
  }
  return nullptr;
}

// The argument has no effect. Each call needs its own Unlock on the same thread, and the holder
// may call the other methods meanwhile.
void TACRDatabaseData::Lock(bool) { Sync.lock(); }
void TACRDatabaseData::Unlock() { Sync.unlock(); }

void TACRDatabaseData::ConnectSession(TACRBaseSession& session) { AddSession(session); }
void TACRDatabaseData::DisconnectSession(TACRBaseSession& session) { RemoveSession(session); }

// Appends to the caller's list without clearing it.
void TACRDatabaseData::GetTablesList(std::vector<std::string>& list) {
  std::lock_guard lock(Sync);
  for (const auto& t : Tables) list.push_back(t->TableName);
}

bool TACRDatabaseData::TableExists(const std::string& name) {
  if (name.empty()) return false;
  uint32_t key = Hash(name);
  std::lock_guard lock(Sync);
  return std::any_of(Tables.begin(), Tables.end(),
                     [&](const auto& t) { return IsNamed(t->TableName, key, name); });
}

std::shared_ptr<TACRTableData> TACRDatabaseData::FindTableData(TACRCursor& cursor) {
  uint32_t key = Hash(cursor.TableName);
  std::lock_guard lock(Sync);
  for (const auto& t : Tables)
    if (IsNamed(t->TableName, key, cursor.TableName)) return t;
  return nullptr;
}

std::shared_ptr<TACRTableData> TACRDatabaseData::GetTableData(TACRCursor& cursor) {
  std::lock_guard lock(Sync);  // find and create as one step, so two cursors share one object
  if (auto t = FindTableData(cursor)) return t;
  return CreateTableData(cursor);
}

// Returns the lowest number from 1 up that no listed session has: with sessions 1, 2 and 4,
// candidates 1 and 2 are met and 3 is returned.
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

// The pointer is only compared, never dereferenced.
void TACRDatabaseData::RemoveTableData(const TACRTableData* tableData) {
  std::lock_guard lock(Sync);
  std::erase_if(Tables, [&](const auto& t) { return t.get() == tableData; });
}

void TACRDatabaseData::CloseAllTables() {
  std::lock_guard lock(Sync);
  Tables.clear();
}

// Appends plain pointers that own nothing, so they stay valid only while something else keeps the
// tables alive.
void TACRDatabaseData::GetSessionTables(int32_t sessionID, std::vector<TACRTransactionTable*>& tables) {
  std::lock_guard lock(Sync);
  for (const auto& table : Tables)
    if (table->HasCursorOfSession(sessionID)) tables.push_back(table.get());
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

TACRBaseSession* TACRDatabaseData::FindSession(int32_t sessionID) {
  std::lock_guard lock(Sync);
  for (TACRBaseSession* session : Sessions)
    if (session->SessionID == sessionID) return session;
  return nullptr;
}

int32_t TACRDatabaseData::GetNextObjectID() {
  std::lock_guard lock(Sync);
  const int64_t before = ObjectIDGenerator.CurrentValue;
  int64_t next = ObjectIDGenerator.NextValue();
  if (next > INT32_MAX) {
    // The refused value is not taken: what the stores save stays an ObjectID they can read.
    ObjectIDGenerator.CurrentValue = before;
    throw ERangeError();
  }
  return static_cast<int32_t>(next);
}

// Only ever raises the generator: at 10, noting 7 changes nothing and noting 15 moves it to 15.
void TACRDatabaseData::NoteObjectID(int32_t objectID) {
  std::lock_guard lock(Sync);
  if (objectID > ObjectIDGenerator.CurrentValue) ObjectIDGenerator.CurrentValue = objectID;
}

int64_t TACRDatabaseData::CurrentObjectID() {
  std::lock_guard lock(Sync);
  return ObjectIDGenerator.CurrentValue;
}

// Returns a copy whose references keep the tables alive, so the caller can walk it without Sync
// even if the list changes.
std::vector<std::shared_ptr<TACRTableData>> TACRDatabaseData::GetTables() {
  std::lock_guard lock(Sync);
  return Tables;
}

void TACRDatabaseData::ClearPageCache() {
  if (PageManager != nullptr) PageManager->ClearSharedPages();
}

}  // namespace acr
