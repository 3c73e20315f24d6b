/*
 * Moves the settings between an INI image and a Settings record, and takes the proxy password
 * along a path of its own. SettingsFile holds the image from Load to Save, so lines the program
 * does not know survive the round trip; Load must run first, or Save would start from an empty
 * image. Load also notes where the password came from and what it was, and Save uses both to
 * decide whether to store it again. KeepAside moves unreadable files out of the way of later
 * writes.
 */
#include "app/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/TextFile.h"

namespace app {
namespace {

constexpr const char* kGeneral = "General";

// "Secret.ini": section "Proxy", key "Password". Written with mode 0600.
constexpr const char* kSecretSection = "Proxy";
constexpr const char* kSecretKey = "Password";

// Writes a temporary file and renames it over the target, so a reader finds the old content or the
// new, and a failed write leaves the old file in place.
bool WritePrivateFile(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open counts only when the file is created; a leftover ".tmp" keeps its
  // former mode, so it is set again before any byte is written.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  // write may take fewer bytes than asked for, so the loop continues from done.
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The calls stand before "&& ok" so that close runs even after a failure and the descriptor is
  // not leaked. The data is flushed before rename gives it the real name.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// A zero byte marks the file as binary; UTF-16 text with ASCII letters is rejected by this too.
bool LooksLikeText(const std::string& bytes) { return bytes.find('\0') == std::string::npos; }

}  // namespace

Settings LoadConfig(const platform::IniFile& ini, int screenWidth) {
  Settings s;
  auto Int = [&](const char* key, int def) { return ini.ReadInteger(kGeneral, key, def); };
  auto Bool = [&](const char* key, bool def) { return ini.ReadBool(kGeneral, key, def); };
  auto Str = [&](const char* key, const std::string& def) { return ini.ReadString(kGeneral, key, def); };
  s.DebugMode = Bool("DebugMode", false);
  s.FormTop = Int("FormTop", 50);
  s.FormLeft = Int("FormLeft", 50);
  s.FormWidth = Int("FormWidth", 800);
  s.FormHeight = Int("FormHeight", 600);
  s.FolderListWidth = Int("FolderListWidth", 210);
  s.TopicPerPage = Int("TopicPerPage", 50);
  s.ListPerPage = Int("ListPerPage", 20);
  s.HistoryDays = Int("HistoryDays", 15);
  s.PicThreadCount = Int("PicThreadCount", 6);
  // Must come before the clamp: 0 becomes 50, while 5 passes here and is later raised to 10.
  if (s.TopicPerPage < 1) s.TopicPerPage = 50;
  s.EnablePreFilter = Bool("EnablePreFilter", true);
  s.PreFilterFile = Str("PreFilter", "PreFilter.txt");
  s.ViewFilterFile = Str("ViewFilter", "Filter.txt");
  s.FloatFormLeft = Int("FloatFormLeft", screenWidth - 200);
  s.FloatFormTop = Int("FloatFormTop", 0);
  s.ShowFloatWindow = Bool("ShowFloatWindow", true);
  s.FloatWndAlpha = Int("FloatWndAlpha", 180);
  s.MakeReadBeforeUpdate = true;
  s.MinimizeToTray = Bool("MinimizeToTray", false);
  // Clamped as an int before the narrowing: 256 becomes 2, where a bare cast would wrap it to 0.
  s.Proxy.ProxyType = static_cast<std::uint8_t>(kProxyTypeRange.Clamp(Int("ProxyType", 0)));
  s.Proxy.ProxyPort = Int("ProxyPort", 80);
  s.Proxy.ProxyServer = Str("ProxyServer", "");
  s.Proxy.ProxyUsername = Str("ProxyUsername", "");
  s.Proxy.ProxyPassword = Str("ProxyPassword", "");
  s.Proxy.UserAgent = Str("UserAgent", ProxySettings{}.UserAgent);
  s.CounterUrl = Str("CounterUrl", "");
  s.TopicPerPage = kTopicPerPageRange.Clamp(s.TopicPerPage);
  s.ListPerPage = kListPerPageRange.Clamp(s.ListPerPage);
  s.FloatWndAlpha = kFloatWndAlphaRange.Clamp(s.FloatWndAlpha);
  s.PicThreadCount = kPicThreadCountRange.Clamp(s.PicThreadCount);
  s.HistoryDays = kHistoryDaysRange.Clamp(s.HistoryDays);
  s.Proxy.ProxyPort = kProxyPortRange.Clamp(s.Proxy.ProxyPort);
  return s;
}

void SaveConfig(const Settings& s, bool windowNormal, platform::IniFile& ini) {
  auto Int = [&](const char* key, int v) { ini.WriteInteger(kGeneral, key, v); };
  auto Bool = [&](const char* key, bool v) { ini.WriteBool(kGeneral, key, v); };
  auto Str = [&](const char* key, const std::string& v) { ini.WriteString(kGeneral, key, v); };
  if (windowNormal) {
    Int("FormTop", s.FormTop);
    Int("FormLeft", s.FormLeft);
    Int("FormWidth", s.FormWidth);
    Int("FormHeight", s.FormHeight);
  }
  Int("FolderListWidth", s.FolderListWidth);
  Int("FloatFormLeft", s.FloatFormLeft);
  Int("FloatFormTop", s.FloatFormTop);
  Int("TopicPerPage", s.TopicPerPage);
  Int("ListPerPage", s.ListPerPage);
  Int("PicThreadCount", s.PicThreadCount);
  Bool("EnablePreFilter", s.EnablePreFilter);
  Bool("ShowFloatWindow", s.ShowFloatWindow);
  Int("FloatWndAlpha", s.FloatWndAlpha);
  Bool("MakeReadBefordUpdate", s.MakeReadBeforeUpdate);
  Int("HistoryDays", s.HistoryDays);
  Bool("MinimizeToTray", s.MinimizeToTray);
  Int("ProxyType", s.Proxy.ProxyType);
  Str("ProxyServer", s.Proxy.ProxyServer);
  Str("ProxyUsername", s.Proxy.ProxyUsername);
  // Blanks a clear password in the image; left alone, the old line would be kept and would win
  // over the stored password at the next Load.
  Str("ProxyPassword", "");
  Int("ProxyPort", s.Proxy.ProxyPort);
  Str("UserAgent", s.Proxy.UserAgent);
}

std::string KeepAside(const std::string& path) {
  for (int i = 0; i < 100; ++i) {
    const std::string target = path + ".bad" + (i == 0 ? std::string() : std::to_string(i));
    std::error_code ec;
    // rename would replace an existing file, so taken names are skipped: ".bad", ".bad1" and so on
    // to ".bad99", after which the result is empty.
    if (std::filesystem::exists(target, ec)) continue;
    return std::rename(path.c_str(), target.c_str()) == 0 ? target : std::string();
  }
  return {};
}

std::string SetAsideUnreadable(const std::string& path, const std::string& kind, bool* keptAside) {
  const std::string name = std::filesystem::path(path).filename().string();
  const std::string aside = KeepAside(path);
  if (keptAside) *keptAside = !aside.empty();
  if (aside.empty()) return kind + "错误，无法读取 -- " + name + "\n本次运行不会改写该文件。";
  return kind + "错误，已另存为 -- " + std::filesystem::path(aside).filename().string() + "\n本次从空白开始。";
}

SettingsFile::SettingsFile(std::string dataRoot, Keyring* keyring)
    : root_(std::move(dataRoot)), keyring_(keyring) {}

Settings SettingsFile::Load(int screenWidth, std::string* problem) {
  ini_ = platform::IniFile();
  std::error_code ec;
  if (std::filesystem::exists(ConfigPath(), ec)) {
    const auto bytes = platform::ReadFileBytes(ConfigPath());
    if (bytes && LooksLikeText(*bytes)) {
      ini_.SetText(platform::DecodeTextBytes(*bytes));
    } else {
      const std::string aside = KeepAside(ConfigPath());
      if (problem)
        *problem = aside.empty()
                       ? "配置文件错误，无法读取 -- Config.ini"
                       : "配置文件错误，已另存为 -- " + std::filesystem::path(aside).filename().string();
    }
  }
  Settings s = LoadConfig(ini_, screenWidth);
  std::string& password = s.Proxy.ProxyPassword;
  platform::IniFile secret;
  // A clear value can only be newer than what the program stored: it blanks
  // the key at every exit.
  from_ = PasswordFrom::kConfig;
  if (password.empty()) {
    from_ = PasswordFrom::kSecretFile;
    if (secret.Load(SecretPath())) password = secret.ReadString(kSecretSection, kSecretKey, "");
  }
  // Only a proxy with a user name needs the password: otherwise the keyring
  // (which may have to ask the user to unlock it) is left alone.
  if (password.empty() && keyring_ && s.Proxy.ProxyType != 0 && !s.Proxy.ProxyUsername.empty()) {
    const Keyring::Entry entry = keyring_->Read(KeyringKey());
    if (entry.status == Keyring::Status::kFound) password = entry.value;
    from_ = PasswordFrom::kKeyring;
  }
  if (password.empty()) from_ = PasswordFrom::kNowhere;
  loaded_ = password;
  return s;
}

bool SettingsFile::Save(const Settings& s, bool windowNormal) {
  SaveConfig(s, windowNormal, ini_);
  bool ok = ini_.Save(ConfigPath());
  const std::string& password = s.Proxy.ProxyPassword;
  std::error_code ec;
  // A password from a file is stored again even when unchanged, so after a fallback to
  // "Secret.ini" the next Save tries the keyring once more.
  const bool inFile = from_ == PasswordFrom::kConfig || from_ == PasswordFrom::kSecretFile;
  // When the keyring gave Load no password, loaded_ is empty and the source is kNowhere. An
  // untouched empty password then returns here and does not overwrite an entry that could not be
  // read.
  if (password == loaded_ && !inFile) return ok;  // where it was
  if (keyring_ && keyring_->Write(KeyringKey(), password)) {
    std::filesystem::remove(SecretPath(), ec);
    from_ = password.empty() ? PasswordFrom::kNowhere : PasswordFrom::kKeyring;
  } else if (!password.empty() || std::filesystem::exists(SecretPath(), ec)) {
    // An empty password gets here only when a "Secret.ini" exists, whose old password must be
    // replaced; otherwise no file is created for it.
    platform::IniFile secret;
    secret.WriteString(kSecretSection, kSecretKey, password);
    // The call stands first so that the password is written even when saving "Config.ini" failed.
    ok = WritePrivateFile(SecretPath(), secret.Text()) && ok;
    from_ = PasswordFrom::kSecretFile;
  }
  loaded_ = password;
  return ok;
}

}  // namespace app
