// forum-render: downloads one forum page with the site patterns of a data
// root and prints the page the program would show for it, every link a
// pseudo-URL. What a developer uses to try a new site's patterns.
//
//   forum-render [--topic|--board] [--debug] <data-root> <url>
//
// The data root holds "Patterns.dat" (with --debug, or when its "Config.ini"
// says DebugMode=1: "Patterns.txt") and "PagePatterns/". Without --topic or
// --board the page is tried as a topic page first, then as a board page.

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
#include "forum/TopicPageParser.h"
#include "forum/WebPatterns.h"
#include "platform/HttpClient.h"
#include "platform/IniFile.h"

namespace {

enum class Kind { kAuto, kTopic, kBoard };

struct Args {
  Kind kind = Kind::kAuto;
  bool debug = false;
  std::string root;
  std::string url;
};

int Usage() {
  std::cerr << "usage: forum-render [--topic|--board] [--debug] <data-root> <url>\n";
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

std::optional<std::string> RenderTopic(const forum::TPatterns& patterns,
                                       std::shared_ptr<const forum::TPatternStru> site,
                                       const std::string& html, const Args& a) {
  forum::TTopicPageParser parser(site, site->ImageStrs);
  forum::TTopicParseSettings settings;
  settings.Now = forum::NowAsDateTime();
  forum::TParsedTopicPage page = parser.Parse(html, a.url, settings);
  if (!page.Success) return std::nullopt;
  forum::TGenWebPage gen(a.root);
  gen.Template = patterns.FindPagePattern(a.url);
  // The starter is known from page 1; on a later page nobody is marked.
  if (page.PageInfo.CurrentPage == 1 && !page.PageInfo.Replies.empty())
    gen.FirstAuthor = page.PageInfo.Replies.front().Author;
  return gen.Generate(page.PageInfo);
}

std::optional<std::string> RenderBoard(const forum::TPatterns& patterns,
                                       std::shared_ptr<const forum::TPatternStru> site,
                                       const std::string& html, const Args& a) {
  forum::TBoardPageParser parser(site);
  forum::TParsedBoardPage page = parser.Parse(html, a.url);
  if (!page.Success) return std::nullopt;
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
  const std::string html = forum::PageTextToUtf8(response.body, site->Encoding);

  std::optional<std::string> out;
  if (a.kind != Kind::kBoard) out = RenderTopic(patterns, site, html, a);
  if (!out && a.kind != Kind::kTopic) out = RenderBoard(patterns, site, html, a);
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
