#include "engine/storage/ACRDatabaseFreeSpaceManager.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/storage/ACRDiskPageManager.h"

namespace acr {
namespace {

// The page type of each kind of map page (PFS, GAM, SGAM).
constexpr uint16_t kMapPageTypes[3] = {PageTypeIDPFS, PageTypeIDGAM, PageTypeIDSGAM};

}  // namespace

TACRFreeSpaceGeometry::TACRFreeSpaceGeometry(int32_t pageSize, int32_t extentPageCount)
    : BitsPerMap(int64_t{pageSize - kDiskPageHeaderSize} * 8),
      ExtentPages(extentPageCount),
      PagesPerGAM(BitsPerMap * extentPageCount) {}

// One operation as a unit: a journal unit when it writes, the header lock byte (exclusive when
// it writes, shared when it only reads the maps), the file-access lock and a fresh header.
// Everything is given back on every way out.
class TACRDatabaseFreeSpaceManager::Unit {
 public:
  // `keep`: the change may stay in memory until the running unit ends; otherwise it is in
  // the file (as part of that unit) when the operation returns.
  Unit(TACRDatabaseFreeSpaceManager& m, int32_t lockCode, int32_t unlockCode, bool write, bool keep = false)
      : m_(m), unlock_code_(unlockCode), write_(write), keep_(keep) {
    TACRDiskPageManager& pm = m_.pm_;
    if (write_) pm.BeginAllocationUnit();
    // A unit that keeps the maps read the header at its first operation; while it runs (this
    // thread holds it) nobody else changes the page count or the maps.
    const bool primed = write_ && keep_ && m_.Keeping() && m_.primed_;
    locked_ = !pm.Exclusive && !primed;
    if (locked_ && !TryWithRetries(
                       m_.lock_params_, [&] { return pm.LockHeaderByte(write_); }, *pm.Wait)) {
      locked_ = false;
      if (write_) pm.EndAllocationUnit(true);  // nothing was changed
      RaiseACR(lockCode, pm.FileName());
    }
    pm.BeginFileAccess();
    try {
      if (!primed) {
        pm.ReadHeader(true);
        m_.CheckRetained();
        if (write_ && m_.Keeping()) {
          m_.primed_ = true;
          m_.start_page_count_ = pm.Header.PageCount;
        }
      }
      m_.Recompute();
    } catch (...) {
      Leave(false);
      throw;
    }
  }
  // Runs while an error unwinds: a failure to put the file back is not raised over it (the
  // journal stays hot and the next opener applies it); the first error is the one reported.
  ~Unit() {
    if (done_) return;
    try {
      Leave(false);
    } catch (...) {
    }
  }
  // The work succeeded: the stamp moves (for a change) and the locks are given back.
  void Complete() {
    TACRDiskPageManager& pm = m_.pm_;
    try {
      // Kept maps reach the file, with the header, when the unit ends, or now when the
      // caller needs the change in the file.
      if (write_ && m_.Keeping()) {
        if (!keep_) pm.FlushKeptMaps(true);
      } else if (write_) {
        pm.Header.ChangeStamp = NextChangeStamp(pm.Header.ChangeStamp, 0);
        pm.WriteHeader(true);
      }
    } catch (...) {
      Leave(false);
      throw;
    }
    if (!Leave(true)) RaiseACR(unlock_code_, pm.FileName());
  }

 private:
  bool Leave(bool completed) {
    done_ = true;
    TACRDiskPageManager& pm = m_.pm_;
    pm.EndFileAccess();
    const bool unlocked = !locked_ || pm.UnlockHeaderByte(write_);
    if (write_) pm.EndAllocationUnit(completed);
    return unlocked;
  }

  TACRDatabaseFreeSpaceManager& m_;
  int32_t unlock_code_;
  bool write_;
  bool keep_;
  bool locked_ = false;
  bool done_ = false;
};

bool TACRDatabaseFreeSpaceManager::Keeping() const { return !direct_ && pm_.unit_journaled_ && pm_.PageSize != 0; }

std::vector<int64_t> TACRDatabaseFreeSpaceManager::ChangedMapPages(int64_t pageCount) const {
  std::vector<int64_t> v;
  for (const auto& [no, k] : kept_)
    if (no < pageCount &&
        (!k.Stored || std::memcmp(k.Data.get(), k.Stored.get(), static_cast<size_t>(data_size_)) != 0))
      v.push_back(no);
  return v;
}

// Changed map pages whose numbers follow one another (an interval's PFS, GAM and SGAM pages
// lie side by side) go to the file in one write.
void TACRDatabaseFreeSpaceManager::WriteChangedMaps(int64_t pageCount) {
  const std::vector<int64_t> changed = ChangedMapPages(pageCount);
  const int64_t pageSize = pm_.Header.PageSize;
  for (size_t first = 0; first < changed.size();) {
    size_t end = first + 1;
    while (end < changed.size() && changed[end] == changed[end - 1] + 1) ++end;
    const auto count = static_cast<int32_t>(end - first);
    TACRMemoryBlock run = TACRMemoryBlock::Get(count * pageSize);
    for (size_t i = first; i < end; ++i) {
      const KeptMap& k = kept_.at(changed[i]);
      FillMapPage(run.as<uint8_t>() + static_cast<int64_t>(i - first) * pageSize, k.Kind, k.Data.as<uint8_t>());
    }
    pm_.WriteWholePages(run.as<uint8_t>(), static_cast<int32_t>(changed[first]), count, 50035);
    for (size_t i = first; i < end; ++i) {
      KeptMap& k = kept_.at(changed[i]);
      if (!k.Stored) k.Stored = TACRMemoryBlock::Get(data_size_);  // filled whole below
      std::memcpy(k.Stored.get(), k.Data.get(), static_cast<size_t>(data_size_));
    }
    first = end;
  }
  start_page_count_ = pageCount;
}

void TACRDatabaseFreeSpaceManager::DropKeptMaps() {
  kept_.clear();
  retained_ = false;
  ForgetUnit();
}

void TACRDatabaseFreeSpaceManager::ForgetUnit() {
  primed_ = false;
  for (int64_t& m : mirrored_) m = -1;
  for (uint8_t*& d : mirror_data_) d = nullptr;
}

void TACRDatabaseFreeSpaceManager::RetainKeptMaps(int64_t pageCount) {
  if (!pm_.Exclusive) {
    DropKeptMaps();
    return;
  }
  for (auto it = kept_.begin(); it != kept_.end();) {
    const KeptMap& k = it->second;
    const bool asStored = it->first < pageCount && k.Stored &&
                          std::memcmp(k.Data.get(), k.Stored.get(), static_cast<size_t>(data_size_)) == 0;
    it = asStored ? std::next(it) : kept_.erase(it);
  }
  ForgetUnit();
  retained_ = !kept_.empty();
  retained_outside_ = pm_.OutsideChangeCount();
  retained_page_count_ = pageCount;
}

// Kept maps are what the file held when the last unit ended only while nothing but this handle
// wrote it since: a journal put back (the header's stamp is then not the one this handle wrote
// last) or a changed page count makes them go.
void TACRDatabaseFreeSpaceManager::CheckRetained() {
  if (!retained_) return;
  if (!pm_.Exclusive || pm_.OutsideChangeCount() != retained_outside_ ||
      int64_t{pm_.Header.PageCount} != retained_page_count_) {
    kept_.clear();
    retained_ = false;
    return;
  }
  // From here the running unit keeps them as those it read itself.
  if (Keeping()) retained_ = false;
}

TACRDatabaseFreeSpaceManager::TACRDatabaseFreeSpaceManager(TACRDiskPageManager& pageManager,
                                                           const TACRLockParams& lockParams)
    : pm_(pageManager), lock_params_(lockParams) {}

void TACRDatabaseFreeSpaceManager::Recompute() {
  const TACRFreeSpaceGeometry g(pm_.Header.PageSize, pm_.Header.ExtentPageCount);
  B_ = g.BitsPerMap;
  E_ = g.ExtentPages;
  G_ = g.PagesPerGAM;
  PC_ = pm_.Header.PageCount;
  PFSCount_ = g.PFSCount(PC_);
  GAMCount_ = g.GAMCount(PC_);
  data_size_ = pm_.Header.PageSize - kDiskPageHeaderSize;
  for (auto& b : buffers_)
    if (!b) b = TACRMemoryBlock::Alloc(data_size_);
}

// Whoever takes the buffer may change it: it no longer mirrors a kept page.
uint8_t* TACRDatabaseFreeSpaceManager::Buf(int32_t kind) {
  mirrored_[kind] = -1;
  mirror_data_[kind] = nullptr;
  return buffers_[kind].as<uint8_t>();
}
void TACRDatabaseFreeSpaceManager::ZeroBuf(int32_t kind) { std::memset(Buf(kind), 0, data_size_); }

// A bit set to the value it has already leaves the buffer mirroring its kept page: an
// allocation at the end of the file finds its extent's bit set, and the save that follows
// needs no copy. A bit changed in a buffer that mirrors a kept page is changed in the page's
// data as well, so the save that follows needs no copy either (each allocation sets a bit of
// its map page; a copy of the page for each would cost more than all else it does). Should
// the operation fail before that save, its unit fails, and the kept maps go with it.
void TACRDatabaseFreeSpaceManager::SetBit(int32_t kind, int64_t bit, bool v) {
  if (MapBit(Bits(kind), bit) == v) return;
  if (mirrored_[kind] >= 0) {
    SetMapBit(buffers_[kind].as<uint8_t>(), bit, v);
    SetMapBit(mirror_data_[kind], bit, v);
    return;
  }
  SetMapBit(Buf(kind), bit, v);
}

void TACRDatabaseFreeSpaceManager::CheckBit(int64_t bit, int32_t code) const {
  if (bit < 0 || bit >= B_) RaiseACR(code, bit, data_size_);
}

void TACRDatabaseFreeSpaceManager::InitializeFreeSpaceMap() {
  if (pm_.Header.ExtentPageCount < kMinExtentPageCount) RaiseACR(50028);
  pm_.BeginWriteUnit();
  bool ok = false;
  direct_ = true;
  struct Direct {
    bool& d;
    ~Direct() { d = false; }
  } direct{direct_};
  try {
    Recompute();
    for (int32_t k = 0; k < 3; ++k) ZeroBuf(k);
    for (int64_t j = 0; j < 3; ++j) SetMapBit(Buf(kPFS), j, true);
    SetMapBit(Buf(kGAM), 0, true);
    // The maps are written before the page count that covers them.
    SaveMapPage(kFirstGAMPageNo, kGAM);
    SaveMapPage(kFirstSGAMPageNo, kSGAM);
    SaveMapPage(kFirstPFSPageNo, kPFS);
    pm_.AddPages(3);
    ok = true;
  } catch (...) {
    pm_.EndWriteUnit(false, false);
    throw;
  }
  pm_.EndWriteUnit(ok, false);
}

const uint8_t* TACRDatabaseFreeSpaceManager::LoadMapPage(int64_t pageNo, int32_t kind) {
  const bool enc = pm_.IsEncrypted();
  if (kind < 0 || kind > 2) RaiseACR(enc ? 10729 : 50013, kind);
  if (data_size_ == 0) Recompute();
  // A map page the file does not hold is a damaged map, not a read past the end.
  if (pageNo < 0 || pageNo >= PC_) RaiseACR((enc ? 10726 : 50015) + kind, pageNo, -1);
  const bool keeping = Keeping();
  // The buffer holds that kept page unchanged already (an allocation loads the maps it saved at
  // its last turn): a page's number tells its kind, so the kept page is of this kind too.
  if (keeping && mirrored_[kind] == pageNo) return buffers_[kind].as<uint8_t>();
  if (keeping) {
    const auto it = kept_.find(pageNo);
    if (it != kept_.end()) {
      if (it->second.Kind != kind) RaiseACR((enc ? 10726 : 50015) + kind, pageNo, int{kMapPageTypes[it->second.Kind]});
      // An allocation loads the maps it saved at its last turn: the buffer may hold them still.
      if (mirrored_[kind] != pageNo) {
        std::memcpy(buffers_[kind].get(), it->second.Data.get(), static_cast<size_t>(data_size_));
        Mirror(kind, pageNo, it->second.Data);
      }
      return buffers_[kind].as<uint8_t>();
    }
  }
  TACRMemoryBlock page = TACRMemoryBlock::Get(pm_.Header.PageSize);
  pm_.ReadWholePage(page.as<uint8_t>(), static_cast<int32_t>(pageNo), 50034);
  const TACRDiskPageHeader h = ReadDiskPageHeader(page.as<uint8_t>());
  if (!HasPageSignature(page.as<uint8_t>()) || h.PageType != kMapPageTypes[kind])
    RaiseACR((enc ? 10726 : 50015) + kind, pageNo, int{h.PageType});
  std::memcpy(Buf(kind), page.as<uint8_t>() + kDiskPageHeaderSize, data_size_);
  if (keeping) {
    // Both copies are filled whole from the page just read.
    KeptMap k{kind, TACRMemoryBlock::Get(data_size_), TACRMemoryBlock::Get(data_size_)};
    std::memcpy(k.Data.get(), Buf(kind), static_cast<size_t>(data_size_));
    std::memcpy(k.Stored.get(), Buf(kind), static_cast<size_t>(data_size_));
    const auto added = kept_.emplace(pageNo, std::move(k)).first;
    Mirror(kind, pageNo, added->second.Data);
  }
  return buffers_[kind].as<uint8_t>();
}

void TACRDatabaseFreeSpaceManager::SaveMapPage(int64_t pageNo, int32_t kind) {
  if (kind < 0 || kind > 2) RaiseACR(50014, kind);
  if (!buffers_[kind]) RaiseACR(50010 + kind);
  if (!Keeping()) {
    // Maps written outside a unit that keeps them leave no kept copy standing for the file.
    if (retained_) {
      kept_.clear();
      retained_ = false;
    }
    WriteMapPage(pageNo, kind, Buf(kind));
    return;
  }
  // The buffer holds that kept page unchanged: the copy would write the same bytes.
  if (mirrored_[kind] == pageNo) return;
  KeptMap& k = kept_[pageNo];
  k.Kind = kind;
  if (!k.Data) k.Data = TACRMemoryBlock::Get(data_size_);  // filled whole below
  std::memcpy(k.Data.get(), buffers_[kind].get(), static_cast<size_t>(data_size_));
  Mirror(kind, pageNo, k.Data);
}

void TACRDatabaseFreeSpaceManager::FillMapPage(uint8_t* page, int32_t kind, const uint8_t* data) const {
  // The header and the map's data fill the page whole.
  WriteDiskPageHeader(page, {kMapPageTypes[kind], -1, kOwnerFreeSpaceMap});
  std::memcpy(page + kDiskPageHeaderSize, data, static_cast<size_t>(data_size_));
}

void TACRDatabaseFreeSpaceManager::WriteMapPage(int64_t pageNo, int32_t kind, const uint8_t* data) {
  TACRMemoryBlock page = TACRMemoryBlock::Get(pm_.Header.PageSize);
  FillMapPage(page.as<uint8_t>(), kind, data);
  pm_.WriteWholePage(page.as<uint8_t>(), static_cast<int32_t>(pageNo), 50035);
}

int32_t TACRDatabaseFreeSpaceManager::AllocatePage(bool keep) {
  Unit unit(*this, 11706, 11707, true, keep);
  int32_t result = -1;
  int64_t interval = -1, extent = -1;
  // While the unit keeps the maps nobody else changes them, nor between this handle's units
  // while the header shows no change from outside: the search starts at the first extent it
  // has not seen full, instead of passing over every full extent of the file again. (Were
  // the hint ever stale, a page would only be taken further on, never one in use.)
  if (!Keeping() || pm_.OutsideChangeCount() != full_extents_outside_) full_extents_ = 0;
  full_extents_outside_ = pm_.OutsideChangeCount();
  const int64_t firstInterval = std::min(full_extents_ / B_, std::max<int64_t>(GAMCount_ - 1, 0));
  for (int64_t i = firstInterval; i < GAMCount_ && interval < 0 && result < 0; ++i) {
    const int64_t lastFill = PC_ - (GAMCount_ - 1) * G_;
    LoadMapPage(i * G_ + 2, kSGAM);
    LoadMapPage(i * G_ + 1, kGAM);
    if (lastFill == G_) {
      result = AppendPage(i, 0, 0, true);
      break;
    }
    const int64_t n = i == GAMCount_ - 1 ? lastFill / E_ : B_ - 1;
    const int64_t from = i == firstInterval ? std::min(full_extents_ - i * B_, B_ - 1) : 0;
    int64_t x = FirstClearMapBit(Bits(kSGAM), from, std::min(n, B_ - 1));
    if (x < 0 && n >= B_) CheckBit(B_, 50023);  // a map shorter than its interval
    if (PFSCount_ * B_ == PC_) {
      LoadMapPage((GAMCount_ - 1) * G_ + 2, kSGAM);
      LoadMapPage((GAMCount_ - 1) * G_ + 1, kGAM);
      result = AppendPage(GAMCount_ - 1, 0, 0, true);
      break;
    }
    if (x >= 0) {
      interval = i;
      extent = x;
      if (Keeping()) full_extents_ = i * B_ + x;
    } else {
      if (Keeping()) full_extents_ = std::max(full_extents_, i * B_ + std::min(n + 1, B_));
      if (i == GAMCount_ - 1) result = AppendPage(i, 0, -1, false);
    }
  }
  if (result < 0 && interval >= 0) {
    const int64_t first = interval * G_ + extent * E_;
    const int64_t pfs = (first / B_) * B_;
    LoadMapPage(pfs, kPFS);
    int64_t candidate = -1;
    const int64_t used = ExtentPagesInUse(first, pfs, &candidate);
    if (candidate < 0 || candidate >= PC_) {
      if (interval != GAMCount_ - 1)
        RaiseACR(50026, (candidate < 0 ? first + E_ - 1 : candidate) - pfs, data_size_);
      const int64_t lastPfs = (PC_ / B_) * B_;
      LoadMapPage(lastPfs, kPFS);
      result = AppendPage(interval, lastPfs, 0, false);
    } else {
      // The candidate may lie in the next PFS page, past the end of this one.
      const int64_t candidatePfs = (candidate / B_) * B_;
      if (candidatePfs != pfs) LoadMapPage(candidatePfs, kPFS);
      CheckBit(candidate - candidatePfs, 50026);
      CheckBit(extent, 50027);
      SetBit(kPFS, candidate - candidatePfs, true);
      if (used == 0) SetBit(kGAM, extent, true);
      if (used >= E_ - 1) SetBit(kSGAM, extent, true);
      SaveMapPage(interval * G_ + 1, kGAM);
      SaveMapPage(interval * G_ + 2, kSGAM);
      SaveMapPage(candidatePfs, kPFS);
      result = static_cast<int32_t>(candidate);
    }
  }
  unit.Complete();
  return result;
}

void TACRDatabaseFreeSpaceManager::MarkExtentIfFull(int64_t pageNo, int64_t pfsPageNo) {
  if (ExtentPagesInUse((pageNo / E_) * E_, pfsPageNo, nullptr) == E_)
    SetBit(kSGAM, pageNo / E_ - (pageNo / G_) * B_, true);
}

int64_t TACRDatabaseFreeSpaceManager::ExtentPagesInUse(int64_t first, int64_t pfs, int64_t* firstFree) {
  int64_t used = 0;
  if (firstFree != nullptr) *firstFree = -1;
  TACRMemoryBlock scratch;
  for (int64_t p = first; p < first + E_;) {
    const int64_t k = (p / B_) * B_;
    const int64_t end = std::min(first + E_, k + B_);
    // A PFS page past the file's end is not there yet: its pages are free.
    const uint8_t* bits = k == pfs ? Bits(kPFS) : k < PC_ ? PeekPFS(k, scratch) : nullptr;
    for (; p < end; ++p) {
      if (p < PC_ && bits != nullptr && MapBit(bits, p - k))
        ++used;
      else if (firstFree != nullptr && *firstFree < 0)
        *firstFree = p;
    }
  }
  return used;
}

const uint8_t* TACRDatabaseFreeSpaceManager::PeekPFS(int64_t pageNo, TACRMemoryBlock& scratch) {
  const bool enc = pm_.IsEncrypted();
  if (Keeping()) {
    const auto it = kept_.find(pageNo);
    if (it != kept_.end()) {
      if (it->second.Kind != kPFS) RaiseACR(enc ? 10726 : 50015, pageNo, int{kMapPageTypes[it->second.Kind]});
      return it->second.Data.as<uint8_t>();
    }
  }
  scratch = TACRMemoryBlock::Get(pm_.Header.PageSize);
  pm_.ReadWholePage(scratch.as<uint8_t>(), static_cast<int32_t>(pageNo), 50034);
  const TACRDiskPageHeader h = ReadDiskPageHeader(scratch.as<uint8_t>());
  if (!HasPageSignature(scratch.as<uint8_t>()) || h.PageType != PageTypeIDPFS)
    RaiseACR(enc ? 10726 : 50015, pageNo, int{h.PageType});
  return scratch.as<uint8_t>() + kDiskPageHeaderSize;
}

// Grows the file by the page it gives out and by any map pages that page needs. The map pages
// reach the file before the header's page count covers them.
int32_t TACRDatabaseFreeSpaceManager::AppendPage(int64_t interval, int64_t pfsPageNo, int32_t mode,
                                                 bool forceNewPFS) {
  const int64_t pc = PC_;
  const bool needPFS = forceNewPFS || pc + 1 > PFSCount_ * B_;
  const bool needGAM = pc + 1 > GAMCount_ * G_;
  if (pc + 4 > INT32_MAX) RaiseACR(50020, pc, data_size_);
  if (needPFS && needGAM) {
    for (int32_t k = 0; k < 3; ++k) ZeroBuf(k);
    for (int64_t j = 0; j < 4; ++j) SetMapBit(Buf(kPFS), j, true);
    SetMapBit(Buf(kGAM), 0, true);
    if (E_ == 4) SetMapBit(Buf(kSGAM), 0, true);
    SaveMapPage(pc + 1, kGAM);
    SaveMapPage(pc + 2, kSGAM);
    SaveMapPage(pc, kPFS);
    pm_.AddPages(4);
    return static_cast<int32_t>(pc + 3);
  }
  const int64_t last = GAMCount_ - 1;
  const int64_t x = (pc - last * G_) / E_;
  if (needPFS) {
    ZeroBuf(kPFS);
    SetMapBit(Buf(kPFS), 0, true);
    SetMapBit(Buf(kPFS), 1, true);
    // Where E does not divide B the new PFS page may be the last page of an extent that began
    // in the PFS page before, and the page given out the first of the next.
    const int64_t x1 = (pc + 1 - last * G_) / E_;
    CheckBit(x, 50018);
    CheckBit(x1, 50018);
    SetMapBit(Buf(kGAM), x, true);
    SetMapBit(Buf(kGAM), x1, true);
    PC_ = pc + 2;
    // Only an extent whose pages are all in use is marked full: extents before this one may
    // still hold free pages when growth skipped the search.
    if (x1 != x) MarkExtentIfFull(pc, pc);
    MarkExtentIfFull(pc + 1, pc);
    SaveMapPage(last * G_ + 1, kGAM);
    SaveMapPage(last * G_ + 2, kSGAM);
    SaveMapPage(pc, kPFS);
    PC_ = pc;
    pm_.AddPages(2);
    return static_cast<int32_t>(pc + 1);
  }
  CheckBit(x, 50020);
  SetBit(kGAM, x, true);
  if (mode == -1) {
    pfsPageNo = (pc / B_) * B_;
    LoadMapPage(pfsPageNo, kPFS);
  }
  CheckBit(pc - pfsPageNo, 50021);
  SetBit(kPFS, pc - pfsPageNo, true);
  PC_ = pc + 1;
  MarkExtentIfFull(pc, pfsPageNo);
  (void)interval;
  SaveMapPage(last * G_ + 1, kGAM);
  SaveMapPage(last * G_ + 2, kSGAM);
  SaveMapPage(pfsPageNo, kPFS);
  PC_ = pc;
  pm_.AddPages(1);
  return static_cast<int32_t>(pc);
}

void TACRDatabaseFreeSpaceManager::FreePage(int32_t pageNo, bool keep) {
  Unit unit(*this, 11708, 11709, true, keep);
  const int64_t p = (int64_t{pageNo} / B_) * B_;
  // Map pages are never given back: freeing one would wipe the map it holds.
  if (pageNo < 0 || pageNo >= PC_ || TACRFreeSpaceGeometry(pm_.Header.PageSize, pm_.Header.ExtentPageCount)
                                         .IsMapPage(pageNo))
    RaiseACR(50001, pageNo);
  LoadMapPage(p, kPFS);
  CheckBit(pageNo - p, 50005);
  // A page the map shows free already has no owner to give it back: the map and the page's
  // owners disagree (a damaged file), and the next allocation would hand it to a second one.
  if (!MapBit(Bits(kPFS), pageNo - p)) RaiseACR(50005, pageNo - p, data_size_);
  // Its extent has a free page again; so may the extents the file keeps after a cut.
  full_extents_ = std::min(full_extents_, int64_t{pageNo} / E_);
  SetMapBit(Buf(kPFS), pageNo - p, false);
  SaveMapPage(p, kPFS);
  const int64_t x = pageNo / E_;
  const int64_t used = ExtentPagesInUse(x * E_, p, nullptr);
  const int64_t interval = pageNo / G_;
  const int64_t bit = x - interval * B_;
  if (used == 0) {
    LoadMapPage(interval * G_ + 1, kGAM);
    CheckBit(bit, 50008);
    SetMapBit(Buf(kGAM), bit, false);
    SaveMapPage(interval * G_ + 1, kGAM);
  }
  if (used < E_) {
    LoadMapPage(interval * G_ + 2, kSGAM);
    CheckBit(bit, 50009);
    SetMapBit(Buf(kSGAM), bit, false);
    SaveMapPage(interval * G_ + 2, kSGAM);
  }
  TruncateFreeTail();
  unit.Complete();
}

void TACRDatabaseFreeSpaceManager::TruncateFreeTail() {
  const int64_t last = PC_ - 1;
  const int64_t p = (last / B_) * B_;
  const int64_t b = last - p;
  if (b < 1) return;
  if (p >= PC_) RaiseACR(50032, p);
  LoadMapPage(p, kPFS);
  CheckBit(b, 50033);
  int64_t highest = p;
  for (int64_t j = b; j >= 0; --j) {
    if (MapBit(Bits(kPFS), j)) {
      highest = p + j;
      break;
    }
  }
  if (highest < last) {
    pm_.SetPageCount(static_cast<int32_t>(highest));
    PC_ = highest + 1;
  }
}

int32_t TACRDatabaseFreeSpaceManager::GetFreePageCount() {
  Unit unit(*this, 11710, 11711, false);
  int64_t free = 0;
  for (int64_t k = 0; k < PFSCount_; ++k) {
    LoadMapPage(k * B_, kPFS);
    const int64_t n = std::min(B_, PC_ - k * B_);
    for (int64_t j = 0; j < n; ++j) free += !MapBit(Bits(kPFS), j);
  }
  unit.Complete();
  return static_cast<int32_t>(free);
}

}  // namespace acr
