// The settings dialog's logic: what its controls show when it opens, and
// what "确定" does with them, in order: the pre-filter switch; page sizes,
// opacity and history days (the history keeps as many days from now on);
// the display filter and the pre-filter, each written to its file only when
// one of its controls was edited; the highlighted authors, always written;
// the proxy and user agent; the picture download slots; the tray switch.
// Lists are edited one entry a line; blanks around an entry and empty lines
// are dropped. The Qt form only shows these values and hands them back.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "app/Settings.h"
#include "forum/Filter.h"

namespace app {

// One filter page: each list as the text of its box, one entry a line.
struct FilterPage {
  std::string AuthorBlackList;  // "发帖人黑名单"
  std::string TopicEqual;       // "帖子内容等于"
  std::string TopicInclude;     // "帖子内容包含"
  std::string DeleteString;     // "删除字符串"
  int WordCount = 0;            // "帖子字数少于"; 0: no length rule

  static FilterPage From(const forum::TFilter& filter);
  forum::TFilter ToFilter() const;
};

inline constexpr SettingRange kWordCountRange{0, 100000};

struct OptionsValues {
  bool EnablePreFilter = true;
  int TopicPerPage = 50;
  int ListPerPage = 20;
  int FloatWndAlpha = 180;
  int PicThreadCount = 6;
  int HistoryDays = 15;
  bool MinimizeToTray = false;
  ProxySettings Proxy;
  FilterPage ViewFilter;
  FilterPage PreFilter;
  std::string Highlights;  // one author a line
  bool ViewFilterEdited = false;
  bool PreFilterEdited = false;
};

// What the running program holds that the dialog shows and changes.
class OptionsTarget {
 public:
  virtual ~OptionsTarget() = default;
  virtual forum::TFilter ViewFilter() const = 0;
  virtual forum::TFilter PreFilter() const = 0;
  virtual std::vector<std::string> Highlights() const = 0;
  virtual int PictureSlots() const = 0;

  virtual void SetPageSizes(int topicPerPage, int listPerPage) = 0;
  virtual void SetHistoryDays(int days) = 0;
  virtual void SetViewFilter(const forum::TFilter& filter) = 0;
  virtual void SetPreFilter(const forum::TFilter& filter) = 0;
  virtual void SetHighlights(const std::vector<std::string>& names) = 0;
  virtual void SetProxy(const ProxySettings& proxy) = 0;
  virtual void SetPictureSlots(int count) = 0;
  virtual void SetTrayEnabled(bool on) = 0;
};

// The lines of a box: blanks around each dropped, empty lines left out.
std::vector<std::string> BoxLines(const std::string& text);
std::string JoinLines(const std::vector<std::string>& lines);

// The dialog's controls as it opens; the edit marks cleared.
OptionsValues OpenOptions(const Settings& settings, const OptionsTarget& target);

// "确定": applies the values to the settings and the running program and
// writes the filter and highlight files into `appPath`. Returns what could
// not be written (empty when everything was).
std::string ApplyOptions(const OptionsValues& values, const std::string& appPath, Settings& settings,
                         OptionsTarget& target);

}  // namespace app
