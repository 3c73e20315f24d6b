#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "platform/Encoding.h"
#include "platform/RegExpr.h"

namespace {

using platform::RegexMatch;
using platform::RegexOptions;
using platform::RegExpr;
using platform::RegexSubject;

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

// One match object through searches of many groups and of few, found or not.
TEST(RegExpr, AMatchHoldsAnyNumberOfGroupsFromSearchToSearch) {
  const RegExpr many("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)?(l)", platform::kCaseSensitiveLazy);
  const RegExpr few("<b>(.*)</b>"), none("(z)(q)?");
  RegexMatch m;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(many.Exec("xabcdefghijl", m));
    ASSERT_EQ(m.GroupCount(), 13u);
    for (size_t g = 1; g <= 10; ++g) EXPECT_EQ(m.Pos(g), g) << g;
    EXPECT_EQ(m.Pos(11), RegexMatch::npos);
    EXPECT_EQ(m.Group(12), "l");
    ASSERT_TRUE(few.Exec("<b>1</b>", m));
    ASSERT_EQ(m.GroupCount(), 2u);
    EXPECT_EQ(m.Group(1), "1");
    EXPECT_EQ(m.Pos(2), RegexMatch::npos);
    ASSERT_TRUE(none.Exec("z", m));
    ASSERT_EQ(m.GroupCount(), 3u);
    EXPECT_EQ(m.Group(1), "z");
    EXPECT_EQ(m.Pos(2), RegexMatch::npos);
    EXPECT_FALSE(many.Exec("abc", m));
  }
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
  EXPECT_EQ(RegExpr("<b>((?:.*))</b>").Capture(subject).size(), 2'000'000u);  // walked by PCRE2
  std::string shorter = "<b>" + std::string(200'000, 'y') + "</b>";
  EXPECT_EQ(RegExpr("<b>((y|z)*)</b>", platform::kCaselessGreedy).Capture(shorter).size(), 200'000u);
}

// A lazy walk over a page of 40 MB needs a step per byte: the limits grow
// with the subject so it finds its end, as a page of a few KB does.
TEST(RegExpr, LimitsGrowWithTheSubject) {
  std::string page = "<div id=\"list\">";
  page.append(40u << 20, 'x');
  page += "<div id=\"end\">";
  // The second form is the same pattern, walked by PCRE2 rather than searched for its two texts.
  for (const char* pattern : {"<div id=\"list\".*<div id=\"end\"", "<div id=\"list\"(?:.*)<div id=\"end\""}) {
    platform::RegExpr re(pattern);
    RegexMatch m;
    ASSERT_TRUE(re.Exec(page, m)) << pattern << ": " << m.Failure();
    EXPECT_EQ(m.Len(0), page.size() - 1);
    EXPECT_TRUE(m.Failure().empty());
  }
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

// Every match of a walk (Exec, then ExecNext), with every group's offsets.
template <class Subject>
std::vector<std::vector<size_t>> Walk(const RegExpr& re, const Subject& subject, size_t start = 0) {
  std::vector<std::vector<size_t>> all;
  RegexMatch m;
  for (bool found = re.Exec(subject, m, start); found; found = re.ExecNext(subject, m)) {
    std::vector<size_t> groups;
    for (size_t g = 0; g < m.GroupCount(); ++g) groups.insert(groups.end(), {m.Pos(g), m.Len(g)});
    all.push_back(std::move(groups));
  }
  return all;
}

// "text(.*)text" and "text.*text" are searched for their two texts instead of
// walked by PCRE2; "(?:.*)" is the same pattern that PCRE2 walks. Both must
// find the same matches, whatever the case, the options and the bytes.
void ExpectSameAsWalked(const std::string& head, const std::string& tail, bool group, RegexOptions options,
                        std::string_view subject, size_t start = 0) {
  const RegExpr searched(head + (group ? "(.*)" : ".*") + tail, options);
  const RegExpr walked(head + (group ? "((?:.*))" : "(?:.*)") + tail, options);
  const auto expected = Walk(walked, subject, start);
  EXPECT_EQ(Walk(searched, subject, start), expected)
      << searched.Pattern() << " in \"" << subject << "\" from " << start;
  // Checked bytes are known valid only when they are: the search may then
  // leave its match unchecked, and must still find the same.
  EXPECT_EQ(Walk(searched, RegexSubject::Checked(subject), start), expected)
      << searched.Pattern() << " in checked \"" << subject << "\" from " << start;
  // A decoded text is known to hold no longer form of a letter when it holds
  // none: the search may then compare its texts byte for byte.
  const platform::Utf8Text decoded{std::string(subject), false};
  EXPECT_EQ(Walk(searched, RegexSubject::Decoded(decoded), start), expected)
      << searched.Pattern() << " in decoded \"" << subject << "\" from " << start;
}

// The same for texts with ".*" or "(.*)" between them, the whole perhaps in
// a group.
void ExpectSameAsWalked(const std::vector<std::string>& parts, bool whole, RegexOptions options,
                        std::string_view subject, size_t start = 0) {
  std::string searched, walked;
  for (const std::string& part : parts) {
    searched += part;
    walked += part == "(.*)" ? "((?:.*))" : part == ".*" ? "(?:.*)" : part;
  }
  if (whole) {
    searched = "(" + searched + ")";
    walked = "(" + walked + ")";
  }
  const RegExpr searchedRe(searched, options), walkedRe(walked, options);
  const auto expected = Walk(walkedRe, subject, start);
  EXPECT_EQ(Walk(searchedRe, subject, start), expected) << searched << " in \"" << subject << "\" from " << start;
  EXPECT_EQ(Walk(searchedRe, RegexSubject::Checked(subject), start), expected)
      << searched << " in checked \"" << subject << "\" from " << start;
  const platform::Utf8Text decoded{std::string(subject), false};
  EXPECT_EQ(Walk(searchedRe, RegexSubject::Decoded(decoded), start), expected)
      << searched << " in decoded \"" << subject << "\" from " << start;
}

TEST(RegExpr, TextBoundedPatternsFindWhatTheWalkFinds) {
  struct Case {
    const char* head;
    const char* tail;
    const char* subject;
  } cases[] = {
      {"<td class=\"detail\">", "</td>", "<tr><td class=\"detail\">a<br>b</td><td class=\"detail\">c</td></tr>"},
      {"<TD>", "</Td>", "x<td>1</tD><Td>2</TD>"},     // either case
      {"<b>", "</b>", "<b>\r\n行\n</b>"},              // "." takes line breaks
      {"<b>", "</b>", "<b>x</i><b>y</b>"},            // the first head with a tail after it
      {"<b>", "</b>", "<b>x<b>y"},                    // no tail at all
      {"aa", "ab", "aaab aab aaaab"},                 // heads that overlap
      {"<a", "a>", "<a><aa>"},                        // the tail starts inside the head's bytes
      {"k", "s", "\xE2\x84\xAA-\xC5\xBF K-S"},        // Kelvin sign and long s fold to k and s
      {"ss", "x", "\xC3\x9F x ssx"},                   // no multi-letter folding: "ß" is not "ss"
      {"<b>", "</b>", "<b>\xFF</b><b>ok</b>"},          // "." does not take a byte that is not UTF-8
      {"<b>", "</b>", "\xFF<b>ok</b>\xC5"},             // stray bytes outside the match
      {"<b>", "</b>", "<b>\xED\xA0\x80</b><b>\xC0\xAF</b><b>\xF4\x90\x80\x80</b><b>\xE0\x80\xAF</b><b>z</b>"},
      {"<b>", "</b>", "<b>\xE2\x84</b><b>y</b>"},      // a cut sequence
      {"<s>", "</s>", "<\xC5\xBF>1</\xC5\xBF><s>2</s"},
      {"x", "y", ""},
  };
  const RegexOptions optionSets[] = {{}, platform::kCaseSensitiveLazy, platform::kCaselessGreedy};
  for (const auto& c : cases)
    for (const RegexOptions& o : optionSets)
      for (bool group : {false, true})
        for (size_t start : {size_t{0}, size_t{1}, size_t{4}})
          if (start <= std::string_view(c.subject).size())
            ExpectSameAsWalked(c.head, c.tail, group, o, c.subject, start);
}

// Which characters a letter matches without case is PCRE2's Unicode folding:
// the searched texts must agree with it for every letter and every character
// of the Basic Multilingual Plane.
TEST(RegExpr, TextBoundedPatternsFoldLettersAsTheWalk) {
  std::string subject;
  for (char32_t c = 1; c < 0x10000; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c == '~') continue;
    if (c < 0x80) {
      subject += static_cast<char>(c);
    } else if (c < 0x800) {
      subject += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      subject += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                  static_cast<char>(0x80 | (c & 0x3F))};
    }
    subject += '~';
  }
  for (char letter = 'A'; letter <= 'z'; ++letter)
    if (std::isalpha(static_cast<unsigned char>(letter))) ExpectSameAsWalked(std::string(1, letter), "~", false, {}, subject);
}

// Pages of random pieces against bounded patterns of random texts, `rounds`
// times, from offset 0 or, with `anyStart`, from a random one.
void ExpectRandomPagesAgree(const std::vector<std::string>& pieces, const std::vector<std::string>& texts,
                            unsigned seed, int rounds, int mostPieces, bool anyStart) {
  std::mt19937 rng(seed);
  auto pick = [&rng](const std::vector<std::string>& list) { return list[rng() % list.size()]; };
  for (int round = 0; round < rounds; ++round) {
    std::string subject;
    for (int n = static_cast<int>(rng() % static_cast<unsigned>(mostPieces)); n > 0; --n) subject += pick(pieces);
    const RegexOptions o = rng() % 2 ? RegexOptions{} : platform::kCaseSensitiveLazy;
    const std::string head = pick(texts), tail = pick(texts);
    const bool group = rng() % 2 == 0;
    ExpectSameAsWalked(head, tail, group, o, subject, anyStart ? rng() % 40 % (subject.size() + 1) : 0);
  }
}

// Random pages of a few confusable pieces against random bounded patterns.
TEST(RegExpr, TextBoundedPatternsAgreeWithTheWalkOnRandomText) {
  ExpectRandomPagesAgree({"<", ">", "a", "A", "b", "k", "K", "s", "S", "/", "\xE2\x84\xAA", "\xC5\xBF", "\xFF",
                          "\xC5", "\r\n", "好"},
                         {"<a", "a>", "</a>", "<b", "ks", "S>", "aa", "<", "k", "/s"}, 39, 3000, 24, false);
}

// Patterns of several texts with ".*" or "(.*)" between them, perhaps
// wholly in a group, against the same patterns with "(?:.*)", which PCRE2 walks.
TEST(RegExpr, TextBoundedPatternsOfSeveralTextsFindWhatTheWalkFinds) {
  struct Case {
    std::vector<std::string> parts;  // texts, and ".*" or "(.*)" between them
    bool whole;
    const char* subject;
  } cases[] = {
      {{"<a class=\"pg\" href=\"", "(.*)", "\">", "(.*)", "</a>"}, false,
       "<div><a class=\"pg\" href=\"t.php?p=2\">2</a>\n<a class=\"pg\" href=\"t.php?p=3\">3</a></div>"},
      {{"<img class=\"head\" ", ".*", ">"}, true, "<td><img class=\"head\" src=\"face/1.gif\"><img class=\"head\" x>"},
      {{"a", "(.*)", "b", ".*", "c"}, true, "ab abc aXbYc"},
      {{"a", ".*", "b", "(.*)", "c"}, false, "acb a\xFF" "bc abbc"},   // no byte that is not UTF-8 in a match
      {{"<b>", "(.*)", "<i>", "(.*)", "</i>", "(.*)", "</b>"}, false, "<b>1<i>2</i>3</b><b><i></i></b>"},
      {{"x", ".*", "y", ".*", "z"}, false, "xyz xy"},                   // the last text missing after the first
      {{"K", "(.*)", "S"}, true, "\xE2\x84\xAA-\xC5\xBF k-s"},
  };
  for (const Case& c : cases)
    for (const RegexOptions& o : {RegexOptions{}, platform::kCaseSensitiveLazy})
      for (size_t start : {size_t{0}, size_t{1}, size_t{5}})
        if (start <= std::string_view(c.subject).size()) ExpectSameAsWalked(c.parts, c.whole, o, c.subject, start);
  // Random patterns of two to four texts over random text.
  const std::string pieces[] = {"<", ">", "a", "A", "b", "k", "K", "s", "/", "\xE2\x84\xAA", "\xC5\xBF", "\xFF", "好"};
  const std::string texts[] = {"<a", "a>", "</a>", "<b", "ks", "b", "aa", "<", "k", "/s"};
  std::mt19937 rng(41);
  auto pick = [&rng](const auto& list) { return list[rng() % std::size(list)]; };
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> parts{pick(texts)};
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
      parts.push_back(rng() % 2 ? "(.*)" : ".*");
      parts.push_back(pick(texts));
    }
    std::string subject;
    for (int n = static_cast<int>(rng() % 40); n > 0; --n) subject += pick(pieces);
    const RegexOptions o = rng() % 2 ? RegexOptions{} : platform::kCaseSensitiveLazy;
    ExpectSameAsWalked(parts, rng() % 3 == 0, o, subject);
  }
}

// Long pages, searched many places at a time: texts with letters in either
// case and with "k" or "s" at every place, found at every offset of a block,
// across blocks and up to the last byte.
TEST(RegExpr, TextBoundedPatternsAgreeWithTheWalkOnLongText) {
  ExpectRandomPagesAgree({"<", ">", "a", "K", "s", "S", "/", "\"", "=", " ", "\xE2\x84\xAA", "\xC5\xBF", "\xFF",
                          "\xC5", "\xE2", "好", "<span class=\"a\">", "</span>", "<br>"},
                         {"<span class=\"a\">", "</span>", "<br>", "k", "s>", "</S", "ak", "\"a\">",
                          "<span class=\"a\"></span>", "=\"", "a a a a a a a a a a a a a a a a a a a"},
                         40, 1500, 90, true);
}

// Every head from one to all of a text's bytes, after near misses (its last
// or its third byte changed), at every offset, with the tail as the subject's
// last byte.
TEST(RegExpr, TextBoundedPatternsFindTheirTextsAtEveryPlace) {
  const std::string text = "<span class=\"Sig\">KS</span>";
  for (size_t len = 1; len <= text.size(); ++len) {
    const std::string head = text.substr(0, len);
    std::string lastMissed = head, thirdMissed = head;
    lastMissed.back() = static_cast<char>(lastMissed.back() ^ 1);
    if (len >= 3) thirdMissed[2] = static_cast<char>(thirdMissed[2] ^ 1);
    for (size_t pad = 0; pad < 40; ++pad)
      for (const std::string& subject : {std::string(pad, '.') + lastMissed + thirdMissed + head + "@",
                                         std::string(pad, '.') + head + std::string(40 - pad, '.') + "@"})
        ExpectSameAsWalked(head, "@", true, {}, subject);
  }
}

TEST(RegExpr, BytesAreKnownValidOnlyWhenCheckedOrCutFromCheckedBytesBetweenCharacters) {
  const std::string text = "a\xE5\xA5\xBD" "b";  // "a好b"
  EXPECT_TRUE(RegexSubject::Checked(text).KnownValid());
  EXPECT_FALSE(RegexSubject(text).KnownValid());
  EXPECT_FALSE(RegexSubject::Checked("a\xFF").KnownValid());
  EXPECT_FALSE(RegexSubject::Checked("a\xE5\xA5").KnownValid());
  struct Case {
    size_t pos, len;
    const char* bytes;
    bool valid;
  } cases[] = {
      {0, 1, "a", true},        {1, 3, "\xE5\xA5\xBD", true}, {0, 5, "a\xE5\xA5\xBD" "b", true},
      {4, 9, "b", true},        {5, 0, "", true},              {9, 1, "", true},
      {2, 2, "\xA5\xBD", false}, {0, 2, "a\xE5", false},        {3, 2, "\xBD" "b", false},
  };
  for (const Case& c : cases) {
    const RegexSubject piece = RegexSubject::Checked(text).Piece(c.pos, c.len);
    EXPECT_EQ(piece.Bytes(), c.bytes) << c.pos << "+" << c.len;
    EXPECT_EQ(piece.KnownValid(), c.valid) << c.pos << "+" << c.len;
    EXPECT_FALSE(RegexSubject(text).Piece(c.pos, c.len).KnownValid()) << c.pos << "+" << c.len;
  }
  // A group is a piece of its match's subject: "\C" takes a single byte.
  const RegExpr bounded("<b>(.*)</b>"), byte("<b>(\\C)"), unchecked("<b>(.)");
  const std::string page = "<b>\xE5\xA5\xBD</b>";
  RegexMatch m;
  ASSERT_TRUE(bounded.Exec(RegexSubject::Checked(page), m));
  EXPECT_EQ(m.Piece(1).Bytes(), "\xE5\xA5\xBD");
  EXPECT_TRUE(m.Piece(1).KnownValid());
  EXPECT_TRUE(m.Piece(0).KnownValid());
  ASSERT_TRUE(byte.Exec(RegexSubject::Checked(page), m));
  EXPECT_EQ(m.Piece(1).Bytes(), "\xE5");
  EXPECT_FALSE(m.Piece(1).KnownValid());
  EXPECT_FALSE(m.Piece(0).KnownValid());  // the match itself ends inside the character
  ASSERT_TRUE(unchecked.Exec(page, m));
  EXPECT_EQ(m.Piece(1).Bytes(), "\xE5\xA5\xBD");
  EXPECT_FALSE(m.Piece(1).KnownValid());
}

// A decoded text is known to hold no "\xC5\xBF" (U+017F) and no "\xE2\x84\xAA"
// (U+212A) only when it holds neither, wherever one stands (the text is read
// in blocks); its pieces and its matches' groups know the same.
TEST(RegExpr, DecodedTextsKnowWhetherTheyHoldTheLongerFormsOfLetters) {
  const struct {
    const char* form;
    bool plain;
  } forms[] = {{"s", true},        {"\xC5\xBF", false},   {"\xE2\x84\xAA", false}, {"\xE2\x84\x83", true},
               {"\xC5\xBE", true}, {"\xE2\x80\x94", true}};
  for (const auto& f : forms)
    for (size_t at = 0; at < 200; ++at) {
      const platform::Utf8Text text{std::string(at, 'a') + f.form + std::string(200 - at, 'b'), true};
      const RegexSubject decoded = RegexSubject::Decoded(text);
      EXPECT_EQ(decoded.KnownPlain(), f.plain) << f.form << " at " << at;
      EXPECT_EQ(decoded.Piece(at, 3).KnownPlain(), f.plain) << f.form << " at " << at;
      EXPECT_FALSE(RegexSubject::Checked(text.bytes).KnownPlain());
      // "<span>" is found in its longer form, far from the block's start.
      const platform::Utf8Text page{
          std::string(at, '.') + "<" + f.form + "pan class=\"x\">" + std::string(90, '!'), true};
      RegexMatch m;
      const bool found = RegExpr("<span class=\"x\">.*!").Exec(RegexSubject::Decoded(page), m);
      const bool longS = std::string_view(f.form) == "s" || std::string_view(f.form) == "\xC5\xBF";
      EXPECT_EQ(found, longS) << f.form << " at " << at;
      if (found) {
        EXPECT_EQ(m.Pos(0), at) << f.form;
        EXPECT_EQ(m.Piece(0).KnownPlain(), f.plain) << f.form;
      }
    }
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
