// BLOB compression through the compressed BLOB stream beside raw zlib and
// bzip2 calls on the same blocks; PPM beside zlib-9 and bzip2-9; 4 KiB reads
// and appends on a 10 MiB BLOB beside the least work any block format needs.
// Arguments: codec = algorithm * 100 + mode (106 is zlib level 6, 209 bzip2
// mode 9, 306 PPM mode 6); data 0 forum-like HTML, 1 random bytes, 2 zeros.
#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "engine/foundation/ACRCompressedBLOBStream.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/foundation/ACRPPM.h"

namespace {

using Bytes = std::vector<uint8_t>;
// 3 << 20 is 3145728 bytes. The PPM and library block runs take their first 1 MiB straight from
// these sets, so the size must not drop below 1 << 20.
constexpr size_t kDataSize = 3 << 20;

// The three sets are built together on the first call and kept for the whole run, so callers can
// hold the reference. The kind indexes the array directly and must be 0, 1 or 2. Fixed seeds give
// the same bytes in every run, which keeps the stored% figures comparable.
const Bytes& Data(int kind) {
  static const Bytes sets[3] = {[] {
                                  std::mt19937 rng(1);
                                  static const char* const kParts[] = {
                                      "<tr class=\"reply\"><td class=\"author\"><a href=\"space-uid-",
                                      "\">",
                                      "</a></td>",
                                      "<td class=\"content\">",
                                      "回复 ",
                                      "楼主说得对，",
                                      "quote: ",
                                      "<br />\n",
                                      "</td></tr>\n",
                                      "<img src=\"attachments/",
                                      ".jpg\" />",
                                      "发表于 2026-12-"};
                                  std::string s;
                                  // The last piece can overshoot the target, so the resize after
                                  // the loop cuts the text to exactly kDataSize. The cut may fall
                                  // inside a multi-byte character, which does not matter to a
                                  // compressor.
                                  while (s.size() < kDataSize) {
                                    // The modulus is the number of entries in kParts, so adding or
                                    // removing a part means changing it too.
                                    s += kParts[rng() % 12];
                                    s += std::to_string(rng() % 10000);
                                  }
                                  s.resize(kDataSize);
                                  return Bytes(s.begin(), s.end());
                                }(),
                                [] {
                                  std::mt19937 rng(2);
                                  Bytes b(kDataSize);
                                  // The generator yields 32-bit values and the cast keeps the low
                                  // 8 bits, one draw per byte.
                                  for (auto& x : b) x = static_cast<uint8_t>(rng());
                                  return b;
                                }(),
                                Bytes(kDataSize, 0)};
  return sets[kind];
}

// Codec 209 splits into algorithm 209 / 100 = 2 and mode 209 % 100 = 9.
uint8_t Alg(int codec) { return static_cast<uint8_t>(codec / 100); }
uint8_t Mode(int codec) { return static_cast<uint8_t>(codec % 100); }

// The same block split the stream uses, compressed by the library directly.
size_t RawCompressBlock(uint8_t alg, int mode, const uint8_t* p, size_t n, Bytes& out) {
  // Whatever is not zlib falls through to bzip2, so a PPM codec such as 306 must not be passed
  // here.
  if (alg == acr::caZLIB) {
    // compressBound is zlib's worst case for n input bytes, so the output cannot run out of room.
    // len goes in as the capacity and comes back as the packed size.
    uLongf len = compressBound(static_cast<uLong>(n));
    out.resize(len);
    compress2(out.data(), &len, p, static_cast<uLong>(n), mode);
    // out keeps its worst-case size. The return value is the packed length, and callers that store
    // the block shrink the buffer to it themselves.
    return len;
  }
  // bzip2 asks for the input size plus 1% plus 600 bytes: 1048576 gives 1048576 + 10485 + 600 =
  // 1059661.
  unsigned int len = static_cast<unsigned int>(n + n / 100 + 600);
  out.resize(len);
  // The casts are needed because the bzip2 call takes plain char pointers, though it only reads
  // the source. The mode is its block size in units of 100k, and the two zeros mean no messages
  // and the default work factor.
  BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                           const_cast<char*>(reinterpret_cast<const char*>(p)), static_cast<unsigned int>(n),
                           mode, 0, 0);
  return len;
}

// The caller sizes out beforehand to at least one unpacked block, since its size is passed as the
// capacity. The unpacked length is not returned, and a short last block leaves older bytes in the
// tail.
void RawDecompressBlock(uint8_t alg, const uint8_t* p, size_t n, Bytes& out) {
  if (alg == acr::caZLIB) {
    uLongf len = out.size();
    uncompress(out.data(), &len, p, static_cast<uLong>(n));
    return;
  }
  unsigned int len = static_cast<unsigned int>(out.size());
  BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &len,
                             const_cast<char*>(reinterpret_cast<const char*>(p)),
                             static_cast<unsigned int>(n), 0, 0);
}

// Only the algorithm and mode are chosen here. Readers need the descriptor taken back from the
// stream after writing, not this one.
acr::TACRBLOBDescriptor NewDescriptor(int codec) {
  acr::TACRBLOBDescriptor d;
  d.Algorithm = Alg(codec);
  d.Mode = Mode(codec);
  return d;
}

void BM_StreamCompress(benchmark::State& state) {
  const int codec = static_cast<int>(state.range(0));
  const Bytes& data = Data(static_cast<int>(state.range(1)));
  int64_t stored = 0;
  for (auto _ : state) {
    // A new base and stream in each iteration make every pass start from an empty BLOB, so the
    // time includes setting up both and growing the memory stream.
    acr::TACRMemoryStream base;
    acr::TACRCompressedBLOBStream s(base, false, true, NewDescriptor(codec));
    s.Write(data.data(), static_cast<int32_t>(data.size()));
    stored = base.GetSize();
  }
  // The rate counts uncompressed bytes, so codecs with different ratios stay comparable. It sets
  // bytes, not items, so PrintRatios prints only the time ratio for these pairs.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
  state.counters["stored%"] = 100.0 * static_cast<double>(stored) / static_cast<double>(data.size());
}

void BM_RawCompress(benchmark::State& state) {
  const int codec = static_cast<int>(state.range(0));
  const Bytes& data = Data(static_cast<int>(state.range(1)));
  // The block length comes from the engine's default for this mode, so the library sees the data
  // cut at that size.
  const size_t block = static_cast<size_t>(acr::GetDefaultBLOBBlockSize(Mode(codec)));
  Bytes out;
  int64_t stored = 0;
  for (auto _ : state) {
    // Reset per pass, so the counter reports one pass over the data and not the sum of all
    // iterations.
    stored = 0;
    for (size_t at = 0; at < data.size(); at += block) {
      stored += static_cast<int64_t>(RawCompressBlock(Alg(codec), Mode(codec), data.data() + at,
                                                      std::min(block, data.size() - at), out));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
  state.counters["stored%"] = 100.0 * static_cast<double>(stored) / static_cast<double>(data.size());
}

void BM_StreamDecompress(benchmark::State& state) {
  const int codec = static_cast<int>(state.range(0));
  const Bytes& data = Data(static_cast<int>(state.range(1)));
  acr::TACRMemoryStream base;
  acr::TACRBLOBDescriptor d;
  {
    acr::TACRCompressedBLOBStream s(base, false, true, NewDescriptor(codec));
    s.Write(data.data(), static_cast<int32_t>(data.size()));
    // Taken after the write, so the readers below get the descriptor as the writer left it. The
    // inner scope ends the writer before the timed reads begin.
    d = s.Descriptor();
  }
  Bytes out(data.size());
  for (auto _ : state) {
    // Opening the stream inside the loop makes each pass start at the beginning with nothing kept
    // from the pass before.
    acr::TACRCompressedBLOBStream s(base, false, false, d);
    s.Read(out.data(), static_cast<int32_t>(out.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

void BM_RawDecompress(benchmark::State& state) {
  const int codec = static_cast<int>(state.range(0));
  const Bytes& data = Data(static_cast<int>(state.range(1)));
  const size_t block = static_cast<size_t>(acr::GetDefaultBLOBBlockSize(Mode(codec)));
  std::vector<Bytes> packed;
  for (size_t at = 0; at < data.size(); at += block) {
    Bytes out;
    // The call fills out at its worst-case size and returns the packed length before resize runs,
    // so the stored block holds only packed bytes.
    out.resize(
        RawCompressBlock(Alg(codec), Mode(codec), data.data() + at, std::min(block, data.size() - at), out));
    packed.push_back(std::move(out));
  }
  // One buffer of a full block serves all blocks, including a shorter last one.
  Bytes out(block);
  for (auto _ : state) {
    for (const auto& p : packed) RawDecompressBlock(Alg(codec), p.data(), p.size(), out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

// PPM of one 1 MiB block, beside zlib-9 and bzip2-9 of the same block.
void BM_PPMBlock(benchmark::State& state) {
  // The first argument is the PPM mode itself here, not a codec number: Args({6, 0}) means mode 6
  // on the forum text.
  const int mode = static_cast<int>(state.range(0));
  const Bytes& data = Data(static_cast<int>(state.range(1)));
  const int32_t n = 1 << 20;
  acr::PPMModeParams p{};
  acr::GetPPMModeParams(mode, p);
  Bytes out(acr::PPMCompressBound(n));
  int32_t len = 0;
  for (auto _ : state)
    len = acr::PPMCompress(data.data(), n, out.data(), static_cast<int32_t>(out.size()), p.memMB, p.maxOrder);
  state.SetBytesProcessed(state.iterations() * n);
  // len is left from the last iteration. The input and settings stay the same, so it stands for
  // the whole run.
  state.counters["stored%"] = 100.0 * len / n;
}

void BM_PPMBlockDecode(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const Bytes& data = Data(static_cast<int>(state.range(1)));
  const int32_t n = 1 << 20;
  acr::PPMModeParams p{};
  acr::GetPPMModeParams(mode, p);
  Bytes packed(acr::PPMCompressBound(n));
  // The compressor gets the buffer at its bound size, because the arguments are evaluated before
  // resize shrinks it to the packed length. The mode parameters are needed only here: the decoder
  // takes just the packed bytes and the output size.
  packed.resize(acr::PPMCompress(data.data(), n, packed.data(), static_cast<int32_t>(packed.size()), p.memMB,
                                 p.maxOrder));
  Bytes out(n);
  for (auto _ : state) acr::PPMDecompress(packed.data(), static_cast<int32_t>(packed.size()), out.data(), n);
  state.SetBytesProcessed(state.iterations() * n);
}

// Takes a full codec number, unlike the PPM runs, and compresses the same first 1 MiB in one call.
void BM_LibBlock(benchmark::State& state) {
  const int codec = static_cast<int>(state.range(0));
  const Bytes& data = Data(static_cast<int>(state.range(1)));
  const size_t n = 1 << 20;
  Bytes out;
  size_t len = 0;
  for (auto _ : state) len = RawCompressBlock(Alg(codec), Mode(codec), data.data(), n, out);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
  state.counters["stored%"] = 100.0 * static_cast<double>(len) / static_cast<double>(n);
}

// A 10 MiB zlib-6 BLOB of forum text, built once.
struct TenMiB {
  acr::TACRMemoryStream base;
  acr::TACRBLOBDescriptor desc;
  Bytes data;
  TenMiB() {
    const Bytes& text = Data(0);
    while (data.size() < (10u << 20)) data.insert(data.end(), text.begin(), text.end());
    // The text is 3 MiB, so the loop stops after four copies at 12 MiB and this cuts the BLOB to
    // 10 MiB.
    data.resize(10u << 20);
    acr::TACRCompressedBLOBStream s(base, false, true, NewDescriptor(106));
    s.Write(data.data(), static_cast<int32_t>(data.size()));
    desc = s.Descriptor();
  }
};
// Built on the first call. The benchmarks call it before their timed loops, so building the BLOB
// is not measured.
TenMiB& Ten() {
  static TenMiB t;
  return t;
}

void BM_StreamRead4K(benchmark::State& state) {
  TenMiB& t = Ten();
  acr::TACRCompressedBLOBStream s(t.base, false, false, t.desc);
  Bytes piece(4096);
  for (auto _ : state) {
    // The position carries over between iterations. 10 MiB is 2560 pieces of 4096 bytes, so a
    // short read means the end was reached, and the seek starts the BLOB over.
    if (s.Read(piece.data(), 4096) < 4096) s.Seek(0, acr::soFromBeginning);
  }
  state.SetBytesProcessed(state.iterations() * 4096);
}

// The least a block format must do: inflate each block once, then copy.
void BM_RawRead4K(benchmark::State& state) {
  TenMiB& t = Ten();
  // The block size is read from the stored BLOB's descriptor, so both sides inflate blocks of the
  // same length.
  const size_t block = static_cast<size_t>(t.desc.BlockSize);
  std::vector<Bytes> packed;
  for (size_t at = 0; at < t.data.size(); at += block) {
    Bytes out;
    out.resize(
        RawCompressBlock(acr::caZLIB, 6, t.data.data() + at, std::min(block, t.data.size() - at), out));
    packed.push_back(std::move(out));
  }
  Bytes current(block);
  Bytes piece(4096);
  size_t pos = 0;
  // SIZE_MAX matches no block index, which forces the first iteration to inflate block 0.
  size_t loaded = SIZE_MAX;
  for (auto _ : state) {
    if (pos >= t.data.size()) pos = 0;
    const size_t index = pos / block;
    if (index != loaded) {
      RawDecompressBlock(acr::caZLIB, packed[index].data(), packed[index].size(), current);
      loaded = index;
    }
    // A piece must lie inside one block, so the block size has to be a multiple of 4096. With
    // 65536-byte blocks, position 69632 gives index 1 and offset 4096.
    std::memcpy(piece.data(), current.data() + pos % block, 4096);
    pos += 4096;
    benchmark::DoNotOptimize(piece.data());
  }
  state.SetBytesProcessed(state.iterations() * 4096);
}

void BM_StreamAppend4K(benchmark::State& state) {
  TenMiB& t = Ten();
  acr::TACRMemoryStream base;
  // The appends go to a private copy, so the shared BLOB keeps its 10 MiB for the read benchmarks.
  base.LoadFromStream(t.base);
  acr::TACRCompressedBLOBStream s(base, false, false, t.desc);
  s.Seek(0, acr::soFromEnd);
  const Bytes& text = Data(0);
  size_t at = 0;
  for (auto _ : state) {
    s.Write(text.data() + at, 4096);
    // The modulus is 3145728 - 4096 = 3141632, or 767 pieces, so the next 4096 bytes stay inside
    // the text.
    at = (at + 4096) % (text.size() - 4096);
  }
  state.SetBytesProcessed(state.iterations() * 4096);
}

// The least an append-only block format must do: recompress the last block.
void BM_RawAppend4K(benchmark::State& state) {
  const Bytes& text = Data(0);
  const size_t block = 1048576;
  // 10 MiB is an exact multiple of the block, so the remainder is 0 and the last block starts
  // empty.
  Bytes last(text.begin(), text.begin() + (10u << 20) % block);
  Bytes out;
  size_t at = 0;
  for (auto _ : state) {
    // A full block is finished and a new one begins. 1048576 / 4096 is 256 appends, so the 300
    // iterations cross this boundary once, at append 257.
    if (last.size() >= block) last.clear();
    last.insert(last.end(), text.begin() + at, text.begin() + at + 4096);
    at = (at + 4096) % (text.size() - 4096);
    RawCompressBlock(acr::caZLIB, 6, last.data(), last.size(), out);
  }
  state.SetBytesProcessed(state.iterations() * 4096);
}

// Each pair becomes range(0) and range(1) and also the name suffix, such as "/106/0", that the
// ratio declarations look up.
#define CODEC_ARGS     \
  ->Args({101, 0})     \
      ->Args({106, 0}) \
      ->Args({109, 0}) \
      ->Args({209, 0}) \
      ->Args({101, 1}) \
      ->Args({106, 1}) \
      ->Args({109, 1}) \
      ->Args({209, 1}) \
      ->Args({101, 2}) \
      ->Args({106, 2}) \
      ->Args({109, 2}) \
      ->Args({209, 2})
BENCHMARK(BM_StreamCompress) CODEC_ARGS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCompress) CODEC_ARGS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamDecompress) CODEC_ARGS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDecompress) CODEC_ARGS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PPMBlock)->Args({1, 0})->Args({6, 0})->Args({9, 0})->Args({6, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PPMBlockDecode)
    ->Args({1, 0})
    ->Args({6, 0})
    ->Args({9, 0})
    ->Args({6, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibBlock)
    ->Args({109, 0})
    ->Args({209, 0})
    ->Args({109, 1})
    ->Args({209, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamRead4K);
BENCHMARK(BM_RawRead4K);
// The count is fixed because every append lengthens the BLOB. Both sides run 300, so they do equal
// work, and the names gain "/iterations:300".
BENCHMARK(BM_StreamAppend4K)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawAppend4K)->Iterations(300)->Unit(benchmark::kMillisecond);

// PAIR("Compress", 106, 0) joins to "BM_StreamCompress/106/0" and "BM_RawCompress/106/0". A name
// that matches no run prints no ratio and no message. Keep one declaration per source line, as the
// registrar variable is named after __LINE__.
#define PAIR(kind, codec, data) \
  QUELLIN_BENCH_RATIO("BM_Stream" kind "/" #codec "/" #data, "BM_Raw" kind "/" #codec "/" #data)
PAIR("Compress", 101, 0);
PAIR("Compress", 106, 0);
PAIR("Compress", 109, 0);
PAIR("Compress", 209, 0);
PAIR("Compress", 101, 1);
PAIR("Compress", 106, 1);
PAIR("Compress", 109, 1);
PAIR("Compress", 209, 1);
PAIR("Compress", 101, 2);
PAIR("Compress", 106, 2);
PAIR("Compress", 109, 2);
PAIR("Compress", 209, 2);
PAIR("Decompress", 101, 0);
PAIR("Decompress", 106, 0);
PAIR("Decompress", 109, 0);
PAIR("Decompress", 209, 0);
PAIR("Decompress", 101, 1);
PAIR("Decompress", 106, 1);
PAIR("Decompress", 109, 1);
PAIR("Decompress", 209, 1);
PAIR("Decompress", 101, 2);
PAIR("Decompress", 106, 2);
PAIR("Decompress", 109, 2);
PAIR("Decompress", 209, 2);
QUELLIN_BENCH_RATIO("BM_PPMBlock/6/0", "BM_LibBlock/109/0");
QUELLIN_BENCH_RATIO("BM_PPMBlock/6/0", "BM_LibBlock/209/0");
QUELLIN_BENCH_RATIO("BM_PPMBlock/9/0", "BM_LibBlock/209/0");
QUELLIN_BENCH_RATIO("BM_PPMBlock/6/1", "BM_LibBlock/209/1");
// BM_LibBlock compresses, so this line sets PPM decoding time beside bzip2 compression time.
QUELLIN_BENCH_RATIO("BM_PPMBlockDecode/6/0", "BM_LibBlock/209/0");
QUELLIN_BENCH_RATIO("BM_StreamRead4K", "BM_RawRead4K");
QUELLIN_BENCH_RATIO("BM_StreamAppend4K/iterations:300", "BM_RawAppend4K/iterations:300");

}  // namespace

// Stands outside the unnamed namespace because main must be a global function.
QUELLIN_BENCH_MAIN()
