// The memory manager's heap for small blocks: fixed-size slots carved from aligned chunks,
// with a per-thread cache of free slots so that the common allocate-and-release pair takes
// no lock and writes no shared memory. Safe for concurrent use from any thread; a slot may
// be released on another thread than the one that took it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace acr::slab {

// Largest block (the memory manager's header and tail included) served from slots.
inline constexpr size_t kMaxSlabBlock = 32768;
// Slots are carved from chunks of this size, aligned to it, so a pointer's chunk is found
// by masking its address.
inline constexpr size_t kChunkSize = size_t{1} << 18;
// Bytes in front of the user pointer (the manager's header); user pointers of slots are
// kUserOffset bytes past a slot's start.
inline constexpr size_t kUserOffset = 16;

// False in sanitizer builds: there every block comes from the runtime heap, so that the
// address sanitizer sees each one.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kEnabled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kEnabled = false;
#else
inline constexpr bool kEnabled = true;
#endif
#else
inline constexpr bool kEnabled = true;
#endif
inline constexpr bool Enabled() { return kEnabled; }

// A slot of at least `total` bytes (total <= kMaxSlabBlock), 16-byte aligned, contents
// undefined; nullptr when no memory can be had.
void* Allocate(size_t total);

// For a user pointer: its slot start and the slot's size when the pointer lies exactly
// kUserOffset bytes into a slot of ours (free or not); otherwise {nullptr, 0}. Reads no
// memory outside the chunks of this heap, so a foreign pointer is answered safely.
struct SlotInfo {
  unsigned char* slot = nullptr;
  uint32_t size = 0;
  int32_t sizeClass = -1;
};
SlotInfo FindSlot(const void* user);

// Returns a slot (as FindSlot found it) to the calling thread's cache. It must be in use:
// the memory manager's header tells, and is checked before this is called.
void Release(const SlotInfo& slot);

}  // namespace acr::slab
