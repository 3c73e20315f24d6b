// forum-render: downloads one forum page with the site patterns of a data
// root and prints the page the program would show for it, every link a
// pseudo-URL. What a developer uses to try a new site's patterns.
//
//   forum-render [--topic|--board] [--debug] [--explain|--json] <data-root> <url>
//
// The data root holds "Patterns.dat" (with --debug, or when its "Config.ini"
// says DebugMode=1: "Patterns.txt") and "PagePatterns/". Without --topic or
// --board the page is tried as a topic page first, then as a board page.
// --explain prints, instead of the page, each expression of the site and how
// often it was tried and matched, so the one that fails shows; --json prints
// what was cut from the page (title, pages, replies or topic rows).

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forum/BoardPageParser.h"
#include "forum/SiteExpr.h"
#include "forum/GenFormat.h"
#include "forum/GenWebList.h"
#include "forum/GenWebPage.h"
#include "forum/PageDownload.h"
#include "forum/ProxySettings.h"
#include "forum/TopicPageParser.h"
#include "forum/WebPatterns.h"
#include "platform/HttpClient.h"
#include "platform/IniFile.h"

namespace {

enum class Kind { kAuto, kTopic, kBoard };
enum class Output { kPage, kExplain, kJson };

struct Args {
  Kind kind = Kind::kAuto;
  Output output = Output::kPage;
  bool debug = false;
  std::string root;
  std::string url;
};

int Usage() {
  std::cerr << "usage: forum-render [--topic|--board] [--debug] [--explain|--json] <data-root> <url>\n";
  return 2;
}

std::optional<Args> Parse(int argc, char** argv) {
  Args a;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--topic") {
      a.kind = Kind::kTopic;
    } else if (arg == "--board") {
      a.kind = Kind::kBoard;
    } else if (arg == "--debug") {
      a.debug = true;
    } else if (arg == "--explain" && a.output == Output::kPage) {
      a.output = Output::kExplain;
    } else if (arg == "--json" && a.output == Output::kPage) {
      a.output = Output::kJson;
    } else if (arg.rfind("--", 0) == 0) {
      return std::nullopt;
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.size() != 2) return std::nullopt;
  a.root = positional[0];
  if (a.root.back() != '/') a.root += '/';
  a.url = positional[1];
  return a;
}

// Text as a JSON string literal.
std::string Json(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonLinks(const std::vector<forum::TUrlStru>& links) {
  std::string out = "[";
  for (size_t i = 0; i < links.size(); ++i)
    out += (i ? ", " : "") + std::string("{\"page\": ") + std::to_string(links[i].PageNo) + ", \"url\": " +
           Json(links[i].Url) + "}";
  return out + "]";
}

// The fields both kinds of page have, up to the opening of the list named.
template <typename Info>
std::string JsonHead(const char* kind, const std::string& url, const Info& info, const std::string& extra,
                     const char* list) {
  return "{\n  \"kind\": \"" + std::string(kind) + "\",\n  \"url\": " + Json(url) + ",\n  \"title\": " +
         Json(info.Title) + ",\n  \"currentPage\": " + std::to_string(info.CurrentPage) + extra +
         ",\n  \"previousPage\": " + Json(info.PrePage) + ",\n  \"nextPage\": " + Json(info.NextPage) +
         ",\n  \"lastPage\": " + Json(info.LastPage) + ",\n  \"pageLinks\": " + JsonLinks(info.PageLinks) +
         ",\n  \"" + list + "\": [";
}

std::string TopicJson(const forum::TParsedTopicPage& page) {
  const forum::TWebPageInfo& info = page.PageInfo;
  std::string out =
      JsonHead("topic", info.Url, info, ",\n  \"pageCount\": " + std::to_string(info.PageCount), "replies");
  for (size_t i = 0; i < info.Replies.size(); ++i) {
    const forum::TReplyStru& r = info.Replies[i];
    out += (i ? ",\n    " : "\n    ") + std::string("{\"floor\": ") + Json(r.Index) + ", \"author\": " +
           Json(r.Author) + ", \"date\": " + Json(r.PostDate == 0 ? "" : forum::FormatDateTimeText(r.PostDate)) +
           ", \"text\": " + Json(r.Detail) + "}";
  }
  return out + (info.Replies.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

std::string BoardJson(const forum::TParsedBoardPage& page, const std::string& url) {
  const forum::TWebListPageInfo& info = page.PageInfo;
  std::string out = JsonHead("board", url, info, "", "topics");
  for (size_t i = 0; i < info.Topics.size(); ++i) {
    const forum::TTopicListStru& t = info.Topics[i];
    out += (i ? ",\n    " : "\n    ") + std::string("{\"title\": ") + Json(t.Title) + ", \"url\": " + Json(t.Url) +
           ", \"author\": " + Json(t.Author) + ", \"replies\": " + std::to_string(t.ReplyCount) +
           ", \"views\": " + std::to_string(t.ViewCount) + ", \"lastDate\": " + Json(t.LastDate) +
           ", \"ext1\": " + Json(t.ListExt1) + ", \"ext2\": " + Json(t.ListExt2) + ", \"ext3\": " +
           Json(t.ListExt3) + ", \"ext4\": " + Json(t.ListExt4) + "}";
  }
  return out + (info.Topics.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

// Each expression of the parse, in the site's order: how often it was tried
// and matched. An expression never tried was not reached (an earlier step failed).
std::string Explain(const char* kind, bool success, const std::string& failure, const forum::TParseTrace& trace) {
  std::string out = std::string(kind) + " page: " + (success ? "parsed" : "failed: " + failure) + "\n";
  for (const forum::TExprCount& c : trace.Counts()) {
    out += "  " + c.Key + ": ";
    if (c.Tries == 0)
      out += "not tried";
    else
      out += (c.Matches == 0 ? "NO MATCH in " : "matched " + std::to_string(c.Matches) + " time(s) in ") +
             std::to_string(c.Tries) + " search(es)";
    if (!c.Failure.empty()) out += ", stopped: " + c.Failure;
    out += "\n";
  }
  return out;
}

// The page cut as a topic page; the text to print, or nothing when it does not parse.
std::optional<std::string> TopicOutput(const forum::TPatterns& patterns, std::shared_ptr<const forum::TPatternStru> site,
                                       const std::string& html, const Args& a, std::string& explain) {
  forum::TTopicPageParser parser(site, site->ImageStrs);
  forum::TTopicParseSettings settings;
  settings.Now = forum::NowAsDateTime();
  forum::TParseTrace trace;
  if (a.output == Output::kExplain) settings.Trace = &trace;
  forum::TParsedTopicPage page = parser.Parse(html, a.url, settings);
  if (a.output == Output::kExplain) explain += Explain("topic", page.Success, page.Failure, trace);
  if (!page.Success) return std::nullopt;
  if (a.output == Output::kJson) return TopicJson(page);
  if (a.output == Output::kExplain) return explain;
  forum::TGenWebPage gen(a.root);
  gen.Template = patterns.FindPagePattern(a.url);
  // The starter is known from page 1; on a later page nobody is marked.
  if (page.PageInfo.CurrentPage == 1 && !page.PageInfo.Replies.empty())
    gen.FirstAuthor = page.PageInfo.Replies.front().Author;
  return gen.Generate(page.PageInfo);
}

std::optional<std::string> BoardOutput(const forum::TPatterns& patterns, std::shared_ptr<const forum::TPatternStru> site,
                                       const std::string& html, const Args& a, std::string& explain) {
  forum::TBoardPageParser parser(site);
  forum::TParseTrace trace;
  forum::TParsedBoardPage page = parser.Parse(html, a.url, a.output == Output::kExplain ? &trace : nullptr);
  if (a.output == Output::kExplain) explain += Explain("board", page.Success, page.Failure, trace);
  if (!page.Success) return std::nullopt;
  if (a.output == Output::kJson) return BoardJson(page, a.url);
  if (a.output == Output::kExplain) return explain;
  forum::TGenWebList gen;
  gen.Template = patterns.FindListPattern(a.url);
  return gen.Generate(page.PageInfo);
}

int Fail(const std::string& message) {
  std::cerr << "forum-render: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = Parse(argc, argv);
  if (!args) return Usage();
  const Args& a = *args;

  platform::IniFile config;
  config.Load(a.root + "Config.ini");
  const bool debug = a.debug || config.ReadBool("General", "DebugMode", false);
  forum::TPatterns patterns;
  if (!patterns.LoadPatterns(a.root + "Patterns.dat", a.root, debug))
    return Fail("cannot read the site patterns in " + a.root + (debug ? "Patterns.txt" : "Patterns.dat"));
  auto site = patterns.FindPattern(a.url);
  if (!site) return Fail("no site pattern matches " + a.url);

  platform::HttpClient http;
  forum::ApplyHttpSetup(forum::SetupHttpProxy(forum::TMyProxySettings{}), http);
  platform::HttpResponse response = http.Get(a.url);
  if (!response.ok()) return Fail("download failed: " + response.message);
  const std::string html = forum::PageTextToUtf8(response.body, response.contentType, site->Encoding);

  std::optional<std::string> out;
  std::string explain;
  if (a.kind != Kind::kBoard) out = TopicOutput(patterns, site, html, a, explain);
  if (!out && a.kind != Kind::kTopic) out = BoardOutput(patterns, site, html, a, explain);
  if (a.output == Output::kExplain) {
    // What every expression did, also (above all) when the page does not parse.
    std::cout << "site: Url=" << site->Url << "\n" << explain;
    return out ? 0 : 1;
  }
  if (!out)
    return Fail("the page does not parse as a " +
                std::string(a.kind == Kind::kBoard   ? "board"
                            : a.kind == Kind::kTopic ? "topic"
                                                     : "topic or board") +
                " page of its site");
  if (out->empty()) return Fail("the site has no loaded template for this page");
  std::cout << *out;
  return 0;
}
