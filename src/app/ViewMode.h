// What the two browser views show at the moment, and which commands of the
// window each view mode allows.
// Pure values and functions: safe from any thread.
#pragma once

#include <cstdint>

namespace app {

enum class ViewMode : std::uint8_t {
  kLibraryList = 0,   // a page of a library folder's contents in the list view
  kLibraryTopic = 1,  // a page of a downloaded topic in the page view
  kWebList = 2,       // a page of a forum board's topic list in the list view
  kWebTopic = 3,      // a page of a forum topic in the page view
};

// The commands whose effect depends on the view mode.
enum class GatedCommand : std::uint8_t {
  kUpdate,
  kDownloadTopic,
  kDelete,
  kNextPage,
  kPreviousPage,
  kOnlyPictures,
  kUp,
  kRefresh,
  kLibraryBookmark,
  kCopyAddress,
  kOpenPictureFolder,
  kTopicInfo,
  kExportTopic,
  kFetchMissingPictures,
  kAddWebBookmark,
  kEnterUrl,
  kEnterPage,
};

// True when `command` acts in `mode`; in the other modes it does nothing.
bool CommandAllowed(GatedCommand command, ViewMode mode);

// What the views show and the view toggles, shared by the web and the
// library side of the main window.
struct ViewState {
  ViewMode Mode = ViewMode::kLibraryList;
  bool LibraryShown = false;  // a library page was written since start-up
  bool OnlyAuthor = false;
  bool UseViewFilter = false;
  bool OnlyPicture = false;
};

// Enter in the address box: a web topic opens in the web modes, a download is
// queued in the library modes.
inline bool UrlBoxOpensWebTopic(ViewMode mode) {
  return mode == ViewMode::kWebList || mode == ViewMode::kWebTopic;
}

}  // namespace app
