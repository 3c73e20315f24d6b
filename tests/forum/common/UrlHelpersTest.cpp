#include <gtest/gtest.h>

#include <string>

#include "forum/UrlHelpers.h"

namespace {

TEST(UrlHelpers, RootAndFolder) {
  struct Case {
    const char* url;
    const char* root;
    const char* folder;
  } cases[] = {
      {"http://host/dir/page.php?id=1", "http://host", "http://host/dir/"},
      {"http://host", "http://host", "http://host/"},
      {"http://host?x=1", "http://host", "http://host/"},
      {"https://host/a/b.php?u=/x/y", "https://host", "https://host/a/"},
      {"host/dir/x", "host/", "host/dir/"},
      {"nohost", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(forum::UrlRoot(c.url), c.root) << c.url;
    EXPECT_EQ(forum::UrlFolder(c.url), c.folder) << c.url;
  }
}

// A query or fragment ends the path wherever it starts: its slashes are not
// the path's, whatever byte of the URL it begins at.
TEST(UrlHelpers, TheQueryOrFragmentEndsThePathAtAnyPlace) {
  for (size_t k = 0; k < 40; ++k) {
    const std::string name = "http://host/a/" + std::string(k, 'x');
    for (const char* rest : {"?u=/q/r", "#/q/r", "?u=1#/q"})
      EXPECT_EQ(forum::UrlFolder(name + rest), "http://host/a/") << name + rest;
    EXPECT_EQ(forum::UrlFolder(name + "/q/r"), name + "/q/");
    EXPECT_EQ(forum::AbsoluteUrl(name + "#/q/r", "b/./c"), "http://host/a/b/c") << k;
  }
}

TEST(UrlHelpers, AbsoluteUrlTable) {
  struct Case {
    const char* page;
    const char* link;
    const char* expected;
  } cases[] = {
      {"http://host/a/b.php?x=1", "/c.php", "http://host/c.php"},
      {"http://host/a/b.php?x=1", "c.php", "http://host/a/c.php"},
      {"http://host/a/b.php?x=1", "?y=2", "http://host/a/b.php?y=2"},
      {"http://host/a/b.php?x=1", "http://other/x", "http://other/x"},
      {"http://host/a/b.php?x=1", "show.php?a=1&amp;b=2", "http://host/a/show.php?a=1&b=2"},
      {"http://host/dir/show.php?tid=5&page=2", "?tid=5&page=3", "http://host/dir/show.php?tid=5&page=3"},
      // Where the script rule finds nothing, the link replaces the query.
      {"http://host/dir/", "?p=2", "http://host/dir/?p=2"},
      {"https://host/dir/show.php?tid=5", "?p=2", "https://host/dir/show.php?p=2"},
      {"https://host/a/b.php", "//cdn.host/x.jpg", "https://cdn.host/x.jpg"},
      {"http://host", "/x.php", "http://host/x.php"},
      {"http://host", "x.php", "http://host/x.php"},
      {"HTTP://Host/A/b.php?x", "?y", "HTTP://Host/A/b.php?y"},
      // "." and ".." segments resolve as a browser resolves them; the query is left alone.
      {"http://host/forum/viewforum.php?f=2", "./viewtopic.php?t=1&u=./x",
       "http://host/forum/viewtopic.php?t=1&u=./x"},
      {"http://host/a/b/c.php", "../d.php", "http://host/a/d.php"},
      {"http://host/a/b.php", "../../../d.php", "http://host/d.php"},
      {"http://host/a/b.php", "/x/./y/../z/", "http://host/x/z/"},
      {"http://host/a/b.php", "./", "http://host/a/"},
      {"http://host/a/b.php", "sub/..", "http://host/a/"},
      {"http://host/a/b.php", "..", "http://host/"},
      {"http://host/a/./b/c.php?x", "d.php", "http://host/a/b/d.php"},
      {"http://host/a/../b/c.php", "d.php?u=/./x", "http://host/b/d.php?u=/./x"},
      {"http://host/a/b.php", ".d/e.php", "http://host/a/.d/e.php"},
      // An empty link is the page itself, as a browser reads href="".
      {"http://host/a/b.php?x=1&y=2#p5", "", "http://host/a/b.php?x=1&y=2"},
      {"http://host/a/", "", "http://host/a/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(forum::AbsoluteUrl(c.page, c.link), c.expected) << c.page << " + " << c.link;
}

TEST(UrlHelpers, ImgSrcToAbsolute) {
  std::string tag = "<IMG SRC=\"pic/1.jpg\" border=0>";
  EXPECT_EQ(forum::ImgSrcToAbsolute(tag, "http://h/d/t.php"), "http://h/d/pic/1.jpg");
  EXPECT_EQ(tag, "pic/1.jpg");
  std::string unquoted = "<img src=pic/1.jpg>";
  EXPECT_EQ(forum::ImgSrcToAbsolute(unquoted, "http://h/d/t.php"), "");
  EXPECT_EQ(unquoted, "<img src=pic/1.jpg>");
}

TEST(UrlHelpers, AbsolutizeImages) {
  const std::string page = "http://h/d/t.php?id=1";
  struct Case {
    const char* html;
    const char* expected;
  } cases[] = {
      {"a<img src=\"1.jpg\">b<IMG alt=x src=\"/p/2.gif\">c",
       "a<img src=\"http://h/d/1.jpg\">b<IMG alt=x src=\"http://h/p/2.gif\">c"},
      // An unquoted source stays; the tags after it are still rewritten.
      {"<img src=1.jpg><img src=\"2.jpg\">", "<img src=1.jpg><img src=\"http://h/d/2.jpg\">"},
      // The same source twice, and a text that mentions it: each tag's own
      // source is rewritten, nothing else.
      {"see a.jpg <img src=\"a.jpg\"><img src=\"a.jpg\">",
       "see a.jpg <img src=\"http://h/d/a.jpg\"><img src=\"http://h/d/a.jpg\">"},
      {"<img src=\"x.jpg?a=1&amp;b=2\">", "<img src=\"http://h/d/x.jpg?a=1&b=2\">"},
      {"<img\r\nsrc=\"1.jpg\">", "<img\r\nsrc=\"1.jpg\">"},  // "<img " needs the blank
      {"<img src=\"\">", "<img src=\"\">"},
      {"no pictures", "no pictures"},
  };
  for (const auto& c : cases) EXPECT_EQ(forum::AbsolutizeImages(c.html, page), c.expected) << c.html;
}

}  // namespace

namespace {

TEST(UrlHelpers, DocumentBaseComesFromTheHeadOnly) {
  const std::string page = "https://a.example/f/t.html";
  struct Case {
    std::string html;
    std::string base;
  } cases[] = {
      {"<html><head><base href=\"https://a.example/\" /></head>", "https://a.example/"},
      {"<HEAD><BASE HREF='/forum/'></HEAD>", "https://a.example/forum/"},
      {"<head><title>x</title></head><body><base href=\"https://b.example/\"></body>", page},
      {"<head><base target=\"_blank\"></head>", page},
      {"", page},
  };
  for (const auto& c : cases) EXPECT_EQ(forum::DocumentBase(c.html, page), c.base) << c.html;
}

// Names and titles as engines write them: vBulletin on a Latin-1 board sends
// "Ren&#233;e", phpBB and XenForo "O&#039;Brien". The text stays HTML, so
// references to markup characters keep (or take) their named form.
TEST(UrlHelpers, DecodeCharRefsTable) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Ren&#233;e", "Renée"},
      {"O&#039;Brien", "O'Brien"},
      {"Jack&#39;s &#x4E2D;&#X6587;", "Jack's 中文"},
      {"&eacute;t&eacute;&nbsp;&middot;&hellip;", "été ·…"},
      {"Kwame &amp; Sons", "Kwame &amp; Sons"},
      {"&#38;&#60;b&#62;&#34;", "&amp;&lt;b&gt;&quot;"},
      {"&#128512;", "\xF0\x9F\x98\x80"},
      // Not references: left as written.
      {"AT&T & co; &bogus; &#; &#xZZ; &#0; &#55296; &#1114112; &#12345678901;",
       "AT&T & co; &bogus; &#; &#xZZ; &#0; &#55296; &#1114112; &#12345678901;"},
      {"trailing &", "trailing &"},
      {"&#233", "&#233"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(forum::DecodeCharRefs(c.in), c.out) << c.in;
}

}  // namespace
