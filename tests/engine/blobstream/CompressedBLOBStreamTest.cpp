// Compressed BLOB stream: the stored chain (checked by a reader of our own
// that calls zlib directly), appends, gaps, truncation, repair mode, the
// engine's error codes, and damaged or hostile chains.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/ACRCompressedBLOBStream.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemoryStream.h"

namespace {

using acr::caBZIP;
using acr::caNone;
using acr::caPPM;
using acr::caZLIB;
using acr::TACRBLOBDescriptor;
using acr::TACRCompressedBLOBStream;
using Bytes = std::vector<uint8_t>;

// A memory stream that counts reads and can be told to misbehave.
class ProbeStream : public acr::TACRStream {
 public:
  int64_t GetSize() override { return mem_.GetSize(); }
  // With ignoreSetSize set, the call returns normally and the size stays as it was, so a stream on
  // top can notice only by asking for the size afterwards.
  void SetSize(int64_t n) override {
    if (!ignoreSetSize) mem_.SetSize(n);
  }
  int32_t Read(void* b, int32_t c) override {
    ++reads;
    return mem_.Read(b, c);
  }
  // A write past the budget is shortened and its reduced count returned; nothing is thrown. The
  // budget runs across calls: 10 ends inside a 20-byte block header, while 25 lets the header
  // through and stops five bytes into the data behind it.
  int32_t Write(const void* b, int32_t c) override {
    if (writeBudget >= 0) {
      c = static_cast<int32_t>(std::min<int64_t>(c, writeBudget));
      writeBudget -= c;
    }
    return mem_.Write(b, c);
  }
  int64_t Seek(int64_t o, uint16_t origin) override {
    // Only offsets given from the beginning are compared, so a seek from the current position or
    // the end that arrives at the same place is not disturbed.
    if (origin == acr::soFromBeginning && o == brokenTarget) return mem_.Seek(o - 1, origin);
    return mem_.Seek(o, origin);
  }

  Bytes Contents() {
    Bytes b(static_cast<size_t>(mem_.GetSize()));
    if (!b.empty()) std::memcpy(b.data(), mem_.Memory(), b.size());
    return b;
  }
  // Works on mem_ directly, so neither the write budget nor ignoreSetSize gets in the way and the
  // read count stays unchanged. Tests can therefore swap the contents underneath a stream that is
  // already open.
  void Assign(const Bytes& b) {
    mem_.SetSize(0);
    mem_.Seek(0, acr::soFromBeginning);
    if (!b.empty()) mem_.Write(b.data(), static_cast<int32_t>(b.size()));
  }

  int reads = 0;
  int64_t writeBudget = -1;   // bytes that may still be written; -1: no limit
  int64_t brokenTarget = -1;  // a seek to exactly this position lands one byte short
  bool ignoreSetSize = false;

 private:
  acr::TACRMemoryStream mem_;
};

// The same size and seed give the same bytes on each run. The repeated markup compresses well,
// which the compression-rate checks depend on. The final resize may cut a line or a multi-byte
// character in half; the tests compare bytes, so that does no harm.
Bytes Text(size_t size, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) s += "<p class=\"reply\">楼主 " + std::to_string(rng() % 100000) + " says hi</p>\n";
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

// A block size of 0 leaves the choice to the stream: BigChain passes 0 with mode 6 and finds
// 1048576 in the descriptor it gets back.
TACRBLOBDescriptor NewDescriptor(uint8_t alg, uint8_t mode, int32_t blockSize = 0, int64_t start = 0) {
  TACRBLOBDescriptor d;
  d.Algorithm = alg;
  d.Mode = mode;
  d.BlockSize = blockSize;
  d.StartPosition = start;
  return d;
}

// The chunk size must be above 0 or the loop never advances. A failed ASSERT leaves just this
// helper, so the calling test carries on with a shorter BLOB and its later checks fail too.
void WriteAll(TACRCompressedBLOBStream& s, const Bytes& data, size_t chunk) {
  for (size_t at = 0; at < data.size(); at += chunk) {
    const int32_t n = static_cast<int32_t>(std::min(chunk, data.size() - at));
    ASSERT_EQ(s.Write(data.data() + at, n), n);
  }
}

// Asks for the whole BLOB in one Read, so a short count is reported as a failure. It uses EXPECT
// because gtest's ASSERT macros need a function that returns void. The stream's position is moved,
// so callers must seek again before they go on.
Bytes ReadAll(TACRCompressedBLOBStream& s) {
  Bytes out(static_cast<size_t>(s.GetSize()));
  s.Seek(0, acr::soFromBeginning);
  if (!out.empty()) {
    EXPECT_EQ(s.Read(out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
  }
  return out;
}

int32_t Le32(const Bytes& b, size_t at) {
  // The top byte is made unsigned before the shift, since a value of 0x80 or more would otherwise
  // be shifted into the sign bit of an int.
  return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                              static_cast<uint32_t>(b[at + 3]) << 24);
}
int64_t Le64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
  return static_cast<int64_t>(v);
}
void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The engine's CRC (no inversions) from zlib's.
uint32_t EngineCrc(const uint8_t* p, size_t n) {
  // zlib inverts the register on entry and again on exit. Passing all ones makes it start at 0,
  // and the outer complement takes back the final inversion, which leaves the plain CRC.
  return ~static_cast<uint32_t>(crc32(0xFFFFFFFFul, p, static_cast<uInt>(n)));
}

struct ParsedBlock {
  int64_t position;
  int32_t compSize;
  int32_t uncompSize;
  Bytes data;
};

// An independent reader of a zlib chain: parses the 20-byte headers itself and
// inflates every block with zlib, checking CRC and Next on the way.
std::vector<ParsedBlock> ParseZlibChain(const Bytes& base, int64_t start, int64_t count) {
  std::vector<ParsedBlock> blocks;
  size_t at = static_cast<size_t>(start);
  for (int64_t i = 0; i < count; ++i) {
    EXPECT_LE(at + 20, base.size());
    ParsedBlock b{static_cast<int64_t>(at), Le32(base, at), Le32(base, at + 4), {}};
    const uint32_t crc = static_cast<uint32_t>(Le32(base, at + 8));
    // Next is the distance from this header to the following one, not a position in the base
    // stream. The last block carries it as well, although no header follows.
    EXPECT_EQ(Le64(base, at + 12), 20 + int64_t{b.compSize});
    b.data.resize(static_cast<size_t>(b.uncompSize));
    // len goes in as the room in the buffer and comes out as the bytes produced. Data that
    // inflates to more than UncompSize makes uncompress fail, and data that inflates to less is
    // caught by the comparison of len below.
    uLongf len = b.data.size();
    EXPECT_EQ(uncompress(b.data.data(), &len, base.data() + at + 20, static_cast<uLong>(b.compSize)), Z_OK);
    EXPECT_EQ(len, b.data.size());
    EXPECT_EQ(EngineCrc(b.data.data(), b.data.size()), crc);
    at += 20 + static_cast<size_t>(b.compSize);
    blocks.push_back(std::move(b));
  }
  EXPECT_EQ(at, base.size()) << "nothing after the chain";
  return blocks;
}

// Returns 0 when nothing was thrown, so an expected code of 0 means success. Exceptions of other
// types are not caught here and fail the test that runs f.
int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const acr::EACRException& e) {
    return e.NativeError();
  }
  return 0;
}

// A zlib mode 6 BLOB of 2,500,000 bytes behind 7 bytes of someone else's data.
struct BigChain {
  ProbeStream base;
  Bytes data = Text(2500000);
  TACRBLOBDescriptor desc;
  BigChain() {
    base.Assign(Bytes{1, 2, 3, 4, 5, 6, 7});
    TACRCompressedBLOBStream s(base, false, true, NewDescriptor(caZLIB, 6, 0, 7));
    // The chunk does not divide the block size: the fourth write covers bytes 900000 to 1200000
    // and so crosses the first block boundary at 1048576. The chain must come out in full blocks
    // all the same.
    WriteAll(s, data, 300000);
    // Taken after the last write, because the block count and the total size change with each
    // append and a later open relies on both.
    desc = s.Descriptor();
  }
};

TEST(BLOBChain, TwoAndAHalfMegabytesSplitIntoThreeBlocks) {
  BigChain c;
  EXPECT_EQ(c.desc.BlockSize, 1048576);
  EXPECT_EQ(c.desc.BlockCount, 3);
  EXPECT_EQ(c.desc.UncompressedSize, 2500000);
  const Bytes stored = c.base.Contents();
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 7), (Bytes{1, 2, 3, 4, 5, 6, 7}));
  const auto blocks = ParseZlibChain(stored, 7, 3);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].uncompSize, 1048576);
  EXPECT_EQ(blocks[1].uncompSize, 1048576);
  EXPECT_EQ(blocks[2].uncompSize, 2500000 - 2 * 1048576);
  EXPECT_EQ(blocks[1].position, 7 + 20 + blocks[0].compSize);
  Bytes joined;
  for (const auto& b : blocks) joined.insert(joined.end(), b.data.begin(), b.data.end());
  EXPECT_EQ(joined, c.data);

  TACRCompressedBLOBStream again(c.base, false, false, c.desc);
  EXPECT_EQ(again.GetSize(), 2500000);
  EXPECT_EQ(ReadAll(again), c.data);
  // CompressedSize adds up the compressed data alone, without the 20 bytes of header per block.
  // The rate is the percentage saved, so higher means smaller.
  EXPECT_EQ(again.CompressedSize(), blocks[0].compSize + blocks[1].compSize + blocks[2].compSize);
  EXPECT_NEAR(again.CompressionRate(), (1.0 - again.CompressedSize() / 2500000.0) * 100.0, 1e-9);
}

TEST(BLOBChain, AppendingOneByteRewritesOnlyTheLastBlock) {
  BigChain c;
  const Bytes before = c.base.Contents();
  const auto oldBlocks = ParseZlibChain(before, 7, 3);
  TACRCompressedBLOBStream s(c.base, false, false, c.desc);
  s.Seek(0, acr::soFromEnd);
  const uint8_t one = 'Z';
  ASSERT_EQ(s.Write(&one, 1), 1);
  const Bytes after = c.base.Contents();
  // The third block holds 402848 bytes and has room for one more, so it is compressed again in its
  // old place and the count stays at 3. Everything before its header, the seven foreign bytes
  // included, must stay identical.
  const size_t untouched = static_cast<size_t>(oldBlocks[2].position);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + untouched, after.begin()));
  const auto blocks = ParseZlibChain(after, 7, 3);
  EXPECT_EQ(blocks[2].uncompSize, oldBlocks[2].uncompSize + 1);
  EXPECT_EQ(blocks[2].data.back(), 'Z');
  EXPECT_EQ(s.Descriptor().UncompressedSize, 2500001);
}

TEST(BLOBChain, WritesInsideTheDataAndPastTheEnd) {
  ProbeStream base;
  TACRCompressedBLOBStream s(base, false, true, NewDescriptor(caZLIB, 1, 1000));
  const Bytes data = Text(2500);
  WriteAll(s, data, 2500);
  const Bytes stored = base.Contents();
  // Data that is already stored cannot be overwritten: a write that starts before the end returns
  // 0 and touches neither the base stream nor the size.
  s.Seek(100, acr::soFromBeginning);
  EXPECT_EQ(s.Write("xx", 2), 0);
  EXPECT_EQ(base.Contents(), stored);
  EXPECT_EQ(s.GetSize(), 2500);

  // Starting 10 bytes past the end of 2500 fills the gap with zeros before the new data. The total
  // becomes 2513, so the partial third block grows from 500 to 513 bytes and no fourth one is
  // needed.
  s.Seek(2510, acr::soFromBeginning);
  ASSERT_EQ(s.Write("end", 3), 3);
  Bytes expected = data;
  expected.insert(expected.end(), 10, 0);
  expected.insert(expected.end(), {'e', 'n', 'd'});
  EXPECT_EQ(ReadAll(s), expected);
  EXPECT_EQ(s.Descriptor().BlockCount, 3);
  EXPECT_EQ(s.Seek(-5, acr::soFromBeginning), 0);
  uint8_t b = 0;
  // A seek past the end is accepted and changes nothing by itself; a read from there returns 0
  // bytes. A seek before the beginning, as above, stops at 0.
  s.Seek(9999, acr::soFromBeginning);
  EXPECT_EQ(s.Read(&b, 1), 0);
}

TEST(BLOBChain, TruncationKeepsWholeBlocksAndLeavesNothingBehind) {
  BigChain c;
  {
    TACRCompressedBLOBStream s(c.base, false, false, c.desc);
    // The new end lies one byte into the second block, so that block has to be decompressed, cut
    // to a single byte and stored again.
    s.SetSize(1048577);
    const auto blocks = ParseZlibChain(c.base.Contents(), 7, 2);  // also checks no stale bytes
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].uncompSize, 1);
    EXPECT_EQ(blocks[1].data[0], c.data[1048576]);
    EXPECT_EQ(s.Descriptor().BlockCount, 2);
    // The cut falls exactly on a block boundary. The one-byte block must disappear altogether, not
    // stay behind as a block of size 0.
    s.SetSize(1048576);
    EXPECT_EQ(s.Descriptor().BlockCount, 1);
    EXPECT_EQ(s.Descriptor().UncompressedSize, 1048576);
    ParseZlibChain(c.base.Contents(), 7, 1);
    EXPECT_EQ(ReadAll(s), Bytes(c.data.begin(), c.data.begin() + 1048576));
    // Growing again appends zeros.
    s.SetSize(1048576 + 5000);
    Bytes expected(c.data.begin(), c.data.begin() + 1048576);
    expected.insert(expected.end(), 5000, 0);
    EXPECT_EQ(ReadAll(s), expected);
    // Emptying the BLOB removes the chain and stops at its start position, so the seven bytes in
    // front of it survive.
    s.SetSize(0);
    EXPECT_EQ(c.base.GetSize(), 7);
    EXPECT_EQ(s.Descriptor().BlockCount, 0);
  }
}

TEST(BLOBChain, HandBuiltChainReadsBack) {
  // Two blocks of block size 1000: 1000 and 500 bytes, compressed by zlib here.
  const Bytes data = Text(1500, 9);
  ProbeStream base;
  Bytes stored = {9, 9, 9};
  for (int k = 0; k < 2; ++k) {
    const uint8_t* p = data.data() + 1000 * k;
    const size_t n = k == 0 ? 1000 : 500;
    Bytes z(compressBound(static_cast<uLong>(n)));
    uLongf len = z.size();
    ASSERT_EQ(compress2(z.data(), &len, p, static_cast<uLong>(n), 9), Z_OK);
    Bytes header(20, 0);
    PutLe32(header, 0, static_cast<uint32_t>(len));
    PutLe32(header, 4, static_cast<uint32_t>(n));
    PutLe32(header, 8, EngineCrc(p, n));
    // Next is eight bytes wide, but the distance fits in the lower four; the upper four are
    // already zero from the header's initial fill.
    PutLe32(header, 12, static_cast<uint32_t>(20 + len));
    stored.insert(stored.end(), header.begin(), header.end());
    stored.insert(stored.end(), z.begin(), z.begin() + len);
  }
  base.Assign(stored);
  TACRBLOBDescriptor d = NewDescriptor(caZLIB, 9, 1000, 3);
  d.BlockCount = 2;
  d.UncompressedSize = 1500;
  TACRCompressedBLOBStream s(base, false, false, d);
  EXPECT_EQ(ReadAll(s), data);
  // A read across the block boundary.
  Bytes mid(300);
  // Bytes 850 to 1150 take 150 from each of the two blocks, so one Read has to join parts of both.
  s.Seek(850, acr::soFromBeginning);
  ASSERT_EQ(s.Read(mid.data(), 300), 300);
  EXPECT_EQ(mid, Bytes(data.begin() + 850, data.begin() + 1150));
  s.Seek(-10, acr::soFromEnd);
  ASSERT_EQ(s.Read(mid.data(), 300), 10);
}

TEST(BLOBChain, EveryAlgorithmAndModeRoundTrips) {
  const Bytes data = Text(9000, 4);
  struct Alg {
    uint8_t alg;
    int firstMode;
  };
  for (Alg a : {Alg{caZLIB, 0}, Alg{caBZIP, 1}, Alg{caPPM, 1}}) {
    for (int mode = a.firstMode; mode <= 9; ++mode) {
      ProbeStream base;
      TACRBLOBDescriptor d;
      {
        // With blocks of 4096, 9000 bytes make 4096, 4096 and 808, hence the three blocks expected
        // below for each algorithm and mode.
        TACRCompressedBLOBStream s(base, false, true, NewDescriptor(a.alg, static_cast<uint8_t>(mode), 4096));
        WriteAll(s, data, 1700);  // appends that keep refilling a partial block
        d = s.Descriptor();
      }
      EXPECT_EQ(d.BlockCount, 3);
      TACRCompressedBLOBStream again(base, false, false, d);
      EXPECT_EQ(ReadAll(again), data) << int(a.alg) << "/" << mode;
      // zlib's mode 0 stores without compressing and adds a few bytes of its own, so the rate
      // falls slightly below zero. The other modes have to save more than 20 percent.
      EXPECT_GT(again.CompressionRate(), mode == 0 ? -5.0 : 20.0) << int(a.alg) << "/" << mode;
    }
  }
}

TEST(BLOBChain, WithoutCompressionTheBaseStreamIsShifted) {
  ProbeStream base;
  base.Assign(Bytes{7, 7});
  TACRCompressedBLOBStream s(base, false, true, NewDescriptor(caNone, 0, 0, 2));
  ASSERT_EQ(s.Write("hello", 5), 5);
  EXPECT_EQ(s.GetSize(), 5);
  EXPECT_EQ(base.Contents(), (Bytes{7, 7, 'h', 'e', 'l', 'l', 'o'}));
  // Positions count from the BLOB's start, not the base stream's: three before the end of five
  // bytes is 2, which is byte 4 of the base.
  EXPECT_EQ(s.Seek(-3, acr::soFromEnd), 2);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 3);
  EXPECT_STREQ(buf, "llo");
  EXPECT_EQ(s.Seek(-50, acr::soFromCurrent), 0) << "never before the BLOB's first byte";
  s.SetSize(2);
  EXPECT_EQ(base.Contents(), (Bytes{7, 7, 'h', 'e'}));
  EXPECT_EQ(s.CompressionRate(), 0);
  EXPECT_EQ(s.CompressedSize(), 2);

  TACRBLOBDescriptor d = NewDescriptor(caNone, 0, 0, 2);
  // After the cut to 2, the base holds two bytes behind the start position. A descriptor that
  // claims three is refused in a normal open.
  d.UncompressedSize = 3;
  EXPECT_EQ(CodeOf([&] { TACRCompressedBLOBStream t(base, false, false, d); }), 10081);
  EXPECT_EQ(CodeOf([&] { TACRCompressedBLOBStream t(base, true, false, d); }), 0) << "repair accepts it";
}

TEST(BLOBChain, SmallReadsOfOneBlockDecompressItOnce) {
  ProbeStream base;
  const Bytes data = Text(300000, 5);
  TACRBLOBDescriptor d;
  {
    TACRCompressedBLOBStream s(base, false, true, NewDescriptor(caZLIB, 6, 102400));
    WriteAll(s, data, 300000);
    d = s.Descriptor();
  }
  TACRCompressedBLOBStream s(base, false, false, d);
  // Opening the chain reads its headers, so counting begins after that.
  const int afterLoad = base.reads;
  Bytes piece(4096);
  // The 20 reads cover 81920 bytes and stay below the block size of 102400. The single base read
  // allowed has to bring in the compressed data, so the header must come from the list built at
  // opening and the decompressed block must be kept between calls.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(s.Read(piece.data(), 4096), 4096);
  EXPECT_EQ(base.reads - afterLoad, 1) << "20 reads inside block 0";
  EXPECT_EQ(Bytes(data.begin() + 19 * 4096, data.begin() + 20 * 4096), piece);
}

// ---- Damaged chains and failing base streams ------------------------------------

struct SmallChain {
  ProbeStream base;
  Bytes data = Text(2500, 6);
  TACRBLOBDescriptor desc;
  Bytes stored;
  std::vector<int64_t> positions;
  SmallChain() {
    base.Assign(Bytes{0xEE});
    {
      TACRCompressedBLOBStream s(base, false, true, NewDescriptor(caZLIB, 6, 1000, 1));
      WriteAll(s, data, 2500);
      desc = s.Descriptor();
      // Positions are absolute offsets of the block headers in the base stream, the leading
      // foreign byte included, so they index the stored bytes directly.
      for (int64_t i = 0; i < s.Headers().ItemCount; ++i) positions.push_back(s.Headers().Positions[i]);
    }
    stored = base.Contents();
  }
  // Offsets count from the block's header: 0 is CompSize, 4 UncompSize, 8 Crc32, 12 Next, and 20
  // the first byte of compressed data.
  size_t At(int block, int offset) const { return static_cast<size_t>(positions[block] + offset); }
};

TEST(BLOBDamage, MutatedHeadersGiveTheirErrorsAndRepairCutsTheChain) {
  // Damage works on copies of the stored bytes and the descriptor, with the chain passed along for
  // its positions. The code is what a normal open raises; blocksInRepair is how many leading
  // blocks a repairing open keeps from the same input.
  struct Case {
    const char* name;
    std::function<void(SmallChain&, Bytes&, TACRBLOBDescriptor&)> damage;
    int32_t code;
    int64_t blocksInRepair;
  };
  const Case cases[] = {
      {"last header cut off", [](SmallChain& c, Bytes& b, TACRBLOBDescriptor&) { b.resize(c.At(2, 10)); },
       10082, 2},
      {"CompSize past the end",
       [](SmallChain& c, Bytes& b, TACRBLOBDescriptor&) { PutLe32(b, c.At(1, 0), 1u << 30); }, 10082, 1},
      {"negative CompSize",
       [](SmallChain& c, Bytes& b, TACRBLOBDescriptor&) { PutLe32(b, c.At(0, 0), 0xFFFFFFF0u); }, 10082, 0},
      {"Next that does not move forward",
       [](SmallChain& c, Bytes& b, TACRBLOBDescriptor&) {
         for (int i = 0; i < 8; ++i) b[c.At(1, 12 + i)] = 0;
       },
       10083, 1},
      {"Next beyond the data", [](SmallChain& c, Bytes& b, TACRBLOBDescriptor&) { b[c.At(0, 12)] += 1; },
       10083, 0},
      {"UncompSize above the block size",
       [](SmallChain& c, Bytes& b, TACRBLOBDescriptor&) { PutLe32(b, c.At(2, 4), 1001); }, 10088, 2},
      {"short block before the last",
       [](SmallChain& c, Bytes& b, TACRBLOBDescriptor&) { PutLe32(b, c.At(0, 4), 999); }, 10088, 0},
      {"total that disagrees with the descriptor",
       [](SmallChain&, Bytes&, TACRBLOBDescriptor& d) { d.UncompressedSize = 2600; }, 10088, 3},
      // The real last block then stands where a full one should.
      {"more blocks than stored",
       [](SmallChain&, Bytes&, TACRBLOBDescriptor& d) { d.BlockCount = 1000000000; }, 10088, 2},
      {"fewer blocks than stored", [](SmallChain&, Bytes&, TACRBLOBDescriptor& d) { d.BlockCount = 2; },
       10088, 2},
  };
  for (const auto& c : cases) {
    SmallChain chain;
    Bytes bytes = chain.stored;
    TACRBLOBDescriptor d = chain.desc;
    c.damage(chain, bytes, d);
    chain.base.Assign(bytes);
    EXPECT_EQ(CodeOf([&] { TACRCompressedBLOBStream s(chain.base, false, false, d); }), c.code) << c.name;
    TACRCompressedBLOBStream repaired(chain.base, true, false, d);
    EXPECT_EQ(repaired.Descriptor().BlockCount, c.blocksInRepair) << c.name;
    const Bytes kept = ReadAll(repaired);
    EXPECT_EQ(kept, Bytes(chain.data.begin(), chain.data.begin() + kept.size())) << c.name;
    // Two kept blocks give 2000 bytes, but three give 2500 and not 3000, because the last one is
    // only half full.
    EXPECT_EQ(static_cast<int64_t>(kept.size()), std::min<int64_t>(2500, 1000 * c.blocksInRepair)) << c.name;
  }
}

// A chain cut short by repair leaves the damaged rest in the base stream; the
// next append must not leave it behind the new chain end.
TEST(BLOBDamage, AppendAfterRepairLeavesNothingAfterTheChain) {
  SmallChain chain;
  Bytes bytes = chain.stored;
  PutLe32(bytes, chain.At(2, 4), 5000);  // the last header turns bad
  chain.base.Assign(bytes);
  TACRCompressedBLOBStream s(chain.base, true, false, chain.desc);
  ASSERT_EQ(s.Descriptor().BlockCount, 2);
  s.Seek(0, acr::soFromEnd);
  ASSERT_EQ(s.Write("tail", 4), 4);
  const Bytes stored = chain.base.Contents();
  // The foreign first byte is dropped so the chain starts at 0. The parser also requires the chain
  // to end with the input, which is what shows that the damaged block's old bytes are gone.
  const auto blocks = ParseZlibChain(Bytes(stored.begin() + 1, stored.end()), 0, 3);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[2].data, (Bytes{'t', 'a', 'i', 'l'}));
  EXPECT_EQ(s.Descriptor().UncompressedSize, 2004);
}

TEST(BLOBDamage, ABadBlockRaisesOnEveryReadAndTheRestStaysReadable) {
  struct Case {
    const char* name;
    int offset;  // into block 1's header or data
    uint32_t value;
    int32_t code;
  };
  const Case cases[] = {
      {"changed Crc32", 8, 0x12345678u, 10089},
      {"garbage data", 20, 0xDEADBEEFu, 10087},
  };
  for (const auto& c : cases) {
    SmallChain chain;
    Bytes bytes = chain.stored;
    PutLe32(bytes, chain.At(1, c.offset), c.value);
    chain.base.Assign(bytes);
    // Opening succeeds in both cases, since the checksum and the compressed data are first looked
    // at when the block is decoded.
    TACRCompressedBLOBStream s(chain.base, false, false, chain.desc);
    Bytes buf(100);
    // The second round makes sure that a block which failed to decode is not kept as the current
    // one and handed out on the next read.
    for (int round = 0; round < 2; ++round) {
      s.Seek(1500, acr::soFromBeginning);
      EXPECT_EQ(CodeOf([&] { s.Read(buf.data(), 100); }), c.code) << c.name;
    }
    Bytes whole(1000);  // read whole, the block is decoded straight into the caller's buffer
    s.Seek(1000, acr::soFromBeginning);
    EXPECT_EQ(CodeOf([&] { s.Read(whole.data(), 1000); }), c.code) << c.name;
    s.Seek(2100, acr::soFromBeginning);
    ASSERT_EQ(s.Read(buf.data(), 100), 100);
    EXPECT_EQ(buf, Bytes(chain.data.begin() + 2100, chain.data.begin() + 2200));
  }
  // A block whose data inflates to fewer bytes than its header says.
  SmallChain chain;
  Bytes bytes = chain.stored;
  // The data still inflates to 500 bytes while the header now says 400. The descriptor's total is
  // lowered to 2400 to match, otherwise the open would fail before the read under test.
  PutLe32(bytes, chain.At(2, 4), 400);
  chain.base.Assign(bytes);
  TACRBLOBDescriptor d = chain.desc;
  d.UncompressedSize = 2400;
  TACRCompressedBLOBStream s(chain.base, false, false, d);
  Bytes buf(10);
  s.Seek(2100, acr::soFromBeginning);
  EXPECT_EQ(CodeOf([&] { s.Read(buf.data(), 10); }), 10087) << "more output than promised is refused";
}

TEST(BLOBDamage, FailingBaseStreamsGiveTheirErrors) {
  struct Case {
    const char* name;
    std::function<void(SmallChain&)> act;
    int32_t code;
  };
  const Case cases[] = {
      {"start position out of reach",
       [](SmallChain& c) {
         c.base.brokenTarget = 1;
         TACRCompressedBLOBStream s(c.base, false, false, c.desc);
       },
       10103},
      {"block data out of reach",
       [](SmallChain& c) {
         TACRCompressedBLOBStream s(c.base, false, false, c.desc);
         // Set after opening, so reading the headers is unaffected and the first seek to block 0's
         // data is the one that fails.
         c.base.brokenTarget = c.positions[0] + 20;
         uint8_t b;
         s.Read(&b, 1);
       },
       10086},
      {"block data shorter than CompSize",
       [](SmallChain& c) {
         TACRCompressedBLOBStream s(c.base, false, false, c.desc);
         // Leaves block 0 its header and ten bytes of data. The open stream still goes by the
         // headers it has loaded and finds the shortage when it reads.
         c.base.Assign(Bytes(c.stored.begin(), c.stored.begin() + c.At(0, 30)));
         uint8_t b;
         s.Read(&b, 1);
       },
       10086},
      {"compressor refuses the mode",
       [](SmallChain& c) {
         TACRCompressedBLOBStream s(c.base, false, true, NewDescriptor(caBZIP, 10, 1000, 1));
         s.Write("abc", 3);
       },
       10085},
      {"partial last block slot out of reach",
       [](SmallChain& c) {
         TACRCompressedBLOBStream s(c.base, false, false, c.desc);
         c.base.brokenTarget = c.positions[2];
         s.Seek(0, acr::soFromEnd);
         s.Write("abc", 3);
       },
       10099},
      {"chain end out of reach",
       [](SmallChain& c) {
         // With the partial block removed, the last block is full and the append has to start a
         // new one at the chain end. That is the same position as in the case before, reached for
         // another reason and so with another code.
         c.desc.UncompressedSize = 2000;
         c.desc.BlockCount = 2;
         c.base.Assign(Bytes(c.stored.begin(), c.stored.begin() + c.At(2, 0)));
         TACRCompressedBLOBStream s(c.base, false, false, c.desc);
         c.base.brokenTarget = c.positions[2];
         s.Seek(0, acr::soFromEnd);
         s.Write("abc", 3);
       },
       10102},
      {"header write cut short",
       [](SmallChain& c) {
         TACRCompressedBLOBStream s(c.base, false, false, c.desc);
         c.base.writeBudget = 10;
         s.Seek(0, acr::soFromEnd);
         s.Write("abc", 3);
       },
       10100},
      {"block write cut short",
       [](SmallChain& c) {
         TACRCompressedBLOBStream s(c.base, false, false, c.desc);
         c.base.writeBudget = 25;
         s.Seek(0, acr::soFromEnd);
         s.Write("abc", 3);
       },
       10101},
      {"base stream that cannot be cut",
       [](SmallChain& c) {
         TACRCompressedBLOBStream s(c.base, false, false, c.desc);
         c.base.ignoreSetSize = true;
         s.SetSize(1500);
       },
       10093},
      {"truncated block slot out of reach",
       [](SmallChain& c) {
         TACRCompressedBLOBStream s(c.base, false, false, c.desc);
         // Byte 1500 lies in block 1, which is to be rewritten at its old position with 500 bytes.
         // The two cases after this one let that seek succeed and run out of budget in the header
         // and in the data.
         c.base.brokenTarget = c.positions[1];
         s.SetSize(1500);
       },
       10094},
      {"truncated block header write cut short",
       [](SmallChain& c) {
         TACRCompressedBLOBStream s(c.base, false, false, c.desc);
         c.base.writeBudget = 10;
         s.SetSize(1500);
       },
       10095},
      {"truncated block data write cut short",
       [](SmallChain& c) {
         TACRCompressedBLOBStream s(c.base, false, false, c.desc);
         c.base.writeBudget = 25;
         s.SetSize(1500);
       },
       10096},
  };
  for (const auto& c : cases) {
    SmallChain chain;
    EXPECT_EQ(CodeOf([&] { c.act(chain); }), c.code) << c.name;
  }
  // 10086 is both the seek to a block's data and the short read of it: each says which.
  SmallChain chain;
  TACRCompressedBLOBStream s(chain.base, false, false, chain.desc);
  chain.base.brokenTarget = chain.positions[0] + 20;
  uint8_t b;
  try {
    s.Read(&b, 1);
    ADD_FAILURE() << "no error";
  } catch (const acr::EACRException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot set stream position to ", 0), 0u) << e.what();
  }
}

// Random damage to a stored chain of every algorithm: opening and reading it
// either works or raises the engine's error, with or without repair.
// Positions and sizes of a descriptor come from a stored record: the extremes are refused or
// clamped before any arithmetic overflows on them.
TEST(BLOBDamage, DescriptorExtremesGiveErrorsNotOverflows) {
  ProbeStream base;
  TACRBLOBDescriptor stored;
  {
    TACRCompressedBLOBStream s(base, false, true, NewDescriptor(caZLIB, 1, 1000));
    WriteAll(s, Text(2500), 2500);
    stored = s.Descriptor();
  }
  struct Case {
    const char* what;
    int64_t start;
    int32_t blockSize;
    uint8_t alg;
    int32_t code;
  };
  for (Case c : {Case{"INT64_MIN start", INT64_MIN, 1000, caZLIB, 10103},
                 Case{"start past the end", 1 << 20, 1000, caZLIB, 10103},
                 Case{"INT64_MIN start, no compression", INT64_MIN, 0, caNone, 10103},
                 Case{"block size 2^31-1", 0, INT32_MAX, caZLIB, 10088}}) {
    // Repair does not soften these: an unreachable start or a block size that contradicts the
    // stored blocks raises the same code in both modes.
    for (bool repair : {false, true}) {
      TACRBLOBDescriptor d = stored;
      d.StartPosition = c.start;
      d.BlockSize = c.blockSize;
      d.Algorithm = c.alg;
      EXPECT_EQ(CodeOf([&] { TACRCompressedBLOBStream s(base, repair, false, d); }), c.code) << c.what;
    }
  }
  // Repair mode trusts no size from the descriptor beyond what the base holds, and a seek
  // to the largest offsets neither wraps nor moves before the first byte.
  for (uint8_t alg : {caNone, caZLIB}) {
    TACRBLOBDescriptor d = alg == caNone ? NewDescriptor(caNone, 0, 0, 0) : stored;
    d.UncompressedSize = INT64_MAX;
    TACRCompressedBLOBStream s(base, true, false, d);
    // Without compression the size is limited to what the base holds; with zlib it comes from the
    // block headers, which add up to 2500.
    EXPECT_EQ(s.GetSize(), alg == caNone ? base.GetSize() : 2500);
    EXPECT_EQ(s.Seek(INT64_MAX, acr::soFromBeginning), INT64_MAX);
    // The position is already at the largest value, so adding the offset plainly would overflow
    // into a negative one.
    EXPECT_GE(s.Seek(INT64_MAX, acr::soFromCurrent), 0);
    EXPECT_EQ(s.Seek(INT64_MIN, acr::soFromEnd), 0);
    uint8_t byte;
    s.Seek(INT64_MAX, acr::soFromBeginning);
    EXPECT_EQ(s.Read(&byte, 1), 0);
  }
}

TEST(BLOBDamage, FuzzedChainsGiveDefinedErrors) {
  const Bytes data = Text(6000, 12);
  std::mt19937 rng(99);
  for (uint8_t alg : {caZLIB, caBZIP, caPPM}) {
    ProbeStream base;
    TACRBLOBDescriptor d;
    {
      TACRCompressedBLOBStream s(base, false, true, NewDescriptor(alg, 2, 2048));
      WriteAll(s, data, 6000);
      d = s.Descriptor();
    }
    const Bytes stored = base.Contents();
    for (int round = 0; round < 150; ++round) {
      Bytes bad = stored;
      const int flips = 1 + rng() % 4;
      // The mask is never 0, so each flip changes its byte, though two flips that hit the same
      // byte can cancel out.
      for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      if (round % 10 == 0) bad.resize(rng() % bad.size());
      for (bool repair : {false, true}) {
        // Both modes have to start from the same damaged bytes, so the base is filled again before
        // each open.
        base.Assign(bad);
        try {
          TACRCompressedBLOBStream s(base, repair, false, d);
          Bytes out(static_cast<size_t>(s.GetSize()));
          // The 6000 bytes make three blocks of at most 2048, so damaged headers must not push the
          // size above 6144.
          ASSERT_LE(s.GetSize(), 3 * 2048);  // repair trusts the last block's size until it is read
          if (!out.empty()) s.Read(out.data(), static_cast<int32_t>(out.size()));
        } catch (const acr::EACRException& e) {
          ASSERT_GE(e.NativeError(), 10079);
          ASSERT_LE(e.NativeError(), 10103);
        }
      }
    }
  }
}

}  // namespace
