// The memo a test row carries: its bytes follow from its owner, its value and its size alone,
// so that a reader can tell a whole memo from a torn or a foreign one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace acr::test {

inline std::string RowMemo(int32_t owner, int32_t value, size_t size) {
  std::string s(size, ' ');
  uint32_t x = static_cast<uint32_t>(owner) * 2654435761u + static_cast<uint32_t>(value) * 40503u + 1;
  for (char& ch : s) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

}  // namespace acr::test
