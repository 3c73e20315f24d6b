// The program's settings: section "General" of "Config.ini" in the data root,
// read once at start-up and written once at exit. Keys the program never
// writes ("DebugMode", "PreFilter", "ViewFilter", "CounterUrl") keep whatever
// the user put into the file; every other line of the file is kept as it is.
//
// The proxy password is not written to "Config.ini": it goes to the desktop
// keyring when one answers, else to "Secret.ini" beside "Config.ini", readable
// by the user alone. A clear "ProxyPassword" found in "Config.ini" (left by an
// older version, or typed there by the user) is read, and moved at the next
// exit.
// Not synchronised: the main thread owns the settings; workers get copies.
#pragma once

#include <cstdint>
#include <string>

#include "app/Keyring.h"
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
  int TopicPerPage = 50;  // below 1 becomes 50, then clamped like the others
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

// The ranges the settings dialog offers. Values read from the file outside
// them are clamped into them: the dialog could not show them, and the
// consumers (page sizes, picture slots, opacity) were never meant to see them.
struct SettingRange {
  int min;
  int max;
  int Clamp(int v) const { return v < min ? min : (v > max ? max : v); }
};
inline constexpr SettingRange kTopicPerPageRange{10, 300};
inline constexpr SettingRange kListPerPageRange{10, 500};
inline constexpr SettingRange kFloatWndAlphaRange{1, 255};
inline constexpr SettingRange kPicThreadCountRange{1, 10};
inline constexpr SettingRange kHistoryDaysRange{0, 255};
inline constexpr SettingRange kProxyTypeRange{0, 2};
// Every port a proxy can listen on (a narrower box would refuse a working one).
inline constexpr SettingRange kProxyPortRange{1, 65535};

// Reads the settings from an INI image. `screenWidth` gives the floating
// window's default left edge. TopicPerPage below 1 becomes 50; then every
// value with a dialog range is clamped into it.
Settings LoadConfig(const platform::IniFile& ini, int screenWidth);

// Writes the settings into the INI image in the program's key order. The four
// window geometry keys are written only when `windowNormal` (a maximised or
// minimised window keeps the last normal geometry in the file). The proxy
// password goes out as an empty value; see SaveSecret.
void SaveConfig(const Settings& s, bool windowNormal, platform::IniFile& ini);

// The settings file as a whole: "Config.ini" in `dataRoot`, and the proxy
// password in `keyring` (may be null: none) or "Secret.ini".
class SettingsFile {
 public:
  explicit SettingsFile(std::string dataRoot, Keyring* keyring = nullptr);

  // Reads the settings. A "Config.ini" that cannot be read as text is renamed
  // to "Config.ini.bad" (or .bad1, .bad2 ...), the defaults are used, and
  // `problem` tells the user what happened. A missing file gives the defaults.
  // The password is taken from "Config.ini" when it holds one, else from
  // "Secret.ini", else, when a proxy with a user name is set, from the keyring.
  Settings Load(int screenWidth, std::string* problem);

  // Writes "Config.ini" (atomically, keeping the lines it did not write). A
  // password that is new, or still in a file, goes to the keyring, and
  // "Secret.ini" is removed; when no keyring takes it, to "Secret.ini" (mode
  // 0600). A password left where it was is not touched. False when a file
  // could not be written.
  bool Save(const Settings& s, bool windowNormal);

  std::string ConfigPath() const { return root_ + "Config.ini"; }
  std::string SecretPath() const { return root_ + "Secret.ini"; }
  // The password's name in the keyring: one per data root.
  std::string KeyringKey() const { return "ProxyPassword:" + root_; }

 private:
  enum class PasswordFrom { kNowhere, kConfig, kSecretFile, kKeyring };

  std::string root_;
  Keyring* keyring_;
  platform::IniFile ini_;
  PasswordFrom from_ = PasswordFrom::kNowhere;
  std::string loaded_;  // the password as Load found it
};

// Renames a file that cannot be used to "<path>.bad" (or .bad1, .bad2 ...),
// so the program never overwrites what the user may still want. Returns the
// new path, or empty when the rename failed.
std::string KeepAside(const std::string& path);

// For a file of the program's own that did not load (bookmarks, history):
// keeps it aside with KeepAside and returns what to tell the user: which
// file, where it went, and that the program goes on with an empty one.
// `kind` names the file for the user ("书签文件"). `keptAside` says whether
// the file moved; when it did not, it must not be written over.
std::string SetAsideUnreadable(const std::string& path, const std::string& kind, bool* keptAside);

}  // namespace app
