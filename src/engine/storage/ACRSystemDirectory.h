// The system directory (always at page 3: which page each system file starts at) and the
// session-slot file (one byte per connection, used only as a lock position: a process keeps
// the byte of each of its sessions locked). Creating and opening a database's system files
// in their order. Threading: used under the database's own lock, one session at a time; the
// slot bytes are the sharing between processes.
//
// System directory content: entries of 5 bytes, packed: u8 SystemFileID, u32 first page.
// Ids: 1 the table list, 2 the session-slot file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/ACRDatabaseFile.h"
#include "engine/storage/ACRInternalDBFile.h"

namespace acr {

class TACRDiskPageManager;

inline constexpr uint8_t kSystemFileTableList = 1;
inline constexpr uint8_t kSystemFileSessions = 2;
inline constexpr int32_t kSystemDirectoryEntrySize = 5;

class TACRSystemDirectory {
 public:
  explicit TACRSystemDirectory(TACRPageManager& pageManager);

  // Creates the directory's file, which must start at page 3 (30392).
  void Initialize();
  // Reads the directory at page 3; fewer than two entries raise 10633.
  void Load();
  void Save();
  void AddFile(uint8_t id, int32_t firstPageNo);
  // First page of the first entry with that id, -1 when none.
  int32_t FindFile(uint8_t id) const;

  struct Entry {
    uint8_t SystemFileID;
    int32_t FirstPageNo;
  };
  const std::vector<Entry>& Entries() const { return entries_; }
  int32_t ContentSize() const { return file_.Size(); }

 private:
  TACRInternalDBFile file_;
  std::vector<Entry> entries_;
};

class TACRActiveSessionsFile {
 public:
  TACRActiveSessionsFile(TACRDiskPageManager& pageManager, const TACRLockParams& lockParams);

  // A new file of maxSessionCount bytes; its first page.
  int32_t CreateFile(int32_t maxSessionCount);
  // Keeps the file open; a file whose chain could not be walked has no slots.
  void OpenFile(int32_t firstPageNo);
  // Locks the first free slot byte and returns its number; none: 10842.
  int32_t ConnectSession();
  void DisconnectSession(int32_t slot);
  int64_t SlotCount() const { return file_ ? file_->Size() : 0; }
  int32_t FirstPageNo() const { return file_ ? file_->FirstPageNo : -1; }
  // Whether any handle (this one included) holds the slot's byte.
  bool IsSlotLocked(int32_t slot);

 private:
  TACRDiskPageManager& pm_;
  TACRLockParams lock_params_;
  std::unique_ptr<TACRInternalLockedDBFile> file_;
};

// The system files of a new database in their order: the directory at page 3, the
// session-slot file (id 2), the table list (id 1), the directory saved. Runs under the system
// session; the caller commits it. Returns the table list's first page.
int32_t CreateSystemFiles(TACRDiskPageManager& pm, int32_t maxSessionCount);

}  // namespace acr
