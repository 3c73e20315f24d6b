// Copies between streams: chunking, positions, progress, abort and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "StreamTestUtil.h"
#include "engine/foundation/ACRFileStream.h"
#include "engine/foundation/ACRMemoryStream.h"

namespace {

using namespace acr;
using stream_test::Pattern;
using stream_test::RaisedBy;

// Reads the whole stream from 0, wherever it stands, and puts the position back, so position
// checks still see what the copy left.
std::vector<uint8_t> Content(TACRStream& s) {
  const int64_t at = s.GetPosition();
  std::vector<uint8_t> v(static_cast<size_t>(s.GetSize()));
  s.SetPosition(0);
  s.Read(v.data(), static_cast<int32_t>(v.size()));
  s.SetPosition(at);
  return v;
}

TEST(StreamCopy, SaveToStreamCopiesAllAndRestoresPositions) {
  TACRMemoryStream src, dst;
  const auto data = Pattern(1000);
  src.Write(data.data(), 1000);
  // The copy must start at 0 and not here: all 1000 bytes are expected in `dst`, behind the four
  // already there.
  src.SetPosition(123);
  dst.Write("head", 4);
  // 1000 bytes in chunks of 64 make 15 full chunks and one of 40, hence the 16 chunk reports
  // below.
  src.BlockSize = 64;
  std::vector<double> reports;
  src.OnProgress = [&](TACRStream&, double p, bool&) { reports.push_back(p); };
  src.SaveToStream(dst);
  EXPECT_EQ(src.GetPosition(), 123);
  EXPECT_EQ(dst.GetPosition(), 4);
  auto all = Content(dst);
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 4, all.end()), data);
  ASSERT_EQ(reports.size(), 2u + 16u);  // 0, one per chunk, 100
  EXPECT_EQ(reports.front(), 0.0);
  // The last chunk's own report already reaches 100, and the closing report repeats it.
  EXPECT_DOUBLE_EQ(reports[reports.size() - 2], 100.0);
  EXPECT_EQ(reports.back(), 100.0);
}

TEST(StreamCopy, LoadFromStreamRangeReplacesTheContent) {
  TACRMemoryStream src, dst;
  const auto data = Pattern(500);
  src.Write(data.data(), 500);
  dst.Write(Pattern(900, 9).data(), 900);
  // The receiving stream's block size drives a load: 250 bytes go as seven chunks of 33 and one of
  // 19.
  dst.BlockSize = 33;
  dst.LoadFromStreamRange(src, 100, 250);
  EXPECT_EQ(Content(dst), std::vector<uint8_t>(data.begin() + 100, data.begin() + 350));
  dst.LoadFromStream(src);
  EXPECT_EQ(Content(dst), data);
}

TEST(StreamCopy, AbortStopsAfterTheChunkWithoutFinalReport) {
  TACRMemoryStream src, dst;
  src.Write(Pattern(1000).data(), 1000);
  src.BlockSize = 100;
  std::vector<double> reports;
  src.OnProgress = [&](TACRStream&, double p, bool& abort) {
    reports.push_back(p);
    // With chunks of 100 the reports run 0, 10, 20, 30; the flag is set on the last of these, when
    // 300 bytes are stored.
    abort = p >= 30.0;
  };
  src.SaveToStream(dst);
  EXPECT_EQ(dst.GetSize(), 300);
  EXPECT_EQ(reports.back(), 30.0);
  EXPECT_EQ(src.GetPosition(), 1000);  // restored to where it was
}

TEST(StreamCopy, ZeroBlockSizeRaisesBeforeTouchingEitherStream) {
  TACRMemoryStream src, dst;
  src.Write("abcdef", 6);
  dst.Write("xyz", 3);
  dst.SetPosition(1);
  dst.BlockSize = 0;
  // A load replaces the content, so the block size has to be refused before the old bytes are cut
  // and before the source is moved to 2.
  EXPECT_EQ(RaisedBy([&] { dst.LoadFromStreamRange(src, 2, 3); }).text,
            "Stream block size = 0 is not allowed - Native error: 10419");
  EXPECT_EQ(dst.GetSize(), 3);
  EXPECT_EQ(dst.GetPosition(), 1);
  EXPECT_EQ(src.GetPosition(), 6);
  src.BlockSize = 0;
  EXPECT_EQ(RaisedBy([&] { src.SaveToStream(dst); }).code, 10418);
}

TEST(StreamCopy, ShortReadsAndWritesRaise) {
  TACRMemoryStream src, dst;
  src.Write(Pattern(20).data(), 20);
  // From position 5 only 15 of the 20 bytes are left; the text gives the 100 asked for beside the
  // 15 read.
  EXPECT_EQ(RaisedBy([&] { dst.LoadFromStreamRange(src, 5, 100); }).text,
            "Cannot read from stream. Position = 5, Stream size = 20, Block size = 100, Bytes Read = 15"
            " - Native error: 10148");

  // A destination that takes at most 5 bytes a call, like a full disk.
  struct ShortWrites : TACRMemoryStream {
    int32_t Write(const void* buffer, int32_t count) override {
      return TACRMemoryStream::Write(buffer, std::min(count, 5));
    }
  } full;
  // The position is where the failed chunk began, and the size is the destination's after the five
  // bytes it took.
  EXPECT_EQ(RaisedBy([&] { src.SaveToStream(full); }).text,
            "Cannot write to stream. Position = 0, Stream size = 5, Block size = 20, Bytes Write = 5"
            " - Native error: 10147");
  // The same short write met during a load has its own code, apart from the 10147 of a save.
  EXPECT_EQ(RaisedBy([&] { full.LoadFromStream(src); }).code, 10149);
}

// A start the source cannot seek to fails before the content is replaced.
TEST(StreamCopy, UnreachableStartRaisesBeforeReplacing) {
  stream_test::TempDir dir;
  const auto path = dir.File("src.dat");
  {
    TACRFileStream create(path, fmCreate);
    create.Write(Pattern(50).data(), 50);
  }
  TACRFileStream src(path, 0);
  src.SetPosition(10);
  TACRMemoryStream dst;
  dst.Write("keep", 4);
  EXPECT_EQ(RaisedBy([&] { dst.LoadFromStreamRange(src, -5, 20); }).text,
            "Cannot read from stream. Position = -5, Stream size = 50, Block size = 20, Bytes Read = 0"
            " - Native error: 10148");
  EXPECT_EQ(dst.GetSize(), 4);
}

// Cutting a file opened for reading fails with the engine's error for a refused cut.
TEST(StreamCopy, CuttingAReadOnlyFileRaises) {
  stream_test::TempDir dir;
  const auto path = dir.File("ro.dat");
  { TACRFileStream create(path, fmCreate); }
  TACRFileStream readOnly(path, 0);
  TACRMemoryStream src;
  // Both streams are empty, so there is no byte to write: the error comes from setting the size,
  // even though the file is already that short.
  EXPECT_EQ(RaisedBy([&] { readOnly.LoadFromStream(src); }).code, 30370);
}

}  // namespace

namespace {

// Users of a shared stream bracket their work; the lock is re-entrant per
// thread and a lone reader may upgrade.
TEST(StreamAccess, NestsAndPairs) {
  acr::TACRMemoryStream s;
  s.BeginAccess(false);
  s.BeginAccess(false);
  s.BeginAccess(true);
  s.EndAccess();
  s.EndAccess();
  s.EndAccess();
  // The three begins are used up by three ends, so a fourth has nothing to release and raises.
  EXPECT_EQ(RaisedBy([&] { s.EndAccess(); }).code, 11638);
  s.BeginAccess(true);  // still usable
  s.EndAccess();
}

}  // namespace
