#include "app/ForumWebEngine.h"

#include <future>

#include "app/QtDispatcher.h"
#include "forum/EngineSettings.h"
#include "forum/GenWebList.h"
#include "forum/GenWebPage.h"
#include "forum/TopicCache.h"
#include "forum/WebPatterns.h"
#include "forum/WebTopicList.h"
#include "platform/CookieSource.h"

namespace app {
namespace {

class ForumWebEngine : public WebEngine {
 public:
  ForumWebEngine(const std::string& appPath, const Settings& settings, CookieJar& cookies)
      : cookies_(cookies), pageGen_(appPath), topicCache_(dispatcher_, &cookies_), boardLoader_(dispatcher_) {
    // The site patterns are only read, and nothing but this engine holds
    // them: a thread of their own reads them while the program goes on
    // starting. Every use below waits for them (LoadedPatterns).
    patternsLoad_ = std::async(std::launch::async, [this, appPath, debugMode = settings.DebugMode] {
      if (!patterns_.LoadPatterns(appPath + "Patterns.dat", appPath, debugMode)) {
        patternsProblem_ = "网页解析插件错误 -- " + appPath + (debugMode ? "Patterns.txt" : "Patterns.dat") +
                           "\n文件无法读取或已损坏，暂时不能解析任何网站；换回完好的文件后重新启动即可。";
      }
    });
    pageGen_.Filter.LoadFilter(appPath + settings.ViewFilterFile);
    topicCache_.Filter.LoadFilter(appPath + settings.PreFilterFile);
    topicCache_.AssignFilter();
    topicCache_.EnablePreFilter = settings.EnablePreFilter;
    topicCache_.OnPageLoaded = [this](bool success) {
      if (onPageLoaded) onPageLoaded(success);
    };
    boardLoader_.OnListLoaded = [this](bool success) {
      if (onBoardLoaded) onBoardLoaded(success);
    };
  }

  bool BoardLoading() const override { return boardLoader_.Loading(); }

  void LoadBoard(const std::string& url) override {
    boardLoader_.Pattern = LoadedPatterns().FindPattern(url);
    boardLoader_.Sites = LoadedPatterns().FindPatterns(url);
    boardLoader_.Load(url);
  }

  std::string BoardUrl() const override { return boardLoader_.Url; }
  const forum::TWebListPageInfo& BoardPage() const override { return boardLoader_.PageInfo; }
  std::string BoardFailure() const override { return boardLoader_.Failure; }
  std::string TopicFailure() const override { return topicCache_.Failure; }

  std::optional<std::string> RenderBoard(const std::string& templateUrl) override {
    listGen_.Template = LoadedPatterns().FindListPattern(templateUrl);
    if (!listGen_.Template) return std::nullopt;
    std::string html = listGen_.Generate(boardLoader_.PageInfo);
    if (html.empty()) return std::nullopt;
    return html;
  }

  bool OpenTopic(const std::string& url) override {
    topicCache_.Pattern = LoadedPatterns().FindPattern(url);
    topicCache_.Sites = LoadedPatterns().FindPatterns(url);
    if (!topicCache_.Pattern) return false;
    topicCache_.OpenTopic(url, 1);
    return true;
  }

  void ClearRing() override { topicCache_.ClearRing(); }

  const forum::TPatterns* Patterns() const override { return &LoadedPatterns(); }

  std::string PatternsProblem() override {
    LoadedPatterns();
    return patternsProblem_;
  }

  TopicView Topic() const override {
    return {topicCache_.CurrentUrl, topicCache_.TopicUrl, topicCache_.Title, topicCache_.FirstAuthor,
            topicCache_.PageInfo};
  }

  std::optional<std::string> RenderTopic(bool onlyAuthor, bool useViewFilter) override {
    pageGen_.Template = LoadedPatterns().FindPagePattern(topicCache_.CurrentUrl);
    if (!pageGen_.Template) return std::nullopt;
    pageGen_.OnlyStarter = onlyAuthor;
    pageGen_.UseViewFilter = useViewFilter;
    pageGen_.FirstAuthor = topicCache_.FirstAuthor;
    std::string html = pageGen_.Generate(topicCache_.PageInfo);
    if (html.empty()) return std::nullopt;
    return html;
  }

  PageFilters Filters() const override { return {pageGen_.Filter, topicCache_.Filter, pageGen_.Highlights}; }

  void SetFilters(const PageFilters& filters) override {
    pageGen_.Filter = filters.View;
    pageGen_.Highlights = filters.Highlights;
    topicCache_.Filter = filters.Pre;
    topicCache_.AssignFilter();
  }

 private:
  // The site patterns, once read; the first call waits for the reading
  // thread and passes on whatever it threw.
  const forum::TPatterns& LoadedPatterns() const {
    if (patternsLoad_.valid()) patternsLoad_.get();
    return patterns_;
  }

  // Declared first, destroyed last: the loaders' workers post into it until
  // they are joined.
  QtDispatcher dispatcher_;
  JarCookieSource cookies_;
  // Written by the reading thread alone until LoadedPatterns has waited
  // for it; read on this thread only after that.
  forum::TPatterns patterns_;
  std::string patternsProblem_;
  // Declared after what it writes: its destruction waits for the reading.
  mutable std::future<void> patternsLoad_;
  forum::TGenWebList listGen_;
  forum::TGenWebPage pageGen_;
  // Destroyed first: they cancel and join their workers.
  forum::TTopicCache topicCache_;
  forum::TWebTopicList boardLoader_;
};

}  // namespace

std::unique_ptr<WebEngine> CreateForumWebEngine(const std::string& appPath, const Settings& settings,
                                                CookieJar& cookies) {
  forum::TForumEngineSettings engine;
  engine.AppPath = appPath;
  engine.DebugMode = settings.DebugMode;
  engine.ProxySettings = settings.Proxy;
  forum::SetEngineSettings(engine);
  return std::make_unique<ForumWebEngine>(appPath, settings, cookies);
}

}  // namespace app
