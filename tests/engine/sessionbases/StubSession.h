// Test double: a session whose abstract operations do nothing.
#pragma once

#include <string>
#include <vector>

#include "engine/tables/ACRBaseSession.h"

namespace acr::test {

// Gives fixed answers (false, 0 or nothing) so that code inherited from the base can be tested
// without a database; the one positive answer is IsPasswordValid.
class StubSession : public TACRBaseSession {
 public:
  bool GetConnected() override { return false; }
  void SetConnected(bool) override {}
  void FlushBuffers() override {}
  double GetDatabaseVersion() override { return 0; }
  int32_t GetPageCount() override { return 0; }
  int32_t GetFreePageCount() override { return 0; }
  bool IsEncrypted() override { return false; }
  bool GetCryptoFlag() override { return false; }
  bool IsPasswordValid() override { return true; }
  bool DatabaseExists() override { return false; }
  // The caller's list is left as it was, neither filled nor cleared.
  void GetTablesList(std::vector<std::string>&) override {}
  bool TableExists(const std::string&) override { return false; }
  void LoadDatabaseFromStream(TACRStream&) override {}
  void SaveDatabaseToStream(TACRStream&, TCompressionAlgorithm, uint8_t, int32_t) override {}
  void AppendDatabaseToFile(const std::string&, const std::string&) override {}
  void TruncateAtDatabase(const std::string&) override {}
  bool IsDatabaseFile(const std::string&) override { return false; }
  // Reports the field below, which a test sets directly: StartTransaction, Commit and Rollback do
  // not touch it, so calling them never changes this answer.
  bool InTransaction() override { return inTransaction; }
  void StartTransaction() override {}
  void Commit(bool) override {}
  void Rollback() override {}

  bool inTransaction = false;  // what InTransaction answers
};

}  // namespace acr::test
