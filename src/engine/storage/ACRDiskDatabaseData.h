// The shared object of a database held in one disk file: opens the file when its first
// session connects and closes it after the last, hands out session numbers (session slots
// shared between processes, or in-process numbers when exclusive), creates new database
// files, answers questions about a file without keeping it open, and reads the table list
// under the tables lock byte. Threading: the base's re-entrant lock guards the session list;
// the file's lock bytes are the sharing between processes.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/ACRDiskPageManager.h"
#include "engine/storage/ACRSystemDirectory.h"
#include "engine/storage/ACRTableListFile.h"
#include "engine/storage/ACRTableLocksManager.h"
#include "engine/tables/ACRConnectParams.h"
#include "engine/tables/ACRDatabaseData.h"

namespace acr {

inline constexpr int32_t kMaxInProcessSessions = 1000000;

class TACRDiskDatabaseData : public TACRDatabaseData {
 public:
  TACRDiskDatabaseData() = default;
  // Closes a file still open (the close step is CloseFile; a destructor cannot raise).
  ~TACRDiskDatabaseData() override;

  // The session's ConnectParams name the file; its SessionID is set.
  void ConnectSession(TACRBaseSession& session) override;
  void DisconnectSession(TACRBaseSession& session) override;
  void GetTablesList(std::vector<std::string>& list) override;
  bool TableExists(const std::string& name) override;
  void LoadFromStream(TACRStream& stream) override;  // 11668
  void SaveToStream(TACRStream& stream) override;    // 11669
  // A new database file with its system files, left closed.
  void CreateDatabase(const TACRConnectParams& params);
  std::shared_ptr<TACRTableData> CreateTableData(TACRCursor& cursor) override;
  void FlushBuffers() override;
  // Probes: the open file, or the file named by `Params` opened read-only for the answer.
  double GetDatabaseVersion() override;
  int32_t GetPageCount() override;
  int32_t GetFreePageCount() override;  // 0 while the file is not open
  bool IsEncrypted() override;
  bool GetCryptoFlag() override;
  bool IsPasswordValid() override;
  void AppendDatabaseToFile(const std::string& hostFileName, const std::string& newFileName) override;
  void TruncateAtDatabase(const std::string& fileName) override;
  bool IsDatabaseFile(const std::string& fileName) override;
  bool LockTable(const std::string& tableName, int32_t sessionID, uint8_t mode) override;
  bool UnlockTable(const std::string& tableName, int32_t sessionID) override;
  void ReleaseSessionLocks(int32_t sessionID) override;

  void OpenFile(TACRConnectParams& params);
  void CloseFile();
  bool IsOpen() const { return PageManager_ != nullptr; }
  // The table's entry under the shared tables lock byte; false when it is not listed.
  bool FindTableEntry(const std::string& tableName, TACRTableListEntry& entry, int32_t lockCode = 10614,
                      int32_t unlockCode = 10615);
  // The tables lock byte with the lock retries; a failure raises `code`.
  void LockTablesByte(bool exclusive, int32_t code);
  void UnlockTablesByte(bool exclusive, int32_t code);
  TACRDiskPageManager* DiskPageManager() const { return PageManager_.get(); }
  TACRTableListFile* TableList() const { return TableList_.get(); }
  TACRTableLocksManager* TableLocksManager() const { return TableLocks_.get(); }

  // What the probes open when the file is closed (also the connect parameters last used).
  TACRConnectParams Params;
  TACRLockParams LockParams;
  int32_t MaxSessionCount = 0;
  int32_t PageSize = 0;
  int32_t ExtentPageCount = 0;
  int32_t RandomSearchRetryCount = 10;
  TACRCryptoInfo CryptoInfo;
  // Counts the writes of the tables' sequences and index roots through this handle: another
  // object of a table on the same handle (whose commits are not outside changes to it) reads
  // them again after one.
  std::atomic<uint64_t> MostUpdatedWrites{0};

 private:
  // The open tables forget the session's locks (of the named table, or of all) before they go
  // at once.
  void ForgetSessionLocks(int32_t sessionID, const std::string* tableName);
  // Runs `answer` over the open page manager, or over one opened read-only for it.
  template <class F>
  auto Probe(F answer);
  // The table list read under the shared tables lock byte, and under TableListReads: the
  // byte is shared by every session of this process, but the list object is refreshed in
  // place, so two of them must not read it at once. `read` asks the list through one of its
  // readers, which reads it from the file first.
  template <class F>
  auto UnderSharedTablesLock(int32_t lockCode, int32_t unlockCode, F read);
  std::mutex TableListReads;

  std::unique_ptr<TACRDiskPageManager> PageManager_;
  std::unique_ptr<TACRSystemDirectory> Directory_;
  std::unique_ptr<TACRActiveSessionsFile> Sessions_;
  std::unique_ptr<TACRTableListFile> TableList_;
  std::unique_ptr<TACRTableLocksManager> TableLocks_;
};

}  // namespace acr
