// The program's settings: section "General" of "Config.ini" in the data root,
// read once at start-up and written once at exit. Keys the program never
// writes ("DebugMode", "PreFilter", "ViewFilter", "CounterUrl") keep whatever
// the user put into the file; every other line of the file is kept as it is.
//
// The proxy password is not written to "Config.ini": it lives in "Secret.ini"
// beside it, readable by the user alone. A clear "ProxyPassword" left in
// "Config.ini" by an older version is still read, and moved at the next exit.
// Not synchronised: the main thread owns the settings; workers get copies.
#pragma once

#include <cstdint>
#include <string>

#include "forum/ProxySettings.h"
#include "platform/IniFile.h"

namespace app {

// The proxy and user-agent record every HTTP client is configured from.
using ProxySettings = forum::TMyProxySettings;

struct Settings {
  bool DebugMode = false;
  int FormTop = 50;
  int FormLeft = 50;
  int FormWidth = 800;
  int FormHeight = 600;
  int FolderListWidth = 210;
  int TopicPerPage = 50;  // below 1 becomes 50
  int ListPerPage = 20;
  int HistoryDays = 15;
  int PicThreadCount = 6;
  bool EnablePreFilter = true;
  std::string PreFilterFile = "PreFilter.txt";
  std::string ViewFilterFile = "Filter.txt";
  int FloatFormLeft = 0;  // default: screen width - 200
  int FloatFormTop = 0;
  bool ShowFloatWindow = true;
  int FloatWndAlpha = 180;
  bool MakeReadBeforeUpdate = true;  // never read: true at every start
  bool MinimizeToTray = false;
  ProxySettings Proxy;
  std::string CounterUrl;  // usage counter endpoint; empty: the counter sends nothing
};

// Reads the settings from an INI image. `screenWidth` gives the floating
// window's default left edge.
Settings LoadConfig(const platform::IniFile& ini, int screenWidth);

// Writes the settings into the INI image in the program's key order. The four
// window geometry keys are written only when `windowNormal` (a maximised or
// minimised window keeps the last normal geometry in the file). The proxy
// password goes out as an empty value; see SaveSecret.
void SaveConfig(const Settings& s, bool windowNormal, platform::IniFile& ini);

// The settings file as a whole: "Config.ini" and "Secret.ini" in `dataRoot`.
class SettingsFile {
 public:
  explicit SettingsFile(std::string dataRoot);

  // Reads both files. A "Config.ini" that cannot be read as text is renamed to
  // "Config.ini.bad" (or .bad1, .bad2 ...), the defaults are used, and
  // `problem` tells the user what happened. A missing file gives the defaults.
  Settings Load(int screenWidth, std::string* problem);

  // Writes "Config.ini" (atomically, keeping the lines it did not write) and
  // "Secret.ini" (mode 0600). False when a file could not be written.
  bool Save(const Settings& s, bool windowNormal);

  std::string ConfigPath() const { return root_ + "Config.ini"; }
  std::string SecretPath() const { return root_ + "Secret.ini"; }

 private:
  std::string root_;
  platform::IniFile ini_;
};

// Renames a file that cannot be used to "<path>.bad" (or .bad1, .bad2 ...),
// so the program never overwrites what the user may still want. Returns the
// new path, or empty when the rename failed.
std::string KeepAside(const std::string& path);

}  // namespace app
