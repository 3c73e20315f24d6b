// The charset a page declares: header first, else a <meta> in its head.
#include <gtest/gtest.h>

#include "platform/PageCharset.h"

namespace {

TEST(PageCharset, ContentTypeHeader) {
  struct Case {
    const char* header;
    const char* charset;
  } cases[] = {
      {"text/html; charset=gbk", "gbk"},
      {"text/html;charset=\"UTF-8\"", "UTF-8"},
      {"text/html; Charset = big5 ; foo=bar", "big5"},
      {"text/html", ""},
      {"", ""},
      {"text/html; charset=", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::CharsetFromContentType(c.header), c.charset) << c.header;
}

TEST(PageCharset, MetaInTheHead) {
  struct Case {
    std::string html;
    const char* charset;
  } cases[] = {
      {"<html><head><meta charset=\"gb2312\"><title>x</title></head>", "gb2312"},
      {"<HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=GBK\" /></HEAD>", "GBK"},
      {"<head><meta name=\"keywords\" content=\"a\"><meta charset='windows-1251'></head>", "windows-1251"},
      // Only the head counts: a meta in the body or after the head is text.
      {"<head><title>x</title></head><body><meta charset=\"big5\"></body>", ""},
      {"<head><title>charset=gbk</title></head>", ""},
      {"<head><meta charset=\"gbk\"", ""},  // the tag never closes
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::CharsetFromHtmlHead(c.html), c.charset) << c.html;
}

TEST(PageCharset, HeaderWinsOverTheHead) {
  const std::string html = "<head><meta charset=\"utf-8\"></head>";
  EXPECT_EQ(platform::DeclaredCharset("text/html; charset=gbk", html), "gbk");
  EXPECT_EQ(platform::DeclaredCharset("text/html", html), "utf-8");
  EXPECT_EQ(platform::DeclaredCharset("", "<p>none</p>"), "");
}

}  // namespace
