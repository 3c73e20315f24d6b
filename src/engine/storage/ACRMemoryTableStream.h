// The "ACS1" stream form of an in-memory table: its 43-byte header, the versions a reader
// accepts, and the name peek. The table's save and load (ACRMemoryTableData) write and read
// the rest. Pure functions over a stream: one thread per stream.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/ACRCompression.h"

namespace acr {

class TACRStream;

// Table stream (little-endian, from the stream's position):
//   header          43 bytes (below)
//   table name      NameLength bytes, no terminator
//   ObjectID count  Int64: the database's ObjectID counter when saved
//   payload         plain, or compressed as one block: sequence values, field definitions,
//                   constraint definitions, index definitions with their pages, and, when
//                   RecordCount > 0, the slot layout and every live record in slot order.
//                   Each record image is followed by its non-NULL BLOB values
//                   {BlockCount Int32, UncompressedSize Int64, DataSize Int64, chain}; the
//                   image's BLOB field holds the Int64 position of its value in the payload.
// Header:
//   0  4  signature "ACS1"
//   4  8  FormatVersion, IEEE double 4.97
//   12 8  RecordCount Int64
//   20 8  UncompressedSize Int64 (payload bytes before compression; 0 when plain)
//   28 8  reserved Int64 (written 0, ignored)
//   36 4  PayloadSize Int32 (compressed bytes; plain: the block size the saver was given)
//   40 1  CompressionAlgorithm (caNone, caZLIB, caBZIP, caPPM)
//   41 1  CompressionMode (0 is written as 1)
//   42 1  NameLength
inline constexpr int32_t kACS1HeaderSize = 43;
inline constexpr double kACS1Version = 4.97;

struct TACS1Header {
  char Signature[4] = {'A', 'C', 'S', '1'};
  double FormatVersion = kACS1Version;
  int64_t RecordCount = 0;
  int64_t UncompressedSize = 0;
  int64_t Reserved = 0;
  int32_t PayloadSize = 0;
  uint8_t CompressionAlgorithm = caNone;
  uint8_t CompressionMode = 1;
  uint8_t NameLength = 0;

  void Encode(uint8_t (&bytes)[kACS1HeaderSize]) const;
  static TACS1Header Decode(const uint8_t (&bytes)[kACS1HeaderSize]);
  // 10161 for another signature; 10162 / 10443 / 10454 / 10455 for a version outside
  // 1.020001 .. 4.9701; the stream's error (10160) for counts and sizes no writer makes:
  // a negative or too large record count, an unknown algorithm, a compressed payload
  // larger than the stream holds or an uncompressed size above the payload limit.
  void Check(TACRStream& stream) const;
};

// The most bytes a compressed payload may claim to hold, checked before anything is
// allocated. 0 (the default) means the memory manager's available memory, at most 2 GiB.
void SetMemoryTableStreamPayloadLimit(int64_t bytes);
int64_t MemoryTableStreamPayloadLimit();

// The name of the table stored at the stream's position; "" when it cannot be read. The
// position is left where it was in every case.
std::string ReadMemoryTableName(TACRStream& stream);

}  // namespace acr
