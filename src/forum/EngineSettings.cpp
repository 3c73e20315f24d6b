/*
 * Keeps one settings object behind one mutex. SetEngineSettings replaces it whole, and the
 * single-value getters each go through EngineSettings(), which copies it under the lock.
 */
#include "forum/EngineSettings.h"

#include <mutex>

#include "forum/HalvikFunctions.h"

namespace forum {
namespace {

std::mutex& SettingsMutex() {
  static std::mutex m;
  return m;
}

TForumEngineSettings& Stored() {
  static TForumEngineSettings s;
  return s;
}

}  // namespace

void SetEngineSettings(const TForumEngineSettings& settings) {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  Stored() = settings;
  if (!Stored().AppPath.empty() && Stored().AppPath.back() != '/') Stored().AppPath += '/';
}

TForumEngineSettings EngineSettings() {
  TForumEngineSettings copy;
  {
    std::lock_guard<std::mutex> lock(SettingsMutex());
    copy = Stored();
  }
  // Fills in the copy only: the stored path stays empty, so GetAppPath() is asked again at the
  // next call.
  if (copy.AppPath.empty()) copy.AppPath = GetAppPath();
  return copy;
}

std::string AppPath() { return EngineSettings().AppPath; }
bool DebugMode() { return EngineSettings().DebugMode; }
TMyProxySettings ProxySettings() { return EngineSettings().ProxySettings; }

}  // namespace forum
