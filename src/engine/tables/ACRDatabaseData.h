// The shared object of one open database: its connected sessions, its open tables, its page
// cache and its ObjectID generator; and the process-wide registry through which sessions find
// the object of a database. The disk, temporary and in-memory stores derive from it.
// Safe for concurrent use: one re-entrant lock guards both lists and the generator; the
// registry has a lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tables/ACRSequenceDefs.h"

namespace acr {

class TACRBaseSession;
class TACRCursor;
class TACRPageManager;
class TACRStream;
class TACRTableData;
class TACRTransactionTable;

class TACRDatabaseData {
 public:
  TACRDatabaseData() = default;
  // Closes all tables and leaves the registry.
  virtual ~TACRDatabaseData();
  TACRDatabaseData(const TACRDatabaseData&) = delete;
  TACRDatabaseData& operator=(const TACRDatabaseData&) = delete;

  virtual void ConnectSession(TACRBaseSession& session);     // adds it to the session list
  virtual void DisconnectSession(TACRBaseSession& session);  // removes it
  virtual void FreeIfUnused() {}
  // Tables are found by their name hash and then by their full name (ignoring case), so two
  // names with one hash never stand for each other.
  // Adds the name of every open table.
  virtual void GetTablesList(std::vector<std::string>& list);
  // False for an empty name; otherwise whether an open table has the same name hash.
  virtual bool TableExists(const std::string& name);
  virtual void LoadFromStream(TACRStream& stream) = 0;
  virtual void SaveToStream(TACRStream& stream) = 0;
  virtual void CreateDatabase() {}
  // A new table object of the database's kind for the cursor's table (added to the list).
  virtual std::shared_ptr<TACRTableData> CreateTableData(TACRCursor& cursor) = 0;
  // The open table whose name hash equals that of the cursor's table name, or nullptr.
  virtual std::shared_ptr<TACRTableData> FindTableData(TACRCursor& cursor);
  virtual std::shared_ptr<TACRTableData> GetTableData(TACRCursor& cursor);
  virtual void FlushBuffers() {}
  virtual double GetDatabaseVersion() { return 0.0; }
  virtual int32_t GetPageCount() { return 0; }
  virtual int32_t GetFreePageCount() { return 0; }
  virtual bool IsEncrypted() { return false; }
  virtual bool GetCryptoFlag() { return true; }
  virtual bool IsPasswordValid() { return true; }
  virtual void AppendDatabaseToFile(const std::string&, const std::string&) {}
  virtual void TruncateAtDatabase(const std::string&) {}
  virtual bool IsDatabaseFile(const std::string&) { return false; }
  virtual void GetSessionTableLocks(int32_t, std::vector<std::string>&) {}
  virtual bool LockTable(const std::string&, int32_t, uint8_t) { return true; }
  virtual bool UnlockTable(const std::string&, int32_t) { return true; }
  virtual void ReleaseSessionLocks(int32_t) {}

  void Lock(bool write);
  void Unlock();
  // The smallest number >= 1 that no connected session uses.
  int32_t GetFreeSessionID();
  void AddTableData(std::shared_ptr<TACRTableData> tableData);
  void RemoveTableData(const TACRTableData* tableData);
  void CloseAllTables();
  // The open tables that have a cursor of the session, in list order: the tables a
  // transaction of the session tells of its start, commit and rollback.
  void GetSessionTables(int32_t sessionID, std::vector<TACRTransactionTable*>& tables);
  // The open tables, in the order of the table list.
  std::vector<std::shared_ptr<TACRTableData>> GetTables();
  void AddSession(TACRBaseSession& session);
  void RemoveSession(TACRBaseSession& session);
  int32_t GetSessionCount();
  // The connected session with that number, or nullptr.
  TACRBaseSession* FindSession(int32_t sessionID);
  // 1, 2, 3, ...: the next ObjectID of any definition in this database. A value past the
  // 32-bit range raises ERangeError (the engine's range check) and is not taken.
  int32_t GetNextObjectID();
  // The generator continues above `objectID` (an ObjectID found in a stored definition).
  void NoteObjectID(int32_t objectID);
  // The last ObjectID handed out or noted (0 before the first).
  int64_t CurrentObjectID();
  // Empties the page cache's shared pages, when there is a page cache.
  void ClearPageCache();

  std::string DatabaseName;
  std::u16string FileName;
  TACRPageManager* PageManager = nullptr;  // set by the stores, which own it
  bool InMemory = false;
  bool Temporary = false;

 private:
  std::recursive_mutex Sync;
  std::vector<TACRBaseSession*> Sessions;
  std::vector<std::shared_ptr<TACRTableData>> Tables;
  TACRSequenceDef ObjectIDGenerator;  // default settings: current value 0, increment 1
};

// --- The process-wide registry of database data objects ---
// Adds the object; it leaves the registry when it is destroyed. The registry holds it weakly:
// its owners keep it alive.
void RegisterDatabaseData(const std::shared_ptr<TACRDatabaseData>& databaseData);
// The first registered object, in registration order, that fits: with inMemory (and not
// temporary) an in-memory database named databaseName; with temporary (and not inMemory) a
// temporary one; with neither, any database whose file is fileName (when given; file names
// keep their case) or whose name is databaseName (ignoring case). nullptr when none fits.
std::shared_ptr<TACRDatabaseData> FindDatabaseData(bool inMemory, bool temporary,
                                                   const std::string& databaseName,
                                                   const std::u16string& fileName);

}  // namespace acr
