// The in-process session: binds one database component's connection to the shared object of
// its database (found in or added to the process-wide registry), forwards the database-level
// operations to it, owns the session's transaction and knows the session's open cursors.
// A session is used by one thread at a time; sessions of one process may run on different
// threads, ordered by the registry lock where they share the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tables/ACRBaseSession.h"

namespace acr {

class TACRDatabaseData;
class TACRLocalCursor;
class TACRTransaction;
class TACRTransactionHost;

class TACRLocalSession : public TACRBaseSession {
 public:
  TACRLocalSession();
  // Disconnects; a failure there cannot be reported from a destructor (disconnect first with
  // SetConnected(false) to see it).
  ~TACRLocalSession() override;

  // Connected: joined to the database object and given a session number.
  bool GetConnected() override;
  void SetConnected(bool value) override;
  // Creates the database file (or in-memory database); the session stays disconnected.
  // 20092 while the registry has an object for that database.
  void CreateDatabase() override;
  void ReservedOperation1() override {}
  void ReservedOperation2(const std::string&) override {}
  void FlushBuffers() override;  // 11235 while disconnected
  double GetDatabaseVersion() override;
  int32_t GetPageCount() override;
  int32_t GetFreePageCount() override;
  bool IsEncrypted() override;
  bool GetCryptoFlag() override;
  bool IsPasswordValid() override;
  // In-memory session: whether the registry holds the database; others: whether the file
  // can be opened for reading.
  bool DatabaseExists() override;
  void GetTablesList(std::vector<std::string>& list) override;
  bool TableExists(const std::string& tableName) override;
  void LoadDatabaseFromStream(TACRStream& stream) override;
  void SaveDatabaseToStream(TACRStream& stream, TCompressionAlgorithm algorithm, uint8_t mode,
                            int32_t headerValue) override;
  void AppendDatabaseToFile(const std::string& hostFileName, const std::string& newFileName) override;
  void TruncateAtDatabase(const std::string& fileName) override;
  bool IsDatabaseFile(const std::string& fileName) override;
  bool InTransaction() override;
  TACRTransaction* CurrentTransaction() override { return Transaction.get(); }
  // 10813 while disconnected, 10814 with a transaction open, 10831 for a database that is
  // not on disk.
  void StartTransaction() override;
  // 10815 / 10817 while disconnected, 10816 / 10818 without a transaction. A commit that
  // fails ends the transaction (rolled back when it was not finished) before the error goes
  // on.
  void Commit(bool doFlush) override;
  void Rollback() override;
  void ReleaseLocks() override;
  void ClearPageCache() override;

  // The database object the session holds (nullptr when none).
  std::shared_ptr<TACRDatabaseData> GetDatabaseData() const;

  // The session's open cursors: a transaction saves their state at its start and puts it
  // back at rollback. Cursors attach when they open and detach when they close.
  void AttachCursor(TACRLocalCursor& cursor);
  void DetachCursor(TACRLocalCursor& cursor);
  void SaveCursorStates();
  void RestoreCursorStates();

 private:
  void Connect();
  void Disconnect();
  // Drops the transaction: rolled back first unless it finished; errors of that rollback are
  // swallowed only when `quiet`.
  void EndTransaction(bool quiet);
  // The held object, taking the registry's (found, else created) when none is held.
  TACRDatabaseData& HeldOrRegistered();
  // Runs `ask` on the held object, or on the registry's for the moment of the call (one
  // made for it is let go after).
  template <typename Ask>
  auto Probe(Ask ask);

  std::shared_ptr<TACRDatabaseData> DatabaseData;
  bool Connected = false;
  std::unique_ptr<TACRTransactionHost> TransactionHost;
  std::unique_ptr<TACRTransaction> Transaction;
  mutable std::mutex CursorsSync;
  std::vector<TACRLocalCursor*> Cursors;
};

}  // namespace acr
