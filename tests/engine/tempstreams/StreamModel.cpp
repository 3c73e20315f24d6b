/*
 * Runs random writes, reads, size changes and seeks on a stream and repeats each one on a plain
 * byte vector that serves as the model. The position is tracked beside the vector, and after every
 * operation the stream's size must match. Offsets and counts are drawn mostly near block edges,
 * where a cached stream has to split or join its work. The stream must be empty when it is handed
 * in, because the model starts empty. At the end the whole content is read back and compared.
 */
#include "StreamModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/foundation/ACRStream.h"

namespace stream_model {

namespace {

constexpr int64_t kBlock = 32768;
constexpr int64_t kMiB = 1048576;

// Draws an offset next to a block edge, within two bytes of 1 MiB, or anywhere below the limit.
// The first case gives k * 32768 plus -1, 0 or 1, so k = 2 can give 65535, and k = 0 can give -1,
// which callers raise to 0. The limit must not be 0, as it is a divisor.
int64_t InterestingOffset(std::mt19937& rng, int64_t limit) {
  switch (rng() % 3) {
    case 0:
      return static_cast<int64_t>(rng() % 40) * kBlock + static_cast<int64_t>(rng() % 3) - 1;
    case 1:
      return kMiB + static_cast<int64_t>(rng() % 5) - 2;
    default:
      return static_cast<int64_t>(rng() % static_cast<uint32_t>(limit));
  }
}

int32_t InterestingCount(std::mt19937& rng) {
  // Sizes just below, at and just above one block, and 70000, which is longer than two.
  static const int32_t counts[] = {1, 7, 100, 4096, 32767, 32768, 32769, 70000};
  return counts[rng() % std::size(counts)];
}

}  // namespace

void RunRandomOperations(acr::TACRStream& stream, uint32_t seed, int operations, bool sizeClampsPosition) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> model;
  int64_t position = 0;
  for (int op = 0; op < operations && !::testing::Test::HasFatalFailure(); ++op) {
    const int64_t limit = static_cast<int64_t>(model.size()) + 2 * kBlock;
    switch (rng() % 4) {
      case 0: {  // write at a position, possibly past the end
        position = std::max<int64_t>(0, InterestingOffset(rng, limit));
        const int32_t count = InterestingCount(rng);
        std::vector<uint8_t> data(static_cast<size_t>(count));
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        stream.SetPosition(position);
        ASSERT_EQ(stream.Write(data.data(), count), count) << "op " << op;
        // A write that starts past the end leaves a gap, which the model fills with zeros, so the
        // stream must read back zeros there too.
        if (position + count > static_cast<int64_t>(model.size()))
          model.resize(static_cast<size_t>(position + count), 0);
        std::copy(data.begin(), data.end(), model.begin() + position);
        position += count;
        break;
      }
      case 1: {  // read from a position
        position = std::max<int64_t>(0, InterestingOffset(rng, limit));
        const int32_t count = InterestingCount(rng);
        std::vector<uint8_t> got(static_cast<size_t>(count));
        stream.SetPosition(position);
        const int32_t read = stream.Read(got.data(), count);
        // A read is cut at the end: with 100 bytes, position 90 and count 4096, 10 are expected,
        // and from a position past the end 0.
        const int64_t expected = std::clamp<int64_t>(static_cast<int64_t>(model.size()) - position, 0, count);
        ASSERT_EQ(read, expected) << "op " << op << " at " << position;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + read, model.begin() + position)) << "op " << op;
        position += read;
        break;
      }
      case 2: {  // change the size
        const int64_t size = std::max<int64_t>(0, InterestingOffset(rng, limit));
        stream.SetSize(size);
        model.resize(static_cast<size_t>(size), 0);
        if (sizeClampsPosition) position = std::min(position, size);
        ASSERT_EQ(stream.GetPosition(), position) << "op " << op;
        break;
      }
      default:  // a seek from the end
        // The offset passed to Seek is zero or negative: with 1000 bytes and a draw of 400, the
        // position is 600 and the offset -400.
        position = std::max<int64_t>(0, static_cast<int64_t>(model.size()) - (rng() % 50000));
        ASSERT_EQ(stream.Seek(position - static_cast<int64_t>(model.size()), acr::soFromEnd), position);
        break;
    }
    ASSERT_EQ(stream.GetSize(), static_cast<int64_t>(model.size())) << "op " << op;
  }
  // The whole content at the end.
  std::vector<uint8_t> all(model.size());
  stream.SetPosition(0);
  EXPECT_EQ(stream.Read(all.data(), static_cast<int32_t>(all.size())), static_cast<int32_t>(all.size()));
  EXPECT_TRUE(all == model);
}

}  // namespace stream_model
