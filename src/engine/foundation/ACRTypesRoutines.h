// Value routines of the engine's data types.
// Pure functions: safe from any thread.
#pragma once

#include <cstdint>

namespace acr {

// The engine's CRC-32: reflected table of polynomial 0xEDB88320, with no
// initial or final inversion (the register starts at `crc` and is returned as
// it is). A null buffer or a size below 1 returns `crc` unchanged. Used for
// name hashes, the key check block and compressed BLOB block checksums, so the
// stored values depend on exactly this form.
uint32_t UpdateCRC32(uint32_t crc, const void* buffer, int32_t size);

}  // namespace acr
