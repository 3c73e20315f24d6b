// The record identifier: where a row lies in its table (page and item on the page).
// A plain six-byte value type; safe to copy between threads. It lives in the
// foundation because the record-ID arrays here hold it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace acr {

// Six bytes, packed, the same in memory and wherever it is stored (record
// bitmaps, lock files, saved cursor positions, index leaf entries):
//   offset 0, 4 bytes: PageNo     (unsigned, little-endian)
//   offset 4, 2 bytes: PageItemNo (unsigned, little-endian)
// Stores without pages use PageNo for their own record numbering.
#pragma pack(push, 1)
struct TACRRecordID {
  uint32_t PageNo = 0;
  uint16_t PageItemNo = 0;

  friend bool operator==(const TACRRecordID& a, const TACRRecordID& b) {
    return a.PageNo == b.PageNo && a.PageItemNo == b.PageItemNo;
  }
};
#pragma pack(pop)

static_assert(sizeof(TACRRecordID) == 6, "a record identifier is stored as six bytes");
static_assert(std::endian::native == std::endian::little, "the stored form is the in-memory form");

// Stored form helpers: the identifier written to / read from six bytes.
inline void StoreRecordID(const TACRRecordID& id, void* dest) { std::memcpy(dest, &id, sizeof id); }
inline TACRRecordID LoadRecordID(const void* src) {
  TACRRecordID id;
  std::memcpy(&id, src, sizeof id);
  return id;
}

}  // namespace acr
