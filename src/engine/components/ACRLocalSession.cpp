#include "engine/components/ACRLocalSession.h"

#include <algorithm>

#include "engine/components/ACRDatabaseDataRegistry.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRFileStream.h"
#include "engine/storage/ACRDiskDatabaseData.h"
#include "engine/storage/ACRMemoryTableData.h"
#include "engine/tables/ACRTransaction.h"

namespace acr {
namespace {

// What a transaction of a session needs of its disk database: the page cache, the table
// locks of the database's lock manager, the open tables, and the session's cursors.
class TACRLocalTransactionHost : public TACRTransactionHost {
 public:
  TACRLocalTransactionHost(TACRDiskDatabaseData& database, TACRLocalSession& session)
      : Database(database), Session(session) {}

  TACRPageManager& TransactionPageManager() override {
    if (Database.DiskPageManager() == nullptr) RaiseACR(10813);
    return *Database.DiskPageManager();
  }
  void GetSessionTableLocks(int32_t sessionID, std::vector<TACRSessionTableLock>& list) override {
    if (Database.TableLocksManager() != nullptr) Database.TableLocksManager()->GetSessionTableLocks(sessionID, list);
  }
  bool LockTable(const std::string& tableName, int32_t sessionID, TACRTableLockState& counters,
                 uint8_t lockType) override {
    TACRTableListEntry entry;
    if (Database.TableLocksManager() == nullptr || !Database.FindTableEntry(tableName, entry)) return false;
    return Database.TableLocksManager()->LockTable(entry, tableName, sessionID, lockType, &counters);
  }
  bool UnlockTable(const std::string& tableName, int32_t sessionID, const TACRTableLockState& counters) override {
    if (Database.TableLocksManager() == nullptr) return false;
    return Database.TableLocksManager()->UnlockAllTableLocks(tableName, sessionID, &counters);
  }
  void GetSessionTables(int32_t sessionID, std::vector<TACRTransactionTable*>& tables) override {
    Database.GetSessionTables(sessionID, tables);
  }
  void SaveCursorStates(int32_t) override { Session.SaveCursorStates(); }
  void RestoreCursorStates(int32_t) override { Session.RestoreCursorStates(); }

 private:
  TACRDiskDatabaseData& Database;
  TACRLocalSession& Session;
};

}  // namespace

TACRLocalSession::TACRLocalSession() { RetryCount = 1; }

TACRLocalSession::~TACRLocalSession() {
  try {
    SetConnected(false);
  } catch (...) {
    // Reported only by an explicit disconnect.
  }
  Transaction.reset();
  DatabaseData.reset();
}

bool TACRLocalSession::GetConnected() { return Connected && DatabaseData != nullptr; }

void TACRLocalSession::SetConnected(bool value) {
  std::lock_guard lock(DatabaseDataRegistryLock());
  if (GetConnected() == value) return;
  if (value)
    Connect();
  else
    Disconnect();
}

void TACRLocalSession::Connect() {
  Transaction.reset();
  TransactionHost.reset();
  // A database object held without a connection (a question asked before) is given back
  // first: the connection takes the registry's object.
  DatabaseData.reset();
  std::shared_ptr<TACRDatabaseData> databaseData = FindOrCreateSessionDatabaseData(*this);
  ConnectParams = SessionConnectParams(*this);
  try {
    databaseData->ConnectSession(*this);
  } catch (...) {
    // Nothing of a failed connect stays: no object held (a disk object made for it goes with
    // its last holder), no session number.
    databaseData->FreeIfUnused();
    databaseData.reset();
    SessionID = -1;
    throw;
  }
  DatabaseData = std::move(databaseData);
  Connected = true;
  // The database object reports what the open file is: read-only when it could only be
  // opened so (or was, by an earlier session), and the page size, session slots and cipher
  // it was made with. The session carries them from here on, so that its database
  // component and datasets refuse changes instead of failing at the first write.
  ReadOnly = ReadOnly || ConnectParams.ReadOnly != 0;
  MaxSessionCount = ConnectParams.MaxSessionCount;
  PageSize = ConnectParams.PageSize;
  ExtentPageCount = ConnectParams.ExtentPageCount;
  CryptoInfo.CryptoAlgorithm = ConnectParams.CryptoInfo.CryptoAlgorithm;
  CryptoInfo.CryptoMode = ConnectParams.CryptoInfo.CryptoMode;
}

void TACRLocalSession::Disconnect() {
  if (DatabaseData == nullptr) return;
  if (Transaction != nullptr) EndTransaction(true);
  std::shared_ptr<TACRDatabaseData> databaseData = std::move(DatabaseData);
  Connected = false;
  try {
    databaseData->DisconnectSession(*this);
  } catch (...) {
    SessionID = -1;
    databaseData->FreeIfUnused();
    throw;
  }
  SessionID = -1;
  databaseData->FreeIfUnused();
}

void TACRLocalSession::EndTransaction(bool quiet) {
  std::unique_ptr<TACRTransaction> transaction = std::move(Transaction);
  std::unique_ptr<TACRTransactionHost> host = std::move(TransactionHost);
  if (transaction == nullptr || transaction->Finished()) return;
  try {
    transaction->Rollback();
  } catch (...) {
    if (!quiet) throw;
  }
}

void TACRLocalSession::CreateDatabase() {
  std::lock_guard lock(DatabaseDataRegistryLock());
  if (FindSessionDatabaseData(*this) != nullptr) RaiseACR(20092);
  std::shared_ptr<TACRDatabaseData> created = CreateSessionDatabaseData(*this);
  if (auto* disk = dynamic_cast<TACRDiskDatabaseData*>(created.get()))
    disk->CreateDatabase(SessionConnectParams(*this));
  else
    created->CreateDatabase();
  created->FreeIfUnused();
}

std::shared_ptr<TACRDatabaseData> TACRLocalSession::GetDatabaseData() const { return DatabaseData; }

TACRDatabaseData& TACRLocalSession::HeldOrRegistered() {
  if (DatabaseData == nullptr) DatabaseData = FindOrCreateSessionDatabaseData(*this);
  return *DatabaseData;
}

template <typename Ask>
auto TACRLocalSession::Probe(Ask ask) {
  std::lock_guard lock(DatabaseDataRegistryLock());
  if (DatabaseData != nullptr) return ask(*DatabaseData);
  bool created = false;
  std::shared_ptr<TACRDatabaseData> databaseData = FindSessionDatabaseData(*this);
  if (databaseData == nullptr) {
    databaseData = CreateSessionDatabaseData(*this);
    created = true;
  }
  // One made here leaves the registry again when the question is answered, also on an error.
  struct Release {
    const TACRDatabaseData* made;
    ~Release() {
      if (made != nullptr) ReleaseRegisteredDatabaseData(made);
    }
  } release{created ? databaseData.get() : nullptr};
  return ask(*databaseData);
}

void TACRLocalSession::FlushBuffers() {
  if (DatabaseData == nullptr) RaiseACR(11235);
  DatabaseData->FlushBuffers();
}

double TACRLocalSession::GetDatabaseVersion() {
  std::lock_guard lock(DatabaseDataRegistryLock());
  return HeldOrRegistered().GetDatabaseVersion();
}

int32_t TACRLocalSession::GetPageCount() {
  std::lock_guard lock(DatabaseDataRegistryLock());
  return HeldOrRegistered().GetPageCount();
}

int32_t TACRLocalSession::GetFreePageCount() {
  std::lock_guard lock(DatabaseDataRegistryLock());
  return HeldOrRegistered().GetFreePageCount();
}

bool TACRLocalSession::IsEncrypted() {
  return Probe([](TACRDatabaseData& d) { return d.IsEncrypted(); });
}

bool TACRLocalSession::GetCryptoFlag() {
  return Probe([](TACRDatabaseData& d) { return d.GetCryptoFlag(); });
}

bool TACRLocalSession::IsPasswordValid() {
  return Probe([](TACRDatabaseData& d) { return d.IsPasswordValid(); });
}

bool TACRLocalSession::DatabaseExists() {
  if (InMemory) return FindSessionDatabaseData(*this) != nullptr;
  return FileExistsEx(DatabaseFileName, DatabaseFileNameUnicode);
}

void TACRLocalSession::GetTablesList(std::vector<std::string>& list) {
  DatabaseData = FindOrCreateSessionDatabaseData(*this);
  DatabaseData->GetTablesList(list);
}

bool TACRLocalSession::TableExists(const std::string& tableName) {
  DatabaseData = FindOrCreateSessionDatabaseData(*this);
  return DatabaseData->TableExists(tableName);
}

void TACRLocalSession::LoadDatabaseFromStream(TACRStream& stream) {
  TACRDatabaseData& databaseData = HeldOrRegistered();
  auto* memory = dynamic_cast<TACRMemoryDatabaseData*>(&databaseData);
  if (memory == nullptr) return databaseData.LoadFromStream(stream);
  // One cursor of this session reads every table: a table of a stored name is replaced (with
  // the foreign keys that reach it) once the stored one has loaded whole, and a table another
  // dataset holds open is refused.
  TACRLocalCursor cursor;
  cursor.Session = this;
  cursor.InMemory = true;
  memory->LoadFromStream(stream, [&](TACRStream& s) { cursor.LoadTableFromStream(s); });
}

void TACRLocalSession::SaveDatabaseToStream(TACRStream& stream, TCompressionAlgorithm algorithm, uint8_t mode,
                                            int32_t headerValue) {
  TACRDatabaseData& databaseData = HeldOrRegistered();
  if (auto* memory = dynamic_cast<TACRMemoryDatabaseData*>(&databaseData))
    memory->SaveToStream(stream, algorithm, mode, headerValue);
  else
    databaseData.SaveToStream(stream);
}

void TACRLocalSession::AppendDatabaseToFile(const std::string& hostFileName, const std::string& newFileName) {
  Probe([&](TACRDatabaseData& d) {
    d.AppendDatabaseToFile(hostFileName, newFileName);
    return 0;
  });
}

void TACRLocalSession::TruncateAtDatabase(const std::string& fileName) {
  Probe([&](TACRDatabaseData& d) {
    d.TruncateAtDatabase(fileName);
    return 0;
  });
}

bool TACRLocalSession::IsDatabaseFile(const std::string& fileName) {
  return Probe([&](TACRDatabaseData& d) { return d.IsDatabaseFile(fileName); });
}

bool TACRLocalSession::InTransaction() { return Transaction != nullptr; }

void TACRLocalSession::StartTransaction() {
  std::lock_guard lock(DatabaseDataRegistryLock());
  if (!GetConnected()) RaiseACR(10813);
  if (Transaction != nullptr) RaiseACR(10814, DatabaseData->DatabaseName);
  // Only a database on disk keeps the session's changes apart until commit; the kind of the
  // object decides, whatever its name.
  auto* disk = dynamic_cast<TACRDiskDatabaseData*>(DatabaseData.get());
  if (disk == nullptr || DatabaseData->InMemory || DatabaseData->Temporary)
    throw EACRException(10831, "Cannot start transaction. Only disk databases are allowed for this");
  auto host = std::make_unique<TACRLocalTransactionHost>(*disk, *this);
  Transaction = std::make_unique<TACRTransaction>(SessionID, *host);
  TransactionHost = std::move(host);
}

void TACRLocalSession::Commit(bool doFlush) {
  if (!GetConnected()) RaiseACR(10815);
  if (Transaction == nullptr) RaiseACR(10816, DatabaseData->DatabaseName);
  try {
    Transaction->Commit(doFlush);
  } catch (...) {
    // The session leaves the transaction whatever the commit did: the next start works and a
    // disconnect has nothing to roll back.
    EndTransaction(true);
    throw;
  }
  EndTransaction(false);
}

void TACRLocalSession::Rollback() {
  if (!GetConnected()) RaiseACR(10817);
  if (Transaction == nullptr) RaiseACR(10818, DatabaseData->DatabaseName);
  EndTransaction(false);
}

void TACRLocalSession::ReleaseLocks() {
  if (DatabaseData != nullptr) DatabaseData->ReleaseSessionLocks(SessionID);
}

void TACRLocalSession::ClearPageCache() {
  if (DatabaseData != nullptr) DatabaseData->ClearPageCache();
}

void TACRLocalSession::AttachCursor(TACRLocalCursor& cursor) {
  std::lock_guard lock(CursorsSync);
  if (std::find(Cursors.begin(), Cursors.end(), &cursor) == Cursors.end()) Cursors.push_back(&cursor);
}

void TACRLocalSession::DetachCursor(TACRLocalCursor& cursor) {
  std::lock_guard lock(CursorsSync);
  std::erase(Cursors, &cursor);
}

void TACRLocalSession::SaveCursorStates() {
  std::vector<TACRLocalCursor*> cursors;
  {
    std::lock_guard lock(CursorsSync);
    cursors = Cursors;
  }
  for (TACRLocalCursor* c : cursors) c->SaveState();
}

void TACRLocalSession::RestoreCursorStates() {
  std::vector<TACRLocalCursor*> cursors;
  {
    std::lock_guard lock(CursorsSync);
    cursors = Cursors;
  }
  for (TACRLocalCursor* c : cursors) c->RestoreState();
}

}  // namespace acr
