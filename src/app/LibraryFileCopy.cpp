/*
 * Backup copies are made by reading the whole database file into memory under a shared table lock,
 * then writing the target once the lock is released and the database closed, while the check for a
 * usable library opens the file as the folder store and turns any standard exception into a text.
 */
#include "app/LibraryFileCopy.h"

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "app/EngineLibrary.h"
#include "engine/components/ACRDatabase.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/components/ACRLocalSession.h"
#include "platform/TextFile.h"

namespace app {

namespace {

// The engine's codes for a table lock that cannot be taken or given back.
constexpr int32_t kLockCode = 10533;
constexpr int32_t kUnlockCode = 10534;

}  // namespace

EngineLibraryFiles::EngineLibraryFiles(std::string table, int32_t lockRetries, int32_t lockDelayMs)
    : table_(std::move(table)), lockRetries_(lockRetries), lockDelayMs_(lockDelayMs) {}

void EngineLibraryFiles::CopyDatabase(const std::string& source, const std::string& target) {
  acr::TACRDatabase db;
  db.SetDatabaseFileName(source);
  db.LockParams.SetRetryCount(lockRetries_);
  db.LockParams.SetDelay(lockDelayMs_);
  db.Open();
  std::optional<std::string> bytes;
  {
    acr::TACRLocalCursor cursor;
    cursor.Session = db.Handle();
    cursor.TableName = table_;
    cursor.Open();
    cursor.LockTableShared(kLockCode);
    try {
      // The bytes come from the file and not through the cursor, so buffered changes have to be
      // flushed first, with the lock already held.
      db.Handle()->FlushBuffers();
      bytes = platform::ReadFileBytes(source);
    } catch (...) {
      // The lock is given back before the original error goes on to the caller.
      cursor.TryUnlockTableShared();
      throw;
    }
    cursor.UnlockTableShared(kUnlockCode);
    cursor.Close();
  }
  db.Close();
  // The target has not been touched yet, so a failed read leaves the previous copy in place.
  if (!bytes) throw std::runtime_error("cannot read " + source);
  if (!platform::WriteFileAtomic(target, *bytes)) throw std::runtime_error("cannot write " + target);
}

std::string EngineLibraryFiles::LibraryProblem(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return "找不到文件 " + path;
  try {
    // The rows are discarded; what counts is whether reading them throws.
    OpenFolderStore(path)->AllRows();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace app
