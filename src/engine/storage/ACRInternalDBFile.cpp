#include "engine/storage/ACRInternalDBFile.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "engine/foundation/ACRCrypto.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/storage/ACRDiskPageManager.h"

namespace acr {
namespace {

constexpr char kFileSignature[4] = {'A', 'C', 'S', 'F'};

// A page of the cache held for the scope; released on every way out.
class HeldPage {
 public:
  HeldPage(TACRPageManager& pm, TACRPage* page) : pm_(pm), page_(page) {}
  ~HeldPage() {
    if (page_ != nullptr) pm_.ReleasePage(page_);
  }
  HeldPage(const HeldPage&) = delete;
  HeldPage& operator=(const HeldPage&) = delete;
  TACRPage* operator->() const { return page_; }
  TACRPage* get() const { return page_; }

 private:
  TACRPageManager& pm_;
  TACRPage* page_;
};

// Stored signature bytes for a message: as they are when printable, else in hex.
std::string SignatureText(const uint8_t* bytes) {
  if (std::all_of(bytes, bytes + 4, [](uint8_t b) { return b >= 0x20 && b <= 0x7E; }))
    return std::string(reinterpret_cast<const char*>(bytes), 4);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (int i = 0; i < 4; ++i) hex += {kHex[bytes[i] >> 4], kHex[bytes[i] & 15]};
  return hex;
}

void WriteFileHeader(uint8_t* data, uint32_t size) {
  std::memcpy(data, kFileSignature, 4);
  std::memcpy(data + 4, &size, 4);
  std::memset(data + 8, 0, 4);
}

}  // namespace

int64_t InternalFilePageCount(int64_t size, int32_t pageDataSize) {
  return (size + kInternalFileHeaderSize + pageDataSize - 1) / pageDataSize;
}

// ---- TACRInternalDBFile --------------------------------------------------------------------

TACRInternalDBFile::TACRInternalDBFile(TACRPageManager& pageManager, TACRPageValidate validate, uint16_t fileType)
    : pm_(pageManager), validate_(std::move(validate)), file_type_(fileType) {}

void TACRInternalDBFile::CheckOpen(const char* operation) const {
  if (FirstPageNo < 0) RaiseACR(30389, operation);
}

int32_t TACRInternalDBFile::NextLink(const TACRPage* page, int32_t pageCount) const {
  const int32_t next = ReadDiskPageHeader(page->Buffer).NextPageNo;
  if (next != -1 && (next < 0 || next >= pageCount)) RaiseACR(40010, int{file_type_}, page->PageNo);
  return next;
}

void TACRInternalDBFile::CheckChainPage(const TACRPage* page, bool first, int32_t& chainOwner) const {
  const TACRDiskPageHeader h = ReadDiskPageHeader(page->Buffer);
  if (h.PageType != file_type_) RaiseACR(10643, int{h.PageType}, int{file_type_}, page->PageNo);
  if (!first) {
    // Pages after the first are added unclaimed; one that carries another owner is the first
    // page of another structure's file, which a write through this chain would overwrite.
    if (h.OwnerID != kOwnerNone && h.OwnerID != chainOwner) RaiseACR(40010, int{file_type_}, page->PageNo);
    return;
  }
  if (std::memcmp(page->GetData(), kFileSignature, 4) != 0)
    RaiseACR(10644, SignatureText(page->GetData()), std::string(kFileSignature, 4));
  if (owner_ != kAnyOwner && h.OwnerID != owner_) RaiseACR(40010, int{file_type_}, page->PageNo);
  chainOwner = h.OwnerID;
}

int64_t TACRInternalDBFile::NeededPages(const TACRPage* first, int32_t pageCount) const {
  uint32_t stored;
  std::memcpy(&stored, first->GetData() + 4, 4);
  if (static_cast<int32_t>(stored) < 1) return 1;
  const int64_t needed = InternalFilePageCount(stored, pm_.PageDataSize);
  return stored > INT32_MAX || needed > pageCount ? 0 : needed;
}

void TACRInternalDBFile::CreateFile(int32_t sessionID, int32_t ownerID) {
  HeldPage page(pm_, pm_.AddPage(sessionID));
  FirstPageNo = page->PageNo;
  owner_ = ownerID;
  SetPageType(page->Buffer, file_type_);
  SetOwnerID(page->Buffer, ownerID);
  SetNextPageNo(page->Buffer, -1);
  WriteFileHeader(page->GetData(), 0);
  pages_.assign(1, FirstPageNo);
  content_ = TACRMemoryBlock();
  size_ = 0;
  loaded_ = false;
}

void TACRInternalDBFile::Open(int32_t firstPageNo, bool cached, int32_t owner) {
  if (firstPageNo < kSystemDirectoryPageNo) RaiseACR(10698, int{file_type_}, firstPageNo);
  FirstPageNo = firstPageNo;
  owner_ = owner;
  cached_ = cached;
  loaded_ = false;
  pages_.assign(1, firstPageNo);
  content_ = TACRMemoryBlock();
  size_ = 0;
}

void TACRInternalDBFile::ReadFile(int32_t sessionID) {
  CheckOpen("ReadFile");
  // A cached file is read again only when its change check says another writer may have
  // changed it since.
  if (cached_ && loaded_ && (!validate_ || !validate_(loaded_stamp_))) return;
  if (validate_) loaded_stamp_ = pm_.StampForRead(&validate_);
  pages_.clear();
  content_ = TACRMemoryBlock();
  size_ = 0;
  // The page count bounds what the file's size and links may name (a damaged chain is refused,
  // not followed). The count this handle read last is asked first, the file's own only when
  // that one would refuse (the file may have grown since): a file read under a held stamp
  // (a change's, or a read lock's) reads no header for it.
  int32_t pageCount = pm_.KnownPageCount();
  bool current = false;
  const auto within = [&](int64_t no) {
    if (no >= pageCount && !current) {
      pageCount = pm_.GetPageCount();
      current = true;
    }
    return no < pageCount;
  };
  const int32_t dataSize = pm_.PageDataSize;
  int32_t pageNo = FirstPageNo;
  int32_t chainOwner = kOwnerNone;
  int64_t size = 0, read = 0, needed = 1;
  // The chain ends where its size does: one that runs on has run into another file's chain
  // (a damaged link), whose pages a write of this file would take over.
  while (pageNo != -1) {
    if (static_cast<int64_t>(pages_.size()) >= needed) RaiseACR(40010, int{file_type_}, pageNo);
    HeldPage page(pm_, ReadFromStore ? pm_.GetPageFromStore(sessionID, pageNo)
                                     : pm_.GetPage(sessionID, pageNo, validate_));
    pages_.push_back(pageNo);
    CheckChainPage(page.get(), pages_.size() == 1, chainOwner);
    int32_t skip = 0;
    if (pages_.size() == 1) {
      uint32_t stored;
      std::memcpy(&stored, page->GetData() + 4, 4);
      if (static_cast<int32_t>(stored) < 1) {
        if (ReadDiskPageHeader(page->Buffer).NextPageNo != -1) RaiseACR(40010, int{file_type_}, pageNo);
        break;
      }
      // Nothing is allocated for a size the file's pages could not hold.
      needed = InternalFilePageCount(stored, dataSize);
      if (stored > INT32_MAX || !within(needed - 1)) RaiseACR(40013, int64_t{stored});
      size = stored;
      content_ = TACRMemoryBlock::Get(size);
      skip = kInternalFileHeaderSize;
    }
    const int64_t n = std::min<int64_t>(dataSize - skip, size - read);
    std::memcpy(content_.as<uint8_t>() + read, page->GetData() + skip, static_cast<size_t>(n));
    read += n;
    within(ReadDiskPageHeader(page->Buffer).NextPageNo);
    pageNo = NextLink(page.get(), pageCount);
    if (read == size) {
      if (pageNo != -1) RaiseACR(40010, int{file_type_}, pageNo);
      break;
    }
  }
  if (read != size) {
    content_ = TACRMemoryBlock();
    RaiseACR(10663, size, read);
  }
  size_ = static_cast<int32_t>(size);
  loaded_ = true;
}

void TACRInternalDBFile::SetSize(int32_t count) {
  content_ = count > 0 ? TACRMemoryBlock::Get(count) : TACRMemoryBlock();
  size_ = std::max(count, 0);
}

void TACRInternalDBFile::WriteFile(int32_t sessionID) {
  CheckOpen("WriteFile");
  if (size_ == 0) {
    EmptyFile(sessionID);
    return;
  }
  const int32_t dataSize = pm_.PageDataSize;
  const uint8_t* src = content_.as<uint8_t>();
  int64_t written = 0;
  std::vector<int32_t> chain;
  TACRPage* last = nullptr;  // a page added beyond the listed ones, held
  auto fill = [&](TACRPage* page, bool first) {
    int32_t off = 0;
    if (first) {
      WriteFileHeader(page->GetData(), static_cast<uint32_t>(size_));
      off = kInternalFileHeaderSize;
    }
    const int64_t n = std::min<int64_t>(dataSize - off, size_ - written);
    std::memcpy(page->GetData() + off, src + written, static_cast<size_t>(n));
    written += n;
  };
  size_t used = 0;
  try {
    for (; used < pages_.size() && written < size_; ++used) {
      HeldPage page(pm_, pm_.GetPage(sessionID, pages_[used], validate_));
      page->Dirty = true;
      fill(page.get(), used == 0);
      chain.push_back(pages_[used]);
      int32_t next = -1;
      if (written < size_) {
        if (used + 1 < pages_.size()) {
          next = pages_[used + 1];
        } else {
          last = pm_.AddPage(sessionID);
          SetPageType(last->Buffer, file_type_);
          next = last->PageNo;
        }
      }
      SetNextPageNo(page->Buffer, next);
    }
    if (written > size_) RaiseACR(10663, size_, written);
    for (size_t i = used; i < pages_.size(); ++i) pm_.FreePage(sessionID, pages_[i]);
    while (last != nullptr) {
      HeldPage page(pm_, last);
      last = nullptr;
      fill(page.get(), false);
      chain.push_back(page->PageNo);
      int32_t next = -1;
      if (written < size_) {
        last = pm_.AddPage(sessionID);
        SetPageType(last->Buffer, file_type_);
        next = last->PageNo;
      }
      SetNextPageNo(page->Buffer, next);
    }
    if (written != size_) RaiseACR(10664, size_, written);
  } catch (...) {
    if (last != nullptr) pm_.ReleasePage(last);
    throw;
  }
  pages_ = std::move(chain);
}

std::vector<int32_t> TACRInternalDBFile::OwnChain(int32_t sessionID, int32_t firstPageNo, bool wholeFirst) {
  const int32_t pageCount = pm_.GetPageCount();
  std::vector<int32_t> chain;
  std::unordered_set<int32_t> seen;
  int32_t chainOwner = kOwnerNone;
  int64_t needed = 0;
  for (int32_t pageNo = firstPageNo; pageNo != -1;) {
    if (pageNo < 0 || pageNo >= pageCount || !seen.insert(pageNo).second ||
        (needed > 0 && static_cast<int64_t>(chain.size()) >= needed))
      RaiseACR(40010, int{file_type_}, pageNo);
    HeldPage page(pm_, pm_.GetPage(sessionID, pageNo, validate_));
    if (!chain.empty()) {
      CheckChainPage(page.get(), false, chainOwner);
    } else if (wholeFirst) {
      CheckChainPage(page.get(), true, chainOwner);
    } else {
      const TACRDiskPageHeader h = ReadDiskPageHeader(page->Buffer);
      if (h.PageType != file_type_) RaiseACR(10643, int{h.PageType}, int{file_type_}, pageNo);
      chainOwner = h.OwnerID;
    }
    if (chain.empty()) needed = NeededPages(page.get(), pageCount);
    chain.push_back(pageNo);
    pageNo = NextLink(page.get(), pageCount);
  }
  return chain;
}

void TACRInternalDBFile::EmptyFile(int32_t sessionID) {
  CheckOpen("EmptyFile");
  pages_.assign(1, FirstPageNo);
  content_ = TACRMemoryBlock();
  size_ = 0;
  const std::vector<int32_t> chain = OwnChain(sessionID, FirstPageNo, true);
  {
    HeldPage page(pm_, pm_.GetPage(sessionID, FirstPageNo, validate_));
    page->Dirty = true;
    SetNextPageNo(page->Buffer, -1);
    SetPageType(page->Buffer, file_type_);
    WriteFileHeader(page->GetData(), 0);
  }
  for (size_t i = 1; i < chain.size(); ++i) pm_.FreePage(sessionID, chain[i]);
}

void TACRInternalDBFile::DeleteFile(int32_t sessionID, int32_t firstPageNo) {
  content_ = TACRMemoryBlock();
  pages_.clear();
  size_ = 0;
  // The first page's signature and owner are not asked for: a damaged file still goes.
  for (const int32_t pageNo : OwnChain(sessionID, firstPageNo, false)) pm_.FreePage(sessionID, pageNo);
  FirstPageNo = -1;
}

// ---- TACRInternalLockedDBFile --------------------------------------------------------------

TACRInternalLockedDBFile::TACRInternalLockedDBFile(TACRDiskPageManager& pageManager, uint16_t fileType)
    : pm_(pageManager), file_type_(fileType) {}

void TACRInternalLockedDBFile::CheckOpen(const char* operation) const {
  if (FirstPageNo < 0) RaiseACR(10642, operation);
}

// The pages are taken first, in the allocations the caller's commit ends (the work that names
// them), and filled straight in the file afterwards, outside any unit.
void TACRInternalLockedDBFile::CreateInternalFile(int64_t size, int32_t ownerID) {
  const int32_t dataSize = pm_.PageDataSize;
  if (size < 0 || size > INT32_MAX) RaiseACR(10645, size);
  const int64_t count = InternalFilePageCount(size, dataSize);
  std::vector<int32_t> pages;
  pages.reserve(static_cast<size_t>(count));
  pm_.BeginAllocationUnit();
  try {
    for (int64_t i = 0; i < count; ++i) {
      const int32_t no = pm_.FreeSpaceManager()->AllocatePage();
      if (no < 0 || no >= pm_.GetPageCount()) RaiseACR(10707, no);
      pages.push_back(no);
    }
    pm_.NoteDirectAllocations();
  } catch (...) {
    pm_.EndAllocationUnit(false);  // puts the pages taken back
    throw;
  }
  pm_.EndAllocationUnit(true);
  TACRMemoryBlock buffer = TACRMemoryBlock::Alloc(pm_.PageSize);
  uint8_t* page = buffer.as<uint8_t>();
  try {
    for (size_t i = 0; i < pages.size(); ++i) {
      const int32_t current = pages[i];
      const int32_t next = i + 1 < pages.size() ? pages[i + 1] : -1;
      std::memset(page, 0, pm_.PageSize);
      if (pm_.IsEncrypted()) FillRandomBuffer(page, pm_.PageSize);
      WriteDiskPageHeader(page, {file_type_, next, ownerID});
      pm_.WritePageBuffer(page, current, -kDiskPageHeaderSize, kDiskPageHeaderSize);
      uint8_t* data = page + kDiskPageHeaderSize;
      if (i == 0) {
        WriteFileHeader(data, static_cast<uint32_t>(size));
        pm_.WritePageBuffer(data, current, 0, dataSize);
        pm_.WritePageBuffer(data, current, 0, kInternalFileHeaderSize);
      } else {
        pm_.WritePageBuffer(data, current, 0, dataSize);
      }
    }
  } catch (...) {
    FirstPageNo = -1;
    GiveBackPages(pages);
    throw;
  }
  FirstPageNo = pages.front();
  pages_ = std::move(pages);
  size_ = size;
}

// Each allocation is durable at once: the pages of a file that could not be written, or
// that the work it was made for could not keep, are given back, or they would stay in use
// with nothing reaching them. The frees end in the file here, in a unit of their own: left
// in the unit that allocations keep open, they would go back with any commit that joined it
// and failed.
void TACRInternalLockedDBFile::GiveBackPages(const std::vector<int32_t>& pages) noexcept {
  bool inUnit = false;
  try {
    pm_.BeginWriteUnit();
    inUnit = true;
  } catch (...) {
    // Each free then takes a unit of its own, as an allocation does.
  }
  for (int32_t no : pages) {
    try {
      pm_.FreeSpaceManager()->FreePage(no);
    } catch (...) {
      // The work's failure is the one to report; an exclusive open gives the page back.
    }
  }
  if (!inUnit) return;
  try {
    pm_.EndWriteUnit(true, true);
  } catch (...) {
    // Put back with the unit: an exclusive open gives the pages back.
  }
}

void TACRInternalLockedDBFile::GiveBack() noexcept {
  GiveBackPages(pages_);
  pages_.clear();
  size_ = 0;
  FirstPageNo = -1;
}

bool TACRInternalLockedDBFile::LockFile(bool exclusive) {
  CheckOpen("LockFile");
  return pm_.LockPageByte(FirstPageNo, 0, exclusive);
}

bool TACRInternalLockedDBFile::UnlockFile(bool exclusive) {
  CheckOpen("UnlockFile");
  return pm_.UnlockPageByte(FirstPageNo, 0, exclusive);
}

bool TACRInternalLockedDBFile::LockFileWait(int64_t timeoutMs, int32_t pauseMs) {
  return TryUntil(timeoutMs, pauseMs, [&] { return LockFile(false); }, *pm_.Wait);
}

bool TACRInternalLockedDBFile::UnlockFileWait(int64_t timeoutMs, int32_t pauseMs) {
  return TryUntil(timeoutMs, pauseMs, [&] { return UnlockFile(false); }, *pm_.Wait);
}

bool TACRInternalLockedDBFile::OpenInternalFile(int32_t firstPageNo, bool mutexHeld) {
  FirstPageNo = firstPageNo;
  if (firstPageNo <= kSystemDirectoryPageNo) {
    FirstPageNo = -1;
    RaiseACR(10697, int{file_type_}, firstPageNo);
  }
  if (mutexHeld) {
    WalkChain();
    return true;
  }
  if (!LockFileWait(600000, 0)) return false;
  try {
    WalkChain();
  } catch (...) {
    UnlockFileWait(600000, 0);
    throw;
  }
  UnlockFileWait(600000, 0);
  return true;
}

void TACRInternalLockedDBFile::WalkChain() {
  const int32_t dataSize = pm_.PageDataSize;
  const int32_t pageCount = pm_.GetPageCount();
  size_ = 0;
  pages_.clear();
  uint8_t header[kDiskPageHeaderSize];
  int64_t index = 0;
  int32_t owner = kOwnerNone;
  for (int32_t pageNo = FirstPageNo; pageNo != -1; ++index) {
    if (pageNo < 0 || pageNo >= pageCount) RaiseACR(40012, int{file_type_}, pageNo);
    if (index > 0 && index >= static_cast<int64_t>(pages_.size())) RaiseACR(40011, int{file_type_}, pageNo);
    pm_.ReadPageBuffer(header, pageNo, -kDiskPageHeaderSize, kDiskPageHeaderSize);
    const TACRDiskPageHeader h = ReadDiskPageHeader(header);
    if (h.PageType != file_type_) RaiseACR(10643, int{h.PageType}, int{file_type_}, pageNo);
    // Every page of a direct file carries the file's owner: a page of another owner is
    // another structure's file (a damaged link), whose bytes locks and writes would hit.
    if (index == 0) owner = h.OwnerID;
    if (h.OwnerID != owner) RaiseACR(40011, int{file_type_}, pageNo);
    if (index == 0) {
      uint8_t fileHeader[kInternalFileHeaderSize];
      pm_.ReadPageBuffer(fileHeader, pageNo, 0, kInternalFileHeaderSize);
      if (std::memcmp(fileHeader, kFileSignature, 4) != 0)
        RaiseACR(10644, SignatureText(fileHeader), std::string(kFileSignature, 4));
      int32_t size;
      std::memcpy(&size, fileHeader + 4, 4);
      if (size <= 0 || InternalFilePageCount(size, dataSize) > pageCount) RaiseACR(10645, size);
      size_ = size;
      pages_.assign(static_cast<size_t>(InternalFilePageCount(size, dataSize)), -1);
    }
    pages_[static_cast<size_t>(index)] = pageNo;
    pageNo = h.NextPageNo;
  }
  if (index != static_cast<int64_t>(pages_.size())) RaiseACR(40011, int{file_type_}, FirstPageNo);
}

void TACRInternalLockedDBFile::DeleteFile() {
  CheckOpen("DeleteFile");
  for (int32_t pageNo : pages_) pm_.FreePage(kSystemSessionID, pageNo);
  pages_.clear();
  size_ = 0;
  FirstPageNo = -1;
}

namespace {

// Hands `visit(fileOffset, count)` the file ranges of content bytes position .. position +
// count - 1 in order, after the range checks with the caller's three codes; stops early when
// `visit` answers true (and answers true then).
template <class Visit>
bool VisitPieces(TACRDiskPageManager& pm, const std::vector<int32_t>& pages, int64_t size, int64_t position,
                 int32_t count, const int32_t codes[3], Visit&& visit) {
  const int32_t dataSize = pm.PageDataSize;
  const auto raise = [&](int32_t code) { RaiseACR(code, position, count, static_cast<int64_t>(pages.size()), size); };
  if (position < 0 || count < 0) raise(codes[0]);
  const int64_t firstIndex = (position + kInternalFileHeaderSize) / dataSize;
  const int64_t lastIndex = (position + std::max(count, 1) - 1 + kInternalFileHeaderSize) / dataSize;
  if (firstIndex >= static_cast<int64_t>(pages.size())) raise(codes[0]);
  if (lastIndex >= static_cast<int64_t>(pages.size())) raise(codes[1]);
  if (position + count > size) raise(codes[2]);
  int64_t p = position, left = count;
  while (left > 0) {
    const int64_t index = (p + kInternalFileHeaderSize) / dataSize;
    const int32_t off = static_cast<int32_t>((p + kInternalFileHeaderSize) % dataSize);
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(dataSize - off, left));
    if (visit(pm.GetPageOffset(pages[static_cast<size_t>(index)]) + kDiskPageHeaderSize + off, n)) return true;
    p += n;
    left -= n;
  }
  return false;
}

// The range errors of the lock-byte regions (rows of the table locks file).
constexpr int32_t kRegionCodes[3] = {10658, 10659, 10660};

}  // namespace

std::vector<TACRInternalLockedDBFile::Piece> TACRInternalLockedDBFile::Pieces(int64_t position, int32_t count,
                                                                           const int32_t codes[3]) {
  std::vector<Piece> pieces;
  VisitPieces(pm_, pages_, size_, position, count, codes, [&](int64_t fileOffset, int32_t n) {
    pieces.push_back({fileOffset, n});
    return false;
  });
  return pieces;
}

void TACRInternalLockedDBFile::DirectReadBuffer(void* buffer, int32_t count, int64_t position) {
  CheckOpen("DirectReadBuffer");
  static constexpr int32_t kCodes[3] = {10647, 10648, 10649};
  const std::vector<Piece> pieces = Pieces(position, count, kCodes);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  {
    pm_.BeginFileAccess();
    try {
      for (const Piece& piece : pieces) {
        pm_.ReadStored(out + done, 10650, piece.Count, piece.FileOffset);
        done += piece.Count;
      }
    } catch (...) {
      pm_.EndFileAccess();
      throw;
    }
    pm_.EndFileAccess();
  }
  if (!pieces.empty()) pm_.DecryptRange(out, count, pieces.front().FileOffset);
}

void TACRInternalLockedDBFile::DirectWriteBuffer(const void* buffer, int32_t count, int64_t position) {
  CheckOpen("DirectWriteBuffer");
  static constexpr int32_t kCodes[3] = {10651, 10652, 10653};
  const std::vector<Piece> pieces = Pieces(position, count, kCodes);
  if (pieces.empty()) return;
  TACRMemoryBlock copy = TACRMemoryBlock::Get(count);
  std::memcpy(copy.get(), buffer, static_cast<size_t>(count));
  pm_.EncryptRange(copy.as<uint8_t>(), count, pieces.front().FileOffset);
  int64_t done = 0;
  const bool taken = pm_.BeginDirectWrite();
  pm_.BeginFileAccess();
  try {
    for (const Piece& piece : pieces) {
      pm_.WriteStored(copy.as<uint8_t>() + done, 10654, piece.Count, piece.FileOffset);
      done += piece.Count;
    }
  } catch (...) {
    pm_.EndFileAccess();
    pm_.EndDirectWrite(taken);
    throw;
  }
  pm_.EndFileAccess();
  pm_.EndDirectWrite(taken);
}

int64_t TACRInternalLockedDBFile::ByteOffset(int64_t position, int32_t code, bool mustBeInside) {
  const int32_t dataSize = pm_.PageDataSize;
  const int64_t index = (position + kInternalFileHeaderSize) / dataSize;
  if (position < 0 || index >= static_cast<int64_t>(pages_.size()) || (mustBeInside && position >= size_))
    RaiseACR(code, position, 1, static_cast<int64_t>(pages_.size()), size_);
  return kDiskPageHeaderSize + (position + kInternalFileHeaderSize) % dataSize;
}

bool TACRInternalLockedDBFile::LockByte(int64_t position) {
  CheckOpen("LockByte");
  const int64_t off = ByteOffset(position, 10655, true);
  return pm_.LockPageByte(pages_[static_cast<size_t>((position + kInternalFileHeaderSize) / pm_.PageDataSize)],
                          static_cast<int32_t>(off), true);
}

bool TACRInternalLockedDBFile::UnlockByte(int64_t position) {
  CheckOpen("UnlockByte");
  const int64_t off = ByteOffset(position, 10656, false);
  return pm_.UnlockPageByte(pages_[static_cast<size_t>((position + kInternalFileHeaderSize) / pm_.PageDataSize)],
                            static_cast<int32_t>(off), true);
}

bool TACRInternalLockedDBFile::IsByteLocked(int64_t position) {
  CheckOpen("IsByteLocked");
  const int64_t off = ByteOffset(position, 10657, false);
  return pm_.IsPageByteLocked(pages_[static_cast<size_t>((position + kInternalFileHeaderSize) / pm_.PageDataSize)],
                              static_cast<int32_t>(off));
}

bool TACRInternalLockedDBFile::IsRegionLocked(int64_t position, int32_t count, int64_t ownPosition,
                                              bool writersOnly) {
  CheckOpen("IsRegionLocked");
  // 10729's second text: its first names an unknown free-space page type.
  if (count <= 0) RaiseACRRow(10729, 1, count);
  // Asked for every row a lock-taking read passes: the pieces are visited, not listed.
  int64_t at = position;  // where the piece visited starts in this file
  return VisitPieces(pm_, pages_, size_, position, count, kRegionCodes, [&](int64_t fileOffset, int32_t n) {
    const int64_t own = ownPosition >= at && ownPosition < at + n ? fileOffset + (ownPosition - at) : -1;
    at += n;
    return pm_.DatabaseFile().IsRegionLocked(n, fileOffset, own, writersOnly);
  });
}

int64_t TACRInternalLockedDBFile::RegionOffset(int64_t position, int32_t count) {
  CheckOpen("RegionOffset");
  int64_t at = -1;
  int32_t pieces = 0;
  VisitPieces(pm_, pages_, size_, position, count, kRegionCodes, [&](int64_t fileOffset, int32_t) {
    at = fileOffset;
    return ++pieces > 1;
  });
  return pieces == 1 ? at : -1;
}

}  // namespace acr
