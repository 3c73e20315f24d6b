// The bit array: sizes, counts, search, bounds, and its stream form including
// damaged streams.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/foundation/ACRBitsArray.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemoryStream.h"

namespace {

using namespace acr;

// Returns the native error code and message, or 0 and an empty text when nothing was raised.
// Exceptions that are not an EACRException pass through and fail the test.
std::pair<int32_t, std::string> Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const EACRException& e) {
    return {e.NativeError(), e.what()};
  }
  return {0, ""};
}

TEST(BitsArray, SetSizeSetBitAndCounts) {
  TACRBitsArray a;
  EXPECT_EQ(a.Bits(), nullptr);
  EXPECT_EQ(a.SetSize(10), 10);
  ASSERT_NE(a.Bits(), nullptr);
  EXPECT_EQ(a.Bits()[0], 0);
  EXPECT_EQ(a.Bits()[1], 0);
  a.SetBit(9, true);
  EXPECT_EQ(a.Bits()[1], 0x02);  // bit 1 of byte 1
  EXPECT_EQ(a.SetBitCount(), 1);
  // Setting a bit that is already set must not raise the count again.
  a.SetBit(9, true);
  EXPECT_EQ(a.SetBitCount(), 1);
  a.SetBit(2, true);
  EXPECT_EQ(a.SetBitCount(), 2);
  a.SetSize(4);  // bit 9 is cut off
  EXPECT_EQ(a.SetBitCount(), 1);
  a.SetSize(10);  // and does not come back
  EXPECT_FALSE(a.GetBit(9));
  EXPECT_EQ(a.SetBitCount(), 1);
  a.SetBit(2, false);
  EXPECT_EQ(a.SetBitCount(), 0);
  a.SetSize(0);
  EXPECT_EQ(a.Bits(), nullptr);
  EXPECT_EQ(a.BitCount(), 0);
}

// Shrinking within one byte clears the bits cut off, so they neither reappear
// nor stay in the count.
TEST(BitsArray, ShrinkWithinTheLastByte) {
  TACRBitsArray a;
  // 13 and 16 bits both need two bytes, so no byte is dropped on shrinking. Bit 14 must be cleared
  // within the last byte, while bit 12 next to the cut has to stay.
  a.SetSize(16);
  for (int i : {3, 12, 14}) a.SetBit(i, true);
  a.SetSize(13);
  EXPECT_EQ(a.SetBitCount(), 2);
  a.SetSize(16);
  EXPECT_FALSE(a.GetBit(14));
  EXPECT_TRUE(a.GetBit(12));
}

TEST(BitsArray, BoundsRaiseWithTheirCodes) {
  TACRBitsArray a;
  a.SetSize(10);
  EXPECT_EQ(
      Raised([&] { a.GetBit(10); }),
      std::make_pair(10394, std::string("Invalid bit no = 10, number of bits = 10 - Native error: 10394")));
  EXPECT_EQ(Raised([&] { a.GetBit(-1); }).first, 10394);
  // Reading and writing out of range have separate codes, 10394 and 10395, so the error tells
  // which access failed.
  EXPECT_EQ(Raised([&] { a.SetBit(10, true); }).first, 10395);
  EXPECT_EQ(Raised([&] { a.SetBit(-1, true); }).first, 10395);
}

TEST(BitsArray, FindBit) {
  TACRBitsArray a;
  int32_t index = -1;
  // An array without bits finds neither value.
  EXPECT_FALSE(a.FindBit(false, index));
  a.SetSize(8);
  for (int i = 0; i < 8; ++i) a.SetBit(i, true);
  EXPECT_FALSE(a.FindBit(false, index));
  EXPECT_TRUE(a.FindBit(true, index));
  EXPECT_EQ(index, 0);
  a.SetSize(21);  // bits 8..20 are clear; the spare bits 21..23 do not count
  for (int i = 8; i < 21; ++i) a.SetBit(i, true);
  EXPECT_FALSE(a.FindBit(false, index));
  a.SetBit(19, false);
  EXPECT_TRUE(a.FindBit(false, index));
  EXPECT_EQ(index, 19);
  // Bit 19 was the only clear one. With 19 bits the last valid position is 18, so it is out of
  // reach.
  a.SetSize(19);
  EXPECT_FALSE(a.FindBit(false, index));
}

TEST(BitsArray, StreamRoundTrip) {
  for (int32_t bits : {0, 1, 8, 13, 1000}) {
    TACRBitsArray a;
    a.SetSize(bits);
    for (int32_t i = 0; i < bits; i += 3) a.SetBit(i, true);
    TACRMemoryStream s;
    a.SaveToStream(s);
    // Two 4-byte counts come first, then the bits rounded up to whole bytes. 13 bits take 8 + 2 =
    // 10 bytes.
    EXPECT_EQ(s.GetSize(), 8 + (bits + 7) / 8) << bits;
    s.SetPosition(0);
    TACRBitsArray b;
    // The size set beforehand must be replaced by the one from the stream, even when that is 0.
    b.SetSize(5);
    b.LoadFromStream(s);
    EXPECT_EQ(b.BitCount(), bits);
    EXPECT_EQ(b.SetBitCount(), a.SetBitCount());
    // Without bits there is no buffer, so Bits() is null and must not be passed to memcmp.
    if (bits > 0) {
      EXPECT_EQ(0, std::memcmp(a.Bits(), b.Bits(), (bits + 7) / 8));
    }
    EXPECT_EQ(s.GetPosition(), s.GetSize());
  }
}

TEST(BitsArray, DamagedStreamsRaiseBeforeAllocating) {
  // Builds a stream with freely chosen counts, so that they can contradict the number of bytes
  // that follow.
  auto stream = [](int32_t bitCount, int32_t setCount, int extraBytes) {
    auto s = std::make_unique<TACRMemoryStream>();
    s->Write(&bitCount, 4);
    s->Write(&setCount, 4);
    std::vector<uint8_t> bytes(static_cast<size_t>(extraBytes), 0xFF);
    if (extraBytes > 0) s->Write(bytes.data(), extraBytes);
    s->SetPosition(0);
    return s;
  };
  TACRBitsArray a;
  // 2147483647 bits need 268435456 bytes, but only 4 follow the counts. The size is compared with
  // the rest of the stream first, so the message reports 0 bytes read.
  EXPECT_EQ(
      Raised([&] { a.LoadFromStream(*stream(0x7FFFFFFF, 0, 4)); }),
      std::make_pair(10402, std::string("Cannot read from stream. Position = 8, Stream size = 12, "
                                        "Block size = 268435456, Bytes Read = 0 - Native error: 10402")));
  EXPECT_EQ(Raised([&] { a.LoadFromStream(*stream(-8, 0, 4)); }).first, 10402);
  // 17 bits need three bytes and the stream has two, so it is one byte short.
  EXPECT_EQ(Raised([&] { a.LoadFromStream(*stream(17, 0, 2)); }).first, 10402);

  TACRMemoryStream shortCount;
  shortCount.Write("ab", 2);
  shortCount.SetPosition(0);
  EXPECT_EQ(Raised([&] { a.LoadFromStream(shortCount); }).first, 10401);
  TACRMemoryStream shortSet;
  // The first four bytes serve as the bit count. Two remain for the count of set bits, which has
  // its own code, 10426.
  shortSet.Write("abcdef", 6);
  shortSet.SetPosition(0);
  EXPECT_EQ(Raised([&] { a.LoadFromStream(shortSet); }).first, 10426);

  // A wrong stored count is recounted; stray bits past the end are dropped.
  a.LoadFromStream(*stream(12, 999, 2));
  // Both bytes were 0xFF, but only 12 bits belong to the array, so the upper half of the second
  // byte is cleared before counting.
  EXPECT_EQ(a.SetBitCount(), 12);
  EXPECT_EQ(a.Bits()[1], 0x0F);
}

TEST(BufferBits, BitOrder) {
  // Bits are counted from the lowest of each byte: bit 0 is 0x01 of the first byte, and bit 15 is
  // 0x80 of the second.
  uint8_t b[2] = {0x01, 0x80};
  EXPECT_TRUE(GetBufferBit(0, b));
  EXPECT_FALSE(GetBufferBit(1, b));
  EXPECT_TRUE(GetBufferBit(15, b));
  EXPECT_FALSE(GetBufferBit(14, b));
  // The value comes before the position here, the reverse of SetBit. Bit 9 is 0x02 of the second
  // byte, which joins the 0x80 already there.
  SetBufferBit(true, 9, b);
  EXPECT_EQ(b[1], 0x82);
  SetBufferBit(false, 0, b);
  EXPECT_EQ(b[0], 0x00);
}

}  // namespace
