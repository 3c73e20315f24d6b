// Damage done to a database file's bytes the way a disk or a crash would, for
// the tests of what the program does with such a file. Pure functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/storage/ACRDatabaseHeader.h"

namespace test_support {

// The file with every page of a type (the disk page header's u16 at 8)
// zeroed; the header gives the page size (u16 at 14), and the pages start
// after the extra bytes whose count follows the header.
inline std::string ZeroPages(std::string bytes, uint16_t type) {
  auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  const size_t pageSize = u16(14);
  const size_t first = acr::kDatabaseHeaderSize + 2 + u16(acr::kDatabaseHeaderSize);
  for (size_t at = first; pageSize > 0 && at + pageSize <= bytes.size(); at += pageSize)
    if (u16(at + 8) == type) std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), pageSize, '\0');
  return bytes;
}

}  // namespace test_support
