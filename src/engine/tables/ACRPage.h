// A cached page (TACRPage) and the base of typed views over one (TACRPageController).
// A page belongs to its TACRPageManager; callers use it between GetPage/AddPage and ReleasePage.
// Threading: the cache's own lock guards UseCount, ChangeStamp and list membership; Dirty may be set by the
// holder at any time, so it is atomic. The bytes are the holder's alone while it holds the page.
#pragma once

#include <atomic>
#include <cstdint>

namespace acr {

class TACRPageManager;
struct TACRPageList;

// Generic page header that a fresh page buffer receives (little-endian):
//   offset  0, 4: signature "ACSP"
//   offset  4, 4: reserved UInt32, 0
//   offset  8, 2: page type UInt16, 0
//   offset 10, 4: next page number Int32, -1
//   offset 14, 4: reserved UInt32, 0
//   offset 18, 4: reserved bytes, 0 0 0 0
//   offset 22, 4: owner Int32, -1
//   offset 26, 4: reserved Int32, -1
//   offset 30, 2: reserved UInt16, 0
// The disk store gives the header its full meaning; the page cache reads only the
// signature and the owner (to choose a page's change-stamp part).
inline constexpr int32_t kGenericPageHeaderSize = 32;
inline constexpr int32_t kPageHeaderOwnerOffset = 22;
inline constexpr char kPageSignature[4] = {'A', 'C', 'S', 'P'};

class TACRPage {
 public:
  explicit TACRPage(TACRPageManager* manager);
  ~TACRPage();
  TACRPage(const TACRPage&) = delete;
  TACRPage& operator=(const TACRPage&) = delete;

  uint8_t* GetBuffer() const { return Buffer; }
  int32_t GetHeaderSize() const { return HeaderSize; }
  int32_t GetPageSize() const { return PageSize; }
  uint8_t* GetData() const { return Buffer + HeaderSize; }
  int32_t GetDataSize() const;

  // Writes the generic header into the buffer.
  void InitHeader();
  // A zero-filled page-size block of the engine memory manager with the generic header. An
  // owned block of one page's size that the page holds already is kept (a page taken back
  // from the cache's spares keeps its block, still warm); any other is released first.
  void AllocateBuffer();
  // A page-size block for a read that fills it whole, neither zero-filled nor given a header
  // (a page whose read fails is dropped with its buffer).
  void AllocateBufferForRead();
  // Releases an owned buffer (zero-filled first under SecureTempData); forgets a borrowed one.
  void FreeBuffer();
  // Working space beyond one page: the first PageSize bytes are kept, the page owns the result.
  void ResizeBuffer(int32_t newSize);
  // Re-reads the page when the store's change stamp moved in this page's part.
  void RefreshIfChanged();

  TACRPageManager* Manager;
  int32_t PageNo = -1;
  uint8_t* Buffer = nullptr;
  bool OwnsBuffer = true;
  // The size of an owned buffer (working space may be wider than the page).
  int32_t BufferSize = 0;
  std::atomic<bool> Dirty{false};
  int32_t UseCount = 0;
  TACRPageList* HomeList = nullptr;
  // Where the page sits in its home list's Items (the manager keeps it; -1 outside a list).
  int32_t ListPos = -1;
  int32_t SessionID = 0;
  uint32_t ChangeStamp = 0;
  // Set when a cached shared page is used again; eviction then passes it over once.
  bool Referenced = false;
  // Read along ahead of its first use (a run read for a scan); that use is its first, not a
  // use again.
  bool AwaitsFirstUse = false;
  // A cached shared page is used: again, unless this is the first use of a page read ahead.
  void NoteUse() {
    Referenced = !AwaitsFirstUse;
    AwaitsFirstUse = false;
  }
  // An index page (read from a store that checks page headers): the cache keeps such pages
  // ahead of row and item pages while they fill at most their share of it.
  bool IndexPage = false;
  // A spare whose buffer holds the bytes its session's early writing gave the store for
  // PageNo (see TACRPageManager::SpillSessionPages): a read of that number takes it back.
  bool Stored = false;
  int32_t HeaderSize;
  int32_t PageSize;
  uint8_t StampPart = 2;
};

// Base of typed views over a page (the B-tree page derives from it). Does not own the page.
class TACRPageController {
 public:
  explicit TACRPageController(TACRPage* page) : Page(page) {}
  virtual ~TACRPageController() = default;

  int32_t GetPageNo() const { return Page->PageNo; }
  void SetPageNo(int32_t pageNo) { Page->PageNo = pageNo; }
  int32_t GetPageSize() const { return Page->PageSize; }
  uint8_t* GetBuffer() const { return Page->Buffer; }
  void SetDirty(bool value) { Page->Dirty = value; }
  void ResizeBuffer(int32_t newSize) { Page->ResizeBuffer(newSize); }

  TACRPage* Page;
};

}  // namespace acr
