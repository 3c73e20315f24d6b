#include "engine/foundation/ACRUtils.h"

#include <ctime>
#include <random>

#include "engine/foundation/ACRCriticalSection.h"

namespace acr {
namespace {

uint32_t RandomBelowInt32Max() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, 2147483646u)(rng);
}

// Writes through a volatile pointer so the compiler cannot drop the stores
// as dead before the string is emptied.
void Overwrite(void* data, size_t bytes) {
  auto* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < bytes; ++i) p[i] = 0xFF;
}

}  // namespace

uint32_t GetTicks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  return static_cast<uint32_t>(ms);
}

uint32_t GetTicksDiff(uint32_t later, uint32_t earlier) {
  // Unsigned subtraction is exactly the distance across the wrap.
  return later - earlier;
}

std::string GenerateUniqueName(std::string_view prefix) {
  const uint32_t r1 = RandomBelowInt32Max() ^ GetTicks();
  const uint32_t r2 = RandomBelowInt32Max() ^ r1 ^ GetTicks();
  std::string name(prefix);
  name += std::to_string(r2);
  name += '-';
  name += std::to_string(CurrentThreadID());
  return name;
}

void WipeString(std::string& s) {
  if (!s.empty()) Overwrite(s.data(), s.size());
  s.clear();
}

void WipeString(std::u16string& s) {
  if (!s.empty()) Overwrite(s.data(), s.size() * sizeof(char16_t));
  s.clear();
}

}  // namespace acr
