// The rows of the process model test, as both the parent and its children know them: three
// tables on one database file, and values that follow from a row's key and version alone, so
// that a reader can tell a whole row from a torn or a foreign one.
//   "Notes": ID autoincrement, K (unique index "ByK"), V, Tag (index "ByTag"), Body memo
//   "Pics":  K (unique index "ByK"), V (index "ByV"), Data BLOB compressed
//   "Marks": K (unique index "ByK"), Owner: one row per committed transaction
// Threading: plain functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace acr::test::model {

inline constexpr int kTables = 2;  // the changed tables; "Marks" only takes marker rows
inline const char* const kTableNames[] = {"Notes", "Pics", "Marks"};
inline constexpr int kMarks = 2;

inline uint32_t Mix(int64_t k, int64_t v) {
  uint32_t x = static_cast<uint32_t>(k) * 2654435761u ^ static_cast<uint32_t>(v) * 40503u ^
               static_cast<uint32_t>(k >> 32) * 97u;
  x ^= x >> 15;
  x *= 2246822519u;
  x ^= x >> 13;
  return x;
}

// The BLOB of a row: none (NULL) for some, a few bytes, a page's worth or several pages.
inline size_t BlobSize(int64_t k, int64_t v) {
  const uint32_t x = Mix(k, v);
  switch (x % 5) {
    case 0:
      return 0;
    case 1:
      return 1 + x / 5 % 100;
    case 2:
      return 3000 + x / 5 % 3000;
    default:
      return 5000 + x / 5 % 25000;
  }
}

inline std::string Blob(int64_t k, int64_t v) {
  std::string s(BlobSize(k, v), ' ');
  uint32_t x = Mix(k, v) | 1;
  for (size_t i = 0; i < s.size(); ++i) {
    // Runs of a letter now and then, so that the compressed table packs something.
    if (i % 64 == 0) x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>('a' + ((x >> 16) + (i % 64 < 32 ? i % 7 : 0)) % 26);
  }
  return s;
}

inline std::string Tag(int64_t v) { return "g" + std::to_string(v % 37); }

}  // namespace acr::test::model
