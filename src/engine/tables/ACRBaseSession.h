// The abstract session: one connection to a database, as the table core and the storage
// layer see it. The local session of the component layer implements it.
// A session is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/ACRCompression.h"
#include "engine/foundation/ACRCryptoInfo.h"
#include "engine/tables/ACRConnectParams.h"

namespace acr {

class TACRStream;
class TACRTransaction;

class TACRSessionNamedObject {
 public:
  explicit TACRSessionNamedObject(std::string name) : Name(std::move(name)) {}
  virtual ~TACRSessionNamedObject() = default;
  std::string Name;
};

// The last value the session took from the sequence of that name.
class TACRSessionNamedObjectSequenceValue final : public TACRSessionNamedObject {
 public:
  TACRSessionNamedObjectSequenceValue(std::string name, int64_t value)
      : TACRSessionNamedObject(std::move(name)), Value(value) {}
  int64_t Value;
};

class TACRBaseSession {
 public:
  TACRBaseSession() = default;
  // Wipes the password texts and the crypto settings before they go.
  virtual ~TACRBaseSession();
  TACRBaseSession(const TACRBaseSession&) = delete;
  TACRBaseSession& operator=(const TACRBaseSession&) = delete;

  // Attach to or detach from the database data; detaching rolls back an open transaction.
  virtual bool GetConnected() = 0;
  virtual void SetConnected(bool value) = 0;
  virtual void CreateDatabase();      // base: 10888 "Error - operation is not supported"
  virtual void ReservedOperation1();  // base: 10889
  virtual void ReservedOperation2(const std::string& text);  // base: 10890
  virtual void FlushBuffers() = 0;
  virtual double GetDatabaseVersion() = 0;
  virtual int32_t GetPageCount() = 0;
  virtual int32_t GetFreePageCount() = 0;
  virtual bool IsEncrypted() = 0;
  virtual bool GetCryptoFlag() = 0;
  virtual bool IsPasswordValid() = 0;
  virtual bool DatabaseExists() = 0;
  virtual void GetTablesList(std::vector<std::string>& list) = 0;
  virtual bool TableExists(const std::string& tableName) = 0;
  virtual void LoadDatabaseFromStream(TACRStream& stream) = 0;
  // The options go to the in-memory database's table streams unchanged.
  virtual void SaveDatabaseToStream(TACRStream& stream, TCompressionAlgorithm algorithm, uint8_t mode,
                                    int32_t headerValue) = 0;
  // Writes the host file followed by the database file to newFileName.
  virtual void AppendDatabaseToFile(const std::string& hostFileName, const std::string& newFileName) = 0;
  virtual void TruncateAtDatabase(const std::string& fileName) = 0;
  virtual bool IsDatabaseFile(const std::string& fileName) = 0;
  virtual bool InTransaction() = 0;
  // The session's open transaction, through which a table it first writes inside it is
  // locked for the transaction; nullptr when none (or the session keeps none of its own).
  virtual TACRTransaction* CurrentTransaction() { return nullptr; }
  virtual void StartTransaction() = 0;
  virtual void Commit(bool doFlush) = 0;
  virtual void Rollback() = 0;
  virtual void ReservedOperation3(int32_t a, int32_t b);  // nothing
  virtual void ReservedOperation4();                      // nothing
  virtual void ReleaseLocks();                            // nothing
  virtual void ClearPageCache();                          // nothing

  // The first named object of exactly that name (case-sensitive), or nullptr.
  TACRSessionNamedObject* FindNamedObject(const std::string& name) const;
  // Sets the value of that sequence's object, adding the object when it is missing.
  void SetSequenceValue(const std::string& name, int64_t value);

  std::vector<std::unique_ptr<TACRSessionNamedObject>> NamedObjects;
  int32_t SessionID = -1;
  std::string DatabaseName;
  std::string DatabaseFileName;
  std::u16string DatabaseFileNameUnicode;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool DeferDurability = false;  // see TACRConnectParams
  bool Temporary = false;
  bool InMemory = false;
  int32_t MaxSessionCount = 367;
  int32_t PageSize = 4096;
  int32_t ExtentPageCount = 8;
  int32_t RandomSearchRetryCount = 10;
  int32_t MaxSessionPages = kDefaultMaxSessionPages;
  int32_t MaxCachedPages = kDefaultMaxCachedPages;
  int32_t RetryCount = 20000;
  int32_t Delay = 16;
  TACRCryptoInfo CryptoInfo;
  TACRConnectParams ConnectParams;
};

}  // namespace acr
