// Temporary files while SecureTempData is set: their blocks are encrypted with
// a key of their own, and they still behave as plain streams.
#include <gtest/gtest.h>

#include "StreamModel.h"
#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRTempFileStream.h"
#include "engine/foundation/ACRTemporaryStream.h"

namespace {

using namespace acr;

// Sets the flag once, before the first test creates a stream. It is a global and nothing here sets
// it back, so tests that run later in the same process see it as well.
class SecureTempStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SecureTempData = true; }
};

TEST_F(SecureTempStream, NoPlainMarkerInTheFile) {
  TACRTempFileStream s;
  ASSERT_TRUE(s.Encrypts());
  const std::string marker = "QUELLIN-PLAIN-MARKER";
  // 4000 copies of 20 bytes make 80000 bytes, which is more than two blocks of 32768. The file
  // must have exactly that size, so encryption may not add any bytes.
  for (int i = 0; i < 4000; ++i) s.Write(marker.data(), static_cast<int32_t>(marker.size()));
  s.SetSize(s.GetSize());  // writes the cached block back
  const auto raw = stream_model::FileBytes(s.FileName());
  EXPECT_EQ(raw.size(), 80000u);
  EXPECT_FALSE(stream_model::Contains(raw, marker));
  // A piece of 8 bytes also finds plain text where the whole marker is broken up.
  EXPECT_FALSE(stream_model::Contains(raw, marker.substr(0, 8)));
}

TEST_F(SecureTempStream, SmallAppendsWaitInTheCache) {
  TACRTempFileStream s;
  // 3000 bytes fit in one block, so nothing reaches the file until SetSize writes the cached block
  // back.
  for (int i = 0; i < 300; ++i) s.Write("0123456789", 10);
  EXPECT_TRUE(stream_model::FileBytes(s.FileName()).empty());
  s.SetSize(3000);
  EXPECT_EQ(stream_model::FileBytes(s.FileName()).size(), 3000u);
  std::vector<uint8_t> back(3000);
  s.SetPosition(0);
  ASSERT_EQ(s.Read(back.data(), 3000), 3000);
  EXPECT_EQ(back[2999], '9');
}

TEST_F(SecureTempStream, EqualBlocksGiveDifferentCiphertext) {
  TACRTempFileStream s;
  // Two blocks of 32768 equal bytes. Their halves must differ in the file, and the first must not
  // be stored as the zeros it was written from.
  const std::vector<uint8_t> zeros(65536, 0);
  s.Write(zeros.data(), 65536);
  s.SetSize(65536);
  const auto raw = stream_model::FileBytes(s.FileName());
  ASSERT_EQ(raw.size(), 65536u);
  EXPECT_FALSE(std::equal(raw.begin(), raw.begin() + 32768, raw.begin() + 32768));
  EXPECT_NE(std::vector<uint8_t>(raw.begin(), raw.begin() + 32768), std::vector<uint8_t>(32768, 0));
}

TEST_F(SecureTempStream, GrowThenShrinkKeepsTheFirstBytes) {
  TACRTempFileStream s;
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  s.Write(data.data(), 100);
  // Growing and then cutting to 50 leaves the old bytes 51 to 100 beyond the end. They must not
  // come back when the stream grows again, which the read of 40000 - 50 = 39950 zeros checks.
  s.SetSize(100000);
  s.SetSize(50);
  std::vector<uint8_t> back(60);
  s.SetPosition(0);
  ASSERT_EQ(s.Read(back.data(), 60), 50);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 50, back.begin()));
  s.SetSize(40000);  // grown again: zeros after the 50 bytes
  std::vector<uint8_t> tail(39950);
  s.SetPosition(50);
  ASSERT_EQ(s.Read(tail.data(), 39950), 39950);
  EXPECT_EQ(tail, std::vector<uint8_t>(39950, 0));
}

TEST_F(SecureTempStream, TemporaryStreamSpillsToAnEncryptedFile) {
  TACRTemporaryStream s;
  std::vector<uint8_t> data(300000, 0x5A);
  s.Write(data.data(), 300000);
  s.SetSize(2000000);
  ASSERT_FALSE(s.InMemory());
  EXPECT_TRUE(s.TempFileStream()->Encrypts());
  // One byte more than was written, so the last byte read comes from the part added by SetSize and
  // must be 0.
  std::vector<uint8_t> back(300001);
  s.SetPosition(0);
  ASSERT_EQ(s.Read(back.data(), 300001), 300001);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  EXPECT_EQ(back.back(), 0);
}

TEST_F(SecureTempStream, RandomOperationsMatchTheModel) {
  TACRTemporaryStream s;
  // The last argument differs because a shrink pulls the position of the temporary stream back to
  // the new end, while the file stream keeps its position.
  stream_model::RunRandomOperations(s, 11, 1000, true);
  EXPECT_FALSE(s.InMemory());
  TACRTempFileStream f;
  stream_model::RunRandomOperations(f, 12, 1000, false);
}

}  // namespace
