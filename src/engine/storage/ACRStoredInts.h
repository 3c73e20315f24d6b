// Integers as the database file and its journal store them: little-endian, at any byte offset
// (the platform is little-endian, so a copy of the bytes is the conversion). Pure functions.
#pragma once

#include <cstdint>
#include <cstring>

namespace acr {

template <class T>
void PutStored(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

template <class T>
T GetStored(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace acr
