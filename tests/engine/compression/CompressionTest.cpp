// Block compression dispatch: names, block sizes, every algorithm and mode,
// standard formats, the output cap and defined failures on damaged blocks.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "engine/foundation/ACRCompression.h"

namespace {

using acr::caBZIP;
using acr::caNone;
using acr::caPPM;
using acr::caZLIB;
using Bytes = std::vector<uint8_t>;

// The fixed seed makes each call start the same sequence, so a given size yields the same bytes on
// each run. Repeated markup with a varying number compresses well, which the size check in the
// round trip relies on.
Bytes Text(size_t size) {
  std::mt19937 rng(3);
  std::string s;
  while (s.size() < size)
    s += "<tr><td class=\"reply\">回复 #" + std::to_string(rng() % 5000) + "</td></tr>\n";
  // The loop stops only after a whole row, so it can overshoot; the cut gives the exact size. It
  // may split a multi-byte character, which is harmless because the result is used as plain bytes.
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function returning void.
// After a failure the caller carries on with whatever the call left in the buffer.
Bytes Compressed(uint8_t alg, uint8_t mode, const Bytes& in) {
  Bytes out;
  EXPECT_TRUE(acr::CompressBuffer(alg, mode, in.data(), static_cast<int32_t>(in.size()), out))
      << int(alg) << "/" << int(mode);
  return out;
}

TEST(CompressionNames, BothDirections) {
  struct Case {
    const char* name;
    acr::TCompressionAlgorithm alg;
  };
  // Lookup ignores case, and an unrecognised or empty name maps to caNone, so the result alone
  // can't tell "NONE" from a misspelling such as "BZIP2".
  const Case cases[] = {{"NONE", caNone}, {"ZLIB", caZLIB}, {"BZIP", caBZIP},  {"PPM", caPPM},
                        {"zlib", caZLIB}, {"Ppm", caPPM},   {"BZIP2", caNone}, {"", caNone}};
  for (const auto& c : cases) EXPECT_EQ(acr::StringToCompressionAlgorithm(c.name), c.alg) << c.name;
  EXPECT_EQ(acr::CompressionAlgorithmToString(0), "NONE");
  EXPECT_EQ(acr::CompressionAlgorithmToString(1), "ZLIB");
  EXPECT_EQ(acr::CompressionAlgorithmToString(2), "BZIP");
  EXPECT_EQ(acr::CompressionAlgorithmToString(3), "PPM");
  // The reverse direction does keep unknown codes apart: they give an empty string, not "NONE".
  EXPECT_EQ(acr::CompressionAlgorithmToString(4), "");
}

TEST(CompressionBlockSize, DefaultByMode) {
  // The sizes step up in tiers: mode 0 stands alone, then modes 1-3, 4-6 and 7-9 share one value
  // each.
  const int32_t expected[10] = {102400,  524288,  524288,  524288,  1048576,
                                1048576, 1048576, 1572864, 1572864, 1572864};
  for (int mode = 0; mode <= 9; ++mode) EXPECT_EQ(acr::GetDefaultBLOBBlockSize(mode), expected[mode]) << mode;
}

TEST(CompressionRoundTrip, EveryAlgorithmAndMode) {
  const Bytes in = Text(150000);
  struct Alg {
    uint8_t alg;
    int firstMode;
  };
  // Only zlib starts at mode 0; the other two refuse it, as RefusedInputsAndModes checks.
  for (Alg a : {Alg{caZLIB, 0}, Alg{caBZIP, 1}, Alg{caPPM, 1}}) {
    for (int mode = a.firstMode; mode <= 9; ++mode) {
      const Bytes c = Compressed(a.alg, static_cast<uint8_t>(mode), in);
      // Mode 0 gets here only with zlib, whose level 0 stores without compressing, so it must
      // round-trip but can't be expected to shrink.
      if (mode > 0) {
        EXPECT_LT(c.size(), in.size() / 2) << int(a.alg) << "/" << mode;
      }
      Bytes back;
      ASSERT_TRUE(acr::DecompressBuffer(a.alg, c.data(), static_cast<int32_t>(c.size()), back,
                                        static_cast<int32_t>(in.size())));
      EXPECT_EQ(back, in) << int(a.alg) << "/" << mode;
    }
  }
}

TEST(CompressionRoundTrip, OutputIsTheStandardFormat) {
  const Bytes in = Text(40000);
  const Bytes z = Compressed(caZLIB, 6, in);
  Bytes back(in.size());
  // zlib reads this as the capacity and overwrites it with the decoded length. The comparison
  // below takes just that many bytes, so a short result fails instead of matching leftovers.
  uLongf len = back.size();
  ASSERT_EQ(uncompress(back.data(), &len, z.data(), z.size()), Z_OK);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + len), in);

  const Bytes b = Compressed(caBZIP, 9, in);
  // The buffer still holds the zlib result, but its size is unchanged at 40000, so it serves again
  // as capacity. The cast below is needed because libbzip2 declares its source pointer non-const.
  unsigned int blen = static_cast<unsigned int>(back.size());
  ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(back.data()), &blen,
                                       const_cast<char*>(reinterpret_cast<const char*>(b.data())),
                                       static_cast<unsigned int>(b.size()), 0, 0),
            BZ_OK);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + blen), in);
}

TEST(CompressionFailures, RefusedInputsAndModes) {
  const Bytes in = Text(1000);
  struct Case {
    const char* name;
    uint8_t alg;
    uint8_t mode;
    int32_t size;
  };
  // Each row breaks one condition and keeps the rest valid: the empty input still has a good
  // pointer, algorithm and mode, so only its size can cause the refusal.
  const Case cases[] = {{"no compression", caNone, 6, 1000}, {"empty input", caZLIB, 6, 0},
                        {"bzip2 mode 0", caBZIP, 0, 1000},   {"PPM mode 0", caPPM, 0, 1000},
                        {"zlib mode 10", caZLIB, 10, 1000},  {"PPM mode 10", caPPM, 10, 1000},
                        {"unknown algorithm", 7, 6, 1000}};
  for (const auto& c : cases) {
    // Filled beforehand so the emptiness check proves that a refused call clears old contents.
    Bytes out{1, 2, 3};
    EXPECT_FALSE(acr::CompressBuffer(c.alg, c.mode, in.data(), c.size, out)) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
}

// A block never decodes to more than its header promised: one byte of excess
// fails the call, a shorter result is handed back for the caller to compare.
TEST(CompressionFailures, OutputIsCappedAtTheExpectedSize) {
  const Bytes in = Text(5000);
  for (uint8_t alg : {caZLIB, caBZIP, caPPM}) {
    const Bytes c = Compressed(alg, 3, in);
    Bytes out;
    EXPECT_FALSE(acr::DecompressBuffer(alg, c.data(), static_cast<int32_t>(c.size()), out, 4999)) << int(alg);
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(acr::DecompressBuffer(alg, c.data(), static_cast<int32_t>(c.size()), out, 5001)) << int(alg);
    EXPECT_EQ(out, in);
    // A cap of zero is refused as well, although the buffer still holds the 5000 bytes of the call
    // before.
    EXPECT_FALSE(acr::DecompressBuffer(alg, c.data(), static_cast<int32_t>(c.size()), out, 0));
    // Into a buffer the caller holds: the same cap.
    struct Into {
      int32_t capacity;
      bool ok;
    };
    for (Into t : {Into{4999, false}, Into{5000, true}, Into{5001, true}}) {
      // Eight extra bytes filled with 0xAB follow the stated capacity; buf[capacity] is the first
      // of them and must survive.
      Bytes buf(static_cast<size_t>(t.capacity) + 8, 0xAB);
      // Starts at -1 so that the 0 expected on failure must have been written by the call. On
      // success it is the decoded length, not the capacity: 5000 even when 5001 bytes are offered.
      int32_t got = -1;
      EXPECT_EQ(
          acr::DecompressBufferTo(alg, c.data(), static_cast<int32_t>(c.size()), buf.data(), t.capacity, got),
          t.ok)
          << int(alg) << " into " << t.capacity;
      EXPECT_EQ(got, t.ok ? 5000 : 0);
      if (t.ok) {
        EXPECT_TRUE(std::equal(in.begin(), in.end(), buf.begin()));
      }
      EXPECT_EQ(buf[t.capacity], 0xAB) << "nothing written past the buffer";
    }
  }
  // A bomb: 64 MiB of zeros in about 64 KiB of zlib claims to be 1000 bytes.
  const Bytes zeros(64 << 20, 0);
  const Bytes bomb = Compressed(caZLIB, 9, zeros);
  Bytes out;
  EXPECT_FALSE(acr::DecompressBuffer(caZLIB, bomb.data(), static_cast<int32_t>(bomb.size()), out, 1000));
  // Capacity is checked because it shows how far the buffer grew, which the size of a cleared
  // buffer would not. Staying within 65537 bytes means the output was not inflated to 64 MiB
  // before the claimed 1000 was enforced.
  EXPECT_LE(out.capacity(), size_t{64 * 1024 + 1});
}

TEST(CompressionFailures, DamagedBlocksGiveADefinedResult) {
  const Bytes in = Text(30000);
  std::mt19937 rng(17);
  for (uint8_t alg : {caZLIB, caBZIP, caPPM}) {
    const Bytes good = Compressed(alg, 5, in);
    Bytes out;
    // Cut short: never a success. (A PPM stream may lose its last flush byte
    // unharmed, so the last cut is for the checksummed formats alone.)
    std::vector<size_t> cuts = {1, good.size() / 2};
    if (alg != caPPM) cuts.push_back(good.size() - 1);
    for (size_t cut : cuts) {
      // Fails only if the call reports success and also returns the whole original. A success with
      // shorter output passes, since comparing lengths is left to the caller.
      EXPECT_FALSE(acr::DecompressBuffer(alg, good.data(), static_cast<int32_t>(cut), out,
                                         static_cast<int32_t>(in.size())) &&
                   out == in)
          << int(alg) << " cut " << cut;
    }
    for (int round = 0; round < 100; ++round) {
      Bytes bad = good;
      const int flips = 1 + rng() % 6;
      // The XOR value lies in 1 to 255, never 0, so each flip alters the byte it hits. Two flips
      // may land on the same position.
      for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      const bool ok = acr::DecompressBuffer(alg, bad.data(), static_cast<int32_t>(bad.size()), out,
                                            static_cast<int32_t>(in.size()));
      ASSERT_LE(out.size(), in.size());
      // The content is not compared, since a damaged block may still decode to something. What
      // must hold is that the output stays within the cap and that success and non-empty output go
      // together.
      ASSERT_EQ(ok, !out.empty());
      Bytes buf(in.size());
      int32_t got = -1;
      const bool okTo = acr::DecompressBufferTo(alg, bad.data(), static_cast<int32_t>(bad.size()), buf.data(),
                                                static_cast<int32_t>(buf.size()), got);
      // The same rule for the caller-held buffer, with the reported length in place of the
      // vector's size.
      ASSERT_EQ(okTo, got > 0);
      ASSERT_LE(got, static_cast<int32_t>(in.size()));
    }
  }
}

}  // namespace
