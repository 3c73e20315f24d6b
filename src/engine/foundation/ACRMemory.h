// The engine's memory manager: every engine data buffer is a guarded block
// obtained here, so a foreign pointer, a double release or a write past the
// end is detected on release. Safe for concurrent use from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/foundation/ACRAddressSet.h"

namespace acr {

// Layout of a guarded block in memory (the user pointer is 16-byte aligned):
//   offset  width  field
//   0       4      Size, the user size in bytes (UInt32)
//   4       1      Method: 0 runtime heap (malloc), 2 the second heap (aligned new)
//   5       1      State: 0x4C while the block is in use, 0x46 once released
//   6       2      reserved, zero
//   8       4      the id of the manager that made the block
//   12      4      HeadGuard 0xACCACCAC
//   16      Size   user data (the pointer handed out)
//   16+Size 4      TailGuard 0xACCEACCE
inline constexpr uint32_t kACRHeadGuard = 0xACCACCACu;
inline constexpr uint32_t kACRTailGuard = 0xACCEACCEu;
inline constexpr int64_t kACRBlockHeaderSize = 16;
inline constexpr int64_t kACRBlockOverhead = kACRBlockHeaderSize + 4;
// Largest user size the header can record.
inline constexpr int64_t kACRMaxBlockSize = int64_t{UINT32_MAX} - kACRBlockOverhead;

// Blocks of up to 32 KiB (header and tail included) come from the slot heap
// (ACRSlabHeap.h) with its per-thread caches; larger ones from the heap their Method
// names, recorded in an address set per shard. Either way a pointer is known to be ours
// before its header is read. The process-wide manager counts per thread and adds a
// thread's count to the total in steps (UsedMemory still sums them exactly); with a limit
// set, and in every other manager, each block is counted at once.
class TACRMemoryManager {
 public:
  TACRMemoryManager();
  TACRMemoryManager(const TACRMemoryManager&) = delete;
  TACRMemoryManager& operator=(const TACRMemoryManager&) = delete;

  // A new block of `size` bytes, contents undefined. 30286 for 0; 30015 for a
  // negative size, one the header cannot hold, or an allocator failure; 30004
  // when the limit would be passed (no counter changes then).
  void* GetMem(int64_t size);
  // As GetMem, zero-filled.
  void* AllocMem(int64_t size);
  // User size of `p`; 0 for nullptr; 30005 for a pointer not made here.
  int64_t GetMemSize(const void* p) const;
  // Releases `p` and sets it to nullptr; while SecureTempData is set its bytes
  // are zero-filled first. 30001 for nullptr, a pointer not
  // made here, one already released or a damaged head (nothing is released);
  // 30137 after the release when the tail guard was overwritten; 30340 for a
  // damaged method byte.
  void FreeAndNillMem(void*& p);
  template <class T>
  void FreeAndNillMem(T*& p) {
    void* v = const_cast<void*>(static_cast<const void*>(p));
    try {
      FreeAndNillMem(v);
    } catch (...) {
      p = static_cast<T*>(v);
      throw;
    }
    p = nullptr;
  }
  // Replaces `p` by a block of `newSize` bytes holding the old contents; with
  // zeroFill the grown part is zero. Any failure is raised as 30014 carrying
  // the inner message; `p` is unchanged then, except when the old block turns
  // out overrun on release: `p` already holds the new block in that case.
  void ReallocMem(void*& p, int64_t newSize, bool zeroFill = false);
  template <class T>
  void ReallocMem(T*& p, int64_t newSize, bool zeroFill = false) {
    void* v = p;
    try {
      ReallocMem(v, newSize, zeroFill);
    } catch (...) {
      p = static_cast<T*>(v);
      throw;
    }
    p = static_cast<T*>(v);
  }
  template <class T>
  void ReallocMemZero(T*& p, int64_t newSize) {
    ReallocMem(p, newSize, true);
  }

  // Available physical memory, or the smaller of it and the limit.
  int64_t GetAvailableMemory() const;

  // 0 means no limit.
  int64_t Limit() const { return limit_.load(std::memory_order_relaxed); }
  void SetLimit(int64_t limit) { limit_.store(limit, std::memory_order_relaxed); }
  int64_t UsedMemory() const;
  // Threads count on their own accounts, so a peak seen by one thread can miss what the
  // others hold at that moment: reading the peak folds in the current total, so it is
  // never below the used memory it is reported beside.
  int64_t PeakMemory() const;

 private:
  static constexpr int kShards = 64;  // chosen by the top 6 bits of a hash
  struct alignas(64) Shard {
    std::mutex lock;
    TACRAddressSet blocks;
  };

  friend TACRMemoryManager& ACRMemoryManager();
  friend struct TACRThreadAccount;

  Shard& ShardOf(const void* p) const;
  bool IsLive(const void* p) const;
  // The block's header when `p` is a live block of this manager, else nullptr; reads no
  // memory that is not ours.
  unsigned char* LiveBase(const void* p, int64_t* slotSize) const;
  void Reserve(int64_t size);
  void Unreserve(int64_t size);
  void Account(int64_t delta);
  [[gnu::noinline]] void AccountSlow(int64_t delta);
  [[gnu::noinline]] int64_t AddToTotal(int64_t pending);
  [[gnu::noinline]] void RaisePeak(int64_t now) const;

  uint32_t id_;
  bool perThread_ = false;  // the process-wide manager: counts per thread
  std::atomic<int64_t> limit_{0};
  std::atomic<int64_t> used_{0};
  mutable std::atomic<int64_t> peak_{0};
  // Addresses of the blocks handed out, so that a foreign or already released
  // pointer is recognised without reading memory that is not ours.
  mutable Shard shards_[kShards];
};

// The process-wide instance (created on first use, never destroyed, so that
// blocks released during shut-down still find it).
TACRMemoryManager& ACRMemoryManager();

// Pages of 4096 bytes a temporary database may keep in memory: a tenth of
// the available memory, computed once.
int32_t MaxTempMemoryPages();

// Growth step for a growable buffer of the given current size.
int64_t GetMemoryDelta(int64_t size);

// Copies `count` bytes between areas that may overlap; count <= 0 copies nothing.
void SafeMove(const void* source, void* dest, int32_t count);

// Owns one engine block: releases it when it goes. A release that finds the
// block damaged is reported by Free(); the destructor cannot report it and
// swallows the error, so code that wants the check calls Free() itself.
class TACRMemoryBlock {
 public:
  TACRMemoryBlock() = default;
  explicit TACRMemoryBlock(void* block) : p_(block) {}
  TACRMemoryBlock(TACRMemoryBlock&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  TACRMemoryBlock& operator=(TACRMemoryBlock&& o) noexcept;
  ~TACRMemoryBlock();

  static TACRMemoryBlock Get(int64_t size) { return TACRMemoryBlock(ACRMemoryManager().GetMem(size)); }
  static TACRMemoryBlock Alloc(int64_t size) { return TACRMemoryBlock(ACRMemoryManager().AllocMem(size)); }

  void* get() const { return p_; }
  template <class T>
  T* as() const {
    return static_cast<T*>(p_);
  }
  void* release() {
    void* p = p_;
    p_ = nullptr;
    return p;
  }
  void Free();
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void* p_ = nullptr;
};

}  // namespace acr
