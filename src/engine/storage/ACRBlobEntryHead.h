// The 20-byte head in front of a BLOB value's block chain, as temporary tables keep it in their
// BLOB stream and "ACS1" streams carry it after a record image. Pure functions.
#pragma once

#include <cstdint>

#include "engine/storage/ACRStoredInts.h"

namespace acr {

//   0  4  BlockCount Int32
//   4  8  UncompressedSize Int64
//   12 8  DataSize Int64: bytes of block chain that follow
// The first 12 bytes are also the head of an in-memory BLOB value.
struct TACRBlobEntryHead {
  static constexpr int32_t kSize = 20;
  int32_t BlockCount = 0;
  int64_t UncompressedSize = 0;
  int64_t DataSize = 0;

  void Encode(uint8_t (&bytes)[kSize]) const {
    PutStored(bytes, BlockCount);
    PutStored(bytes + 4, UncompressedSize);
    PutStored(bytes + 12, DataSize);
  }
  static TACRBlobEntryHead Decode(const uint8_t (&bytes)[kSize]) {
    return {GetStored<int32_t>(bytes), GetStored<int64_t>(bytes + 4), GetStored<int64_t>(bytes + 12)};
  }
  // A head no writer makes: negative counts or sizes.
  bool IsSane() const { return BlockCount >= 0 && UncompressedSize >= 0 && DataSize >= 0; }
};

}  // namespace acr
