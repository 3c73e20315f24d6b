// The memory stream's capacity policy, its reads and writes, and that growing
// it never shows stale or undefined bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "StreamTestUtil.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRMemoryStream.h"

namespace {

using namespace acr;
using stream_test::Pattern;

TEST(MemoryStream, CapacityPolicy) {
  TACRMemoryStream s;
  const struct {
    int64_t size, capacity;
  } steps[] = {{10, 1024}, {1500, 2048}, {1400, 2048}, {10, 10}, {0, 0}, {5000, 5000}, {5001, 6024}};
  for (const auto& st : steps) {
    s.SetSize(st.size);
    EXPECT_EQ(s.GetSize(), st.size);
    EXPECT_EQ(s.Capacity(), st.capacity) << st.size;
    EXPECT_EQ(s.Memory() == nullptr, st.capacity == 0) << st.size;
  }
  EXPECT_EQ(s.Capacity() % 4, 0);
}

TEST(MemoryStream, ReadsAndWritesAtThePosition) {
  TACRMemoryStream s;
  const auto data = Pattern(300);
  EXPECT_EQ(s.Write(data.data(), 300), 300);
  EXPECT_EQ(s.GetPosition(), 300);
  EXPECT_EQ(s.Seek(-10, soFromEnd), 290);
  uint8_t buf[50];
  EXPECT_EQ(s.Read(buf, 50), 10);  // only what is left
  EXPECT_EQ(0, std::memcmp(buf, data.data() + 290, 10));
  EXPECT_EQ(s.Read(buf, 50), 0);  // at the end
  s.SetPosition(5);
  EXPECT_EQ(s.Read(buf, 0), 0);
  EXPECT_EQ(s.Read(buf, -3), 0);
  s.SetSize(3);  // the position follows the size down
  EXPECT_EQ(s.GetPosition(), 3);
  s.SetPosition(-4);  // not a place to write to
  EXPECT_EQ(s.Write(buf, 4), 0);
  EXPECT_EQ(s.Read(buf, 4), 0);
}

// Bytes between the old end and the new one are zero, whether the stream grew
// by SetSize or by a write beyond the end.
TEST(MemoryStream, GrowingShowsZeros) {
  TACRMemoryStream s;
  const std::vector<uint8_t> ff(2000, 0xFF);
  s.Write(ff.data(), 2000);
  s.SetSize(10);  // keeps the block: the old bytes are still in it
  s.SetSize(1000);
  std::vector<uint8_t> back(1000);
  s.SetPosition(0);
  ASSERT_EQ(s.Read(back.data(), 1000), 1000);
  EXPECT_EQ(std::vector<uint8_t>(back.begin() + 10, back.end()), std::vector<uint8_t>(990, 0));

  s.SetSize(10);
  s.SetPosition(500);
  s.Write(ff.data(), 1);
  EXPECT_EQ(s.GetSize(), 501);
  s.SetPosition(10);
  ASSERT_EQ(s.Read(back.data(), 490), 490);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 490), std::vector<uint8_t>(490, 0));

  // The first write into an empty stream, past its start, in a block that held other bytes.
  {
    TACRMemoryStream used;
    used.Write(ff.data(), 1201);
  }
  TACRMemoryStream fresh;
  fresh.SetPosition(1200);
  ASSERT_EQ(fresh.Write(ff.data(), 1), 1);
  fresh.SetPosition(0);
  back.assign(1201, 1);
  ASSERT_EQ(fresh.Read(back.data(), 1201), 1201);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 1200), std::vector<uint8_t>(1200, 0));
  EXPECT_EQ(back[1200], 0xFF);
}

TEST(MemoryStream, AdoptsAnEngineBlock) {
  void* block = ACRMemoryManager().GetMem(77);
  std::memset(block, 'x', 77);
  TACRMemoryStream whole(block, -1);
  EXPECT_EQ(whole.GetSize(), 77);
  EXPECT_EQ(whole.Capacity(), 77);
  EXPECT_EQ(whole.GetPosition(), 0);
  char c = 0;
  EXPECT_EQ(whole.Read(&c, 1), 1);
  EXPECT_EQ(c, 'x');

  void* part = ACRMemoryManager().GetMem(64);
  TACRMemoryStream first(part, 16);
  EXPECT_EQ(first.GetSize(), 16);
  first.SetSize(100);  // grows from the adopted block
  EXPECT_EQ(first.GetSize(), 100);

  void* small = ACRMemoryManager().GetMem(8);
  TACRMemoryStream overstated(small, 4096);  // never past the block
  EXPECT_EQ(overstated.GetSize(), 8);
}

// A block adopted with no bytes in use is still the stream's: growing the stream releases it
// rather than losing it.
TEST(MemoryStream, AdoptedEmptyBlockIsReleasedWhenTheStreamGrows) {
  for (int32_t bufferSize : {0, -5}) {
    const int64_t before = ACRMemoryManager().UsedMemory();
    {
      TACRMemoryStream s(ACRMemoryManager().GetMem(64), bufferSize);
      EXPECT_EQ(s.GetSize(), 0);
      ASSERT_EQ(s.Write("abc", 3), 3);
      EXPECT_EQ(s.GetSize(), 3);
    }
    EXPECT_EQ(ACRMemoryManager().UsedMemory(), before) << bufferSize;
  }
}

}  // namespace
