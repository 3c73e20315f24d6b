// Block compression dispatch. Decompression never trusts the size a block
// claims: output buffers grow as data actually arrives, and stop one byte past
// the expected size, so a hostile block can neither blow up memory nor write
// past what its header promised.
#include "engine/foundation/ACRCompression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <new>

#include "engine/foundation/ACRPPM.h"

namespace acr {

namespace {

// Indexed by TCompressionAlgorithm: StringToCompressionAlgorithm casts a matching index straight
// to the enum, so the order must follow caNone, caZLIB, caBZIP, caPPM.
constexpr const char* kNames[4] = {"NONE", "ZLIB", "BZIP", "PPM"};

// First size of a growing output buffer; it doubles up to the cap. Real
// blocks (1.5 MiB at most by default) get their whole size at once; a claim
// beyond this costs memory only as output really arrives.
constexpr size_t kFirstChunk = 16 << 20;

// Makes room for more output: doubles `out` up to `cap` bytes.
bool Grow(std::vector<uint8_t>& out, size_t cap) {
  // At the cap this returns false, and the calling loop stops before the end of the stream, so the
  // block counts as failed.
  if (out.size() >= cap) return false;
  // With a cap of 40 MiB + 1 the sizes run 16 MiB, 32 MiB, 40 MiB + 1; with a cap of 1048577 the
  // first call already gives all of it.
  out.resize(std::min(cap, std::max(kFirstChunk, out.size() * 2)));
  return true;
}

// True when a stream that filled its output exactly has nothing more to give.
bool ZlibEndsHere(z_stream& z) {
  uint8_t extra;
  z.next_out = &extra;
  z.avail_out = 1;
  // The spare byte lets inflate read on to the stream's end mark. If avail_out drops to 0, a byte
  // beyond the expected size came out and the block is too long.
  return inflate(&z, Z_NO_FLUSH) == Z_STREAM_END && z.avail_out == 1;
}

// Decodes into a fixed buffer, so there is no spare byte as in ZlibDecompress. A block that fills
// the buffer exactly may not have reached its end mark yet, which is why ZlibEndsHere has to probe
// further.
bool ZlibDecompressTo(const uint8_t* in, int32_t inSize, uint8_t* out, size_t size, size_t& produced) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inSize);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  int rc = inflate(&z, Z_NO_FLUSH);
  produced = size - z.avail_out;
  // Only a full buffer earns the probe. If room is left without Z_STREAM_END, the input ran out or
  // is damaged, and rc stays a failure.
  if (rc != Z_STREAM_END && z.avail_out == 0 && (rc == Z_OK || rc == Z_BUF_ERROR)) {
    rc = ZlibEndsHere(z) ? Z_STREAM_END : Z_DATA_ERROR;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

// The bzip2 counterpart of ZlibDecompressTo. It loops because one call need not finish the stream,
// and it leaves the loop on the end, an error, a full buffer or exhausted input.
bool BzipDecompressTo(const uint8_t* in, int32_t inSize, uint8_t* out, size_t size, size_t& produced) {
  bz_stream b{};
  if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return false;
  b.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
  b.avail_in = static_cast<unsigned int>(inSize);
  b.next_out = reinterpret_cast<char*>(out);
  b.avail_out = static_cast<unsigned int>(size);
  int rc = BZ_OK;
  while (rc == BZ_OK && b.avail_out > 0) {
    rc = BZ2_bzDecompress(&b);
    if (rc == BZ_OK && b.avail_in == 0 && b.avail_out > 0) break;  // cut short
  }
  produced = size - b.avail_out;
  if (rc == BZ_OK && b.avail_out == 0) {  // full: the end must come without more output
    char extra;
    b.next_out = &extra;
    b.avail_out = 1;
    rc = BZ2_bzDecompress(&b);
    // A byte written here means more data than expected, even if the same call also reached the
    // end of the stream.
    if (b.avail_out != 1) rc = BZ_DATA_ERROR;
  }
  BZ2_bzDecompressEnd(&b);
  return rc == BZ_STREAM_END;
}

bool ZlibCompress(int level, const uint8_t* in, int32_t inSize, std::vector<uint8_t>& out) {
  if (level < 0 || level > 9) return false;
  // The worst-case size for this input, so compress2 cannot fail for lack of room; len then
  // becomes the real length and the buffer is trimmed to it.
  uLongf len = compressBound(static_cast<uLong>(inSize));
  out.resize(len);
  if (compress2(out.data(), &len, in, static_cast<uLong>(inSize), level) != Z_OK) return false;
  out.resize(len);
  return true;
}

bool BzipCompress(int mode, const uint8_t* in, int32_t inSize, std::vector<uint8_t>& out) {
  if (mode < 1 || mode > 9) return false;
  // Room for input that does not shrink: 102400 bytes get 102400 + 1024 + 600 = 104024.
  unsigned int len = static_cast<unsigned int>(inSize + inSize / 100 + 600);
  out.resize(len);
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                               const_cast<char*>(reinterpret_cast<const char*>(in)),
                               static_cast<unsigned int>(inSize), mode, 0, 0) != BZ_OK) {
    return false;
  }
  out.resize(len);
  return true;
}

// The mode picks the model's memory and order through GetPPMModeParams, and a mode it refuses
// fails before anything is allocated. A result of 0 or less from PPMCompress is a failure and
// leaves `out` empty.
bool PpmCompress(int mode, const uint8_t* in, int32_t inSize, std::vector<uint8_t>& out) {
  PPMModeParams p{};
  if (!GetPPMModeParams(mode, p)) return false;
  out.resize(PPMCompressBound(inSize));
  const int32_t n =
      PPMCompress(in, inSize, out.data(), static_cast<int32_t>(out.size()), p.memMB, p.maxOrder);
  out.resize(n > 0 ? n : 0);
  return n > 0;
}

// Decodes into a buffer that grows only when it is full, and succeeds only at the end of the
// stream. The caller passes a cap one above the expected size, so a block of exactly that size
// still has room to reach its end in the loop.
bool ZlibDecompress(const uint8_t* in, int32_t inSize, std::vector<uint8_t>& out, size_t cap) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inSize);
  size_t produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (produced == out.size() && !Grow(out, cap)) break;
    // Taken afresh on each pass, because the resize in Grow may have moved the buffer.
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(out.size() - produced);
    rc = inflate(&z, Z_NO_FLUSH);  // Z_BUF_ERROR here: the input ran out before the end
    produced = out.size() - z.avail_out;
  }
  inflateEnd(&z);
  // Trims to the bytes decoded, on failure too; DecompressBuffer then clears them.
  out.resize(produced);
  return rc == Z_STREAM_END;
}

bool BzipDecompress(const uint8_t* in, int32_t inSize, std::vector<uint8_t>& out, size_t cap) {
  bz_stream b{};
  if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return false;
  b.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
  b.avail_in = static_cast<unsigned int>(inSize);
  size_t produced = 0;
  int rc = BZ_OK;
  while (rc == BZ_OK) {
    // Leaving here keeps rc at BZ_OK, which the final test reports as failure.
    if (produced == out.size() && !Grow(out, cap)) break;
    b.next_out = reinterpret_cast<char*>(out.data() + produced);
    b.avail_out = static_cast<unsigned int>(out.size() - produced);
    rc = BZ2_bzDecompress(&b);
    produced = out.size() - b.avail_out;
    // Room left but no input and no end: the stream is cut short.
    if (rc == BZ_OK && b.avail_in == 0 && b.avail_out > 0) break;
  }
  BZ2_bzDecompressEnd(&b);
  out.resize(produced);
  return rc == BZ_STREAM_END;
}

}  // namespace

TCompressionAlgorithm StringToCompressionAlgorithm(std::string_view name) {
  std::string upper(name);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (int i = 0; i < 4; ++i) {
    if (upper == kNames[i]) return static_cast<TCompressionAlgorithm>(i);
  }
  return caNone;
}

std::string CompressionAlgorithmToString(uint8_t algorithm) { return algorithm < 4 ? kNames[algorithm] : ""; }

int32_t GetDefaultBLOBBlockSize(int mode) {
  if (mode <= 0) return 102400;
  if (mode <= 3) return 524288;
  if (mode <= 6) return 1048576;
  return 1572864;
}

uint8_t ValueCompressionMode(uint8_t algorithm, uint8_t mode) {
  // (caPPM, 0) gives 1 and (caZLIB, 0) stays 0. Without this, BzipCompress would refuse mode 0 and
  // compression would fail.
  return mode == 0 && (algorithm == caBZIP || algorithm == caPPM) ? 1 : mode;
}

// Every failure path, including memory running out in a codec's buffer, ends with `out` cleared,
// so a caller cannot mistake a partial result for a block.
bool CompressBuffer(uint8_t algorithm, uint8_t mode, const void* in, int32_t inSize,
                    std::vector<uint8_t>& out) {
  out.clear();
  if (in == nullptr || inSize <= 0) return false;
  const auto* src = static_cast<const uint8_t*>(in);
  bool ok = false;
  try {
    switch (algorithm) {
      case caZLIB:
        ok = ZlibCompress(mode, src, inSize, out);
        break;
      case caBZIP:
        ok = BzipCompress(mode, src, inSize, out);
        break;
      case caPPM:
        ok = PpmCompress(mode, src, inSize, out);
        break;
      // caNone and unknown codes land here with ok still false: storing data unchanged is left to
      // the caller.
      default:
        break;
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok || out.empty()) {
    out.clear();
    return false;
  }
  return true;
}

bool DecompressBuffer(uint8_t algorithm, const void* in, int32_t inSize, std::vector<uint8_t>& out,
                      int32_t expectedSize) {
  out.clear();
  if (in == nullptr || inSize <= 0 || expectedSize <= 0) return false;
  const auto* src = static_cast<const uint8_t*>(in);
  const size_t expected = static_cast<size_t>(expectedSize);
  bool ok = false;
  try {
    switch (algorithm) {
      // For an expected size of 1000 the cap is 1001. A stream of 1001 bytes can decode to its
      // end, so the size test is what rejects it; a longer one fails inside the loop.
      case caZLIB:
        // One byte of room past the expected size tells "too much" from "exact".
        ok = ZlibDecompress(src, inSize, out, expected + 1) && out.size() <= expected;
        break;
      case caBZIP:
        ok = BzipDecompress(src, inSize, out, expected + 1) && out.size() <= expected;
        break;
      case caPPM:
        // PPM is given the expected size itself as its limit, without the extra byte, and signals
        // failure by a result of 0 or less.
        ok = PPMDecompressTo(src, inSize, out, expectedSize) > 0;
        break;
      default:
        break;
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok || out.empty()) {
    out.clear();
    return false;
  }
  return true;
}

// Unlike DecompressBuffer, a failure can leave partly decoded bytes in the caller's buffer;
// outSize is then 0 and the contents must not be used.
bool DecompressBufferTo(uint8_t algorithm, const void* in, int32_t inSize, void* out, int32_t expectedSize,
                        int32_t& outSize) {
  outSize = 0;
  if (in == nullptr || out == nullptr || inSize <= 0 || expectedSize <= 0) return false;
  const auto* src = static_cast<const uint8_t*>(in);
  auto* dst = static_cast<uint8_t*>(out);
  size_t produced = 0;
  bool ok = false;
  try {
    switch (algorithm) {
      case caZLIB:
        ok = ZlibDecompressTo(src, inSize, dst, static_cast<size_t>(expectedSize), produced);
        break;
      case caBZIP:
        ok = BzipDecompressTo(src, inSize, dst, static_cast<size_t>(expectedSize), produced);
        break;
      case caPPM: {
        const int32_t n = PPMDecompress(src, inSize, dst, expectedSize);
        produced = n > 0 ? static_cast<size_t>(n) : 0;
        ok = n > 0;
        break;
      }
      default:
        break;
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // A short block still succeeds: a stream of 100 bytes with expectedSize 400 returns true with
  // outSize 100, and the caller has to compare the two.
  if (!ok || produced == 0) return false;
  outSize = static_cast<int32_t>(produced);
  return true;
}

}  // namespace acr
