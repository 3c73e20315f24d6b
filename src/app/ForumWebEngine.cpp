#include "app/ForumWebEngine.h"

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
  ForumWebEngine(const std::string& appPath, const Settings& settings, CookieJar& cookies,
                 std::string* problem)
      : cookies_(cookies), pageGen_(appPath), topicCache_(dispatcher_, &cookies_), boardLoader_(dispatcher_) {
    if (!patterns_.LoadPatterns(appPath + "Patterns.dat", appPath, settings.DebugMode) && problem) {
      *problem = "网页解析插件错误 -- " + appPath + (settings.DebugMode ? "Patterns.txt" : "Patterns.dat") +
                 "\n文件无法读取或已损坏，暂时不能解析任何网站；换回完好的文件后重新启动即可。";
    }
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
    boardLoader_.Pattern = patterns_.FindPattern(url);
    boardLoader_.Sites = patterns_.FindPatterns(url);
    boardLoader_.Load(url);
  }

  std::string BoardUrl() const override { return boardLoader_.Url; }
  const forum::TWebListPageInfo& BoardPage() const override { return boardLoader_.PageInfo; }
  std::string BoardFailure() const override { return boardLoader_.Failure; }
  std::string TopicFailure() const override { return topicCache_.Failure; }

  std::optional<std::string> RenderBoard(const std::string& templateUrl) override {
    listGen_.Template = patterns_.FindListPattern(templateUrl);
    if (!listGen_.Template) return std::nullopt;
    std::string html = listGen_.Generate(boardLoader_.PageInfo);
    if (html.empty()) return std::nullopt;
    return html;
  }

  bool OpenTopic(const std::string& url) override {
    topicCache_.Pattern = patterns_.FindPattern(url);
    topicCache_.Sites = patterns_.FindPatterns(url);
    if (!topicCache_.Pattern) return false;
    topicCache_.OpenTopic(url, 1);
    return true;
  }

  void ClearRing() override { topicCache_.ClearRing(); }

  const forum::TPatterns* Patterns() const override { return &patterns_; }

  TopicView Topic() const override {
    return {topicCache_.CurrentUrl, topicCache_.TopicUrl, topicCache_.Title, topicCache_.FirstAuthor,
            topicCache_.PageInfo};
  }

  std::optional<std::string> RenderTopic(bool onlyAuthor, bool useViewFilter) override {
    pageGen_.Template = patterns_.FindPagePattern(topicCache_.CurrentUrl);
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
  // Declared first, destroyed last: the loaders' workers post into it until
  // they are joined.
  QtDispatcher dispatcher_;
  JarCookieSource cookies_;
  forum::TPatterns patterns_;
  forum::TGenWebList listGen_;
  forum::TGenWebPage pageGen_;
  // Destroyed first: they cancel and join their workers.
  forum::TTopicCache topicCache_;
  forum::TWebTopicList boardLoader_;
};

}  // namespace

std::unique_ptr<WebEngine> CreateForumWebEngine(const std::string& appPath, const Settings& settings,
                                                CookieJar& cookies, std::string* problem) {
  forum::TForumEngineSettings engine;
  engine.AppPath = appPath;
  engine.DebugMode = settings.DebugMode;
  engine.ProxySettings = settings.Proxy;
  forum::SetEngineSettings(engine);
  return std::make_unique<ForumWebEngine>(appPath, settings, cookies, problem);
}

}  // namespace app
