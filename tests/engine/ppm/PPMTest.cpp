// PPM compressor: stream header, model start state, exact round trips,
// determinism, and defined failures on damaged or hostile streams.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/ACRPPM.h"
#include "engine/foundation/ACRPPMModel.h"
#include "engine/foundation/ACRPPMSubAllocator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An unknown mode is reported as a test failure but does not stop the caller, which then goes on
// with zeroed parameters.
acr::PPMModeParams Mode(int mode) {
  acr::PPMModeParams p{};
  EXPECT_TRUE(acr::GetPPMModeParams(mode, p)) << mode;
  return p;
}

// The output starts at the bound for this input size and is trimmed to the returned length, so a
// result of 0 becomes an empty vector.
Bytes Compress(const Bytes& in, int mode, acr::PPMCallInfo* info = nullptr) {
  const auto p = Mode(mode);
  Bytes out(acr::PPMCompressBound(static_cast<int32_t>(in.size())));
  const int32_t n = acr::PPMCompress(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                     static_cast<int32_t>(out.size()), p.memMB, p.maxOrder, info);
  out.resize(n);
  return out;
}

// Returns the decoded bytes; the decoder's result is the vector's size.
Bytes Decompress(const Bytes& in, size_t capacity, acr::PPMCallInfo* info = nullptr) {
  // The vector's size is the capacity the decoder is given. A refused stream returns 0 and so
  // yields an empty vector, which the failure tests look for.
  Bytes out(capacity);
  const int32_t n = acr::PPMDecompress(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                       static_cast<int32_t>(out.size()), info);
  out.resize(n);
  return out;
}

// Reads the header with its low byte first: 11 60 00 00 gives 0x6011. The top byte is widened to
// unsigned before the shift, because 128 or more shifted by 24 would not fit a signed int.
uint32_t Word(const Bytes& b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }

// Forum-like text: markup, numbers and a few Chinese words, so contexts of
// every order see both repeats and novelty.
Bytes ForumText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"<div class=\"post\">",
                                       "</div>\n",
                                       "<a href=\"thread-",
                                       ".html\">",
                                       "回复 ",
                                       "the ",
                                       "forum ",
                                       "reply ",
                                       "<br/>",
                                       "[quote]",
                                       "用户",
                                       "发表于 "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    // The modulus must match the number of entries in kWords.
    s += kWords[rng() % 12];
    s += std::to_string(rng() % 100000);
  }
  // The cut may fall inside a tag or a multi-byte character, which does no harm because the
  // compressor works on single bytes.
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

TEST(PPMHeader, WordOfEveryModeFollowsTheFormula) {
  const int orders[9] = {2, 3, 4, 5, 7, 8, 10, 13, 16};
  const int megabytes[9] = {2, 3, 7, 16, 30, 30, 45, 100, 100};
  for (int mode = 1; mode <= 9; ++mode) {
    const auto p = Mode(mode);
    EXPECT_EQ(p.maxOrder, orders[mode - 1]);
    EXPECT_EQ(p.memMB, megabytes[mode - 1]);
    // The order less one takes the low 4 bits, the megabytes less one the next 8, and the variant
    // 6 sits above them. Mode 5 has order 7 and 30 MB: 6 + 29 * 16 + 24576 = 25046, or 0x61D6.
    const uint32_t expected = (orders[mode - 1] - 1) + (megabytes[mode - 1] - 1) * 16 + 6 * 4096;
    EXPECT_EQ(acr::PPMHeaderWord(p.maxOrder, p.memMB), expected) << mode;
    const Bytes c = Compress(Bytes{'x'}, mode);
    ASSERT_GE(c.size(), 8u) << "header and at least four coder bytes";
    EXPECT_EQ(Word(c), expected) << mode;
  }
  EXPECT_EQ(acr::PPMHeaderWord(2, 2), 0x6011u);
  EXPECT_EQ(acr::PPMHeaderWord(7, 30), 0x61D6u);
  EXPECT_EQ(acr::PPMHeaderWord(16, 100), 0x663Fu);
  acr::PPMModeParams p{};
  EXPECT_FALSE(acr::GetPPMModeParams(0, p));
  EXPECT_FALSE(acr::GetPPMModeParams(10, p));
}

// Drives the model the way the coding loop does, over `in`.
void Feed(acr::ppm::PPMModel& model, const Bytes& in) {
  Bytes sink(acr::PPMCompressBound(static_cast<int32_t>(in.size())));
  // Output starts at offset 4, where the stream header would end. The encoder is not flushed and
  // the bytes are not looked at, since just the model's state matters here.
  acr::ppm::PPMRangeEncoder rc(sink.data(), sink.size(), 4);
  for (uint8_t c : in) {
    model.EncodeFirst(rc, c);
    // A found state of 0 means the symbol was escaped in the current context. The loop climbs to
    // shorter contexts until one codes it; order 0 starts with all 256 values, so the climb should
    // not run out.
    while (model.FoundState() == 0) {
      rc.Normalize();
      ASSERT_TRUE(model.ClimbAfterEscape());
      model.EncodeMasked(rc, c);
    }
    model.AfterSymbol();
    rc.Normalize();
  }
}

void ExpectStartState(const acr::ppm::PPMModel& m, const acr::ppm::PPMSubAllocator& heap, int maxOrder) {
  using acr::ppm::PPMModel;
  // The heap size is fixed here, so callers must have started the allocator with 2 MB. Rounding
  // down to whole 12-byte units turns 2097152 into 2097144.
  const uint32_t top = heap.HeapStart() + (uint32_t{2} << 20) / 12 * 12;
  // Order-0 context at the very top, its 256 states at the bottom of the
  // middle area, then one context per order below it.
  const uint32_t c0 = top - 12;
  EXPECT_EQ(heap.HiUnit(), top - 12 * (1 + maxOrder));
  // The reserve takes the first 196608 bytes, 128 blocks of 1536. The 256 order-0 states of 6
  // bytes follow and fill exactly 128 units.
  EXPECT_EQ(heap.LoUnit(), heap.HeapStart() + 196608 + 128 * 12);
  EXPECT_TRUE(heap.ReserveHeld());
  EXPECT_EQ(m.NumStats(c0), 256);
  // One more than the sum of the 256 frequencies of 1.
  EXPECT_EQ(m.SummFreq(c0), 257);
  EXPECT_EQ(m.Suffix(c0), 0u);
  const uint32_t stats = m.Stats(c0);
  EXPECT_EQ(stats, heap.HeapStart() + 196608);
  for (int i = 0; i < 256; ++i) {
    const uint32_t s = stats + 6 * i;
    ASSERT_EQ(m.Sym(s), i);
    ASSERT_EQ(m.Freq(s), 1);
    // State 0 is left out because its successor is the order-1 context, which the chain check
    // below covers.
    if (i > 0) {
      ASSERT_EQ(m.Successor(s), 0u);
    }
  }
  uint32_t prev = c0;
  uint32_t prevState = stats;
  // Walks the chain upwards by order: each context is reached through the successor of the
  // previous one's state and points back through its suffix. The last one has no states yet; with
  // order 3 it lies at c0 - 36 and is the pending context, while coding starts at c0 - 24.
  for (int k = 1; k <= maxOrder; ++k) {
    const uint32_t ck = c0 - 12 * k;
    EXPECT_EQ(m.Successor(prevState), ck) << k;
    EXPECT_EQ(m.Suffix(ck), prev) << k;
    EXPECT_EQ(m.NumStats(ck), k < maxOrder ? 1 : 0) << k;
    if (k < maxOrder) {
      EXPECT_EQ(m.Sym(PPMModel::OneState(ck)), 0);
      EXPECT_EQ(m.Freq(PPMModel::OneState(ck)), 1);
    }
    prev = ck;
    prevState = PPMModel::OneState(ck);
  }
  EXPECT_EQ(m.PendingContext(), c0 - 12 * maxOrder);
  EXPECT_EQ(m.MinContext(), c0 - 12 * (maxOrder - 1));
  EXPECT_EQ(m.MaxContext(), m.MinContext());
  EXPECT_EQ(m.OrderFall(), 1);
  EXPECT_EQ(m.PrevSuccess(), 0);
  EXPECT_EQ(m.EscCount(), 1);
  // The divisor is the first index plus 2. 0x3CDD is 15581, halved to 7790, so this entry starts
  // at 8594.
  EXPECT_EQ(m.BinSumm(0, 0), 16384 - 0x3CDD / 2);
  EXPECT_EQ(m.BinSumm(127, 15), 16384 - 0x3AB0 / 129);
  EXPECT_EQ(m.BinSumm(5, 10), 16384 - 0x6632 / 7);
  for (int i : {0, 17, 42}) {
    // The sum is 4 * i + 10 scaled by the shift of 3, so row 17 starts at 78 * 8 = 624.
    EXPECT_EQ(m.SEE2(i, 3).summ, (4 * i + 10) * 8);
    EXPECT_EQ(m.SEE2(i, 3).shift, 3);
    EXPECT_EQ(m.SEE2(i, 3).count, 3);
  }
  EXPECT_EQ(m.DummySEE2().shift, 7);
}

TEST(PPMModel, RestartBuildsTheStartStateAlsoOverAUsedModel) {
  acr::ppm::PPMSubAllocator heap;
  ASSERT_TRUE(heap.Start(2));
  acr::ppm::PPMModel model(heap, 3);
  model.RestartModel();
  ExpectStartState(model, heap, 3);
  Feed(model, ForumText(20000, 1));
  EXPECT_NE(model.MinContext(), heap.HiUnit());
  // The second restart runs on a heap full of contexts and on adapted tables, so anything it
  // failed to reset would show in the same checks.
  model.RestartModel();
  ExpectStartState(model, heap, 3);
}

TEST(PPMSubAllocator, ReserveIsCutWhenTheMiddleAreaRunsDry) {
  using acr::ppm::PPMSubAllocator;
  PPMSubAllocator heap;
  ASSERT_TRUE(heap.Start(2));
  heap.Init();
  // Drain the middle area with 2-unit blocks; the next one comes from the
  // reserve's first block (the last one filed), cut into 2 + 126 units.
  std::vector<uint32_t> blocks;
  while (heap.LoUnit() + 24 <= heap.HiUnit()) blocks.push_back(heap.AllocUnits(2));
  EXPECT_TRUE(heap.ReserveHeld());
  const uint32_t fromReserve = heap.AllocUnits(2);
  EXPECT_FALSE(heap.ReserveHeld());
  // This is the last of the reserve's 128 blocks of 1536 bytes.
  EXPECT_EQ(fromReserve, heap.HeapStart() + 127 * 1536);
  // The 126-unit tail went to the 124-unit class and the 2-unit class.
  EXPECT_EQ(heap.FreeListHead(PPMSubAllocator::Units2Indx(124)), fromReserve + 2 * 12);
  EXPECT_EQ(heap.FreeListHead(PPMSubAllocator::Units2Indx(2)), fromReserve + 126 * 12);
  // Freed blocks come back first, last in first out.
  heap.FreeUnits(blocks[0], 2);
  // The freed block was filed ahead of the 2-unit remainder of the reserve block, so it comes out
  // first and the remainder second.
  EXPECT_EQ(heap.AllocUnits(2), blocks[0]);
  EXPECT_EQ(heap.AllocUnits(2), fromReserve + 126 * 12);
  // Growing 5 units to 6 stays in its 6-unit block; 6 to 7 moves to an
  // 8-unit block and files the old one.
  const uint32_t six = heap.AllocUnits(5);
  // The second argument is the size before growing by one unit.
  EXPECT_EQ(heap.ExpandUnits(six, 5), six);
  const uint32_t moved = heap.ExpandUnits(six, 6);
  EXPECT_NE(moved, 0u);
  EXPECT_NE(moved, six);
  EXPECT_EQ(heap.FreeListHead(PPMSubAllocator::Units2Indx(6)), six);
}

struct RoundTrip {
  const char* name;
  Bytes data;
  std::vector<int> modes;
};

std::vector<RoundTrip> RoundTrips() {
  Bytes all256;
  // In the first pass every value is new; in the second, nearly every value follows the same
  // predecessor as before.
  for (int r = 0; r < 2; ++r) {
    for (int i = 0; i < 256; ++i) all256.push_back(static_cast<uint8_t>(i));
  }
  Bytes cycling;  // a few symbols pushed far past the rescale limit
  std::mt19937 rng(5);
  for (int i = 0; i < 200000; ++i)
    cycling.push_back(rng() % 16 == 0 ? static_cast<uint8_t>(rng()) : "abcab"[i % 5]);
  const std::vector<int> every = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  return {
      {"one byte", Bytes{0x41}, every},
      {"zero byte", Bytes{0x00}, every},
      {"repeated byte", Bytes(100000, 'z'), every},
      {"all 256 values twice", all256, every},
      {"few symbols, heavy rescaling", cycling, {1, 5, 9}},
      {"1.5 MiB of text", ForumText(1536 * 1024, 2), {1, 9}},
      {"1.5 MiB of random bytes", Random(1536 * 1024, 3), {5}},
  };
}

TEST(PPMRoundTrip, EveryCaseDecodesExactly) {
  for (const auto& rt : RoundTrips()) {
    for (int mode : rt.modes) {
      const Bytes c = Compress(rt.data, mode);
      ASSERT_GT(c.size(), 4u) << rt.name << " mode " << mode;
      EXPECT_LE(c.size(), static_cast<size_t>(acr::PPMCompressBound(static_cast<int32_t>(rt.data.size()))));
      // The capacity is exactly the original size, so the decoder has to finish without a spare
      // byte.
      EXPECT_EQ(Decompress(c, rt.data.size()), rt.data) << rt.name << " mode " << mode;
    }
  }
}

TEST(PPMRoundTrip, TextCompressesWell) {
  const Bytes text = ForumText(512 * 1024, 9);
  // Each piece averages about 105 bits of text but carries only some 20 random bits, the choice of
  // word and number. About a fifth is therefore the floor, and a third leaves room above it.
  EXPECT_LT(Compress(text, 6).size(), text.size() / 3);
  EXPECT_LT(Compress(Bytes(100000, 'z'), 1).size(), 200u);
}

TEST(PPMRoundTrip, ModelRestartsAtTheSameSymbolInEncoderAndDecoder) {
  // Random bytes fill the 2 MiB model of mode 1 several times over.
  const Bytes data = Random(1024 * 1024, 11);
  acr::PPMCallInfo enc;
  const Bytes c = Compress(data, 1, &enc);
  EXPECT_GE(enc.restarts, 2);
  acr::PPMCallInfo dec;
  EXPECT_EQ(Decompress(c, data.size(), &dec), data);
  // Both sides must drop their model after the same symbol, or the decoder would predict from
  // other statistics than the encoder and the bytes would differ.
  EXPECT_EQ(dec.restarts, enc.restarts);
}

TEST(PPMDeterminism, SameBytesOnEveryRunAndAcrossThreads) {
  const Bytes text = ForumText(300000, 4);
  const Bytes first = Compress(text, 5);
  ASSERT_FALSE(first.empty());
  Compress(Random(50000, 1), 9);  // an earlier call with another mode changes nothing
  EXPECT_EQ(Compress(text, 5), first);
  // Each call owns its model: calls running at the same time agree.
  std::vector<Bytes> results(4);
  std::vector<std::thread> threads;
  // The results are sized beforehand and each thread writes its own element, so no lock is needed.
  // The index is captured by value because the loop goes on changing it.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { results[t] = Compress(text, 5); });
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, first);
}

TEST(PPMFailures, RefusedHeadersAndCapacities) {
  const Bytes data = ForumText(5000, 6);
  const Bytes good = Compress(data, 3);
  ASSERT_EQ(Decompress(good, data.size()), data);

  struct Case {
    const char* name;
    uint32_t word;
  };
  // The valid header for mode 3, order 4 and 7 MB, is 0x6063. Each case spoils one part: 256 MB
  // gives 0x6FF3, which still fits its 8 bits and leaves variant 6 intact, so the refusal must
  // come from the memory size.
  const Case headers[] = {
      {"variant 7", acr::PPMHeaderWord(4, 7) + 4096},
      {"variant 5", acr::PPMHeaderWord(4, 7) - 4096},
      {"upper half not zero", acr::PPMHeaderWord(4, 7) | 0x10000},
      {"memory of no mode", acr::PPMHeaderWord(4, 256)},
      {"order of no mode", acr::PPMHeaderWord(6, 7)},
  };
  for (const auto& h : headers) {
    Bytes bad = good;
    // Only the four header bytes change; the coded data behind them stays valid.
    for (int i = 0; i < 4; ++i) bad[i] = static_cast<uint8_t>(h.word >> (8 * i));
    EXPECT_TRUE(Decompress(bad, data.size()).empty()) << h.name;
  }
  EXPECT_TRUE(Decompress(Bytes(good.begin(), good.begin() + 3), data.size()).empty()) << "no header";
  // One byte too little must give an empty result, not the part that would fit.
  EXPECT_TRUE(Decompress(good, data.size() - 1).empty()) << "more data than the capacity";

  // An output buffer too small for the stream fails instead of overflowing.
  Bytes small(good.size() - 1);
  const auto p = Mode(3);
  EXPECT_EQ(acr::PPMCompress(data.data(), static_cast<int32_t>(data.size()), small.data(),
                             static_cast<int32_t>(small.size()), p.memMB, p.maxOrder),
            0);
}

TEST(PPMFailures, DamagedStreamsGiveADefinedResult) {
  const Bytes data = ForumText(20000, 8);
  for (int mode : {1, 4, 9}) {
    const Bytes good = Compress(data, mode);
    std::mt19937 rng(100 + mode);
    for (int round = 0; round < 60; ++round) {
      Bytes bad = good;
      const int kind = round % 3;
      if (kind == 0) {
        // The new length runs from 4 to one less than the old, so the header stays whole and at
        // least one byte is lost.
        bad.resize(4 + rng() % (bad.size() - 4));  // cut short: the rest reads as all ones
      } else {
        // One to eight hits land behind the header. Each XOR value is 1 to 255, so every single
        // hit changes its byte.
        const int flips = 1 + rng() % 8;
        for (int f = 0; f < flips; ++f)
          bad[4 + rng() % (bad.size() - 4)] ^= static_cast<uint8_t>(1 + rng() % 255);
      }
      const Bytes out = Decompress(bad, data.size());
      // Damage may go unnoticed and decode to wrong bytes, so the test asks only that the call
      // returns and stays within the capacity.
      ASSERT_LE(out.size(), data.size());
    }
    // Pure noise after a valid header.
    Bytes noise = Random(3000, mode);
    // With a valid header the noise gets past the header check and reaches the decoding itself.
    std::memcpy(noise.data(), good.data(), 4);
    EXPECT_LE(Decompress(noise, 100000).size(), 100000u);
  }
}

}  // namespace
