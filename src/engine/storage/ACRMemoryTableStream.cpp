/*
 * Converts the fixed header of a stored table to bytes and back, and refuses headers a load cannot
 * use. Decode only copies fields; Check then judges them, measuring the payload against what is
 * left from the stream's current position. The name peek uses Decode without Check. The payload
 * limit is shared by the whole process, hence atomic.
 */
#include "engine/storage/ACRMemoryTableStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRStream.h"
#include "engine/storage/ACRStoredInts.h"

namespace acr {

namespace {

std::atomic<int64_t> gPayloadLimit{0};

}  // namespace

void SetMemoryTableStreamPayloadLimit(int64_t bytes) { gPayloadLimit.store(bytes); }

int64_t MemoryTableStreamPayloadLimit() {
  // Loaded once, so the value tested is the value returned even if another thread sets the limit
  // in between.
  const int64_t set = gPayloadLimit.load();
  if (set > 0) return set;
  return std::min<int64_t>(ACRMemoryManager().GetAvailableMemory(), std::numeric_limits<int32_t>::max());
}

void TACS1Header::Encode(uint8_t (&b)[kACS1HeaderSize]) const {
  // Fields are placed one by one because the struct has padding that the stored form lacks: the
  // double sits at byte 4.
  std::memcpy(b, Signature, 4);
  PutStored(b + 4, FormatVersion);
  PutStored(b + 12, RecordCount);
  PutStored(b + 20, UncompressedSize);
  PutStored(b + 28, Reserved);
  PutStored(b + 36, PayloadSize);
  b[40] = CompressionAlgorithm;
  b[41] = CompressionMode;
  b[42] = NameLength;
}

TACS1Header TACS1Header::Decode(const uint8_t (&b)[kACS1HeaderSize]) {
  TACS1Header h;
  std::memcpy(h.Signature, b, 4);
  h.FormatVersion = GetStored<double>(b + 4);
  h.RecordCount = GetStored<int64_t>(b + 12);
  h.UncompressedSize = GetStored<int64_t>(b + 20);
  h.Reserved = GetStored<int64_t>(b + 28);
  h.PayloadSize = GetStored<int32_t>(b + 36);
  h.CompressionAlgorithm = b[40];
  h.CompressionMode = b[41];
  h.NameLength = b[42];
  return h;
}

void TACS1Header::Check(TACRStream& stream) const {
  if (std::memcmp(Signature, "ACS1", 4) != 0) RaiseACR(10161, std::string(Signature, 4), "ACS1");
  // A NaN fails every comparison: it is refused as a version above the newest.
  if (!(FormatVersion <= 4.9701)) RaiseACR(10162, FormatVersion, kACS1Version);
  // Ascending order gives each old version its own code: 1.005 passes this test and raises 10454,
  // 1.015 raises 10455.
  if (FormatVersion < 1.0001) RaiseACR(10443, FormatVersion, kACS1Version);
  if (FormatVersion < 1.010001) RaiseACR(10454, FormatVersion, kACS1Version);
  if (FormatVersion < 1.020001) RaiseACR(10455, FormatVersion, kACS1Version);
  if (RecordCount < 0 || RecordCount > std::numeric_limits<int32_t>::max())
    RaiseBadStreamItem(stream, 10160, RecordCount);
  if (CompressionAlgorithm > caPPM) RaiseBadStreamItem(stream, 10160, CompressionAlgorithm);
  // A plain payload stops here: its UncompressedSize is 0, which the tests below would refuse.
  if (CompressionAlgorithm == caNone) return;
  const int64_t remaining = stream.GetSize() - stream.GetPosition();
  if (PayloadSize <= 0 || PayloadSize > remaining) RaiseBadStreamItem(stream, 10160, PayloadSize);
  if (UncompressedSize <= 0 || UncompressedSize > MemoryTableStreamPayloadLimit())
    RaiseBadStreamItem(stream, 10160, UncompressedSize);
}

std::string ReadMemoryTableName(TACRStream& stream) {
  const int64_t at = stream.GetPosition();
  std::string name;
  try {
    uint8_t bytes[kACS1HeaderSize];
    ReadStreamChecked(bytes, kACS1HeaderSize, stream, 11723);
    const TACS1Header h = TACS1Header::Decode(bytes);
    // The length is one byte, so even a garbage header asks for at most 255 bytes.
    name.resize(h.NameLength);
    if (!name.empty()) ReadStreamChecked(name.data(), h.NameLength, stream, 11724);
  } catch (const EACRException&) {
    // The name was already resized, so a failed read would otherwise return filler bytes.
    name.clear();
  }
  stream.SetPosition(at);
  return name;
}

}  // namespace acr
