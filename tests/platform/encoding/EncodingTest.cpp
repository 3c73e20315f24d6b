#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Encoding.h"
#include "platform/TextFile.h"

namespace {

const std::string kDir = std::string(QUELLIN_TEST_DATA_DIR) + "/platform/encoding/";

TEST(Encoding, RoundTripsChineseThroughGbk) {
  const std::string utf8 = "论坛 abc 浏览器　全角";
  std::string gbk = platform::Utf8ToGbk(utf8);
  EXPECT_EQ(gbk.substr(0, 4), "\xC2\xDB\xCC\xB3");  // 论坛
  EXPECT_EQ(platform::GbkToUtf8(gbk), utf8);
}

TEST(Encoding, CharactersOutsideGbkSurviveAsGb18030) {
  const std::string utf8 = "\xF0\x9F\x98\x80 €";  // emoji, euro sign
  EXPECT_EQ(platform::GbkToUtf8(platform::Utf8ToGbk(utf8)), utf8);
}

TEST(Encoding, InvalidInputIsReplacedNotDropped) {
  // A lead byte followed by a byte that cannot trail it.
  EXPECT_EQ(platform::GbkToUtf8("\x81 a"), "\xEF\xBF\xBD a");
  EXPECT_EQ(platform::GbkToUtf8("a\xC2"), "a\xEF\xBF\xBD");  // truncated at the end
  EXPECT_EQ(platform::Utf8ToGbk("a\xFF"
                                "b"),
            "a?b");
}

TEST(Encoding, GbkByteLength) {
  struct Case {
    std::string text;
    size_t bytes;
  } cases[] = {
      {"", 0}, {"abc", 3}, {"论坛", 4}, {"a论b", 4}, {"　", 2}, {"\xF0\x9F\x98\x80", 4}, {"x\xFFy", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::GbkByteLength(c.text), c.bytes) << c.text;
}

TEST(Encoding, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"论坛", true},
      {"\xC0\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},  // surrogate
      {"\xE8\xAE", false},      // truncated
      {"\xC2\xDB", false},      // GBK bytes of 论
      {"\xF4\x90\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(TextFile, ReadsUtf8AndGbkFilesAlike) {
  auto utf8 = platform::ReadTextFile(kDir + "sample-utf8.txt");
  auto gbk = platform::ReadTextFile(kDir + "sample-gbk.txt");
  ASSERT_TRUE(utf8 && gbk);
  EXPECT_EQ(*utf8, "[General]\r\nTitle=论坛浏览\r\n");
  EXPECT_EQ(*gbk, *utf8);
  EXPECT_FALSE(platform::ReadTextFile(kDir + "missing.txt"));
  EXPECT_FALSE(platform::ReadTextFile(kDir));  // a folder is not a text file
}

TEST(TextFile, DropsByteOrderMark) { EXPECT_EQ(platform::DecodeTextBytes("\xEF\xBB\xBFok"), "ok"); }

TEST(TextFile, AtomicWriteReplacesAndKeepsMode) {
  auto dir = std::filesystem::temp_directory_path() / ("quellin-textfile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "a.txt").string();
  ASSERT_TRUE(platform::WriteFileAtomic(path, "one"));
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(platform::WriteFileAtomic(path, "two"));
  EXPECT_EQ(*platform::ReadFileBytes(path), "two");
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
  EXPECT_FALSE(platform::WriteFileAtomic((dir / "no" / "b.txt").string(), "x"));
  std::filesystem::remove_all(dir);
}

}  // namespace
