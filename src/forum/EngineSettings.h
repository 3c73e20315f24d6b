// The process-wide settings that the application gives the forum engine at
// start-up: the program's data folder, the debug switch (plain
// "Patterns.txt" instead of "Patterns.dat") and the proxy settings every
// HTTP client is set up from. Set on the main thread, read from any thread:
// every access takes a lock and hands out a copy.
#pragma once

#include <string>

#include "forum/ProxySettings.h"

namespace forum {

struct TForumEngineSettings {
  std::string AppPath;  // ends in "/"; empty: GetAppPath() (forum/HalvikFunctions.h)
  bool DebugMode = false;
  TMyProxySettings ProxySettings;
};

void SetEngineSettings(const TForumEngineSettings& settings);
TForumEngineSettings EngineSettings();

// The program folder, ending in "/".
std::string AppPath();
bool DebugMode();
TMyProxySettings ProxySettings();

}  // namespace forum
