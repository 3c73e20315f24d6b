// forum-render: downloads one forum page with the site patterns of a data
// root and prints the page the program would show for it, every link a
// pseudo-URL. What a developer uses to try a new site's patterns.
//
//   forum-render [--topic|--board] [--debug] [--explain|--json] <data-root> <url>
//
// The data root holds "Patterns.dat" (with --debug, or when its "Config.ini"
// says DebugMode=1: "Patterns.txt") and "PagePatterns/". Without --topic or
// --board the page is tried as a topic page first, then as a board page.
// Every section whose URL key the URL holds is tried, in file order; the
// first that finds replies (topic rows) on the page cuts it. --explain
// prints, instead of the page, each section tried and each of its
// expressions with how often it was tried and matched, so the one that fails
// shows; --json prints what was cut from the page (title, pages, replies or
// topic rows). A page that parses but yields no reply or topic row is
// printed with a warning, and the exit status is 3.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forum/BoardPageParser.h"
#include "forum/GenFormat.h"
#include "forum/GenWebList.h"
#include "forum/GenWebPage.h"
#include "forum/PageDownload.h"
#include "forum/ProxySettings.h"
#include "forum/SiteChoice.h"
#include "forum/SiteExpr.h"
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
    out += (i ? ", " : "") + std::string("{\"page\": ") + std::to_string(links[i].PageNo) +
           ", \"url\": " + Json(links[i].Url) + "}";
  return out + "]";
}

// The fields both kinds of page have, up to the opening of the list named.
template <typename Info>
std::string JsonHead(const char* kind, const std::string& url, const Info& info, const std::string& extra,
                     const char* list) {
  return "{\n  \"kind\": \"" + std::string(kind) + "\",\n  \"url\": " + Json(url) +
         ",\n  \"title\": " + Json(info.Title) + ",\n  \"currentPage\": " + std::to_string(info.CurrentPage) +
         extra + ",\n  \"previousPage\": " + Json(info.PrePage) +
         ",\n  \"nextPage\": " + Json(info.NextPage) + ",\n  \"lastPage\": " + Json(info.LastPage) +
         ",\n  \"pageLinks\": " + JsonLinks(info.PageLinks) + ",\n  \"" + list + "\": [";
}

std::string TopicJson(const forum::TParsedTopicPage& page) {
  const forum::TWebPageInfo& info = page.PageInfo;
  std::string out =
      JsonHead("topic", info.Url, info, ",\n  \"pageCount\": " + std::to_string(info.PageCount), "replies");
  for (size_t i = 0; i < info.Replies.size(); ++i) {
    const forum::TReplyStru& r = info.Replies[i];
    out += (i ? ",\n    " : "\n    ") + std::string("{\"floor\": ") + Json(r.Index) +
           ", \"author\": " + Json(r.Author) +
           ", \"date\": " + Json(r.PostDate == 0 ? "" : forum::FormatDateTimeText(r.PostDate)) +
           ", \"text\": " + Json(r.Detail) + "}";
  }
  return out + (info.Replies.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

std::string BoardJson(const forum::TParsedBoardPage& page, const std::string& url) {
  const forum::TWebListPageInfo& info = page.PageInfo;
  std::string out = JsonHead("board", url, info, "", "topics");
  for (size_t i = 0; i < info.Topics.size(); ++i) {
    const forum::TTopicListStru& t = info.Topics[i];
    out += (i ? ",\n    " : "\n    ") + std::string("{\"title\": ") + Json(t.Title) +
           ", \"url\": " + Json(t.Url) + ", \"author\": " + Json(t.Author) +
           ", \"replies\": " + std::to_string(t.ReplyCount) + ", \"views\": " + std::to_string(t.ViewCount) +
           ", \"lastDate\": " + Json(t.LastDate) + ", \"ext1\": " + Json(t.ListExt1) +
           ", \"ext2\": " + Json(t.ListExt2) + ", \"ext3\": " + Json(t.ListExt3) +
           ", \"ext4\": " + Json(t.ListExt4) + "}";
  }
  return out + (info.Topics.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

// Each expression of the parse, in the site's order: how often it was tried
// and matched. An expression never tried was not reached (an earlier step failed).
std::string Explain(const char* kind, bool success, const std::string& failure,
                    const forum::TParseTrace& trace) {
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

// Every section tried on the page, in order, and what each of its
// expressions did; `sites` is how many sections the URL's keys name.
std::string ExplainAttempts(const char* kind, const std::vector<forum::TSiteAttempt>& attempts,
                            size_t sites) {
  std::string out;
  for (size_t i = 0; i < attempts.size(); ++i) {
    const forum::TSiteAttempt& t = attempts[i];
    out +=
        "site: " + t.Section + " Url=" + t.Url + " (" + kind + " page, " + std::to_string(i + 1) + " of " +
        std::to_string(sites) + " sites for the URL" + (t.Taken ? ", taken" : "") + "): " +
        (t.TableFound ? std::to_string(t.Found) + (std::string(kind) == "topic" ? " replies" : " topic rows")
         : std::string(kind) == "topic" ? "no reply table"
                                        : "no topic list") +
        "\n";
    out += Explain(kind, t.Failure.empty(), t.Failure, t.Trace);
  }
  return out;
}

// A page cut as one kind: the text to print (empty when it does not parse)
// and how many replies or topic rows were found.
struct Cut {
  std::optional<std::string> text;
  size_t found = 0;
};

Cut TopicOutput(const forum::TPatterns& patterns, const forum::TSiteList& sites, const std::string& html,
                const Args& a, std::string& explain) {
  forum::TTopicSites parser(sites, sites.front()->ImageStrs);
  forum::TTopicParseSettings settings;
  settings.Now = forum::NowAsDateTime();
  std::vector<forum::TSiteAttempt> attempts;
  const bool explaining = a.output == Output::kExplain;
  forum::TParsedTopicPage page = parser.Parse(html, a.url, settings, explaining ? &attempts : nullptr);
  if (explaining) explain += ExplainAttempts("topic", attempts, sites.size());
  if (!page.Success) return {};
  Cut cut{std::string(), page.Found()};
  if (a.output == Output::kJson) {
    cut.text = TopicJson(page);
  } else if (a.output == Output::kPage) {
    forum::TGenWebPage gen(a.root);
    gen.Template = patterns.FindPagePattern(a.url);
    // The starter is known from page 1; on a later page nobody is marked.
    if (page.PageInfo.CurrentPage == 1 && !page.PageInfo.Replies.empty())
      gen.FirstAuthor = page.PageInfo.Replies.front().Author;
    cut.text = gen.Generate(page.PageInfo);
  }
  return cut;
}

Cut BoardOutput(const forum::TPatterns& patterns, const forum::TSiteList& sites, const std::string& html,
                const Args& a, std::string& explain) {
  forum::TBoardSites parser(sites);
  std::vector<forum::TSiteAttempt> attempts;
  const bool explaining = a.output == Output::kExplain;
  forum::TParsedBoardPage page = parser.Parse(html, a.url, explaining ? &attempts : nullptr);
  if (explaining) explain += ExplainAttempts("board", attempts, sites.size());
  if (!page.Success) return {};
  Cut cut{std::string(), page.Found()};
  if (a.output == Output::kJson) {
    cut.text = BoardJson(page, a.url);
  } else if (a.output == Output::kPage) {
    forum::TGenWebList gen;
    gen.Template = patterns.FindListPattern(a.url);
    cut.text = gen.Generate(page.PageInfo);
  }
  return cut;
}

int Fail(const std::string& message) {
  std::cerr << "forum-render: " << message << "\n";
  return 1;
}

const char* KindName(Kind kind) {
  return kind == Kind::kBoard ? "board" : kind == Kind::kTopic ? "topic" : "topic or board";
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
  const forum::TSiteList sites = patterns.FindPatterns(a.url);
  if (sites.empty()) return Fail("no site pattern matches " + a.url);

  platform::HttpClient http;
  forum::ApplyHttpSetup(forum::SetupHttpProxy(forum::TMyProxySettings{}), http);
  platform::HttpResponse response = http.Get(a.url);
  if (!response.ok()) return Fail("download failed: " + response.message);
  const std::string html =
      forum::PageTextToUtf8(response.body, response.contentType, sites.front()->Encoding);

  // Without a kind, a topic page that yields no reply may be a board page.
  Cut cut;
  std::string explain;
  if (a.kind != Kind::kBoard) cut = TopicOutput(patterns, sites, html, a, explain);
  if ((!cut.text || cut.found == 0) && a.kind == Kind::kAuto) {
    Cut board = BoardOutput(patterns, sites, html, a, explain);
    if (board.text && (board.found > 0 || !cut.text)) cut = std::move(board);
  } else if (a.kind == Kind::kBoard) {
    cut = BoardOutput(patterns, sites, html, a, explain);
  }
  // The page parsed, yet the patterns found nothing on it: a problem to see.
  const bool nothing = cut.text && cut.found == 0;
  if (nothing)
    std::cerr << "forum-render: warning: the site's patterns found nothing on the page (no "
              << (a.kind == Kind::kBoard   ? "topic row"
                  : a.kind == Kind::kTopic ? "reply"
                                           : "reply or topic row")
              << ")\n";
  if (a.output == Output::kExplain) {
    // What every expression did, also (above all) when the page does not parse.
    std::cout << explain;
    return !cut.text ? 1 : nothing ? 3 : 0;
  }
  if (!cut.text)
    return Fail(std::string("the page does not parse as a ") + KindName(a.kind) + " page of its site");
  if (cut.text->empty()) return Fail("the site has no loaded template for this page");
  std::cout << *cut.text;
  return nothing ? 3 : 0;
}
