#include "engine/foundation/ACRMemory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "engine/foundation/ACRExcept.h"

namespace acr {
namespace {

constexpr uint8_t kMethodRuntimeHeap = 0;
constexpr uint8_t kMethodSecondHeap = 2;
constexpr std::align_val_t kSecondHeapAlign{16};

// Which heap serves a block, by its size with the 13 bytes of header and tail
// the table was drawn for.
uint8_t ChooseAllocMethod(int64_t size) {
  const int64_t total = size + 13;
  if (total <= 726) return kMethodRuntimeHeap;
  if (total <= 64500) return kMethodSecondHeap;
  if (total <= 1048576) return kMethodRuntimeHeap;
  return kMethodSecondHeap;
}

unsigned char* BaseOf(const void* user) {
  return const_cast<unsigned char*>(static_cast<const unsigned char*>(user)) - kACRBlockHeaderSize;
}

uint32_t Load32(const unsigned char* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

void Store32(unsigned char* at, uint32_t v) { std::memcpy(at, &v, 4); }

uint32_t SizeOf(const unsigned char* base) { return Load32(base); }
uint8_t MethodOf(const unsigned char* base) { return base[4]; }
bool HeadIntact(const unsigned char* base) { return Load32(base + 12) == kACRHeadGuard; }
bool TailIntact(const unsigned char* base) {
  return Load32(base + kACRBlockHeaderSize + SizeOf(base)) == kACRTailGuard;
}

void ReleaseRaw(unsigned char* base, uint8_t method) {
  if (method == kMethodRuntimeHeap)
    std::free(base);
  else
    ::operator delete(base, kSecondHeapAlign);
}

int64_t ReadMemAvailable() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  int64_t kb = 0;
  std::string unit;
  while (in >> key >> kb >> unit) {
    if (key == "MemAvailable:") return kb * 1024;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? int64_t{pages} * pageSize : 0;
}

}  // namespace

TACRMemoryManager::Shard& TACRMemoryManager::ShardOf(const void* p) const {
  // The top bits of a different multiply than the set's own, so the blocks
  // of one shard still spread over its table.
  const auto key = reinterpret_cast<uintptr_t>(p) >> 4;
  return shards_[(key * 0x9E3779B97F4A7C15ull) >> 58];
}

bool TACRMemoryManager::IsLive(const void* p) const {
  Shard& s = ShardOf(p);
  std::lock_guard<std::mutex> g(s.lock);
  return s.blocks.Contains(p);
}

// Adds `size` to the used total unless that would pass the limit; the test and
// the addition are one atomic step, so two threads cannot both pass a limit
// that has room for one of them.
void TACRMemoryManager::Reserve(int64_t size) {
  int64_t used = used_.load(std::memory_order_relaxed);
  for (;;) {
    const int64_t limit = limit_.load(std::memory_order_relaxed);
    if (limit != 0 && used + size > limit) RaiseACR(30004, limit);
    if (used_.compare_exchange_weak(used, used + size, std::memory_order_relaxed)) break;
  }
  const int64_t now = used + size;
  int64_t peak = peak_.load(std::memory_order_relaxed);
  while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void TACRMemoryManager::Unreserve(int64_t size) { used_.fetch_sub(size, std::memory_order_relaxed); }

void* TACRMemoryManager::GetMem(int64_t size) {
  if (size == 0) RaiseACR(30286);
  if (size < 0 || size > kACRMaxBlockSize) RaiseACR(30015, "invalid block size " + std::to_string(size));
  Reserve(size);
  const uint8_t method = ChooseAllocMethod(size);
  const size_t total = static_cast<size_t>(size + kACRBlockOverhead);
  auto* base = static_cast<unsigned char*>(method == kMethodRuntimeHeap
                                               ? std::malloc(total)
                                               : ::operator new(total, kSecondHeapAlign, std::nothrow));
  if (base == nullptr) {
    Unreserve(size);
    RaiseACR(30015, "out of memory (" + std::to_string(total) + " bytes)");
  }
  std::memset(base, 0, kACRBlockHeaderSize);
  Store32(base, static_cast<uint32_t>(size));
  base[4] = method;
  Store32(base + 12, kACRHeadGuard);
  Store32(base + kACRBlockHeaderSize + size, kACRTailGuard);
  void* user = base + kACRBlockHeaderSize;
  try {
    Shard& s = ShardOf(user);
    std::lock_guard<std::mutex> g(s.lock);
    s.blocks.Insert(user);
  } catch (const std::exception& e) {
    ReleaseRaw(base, method);
    Unreserve(size);
    RaiseACR(30015, e.what());
  }
  return user;
}

void* TACRMemoryManager::AllocMem(int64_t size) {
  void* p = GetMem(size);
  std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

int64_t TACRMemoryManager::GetMemSize(const void* p) const {
  if (p == nullptr) return 0;
  Shard& s = ShardOf(p);
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.blocks.Contains(p) || !HeadIntact(BaseOf(p))) RaiseACR(30005);
  return SizeOf(BaseOf(p));
}

void TACRMemoryManager::FreeAndNillMem(void*& p) {
  if (p == nullptr) RaiseACR(30001);
  unsigned char* base = BaseOf(p);
  bool tailIntact = true;
  {
    // Claiming the address under its shard's lock makes a second release of
    // the same block, even a concurrent one, find nothing.
    Shard& s = ShardOf(p);
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.blocks.Contains(p) || !HeadIntact(base)) RaiseACR(30001);
    const uint8_t method = MethodOf(base);
    if (method != kMethodRuntimeHeap && method != kMethodSecondHeap) RaiseACR(30340, method);
    tailIntact = TailIntact(base);
    s.blocks.Erase(p);
  }
  Unreserve(SizeOf(base));
  ReleaseRaw(base, MethodOf(base));
  p = nullptr;
  if (!tailIntact) RaiseACR(30137);
}

void TACRMemoryManager::ReallocMem(void*& p, int64_t newSize, bool zeroFill) {
  try {
    if (p == nullptr || !IsLive(p) || !HeadIntact(BaseOf(p))) RaiseACR(30002);
    const int64_t oldSize = SizeOf(BaseOf(p));
    void* fresh = GetMem(newSize);
    std::memcpy(fresh, p, static_cast<size_t>(std::min(oldSize, newSize)));
    if (zeroFill && newSize > oldSize)
      std::memset(static_cast<unsigned char*>(fresh) + oldSize, 0, static_cast<size_t>(newSize - oldSize));
    void* old = p;
    p = fresh;
    FreeAndNillMem(old);
  } catch (const std::exception& e) {
    RaiseACR(30014, e.what());
  }
}

int64_t TACRMemoryManager::GetAvailableMemory() const {
  const int64_t available = ReadMemAvailable();
  const int64_t limit = Limit();
  return limit != 0 ? std::min(available, limit) : available;
}

TACRMemoryManager& ACRMemoryManager() {
  static TACRMemoryManager* const instance = new TACRMemoryManager();
  return *instance;
}

int32_t MaxTempMemoryPages() {
  static const int32_t pages = [] {
    const int64_t n = ACRMemoryManager().GetAvailableMemory() / 10 / 4096;
    return static_cast<int32_t>(std::clamp<int64_t>(n, 0, INT32_MAX));
  }();
  return pages;
}

int64_t GetMemoryDelta(int64_t size) {
  struct Step {
    int64_t upTo, step;
  };
  static constexpr Step kSteps[] = {
      {10240, 1024},       {102400, 10240},      {1048576, 102400},
      {10485760, 1048576}, {104857600, 2097152}, {1073741824, 10485760},
  };
  for (const auto& s : kSteps)
    if (size <= s.upTo) return s.step;
  return 104857600;
}

void SafeMove(const void* source, void* dest, int32_t count) {
  if (count <= 0 || source == nullptr || dest == nullptr) return;
  std::memmove(dest, source, static_cast<size_t>(count));
}

TACRMemoryBlock& TACRMemoryBlock::operator=(TACRMemoryBlock&& o) noexcept {
  if (this != &o) {
    TACRMemoryBlock old(std::move(*this));
    p_ = o.p_;
    o.p_ = nullptr;
  }
  return *this;
}

TACRMemoryBlock::~TACRMemoryBlock() {
  if (p_ == nullptr) return;
  try {
    ACRMemoryManager().FreeAndNillMem(p_);
  } catch (...) {
    // A destructor cannot raise; Free() is the checked way to release.
  }
}

void TACRMemoryBlock::Free() {
  if (p_ == nullptr) return;
  void* p = p_;
  p_ = nullptr;
  ACRMemoryManager().FreeAndNillMem(p);
}

}  // namespace acr
