#include <gtest/gtest.h>

#include <thread>

#include "platform/RegExpr.h"

namespace {

using platform::RegexMatch;
using platform::RegexOptions;
using platform::RegExpr;

TEST(RegExpr, ModifierTable) {
  struct Case {
    const char* pattern;
    RegexOptions options;
    const char* subject;
    const char* group1;  // nullptr: no match
  } cases[] = {
      {"<b>(.*)</b>", {}, "<b>one</b><b>two</b>", "one"},  // lazy by default
      {"<b>(.*)</b>", platform::kCaselessGreedy, "<b>one</b><b>two</b>", "one</b><b>two"},
      {"<B>(.*)</B>", {}, "<b>x</b>", "x"},  // caseless
      {"<B>(.*)</B>", platform::kCaseSensitiveLazy, "<b>x</b>", nullptr},
      {"<p>(.*)</p>", {}, "<p>a\r\nb</p>", "a\r\nb"},  // dot takes line breaks
      {"^(\\w+)$", {}, "first\r\nsecond", "first"},    // multi-line anchors
      {"(a.*?)b", {}, "aXbYb", "aXbY"},                // "?" turns greedy when lazy
      {"(论坛)", {}, "新论坛", "论坛"},
      {"", {}, "anything", nullptr},            // empty never matches
      {"(unclosed", {}, "(unclosed", nullptr},  // invalid never matches
  };
  for (const auto& c : cases) {
    RegExpr re(c.pattern, c.options);
    RegexMatch m;
    bool found = re.Exec(c.subject, m);
    EXPECT_EQ(found, c.group1 != nullptr) << c.pattern;
    if (found && c.group1) {
      EXPECT_EQ(m.Str(1), c.group1) << c.pattern;
    }
  }
  EXPECT_FALSE(RegExpr("(unclosed").Valid());
  EXPECT_FALSE(RegExpr("(unclosed").Error().empty());
}

TEST(RegExpr, ExecNextWalksEveryMatchWithPositions) {
  RegExpr re("<!--B-->(.*)<!--E-->");
  std::string subject = "x<!--B-->r1<!--E--><!--B-->行2<!--E-->";
  auto all = re.FindAll(subject);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Pos(0), 1u);
  EXPECT_EQ(all[0].Pos(1), 9u);
  EXPECT_EQ(all[0].Len(1), 2u);
  EXPECT_EQ(all[1].Str(1), "行2");
  EXPECT_EQ(all[1].End(), subject.size());
  EXPECT_EQ(all[0].Pos(5), RegexMatch::npos);  // no such group
}

TEST(RegExpr, EmptyMatchesStepOverWholeCharacters) {
  RegExpr re("x*");
  auto all = re.FindAll("论a");
  ASSERT_EQ(all.size(), 3u);  // before 论, before a, at the end
  EXPECT_EQ(all[1].Pos(0), 3u);
}

TEST(RegExpr, SurvivesInvalidUtf8Subject) {
  RegExpr re("(b+)", platform::kCaselessGreedy);
  EXPECT_EQ(re.Capture("a\xFF\xC2"
                       "bb"),
            "bb");
}

TEST(RegExpr, SubstituteTable) {
  RegExpr re("(\\w+)@(\\w+)(x)?", platform::kCaselessGreedy);
  RegexMatch m;
  ASSERT_TRUE(re.Exec("mail: user@host", m));
  struct Case {
    const char* templ;
    const char* expected;
  } cases[] = {
      {"$1", "user"},
      {"$2 $1", "host user"},
      {"[$0]", "[user@host]"},
      {"$&", "user@host"},
      {"${2}0", "host0"},
      {"$3", ""},
      {"\\$1", "$1"},
      {"a\\\\b", "a\\b"},
      {"$", "$"},
      {"${x}", "${x}"},
      {"$9", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RegExpr::Substitute(m, c.templ), c.expected) << c.templ;
}

TEST(RegExpr, ReplaceIsLiteralUnlessAsked) {
  RegExpr re("<i>(.*)</i>");
  EXPECT_EQ(re.Replace("a<i>1</i>b<i>2</i>", "$1"), "a$1b$1");
  EXPECT_EQ(re.Replace("a<i>1</i>b<i>2</i>", "[$1]", true), "a[1]b[2]");
  EXPECT_EQ(re.Replace("none", "x"), "none");
  EXPECT_EQ(RegExpr("").Replace("keep", "x"), "keep");
}

TEST(RegExpr, DeepBacktrackingStillMatches) {
  // A long subject that a lazy ".*" has to walk: the JIT stack limit must not
  // turn into "no match".
  std::string subject = "<b>" + std::string(2'000'000, 'y') + "</b>";
  EXPECT_EQ(RegExpr("<b>(.*)</b>").Capture(subject).size(), 2'000'000u);
  std::string shorter = "<b>" + std::string(200'000, 'y') + "</b>";
  EXPECT_EQ(RegExpr("<b>((y|z)*)</b>", platform::kCaselessGreedy).Capture(shorter).size(), 200'000u);
}

// A lazy walk over a page of 40 MB needs a step per byte: the limits grow
// with the subject so it finds its end, as a page of a few KB does.
TEST(RegExpr, LimitsGrowWithTheSubject) {
  std::string page = "<div id=\"list\">";
  page.append(40u << 20, 'x');
  page += "<div id=\"end\">";
  platform::RegExpr re("<div id=\"list\".*<div id=\"end\"");
  RegexMatch m;
  ASSERT_TRUE(re.Exec(page, m)) << m.Failure();
  EXPECT_EQ(m.Len(0), page.size() - 1);
  EXPECT_TRUE(m.Failure().empty());
}

// A pattern that backtracks without end stops at the limit and says so; a
// search that simply finds nothing has no failure.
TEST(RegExpr, ARunawaySearchReportsTheLimitItHit) {
  platform::RegExpr runaway("^(a|a)+$");
  RegexMatch m;
  EXPECT_FALSE(runaway.Exec(std::string(40, 'a') + "!", m));
  EXPECT_NE(m.Failure().find("limit"), std::string::npos) << m.Failure();
  platform::RegExpr plain("zzz");
  EXPECT_FALSE(plain.Exec("abc", m));
  EXPECT_TRUE(m.Failure().empty());
}

TEST(RegExpr, CacheSharesCompiledPatternsAcrossThreads) {
  auto a = platform::CompileCached("=(\\d+)$");
  auto b = platform::CompileCached("=(\\d+)$");
  auto c = platform::CompileCached("=(\\d+)$", platform::kCaseSensitiveLazy);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i)
        if (a->Capture("n=" + std::to_string(t * 1000 + i)) == std::to_string(t * 1000 + i)) ++good;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 8 * 500);
}

TEST(RegExpr, QuoteMakesLiteral) {
  std::string literal = "a.b*c(d)[e]$^\\?+|{}";
  RegExpr re(platform::RegexQuote(literal), platform::kCaseSensitiveLazy);
  RegexMatch m;
  ASSERT_TRUE(re.Exec("xx" + literal + "yy", m));
  EXPECT_EQ(m.Pos(0), 2u);
  EXPECT_EQ(m.Len(0), literal.size());
}

}  // namespace
