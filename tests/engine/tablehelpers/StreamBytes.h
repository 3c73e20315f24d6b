// Test helpers: build expected stream bytes, and save / load objects through a memory stream.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/ACRMemoryStream.h"

namespace acr::test {

// Builds byte sequences by chained appends and passes objects through a memory stream, so that a
// test can compare what an object saves with bytes laid out by hand. Numbers go in with the host's
// own byte order and no padding: on a little-endian host common("PK", 7) gives 02 50 4B 07 00 00
// 00. Single values are cut to eight bits, so a name must stay within 255 characters for its
// length byte to be right.
struct Bytes {
  std::vector<uint8_t> v;
  Bytes& u8(int x) {
    v.push_back(static_cast<uint8_t>(x));
    return *this;
  }
  template <class T>
  Bytes& raw(T x) {
    // The old size is kept as an offset, since growing the vector may move its storage.
    const size_t at = v.size();
    v.resize(at + sizeof x);
    std::memcpy(v.data() + at, &x, sizeof x);
    return *this;
  }
  Bytes& i32(int32_t x) { return raw(x); }
  Bytes& i64(int64_t x) { return raw(x); }
  Bytes& chars(const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  // One length byte, then the characters.
  Bytes& name(const std::string& s) { return u8(static_cast<int>(s.size())).chars(s); }
  // The common part of every definition.
  Bytes& common(const std::string& s, int32_t objectID) { return name(s).i32(objectID); }
  Bytes& nullValue(int dataType = 0) { return u8(dataType).u8(255); }
};

template <class T>
std::vector<uint8_t> Saved(const T& object) {
  TACRMemoryStream stream;
  object.SaveToStream(stream);
  std::vector<uint8_t> out(static_cast<size_t>(stream.GetSize()));
  // Saving leaves the position behind the written bytes, so it goes back to the start before
  // reading.
  stream.SetPosition(0);
  if (!out.empty()) stream.Read(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

template <class T>
void LoadFrom(T& object, const std::vector<uint8_t>& bytes) {
  TACRMemoryStream stream;
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
  object.LoadFromStream(stream);
}

}  // namespace acr::test
