// What the program checks and writes in its data root before the main window
// loads anything: the required files, the "Data" folder and the start page.
// Main thread, at start-up.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace app {

// Checks, in order, "Patterns.dat", "WebList.xml", "PagePatterns/Main.png"
// and the "Data" folder (created when missing). Returns the message of the
// first failure, nullopt when all is in place.
std::optional<std::string> CheckFiles(const std::string& appPath);

// The start page shown in both browser views: the program's picture
// "Main.png", centred, linking to the program's web page. The picture's bytes
// (`picture`) are carried in the page itself: named by its file, the picture
// is a second fetch through the browser, and the page counts as loaded only
// once it is in, well after the view's first frame. A picture that could not
// be read, or one larger than kStartPictureLimit, is named by its file.
constexpr std::size_t kStartPictureLimit = 256 * 1024;
std::string StartPageHtml(const std::optional<std::string>& picture);

// Writes the start page with the picture of "PagePatterns/Main.png" to
// "PagePatterns/start.htm", replacing any other content. False when it cannot
// be written.
bool WriteStartPage(const std::string& appPath);

inline std::string StartPagePath(const std::string& appPath) { return appPath + "PagePatterns/start.htm"; }
inline std::string StartPicturePath(const std::string& appPath) { return appPath + "PagePatterns/Main.png"; }

}  // namespace app
