// The library database file through the engine, for backup and restore: a
// copy is read while the engine's shared lock on the library table keeps
// every writer (of this process or another) out, after a hot journal left
// by a crash has been rolled back by the open and the buffers are flushed,
// so the copy holds every commit and nothing half-written. The copy replaces
// its target through a temporary file and a rename.
// Main thread only (it waits for the lock on the calling thread).
#pragma once

#include <cstdint>
#include <string>

#include "app/LibraryTransfer.h"

namespace app {

class EngineLibraryFiles : public LibraryFiles {
 public:
  // `table` is the table whose lock keeps writers out while the file is
  // read; `lockRetries` and `lockDelayMs` bound the wait for that lock.
  explicit EngineLibraryFiles(std::string table = "Folder", int32_t lockRetries = 500, int32_t lockDelayMs = 10);

  void CopyDatabase(const std::string& source, const std::string& target) override;
  // Opened as the library store (never created) and every row read.
  std::string LibraryProblem(const std::string& path) override;

 private:
  std::string table_;
  int32_t lockRetries_;
  int32_t lockDelayMs_;
};

}  // namespace app
