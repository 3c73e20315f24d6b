// The temporary stream and its temporary file without encryption: the move from
// memory to a file, block edges, the file's lifetime, and failed block loads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../support/ChildProcesses.h"
#include "StreamModel.h"
#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/foundation/ACRTempFileStream.h"
#include "engine/foundation/ACRTemporaryStream.h"

namespace {

using namespace acr;

// The temporary files of this program go to a folder of its own, so that a test can see
// every file the engine leaves there (other programs share the system's folder). Set before
// main, ahead of the engine's first look at the temporary folder.
const std::string kOwnTempFolder = [] {
  std::string pattern = (std::filesystem::temp_directory_path() / "acr-tempstreams-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) return std::string();
  ::setenv("TMPDIR", made, 1);
  return std::string(made);
}();
struct RemoveOwnTempFolder {
  ~RemoveOwnTempFolder() {
    std::error_code ec;
    if (!kOwnTempFolder.empty()) std::filesystem::remove_all(kOwnTempFolder, ec);
  }
} removeOwnTempFolder;

std::vector<std::string> FilesInOwnTempFolder() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kOwnTempFolder))
    names.push_back(entry.path().filename().string());
  return names;
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + i / 251);
  return v;
}

TEST(TemporaryStream, WritesStayInMemoryUntilTheSizeIsSet) {
  ASSERT_FALSE(SecureTempData);
  TACRTemporaryStream s;
  const auto data = Pattern(2000000);
  ASSERT_EQ(s.Write(data.data(), 2000000), 2000000);
  EXPECT_TRUE(s.InMemory());
  s.SetPosition(1234);
  s.SetSize(2000001);
  ASSERT_FALSE(s.InMemory());
  ASSERT_NE(s.TempFileStream(), nullptr);
  EXPECT_FALSE(s.TempFileStream()->Encrypts());
  EXPECT_EQ(s.GetPosition(), 1234);
  EXPECT_EQ(s.GetSize(), 2000001);
  std::vector<uint8_t> back(2000001);
  s.SetPosition(0);
  ASSERT_EQ(s.Read(back.data(), 2000001), 2000001);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  EXPECT_EQ(back.back(), 0);
  s.SetSize(10);  // stays in the file
  EXPECT_FALSE(s.InMemory());
  EXPECT_EQ(s.GetPosition(), 10);
}

TEST(TemporaryStream, SizesUpToTheThresholdStayInMemory) {
  TACRTemporaryStream s;
  s.SetSize(1048576);
  EXPECT_TRUE(s.InMemory());
  s.SetSize(1048577);
  EXPECT_FALSE(s.InMemory());
}

// A stream made over bytes already in an engine block reads them from its start, and grows,
// moves to a file and releases the block as a stream that was written with them.
TEST(TemporaryStream, OverBytesInMemoryReadsThemAndGrowsAsAWrittenOne) {
  const auto data = Pattern(3000), more = Pattern(5000);
  TACRMemoryBlock block = TACRMemoryBlock::Get(3000);
  std::copy(data.begin(), data.end(), block.as<uint8_t>());
  TACRTemporaryStream s(block.get(), 3000);
  block.release();
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(s.GetSize(), 3000);
  EXPECT_EQ(s.GetPosition(), 0);
  std::vector<uint8_t> back(3000);
  ASSERT_EQ(s.Read(back.data(), 3000), 3000);
  EXPECT_EQ(back, data);
  ASSERT_EQ(s.Write(more.data(), 5000), 5000);
  s.SetSize(2000000);
  ASSERT_FALSE(s.InMemory());
  back.assign(8001, 0xEE);
  s.SetPosition(0);
  ASSERT_EQ(s.Read(back.data(), 8001), 8001);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  EXPECT_TRUE(std::equal(more.begin(), more.end(), back.begin() + 3000));
  EXPECT_EQ(back.back(), 0);
}

TEST(TemporaryStream, RandomOperationsMatchTheModel) {
  for (uint32_t seed : {1u, 2u}) {
    TACRTemporaryStream s;
    stream_model::RunRandomOperations(s, seed, 1500, true);
    EXPECT_FALSE(s.InMemory());  // the run crossed the switch
  }
}

TEST(TempFileStream, ReadStopsAtTheEnd) {
  TACRTempFileStream s;
  const auto data = Pattern(100);
  s.Write(data.data(), 100);
  s.SetPosition(90);
  uint8_t buf[50];
  EXPECT_EQ(s.Read(buf, 50), 10);
  EXPECT_TRUE(std::equal(buf, buf + 10, data.begin() + 90));
  EXPECT_EQ(s.Read(buf, 50), 0);
}

TEST(TempFileStream, RandomOperationsMatchTheModel) {
  TACRTempFileStream s;
  stream_model::RunRandomOperations(s, 3, 1500, false);
}

TEST(TempFileStream, DeferredWriteBackAndPlainFile) {
  std::string name;
  {
    TACRTempFileStream s;
    name = s.FileName();
    // The file has no name in the folder: nothing is left there whatever becomes of the stream.
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(FilesInOwnTempFolder(), std::vector<std::string>());
    const std::string marker = "QUELLIN-PLAIN-MARKER";
    for (int i = 0; i < 4000; ++i) s.Write(marker.data(), static_cast<int32_t>(marker.size()));
    EXPECT_EQ(s.DirtyBlockNo(), 80000 / 32768);  // the last block waits in the cache
    s.SetSize(s.GetSize());                      // a size change writes it back
    EXPECT_EQ(s.DirtyBlockNo(), -1);
    const auto raw = stream_model::FileBytes(name);
    EXPECT_EQ(raw.size(), 80000u);
    EXPECT_TRUE(stream_model::Contains(raw, marker));
  }
  EXPECT_FALSE(std::filesystem::exists(name));  // removed with the stream
}

// Small appends stay in the cached block: the file sees them only when the
// block is written back.
TEST(TempFileStream, SmallAppendsWaitInTheCache) {
  TACRTempFileStream s;
  const std::string marker = "QUELLIN-PLAIN-MARKER";
  for (int i = 0; i < 100; ++i) s.Write(marker.data(), static_cast<int32_t>(marker.size()));
  auto raw = stream_model::FileBytes(s.FileName());
  EXPECT_EQ(raw, std::vector<uint8_t>(2000, 0));
  s.SetSize(2000);
  raw = stream_model::FileBytes(s.FileName());
  EXPECT_TRUE(stream_model::Contains(raw, marker));
}

// A block that cannot be read raises 11697 instead of reading as end of data.
TEST(TempFileStream, FailedBlockLoadRaises) {
  TACRTempFileStream s;
  const auto data = Pattern(100000);
  s.Write(data.data(), 100000);
  s.SetPosition(0);
  uint8_t b;
  ASSERT_EQ(s.Read(&b, 1), 1);  // caches block 0 and writes the dirty last block
  ASSERT_EQ(::truncate(s.FileName().c_str(), 0), 0);
  s.SetPosition(40000);
  try {
    s.Read(&b, 1);
    ADD_FAILURE() << "no error";
  } catch (const EACRException& e) {
    EXPECT_EQ(e.NativeError(), 11697);
    EXPECT_STREQ(e.what(),
                 "Cannot read from stream. Position = 40000, Stream size = 100000, Block size = 32768, "
                 "Bytes Read = 0 - Native error: 11697");
  }
}

// A temporary file stream that cannot be made whole (here: no memory for its cache block)
// leaves no file behind, whether it is made on its own or by a temporary stream's move; the
// temporary stream then keeps its data in memory.
TEST(TempFileStream, FailedCreationLeavesNoFile) {
  ASSERT_EQ(TempFolderPath(), kOwnTempFolder);
  const auto data = Pattern(5000);
  TACRTemporaryStream moving;
  ASSERT_EQ(moving.Write(data.data(), 5000), 5000);
  const std::function<void()> cases[] = {
      [] { TACRTempFileStream s; },
      [&] { moving.SetSize(2000000); },
  };
  for (const auto& makeFile : cases) {
    ACRMemoryManager().SetLimit(1);
    int32_t code = 0;
    try {
      makeFile();
    } catch (const EACRException& e) {
      code = e.NativeError();
    }
    ACRMemoryManager().SetLimit(0);
    EXPECT_EQ(code, 30004);
    EXPECT_EQ(FilesInOwnTempFolder(), std::vector<std::string>());
  }
  EXPECT_TRUE(moving.InMemory());
  std::vector<uint8_t> back(5000);
  moving.SetPosition(0);
  ASSERT_EQ(moving.Read(back.data(), 5000), 5000);
  EXPECT_EQ(back, data);
}

// A process killed while it holds temporary files (a temporary stream moved to its file, and
// a temporary file stream of its own) leaves none of them in the temporary folder. The child
// tells over a pipe where its files are, and is killed while it holds them.
TEST(TempFileStream, AKilledProcessLeavesNoTemporaryFile) {
  ASSERT_EQ(TempFolderPath(), kOwnTempFolder);
  int told[2], hold[2];
  ASSERT_EQ(::pipe(told), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(told[0]);
    ::close(hold[1]);
    TACRTemporaryStream moved;
    moved.SetSize(2000000);
    TACRTempFileStream own;
    own.Write("held", 4);
    std::string where;
    for (const std::string& name : {moved.TempFileStream()->FileName(), own.FileName()}) {
      char target[4096] = {};
      if (::readlink(name.c_str(), target, sizeof target - 1) > 0) where += std::string(target) + "\n";
    }
    if (::write(told[1], where.data(), where.size()) != static_cast<ssize_t>(where.size())) ::_exit(1);
    ::close(told[1]);
    char c;
    while (::read(hold[0], &c, 1) != 0) {  // holds its files until it is killed
    }
    ::_exit(0);
  }
  ::close(told[1]);
  ::close(hold[0]);
  const std::string where = test_support::ReadToEnd(told[0]);
  ::close(told[0]);
  std::vector<std::string> targets;
  for (size_t at = 0, end; (end = where.find('\n', at)) != std::string::npos; at = end + 1)
    targets.push_back(where.substr(at, end - at));
  ASSERT_EQ(targets.size(), 2u) << where;
  for (const std::string& target : targets)
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(target).parent_path(), kOwnTempFolder))
        << target;
  EXPECT_EQ(FilesInOwnTempFolder(), std::vector<std::string>()) << "while the child holds its files";
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(hold[1]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(FilesInOwnTempFolder(), std::vector<std::string>());
}

// A write whose end would pass the largest position a stream can have takes nothing and
// leaves the stream as it was, in every stream a temporary stream is made of.
TEST(TemporaryStream, WriteEndingPastTheLargestPositionTakesNothing) {
  TACRMemoryStream memory;
  TACRTempFileStream file;
  TACRTemporaryStream temporary;
  TACRStream* streams[] = {&memory, &file, &temporary};
  for (TACRStream* s : streams) {
    ASSERT_EQ(s->Write("hello", 5), 5);
    for (int64_t at : {INT64_MAX - 3, INT64_MAX}) {
      s->SetPosition(at);
      EXPECT_EQ(s->Write("0123456789", 10), 0) << at;
    }
    EXPECT_EQ(s->GetSize(), 5);
    char back[5] = {};
    s->SetPosition(0);
    ASSERT_EQ(s->Read(back, 5), 5);
    EXPECT_EQ(std::string(back, 5), "hello");
  }
}

}  // namespace
