// The PPM compressor of BLOB blocks: one call codes one whole buffer. Every
// call owns its model and heap, so calls may run on several threads at once.
#pragma once

#include <cstdint>
#include <vector>

namespace acr {

// Stream format (little-endian):
//   offset 0, 4 bytes: header word (MaxOrder - 1) + (MemMB - 1) * 16 + 6 * 4096
//                      bits 0..3 order - 1, bits 4..11 memory in MiB - 1,
//                      bits 12..15 the variant 6 (letter G = 65 + 6), upper 16 bits 0
//   offset 4:          range-coder bytes up to and including the coded end symbol
// The uncompressed length is not stored; the decoder stops at the end symbol.

struct PPMModeParams {
  int maxOrder;
  int memMB;
};

// What one call did, for tests and measurements.
struct PPMCallInfo {
  int32_t restarts = 0;  // times the model memory ran full and the model restarted
};

// Model order and memory of compression modes 1..9; false for any other mode.
bool GetPPMModeParams(int mode, PPMModeParams& params);

uint32_t PPMHeaderWord(int maxOrder, int memMB);

// The output capacity the BLOB stream gives the compressor.
inline int32_t PPMCompressBound(int32_t inSize) { return inSize + inSize / 20 + 50; }

// Writes the stream into `out` and returns its length; 0 when the output
// would exceed `outCapacity`, the heap cannot be had or the coder fails.
int32_t PPMCompress(const void* in, int32_t inSize, void* out, int32_t outCapacity, int memMB, int maxOrder,
                    PPMCallInfo* info = nullptr);

// Decodes into `out` and returns the decoded length. 0 when the header is not
// one this engine writes (another variant, or an order and memory size that
// no compression mode uses), the heap cannot be had, the coder fails, or the
// data would exceed `outCapacity`.
int32_t PPMDecompress(const void* in, int32_t inSize, void* out, int32_t outCapacity,
                      PPMCallInfo* info = nullptr);
// As PPMDecompress, into `out`, which grows only as symbols are decoded (so a
// block that claims a large size costs only what it really holds).
int32_t PPMDecompressTo(const void* in, int32_t inSize, std::vector<uint8_t>& out, int32_t outCapacity);

}  // namespace acr
