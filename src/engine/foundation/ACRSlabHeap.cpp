// Slots come in 40 sizes: 16-byte steps up to 128 bytes, then four steps per power of two up
// to kMaxSlabBlock. A chunk holds slots of one size only; a two-level table from chunk
// number to size class tells whether an address is ours without touching the address.
// Free slots wait in the releasing thread's cache (a list per size, linked through the
// slot's user bytes, so the manager's header stays readable); a cache that grows past its
// cap hands half to the shared pool of its size, and a thread that ends hands all of them.
// Chunks are never given back: the engine reuses its small blocks all the time.
#include "engine/foundation/ACRSlabHeap.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace acr::slab {
namespace {

constexpr int kClasses = 40;

constexpr uint32_t ClassSize(int cls) {
  if (cls < 8) return static_cast<uint32_t>(16 * (cls + 1));
  const int b = 7 + (cls - 8) / 4, sub = (cls - 8) % 4;
  return static_cast<uint32_t>((4 + sub + 1) << (b - 2));
}

inline int ClassOf(size_t total) {
  if (total <= 128) return static_cast<int>((total + 15) / 16) - 1;
  const int b = 63 - __builtin_clzll(total - 1);
  const int sub = static_cast<int>(((total - 1) >> (b - 2)) & 3);
  return 8 + (b - 7) * 4 + sub;
}

struct ClassInfo {
  uint32_t size;
  uint32_t slots;     // per chunk
  uint64_t recip;     // ceil(2^32 / size): offset * recip >> 32 is offset / size for offsets in a chunk
  uint32_t cacheCap;  // free slots a thread keeps
  uint32_t batch;     // slots moved at once between a thread and the pool
};

constexpr ClassInfo MakeInfo(int cls) {
  const uint32_t size = ClassSize(cls);
  const uint32_t cap = 32768 / size > 8 ? 32768 / size : 8;
  return {size, static_cast<uint32_t>(kChunkSize / size), ((uint64_t{1} << 32) + size - 1) / size, cap,
          cap / 2};
}

template <int... I>
constexpr auto MakeTable(std::integer_sequence<int, I...>) {
  return std::array<ClassInfo, sizeof...(I)>{MakeInfo(I)...};
}
constexpr auto kInfo = MakeTable(std::make_integer_sequence<int, kClasses>{});
static_assert(ClassSize(kClasses - 1) == kMaxSlabBlock);

// ---- Which chunks are ours --------------------------------------------------------------

constexpr int kLeafBits = 15;
constexpr int kChunkBits = 18;
constexpr int kAddressBits = 47;  // user-space addresses on x86-64 and AArch64 Linux
constexpr size_t kTopEntries = size_t{1} << (kAddressBits - kChunkBits - kLeafBits);
static_assert((size_t{1} << kChunkBits) == kChunkSize);

using Leaf = std::atomic<uint8_t>;  // size class + 1 of a chunk; 0: not ours
std::atomic<Leaf*> g_top[kTopEntries];

int ChunkClass(uintptr_t address) {
  const uintptr_t chunk = address >> kChunkBits;
  if ((chunk >> kLeafBits) >= kTopEntries) return -1;
  Leaf* leaf = g_top[chunk >> kLeafBits].load(std::memory_order_acquire);
  if (leaf == nullptr) return -1;
  return static_cast<int>(leaf[chunk & ((uintptr_t{1} << kLeafBits) - 1)].load(std::memory_order_relaxed)) -
         1;
}

// Called with the registry lock held.
bool RegisterChunk(uintptr_t address, int cls) {
  const uintptr_t chunk = address >> kChunkBits;
  if ((chunk >> kLeafBits) >= kTopEntries) return false;
  Leaf* leaf = g_top[chunk >> kLeafBits].load(std::memory_order_relaxed);
  if (leaf == nullptr) {
    leaf = new (std::nothrow) Leaf[size_t{1} << kLeafBits]();
    if (leaf == nullptr) return false;
    g_top[chunk >> kLeafBits].store(leaf, std::memory_order_release);
  }
  leaf[chunk & ((uintptr_t{1} << kLeafBits) - 1)].store(static_cast<uint8_t>(cls + 1),
                                                        std::memory_order_relaxed);
  return true;
}

// ---- Shared pools ----------------------------------------------------------------------

struct FreeNode {
  FreeNode* next;
};

FreeNode* NodeOf(void* slot) {
  return reinterpret_cast<FreeNode*>(static_cast<unsigned char*>(slot) + kUserOffset);
}
void* SlotOfNode(FreeNode* n) { return reinterpret_cast<unsigned char*>(n) - kUserOffset; }

struct alignas(64) Pool {
  std::mutex lock;
  FreeNode* head = nullptr;
  unsigned char* bump = nullptr;
  unsigned char* bumpEnd = nullptr;
};

struct Pools {
  std::mutex registry;
  Pool pools[kClasses];
};

Pools& Shared() {
  static Pools* pools = new Pools;  // outlives every thread's cache
  return *pools;
}

// A chunk aligned to its size, straight from the kernel: its pages read as zero until
// written (so a never-used slot has no header that could pass) without being zeroed here, and
// a page of it is resident only once a slot on it is used. Twice the size is mapped and the
// ends beyond the aligned chunk are given back.
void* MapChunk() {
  void* span = ::mmap(nullptr, 2 * kChunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (span == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(span);
  const uintptr_t chunk = (start + kChunkSize - 1) & ~(uintptr_t{kChunkSize} - 1);
  if (chunk > start) ::munmap(span, chunk - start);
  const uintptr_t tail = start + 2 * kChunkSize - (chunk + kChunkSize);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(chunk + kChunkSize), tail);
  return reinterpret_cast<void*>(chunk);
}

// Up to `want` free slots of class `cls` from the pool, linked; nullptr when no memory.
FreeNode* TakeFromPool(int cls, uint32_t want, uint32_t& got) {
  Pools& shared = Shared();
  Pool& pool = shared.pools[cls];
  const ClassInfo& info = kInfo[cls];
  std::lock_guard<std::mutex> g(pool.lock);
  FreeNode* list = nullptr;
  got = 0;
  while (got < want && pool.head != nullptr) {
    FreeNode* n = pool.head;
    pool.head = n->next;
    n->next = list;
    list = n;
    ++got;
  }
  while (got < want) {
    if (pool.bump == pool.bumpEnd) {
      void* chunk = MapChunk();
      if (chunk == nullptr) break;
      bool registered;
      {
        std::lock_guard<std::mutex> r(shared.registry);
        registered = RegisterChunk(reinterpret_cast<uintptr_t>(chunk), cls);
      }
      if (!registered) {
        ::munmap(chunk, kChunkSize);
        break;
      }
      pool.bump = static_cast<unsigned char*>(chunk);
      pool.bumpEnd = pool.bump + size_t{info.slots} * info.size;
    }
    FreeNode* n = NodeOf(pool.bump);
    pool.bump += info.size;
    n->next = list;
    list = n;
    ++got;
  }
  return list;
}

void GiveToPool(int cls, FreeNode* first, FreeNode* last) {
  Pool& pool = Shared().pools[cls];
  std::lock_guard<std::mutex> g(pool.lock);
  last->next = pool.head;
  pool.head = first;
}

// ---- Per-thread caches -----------------------------------------------------------------

struct ThreadCache {
  FreeNode* head[kClasses] = {};
  uint32_t count[kClasses] = {};
};

void Drain(ThreadCache& c, int cls, uint32_t keep) {
  if (c.count[cls] <= keep) return;
  FreeNode* first = c.head[cls];
  FreeNode* last = first;
  for (uint32_t i = 1; i < c.count[cls] - keep; ++i) last = last->next;
  c.head[cls] = last->next;
  c.count[cls] = keep;
  GiveToPool(cls, first, last);
}

struct CacheOwner {
  ThreadCache cache;
  ~CacheOwner();
};

thread_local ThreadCache* t_cache = nullptr;
thread_local bool t_cacheGone = false;

CacheOwner::~CacheOwner() {
  t_cache = nullptr;
  t_cacheGone = true;  // blocks released later in this thread's exit go to the pools
  for (int cls = 0; cls < kClasses; ++cls) Drain(cache, cls, 0);
}

ThreadCache* Cache() {
  if (t_cache != nullptr) return t_cache;
  if (t_cacheGone) return nullptr;
  thread_local CacheOwner owner;
  t_cache = &owner.cache;
  return t_cache;
}

}  // namespace

void* Allocate(size_t total) {
  const int cls = ClassOf(total);
  ThreadCache* c = Cache();
  if (c == nullptr) {
    uint32_t got = 0;
    FreeNode* n = TakeFromPool(cls, 1, got);
    return n == nullptr ? nullptr : SlotOfNode(n);
  }
  FreeNode* n = c->head[cls];
  if (n == nullptr) {
    uint32_t got = 0;
    n = TakeFromPool(cls, kInfo[cls].batch, got);
    if (n == nullptr) return nullptr;
    c->count[cls] = got;
  }
  c->head[cls] = n->next;
  c->count[cls] -= 1;
  return SlotOfNode(n);
}

SlotInfo FindSlot(const void* user) {
  const auto address = reinterpret_cast<uintptr_t>(user);
  if (address < kUserOffset) return {};
  const uintptr_t start = address - kUserOffset;
  // Chunks are never unregistered: the thread's last answer for a chunk stays true.
  thread_local uintptr_t lastChunk = 0;
  thread_local int lastClass = -1;
  const uintptr_t chunk = start & ~(uintptr_t{kChunkSize} - 1);
  int cls = lastClass;
  if (chunk != lastChunk) {
    cls = ChunkClass(start);
    if (cls < 0) return {};
    lastChunk = chunk;
    lastClass = cls;
  }
  const ClassInfo& info = kInfo[cls];
  const uint64_t offset = start & (kChunkSize - 1);
  const uint64_t index = (offset * info.recip) >> 32;
  if (index * info.size != offset || index >= info.slots) return {};
  return {reinterpret_cast<unsigned char*>(start), info.size, cls};
}

void Release(const SlotInfo& slot) {
  const int cls = slot.sizeClass;
  FreeNode* n = NodeOf(slot.slot);
  ThreadCache* c = Cache();
  if (c == nullptr) {
    GiveToPool(cls, n, n);
    return;
  }
  n->next = c->head[cls];
  c->head[cls] = n;
  if (++c->count[cls] > kInfo[cls].cacheCap) Drain(*c, cls, kInfo[cls].cacheCap / 2);
}

}  // namespace acr::slab
