/*
 * Checks how a reply filter is read from tagged text, applied to a reply and written back. The
 * loading cases compare its lists and word count with fixture files or inline text. The decision
 * cases fill the lists by hand and pass a mutable string to IsFiltered, which can shorten the
 * reply as well as give a verdict, so both results are compared. The save case joins the two
 * halves by loading a written file into a second filter.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "forum/Filter.h"
#include "platform/TextFile.h"

namespace {

const std::string kDir = std::string(QUELLIN_TEST_DATA_DIR) + "/forum/filter/";

TEST(Filter, LoadsUtf8AndGbkFilesAlike) {
  for (const char* name : {"Filter-utf8.txt", "Filter-gbk.txt"}) {
    forum::TFilter f;
    ASSERT_TRUE(f.LoadFilter(kDir + name)) << name;
    // Blanks around a list entry are part of it and stay, unlike those around the number below.
    EXPECT_EQ(f.AuthorBlackList, (std::vector<std::string>{"Spammer", " 带空格 "})) << name;
    EXPECT_EQ(f.WordCount, 12) << name;  // blanks around the number
    EXPECT_EQ(f.TopicEqual, (std::vector<std::string>{"顶", "UP"})) << name;
    EXPECT_EQ(f.TopicInclude, (std::vector<std::string>{"广告.*联系"})) << name;
    EXPECT_EQ(f.DeleteString, (std::vector<std::string>{"<script.*</script>", "<font color=red>"})) << name;
  }
}

TEST(Filter, LoadingIsAllOrNothing) {
  forum::TFilter f;
  ASSERT_TRUE(f.LoadFilter(kDir + "Filter-utf8.txt"));
  // Copied after a good load, so a failed one that had already replaced some lists would differ
  // from it.
  forum::TFilter before = f;
  EXPECT_FALSE(f.LoadFilter(kDir + "Filter-no-include.txt"));
  EXPECT_FALSE(f.LoadFilter(kDir + "missing.txt"));
  EXPECT_EQ(f.AuthorBlackList, before.AuthorBlackList);
  EXPECT_EQ(f.DeleteString, before.DeleteString);
  EXPECT_EQ(f.TopicEqual, before.TopicEqual);
  EXPECT_EQ(f.WordCount, 12);
}

TEST(Filter, WordCountSectionTable) {
  struct Case {
    const char* section;
    int32_t expected;  // WordCount was 5 before loading
  } cases[] = {
      {"<Topic Word Count> 12 </Topic Word Count>", 12},
      {"<Topic Word Count>abc</Topic Word Count>", 0},
      {"", 5},  // missing: unchanged
  };
  for (const auto& c : cases) {
    forum::TFilter f;
    // 5 differs from both 12 and 0, which tells a value left alone from one set by an unreadable
    // number.
    f.WordCount = 5;
    std::string text = std::string("<Author BlackList></Author BlackList><Topic Equal></Topic Equal>") +
                       "<Topic Include></Topic Include><Delete String></Delete String>" + c.section;
    ASSERT_TRUE(f.LoadFilterText(text));
    EXPECT_EQ(f.WordCount, c.expected) << c.section;
  }
}

// The author is tested first, then deletion, length, equality and inclusion. Length counts a
// Chinese character as two bytes and leaves out markup and blanks: four characters give 8, below
// 10, and are hidden, while five give 10 and stay.
TEST(Filter, DecisionsInOrder) {
  forum::TFilter f;
  f.AuthorBlackList = {"Spammer"};
  f.DeleteString = {"<script.*</script>", "广告"};
  f.TopicEqual = {"顶", "up"};
  f.TopicInclude = {"联系.*电话", "广告"};
  f.WordCount = 10;
  struct Case {
    const char* why;
    const char* author;
    std::string text;
    bool hidden;
    std::string textAfter;
  } cases[] = {
      {"black-listed, any case, text untouched", "SPAMMER", "长长长长长<script>x</script>", true,
       "长长长长长<script>x</script>"},
      {"four characters are eight bytes", "a", "<br>一二三四<br>　", true, "<br>一二三四<br>　"},
      {"five characters are ten bytes", "a", "一二三四五", false, "一二三四五"},
      {"delete runs before the length rule", "a", "一二三四五<script>s</script>", false, "一二三四五"},
      {"equal after reduction, padded to length", "a", "<br>顶<br>", true, "<br>顶<br>"},
      {"equal ignores ASCII case", "a", "UP", true, "UP"},
      {"include matches the text after deletion", "a", "请联系我的电话号码吧", true, "请联系我的电话号码吧"},
      {"include never sees deleted fragments", "a", "这是广告内容很长很长的", false, "这是内容很长很长的"},
      {"ordinary reply", "b", "一条正常的回复内容", false, "一条正常的回复内容"},
  };
  for (auto& c : cases) {
    forum::TFilter g = f;
    // 顶 counts as two bytes, so the length rule would hide it before equality was tried. The
    // label's first word switches that rule off.
    if (std::string(c.why).rfind("equal", 0) == 0) g.WordCount = 0;
    std::string text = c.text;
    EXPECT_EQ(g.IsFiltered(c.author, text), c.hidden) << c.why;
    EXPECT_EQ(text, c.textAfter) << c.why;
  }
}

TEST(Filter, EmptyFilterHidesNothing) {
  forum::TFilter f;
  std::string text = "<br>";
  EXPECT_FALSE(f.IsFiltered("", text));
  EXPECT_EQ(text, "<br>");
}

TEST(Filter, InvalidExpressionNeverMatches) {
  forum::TFilter f;
  f.TopicInclude = {"(unclosed"};
  f.DeleteString = {"[bad"};
  // The reply holds both broken expressions literally, so falling back to plain text search would
  // fail here too.
  std::string text = "(unclosed [bad";
  EXPECT_FALSE(f.IsFiltered("a", text));
  EXPECT_EQ(text, "(unclosed [bad");
}

TEST(Filter, SaveWritesTheTagFormatAndLoadsBack) {
  forum::TFilter f;
  f.AuthorBlackList = {"甲", "  "};
  f.WordCount = 7;
  f.TopicInclude = {"a.*b"};
  // Each entry ends with CRLF, while an empty list puts its closing tag right after the opening
  // one.
  EXPECT_EQ(f.FilterText(),
            "<Author BlackList>甲\r\n  \r\n</Author BlackList>\r\n"
            "<Topic Word Count>7</Topic Word Count>\r\n"
            "<Topic Equal></Topic Equal>\r\n"
            "<Topic Include>a.*b\r\n</Topic Include>\r\n"
            "<Delete String></Delete String>\r\n");
  // The process id keeps test runs at the same time from sharing a file.
  auto path =
      std::filesystem::temp_directory_path() / ("quellin-filter-" + std::to_string(::getpid()) + ".txt");
  ASSERT_TRUE(f.SaveFilter(path.string()));
  forum::TFilter g;
  ASSERT_TRUE(g.LoadFilter(path.string()));
  EXPECT_EQ(g.AuthorBlackList, (std::vector<std::string>{"甲"}));  // the blank entry is gone
  EXPECT_EQ(g.WordCount, 7);
  EXPECT_EQ(g.TopicInclude, f.TopicInclude);
  EXPECT_TRUE(g.TopicEqual.empty() && g.DeleteString.empty());
  std::filesystem::remove(path);
}

}  // namespace
