// Internal files: the database's own bookkeeping kept as byte sequences in chains of pages.
// TACRInternalDBFile reads and writes a whole file through the page cache for one session (its
// changes show when that session commits); TACRInternalLockedDBFile reads and writes bytes
// straight in the file and offers byte locks on its content, for state shared between
// processes. Threading: an object belongs to one owner; the page cache and the byte locks do
// the sharing.
//
// A chain is linked by NextPageNo (-1 ends it); every page has the file's type; the first
// page's owner is the file's owner. The first page's data area starts with
//   0 "ACSF", 4 u32 Size (content bytes), 8 u8 0, 9 three reserved bytes
// and content byte P lies on chain page (P + 12) div PageDataSize at data offset
// (P + 12) mod PageDataSize. A chain is never trusted further than the file's page count: a
// size that needs more pages, a link out of the file, a cycle or a chain too short or too long
// raise the engine's error. So does a page that is not the file's: another type on any page,
// or on the first page no "ACSF" or another owner than the opener named. An empty file is a
// first page with Size 0, never a page of zeros.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/ACRMemory.h"
#include "engine/tables/ACRPageManager.h"

namespace acr {

class TACRDiskPageManager;

inline constexpr int32_t kInternalFileHeaderSize = 12;
// An opener that names no owner: the first page's owner is not checked.
inline constexpr int32_t kAnyOwner = INT32_MIN;
// Pages a file of this many content bytes needs.
int64_t InternalFilePageCount(int64_t size, int32_t pageDataSize);

class TACRInternalDBFile {
 public:
  TACRInternalDBFile(TACRPageManager& pageManager, TACRPageValidate validate, uint16_t fileType);

  void CreateFile(int32_t sessionID, int32_t ownerID);
  // `owner`: the owner the first page must carry (kAnyOwner: not checked).
  void Open(int32_t firstPageNo, bool cached, int32_t owner = kAnyOwner);
  void ReadFile(int32_t sessionID);
  // The next read takes a cached file from its pages again (its content was changed for a
  // unit that was rolled back).
  void ForgetContent() { loaded_ = false; }
  // A content buffer of count bytes for the caller to fill (not cleared).
  void SetSize(int32_t count);
  void WriteFile(int32_t sessionID);
  void EmptyFile(int32_t sessionID);
  void DeleteFile(int32_t sessionID, int32_t firstPageNo);

  int32_t FirstPageNo = -1;
  // Every read takes the chain's pages from the store again, whatever the change stamp says
  // (for a file whose every change by another process must be seen).
  bool ReadFromStore = false;
  int32_t Size() const { return size_; }
  uint8_t* Data() { return content_.as<uint8_t>(); }
  const std::vector<int32_t>& PageList() const { return pages_; }

 private:
  void CheckOpen(const char* operation) const;
  // The next link of a chain page, checked against the file.
  int32_t NextLink(const TACRPage* page, int32_t pageCount) const;
  // Raises the engine's error for a page that is not this file's: its type; on the first page
  // also the file's signature and owner (which `chainOwner` takes); on a later page an owner
  // other than none or the first page's (the first page of another structure's chain).
  void CheckChainPage(const TACRPage* page, bool first, int32_t& chainOwner) const;
  // The pages the size on the first page needs; 0 when the size is none the file could hold.
  int64_t NeededPages(const TACRPage* first, int32_t pageCount) const;
  // The chain from `firstPageNo`, walked whole before the caller changes any of it. A page that
  // is not this file's (CheckChainPage; `wholeFirst`: the first page's signature and owner
  // too), a link out of the file or back into the chain, and one past the pages the first
  // page's size needs (run into another structure's chain, whose pages would go with this
  // file's) raise the engine's error.
  std::vector<int32_t> OwnChain(int32_t sessionID, int32_t firstPageNo, bool wholeFirst);

  TACRPageManager& pm_;
  TACRPageValidate validate_;
  uint16_t file_type_;
  int32_t owner_ = kAnyOwner;
  bool cached_ = false;
  bool loaded_ = false;
  uint32_t loaded_stamp_ = 0;  // the change stamp when a cached file with a change check was read
  int32_t size_ = 0;
  TACRMemoryBlock content_;
  std::vector<int32_t> pages_;
};

class TACRInternalLockedDBFile {
 public:
  TACRInternalLockedDBFile(TACRDiskPageManager& pageManager, uint16_t fileType);

  void CreateInternalFile(int64_t size, int32_t ownerID);
  // The chain is walked under the file's mutex, shared; a caller that holds the mutex
  // exclusively already (`mutexHeld`) walks it under that.
  bool OpenInternalFile(int32_t firstPageNo, bool mutexHeld = false);
  void DeleteFile();
  // The pages of a file this object created go back at once (the work it was made for
  // failed before its unit could reach it).
  void GiveBack() noexcept;
  // Content transfers; an encrypted file must be read back with the position and count it was
  // written with.
  void DirectReadBuffer(void* buffer, int32_t count, int64_t position);
  void DirectWriteBuffer(const void* buffer, int32_t count, int64_t position);
  bool LockFile(bool exclusive);
  bool UnlockFile(bool exclusive);
  bool LockFileWait(int64_t timeoutMs, int32_t pauseMs);
  bool UnlockFileWait(int64_t timeoutMs, int32_t pauseMs);
  bool LockByte(int64_t position);
  bool UnlockByte(int64_t position);
  bool IsByteLocked(int64_t position);
  // `ownPosition` (when not -1): this handle's lock on that byte is not counted.
  // `writersOnly`: shared locks are not counted.
  bool IsRegionLocked(int64_t position, int32_t count, int64_t ownPosition = -1, bool writersOnly = false);
  // Where the bytes position .. position + count - 1 lie in the database file when they lie
  // in one piece (in one page), else -1.
  int64_t RegionOffset(int64_t position, int32_t count);

  int32_t FirstPageNo = -1;
  int64_t Size() const { return size_; }
  const std::vector<int32_t>& PageList() const { return pages_; }

 private:
  struct Piece {
    int64_t FileOffset;
    int32_t Count;
  };
  void CheckOpen(const char* operation) const;
  // The file ranges of content bytes position .. position + count - 1, after the range checks
  // with the caller's three codes.
  std::vector<Piece> Pieces(int64_t position, int32_t count, const int32_t codes[3]);
  int64_t ByteOffset(int64_t position, int32_t code, bool mustBeInside);
  void WalkChain();
  void GiveBackPages(const std::vector<int32_t>& pages) noexcept;

  TACRDiskPageManager& pm_;
  uint16_t file_type_;
  int64_t size_ = 0;
  std::vector<int32_t> pages_;
};

}  // namespace acr
