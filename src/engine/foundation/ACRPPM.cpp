// The coding loops of the PPM compressor: one symbol per input byte and a
// final end symbol (-1, which no context holds) that escapes down past the
// order-0 context.
#include "engine/foundation/ACRPPM.h"

#include <cstring>
#include <new>

#include "engine/foundation/ACRPPMModel.h"
#include "engine/foundation/ACRPPMRangeCoder.h"
#include "engine/foundation/ACRPPMSubAllocator.h"

namespace acr {

namespace {

constexpr uint32_t kVariant = 6;
constexpr PPMModeParams kModes[9] = {{2, 2},  {3, 3},   {4, 7},    {5, 16},  {7, 30},
                                     {8, 30}, {10, 45}, {13, 100}, {16, 100}};

bool IsModePair(int maxOrder, int memMB) {
  for (const auto& m : kModes) {
    if (m.maxOrder == maxOrder && m.memMB == memMB) return true;
  }
  return false;
}

void StoreWord(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t LoadWord(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

int32_t EncodeAll(const uint8_t* in, int32_t inSize, uint8_t* out, int32_t outCapacity, int memMB,
                  int maxOrder, PPMCallInfo* info) {
  ppm::PPMSubAllocator heap;
  if (!heap.Start(memMB)) return 0;
  ppm::PPMModel model(heap, maxOrder);
  ppm::PPMRangeEncoder rc(out, static_cast<size_t>(outCapacity), 4);
  model.RestartModel();
  for (int32_t i = 0; i <= inSize; ++i) {
    const int c = i < inSize ? in[i] : -1;
    model.EncodeFirst(rc, c);
    while (model.FoundState() == 0) {
      rc.Normalize();
      if (!model.ClimbAfterEscape()) {
        // Only the end symbol may leave the order-0 context; a byte that
        // did would silently cut the stream short.
        if (c != -1) throw ppm::PPMCoderFailure{};
        rc.Flush();
        if (info) info->restarts = model.RestartCount();
        return static_cast<int32_t>(rc.Position());
      }
      model.EncodeMasked(rc, c);
    }
    model.AfterSymbol();
    rc.Normalize();
  }
  throw ppm::PPMCoderFailure{};  // the end symbol always escapes
}

// Where decoded bytes go: a caller's fixed buffer or a growing vector.
struct FixedSink {
  uint8_t* out;
  int32_t capacity;
  int32_t written = 0;
  void Put(uint8_t b) {
    if (written >= capacity) throw ppm::PPMCoderFailure{};
    out[written++] = b;
  }
  int32_t Count() const { return written; }
};

struct VectorSink {
  std::vector<uint8_t>& out;
  size_t capacity;
  void Put(uint8_t b) {
    if (out.size() >= capacity) throw ppm::PPMCoderFailure{};
    out.push_back(b);
  }
  int32_t Count() const { return static_cast<int32_t>(out.size()); }
};

template <class Sink>
int32_t DecodeAll(const uint8_t* in, int32_t inSize, Sink& sink, int memMB, int maxOrder, PPMCallInfo* info) {
  ppm::PPMSubAllocator heap;
  if (!heap.Start(memMB)) return 0;
  ppm::PPMModel model(heap, maxOrder);
  ppm::PPMRangeDecoder rc(in, static_cast<size_t>(inSize), 4);
  model.RestartModel();
  for (;;) {
    model.DecodeFirst(rc);
    while (model.FoundState() == 0) {
      rc.Normalize();
      if (!model.ClimbAfterEscape()) {
        if (info) info->restarts = model.RestartCount();
        return sink.Count();
      }
      model.DecodeMasked(rc);
    }
    sink.Put(static_cast<uint8_t>(model.FoundSymbol()));
    model.AfterSymbol();
    rc.Normalize();
  }
}

}  // namespace

bool GetPPMModeParams(int mode, PPMModeParams& params) {
  if (mode < 1 || mode > 9) return false;
  params = kModes[mode - 1];
  return true;
}

uint32_t PPMHeaderWord(int maxOrder, int memMB) {
  return static_cast<uint32_t>(maxOrder - 1) + static_cast<uint32_t>(memMB - 1) * 16 + kVariant * 4096;
}

int32_t PPMCompress(const void* in, int32_t inSize, void* out, int32_t outCapacity, int memMB, int maxOrder,
                    PPMCallInfo* info) {
  if (inSize < 0 || outCapacity < 4 || (inSize > 0 && !in) || !out) return 0;
  if (maxOrder < 1 || maxOrder > 16 || memMB < 1 || memMB > 256) return 0;
  auto* dst = static_cast<uint8_t*>(out);
  StoreWord(dst, PPMHeaderWord(maxOrder, memMB));
  try {
    return EncodeAll(static_cast<const uint8_t*>(in), inSize, dst, outCapacity, memMB, maxOrder, info);
  } catch (const ppm::PPMCoderFailure&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

namespace {

// The header word's order and memory, or false for a header this engine
// never writes.
bool ReadHeader(const void* in, int32_t inSize, int& maxOrder, int& memMB) {
  if (!in || inSize < 4) return false;
  const uint32_t word = LoadWord(static_cast<const uint8_t*>(in));
  if ((word >> 12) != kVariant) return false;
  maxOrder = static_cast<int>(word & 15) + 1;
  memMB = static_cast<int>((word >> 4) & 255) + 1;
  // Only the models the compressor can write: a hostile header must not make
  // us take a heap of a size no block was ever written with.
  return IsModePair(maxOrder, memMB);
}

template <class Sink>
int32_t DecodeGuarded(const void* in, int32_t inSize, Sink& sink, PPMCallInfo* info) {
  int maxOrder = 0;
  int memMB = 0;
  if (!ReadHeader(in, inSize, maxOrder, memMB)) return 0;
  try {
    return DecodeAll(static_cast<const uint8_t*>(in), inSize, sink, memMB, maxOrder, info);
  } catch (const ppm::PPMCoderFailure&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace

int32_t PPMDecompress(const void* in, int32_t inSize, void* out, int32_t outCapacity, PPMCallInfo* info) {
  if (!out || outCapacity < 0) return 0;
  FixedSink sink{static_cast<uint8_t*>(out), outCapacity};
  return DecodeGuarded(in, inSize, sink, info);
}

int32_t PPMDecompressTo(const void* in, int32_t inSize, std::vector<uint8_t>& out, int32_t outCapacity) {
  out.clear();
  if (outCapacity < 0) return 0;
  VectorSink sink{out, static_cast<size_t>(outCapacity)};
  const int32_t n = DecodeGuarded(in, inSize, sink, nullptr);
  if (n == 0) out.clear();
  return n;
}

}  // namespace acr
