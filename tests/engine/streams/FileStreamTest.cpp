// File streams: open modes and their errors, sizes, the temporary "ACR" files,
// the file-exists test and the checked routines over a real file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "StreamTestUtil.h"
#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRFileStream.h"

namespace {

using namespace acr;
using stream_test::Pattern;
using stream_test::Raised;
using stream_test::RaisedBy;
using stream_test::TempDir;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a test can open it or check its size on the next line.
void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
}

TEST(FileStream, CreateWritesAndReopenReads) {
  TempDir dir;
  const auto path = dir.File("a.dat");
  const auto data = Pattern(5000);
  {
    TACRFileStream s(path, fmCreate);
    EXPECT_EQ(s.FileName(), path);
    EXPECT_TRUE(s.FileNameW().empty());
    EXPECT_EQ(s.Write(data.data(), 5000), 5000);
    EXPECT_EQ(s.GetSize(), 5000);
  }
  TACRFileStream r(path, 0x0040);  // read, deny nothing
  std::vector<uint8_t> back(6000);
  // Asking for 6000 bytes of a 5000-byte file gives a short read, not an error. The buffer must
  // then be cut to 5000 before it can equal the written data.
  EXPECT_EQ(r.Read(back.data(), 6000), 5000);
  back.resize(5000);
  EXPECT_EQ(back, data);
  EXPECT_EQ(r.Write(data.data(), 10), 0);    // opened for reading only
  { TACRFileStream again(path, fmCreate); }  // create empties an existing file
  // The reader r is still open on the path here, so emptying the file goes through beside a live
  // reader that denies nothing.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(FileStream, OpenModesAndFailures) {
  TempDir dir;
  const auto path = dir.File("m.dat");
  WriteFile(path, Pattern(10));
  // The low hex digit picks the access and the next one the sharing. Access 0 to 2 and sharing 0
  // to 4 open the file; access 3 (0x0003) and sharing 5 or 15 (0x0052, 0x00F0) are refused
  // although the file exists. Code 0 means nothing was raised.
  const struct {
    uint16_t mode;
    int32_t code;
  } cases[] = {{0x0000, 0}, {0x0001, 0}, {0x0002, 0},     {0x0012, 0},     {0x0022, 0},
               {0x0032, 0}, {0x0042, 0}, {0x0003, 10105}, {0x0052, 10105}, {0x00F0, 10105}};
  for (const auto& c : cases)
    EXPECT_EQ(RaisedBy([&] { TACRFileStream s(path, c.mode); }).code, c.code) << c.mode;

  const auto missing = dir.File("none.dat");
  EXPECT_EQ(RaisedBy([&] { TACRFileStream s(missing, 2); }).text,
            "Cannot open file. FileName = " + missing + ", Mode = 2 - Native error: 10105");
  // Create does not make missing folders, and its failure carries 10104 with no mode in the text,
  // unlike the 10105 of a failed open.
  const auto noFolder = dir.File("no/such/x.dat");
  EXPECT_EQ(RaisedBy([&] { TACRFileStream s(noFolder, fmCreate); }).text,
            "Cannot create file. FileName = " + noFolder + " - Native error: 10104");
}

TEST(FileStream, WideNames) {
  TempDir dir;
  const auto path = dir.File("宽名.dat");
  const std::u16string wide = u"" + std::filesystem::path(path).u16string();
  {
    TACRFileStream s(wide, fmCreate);
    // The stream keeps only the form of the name it was opened with; the other form stays empty.
    EXPECT_EQ(s.FileNameW(), wide);
    EXPECT_TRUE(s.FileName().empty());
    EXPECT_EQ(s.Write("abc", 3), 3);
  }
  // Opening for writing does not empty the file, and the refused read leaves the position at 0, so
  // "z" replaces the "a" of "abc". The reader below sees it while w is still open, so the byte
  // cannot be waiting in a buffer of w.
  TACRFileStream w(wide, 0x0001);  // write only
  char c;
  EXPECT_EQ(w.Read(&c, 1), 0);
  EXPECT_EQ(w.Write("z", 1), 1);
  TACRFileStream r(wide, 0x0000);
  EXPECT_EQ(r.Read(&c, 1), 1);
  EXPECT_EQ(c, 'z');
  EXPECT_TRUE(FileExistsEx("", wide));
  EXPECT_EQ(RaisedBy([&] { TACRFileStream s(wide + u"x", 0); }).code, 10105);
}

TEST(FileStream, SetSizeKeepsOrClampsThePosition) {
  TempDir dir;
  TACRFileStream s(dir.File("s.dat"), fmCreate);
  const auto data = Pattern(100);
  s.Write(data.data(), 100);
  s.SetPosition(40);
  s.SetSize(1000);  // grows with zeros
  EXPECT_EQ(s.GetPosition(), 40);
  s.SetPosition(100);
  std::vector<uint8_t> tail(900);
  ASSERT_EQ(s.Read(tail.data(), 900), 900);
  EXPECT_EQ(tail, std::vector<uint8_t>(900, 0));
  // Reading 900 bytes from position 100 left the position at 1000, so the cut to 30 has to pull it
  // back.
  s.SetSize(30);  // the position was beyond the new end
  EXPECT_EQ(s.GetPosition(), 30);
  EXPECT_EQ(s.GetSize(), 30);
}

// A cut the system refuses (the file is open for reading only) raises the engine's error with
// the system's code and text.
TEST(FileStream, RefusedCutRaisesTheEngineError) {
  TempDir dir;
  const auto path = dir.File("r.dat");
  WriteFile(path, Pattern(100));
  TACRFileStream s(path, 0x0000);
  const Raised r = RaisedBy([&] { s.SetSize(10); });
  EXPECT_EQ(r.code, 30370);
  const std::string head = "Cannot Truncate File '" + path + "' to 10 bytes. ErrorCode:";
  ASSERT_EQ(r.text.rfind(head, 0), 0u) << r.text;
  // The system's error number is taken from the text itself, right after the head, so the test
  // needs no particular number, only a nonzero one whose strerror text follows it.
  const int err = std::atoi(r.text.c_str() + head.size());
  EXPECT_NE(err, 0);
  EXPECT_NE(r.text.find(std::string(". ErrorMessage: ") + std::strerror(err) + " - Native error: 30370"),
            std::string::npos)
      << r.text;
  EXPECT_EQ(s.GetSize(), 100);
}

TEST(FileStream, TemporaryFiles) {
  const std::string a = CreateTempFileName(), b = CreateTempFileName();
  EXPECT_NE(a, b);
  // Each name comes with an empty file already created and open to its owner alone, so the loop
  // has to remove both.
  for (const auto& name : {a, b}) {
    const std::filesystem::path p(name);
    EXPECT_EQ(p.parent_path(), std::filesystem::path(TempFolderPath()));
    EXPECT_EQ(p.filename().string().rfind("ACR", 0), 0u) << name;
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    std::filesystem::remove(p);
  }
  // The stream's temporary file has no name in the folder from the start; its name reaches
  // the open file while the stream lives.
  auto s = TACRFileStream::CreateTemporary();
  struct stat st;
  // A link count of 0 shows that no folder entry refers to the open file.
  ASSERT_EQ(::fstat(s->Handle(), &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  char target[4096] = {};
  // readlink adds no terminator; the zeroed array and the size less one keep target a valid
  // string.
  ASSERT_GT(::readlink(s->FileName().c_str(), target, sizeof target - 1), 0);
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(target).parent_path(), TempFolderPath()))
      << target;
  EXPECT_EQ(s->Write("q", 1), 1);
  // Opening the name again gives a separate read position, so the byte is read from the start
  // although s already stands after it.
  std::ifstream in(s->FileName(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "q");
}

TEST(FileStream, FileExistsEx) {
  TempDir dir;
  const auto path = dir.File("e.dat");
  WriteFile(path, Pattern(1));
  EXPECT_FALSE(FileExistsEx("", u""));
  EXPECT_TRUE(FileExistsEx(path, u""));
  EXPECT_FALSE(FileExistsEx(dir.File("none"), u""));
  EXPECT_FALSE(FileExistsEx(dir.File(""), u""));  // a folder
  // The wide name wins when given.
  EXPECT_FALSE(FileExistsEx(path, std::filesystem::path(dir.File("none")).u16string()));
}

TEST(CheckedStreamRoutines, RaiseTheCallersCode) {
  TempDir dir;
  const auto path = dir.File("c.dat");
  WriteFile(path, Pattern(10));
  TACRFileStream s(path, 0);
  uint8_t buf[8];
  s.SetPosition(6);
  // From position 6 only 4 of the 8 bytes are left. The message gives the position before the
  // read, not the 10 where it ended.
  EXPECT_EQ(RaisedBy([&] { ReadStreamChecked(buf, 8, s, 12345); }).text,
            "Cannot read from stream. Position = 6, Stream size = 10, Block size = 8, Bytes Read = 4"
            " - Native error: 12345");
  // From 2, a read of 8 ends exactly at the size of 10, which still counts as complete. It leaves
  // the position at 10, which the failed write below reports.
  s.SetPosition(2);
  EXPECT_EQ(RaisedBy([&] { ReadStreamChecked(buf, 8, s, 1); }).code, 0);
  EXPECT_EQ(RaisedBy([&] { WriteStreamChecked(buf, 3, s, 777); }).text,
            "Cannot write to stream. Position = 10, Stream size = 10, Block size = 3, Bytes Write = 0"
            " - Native error: 00777");
  // The error code comes before the position here, whereas the read and write routines take it
  // last.
  EXPECT_EQ(RaisedBy([&] { SeekStreamChecked(s, 10, 4); }).code, 0);
  EXPECT_EQ(s.GetPosition(), 4);
  EXPECT_EQ(RaisedBy([&] { SeekStreamChecked(s, 10555, -1); }).text,
            "Cannot set stream position to -1. Position = 4, Size = 10 - Native error: 10555");
}

}  // namespace
