/*
 * Carries values between the dialog, the settings and the running program. OpenOptions fills the
 * controls, with each list joined into the text of a box; ApplyOptions splits the text again,
 * clamps the numbers, stores them in the settings and passes them to the target. The settings
 * change only in memory here, while the filter and highlight files are written on the spot.
 */
#include "app/Options.h"

#include "platform/TextFile.h"

namespace app {
namespace {

constexpr const char* kHighlightFile = "HighlineList.txt";

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> BoxLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string_view rest = text;
  // Without a further line break the rest is the last line and the loop ends. A text of "
  // a\r\n\nb" gives "a" and "b", Trim dropping the \r; order and duplicates are kept.
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = Trim(rest.substr(0, nl));
    if (!line.empty()) lines.emplace_back(line);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

FilterPage FilterPage::From(const forum::TFilter& f) {
  // Positional: the order must follow FilterPage's fields, since swapped strings would still
  // compile.
  return {JoinLines(f.AuthorBlackList), JoinLines(f.TopicEqual), JoinLines(f.TopicInclude),
          JoinLines(f.DeleteString), f.WordCount};
}

forum::TFilter FilterPage::ToFilter() const {
  forum::TFilter f;
  f.AuthorBlackList = BoxLines(AuthorBlackList);
  f.TopicEqual = BoxLines(TopicEqual);
  f.TopicInclude = BoxLines(TopicInclude);
  f.DeleteString = BoxLines(DeleteString);
  f.WordCount = kWordCountRange.Clamp(WordCount);
  return f;
}

OptionsValues OpenOptions(const Settings& s, const OptionsTarget& target) {
  OptionsValues v;
  v.EnablePreFilter = s.EnablePreFilter;
  v.TopicPerPage = s.TopicPerPage;
  v.ListPerPage = s.ListPerPage;
  v.FloatWndAlpha = s.FloatWndAlpha;
  // Taken from the running program, not from the settings.
  v.PicThreadCount = target.PictureSlots();
  v.HistoryDays = s.HistoryDays;
  v.MinimizeToTray = s.MinimizeToTray;
  v.Proxy = s.Proxy;
  v.ViewFilter = FilterPage::From(target.ViewFilter());
  v.PreFilter = FilterPage::From(target.PreFilter());
  v.Highlights = JoinLines(target.Highlights());
  return v;
}

std::string ApplyOptions(const OptionsValues& v, const std::string& appPath, Settings& s, OptionsTarget& target) {
  std::string failed;
  // A failed write is only noted: the later steps still run, and the new values still reach the
  // program.
  auto fail = [&](const std::string& file) { failed += (failed.empty() ? "" : "\n") + ("保存文件错误 -- " + file); };

  // Stored in the settings alone; the target gets no call for it.
  s.EnablePreFilter = v.EnablePreFilter;
  s.TopicPerPage = kTopicPerPageRange.Clamp(v.TopicPerPage);
  s.ListPerPage = kListPerPageRange.Clamp(v.ListPerPage);
  s.FloatWndAlpha = kFloatWndAlphaRange.Clamp(v.FloatWndAlpha);
  s.HistoryDays = kHistoryDaysRange.Clamp(v.HistoryDays);
  target.SetHistoryDays(s.HistoryDays);
  target.SetPageSizes(s.TopicPerPage, s.ListPerPage);

  if (v.ViewFilterEdited) {
    const forum::TFilter filter = v.ViewFilter.ToFilter();
    if (!filter.SaveFilter(appPath + s.ViewFilterFile)) fail(s.ViewFilterFile);
    target.SetViewFilter(filter);
  }
  if (v.PreFilterEdited) {
    const forum::TFilter filter = v.PreFilter.ToFilter();
    if (!filter.SaveFilter(appPath + s.PreFilterFile)) fail(s.PreFilterFile);
    target.SetPreFilter(filter);
  }
  const std::vector<std::string> names = BoxLines(v.Highlights);
  std::string text;
  for (const std::string& n : names) text += n + "\r\n";
  // Written even when the list is empty, which leaves an empty file; each name ends with CR LF.
  if (!platform::WriteFileAtomic(appPath + kHighlightFile, text)) fail(kHighlightFile);
  target.SetHighlights(names);

  s.Proxy = v.Proxy;
  // This and the port follow the whole copy, which would otherwise put the unclamped values back.
  s.Proxy.ProxyType = static_cast<std::uint8_t>(kProxyTypeRange.Clamp(v.Proxy.ProxyType));
  s.Proxy.ProxyPort = kProxyPortRange.Clamp(v.Proxy.ProxyPort);
  target.SetProxy(s.Proxy);

  s.PicThreadCount = kPicThreadCountRange.Clamp(v.PicThreadCount);
  target.SetPictureSlots(s.PicThreadCount);
  s.MinimizeToTray = v.MinimizeToTray;
  target.SetTrayEnabled(s.MinimizeToTray);
  return failed;
}

}  // namespace app
