#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Encoding.h"
#include "platform/IniFile.h"
#include "platform/TextFile.h"

namespace {

using platform::IniFile;

IniFile Parse(std::string_view text) {
  IniFile ini;
  ini.SetText(text);
  return ini;
}

TEST(IniFile, ReadsKeysIgnoringCaseAndSplitsAtFirstEquals) {
  IniFile ini = Parse(
      "; comment\r\n"
      "[Web1]\r\n"
      "Url=bbs.example.com\r\n"
      "Title=<title>(.*)=(.*)</title>\r\n"
      "  Encoding = 1  \r\n"
      "url=second wins never\r\n"
      "[web2]\n"
      "Url=other\n");
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Web1", "web2"}));
  EXPECT_EQ(ini.ReadString("WEB1", "URL", "?"), "bbs.example.com");
  EXPECT_EQ(ini.ReadString("Web1", "Title", ""), "<title>(.*)=(.*)</title>");
  EXPECT_EQ(ini.ReadInteger("Web1", "Encoding", 0), 1);
  EXPECT_EQ(ini.ReadString("Web2", "Url", ""), "other");
  EXPECT_EQ(ini.ReadString("Web3", "Url", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("Web1", "Missing", "dflt"), "dflt");
  EXPECT_TRUE(ini.SectionExists("WEB2"));
  EXPECT_FALSE(ini.SectionExists("Web3"));
  EXPECT_TRUE(ini.ValueExists("Web1", "encoding"));
}

TEST(IniFile, IntegerAndBoolTable) {
  struct Case {
    const char* value;
    int32_t expected;  // with default -7
  } cases[] = {
      {"12", 12},         {" -3 ", -3},      {"$1F", 31}, {"0x10", 16},
      {"abc", -7},        {"", -7},          {"12a", -7}, {"2147483647", 2147483647},
      {"2147483648", -7}, {"$FFFFFFFF", -1},
  };
  for (const auto& c : cases) {
    IniFile ini = Parse(std::string("[S]\nK=") + c.value + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "K", -7), c.expected) << c.value;
  }
  IniFile ini = Parse("[S]\nA=1\nB=0\nC=yes\n");
  EXPECT_TRUE(ini.ReadBool("S", "A", false));
  EXPECT_FALSE(ini.ReadBool("S", "B", true));
  EXPECT_TRUE(ini.ReadBool("S", "C", true));  // not a number: the default
  EXPECT_FALSE(ini.ReadBool("S", "Z", false));
}

TEST(IniFile, WritesInPlaceAndKeepsOrderAndComments) {
  IniFile ini = Parse("[General]\r\n; keep me\r\nWidth=800\r\nHeight=600\r\n\r\n[Other]\r\nX=1\r\n");
  ini.WriteInteger("general", "WIDTH", 1024);
  ini.WriteString("General", "Name", "论坛");
  ini.WriteBool("New", "Flag", true);
  EXPECT_EQ(ini.Text(),
            "[General]\r\n; keep me\r\nWidth=1024\r\nHeight=600\r\nName=论坛\r\n\r\n"
            "[Other]\r\nX=1\r\n[New]\r\nFlag=1\r\n");
  ini.DeleteKey("General", "height");
  ini.EraseSection("other");
  EXPECT_EQ(ini.Keys("General"), (std::vector<std::string>{"Width", "Name"}));
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"General", "New"}));
}

TEST(IniFile, LineBreakInValueCannotAddEntries) {
  IniFile ini;
  ini.WriteString("Info", "Title", "a\r\nUrl=evil");
  IniFile again = Parse(ini.Text());
  EXPECT_EQ(again.ReadString("Info", "Title", ""), "a  Url=evil");
  EXPECT_FALSE(again.ValueExists("Info", "Url"));
}

TEST(IniFile, SaveAndLoadGbkAndUtf8) {
  auto dir = std::filesystem::temp_directory_path() / ("quellin-ini-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string gbkPath = (dir / "gbk.ini").string();
  ASSERT_TRUE(platform::WriteFileAtomic(gbkPath, platform::Utf8ToGbk("[Info]\r\nTitle=中文标题\r\n")));
  IniFile ini;
  ASSERT_TRUE(ini.Load(gbkPath));
  EXPECT_EQ(ini.ReadString("Info", "Title", ""), "中文标题");
  std::string outPath = (dir / "out.ini").string();
  ASSERT_TRUE(ini.Save(outPath));
  EXPECT_EQ(*platform::ReadFileBytes(outPath), "[Info]\r\nTitle=中文标题\r\n");  // written as UTF-8
  EXPECT_FALSE(ini.Load((dir / "missing.ini").string()));
  EXPECT_TRUE(ini.Sections().empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
