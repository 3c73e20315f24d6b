// The forum engine behind the main window: the site patterns, the board page
// loader, the topic page cache and the two web page generators, created in
// start-up order and configured from the settings. Their workers report
// through a dispatcher into Qt's event loop, so the WebEngine handlers run on
// the main thread. Destroying it cancels and joins every worker.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/CookieJar.h"
#include "app/Settings.h"
#include "app/WebEngine.h"

namespace app {

// Loads the filter files the settings name, and starts reading
// "Patterns.dat" (in debug mode "Patterns.txt") from `appPath` on a thread of
// its own: whatever uses the patterns first waits for them. `cookies` is what
// page downloads send. A pattern file that cannot be read or decoded is left
// as it is (it is read again at the next start), the engine knows no site,
// and PatternsProblem tells the user which file.
std::unique_ptr<WebEngine> CreateForumWebEngine(const std::string& appPath, const Settings& settings,
                                                CookieJar& cookies);

}  // namespace app
