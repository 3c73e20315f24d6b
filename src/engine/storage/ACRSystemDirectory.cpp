/*
 * Keeps a list of ids and first pages in memory, mirrored in one internal file at a fixed page,
 * and hands out session slots by locking single bytes of another file. AddFile changes only the
 * list; nothing reaches the file until Save. Creation therefore makes the directory first, to
 * claim its page, and saves it last, when the other first pages are known. The slot methods need
 * OpenFile first, because CreateFile keeps no file open.
 */
#include "engine/storage/ACRSystemDirectory.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/storage/ACRDiskPageManager.h"
#include "engine/storage/ACRStoredInts.h"
#include "engine/storage/ACRTableListFile.h"

namespace acr {

TACRSystemDirectory::TACRSystemDirectory(TACRPageManager& pageManager)
    : file_(pageManager, {}, PageTypeIDFileSystemDirectory) {}

void TACRSystemDirectory::Initialize() {
  file_.CreateFile(kSystemSessionID, kOwnerSystemDirectory);
  // Load opens this fixed page without searching, so a directory that began elsewhere could not be
  // found again.
  if (file_.FirstPageNo != kSystemDirectoryPageNo) RaiseACR(30392, kSystemDirectoryPageNo, file_.FirstPageNo);
  entries_.clear();
}

void TACRSystemDirectory::Load() {
  file_.Open(kSystemDirectoryPageNo, true, kOwnerSystemDirectory);
  file_.ReadFile(kSystemSessionID);
  // The division drops a partial entry at the end: 13 bytes give 2 entries and ignore 3 bytes,
  // while 9 bytes give 1 and raise.
  const int32_t count = file_.Size() / kSystemDirectoryEntrySize;
  if (count < 2) RaiseACR(10633, count, kSystemDirectoryPageNo);
  entries_.clear();
  const uint8_t* p = file_.Data();
  for (int32_t i = 0; i < count; ++i, p += kSystemDirectoryEntrySize)
    entries_.push_back({p[0], GetStored<int32_t>(p + 1)});
}

void TACRSystemDirectory::Save() {
  // Sized before the pointer is taken, so the loop has room for each entry: two entries need 10
  // bytes, the second starting at byte 5.
  file_.SetSize(static_cast<int32_t>(entries_.size()) * kSystemDirectoryEntrySize);
  uint8_t* p = file_.Data();
  for (const Entry& e : entries_) {
    p[0] = e.SystemFileID;
    PutStored<int32_t>(p + 1, e.FirstPageNo);
    p += kSystemDirectoryEntrySize;
  }
  file_.WriteFile(kSystemSessionID);
}

void TACRSystemDirectory::AddFile(uint8_t id, int32_t firstPageNo) { entries_.push_back({id, firstPageNo}); }

int32_t TACRSystemDirectory::FindFile(uint8_t id) const {
  for (const Entry& e : entries_)
    if (e.SystemFileID == id) return e.FirstPageNo;
  return -1;
}

TACRActiveSessionsFile::TACRActiveSessionsFile(TACRDiskPageManager& pageManager, const TACRLockParams& lockParams)
    : pm_(pageManager), lock_params_(lockParams) {}

int32_t TACRActiveSessionsFile::CreateFile(int32_t maxSessionCount) {
  TACRInternalLockedDBFile f(pm_, PageTypeIDActiveSessionList);
  f.CreateInternalFile(maxSessionCount, kOwnerSessionList);
  return f.FirstPageNo;
}

void TACRActiveSessionsFile::OpenFile(int32_t firstPageNo) {
  file_ = std::make_unique<TACRInternalLockedDBFile>(pm_, PageTypeIDActiveSessionList);
  file_->OpenInternalFile(firstPageNo);
}

int32_t TACRActiveSessionsFile::ConnectSession() {
  const int64_t n = SlotCount();
  // A slot that cannot be locked is passed over, so the lowest free number wins. With no file open
  // n is 0 and the call raises.
  for (int64_t s = 0; s < n; ++s)
    if (file_->LockByte(s)) return static_cast<int32_t>(s);
  RaiseACR(10842, n);
}

void TACRActiveSessionsFile::DisconnectSession(int32_t slot) {
  // The unlock is the last condition, so it runs only for an open file and a slot in range, and
  // its failure raises the same error.
  if (!file_ || slot < 0 || slot >= SlotCount() || !file_->UnlockByte(slot)) RaiseACR(20095);
}

bool TACRActiveSessionsFile::IsSlotLocked(int32_t slot) {
  return file_ && slot >= 0 && slot < SlotCount() && file_->IsByteLocked(slot);
}

int32_t CreateSystemFiles(TACRDiskPageManager& pm, int32_t maxSessionCount) {
  TACRSystemDirectory directory(pm);
  directory.Initialize();
  TACRActiveSessionsFile sessions(pm, pm.LockParams);
  directory.AddFile(kSystemFileSessions, sessions.CreateFile(maxSessionCount));
  TACRTableListFile tableList(pm);
  const int32_t tableListPage = tableList.CreateFile();
  directory.AddFile(kSystemFileTableList, tableListPage);
  directory.Save();
  return tableListPage;
}

}  // namespace acr
