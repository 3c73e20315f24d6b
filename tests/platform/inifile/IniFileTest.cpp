/*
 * Checks IniFile as text in and text out: SetText or Load parses, the Read methods look up values
 * with a default, the Write and delete methods edit in place, and Text or Save gives the result.
 * Several tests parse the produced text again, because a writing mistake may only show on the next
 * read. The last test feeds mutated text through the same path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "../../support/FuzzDriver.h"
#include "platform/Encoding.h"
#include "platform/IniFile.h"
#include "platform/TextFile.h"

namespace {

using platform::IniFile;

// Returns a file parsed from literal text, so that a test can state its input in one expression.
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
  // Lookups ignore case, but names are listed as spelled in the text and in its order.
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Web1", "web2"}));
  // The section also holds a later "url" key; with case ignored it is a duplicate, and the first
  // one wins.
  EXPECT_EQ(ini.ReadString("WEB1", "URL", "?"), "bbs.example.com");
  // The value contains "=" itself, so only the first one on the line may split key from value.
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
    // No row holds -7 as its value, so this result can only mean that the default was used.
    int32_t expected;  // with default -7
  } cases[] = {
      {"12", 12},
      {" -3 ", -3},
      {"$1F", 31},
      {"0x10", 16},
      {"abc", -7},
      {"", -7},
      {"12a", -7},
      {"2147483647", 2147483647},
      {"2147483648", -7},
      {"$FFFFFFFF", -1},
      // One sign at most, and the value must fit: anything else counts as not given.
      {"--5", -7},
      {"+-1", -7},
      {"-+1", -7},
      {"--9223372036854775808", -7},
      {"-0x-8000000000000000", -7},
      {"-9223372036854775808", -7},
      {"-2147483648", INT32_MIN},
      {"-2147483649", -7},
      {"-0x80000000", INT32_MIN},
      {"$100000000", -7},
      {"18446744073709551616", -7},
  };
  for (const auto& c : cases) {
    IniFile ini = Parse(std::string("[S]\nK=") + c.value + "\n");
    // Hex may fill all 32 bits and is taken as a bit pattern, so $FFFFFFFF gives -1, while
    // $100000000 needs a 33rd bit and yields the default. Decimal must fit the signed range:
    // 2147483648 is already too large.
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
  // Found despite the different case; only the value changes, and the key keeps its spelling
  // "Width".
  ini.WriteInteger("general", "WIDTH", 1024);
  // A new key goes after the section's last entry, before the blank line that separates it from
  // [Other]. A new section is added at the end of the text.
  ini.WriteString("General", "Name", "论坛");
  ini.WriteBool("New", "Flag", true);
  EXPECT_EQ(ini.Text(),
            "[General]\r\n; keep me\r\nWidth=1024\r\nHeight=600\r\nName=论坛\r\n\r\n"
            "[Other]\r\nX=1\r\n[New]\r\nFlag=1\r\n");
  ini.DeleteKey("General", "height");
  ini.EraseSection("other");
  // The comment line is still in the section but does not count as a key.
  EXPECT_EQ(ini.Keys("General"), (std::vector<std::string>{"Width", "Name"}));
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"General", "New"}));
}

TEST(IniFile, LineBreakInValueCannotAddEntries) {
  IniFile ini;
  // Carriage return and line feed each become a space, hence the two spaces expected below.
  // Written as they are, they would start a new line that reads back as a Url key.
  ini.WriteString("Info", "Title", "a\r\nUrl=evil");
  IniFile again = Parse(ini.Text());
  EXPECT_EQ(again.ReadString("Info", "Title", ""), "a  Url=evil");
  EXPECT_FALSE(again.ValueExists("Info", "Url"));
}

TEST(IniFile, SaveAndLoadGbkAndUtf8) {
  // The process id keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("quellin-ini-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string gbkPath = (dir / "gbk.ini").string();
  // The file holds GBK bytes and Load is given only the path, so it has to recognise the encoding
  // itself.
  ASSERT_TRUE(platform::WriteFileAtomic(gbkPath, platform::Utf8ToGbk("[Info]\r\nTitle=中文标题\r\n")));
  IniFile ini;
  ASSERT_TRUE(ini.Load(gbkPath));
  EXPECT_EQ(ini.ReadString("Info", "Title", ""), "中文标题");
  std::string outPath = (dir / "out.ini").string();
  ASSERT_TRUE(ini.Save(outPath));
  EXPECT_EQ(*platform::ReadFileBytes(outPath), "[Info]\r\nTitle=中文标题\r\n");  // written as UTF-8
  EXPECT_FALSE(ini.Load((dir / "missing.ini").string()));
  // A failed Load leaves the object empty: the [Info] section read before is gone.
  EXPECT_TRUE(ini.Sections().empty());
  std::filesystem::remove_all(dir);
}

// Mutated INI text (as our writer produces it) is read without any exception escaping;
// every value reads as a string and as an integer in range or the default.
TEST(IniFile, FuzzedTextReadsWithoutErrors) {
  IniFile written;
  written.WriteString("Web1", "Url", "bbs.example.com/forum");
  written.WriteInteger("Web1", "Encoding", 1);
  // Spelled as a subtraction because 2147483648 does not fit an int, so its negation would have a
  // wider type.
  written.WriteInteger("Web1", "ListCountOrder", -2147483647 - 1);
  written.WriteString("Web2", "Title", "<title>(.*)</title> \xe6\xa0\x87\xe9\xa2\x98");
  written.WriteBool("Options", "DebugMode", true);
  const std::string text = written.Text();
  quellin::fuzz::Loop<quellin::fuzz::NothingAllowed>(
      {quellin::fuzz::Bytes(text.begin(), text.end())},
      [](const quellin::fuzz::Bytes& in) {
        IniFile ini;
        // The length is passed explicitly, so a zero byte in the mutated input does not cut the
        // text short.
        ini.SetText(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
        for (const std::string& section : ini.Sections()) {
          for (const std::string& key : ini.Keys(section)) {
            ini.ReadString(section, key, "");
            int32_t v = ini.ReadInteger(section, key, 77);
            int32_t parsed = 0;
            // ParseIniInteger serves as the reference: where it rejects the string, ReadInteger
            // must have returned the default 77.
            if (!platform::ParseIniInteger(ini.ReadString(section, key, ""), parsed)) { ASSERT_EQ(v, 77); }
          }
        }
        // Whatever was accepted must survive a round trip: the text given back parses to the same
        // sections in the same order.
        IniFile again;
        again.SetText(ini.Text());
        ASSERT_EQ(again.Sections(), ini.Sections());
      },
      3000);
}

}  // namespace
