#include "engine/foundation/ACRMemory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRSlabHeap.h"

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

// ---- Counting per thread (the process-wide manager) --------------------------------------

// A thread's running count of the process-wide manager's used bytes not yet added to the
// total; the total and every live account together are exact.
struct TACRThreadAccount {
  std::atomic<int64_t> pending{0};
  ~TACRThreadAccount();
};

namespace {

constexpr uint8_t kStateLive = 0x4C;
constexpr uint8_t kStateFree = 0x46;
// How far a thread's count may run before it is added to the total.
constexpr int64_t kAccountStep = 256 * 1024;

struct AccountRegistry {
  std::mutex lock;
  std::vector<TACRThreadAccount*> accounts;
};

AccountRegistry& Accounts() {
  static AccountRegistry* registry = new AccountRegistry;  // outlives every thread
  return *registry;
}

thread_local TACRThreadAccount* t_account = nullptr;
thread_local bool t_accountGone = false;

TACRThreadAccount* MyAccount() {
  if (t_account != nullptr || t_accountGone) return t_account;
  thread_local TACRThreadAccount account;
  {
    std::lock_guard<std::mutex> g(Accounts().lock);
    Accounts().accounts.push_back(&account);
  }
  t_account = &account;
  return t_account;
}

std::atomic<uint32_t> g_nextManagerId{1};

uint32_t IdOf(const unsigned char* base) { return Load32(base + 8); }

}  // namespace

TACRThreadAccount::~TACRThreadAccount() {
  t_account = nullptr;
  t_accountGone = true;  // later changes in this thread's exit are counted at once
  AccountRegistry& r = Accounts();
  std::lock_guard<std::mutex> g(r.lock);
  r.accounts.erase(std::find(r.accounts.begin(), r.accounts.end(), this));
  ACRMemoryManager().used_.fetch_add(pending.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

TACRMemoryManager::TACRMemoryManager() : id_(g_nextManagerId.fetch_add(1, std::memory_order_relaxed)) {}

namespace {

// The process-wide manager's bytes that live threads have counted but not yet added to its total.
int64_t HeldOnAccounts() {
  std::lock_guard<std::mutex> g(Accounts().lock);
  int64_t held = 0;
  for (const TACRThreadAccount* a : Accounts().accounts) held += a->pending.load(std::memory_order_relaxed);
  return held;
}

}  // namespace

int64_t TACRMemoryManager::UsedMemory() const {
  const int64_t used = used_.load(std::memory_order_relaxed);
  return perThread_ ? used + HeldOnAccounts() : used;
}

void TACRMemoryManager::RaisePeak(int64_t now) const {
  int64_t peak = peak_.load(std::memory_order_relaxed);
  while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

int64_t TACRMemoryManager::PeakMemory() const {
  RaisePeak(UsedMemory());
  return peak_.load(std::memory_order_relaxed);
}

// Counts `delta` bytes (positive when a block is made). Exact, one atomic step per block, in
// every manager but the process-wide one and whenever a limit is set; otherwise on the
// thread's account, so that the common path writes no shared memory.
void TACRMemoryManager::Account(int64_t delta) {
  TACRThreadAccount* a = t_account;
  if (__builtin_expect(!perThread_ || a == nullptr || limit_.load(std::memory_order_relaxed) != 0, 0)) {
    AccountSlow(delta);
    return;
  }
  int64_t pending = a->pending.load(std::memory_order_relaxed) + delta;
  if (__builtin_expect(pending > kAccountStep || pending < -kAccountStep, 0)) pending = AddToTotal(pending);
  a->pending.store(pending, std::memory_order_relaxed);
  if (delta > 0) {
    const int64_t now = used_.load(std::memory_order_relaxed) + pending;
    if (__builtin_expect(now > peak_.load(std::memory_order_relaxed), 0)) RaisePeak(now);
  }
}

// The first count of a thread, and every count of a manager that counts at once.
void TACRMemoryManager::AccountSlow(int64_t delta) {
  if (perThread_ && limit_.load(std::memory_order_relaxed) == 0 && t_account == nullptr &&
      MyAccount() != nullptr) {
    Account(delta);
    return;
  }
  if (delta > 0)
    Reserve(delta);
  else
    Unreserve(-delta);
}

int64_t TACRMemoryManager::AddToTotal(int64_t pending) {
  used_.fetch_add(pending, std::memory_order_relaxed);
  return 0;
}

// ---- Blocks ------------------------------------------------------------------------------

TACRMemoryManager::Shard& TACRMemoryManager::ShardOf(const void* p) const {
  // The top bits of a different multiply than the set's own, so the blocks
  // of one shard still spread over its table.
  const auto key = reinterpret_cast<uintptr_t>(p) >> 4;
  return shards_[(key * 0x9E3779B97F4A7C15ull) >> 58];
}

unsigned char* TACRMemoryManager::LiveBase(const void* p, int64_t* slotSize) const {
  unsigned char* base = BaseOf(p);
  auto headerOk = [&] { return HeadIntact(base) && base[5] == kStateLive && IdOf(base) == id_; };
  if (slab::Enabled()) {
    const slab::SlotInfo slot = slab::FindSlot(p);
    if (slot.slot != nullptr) {
      // A size that would put the tail outside its slot is a damaged header.
      if (!headerOk() || SizeOf(base) + kACRBlockOverhead > slot.size) return nullptr;
      if (slotSize != nullptr) *slotSize = slot.size;
      return base;
    }
  }
  Shard& s = ShardOf(p);
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.blocks.Contains(p) || !headerOk()) return nullptr;
  if (slotSize != nullptr) *slotSize = 0;
  return base;
}

bool TACRMemoryManager::IsLive(const void* p) const { return LiveBase(p, nullptr) != nullptr; }

// Adds `size` to the used total unless that would pass the limit; the test and
// the addition are one atomic step, so two threads cannot both pass a limit
// that has room for one of them.
// In the process-wide manager the test also counts what the threads' accounts hold: while a
// limit is set every thread counts on the total directly, so those amounts stay as they are.
void TACRMemoryManager::Reserve(int64_t size) {
  const int64_t held = perThread_ && limit_.load(std::memory_order_relaxed) != 0 ? HeldOnAccounts() : 0;
  int64_t used = used_.load(std::memory_order_relaxed);
  for (;;) {
    const int64_t limit = limit_.load(std::memory_order_relaxed);
    if (limit != 0 && used + held + size > limit) RaiseACR(30004, limit);
    if (used_.compare_exchange_weak(used, used + size, std::memory_order_relaxed)) break;
  }
  RaisePeak(used + held + size);
}

void TACRMemoryManager::Unreserve(int64_t size) { used_.fetch_sub(size, std::memory_order_relaxed); }

void* TACRMemoryManager::GetMem(int64_t size) {
  if (size == 0) RaiseACR(30286);
  if (size < 0 || size > kACRMaxBlockSize) RaiseACR(30015, "invalid block size " + std::to_string(size));
  Account(size);
  const uint8_t method = ChooseAllocMethod(size);
  const size_t total = static_cast<size_t>(size + kACRBlockOverhead);
  const bool fromSlots = slab::Enabled() && total <= slab::kMaxSlabBlock;
  unsigned char* base;
  if (fromSlots)
    base = static_cast<unsigned char*>(slab::Allocate(total));
  else
    base = static_cast<unsigned char*>(method == kMethodRuntimeHeap
                                           ? std::malloc(total)
                                           : ::operator new(total, kSecondHeapAlign, std::nothrow));
  if (base == nullptr) {
    Account(-size);
    RaiseACR(30015, "out of memory (" + std::to_string(total) + " bytes)");
  }
  Store32(base, static_cast<uint32_t>(size));
  base[4] = method;
  base[5] = kStateLive;
  base[6] = base[7] = 0;
  Store32(base + 8, id_);
  Store32(base + 12, kACRHeadGuard);
  Store32(base + kACRBlockHeaderSize + size, kACRTailGuard);
  void* user = base + kACRBlockHeaderSize;
  if (fromSlots) return user;
  try {
    Shard& s = ShardOf(user);
    std::lock_guard<std::mutex> g(s.lock);
    s.blocks.Insert(user);
  } catch (const std::exception& e) {
    ReleaseRaw(base, method);
    Account(-size);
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
  const unsigned char* base = LiveBase(p, nullptr);
  if (base == nullptr) RaiseACR(30005);
  return SizeOf(base);
}

void TACRMemoryManager::FreeAndNillMem(void*& p) {
  if (p == nullptr) RaiseACR(30001);
  unsigned char* base = BaseOf(p);
  bool tailIntact = true;
  int64_t size = 0;
  // Checks the header of a block known to be ours and marks it released; the state byte
  // makes a second release of the same block find it released.
  auto claim = [&](int64_t slotSize) {
    if (!HeadIntact(base) || base[5] != kStateLive || IdOf(base) != id_ ||
        (slotSize != 0 && SizeOf(base) + kACRBlockOverhead > slotSize))
      RaiseACR(30001);
    const uint8_t method = MethodOf(base);
    if (method != kMethodRuntimeHeap && method != kMethodSecondHeap) RaiseACR(30340, method);
    tailIntact = TailIntact(base);
    size = SizeOf(base);
    base[5] = kStateFree;
  };
  // While temporary data is wiped no block goes with the bytes it held: whoever lets it go
  // (a reallocation among them), table data may be among them.
  const auto wipe = [&] {
    if (SecureTempData) std::memset(p, 0, static_cast<size_t>(size));
  };
  const slab::SlotInfo slot = slab::Enabled() ? slab::FindSlot(p) : slab::SlotInfo{};
  if (slot.slot != nullptr) {
    claim(slot.size);
    wipe();
    slab::Release(slot);
  } else {
    {
      // Claiming the address under its shard's lock makes a second release of
      // the same block, even a concurrent one, find nothing.
      Shard& s = ShardOf(p);
      std::lock_guard<std::mutex> g(s.lock);
      if (!s.blocks.Contains(p)) RaiseACR(30001);
      claim(0);
      s.blocks.Erase(p);
    }
    wipe();
    ReleaseRaw(base, MethodOf(base));
  }
  Account(-size);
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
  static TACRMemoryManager* const instance = [] {
    auto* m = new TACRMemoryManager();
    m->perThread_ = true;
    return m;
  }();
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
