// Compression of one BLOB block with zlib, bzip2 or PPM, the algorithm names
// and the default block sizes. Pure functions over buffers: safe from any
// thread (each PPM call owns its model).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace acr {

enum TCompressionAlgorithm : uint8_t { caNone = 0, caZLIB = 1, caBZIP = 2, caPPM = 3 };

// "NONE", "ZLIB", "BZIP" or "PPM" compared upper-cased; any other name: caNone.
TCompressionAlgorithm StringToCompressionAlgorithm(std::string_view name);
// The name of codes 0..3; an empty string for any other code.
std::string CompressionAlgorithmToString(uint8_t algorithm);

// Uncompressed bytes per block by compression mode: mode 0 102400, 1..3
// 524288, 4..6 1048576, 7 and above 1572864.
int32_t GetDefaultBLOBBlockSize(int mode);

// The mode a column's values are compressed at: bzip2 and PPM have no mode 0, which counts
// as 1 for them, as it does for a table image; zlib's level 0 stays (it stores).
uint8_t ValueCompressionMode(uint8_t algorithm, uint8_t mode);

// Compresses `inSize` bytes with the algorithm at `mode` (zlib: level 0..9 in
// the zlib format; bzip2: block size 1..9 x 100 kB; PPM: the order and memory
// of modes 1..9). `out` receives exactly the compressed bytes. False, with
// `out` empty, for caNone, an empty input, a mode the codec refuses or any
// codec failure.
bool CompressBuffer(uint8_t algorithm, uint8_t mode, const void* in, int32_t inSize,
                    std::vector<uint8_t>& out);

// Decompresses a block that should hold `expectedSize` bytes. Output beyond
// `expectedSize` is never produced: such a block fails, as does any codec
// error. `out` receives what was decoded (possibly fewer bytes than expected;
// the caller compares). False, with `out` empty, when nothing was decoded.
bool DecompressBuffer(uint8_t algorithm, const void* in, int32_t inSize, std::vector<uint8_t>& out,
                      int32_t expectedSize);

// As DecompressBuffer, into `out`, a buffer of `expectedSize` bytes that the
// caller already holds; `outSize` receives the bytes decoded.
bool DecompressBufferTo(uint8_t algorithm, const void* in, int32_t inSize, void* out, int32_t expectedSize,
                        int32_t& outSize);

}  // namespace acr
