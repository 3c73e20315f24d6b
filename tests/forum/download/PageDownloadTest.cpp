#include <gtest/gtest.h>

#include "forum/PageDownload.h"

namespace {

using platform::HttpProxyKind;

TEST(PageDownloadTest, ProxySettingsReachTheClient) {
  struct Case {
    uint8_t type;
    const char* user;
    HttpProxyKind kind;
  } cases[] = {
      {0, "", HttpProxyKind::kNone},   {1, "", HttpProxyKind::kHttp},      {1, "bob", HttpProxyKind::kHttp},
      {2, "", HttpProxyKind::kSocks5}, {2, "bob", HttpProxyKind::kSocks5},
  };
  for (const auto& c : cases) {
    forum::TMyProxySettings s;
    s.ProxyType = c.type;
    s.ProxyServer = "proxy.local";
    s.ProxyPort = 1080;
    s.ProxyUsername = c.user;
    s.ProxyPassword = "pw";
    s.UserAgent = "Agent/1";
    platform::HttpClient http;
    forum::ApplyHttpSetup(forum::SetupHttpProxy(s), http);
    const auto& o = http.Options();
    EXPECT_EQ(o.userAgent, "Agent/1");
    EXPECT_TRUE(o.followRedirects);
    EXPECT_TRUE(o.keepCookies);
    EXPECT_EQ(o.proxy.kind, c.kind) << int(c.type);
    if (c.kind != HttpProxyKind::kNone) {
      EXPECT_EQ(o.proxy.host, "proxy.local");
      EXPECT_EQ(o.proxy.port, 1080);
      EXPECT_EQ(o.proxy.user, c.user);
    } else {
      EXPECT_EQ(o.proxy.host, "");
      EXPECT_EQ(o.proxy.user, "");
    }
  }
}

TEST(PageDownloadTest, AnUnknownProxyTypeLeavesTheProxyAlone) {
  platform::HttpClient http;
  platform::HttpOptions o;
  o.proxy = {HttpProxyKind::kHttp, "kept", 3128, "", ""};
  http.SetOptions(o);
  forum::TMyProxySettings s;
  s.ProxyType = 7;
  s.ProxyServer = "other";
  forum::ApplyHttpSetup(forum::SetupHttpProxy(s), http);
  EXPECT_EQ(http.Options().proxy.kind, HttpProxyKind::kHttp);
  EXPECT_EQ(http.Options().proxy.host, "kept");
  EXPECT_EQ(http.Options().userAgent, s.UserAgent);
}

TEST(PageDownloadTest, PageTextBecomesUtf8) {
  // "中文" in GBK, and in UTF-8 with stray bytes that are no UTF-8: read as
  // windows-1252, as the forum wrote them before it moved to UTF-8.
  EXPECT_EQ(forum::PageTextToUtf8("\xD6\xD0\xCE\xC4<b>", 0), "中文<b>");
  EXPECT_EQ(forum::PageTextToUtf8("中文<b>", 1), "中文<b>");
  EXPECT_EQ(forum::PageTextToUtf8("a\xFF"
                                  "b\xE4\xB8",
                                  1),
            "aÿbä¸");
}

// The page's own charset wins over the site's encoding: header first, then
// the head; the site's encoding only when the page declares none it can use.
TEST(PageDownloadTest, PageDecodesByTheCharsetItDeclares) {
  const std::string gbkHead = "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\"></head>";
  // `known`: the text comes known valid UTF-8 (the GBK and UTF-8 decoders
  // check what they write), so the parser need not check it again.
  struct Case {
    std::string body;
    const char* contentType;
    int32_t encoding;
    std::string utf8;
    bool known;
  } cases[] = {
      {"\xD6\xD0\xCE\xC4", "text/html; charset=GBK", 1, "中文", true},  // GBK page, UTF-8 site
      {gbkHead + "\xD6\xD0", "text/html", 1, gbkHead + "中", true},     // declared in its head
      {"中文\xFF", "text/html; charset=utf-8", 0, "中文ÿ", true},       // UTF-8 page, GBK site
      // Declared UTF-8 in its head, with old posts' windows-1252 quotes.
      {"<meta charset=\"utf-8\"><p>\x93Qu\xE9"
       "bec\x94",
       "text/html", 0, "<meta charset=\"utf-8\"><p>“Québec”", true},
      {"\xA4\xA4\xA4\xE5", "text/html; charset=big5", 0, "中文", false},
      {"\xD2\xE5\xEC\xE0", "text/html; charset=windows-1251", 1, "Тема", false},
      {"\xD6\xD0", "text/html; charset=x-unknown", 0, "中", true},  // unknown: the site's
      {"\xD6\xD0", "", 0, "中", true},                              // none: the site's
      {"a\xFF", "", 1, "aÿ", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(forum::PageTextToUtf8(c.body, c.contentType, c.encoding), c.utf8) << c.contentType;
    const platform::Utf8Text text = forum::DecodePageText(c.body, c.contentType, c.encoding);
    EXPECT_EQ(text.bytes, c.utf8) << c.contentType;
    EXPECT_EQ(text.valid, c.known) << c.contentType;
  }
}

}  // namespace
