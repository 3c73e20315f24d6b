/*
 * Checks the shared forum helpers: site expressions that cut matches out of a text, hex coding, a
 * keyed scrambling stored as hex, and small functions for picture extensions, folder paths and
 * proxy settings. The scrambling tests lean on the hex functions, using HexToStr to look at the
 * bytes behind the stored text. Most tests walk a table of inputs and expected results, and none
 * depends on another having run.
 */
#include <gtest/gtest.h>

#include "forum/Common.h"
#include "forum/SiteExpr.h"

namespace {

// A site's "delete" expression cuts every match out of a text, none, one or
// several, wherever they stand; a pattern that looks behind reads the text as
// it was.
TEST(SiteExpr, DeleteCutsEveryMatch) {
  // The table shows that .* takes the shortest match and that case is ignored. A longest match
  // would turn "a<s>1</s>b<s>2</s>c" into "ac" and lose the b.
  const forum::TSiteExpr sig = forum::CompileSiteExpr("Del", "<s>.*</s>");
  // In "abbab" the first and last b follow an a and are cut. The middle one follows a b in the
  // text as it was and stays, although it stands next to an a after the first cut, so the result
  // is "aba".
  const forum::TSiteExpr behind = forum::CompileSiteExpr("Del", "(?<=a)b");
  struct Case {
    const forum::TSiteExpr* e;
    const char* text;
    const char* expected;
  } cases[] = {
      {&sig, "no mark", "no mark"},
      {&sig, "text<s>sig</s>", "text"},
      {&sig, "<s>sig</s>text", "text"},
      {&sig, "a<s>1</s>b<s>2</s>c", "abc"},
      {&sig, "<s>1</s><s>2</s><S>3</S>d", "d"},
      {&sig, "a<s>1</s>b<s>2</s>c<s>3</s>", "abc"},
      {&behind, "abab", "aa"},
      {&behind, "abbab", "aba"},
      {&behind, "ab", "a"},
  };
  for (const auto& c : cases) {
    forum::TExprRunner rx(nullptr);
    EXPECT_EQ(rx.Delete(*c.e, c.text), c.expected) << c.text;
    std::string text = c.text;
    // Delete returns a new text and DeleteFrom changes its argument; both must agree on the same
    // input.
    rx.DeleteFrom(*c.e, text);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(HexText, DecodeTable) {
  struct Case {
    const char* hex;
    // A std::string, because the last case holds a zero byte that would end a C string.
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"41", "A"},
      {"4142434", "ABC"},  // a trailing odd digit is ignored
      {"e8AE BA\r\n e5", "\xE8\xAE\xBA\xE5"},
      {"00ff", std::string("\0\xFF", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(forum::HexToStr(c.hex), c.bytes) << c.hex;
}

TEST(HexText, RejectsNonHexWithItsOffset) {
  // A 0x prefix and a separator other than white space are refused, and so is a byte above 127.
  for (const char* bad : {"4G", "41-42", "0x41", "4\x80"}) {
    EXPECT_THROW(forum::HexToStr(bad), forum::EHexText) << bad;
  }
  try {
    forum::HexToStr("41 4Z");
    FAIL();
  } catch (const forum::EHexText& e) {
    // The offset counts from zero and includes the blank: in "41 4Z" the Z stands at 4.
    EXPECT_NE(std::string(e.what()).find("offset 4"), std::string::npos) << e.what();
  }
}

TEST(HexText, RoundTripsEveryByte) {
  std::string all;
  // All 256 byte values go through, so zero and the bytes that are negative as a signed char are
  // covered.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(forum::StrToHex("\x01\xAB"), "01AB");
  EXPECT_EQ(forum::HexToStr(forum::StrToHex(all, 16)), all);
  EXPECT_EQ(forum::HexDigitValue('f'), 15);
  EXPECT_EQ(forum::HexDigitValue('G'), -1);
}

TEST(PatternScramble, RoundTripsAndHidesText) {
  const std::string plain = "[Web1]\r\nUrl=bbs.example.com\r\nTitle=<title>(.*)</title>\r\n标题=论坛\r\n";
  std::string stored = forum::EncodeString(plain, forum::kPatternsKey);
  // The stored form holds just upper-case hex digits and line breaks, even though the plain text
  // has Chinese characters. HexToStr skips the breaks, and one stored byte answers to each plain
  // byte.
  EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF\r\n"), std::string::npos);
  EXPECT_EQ(forum::HexToStr(stored).size(), plain.size());
  EXPECT_EQ(forum::HexToStr(stored).find("Web1"), std::string::npos);
  EXPECT_EQ(forum::DecodeString(stored, forum::kPatternsKey), plain);
  // A key that is off by one raises nothing but gives a different text, so a caller cannot rely on
  // an exception to notice a wrong key.
  EXPECT_NE(forum::DecodeString(stored, forum::kPatternsKey + 1), plain);
  // Equal plain lines do not give equal stored runs (the bytes are chained).
  std::string twice = forum::HexToStr(forum::EncodeString("abcdabcd", 7));
  EXPECT_NE(twice.substr(0, 4), twice.substr(4, 4));
  EXPECT_THROW(forum::DecodeString("zz", forum::kPatternsKey), forum::EHexText);
}

TEST(Common, PictureExt) {
  struct Case {
    const char* text;
    const char* ext;
  } cases[] = {
      {"http://h/p.PNG?x", ".png"},
      {"http://h/show.php?id=3", ".jpg"},
      {"a.gif.png", ".gif"},
      {"x.png y.JPG", ".jpg"},
      {"", ".jpg"},
  };
  // Position alone does not decide: "a.gif.png" gives the first extension and "x.png y.JPG" the
  // second. The result is in lower case, and .jpg is the answer when nothing is recognised.
  for (const auto& c : cases) EXPECT_EQ(forum::PictureExt(c.text), c.ext) << c.text;
}

TEST(Common, FileFolderPath) {
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/d/Data/20240101.dat", "/d/Data/20240101/"},
      {"/d/v1.2/file", "/d/v1.2/file/"},  // a dot in a folder name is not an extension
      {"/d/a.b.c", "/d/a.b/"},
      {"name.dat", "name/"},
  };
  // Only the last extension goes, so "/d/a.b.c" becomes "/d/a.b/", and a slash is added at the
  // end.
  for (const auto& c : cases) EXPECT_EQ(forum::FileFolderPath(c.path), c.folder) << c.path;
}

TEST(Common, SetupHttpProxyByType) {
  forum::TMyProxySettings s;
  s.ProxyServer = "proxy.local";
  s.ProxyPort = 3128;
  s.ProxyUsername = "user";
  s.ProxyPassword = "pw";
  s.UserAgent = "Agent/1";
  // Type 0 still sets the proxy, to none, while the unknown type 7 leaves SetProxy false. A caller
  // has to look at SetProxy and not just at the kind to tell the two apart.
  struct Case {
    uint8_t type;
    bool setProxy;
    forum::THttpProxyKind kind;
    const char* server;
  } cases[] = {
      {0, true, forum::THttpProxyKind::hpkNone, ""},
      {1, true, forum::THttpProxyKind::hpkHttp, "proxy.local"},
      {2, true, forum::THttpProxyKind::hpkSocks5, "proxy.local"},
      {7, false, forum::THttpProxyKind::hpkNone, ""},
  };
  for (const auto& c : cases) {
    s.ProxyType = c.type;
    auto setup = forum::SetupHttpProxy(s);
    EXPECT_EQ(setup.UserAgent, "Agent/1");
    EXPECT_TRUE(setup.FollowRedirects && setup.HandleCookies);
    EXPECT_EQ(setup.SetProxy, c.setProxy) << int(c.type);
    EXPECT_EQ(setup.ProxyKind, c.kind) << int(c.type);
    EXPECT_EQ(setup.ProxyServer, c.server) << int(c.type);
    // The credentials are passed on just for the two types that use a proxy, although the settings
    // hold them throughout.
    EXPECT_EQ(setup.ProxyUsername, c.type == 1 || c.type == 2 ? "user" : "") << int(c.type);
  }
  s.ProxyType = 1;
  s.ProxyUsername.clear();
  auto anonymous = forum::SetupHttpProxy(s);
  EXPECT_EQ(anonymous.ProxyPort, 3128);
  // Without a user name the password is dropped too, even though the settings still contain "pw".
  EXPECT_TRUE(anonymous.ProxyUsername.empty() && anonymous.ProxyPassword.empty());
}

}  // namespace
