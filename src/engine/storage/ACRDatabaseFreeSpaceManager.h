// Which page numbers of a database file are in use: PFS pages (a bit per page) and per GAM
// interval a GAM page (a bit per extent with a page in use) and an SGAM page (a bit per full
// extent). First fit by extent, growth one page at a time, and cutting free pages off the end.
// Threading: every operation is one unit under the header lock byte (between processes), the
// file-access lock (between threads) and a journal unit (against a crash). While the page
// manager runs a journalled unit (its journal byte held, so no other process changes the maps
// or the page count), the map pages are kept here from their first read and written when the
// unit ends: allocations and frees then cost no system call, and nothing of them reaches the
// file before the unit's journal is durable. Between units no state is kept but the buffers.
//
// With B = (PageSize - 40) * 8 bits per map page, E = ExtentPageCount and G = B * E:
//   PFS page k * B (type 4): bit j set = page k * B + j in use;
//   GAM page i * G + 1 (type 2): bit j set = extent j of interval i holds a page in use;
//   SGAM page i * G + 2 (type 3): bit j set = all E pages of that extent are in use.
// Map pages have owner -5 and mark themselves in use. Pages past the end read as free.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "engine/foundation/ACRMemory.h"
#include "engine/storage/ACRDatabaseFile.h"

namespace acr {

class TACRDiskPageManager;

// The geometry of the maps for one page size and extent size.
struct TACRFreeSpaceGeometry {
  int64_t BitsPerMap = 0;     // B
  int64_t ExtentPages = 0;    // E
  int64_t PagesPerGAM = 0;    // G
  TACRFreeSpaceGeometry(int32_t pageSize, int32_t extentPageCount);
  int64_t PFSCount(int64_t pageCount) const { return pageCount < 1 ? 0 : (pageCount - 1) / BitsPerMap + 1; }
  int64_t GAMCount(int64_t pageCount) const { return pageCount < 1 ? 0 : (pageCount - 1) / PagesPerGAM + 1; }
  bool IsMapPage(int64_t pageNo) const {
    return pageNo % BitsPerMap == 0 || pageNo % PagesPerGAM == 1 || pageNo % PagesPerGAM == 2;
  }
};

inline bool MapBit(const uint8_t* bits, int64_t j) { return (bits[j >> 3] >> (j & 7)) & 1; }
inline void SetMapBit(uint8_t* bits, int64_t j, bool v) {
  if (v)
    bits[j >> 3] |= static_cast<uint8_t>(1u << (j & 7));
  else
    bits[j >> 3] &= static_cast<uint8_t>(~(1u << (j & 7)));
}

// The first j in [from, to] whose bit is clear, or -1: whole 64-bit words of set bits are
// passed over at once (a growing file's maps are mostly full words).
inline int64_t FirstClearMapBit(const uint8_t* bits, int64_t from, int64_t to) {
  int64_t j = from;
  while (j <= to && (j & 63) != 0) {
    if (!MapBit(bits, j)) return j;
    ++j;
  }
  while (j + 63 <= to) {
    uint64_t w;
    std::memcpy(&w, bits + (j >> 3), sizeof w);
    if (w != ~uint64_t{0}) break;
    j += 64;
  }
  for (; j <= to; ++j)
    if (!MapBit(bits, j)) return j;
  return -1;
}

class TACRDatabaseFreeSpaceManager {
 public:
  enum Kind : int32_t { kPFS = 0, kGAM = 1, kSGAM = 2 };

  TACRDatabaseFreeSpaceManager(TACRDiskPageManager& pageManager, const TACRLockParams& lockParams);

  // Pages 0, 1 and 2 of a new database (held exclusively).
  void InitializeFreeSpaceMap();
  // With `keep`, the change may stay in memory until the page manager's running unit ends
  // (for callers whose unit always ends in a commit or rollback of session pages); without,
  // the file holds it when the call returns.
  int32_t AllocatePage(bool keep = false);
  void FreePage(int32_t pageNo, bool keep = false);
  int32_t GetFreePageCount();

  // Reads a map page of a kind into its buffer, checking its type (the buffer, for tools).
  const uint8_t* LoadMapPage(int64_t pageNo, int32_t kind);

  // The map pages kept for the running unit: the numbers of those below `pageCount` that
  // differ from the file (to journal them), writing them (the file then holds `pageCount`
  // pages), and dropping all (at the unit's end either way).
  std::vector<int64_t> ChangedMapPages(int64_t pageCount) const;
  // How many map pages are kept: as many as may be written at most.
  size_t KeptMapCount() const { return kept_.size(); }
  void WriteChangedMaps(int64_t pageCount);
  void DropKeptMaps();
  // The unit wrote its maps and ended: a handle that holds the file exclusively keeps them for
  // its next unit, which then reads none of them from the file again (others are dropped).
  void RetainKeptMaps(int64_t pageCount);
  // The unit's changes did not reach the file: what its searches learnt goes too.
  void ForgetFullExtents() { full_extents_ = 0; }
  // Whether the maps are kept for the running unit, and whether it owns the page count (it
  // read the header, and the page manager's count is the unit's from then on), and the count
  // at that read. Under the file-access lock.
  bool Keeping() const;
  bool KeepsPageCount() const { return Keeping() && primed_; }
  int64_t StartPageCount() const { return start_page_count_; }

 private:
  class Unit;
  // At an operation's fresh header: maps kept from an earlier unit go unless the file is as
  // that unit left it.
  void CheckRetained();
  // What the running unit primed and mirrored goes; the kept maps stay.
  void ForgetUnit();
  struct KeptMap {
    int32_t Kind = 0;
    TACRMemoryBlock Data, Stored;  // as changed, and as the file holds it (none: not read)
  };
  // A whole map page (its header and the map's data) in `page`, one page long.
  void FillMapPage(uint8_t* page, int32_t kind, const uint8_t* data) const;
  void WriteMapPage(int64_t pageNo, int32_t kind, const uint8_t* data);
  void SaveMapPage(int64_t pageNo, int32_t kind);
  int32_t AppendPage(int64_t interval, int64_t pfsPageNo, int32_t mode, bool forceNewPFS);
  void TruncateFreeTail();
  void Recompute();
  uint8_t* Buf(int32_t kind);
  const uint8_t* Bits(int32_t kind) const { return buffers_[kind].as<uint8_t>(); }
  void ZeroBuf(int32_t kind);
  void SetBit(int32_t kind, int64_t bit, bool v);
  // Sets the SGAM bit of the extent holding pageNo when all its pages are in use (the PFS
  // buffer holds page pfsPageNo).
  void MarkExtentIfFull(int64_t pageNo, int64_t pfsPageNo);
  // The pages in use among the E pages of the extent that starts at `first`, and the first of
  // them that is free (-1: none; a page past the file's end is free). Where E does not divide
  // B an extent runs across the end of a PFS page: its part in PFS page `pfs` is read from the
  // PFS buffer, which holds that page as the operation has it, a part in another PFS page
  // from that page as it stands (PeekPFS).
  int64_t ExtentPagesInUse(int64_t first, int64_t pfs, int64_t* firstFree);
  // The bits of a PFS page other than the buffer's, without disturbing the buffer.
  const uint8_t* PeekPFS(int64_t pageNo, TACRMemoryBlock& scratch);
  void CheckBit(int64_t bit, int32_t code) const;

  TACRDiskPageManager& pm_;
  TACRLockParams lock_params_;
  TACRMemoryBlock buffers_[3];
  // The kept map page whose data each buffer holds unchanged (-1: none), so that loading it
  // again, or saving it, needs no copy. Taking the buffer through Buf() to change it ends it;
  // a bit changed through SetBit is changed in that page's data too, and keeps it.
  int64_t mirrored_[3] = {-1, -1, -1};
  uint8_t* mirror_data_[3] = {nullptr, nullptr, nullptr};  // that page's kept data
  void Mirror(int32_t kind, int64_t pageNo, TACRMemoryBlock& data) {
    mirrored_[kind] = pageNo;
    mirror_data_[kind] = data.as<uint8_t>();
  }
  int64_t B_ = 0, E_ = 0, G_ = 0, PC_ = 0, PFSCount_ = 0, GAMCount_ = 0;
  int32_t data_size_ = 0;
  std::map<int64_t, KeptMap> kept_;
  bool primed_ = false;  // the running unit read the header already
  // The kept maps are those an earlier unit ended with (not yet checked against the file by a
  // unit that keeps maps), with the handle's count of outside changes and the page count then.
  bool retained_ = false;
  uint64_t retained_outside_ = 0;
  int64_t retained_page_count_ = -1;
  // Extents before this one (counted over all intervals) were full when last seen, so an
  // allocation's search starts here; kept while the handle sees no change from outside
  // (its count of those when the hint was last used).
  int64_t full_extents_ = 0;
  uint64_t full_extents_outside_ = UINT64_MAX;
  int64_t start_page_count_ = 0;
  bool direct_ = false;  // a new file's first maps go straight to it
};

}  // namespace acr
