#include "engine/storage/ACRDiskPageManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRFileStream.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRFileIO.h"
#include "engine/storage/ACRRollbackJournal.h"
#include "engine/storage/ACRSideJob.h"

namespace acr {
namespace {

constexpr int64_t kScanBlock = 65535;
// How far into a file the search for an appended database's header reads: a host file larger
// than this cannot carry one, and a damaged or hostile file is never read whole at an open.
constexpr int64_t kHeaderSearchLimit = int64_t{64} << 20;
// Cipher units of partial page ranges: the high bit set and the file offset below it, so they
// never meet a page number (whole pages) or the check block's unit.
constexpr uint64_t kRangeUnitBit = uint64_t{1} << 63;
// A deferred file starts the write-back of its units once this much was written since the last
// start: a start costs nearly as much for a few pages as for many (the allocation pass and the
// device's notification), and the creation's and the first small units' pages go out with the
// next large one, or with MakeDurable's sync.
constexpr int64_t kWriteBackRun = int64_t{256} << 10;
// ...and syncs it on the helper once this much went out since its last sync. On a virtual disk
// whose host caches the writes, a sync waits for everything written since the previous one:
// MakeDurable's sync of a whole new topic took as long as writing it all once more. Synced as it
// grows, the file leaves that sync only its tail. Elsewhere a sync costs the helper one flush
// of the device per run, beside the writer.
constexpr int64_t kSyncRun = int64_t{512} << 10;

// Leaves the file-access lock on every way out.
class FileAccess {
 public:
  explicit FileAccess(TACRDiskPageManager& pm) : pm_(pm) { pm_.BeginFileAccess(); }
  ~FileAccess() { pm_.EndFileAccess(); }
  FileAccess(const FileAccess&) = delete;
  FileAccess& operator=(const FileAccess&) = delete;

 private:
  TACRDiskPageManager& pm_;
};

// The header's bytes and the ExtraSize word behind them, as one read takes them.
struct RawHeader {
  TACRHeaderBytes Bytes;
  uint8_t Extra[2];
};
static_assert(sizeof(RawHeader) == kDatabaseHeaderSize + 2);

// Decoding is pure, and a read lock nearly always finds the bytes the last one on this thread
// read: those bytes are kept with their header.
const TACRDatabaseHeader& DecodedHeader(const TACRHeaderBytes& bytes) {
  thread_local bool known = false;
  thread_local TACRHeaderBytes lastBytes;
  thread_local TACRDatabaseHeader last;
  if (!known || bytes != lastBytes) {
    known = false;
    last = DecodeDatabaseHeader(bytes);
    lastBytes = bytes;
    known = true;
  }
  return last;
}

}  // namespace

TACRDiskPageManager::TACRDiskPageManager(const TACRLockParams& lockParams) : LockParams(lockParams) {
  CheckPageHeader = true;
  HeaderSize = kDiskPageHeaderSize;
  MaxSessionPages = kDefaultMaxSessionPages;
  MaxCachedPages = kDefaultMaxCachedPages;
  Header.CheckBlock[260] = craNone;
}

TACRDiskPageManager::~TACRDiskPageManager() {
  try {
    CloseDatabaseFile();
  } catch (...) {
    // A destructor cannot report a failed flush or close; CloseDatabaseFile is the step that does.
  }
  DropAllPages();
}

std::string TACRDiskPageManager::JournalFileName() const { return file_.DisplayName() + "-journal"; }

namespace {
// The pages at the file's start that a handle holding it exclusively knows (see SetGeometry).
constexpr int64_t kKnownPages = 16;
}  // namespace

// ---- geometry and header -------------------------------------------------------------------

void TACRDiskPageManager::SetGeometry() {
  FirstPageOffset = HeaderOffset + Header.HeaderSize + 2 + ExtraSize;
  LockBaseOffset = Header.HeaderSize + 2;
  PageSize = Header.PageSize;
  HeaderSize = kDiskPageHeaderSize;
  PageDataSize = static_cast<uint16_t>(Header.PageSize - kDiskPageHeaderSize);
  PageCount = static_cast<int32_t>(Header.PageCount);
  extent_page_count_ = Header.ExtentPageCount;
  // Every unit reads the header and its first interval's maps (pages 0-2) and journals them
  // before it writes them again, and so with the pages behind them, where a file's first
  // structures lie (a new file's table list and its first table's page maps and directory):
  // a handle that holds the file exclusively answers them from what it last read or wrote there.
  file_.KnowFirstBytes(FirstPageOffset + kKnownPages * int64_t{PageSize});
}

void TACRDiskPageManager::KeyCipher() {
  cipher_ = CryptoInfo.CryptoAlgorithm == craNone ? nullptr : std::make_unique<TACRCipher>(CryptoInfo);
}

void TACRDiskPageManager::ReadHeader(bool noLock) {
  if (!file_.IsOpen()) RaiseACR(10459);
  const bool byte = !noLock && !Exclusive;
  if (byte && !WaitForHeaderByte(false)) RaiseACR(11702, file_name_);
  bool ok = false;
  try {
    if (!noLock) BeginFileAccess();
    try {
      // The header and the ExtraSize word behind it in one read when the header has its size.
      RawHeader raw;
      if (held_header_on_)
        std::memcpy(&raw, held_header_, sizeof raw);
      else
        StoreRead(&raw, 10464, sizeof raw, HeaderOffset);
      const TACRDatabaseHeader& h = DecodedHeader(raw.Bytes);
      uint16_t extra = 0;
      if (h.HeaderSize == kDatabaseHeaderSize)
        std::memcpy(&extra, raw.Extra, 2);
      else
        StoreRead(&extra, 10465, 2, HeaderOffset + h.HeaderSize);
      // Once the file is open its shape may not change under us: another writer that
      // damaged it must not turn into a division by zero or a misplaced page.
      if (PageSize != 0) {
        int32_t code = 0;
        if (std::memcmp(h.Signature.data(), kDatabaseSignature, 4) != 0) code = 10470;
        else if (h.HeaderSize != Header.HeaderSize) code = 11290;
        else if (h.PageSize != PageSize) code = 11291;
        else if (h.ExtentPageCount != Header.ExtentPageCount) code = 11292;
        if (code != 0) RaiseHeaderError(code, h, file_name_, HeaderOffset, extra, StoreGetSize());
      }
      // A unit that keeps the maps owns the page count until it ends.
      const uint32_t pageCount = free_space_ && free_space_->KeepsPageCount() ? Header.PageCount : h.PageCount;
      if (h.ChangeStamp != known_stamp_) {
        known_stamp_ = h.ChangeStamp;
        outside_changes_.fetch_add(1, std::memory_order_acq_rel);
      }
      Header = h;
      Header.PageCount = pageCount;
      ExtraSize = extra;
      TACRPageManager::PageCount = static_cast<int32_t>(pageCount);
    } catch (...) {
      if (!noLock) EndFileAccess();
      throw;
    }
    if (!noLock) EndFileAccess();
    ok = true;
  } catch (...) {
    if (byte) UnlockHeaderByte(false);
    throw;
  }
  if (byte && !UnlockHeaderByte(false) && ok) RaiseACR(11703, file_name_);
}

void TACRDiskPageManager::WriteHeader(bool noLock) {
  if (ReadOnly) return;
  if (!file_.IsOpen()) RaiseACR(10460);
  const bool byte = !noLock && !Exclusive;
  if (byte && !WaitForHeaderByte(true)) RaiseACR(11704, file_name_);
  try {
    if (!noLock) BeginFileAccess();
    try {
      uint8_t bytes[kDatabaseHeaderSize + 2];
      TACRHeaderBytes h;
      EncodeDatabaseHeader(Header, h);
      std::memcpy(bytes, h.data(), kDatabaseHeaderSize);
      std::memcpy(bytes + kDatabaseHeaderSize, &ExtraSize, 2);
      if (HoldsHeaderWrites()) {
        std::memcpy(held_header_, bytes, sizeof bytes);
        held_header_on_ = true;
      } else {
        // A header written straight (outside the unit that held one) is the newest.
        held_header_on_ = false;
        WriteInPlace(bytes, 10462, sizeof bytes, HeaderOffset);
      }
      known_stamp_ = Header.ChangeStamp;
      // Only a file still being created can be shorter than its header area.
      const int64_t minimum = HeaderOffset + Header.HeaderSize + 2 + ExtraSize;
      if (Header.PageCount == 0 && StoreGetSize() < minimum) StoreSetSize(minimum);
    } catch (...) {
      if (!noLock) EndFileAccess();
      throw;
    }
    if (!noLock) EndFileAccess();
  } catch (...) {
    if (byte) UnlockHeaderByte(true);
    throw;
  }
  if (byte && !UnlockHeaderByte(true)) RaiseACR(11705, file_name_);
}

bool TACRDiskPageManager::IsHeaderAt(int64_t offset, int64_t fileSize, bool validate) {
  if (offset < 0 || offset + kDatabaseHeaderSize >= fileSize) return false;
  TACRHeaderBytes bytes;
  file_.ReadBuffer(bytes.data(), 11295, kDatabaseHeaderSize, offset);
  const TACRDatabaseHeader h = DecodeDatabaseHeader(bytes);
  if (std::memcmp(h.Signature.data(), kDatabaseSignature, 4) != 0) return false;
  if (!validate) return true;
  if (h.HeaderSize != kDatabaseHeaderSize || offset + h.HeaderSize + 2 > fileSize) return false;
  uint16_t extra = 0;
  file_.ReadBuffer(&extra, 11295, 2, offset + h.HeaderSize);
  return CheckDatabaseHeader(h, offset, extra, fileSize) == 0;
}

// An open takes a header at the start of the file as the database's (its fields are then
// checked one by one, each with its own error); elsewhere, and for anything that cuts the file,
// every candidate must pass all the checks.
int64_t TACRDiskPageManager::FindHeaderOffset(bool validateAtStart) {
  const int64_t size = file_.GetSize();
  if (IsHeaderAt(0, size, validateAtStart)) return 0;
  TACRMemoryBlock block = TACRMemoryBlock::Get(kScanBlock);
  auto* buf = block.as<uint8_t>();
  const int64_t limit = std::min(size, kHeaderSearchLimit);
  for (int64_t start = 0; start < limit; start += kScanBlock) {
    const int64_t n = std::min(kScanBlock, limit - start);
    file_.ReadBuffer(buf, 11293, n, start);
    for (int64_t i = 0; i + 3 < n; ++i) {
      if (buf[i] != 'A' || std::memcmp(buf + i, kDatabaseSignature, 4) != 0) continue;
      if (IsHeaderAt(start + i, size, true)) return start + i;
    }
  }
  return -1;
}

// ---- create, open, close -------------------------------------------------------------------

void TACRDiskPageManager::CreateDatabaseFile(const std::string& fileName, const std::u16string& fileNameW,
                                             uint16_t pageSize, uint16_t extentPageCount, bool unjournaled) {
  if (file_.IsOpen()) RaiseACR(10461, file_name_);
  Header = TACRDatabaseHeader{};
  Header.PageSize = pageSize;
  Header.ExtentPageCount = extentPageCount;
  if (pageSize < kMinPageSize) RaiseHeaderError(11291, Header, fileName, 0, kDefaultExtraSize, 0);
  if (extentPageCount < kMinExtentPageCount) RaiseACR(50028);
  file_.CreateFile(fileName, fileNameW);
  file_name_ = file_.DisplayName();
  checked_stamp_.store(0, std::memory_order_release);  // a stamp checked in another file says nothing here
  deferred_ = DeferDurability;
  try {
    if (unjournaled) {
      // No other handle has the file open (the creation holds it exclusively), so no unit owns
      // a journal beside it: one left there holds images of the file that was cut, and must
      // not be applied to the new one.
      const std::string journal = JournalFileName();
      if (FileIO().Unlink(journal) != 0 && errno != ENOENT) {
        const int err = errno;
        RaiseACR(11297, journal, std::string(std::strerror(err)));
      }
      creating_ = true;
    }
    ExtraSize = kDefaultExtraSize;
    BuildCryptoCheckBlock(CryptoInfo, Header.CheckBlock, &cipher_);
    if (CryptoInfo.CryptoAlgorithm == craNone) cipher_.reset();
    HeaderOffset = 0;
    ReadOnly = false;
    Exclusive = true;
    SetGeometry();
    WriteHeader(true);
    free_space_ = std::make_unique<TACRDatabaseFreeSpaceManager>(*this, LockParams);
    free_space_->InitializeFreeSpaceMap();
    TACRPageManager::PageCount = static_cast<int32_t>(Header.PageCount);
  } catch (...) {
    creating_ = false;
    deferred_ = false;
    free_space_.reset();
    file_.CloseFile();
    PageSize = 0;
    throw;
  }
}

// The file and its name reach the disk before the creation is reported: a new file's units
// kept no journal, so this is the point from which it is relied on. A deferred file is relied
// on from its MakeDurable only.
void TACRDiskPageManager::EndCreation() {
  if (!creating_) return;
  if (deferred_) {
    file_.StartWriteBack(kWriteBackRun, kSyncRun);
    creating_ = false;
    return;
  }
  file_.FlushFileBuffers();
  if (FileIO().SyncDirectory(file_name_) != 0) {
    const int err = errno;
    RaiseACR(30379, file_name_, err, std::string(std::strerror(err)));
  }
  creating_ = false;
}

void TACRDiskPageManager::OpenDatabaseFile(const std::string& fileName, const std::u16string& fileNameW,
                                           bool& readOnly, bool exclusive, bool noPasswordCheck) {
  if (file_.IsOpen()) RaiseACR(10462, file_name_);
  Exclusive = exclusive;
  ReadOnly = readOnly;
  uint8_t access = readOnly ? kAccessRead : kAccessReadWrite;
  uint8_t share = exclusive ? kShareExclusive : kShareShared;
  file_.OpenFile(fileName, fileNameW, access, share);
  file_name_ = file_.DisplayName();
  checked_stamp_.store(0, std::memory_order_release);  // a stamp checked in another file says nothing here
  PageSize = 0;
  try {
    if (access == kAccessRead) ReadOnly = readOnly = true;
    RecoverHotJournal();
    HeaderOffset = FindHeaderOffset(false);
    if (HeaderOffset < 0) RaiseACR(11289, fileName.empty() ? file_name_ : fileName);
    ReadHeader(false);
    CryptoInfo.CryptoAlgorithm = static_cast<TACRCryptoAlgorithm>(Header.CryptoAlgorithm());
    CryptoInfo.CryptoMode = static_cast<TACRCryptoMode>(Header.CryptoMode());
    const int32_t code = CheckDatabaseHeader(Header, HeaderOffset, ExtraSize, file_.GetSize());
    if (code != 0) RaiseHeaderError(code, Header, file_name_, HeaderOffset, ExtraSize, file_.GetSize());
    if (!noPasswordCheck) {
      bool valid = false;
      try {
        valid = VerifyCryptoCheckBlock(Header.CheckBlock, CryptoInfo, &cipher_);
      } catch (const EACRException& e) {
        // No key, or one the cipher cannot take, is a wrong key too.
        if (e.NativeError() != ErrInvalidCryptoKeySize) throw;
      }
      if (!valid) RaiseACR(10712, file_name_);
      if (CryptoInfo.CryptoAlgorithm != craNone) SecureTempData = true;
    }
    if (CryptoInfo.CryptoAlgorithm == craNone)
      cipher_.reset();
    else if (!cipher_)
      KeyCipher();
    free_space_ = std::make_unique<TACRDatabaseFreeSpaceManager>(*this, LockParams);
    SetGeometry();
  } catch (...) {
    free_space_.reset();
    cipher_.reset();
    PageSize = 0;
    file_.CloseFile();
    throw;
  }
  deferred_ = DeferDurability && !ReadOnly;
}

void TACRDiskPageManager::CloseDatabaseFile() {
  if (!file_.IsOpen()) return;
  creating_ = false;
  // Allocations still open (pages written straight into the file) end with the file.
  if (unit_pending_) {
    BeginWriteUnit();
    EndWriteUnit(true, HasKeptChanges());
  }
  try {
    FlushBuffers();
  } catch (...) {
    free_space_.reset();
    CloseJournal();
    file_.CloseFile();
    throw;
  }
  CloseJournal();
  free_space_.reset();
  cipher_.reset();
  file_.CloseFile();
  deferred_ = false;
}

bool TACRDiskPageManager::IsDatabaseFile(const std::string& fileName, const std::u16string& fileNameW) {
  if (file_.IsOpen()) {
    if (file_.FileName != fileName && file_.FileNameW != fileNameW) RaiseACR(11296, fileName, file_name_);
    return FindHeaderOffset(true) >= 0;
  }
  uint8_t access = kAccessRead, share = kShareShared;
  file_.OpenFile(fileName, fileNameW, access, share);
  bool found = false;
  try {
    found = FindHeaderOffset(true) >= 0;
  } catch (...) {
    file_.CloseFile();
    throw;
  }
  file_.CloseFile();
  return found;
}

void TACRDiskPageManager::TruncateAtDatabase(const std::string& fileName, const std::u16string& fileNameW) {
  const bool wasOpen = file_.IsOpen();
  if (!wasOpen) {
    if (!FileExistsEx(fileName, fileNameW)) return;
    uint8_t access = kAccessReadWrite, share = kShareExclusive;
    file_.OpenFile(fileName, fileNameW, access, share);
  }
  try {
    const int64_t offset = FindHeaderOffset(true);
    if (offset >= 0) {
      HeaderOffset = offset;
      file_.SetSize(offset);
    }
  } catch (...) {
    if (!wasOpen) file_.CloseFile();
    throw;
  }
  if (!wasOpen) file_.CloseFile();
}

// ---- pages ---------------------------------------------------------------------------------

int64_t TACRDiskPageManager::GetPageOffset(int32_t pageNo) const {
  if (pageNo < 0) RaiseACR(10471, pageNo);
  return FirstPageOffset + int64_t{pageNo} * PageSize;
}

// A range's unit is its place counted from page 0, so a database keeps its cipher units when
// it is appended to another file.
void TACRDiskPageManager::EncryptRange(uint8_t* buffer, int32_t count, int64_t fileOffset) const {
  if (cipher_)
    cipher_->EncryptBuffer(buffer, count, kRangeUnitBit | static_cast<uint64_t>(fileOffset - FirstPageOffset));
}

void TACRDiskPageManager::DecryptRange(uint8_t* buffer, int32_t count, int64_t fileOffset) const {
  if (cipher_)
    cipher_->DecryptBuffer(buffer, count, kRangeUnitBit | static_cast<uint64_t>(fileOffset - FirstPageOffset));
}

void TACRDiskPageManager::ReadPageBuffer(void* buffer, int32_t pageNo, int32_t offset, int32_t count) {
  if (offset < -kDiskPageHeaderSize || count < 0 || offset + count + kDiskPageHeaderSize > PageSize)
    RaiseACR(10476, offset + count + kDiskPageHeaderSize, int{PageSize});
  const int64_t at = GetPageOffset(pageNo) + kDiskPageHeaderSize + offset;
  FileAccess access(*this);
  StoreRead(buffer, IsEncrypted() ? 10724 : 10474, count, at);
  DecryptRange(static_cast<uint8_t*>(buffer), count, at);
}

void TACRDiskPageManager::WritePageBuffer(const void* buffer, int32_t pageNo, int32_t offset, int32_t count) {
  if (offset < -kDiskPageHeaderSize || count < 0 || offset + count + kDiskPageHeaderSize > PageSize)
    RaiseACR(10477, offset + count + kDiskPageHeaderSize, int{PageSize});
  const int64_t at = GetPageOffset(pageNo) + kDiskPageHeaderSize + offset;
  FileAccess access(*this);
  if (!IsEncrypted()) {
    WriteInPlace(buffer, 10475, count, at);
    return;
  }
  TACRMemoryBlock copy = TACRMemoryBlock::Get(std::max(count, 1));
  std::memcpy(copy.get(), buffer, static_cast<size_t>(count));
  EncryptRange(copy.as<uint8_t>(), count, at);
  WriteInPlace(copy.get(), 10725, count, at);
}

void TACRDiskPageManager::ReadWholePage(uint8_t* buffer, int32_t pageNo, int32_t code) {
  FileAccess access(*this);
  StoreRead(buffer, code, PageSize, GetPageOffset(pageNo));
  if (cipher_) cipher_->DecryptBuffer(buffer, PageSize, static_cast<uint64_t>(pageNo));
}

void TACRDiskPageManager::WriteWholePage(const uint8_t* buffer, int32_t pageNo, int32_t code) {
  WriteWholePages(buffer, pageNo, 1, code);
}

void TACRDiskPageManager::WriteWholePages(const uint8_t* buffer, int32_t firstPageNo, int32_t count,
                                          int32_t code) {
  FileAccess access(*this);
  const int64_t bytes = int64_t{count} * PageSize;
  if (!cipher_) {
    WriteInPlace(buffer, code, bytes, GetPageOffset(firstPageNo));
    return;
  }
  TACRMemoryBlock copy = TACRMemoryBlock::Get(bytes);
  std::memcpy(copy.get(), buffer, static_cast<size_t>(bytes));
  for (int32_t k = 0; k < count; ++k)
    cipher_->EncryptBuffer(copy.as<uint8_t>() + int64_t{k} * PageSize, PageSize,
                           static_cast<uint64_t>(firstPageNo + k));
  WriteInPlace(copy.get(), code, bytes, GetPageOffset(firstPageNo));
}

void TACRDiskPageManager::ReadPage(TACRPage& page) {
  if (page.Buffer == nullptr) page.AllocateBufferForRead();
  ReadWholePage(page.Buffer, page.PageNo, cipher_ ? 10716 : 10466);
}

namespace {

// A run buffer that may hold table data: its first `n` bytes are zero-filled on every way out
// while temporary data must be wiped.
struct WipedOnExit {
  std::vector<uint8_t>& b;
  size_t n;
  ~WipedOnExit() {
    if (SecureTempData) std::memset(b.data(), 0, n);
  }
};

// The first and the last place where two runs of n bytes differ (n when they are the same),
// compared a word at a time.
int32_t FirstDifference(const uint8_t* a, const uint8_t* b, int32_t n) {
  int32_t i = 0;
  for (uint64_t x, y; i + 8 <= n; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}
int32_t LastDifference(const uint8_t* a, const uint8_t* b, int32_t n) {
  int32_t end = n;
  for (uint64_t x, y; end >= 8; end -= 8) {
    std::memcpy(&x, a + end - 8, 8);
    std::memcpy(&y, b + end - 8, 8);
    if (x != y) break;
  }
  while (end > 0 && a[end - 1] == b[end - 1]) --end;
  return end == 0 ? n : end - 1;
}

// Whether the pages' numbers follow one another, so that one read or write of the file serves
// them all.
bool Consecutive(TACRPage* const* pages, int32_t count) {
  for (int32_t i = 1; i < count; ++i)
    if (pages[i]->PageNo != pages[0]->PageNo + i) return false;
  return true;
}

}  // namespace

void TACRDiskPageManager::ReadPages(TACRPage* const* pages, int32_t count) {
  if (count == 1) {
    ReadPage(*pages[0]);
    return;
  }
  if (!Consecutive(pages, count)) {
    TACRPageManager::ReadPages(pages, count);
    return;
  }
  FileAccess access(*this);
  if (!holding_) {
    // Straight into the pages' buffers: one read of the file and no copy of the run.
    std::vector<iovec> pieces(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      TACRPage& page = *pages[i];
      if (page.Buffer == nullptr) page.AllocateBufferForRead();
      pieces[static_cast<size_t>(i)] = {page.Buffer, static_cast<size_t>(PageSize)};
    }
    file_.ReadPieces(pieces.data(), count, cipher_ ? 10716 : 10466, GetPageOffset(pages[0]->PageNo));
    if (cipher_)
      for (int32_t i = 0; i < count; ++i)
        cipher_->DecryptBuffer(pages[i]->Buffer, PageSize, static_cast<uint64_t>(pages[i]->PageNo));
    return;
  }
  // A held unit's bytes lie over the file's: read into one buffer kept for every run (its size
  // is bounded by the caller's runs) and handed out to the pages.
  const auto size = static_cast<size_t>(count) * PageSize;
  if (read_run_.size() < size) read_run_.resize(size);
  const WipedOnExit wipe{read_run_, size};
  StoreRead(read_run_.data(), cipher_ ? 10716 : 10466, static_cast<int64_t>(size),
                   GetPageOffset(pages[0]->PageNo));
  const uint8_t* at = read_run_.data();
  for (int32_t i = 0; i < count; ++i, at += PageSize) {
    TACRPage& page = *pages[i];
    if (page.Buffer == nullptr) page.AllocateBufferForRead();
    std::memcpy(page.Buffer, at, PageSize);
    if (cipher_) cipher_->DecryptBuffer(page.Buffer, PageSize, static_cast<uint64_t>(page.PageNo));
  }
}

void TACRDiskPageManager::WritePage(TACRPage& page) { WriteWholePage(page.Buffer, page.PageNo, cipher_ ? 10715 : 10469); }

void TACRDiskPageManager::WritePages(TACRPage* const* pages, int32_t count) {
  if (count == 1) {
    WritePage(*pages[0]);
    return;
  }
  if (!Consecutive(pages, count)) {
    TACRPageManager::WritePages(pages, count);
    return;
  }
  FileAccess access(*this);
  const auto size = static_cast<size_t>(count) * PageSize;
  const int64_t offset = GetPageOffset(pages[0]->PageNo);
  if (!cipher_) {
    if (unit_journaled_ && InWriteUnit()) JournalRange(offset, static_cast<int64_t>(size));
    JournalBeforeChange();
    // Plain pages go to the file straight from their buffers (a run of a large unit is
    // megabytes, gathered only to be copied again by the kernel), unless a held unit or the
    // check of a sealed one wants the run's bytes in one piece.
    if (!holding_ && !(journal_ && journal_->SealClearPending())) {
      std::vector<iovec> pieces(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i)
        pieces[static_cast<size_t>(i)] = {pages[i]->Buffer, static_cast<size_t>(PageSize)};
      file_.WritePieces(pieces.data(), count, 10469, offset);
      return;
    }
  }
  // One buffer kept for every run (its size is bounded by the caller's runs).
  if (run_buffer_.size() < size) run_buffer_.resize(size);
  uint8_t* at = run_buffer_.data();
  for (int32_t i = 0; i < count; ++i, at += PageSize) {
    std::memcpy(at, pages[i]->Buffer, PageSize);
    if (cipher_) cipher_->EncryptBuffer(at, PageSize, static_cast<uint64_t>(pages[i]->PageNo));
  }
  const WipedOnExit wipe{run_buffer_, size};
  if (!cipher_) {
    StoreWrite(run_buffer_.data(), 10469, static_cast<int64_t>(size), offset);  // journaled above
    return;
  }
  WriteInPlace(run_buffer_.data(), 10715, static_cast<int64_t>(size), offset);
}

void TACRDiskPageManager::AddPages(int32_t count) {
  if (count <= 0) return;
  Header.PageCount += static_cast<uint32_t>(count);
  if (free_space_ && free_space_->KeepsPageCount()) {
    TACRPageManager::PageCount = static_cast<int32_t>(Header.PageCount);
    return;  // the file grows when the unit writes its pages
  }
  const int64_t size = FirstPageOffset + int64_t{Header.PageCount} * PageSize;
  if (StoreGetSize() < size) {
    JournalBeforeChange();
    StoreSetSize(size);
  }
  WriteHeader(true);
  TACRPageManager::PageCount = static_cast<int32_t>(Header.PageCount);
}

// The header drops the pages before the file loses them, so a reader never sees a page count
// the file does not cover.
void TACRDiskPageManager::SetPageCount(int32_t lastPageNo) {
  if (free_space_ && free_space_->KeepsPageCount()) {
    Header.PageCount = static_cast<uint32_t>(lastPageNo + 1);
    TACRPageManager::PageCount = static_cast<int32_t>(Header.PageCount);
    return;  // the file is cut when the unit writes its maps
  }
  const int64_t oldSize = StoreGetSize();
  Header.PageCount = static_cast<uint32_t>(lastPageNo + 1);
  const int64_t size = FirstPageOffset + int64_t{Header.PageCount} * PageSize;
  WriteHeader(true);
  TACRPageManager::PageCount = static_cast<int32_t>(Header.PageCount);
  if (oldSize == size) return;
  if (oldSize > size && InWriteUnit()) JournalRange(size, oldSize - size);
  JournalBeforeChange();
  StoreSetSize(size);
}

// ---- lock bytes ----------------------------------------------------------------------------

bool TACRDiskPageManager::LockHeaderByte(bool exclusive) {
  return Exclusive || file_.LockByte(1, exclusive, LockBaseOffset);
}
bool TACRDiskPageManager::WaitForHeaderByte(bool exclusive) {
  return TryWithRetries(
      LockParams, [&] { return LockHeaderByte(exclusive); }, *Wait);
}
bool TACRDiskPageManager::UnlockHeaderByte(bool exclusive) {
  return Exclusive || file_.UnlockByte(1, exclusive, LockBaseOffset);
}
bool TACRDiskPageManager::LockTablesByte(bool exclusive) {
  if (!Exclusive) return file_.LockByte(1, exclusive, LockBaseOffset + 1);
  std::lock_guard<std::mutex> hold(tables_hold_);
  if (tables_writer_ || (exclusive && tables_readers_ > 0)) return false;
  if (exclusive) tables_writer_ = true;
  else ++tables_readers_;
  return true;
}
bool TACRDiskPageManager::UnlockTablesByte(bool exclusive) {
  if (!Exclusive) return file_.UnlockByte(1, exclusive, LockBaseOffset + 1);
  std::lock_guard<std::mutex> hold(tables_hold_);
  if (exclusive ? !tables_writer_ : tables_readers_ == 0) return false;
  if (exclusive) tables_writer_ = false;
  else --tables_readers_;
  return true;
}
bool TACRDiskPageManager::LockPageByte(int32_t pageNo, int32_t offset, bool exclusive) {
  return file_.LockByte(1, exclusive, GetPageOffset(pageNo) + offset);
}
bool TACRDiskPageManager::UnlockPageByte(int32_t pageNo, int32_t offset, bool exclusive) {
  return file_.UnlockByte(1, exclusive, GetPageOffset(pageNo) + offset);
}
bool TACRDiskPageManager::IsPageByteLocked(int32_t pageNo, int32_t offset) {
  return file_.IsByteLocked(GetPageOffset(pageNo) + offset);
}

// ---- the page cache's store operations -------------------------------------------------------

void TACRDiskPageManager::Lock(bool) { page_lock_.BeginWrite(); }
void TACRDiskPageManager::Unlock() { page_lock_.EndAccess(); }

// The header as it stands in the file, copied while nobody else may change the copy here.
TACRDatabaseHeader TACRDiskPageManager::CurrentHeader() {
  TACRDatabaseHeader h;
  ReadHeaderUnderByte(&h);
  return h;
}

// The header as the file holds it now, read under the header byte taken shared (readers go side
// by side; whoever writes the header holds it exclusively); the whole header is copied out only
// when asked for, since every read lock wants the stamp alone.
uint32_t TACRDiskPageManager::ReadHeaderUnderByte(TACRDatabaseHeader* copy) {
  if (!Exclusive && !WaitForHeaderByte(false)) RaiseACR(11702, file_name_);
  uint32_t stamp;
  try {
    FileAccess access(*this);
    ReadHeader(true);
    if (copy != nullptr) *copy = Header;
    stamp = Header.ChangeStamp;
  } catch (...) {
    UnlockHeaderByte(false);
    throw;
  }
  if (!UnlockHeaderByte(false)) RaiseACR(11703, file_name_);
  return stamp;
}

double TACRDiskPageManager::HeaderVersion() {
  FileAccess access(*this);
  return Header.Version;
}

int32_t TACRDiskPageManager::GetPageCount() {
  {
    FileAccess access(*this);
    if (free_space_ && free_space_->KeepsPageCount()) return static_cast<int32_t>(Header.PageCount);
  }
  return static_cast<int32_t>(CurrentHeader().PageCount);
}

// The header this handle read last (every read lock reads it) or wrote.
int32_t TACRDiskPageManager::KnownPageCount() {
  FileAccess access(*this);
  return static_cast<int32_t>(Header.PageCount);
}

// A move outside any unit (the table list's, after a rename or a drop) is made in a unit of
// its own: it then waits for the journal byte as every unit does. Made beside another process's
// unit, it would be undone by that unit's header write, which carries the stamp it moved
// before, or by its rollback, which puts back the header it started from: a third process would
// keep what it cached at the stamp's old part. A unit this handle's allocations left open holds
// the byte already, and the move goes with it as before.
uint32_t TACRDiskPageManager::IncrementChangeStamp(uint8_t part) {
  if (Exclusive || InWriteUnit()) return MoveChangeStamp(part);
  std::lock_guard<std::recursive_mutex> unit(unit_mutex_);
  if (unit_pending_) return MoveChangeStamp(part);
  BeginWriteUnit();
  uint32_t stamp;
  try {
    stamp = MoveChangeStamp(part);
  } catch (...) {
    EndWriteUnit(false, false);
    throw;
  }
  EndWriteUnit(true, false);
  return stamp;
}

uint32_t TACRDiskPageManager::MoveChangeStamp(uint8_t part) {
  if (!Exclusive && !WaitForHeaderByte(true)) RaiseACR(10638, file_name_);
  uint32_t stamp;
  try {
    FileAccess access(*this);
    ReadHeader(true);
    const uint32_t stored = Header.ChangeStamp;
    Header.ChangeStamp = NextChangeStamp(stored, part);
    try {
      WriteHeader(true);
    } catch (...) {
      // The file keeps the stamp it had: a header this handle writes later must not carry
      // one nobody stored.
      Header.ChangeStamp = stored;
      throw;
    }
    stamp = Header.ChangeStamp;
    moved_from_ = stored;
    moved_to_ = stamp;
    moved_ = true;
    // A commit's pages past the old end are written after its stamp move: the file takes the
    // unit's page count now, after the stamp and before them (a reader that finds the stamp it
    // checked at takes the file as unchanged, its size too; see CheckedStamp).
    GrowToKeptPageCount();
  } catch (...) {
    UnlockHeaderByte(true);
    throw;
  }
  if (!UnlockHeaderByte(true)) RaiseACR(10639, file_name_);
  return stamp;
}

bool TACRDiskPageManager::StampMovedFrom(uint32_t to, uint32_t& from) {
  FileAccess access(*this);
  if (!moved_ || moved_to_ != to) return false;
  from = moved_from_;
  return true;
}

uint32_t TACRDiskPageManager::GetChangeStamp() { return ReadHeaderUnderByte(nullptr); }

bool TACRDiskPageManager::IsChangeStampChanged(uint32_t oldStamp, uint32_t newStamp, uint8_t part) {
  return IsChangeStampPartChanged(oldStamp, newStamp, part);
}

TACRChangeToken TACRDiskPageManager::GetChangeToken() {
  const TACRDatabaseHeader h = CurrentHeader();
  return {h.ChangeStamp, h.PageCount};
}

bool TACRDiskPageManager::IsChangeTokenChanged(const TACRChangeToken& old, const TACRChangeToken& now,
                                               uint8_t part) const {
  return IsChangeStampPartChanged(old.ChangeStamp, now.ChangeStamp, part) || old.PageCount != now.PageCount;
}

void TACRDiskPageManager::InitNewPage(TACRPage& page) {
  page.AllocateBuffer();
  if (cipher_) FillRandomBuffer(page.Buffer, PageSize);
  std::memcpy(page.Buffer, "ACSP", 4);
  std::memset(page.Buffer + 4, 0, 4);
  SetPageType(page.Buffer, PageTypeIDEmpty);
  SetNextPageNo(page.Buffer, -1);
  SetOwnerID(page.Buffer, kOwnerNone);
}

void TACRDiskPageManager::AllocatePageNo(TACRPage& page) {
  const int32_t no = free_space_->AllocatePage(true);
  if (no < 0 || no >= GetPageCount()) RaiseACR(10707, no);
  page.PageNo = no;
  InitNewPage(page);
}

void TACRDiskPageManager::FreePageNo(int32_t pageNo) { free_space_->FreePage(pageNo, true); }

// What was committed without a sync becomes durable: the file is synced, then the clear of the
// journal's last unit (which could otherwise still roll part of it back). The journal byte is
// not needed: syncing a file changes nothing another process's unit relies on.
void TACRDiskPageManager::FlushBuffers() {
  if (ReadOnly || !file_.IsOpen()) return;
  std::lock_guard<std::recursive_mutex> unit(unit_mutex_);
  if (deferred_) return;
  file_.FlushFileBuffers();
  if (journal_) journal_->SyncClear();
}

// A deferred file's journal was never synced, nor its name: between units it holds nothing to
// put back, so it goes first, and the one folder sync that makes the file's name durable makes
// its deletion durable too (a journal whose name came back after a power loss could hold the
// whole header of an earlier unit, which would roll back part of what is made durable here).
// With the journal gone, the file's sync and the folder's depend on nothing of each other and
// run at once, the folder's on a kept helper thread: nothing names the file before this returns, so
// a power loss between them loses nothing anyone knows of, and a killed program finds every
// unit whole in the file without a journal. The file is synced whole: its creator may have
// been another handle.
void TACRDiskPageManager::MakeDurable() {
  if (ReadOnly || !file_.IsOpen()) return;
  std::lock_guard<std::recursive_mutex> unit(unit_mutex_);
  if (!deferred_) {
    FlushBuffers();
    return;
  }
  int folderRc = 0;
  int folderErr = 0;
  const auto syncFolder = [&] {
    folderRc = FileIO().SyncDirectory(file_name_);
    folderErr = errno;
  };
  if (journal_ && (unit_depth_ > 0 || unit_pending_)) {
    // A unit still open keeps its journal: its clear is made durable after the file, in order.
    file_.FlushFileBuffers(true);
    journal_->SyncClear();
    syncFolder();
  } else {
    CloseJournal();
    TACRSideJob folder(syncFolder);  // waited for also when the file's sync throws
    // The file's creation ends here, and with it the run of appending units whose pages the
    // cache may hold past its bound (a large last unit leaves hundreds, freed at the next release
    // or at the close, both on the way to the owner's report): they go while the disk works.
    std::optional<TACRSideJob> cache;
    if (SharedPageCount() > MaxCachedPages) cache.emplace([this] { ClearSharedPages(); });
    file_.FlushFileBuffers(true);
    folder.Wait();
    if (cache) cache->Wait();
  }
  if (folderRc != 0) RaiseACR(30379, file_name_, folderErr, std::string(std::strerror(folderErr)));
  deferred_ = false;
}

// ---- crash safety --------------------------------------------------------------------------

bool TACRDiskPageManager::InWriteUnit() const {
  return unit_depth_ > 0 && unit_owner_ == std::this_thread::get_id();
}

void TACRDiskPageManager::JournalRange(int64_t offset, int64_t count) {
  if (!unit_journaled_ || unit_unjournaled_ || count <= 0) return;
  const int64_t headerEnd = HeaderOffset + kDatabaseHeaderSize + 2;
  if (offset < headerEnd && offset + count > HeaderOffset) journal_->SaveRange(file_, HeaderOffset, headerEnd - HeaderOffset);
  if (PageSize == 0) return;
  const int64_t from = std::max(offset, FirstPageOffset);
  const int64_t to = offset + count;
  for (int64_t p = (from - FirstPageOffset) / PageSize; FirstPageOffset + p * PageSize < to; ++p)
    journal_->SaveRange(file_, FirstPageOffset + p * PageSize, PageSize);
}

// The journal holds every range a unit changes before the change: in the file before the
// database is written or cut, and durable first when the unit is.
void TACRDiskPageManager::JournalBeforeChange() {
  // The unit's own state is read only by the thread that runs the unit.
  if (!InWriteUnit() || !unit_journaled_ || unit_unjournaled_ || holding_) return;
  // A unit left open by allocations ends in a commit that may be durable: what it overwrites
  // is saved durably first, as in a durable unit.
  if ((unit_durable_ || (unit_keep_open_ && !deferred_)) && journal_->HasUnsynced()) journal_->Sync();
  else journal_->Flush();
}

// Only the unit's own thread writes the header then (the header byte and the file-access lock
// are taken around every header write, and the file is this handle's alone); the unit's start
// journalled the header, so what the file holds until the unit's end is its before-image.
bool TACRDiskPageManager::HoldsHeaderWrites() const {
  return Exclusive && deferred_ && InWriteUnit() && unit_journaled_ && !unit_unjournaled_ && !holding_ &&
         Header.HeaderSize == kDatabaseHeaderSize;
}

void TACRDiskPageManager::WriteHeldHeader() {
  FileAccess access(*this);
  if (!held_header_on_) return;
  WriteInPlace(held_header_, 10462, sizeof held_header_, HeaderOffset);
  held_header_on_ = false;
}

void TACRDiskPageManager::WriteInPlace(const void* data, int32_t code, int64_t count, int64_t offset) {
  if (unit_journaled_ && InWriteUnit()) JournalRange(offset, count);
  JournalBeforeChange();
  StoreWrite(data, code, count, offset);
}

// ---- the held unit and its seal ------------------------------------------------------------
// A durable commit that is the whole of its unit (not joined to allocations left open, nor
// spilled) costs two syncs instead of three. Its writes and size changes are held here (and
// read back from here) until its end; then its ranges' new CRCs and the final size go into a
// seal at the end of its journal, the journal is written and synced once, the writes go to the
// file, the file is synced and the journal's header is marked cleared without a sync (see the
// journal for how recovery reads a seal). Until that mark is durable, a write that would break
// the seal's check (a sector commit to a sealed page, a direct transfer, an unsealed unit, a
// size change) syncs it first; the header's change stamp is left out of the check, so a sector
// commit to another page needs no sync. Other processes see the mark when their unit begins;
// a write of theirs straight into the file (a record lock) syncs the journal when it finds it.

void TACRDiskPageManager::StoreRead(void* buffer, int32_t code, int64_t count, int64_t offset) {
  if (!holding_) {
    file_.ReadBuffer(buffer, code, count, offset);
    return;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  if (offset < 0 || count < 0 || offset + count > held_size_) {
    file_.ReadBuffer(buffer, code, count, offset);  // raises as the file would
    return;
  }
  // The unit's header reads (its stamp move, its maps' end) and its header write take the
  // header's area from the file once: from the first on, the unit's end writes that area whole
  // from what it holds, so what the file holds there meanwhile is read once and kept with it.
  if (count > 0 && offset >= HeaderOffset && offset + count <= FirstPageOffset && InWriteUnit()) {
    const std::vector<uint8_t>& chunk = HeldChunk(offset, false);
    std::memcpy(out, chunk.data() + (offset - HeaderOffset), static_cast<size_t>(count));
    return;
  }
  // Nothing but this unit changes the file's size while it runs (it holds the journal byte and
  // the unit mutex), and it changes it only in held_: the file holds held_min_size_ bytes at
  // least, and a file cut short by anything else fails the read with the file's own error.
  const int64_t stored = std::clamp(held_min_size_ - offset, int64_t{0}, count);
  if (stored > 0) file_.ReadBuffer(out, code, stored, offset);
  if (stored < count) std::memset(out + stored, 0, static_cast<size_t>(count - stored));
  auto it = held_.upper_bound(offset);
  if (it != held_.begin()) --it;
  for (; it != held_.end() && it->first < offset + count; ++it) {
    const int64_t from = std::max(offset, it->first);
    const int64_t to = std::min(offset + count, it->first + static_cast<int64_t>(it->second.size()));
    if (from < to) std::memcpy(out + (from - offset), it->second.data() + (from - it->first), static_cast<size_t>(to - from));
  }
}

// The held range holding `at`: the header's area (from the header to page 0; whatever lies
// before a database appended to another file is its own range), or a page.
void TACRDiskPageManager::HeldRange(int64_t at, int64_t& start, int64_t& length) const {
  if (at >= FirstPageOffset) {
    start = FirstPageOffset + (at - FirstPageOffset) / PageSize * PageSize;
    length = PageSize;
  } else if (at >= HeaderOffset) {
    start = HeaderOffset;
    length = FirstPageOffset - HeaderOffset;
  } else {
    start = 0;
    length = HeaderOffset;
  }
}

std::vector<uint8_t>& TACRDiskPageManager::HeldChunk(int64_t at, bool whole) {
  int64_t start = 0, length = 0;
  HeldRange(at, start, length);
  auto it = held_.find(start);
  if (it != held_.end()) return it->second;
  held_bytes_ += length;
  std::vector<uint8_t> bytes(static_cast<size_t>(length), 0);
  // A write over the whole range leaves nothing of the stored bytes (a page's write does).
  const int64_t stored = whole ? 0 : std::clamp(std::min(held_min_size_, held_size_) - start, int64_t{0}, length);
  if (stored > 0) file_.ReadBuffer(bytes.data(), 11298, stored, start);
  return held_.emplace(start, std::move(bytes)).first->second;
}

void TACRDiskPageManager::StoreWrite(const void* data, int32_t code, int64_t count, int64_t offset) {
  const auto* in = static_cast<const uint8_t*>(data);
  if (!holding_ || !InWriteUnit()) {
    BeforeWriteOverSeal(data, count, offset);
    file_.WriteBuffer(data, code, count, offset);
    // A thread that runs no unit (a new internal file's pages filled) writes beside a held
    // unit, not into it: its bytes are in the file at once and do not go with the unit should
    // it be put back. Ranges the unit holds take them too, so that it reads what the file holds.
    if (holding_) {
      auto it = held_.upper_bound(offset);
      if (it != held_.begin()) --it;
      for (; it != held_.end() && it->first < offset + count; ++it) {
        const int64_t from = std::max(offset, it->first);
        const int64_t to = std::min(offset + count, it->first + static_cast<int64_t>(it->second.size()));
        if (from < to)
          std::memcpy(it->second.data() + (from - it->first), in + (from - offset),
                      static_cast<size_t>(to - from));
      }
    }
    return;
  }
  for (int64_t at = offset; at < offset + count;) {
    int64_t start = 0, length = 0;
    HeldRange(at, start, length);
    const int64_t to = std::min(offset + count, start + length);
    std::vector<uint8_t>& chunk = HeldChunk(at, at == start && to == start + length);
    std::memcpy(chunk.data() + (at - start), in + (at - offset), static_cast<size_t>(to - at));
    at = to;
  }
  held_size_ = std::max(held_size_, offset + count);
  // A large commit is not held whole (memory stays bounded, and its journal is written in
  // chunks anyway): it goes on as an unsealed one, its journal synced before the file is written.
  if (held_bytes_ > kHeldLimit) LetGoOfHeld();
}

void TACRDiskPageManager::LetGoOfHeld() {
  journal_->Sync();
  ApplyHeld();
}

void TACRDiskPageManager::StoreSetSize(int64_t size) {
  if (!holding_) {
    BeforeResizeOverSeal(size);
    file_.SetSize(size);
    return;
  }
  if (size < held_size_) {
    for (auto it = held_.lower_bound(size); it != held_.end();) {
      held_bytes_ -= static_cast<int64_t>(it->second.size());
      it = held_.erase(it);
    }
    auto it = held_.upper_bound(size);
    if (it != held_.begin()) {
      --it;
      const int64_t end = it->first + static_cast<int64_t>(it->second.size());
      if (end > size) std::fill(it->second.begin() + (size - it->first), it->second.end(), 0);
    }
    held_min_size_ = std::min(held_min_size_, size);
  }
  held_size_ = size;
}

int64_t TACRDiskPageManager::StoreGetSize() { return holding_ ? held_size_ : file_.GetSize(); }

void TACRDiskPageManager::ReadStored(void* buffer, int32_t code, int64_t count, int64_t offset) {
  StoreRead(buffer, code, count, offset);
}

void TACRDiskPageManager::WriteStored(const void* data, int32_t code, int64_t count, int64_t offset) {
  StoreWrite(data, code, count, offset);
}

// The journal byte is this handle's, whichever thread holds it: a unit another thread runs here
// holds it exclusively, and this handle's own hold refuses the shared one, as does a unit that
// allocations left open, which holds it until a commit ends it. In the process a running unit
// is waited for by its mutex (held until EndDirectWrite, which keeps every unit out meanwhile);
// a unit left open keeps other processes' units out with its byte already.
bool TACRDiskPageManager::BeginDirectWrite() {
  if (Exclusive || ReadOnly || !file_.IsOpen() || InWriteUnit()) return false;
  unit_mutex_.lock();
  direct_byte_ = !unit_pending_;
  if (direct_byte_ && !TryWithRetries(
                          LockParams, [&] { return file_.LockByte(1, false, kJournalLockOffset); }, *Wait)) {
    unit_mutex_.unlock();
    RaiseACR(11287, file_name_);
  }
  try {
    TACRRollbackJournal::SettleMark(JournalFileName());
    FileAccess access(*this);  // see OpenJournalUnit
    if (journal_) journal_->ForgetSealClear();
  } catch (...) {
    if (direct_byte_) file_.UnlockByte(1, false, kJournalLockOffset);
    unit_mutex_.unlock();
    throw;
  }
  return true;
}

void TACRDiskPageManager::EndDirectWrite(bool taken) {
  if (!taken) return;
  if (direct_byte_) file_.UnlockByte(1, false, kJournalLockOffset);
  unit_mutex_.unlock();
}

void TACRDiskPageManager::BeforeWriteOverSeal(const void* data, int64_t count, int64_t offset) {
  if (!journal_ || !journal_->SealClearPending() || count <= 0) return;
  bool breaks = !journal_->SealClearIsOwn() || sealed_size_ < 0;
  if (!breaks) {
    const int64_t mask = HeaderOffset + kHeaderStampOffset;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < sealed_.size() && !breaks; ++i) {
      const auto [start, length] = sealed_[i];
      const int64_t from = std::max(offset, start), to = std::min(offset + count, start + int64_t{length});
      if (from >= to) continue;
      bytes.resize(length);
      file_.ReadBuffer(bytes.data(), 11298, length, start);
      std::memcpy(bytes.data() + (from - start), static_cast<const uint8_t*>(data) + (from - offset),
                  static_cast<size_t>(to - from));
      breaks = TACRRollbackJournal::RangeCrc(bytes.data(), length, start, mask, 4) != sealed_crcs_[i];
    }
  }
  if (!breaks) return;
  TACRRollbackJournal::SyncPathClear(JournalFileName());
  journal_->ForgetSealClear();
}

void TACRDiskPageManager::BeforeResizeOverSeal(int64_t size) {
  if (!journal_ || !journal_->SealClearPending()) return;
  if (journal_->SealClearIsOwn() && size == sealed_size_ && file_.GetSize() == size) return;
  TACRRollbackJournal::SyncPathClear(JournalFileName());
  journal_->ForgetSealClear();
}

void TACRDiskPageManager::ApplyHeld() {
  holding_ = false;
  const int64_t now = file_.GetSize();
  const bool cut = held_min_size_ < now;
  // Ranges that follow one another go out in one write, as a commit's runs of pages do.
  std::vector<uint8_t>& run = run_buffer_;
  int64_t runStart = 0, runSize = 0;
  const auto flush = [&] {
    if (runSize > 0) file_.WriteBuffer(run.data(), 11298, runSize, runStart);
    runSize = 0;
  };
  // Appends the range to the run; false when it does not follow on from the run.
  const auto append = [&](int64_t start, const std::vector<uint8_t>& bytes) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(bytes.size()), held_size_ - start);
    if (n <= 0) return true;
    if (runSize > 0 && runStart + runSize != start) return false;
    if (runSize == 0) runStart = start;
    if (static_cast<int64_t>(run.size()) < runSize + n) run.resize(static_cast<size_t>(runSize + n));
    std::memcpy(run.data() + runSize, bytes.data(), static_cast<size_t>(n));
    runSize += n;
    return true;
  };
  // The header's new stamp reaches the file before anything else the unit changes there, its
  // size too: a reader that finds the stamp at which it last found no journal hot takes the
  // file as unchanged since (see CheckedStamp). The run from the header on goes first, as far
  // as it lies inside what a cut leaves, under the header byte as every header write: a reader
  // of another handle must not meet a stamp half written (a torn one can equal an old one).
  // This handle's own readers wait for the file-access lock the caller holds, so their holds
  // of the byte do not count against this one.
  auto it = held_.begin();
  if (it != held_.end() && it->first == HeaderOffset && HeaderOffset < FirstPageOffset) {
    const bool byte = !Exclusive;
    if (byte && !TryWithRetries(
                    LockParams, [&] { return file_.LockByteAgainstOthers(LockBaseOffset); }, *Wait))
      RaiseACR(11704, file_name_);
    try {
      for (; it != held_.end(); ++it) {
        const int64_t end = it->first + static_cast<int64_t>(it->second.size());
        if ((cut && end > held_min_size_) || !append(it->first, it->second)) break;
      }
      flush();
    } catch (...) {
      if (byte) file_.UnlockByteAgainstOthers(LockBaseOffset);
      throw;
    }
    if (byte && !file_.UnlockByteAgainstOthers(LockBaseOffset)) RaiseACR(11705, file_name_);
  }
  if (cut) file_.SetSize(held_min_size_);
  if ((cut ? held_min_size_ : now) != held_size_) file_.SetSize(held_size_);
  for (; it != held_.end(); ++it)
    if (!append(it->first, it->second)) {
      flush();
      append(it->first, it->second);
    }
  flush();
  if (SecureTempData) {
    std::memset(run.data(), 0, run.size());
    for (auto& [start, bytes] : held_) std::memset(bytes.data(), 0, bytes.size());
  }
  held_.clear();
  held_bytes_ = 0;
}

// Under the file-access lock from the seal to the last write, so that no direct transfer
// falls between what the seal names and what the file gets.
void TACRDiskPageManager::EndHeldUnit() {
  FileAccess access(*this);
  std::vector<TACRRollbackJournal::SealRange> ranges;
  const int64_t mask = HeaderOffset + kHeaderStampOffset;
  for (const auto& [start, bytes] : held_) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(bytes.size()), held_size_ - start);
    if (n > 0)
      ranges.push_back({start, static_cast<uint32_t>(n), TACRRollbackJournal::RangeCrc(bytes.data(), n, start, mask, 4)});
  }
  const int64_t finalSize = held_size_;
  if (ranges.empty() || !journal_->Seal(ranges, finalSize, mask, 4)) {
    // Part of the journal went out already (a large unit): it ends as an unsealed one.
    journal_->Sync();
    ApplyHeld();
    file_.FlushFileBuffers();
    journal_->EndUnit(true);
    return;
  }
  ApplyHeld();
  file_.FlushFileBuffers();
  sealed_.clear();
  sealed_crcs_.clear();
  for (const auto& r : ranges) {
    sealed_.emplace_back(r.Offset, r.Length);
    sealed_crcs_.push_back(r.Crc);
  }
  sealed_size_ = finalSize;
  journal_->EndSealedUnit();
}

void TACRDiskPageManager::BeginWriteUnit(bool saveHeader) {
  unit_mutex_.lock();
  if (unit_depth_ > 0) {
    ++unit_depth_;
    return;
  }
  try {
    BeforeOutermostUnit();
  } catch (...) {
    unit_mutex_.unlock();
    throw;
  }
  unit_depth_ = 1;
  unit_owner_ = std::this_thread::get_id();
  unit_session_ = kNoUnitSession;
  unit_failed_ = false;
  unit_durable_ = false;
  unit_keep_open_ = false;
  unit_joined_ = unit_pending_;
  if (unit_pending_) return;  // allocations left the unit open: this work joins it
  try {
    OpenJournalUnit(saveHeader);
  } catch (...) {
    unit_depth_ = 0;
    unit_owner_ = std::thread::id();
    unit_mutex_.unlock();
    throw;
  }
}

void TACRDiskPageManager::EndWriteUnit(bool completed, bool durable) { EndUnit(completed, durable, false); }

// Under unit_mutex_, no unit running. The open unit is ended as a rollback's end ends it, but
// durably: the other thread's pages are then in the file whatever befalls this thread's unit.
void TACRDiskPageManager::BeforeOutermostUnit() {
  const std::thread::id me = std::this_thread::get_id();
  for (const PutBack& p : direct_put_back_)
    if (p.Owner == me && p.Unseen)
      RaiseACR(11297, JournalFileName(), std::string("the pages this work took were put back by a unit that failed"));
  if (!unit_pending_ || direct_owner_ == std::thread::id() || direct_owner_ == me) return;
  unit_mutex_.lock();  // the end gives this hold back
  unit_depth_ = 1;
  unit_owner_ = me;
  unit_session_ = kNoUnitSession;
  unit_failed_ = false;
  unit_durable_ = false;
  unit_keep_open_ = false;
  unit_joined_ = true;
  EndUnit(true, true, false);
}

void TACRDiskPageManager::NoteDirectAllocations() {
  if (!InWriteUnit()) return;
  const std::thread::id me = std::this_thread::get_id();
  // A new piece of work starts: what became of an earlier one's pages was its to ask.
  std::erase_if(direct_put_back_, [&](const PutBack& p) { return p.Owner == me; });
  if (unit_journaled_) direct_owner_ = me;
}

bool TACRDiskPageManager::DirectAllocationsStand() {
  std::lock_guard<std::recursive_mutex> unit(unit_mutex_);
  const std::thread::id me = std::this_thread::get_id();
  return std::erase_if(direct_put_back_, [&](const PutBack& p) { return p.Owner == me; }) == 0;
}

void TACRDiskPageManager::SettleDirectAllocations(bool putBack) noexcept {
  const std::thread::id owner = std::exchange(direct_owner_, std::thread::id());
  if (!putBack || owner == std::thread::id()) return;
  try {
    direct_put_back_.push_back({owner, owner != std::this_thread::get_id()});
  } catch (...) {
  }
}

void TACRDiskPageManager::BeginAllocationUnit() {
  BeginWriteUnit();
  unit_keep_open_ = true;
}

void TACRDiskPageManager::EndAllocationUnit(bool completed) { EndUnit(completed, false, true); }

// An allocation outside a commit leaves the unit open (the journal byte held, the journal kept):
// the pages it gave out and the records written into them become durable, or are rolled back,
// together in the commit or rollback that ends the unit.
void TACRDiskPageManager::EndUnit(bool completed, bool durable, bool keepOpen) {
  if (!completed) unit_failed_ = true;
  if (deferred_) durable = false;
  if (keepOpen) unit_keep_open_ = true;
  if (unit_depth_ > 1) {
    --unit_depth_;
    unit_mutex_.unlock();
    return;
  }
  if (keepOpen && !unit_failed_ && unit_journaled_) {
    --unit_depth_;
    unit_pending_ = true;
    unit_owner_ = std::thread::id();
    unit_mutex_.unlock();
    return;
  }
  // The maps kept for the unit, and a header it kept, are written while it still runs, so that
  // the journal sees them.
  std::exception_ptr first;
  if (!unit_failed_) {
    try {
      WriteKeptMaps(durable || unit_durable_);
      WriteHeldHeader();
    } catch (...) {
      first = std::current_exception();
      unit_failed_ = true;
    }
  }
  if (unit_failed_) {
    {
      FileAccess access(*this);
      held_header_on_ = false;  // the file keeps the header the unit started from
    }
    DropKeptMaps();
    // The file goes back to before the unit: what its allocations learnt of full extents
    // may not hold there.
    FileAccess access(*this);
    if (free_space_) free_space_->ForgetFullExtents();
  }
  --unit_depth_;
  const bool pending = unit_pending_;
  const bool journaled = unit_journaled_;
  unit_pending_ = false;
  try {
    CloseJournalUnit(!unit_failed_, durable || unit_durable_);
    if (first) std::rethrow_exception(first);
  } catch (...) {
    // The unit may have been put back: maps kept from its end would no longer be the file's.
    {
      FileAccess access(*this);
      if (free_space_) free_space_->DropKeptMaps();
    }
    SettleDirectAllocations(true);
    if (pending) DropAddedPages(unit_session_);
    unit_owner_ = std::thread::id();
    unit_mutex_.unlock();
    if (cache_stale_) {
      cache_stale_ = false;
      ClearSharedPages();
    }
    if (first) std::rethrow_exception(first);
    throw;
  }
  SettleDirectAllocations(unit_failed_);
  // The unit held the journal byte from its start, which applied any journal left hot, to its
  // clear: the file is clean at the stamp this handle last read or wrote, and a read lock at
  // that stamp needs no check of its own (an own commit does not cost the next lock one).
  if (journaled && !unit_failed_) {
    FileAccess access(*this);
    checked_stamp_.store(kCheckedBit | known_stamp_, std::memory_order_release);
  }
  // Page numbers given out in a unit that was rolled back are free again.
  if (unit_failed_ && pending) DropAddedPages(unit_session_);
  // The sync that makes a deferred file durable finds this unit written already.
  if (deferred_ && !unit_failed_) file_.StartWriteBack(kWriteBackRun, kSyncRun);
  unit_owner_ = std::thread::id();
  unit_mutex_.unlock();
  if (cache_stale_) {
    cache_stale_ = false;
    ClearSharedPages();
  }
}

void TACRDiskPageManager::OpenJournalUnit(bool saveHeader) {
  if (ReadOnly || !file_.IsOpen() || creating_) return;
  if (!TryWithRetries(LockParams, [&] { return file_.LockByte(1, true, kJournalLockOffset); }, *Wait))
    RaiseACR(11287, file_name_);
  try {
    // A write by a thread that runs no unit reads the journal's seal state (whether a sealed
    // unit's clear must be synced before it) under the file-access lock: the unit's start
    // changes that state under it too.
    FileAccess access(*this);
    if (!journal_) journal_ = std::make_unique<TACRRollbackJournal>(JournalFileName());
    journal_->StampOffset = PutBackStampOffset();
    // Held exclusively, the file's journal is written, applied and removed by this handle alone.
    if (journal_->BeginUnit(file_, file_.GetSize(), Header.PageCount, Exclusive)) cache_stale_ = true;
    unit_journaled_ = true;
    if (saveHeader && PageSize != 0) JournalRange(HeaderOffset, kDatabaseHeaderSize + 2);
  } catch (...) {
    unit_journaled_ = false;
    file_.UnlockByte(1, true, kJournalLockOffset);
    throw;
  }
}

void TACRDiskPageManager::CloseJournalUnit(bool completed, bool durable) {
  if (!unit_journaled_) return;
  unit_journaled_ = false;
  try {
    if (completed) {
      const bool held = holding_;
      try {
        if (held) {
          EndHeldUnit();
        } else {
          if (durable) file_.FlushFileBuffers();
          journal_->EndUnit(durable);
        }
      } catch (...) {
        {
          FileAccess access(*this);
          holding_ = false;
          held_.clear();
          held_bytes_ = 0;
        }
        // The end of a durable unit could not be made durable: the unit is rolled back, so
        // that a commit reported as failed is not in the file.
        cache_stale_ = true;
        journal_->RollBack(file_);
        throw;
      }
    } else {
      {
        FileAccess access(*this);
        // Pages the held unit wrote may be cached as written: they go as after a put-back.
        if (!held_.empty()) cache_stale_ = true;
        holding_ = false;
        held_.clear();
        held_bytes_ = 0;
      }
      // A unit that wrote nothing to its journal changed nothing in the file.
      if (journal_->Written()) cache_stale_ = true;
      journal_->RollBack(file_);
    }
  } catch (...) {
    // The journal stays hot and is applied by the next writer or opener.
    file_.UnlockByte(1, true, kJournalLockOffset);
    throw;
  }
  if (!file_.UnlockByte(1, true, kJournalLockOffset)) RaiseACR(11288, file_name_);
}

// The journal goes with the last handle that used it; one that another process is using stays
// (its owner holds the journal byte, and finds the file again at its next unit if it went).
void TACRDiskPageManager::CloseJournal() {
  if (!journal_) return;
  const bool mine = file_.LockByte(1, true, kJournalLockOffset);
  std::unique_ptr<TACRRollbackJournal> journal;
  {
    FileAccess access(*this);  // see OpenJournalUnit
    journal = std::move(journal_);
  }
  journal->Close(mine);
  if (mine) file_.UnlockByte(1, true, kJournalLockOffset);
}

// The journal kept open is looked at without its byte only while no thread here runs a unit
// (which may open it again); a unit of another thread leaves it to that thread, as the byte
// would.
bool TACRDiskPageManager::JournalMayBeHot(bool& unitRuns) {
  std::unique_lock<std::recursive_mutex> unit(unit_mutex_, std::try_to_lock);
  unitRuns = !unit.owns_lock();
  if (unitRuns) return false;
  return !journal_ || journal_->MayBeHot();
}

uint32_t TACRDiskPageManager::CheckedStamp() {
  const uint32_t stamp = ReadHeaderUnderByte(nullptr);
  const uint64_t word = kCheckedBit | stamp;
  if (checked_stamp_.load(std::memory_order_acquire) == word) return stamp;
  bool clean = false;
  if (!RecoverHotJournal(false, &clean) && clean) {
    checked_stamp_.store(word, std::memory_order_release);
    return stamp;
  }
  // A journal put back, or a unit running: the stamp is read again after the check, as a lock
  // whose check is made first reads it.
  return ReadHeaderUnderByte(nullptr);
}

bool TACRDiskPageManager::RecoverHotJournal(bool waitForLiveUnit, bool* clean) {
  if (clean != nullptr) *clean = false;
  if (!file_.IsOpen() || InWriteUnit()) return false;
  // A handle that keeps no journal of its own leaves one that is not hot where it is (it is the
  // one another handle keeps for its units, and a sealed unit's mark in it is that handle's to
  // sync, or the next writer's); an opener removes it.
  if (!journal_ && !(waitForLiveUnit ? TACRRollbackJournal::Exists(JournalFileName())
                                     : TACRRollbackJournal::MayBeHotAt(JournalFileName()))) {
    if (clean != nullptr) *clean = true;
    return false;
  }
  // A unit another process is running holds the byte; its journal is not hot. An opener
  // waits for the unit to end before it reads the header and maps; a table lock need not
  // (the table locks keep it off pages a running commit writes), and should the owner die
  // the byte comes free and the next table lock finds the journal hot.
  if (!waitForLiveUnit) {
    bool unitRuns = false;
    if (!JournalMayBeHot(unitRuns)) {
      if (clean != nullptr) *clean = !unitRuns;
      return false;
    }
    if (!file_.LockByte(1, true, kJournalLockOffset)) return false;
  } else if (!TryWithRetries(LockParams, [&] { return file_.LockByte(1, true, kJournalLockOffset); }, *Wait)) {
    RaiseACR(11287, file_name_);
  }
  bool applied = false;
  // The old images go back under the header byte too: the dead writer's table locks are gone,
  // and a reader of another process that finds the journal byte held takes it for a live unit
  // and goes on to the pages once it has read the stamp under that byte. Held here, the byte
  // keeps it at the stamp until every page and the header are back.
  bool headerByte = false;
  try {
    if (ReadOnly) {
      if (TACRRollbackJournal::IsHot(JournalFileName())) RaiseACR(11299, file_name_);
    } else {
      if (!Exclusive && !WaitForHeaderByte(true)) RaiseACR(11704, file_name_);
      headerByte = !Exclusive;
      const int64_t stampAt = PutBackStampOffset();
      bool checked = false;
      if (journal_) {
        journal_->StampOffset = stampAt;
        applied = journal_->ApplyOwnIfHot(file_, checked);
      }
      if (!checked) applied = TACRRollbackJournal::ApplyHotJournal(JournalFileName(), file_, stampAt);
    }
  } catch (...) {
    if (headerByte) UnlockHeaderByte(true);
    file_.UnlockByte(1, true, kJournalLockOffset);
    throw;
  }
  const bool headerLet = !headerByte || UnlockHeaderByte(true);
  file_.UnlockByte(1, true, kJournalLockOffset);
  if (!headerLet) RaiseACR(11705, file_name_);
  if (clean != nullptr) *clean = !applied;
  if (applied && PageSize != 0) ClearSharedPages();
  return applied;
}

int64_t TACRDiskPageManager::PutBackStampOffset() {
  if (PageSize != 0) return HeaderOffset + kHeaderStampOffset;
  try {
    const int64_t at = FindHeaderOffset(false);
    return at < 0 ? -1 : at + kHeaderStampOffset;
  } catch (const EACRException&) {
    return -1;  // the open reports the file's state itself
  }
}

bool TACRDiskPageManager::HasKeptChanges() {
  FileAccess access(*this);
  return free_space_ && free_space_->KeepsPageCount() &&
         (grown_ || int64_t{Header.PageCount} != free_space_->StartPageCount() ||
          !free_space_->ChangedMapPages(Header.PageCount).empty());
}

void TACRDiskPageManager::GrowForPages(int64_t pageCount) {
  FileAccess access(*this);
  const int64_t size = FirstPageOffset + pageCount * PageSize;
  const int64_t now = StoreGetSize();
  if (now >= size) return;
  // An eighth of the file at a time, in whole extents, and at least 16 extents.
  const int64_t extent = std::max<int64_t>(extent_page_count_, 1);
  const int64_t step = std::max<int64_t>(16 * extent, (pageCount / 8) / extent * extent);
  const int64_t target = ((pageCount + step - 1) / step) * step;
  // The spill's writes may take the file past the page count the unit ends with (its session
  // may give its pages back): its end cuts the file back either way.
  grown_ = true;
  if (GrowsByWrites()) return;
  JournalBeforeChange();
  StoreSetSize(FirstPageOffset + target * PageSize);
}

// Only pages given out in a unit that allocations keep open are written early: the unit's
// journal (synced before the file grows or an old page is overwritten) undoes them should the
// process or the power die before the commit, and the unit's end cuts off what it grew.
bool TACRDiskPageManager::BeginSpillPages(const std::vector<TACRPage*>& pages) {
  if (ReadOnly || !unit_pending_ || InWriteUnit()) return false;
  BeginAllocationUnit();
  try {
    if (!unit_journaled_) {
      EndAllocationUnit(true);
      return false;
    }
    // Pages given out again inside the file are saved first, with one sync for them all.
    int32_t last = 0;
    for (const TACRPage* page : pages) {
      JournalRange(GetPageOffset(page->PageNo), PageSize);
      last = std::max(last, page->PageNo);
    }
    JournalBeforeChange();
    GrowForPages(int64_t{last} + 1);
  } catch (...) {
    EndAllocationUnit(false);
    throw;
  }
  return true;
}

// A transaction that outgrows the cache writes its new pages early; left alone they wait in
// the system's cache for the commit, whose flush then writes them all while the committer
// waits. Their write-back (and, on a disk whose sync waits for all written since the last one,
// a sync on the helper now and then) starts as they are written, beside the work that follows:
// the commit's flush is left the tail. So for a deferred file, whose MakeDurable's sync would
// otherwise write a long last unit whole (its write-back starts at the unit's end only). A hint
// only: the commit's flush (or MakeDurable's) still reports whatever fails, so a start that
// cannot be made is no error of the spill.
void TACRDiskPageManager::EndSpillPages(bool completed) {
  if (completed) {
    try {
      file_.StartWriteBack(kWriteBackRun, kSyncRun);
    } catch (...) {
    }
  }
  EndAllocationUnit(completed);
}

void TACRDiskPageManager::JournalAhead(const std::vector<int32_t>& pageNos) {
  if (ReadOnly || !unit_pending_ || InWriteUnit()) return;
  BeginAllocationUnit();
  try {
    if (unit_journaled_)
      for (int32_t no : pageNos)
        if (no >= 0) JournalRange(GetPageOffset(no), PageSize);
  } catch (...) {
    EndAllocationUnit(false);
    throw;
  }
  EndAllocationUnit(true);
}

// Pages of the unit are written past the old end: the file takes the unit's page count first.
// The header that the commit's stamp move wrote just before counts them already; nothing reads
// pages past the old end before the commit's pages that name them are written.
void TACRDiskPageManager::GrowToKeptPageCount() {
  FileAccess access(*this);
  if (!free_space_ || !free_space_->KeepsPageCount()) return;
  const int64_t size = FirstPageOffset + int64_t{Header.PageCount} * PageSize;
  if (StoreGetSize() >= size || GrowsByWrites()) return;
  JournalBeforeChange();
  StoreSetSize(size);
}

// A new file held exclusively, with its durability deferred, is sized by its page writes
// (appending costs the file system less than filling a range a size change left empty, and
// the change is a call of its own): no other process reads it (so none relies on its size
// between a commit's stamp move and the pages past the old end), nothing of it is synced
// before MakeDurable, the unit's end still cuts or grows it to the unit's page count, and a
// unit put back cuts it to its size before the unit. Not while a sealed unit's clear may not
// be durable: a size its seal does not name must then go through the resize that syncs that
// clear first.
bool TACRDiskPageManager::GrowsByWrites() const {
  return Exclusive && deferred_ && !holding_ && !(journal_ && journal_->SealClearPending());
}

void TACRDiskPageManager::WriteKeptMaps(bool durable) {
  if (!HasKeptChanges()) {
    DropKeptMaps();
    return;
  }
  // The header byte keeps other handles' readers off the header and maps while they are
  // written. A held unit's maps and header go to what it holds and reach the file at its end,
  // so the byte guards nothing here then, unless they could take the held bytes past their
  // bound (all that is held then goes to the file at once).
  const bool byte = !Exclusive && !MapsStayHeld();
  if (byte && !WaitForHeaderByte(true)) RaiseACR(11706, file_name_);
  try {
    FileAccess access(*this);
    FlushKeptMaps(durable);
    free_space_->RetainKeptMaps(Header.PageCount);
  } catch (...) {
    if (byte) UnlockHeaderByte(true);
    throw;
  }
  if (byte && !UnlockHeaderByte(true)) RaiseACR(11707, file_name_);
}

// Each kept map page adds a page to the held bytes at most, the header's area its length.
bool TACRDiskPageManager::MapsStayHeld() {
  if (!holding_ || !InWriteUnit()) return false;
  FileAccess access(*this);
  const auto kept = static_cast<int64_t>(free_space_->KeptMapCount());
  return held_bytes_ + kept * PageSize + (FirstPageOffset - HeaderOffset) <= kHeldLimit;
}

// Under the header lock byte and the file-access lock, inside the unit.
void TACRDiskPageManager::FlushKeptMaps(bool durable) {
  if (deferred_) durable = false;
  const int64_t pageCount = Header.PageCount;
  const std::vector<int64_t> changed = free_space_->ChangedMapPages(pageCount);
  // A unit that gave every number back may still have grown the file: it is cut back alone.
  const bool onlyGrowth = changed.empty() && pageCount == free_space_->StartPageCount();
  if (onlyGrowth && !grown_) return;
  grown_ = false;
  // What the maps overwrite is in the journal, durably so for a durable end, before any of it.
  for (int64_t p : changed) JournalRange(FirstPageOffset + p * PageSize, PageSize);
  const int64_t size = FirstPageOffset + pageCount * PageSize;
  const int64_t now = StoreGetSize();
  if (now > size) JournalRange(size, now - size);
  if (unit_journaled_ && !unit_unjournaled_ && !holding_) {
    if (durable) journal_->Sync();
    else journal_->Flush();
  }
  if (onlyGrowth) {
    if (now > size) StoreSetSize(size);
    return;
  }
  ReadHeader(true);  // the file's stamp; the page count stays the unit's
  if (now != size) StoreSetSize(size);
  free_space_->WriteChangedMaps(pageCount);
  Header.ChangeStamp = NextChangeStamp(Header.ChangeStamp, 0);
  WriteHeader(true);
}

// The unit failed: the page count goes back to the one the unit started from (the file is
// put back by the journal).
void TACRDiskPageManager::DropKeptMaps() noexcept {
  FileAccess access(*this);
  grown_ = false;
  if (!free_space_) return;
  if (free_space_->KeepsPageCount()) {
    Header.PageCount = static_cast<uint32_t>(free_space_->StartPageCount());
    TACRPageManager::PageCount = static_cast<int32_t>(Header.PageCount);
  }
  free_space_->DropKeptMaps();
}

void TACRDiskPageManager::CommitSessionPagesVisible(int32_t sessionID) {
  Lock(true);
  sector_commit_wanted_ = true;
  try {
    CommitSessionPages(sessionID, true);
  } catch (...) {
    sector_commit_wanted_ = false;
    Unlock();
    throw;
  }
  sector_commit_wanted_ = false;
  Unlock();
}

// One page of the file, not enciphered (a cipher changes the whole page), and the header in
// a sector of its own; the stored page and the new one differ inside one sector.
bool TACRDiskPageManager::ChangesOneSector(const TACRSessionPages& pages) {
  constexpr int64_t kSector = 512;
  const int64_t headerEnd = HeaderOffset + kDatabaseHeaderSize + 2;
  if (cipher_ || pages.Pages.Count() != 1 || !pages.FreedPageNos.empty() || pages.HasAdded() ||
      HeaderOffset / kSector != (headerEnd - 1) / kSector || headerEnd > FirstPageOffset)
    return false;
  const TACRPage* page = pages.Pages.Items.front().get();
  if (page == nullptr || page->Buffer == nullptr || page->PageNo < 0 ||
      page->PageNo >= static_cast<int32_t>(Header.PageCount))
    return false;
  TACRMemoryBlock stored = TACRMemoryBlock::Get(PageSize);
  ReadWholePage(stored.as<uint8_t>(), page->PageNo, 10466);
  const uint8_t* was = stored.as<uint8_t>();
  const int32_t first = FirstDifference(was, page->Buffer, PageSize);
  if (first == PageSize) return true;
  const int32_t last = LastDifference(was, page->Buffer, PageSize);
  const int64_t at = GetPageOffset(page->PageNo);
  return (at + first) / kSector == (at + last) / kSector && (at + first) / kSector != (headerEnd - 1) / kSector;
}

void TACRDiskPageManager::BeginCommitPages(const TACRSessionPages& pages, bool flush) {
  // Another session's commit failed in the unit this session's allocations had joined: not
  // all of this session's changes are left to commit.
  if (pages.PutBack)
    RaiseACR(11297, JournalFileName(), std::string("a failed unit put back changes of this session; it must roll back"));
  // A commit that may write one sector journals nothing when it does: the header's old image
  // is read only once that is ruled out (nothing is written before; the journal byte keeps
  // every other writer off the header meanwhile).
  const bool sectorWanted = sector_commit_wanted_;
  BeginWriteUnit(!sectorWanted);
  unit_session_ = pages.SessionID;
  if (deferred_) flush = false;
  try {
    unit_durable_ = flush;
    if (!unit_journaled_) return;
    if (sectorWanted && !unit_joined_ && unit_depth_ == 1 && ChangesOneSector(pages)) {
      unit_unjournaled_ = true;
      unit_durable_ = false;
      return;
    }
    if (sectorWanted && PageSize != 0) JournalRange(HeaderOffset, kDatabaseHeaderSize + 2);
    // Everything the commit will overwrite, saved at once so a durable commit syncs the
    // journal once: its pages, the pages it frees and their map pages. (The geometry cannot
    // change while the file is open; ranges past the end are not saved.)
    const TACRFreeSpaceGeometry g(PageSize, extent_page_count_);
    for (const auto& page : pages.Pages.Items)
      if (page->PageNo >= 0) JournalRange(GetPageOffset(page->PageNo), PageSize);
    for (int32_t no : pages.FreedPageNos) {
      if (no < 0) continue;
      const int64_t interval = no / g.PagesPerGAM;
      for (int64_t p : {int64_t{no}, (no / g.BitsPerMap) * g.BitsPerMap, interval * g.PagesPerGAM + 1,
                        interval * g.PagesPerGAM + 2})
        JournalRange(FirstPageOffset + p * PageSize, PageSize);
    }
    if (free_space_) {
      FileAccess access(*this);
      for (int64_t p : free_space_->ChangedMapPages(Header.PageCount))
        JournalRange(FirstPageOffset + p * PageSize, PageSize);
    }
    // A unit that allocations left open is held too while it has not touched the file yet
    // (every write to the file goes out with its journal first).
    if (flush && unit_depth_ == 1 && (!unit_joined_ || !journal_->Written())) {
      FileAccess access(*this);
      holding_ = true;
      held_.clear();
      held_bytes_ = 0;
      held_size_ = held_min_size_ = file_.GetSize();
    } else if (flush) {
      journal_->Sync();
    }
    // The file grows to the unit's page count with the commit's stamp move (see
    // IncrementChangeStamp), not before it.
  } catch (...) {
    EndWriteUnit(false, false);
    throw;
  }
}

void TACRDiskPageManager::EndCommitPages(bool completed, bool flush) {
  const bool durable = flush && !unit_unjournaled_;
  unit_unjournaled_ = false;
  EndWriteUnit(completed, durable);
}

// The open unit ends: when the allocations left in it were all given back, nothing is
// written; what other work still holds is written durably.
void TACRDiskPageManager::EndRollbackPages() {
  if (!unit_pending_) return;
  BeginWriteUnit();
  EndWriteUnit(true, HasKeptChanges());
}

}  // namespace acr
