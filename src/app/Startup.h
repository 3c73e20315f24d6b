// What the program checks and writes in its data root before the main window
// loads anything: the required files, the "Data" folder and the start page.
// Main thread, at start-up.
#pragma once

#include <optional>
#include <string>

namespace app {

// Checks, in order, "Patterns.dat", "WebList.xml", "PagePatterns/Main.png"
// and the "Data" folder (created when missing). Returns the message of the
// first failure, nullopt when all is in place.
std::optional<std::string> CheckFiles(const std::string& appPath);

// The start page shown in both browser views: the program's picture
// "Main.png", centred, linking to the program's web page.
const std::string& StartPageHtml();

// Writes StartPageHtml() to "PagePatterns/start.htm", replacing any other
// content. False when it cannot be written.
bool WriteStartPage(const std::string& appPath);

inline std::string StartPagePath(const std::string& appPath) { return appPath + "PagePatterns/start.htm"; }

}  // namespace app
