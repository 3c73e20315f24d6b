// The pseudo-URLs that generated pages link with, and what a navigation in a
// browser view means: a command to run, the local start page to let through,
// or a web link for the desktop's browser.
// Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace app {

// Order and numbers are those of the pending command kind; the keys are tested
// in this order.
enum class CommandKind : std::uint8_t {
  kWebList = 0,         // "weblist:" + board page URL
  kPageNumber = 1,      // "pagenumber:" + library topic page
  kTopic = 2,           // "topic:" + topic page URL
  kTopicList = 3,       // "topiclist:" + topic URL (page 1)
  kFolder = 4,          // "folder:" + FolderID
  kPageListNumber = 5,  // "pagelistnumber:" + library list page
  kNone = 6,            // any other URL
};

// The key of a command kind ("weblist:" ...); empty for kNone.
std::string_view CommandKey(CommandKind kind);

// The scheme words of the six keys, without their colon, for registering them
// with the browser.
inline constexpr const char* kPseudoSchemes[] = {"weblist",   "pagenumber", "topic",
                                                 "topiclist", "folder",     "pagelistnumber"};

// The scheme under which the program serves the pages it generates.
inline constexpr const char* kGeneratedScheme = "quellin";

struct NavigationDecision {
  enum class Action {
    kRunCommand,    // cancel; store the command and run it on the next tick
    kLibraryTab,    // cancel; a "StartNavigate" link asks for the library tab
    kAllow,         // let the view load it (start page, generated pages)
    kOpenExternal,  // cancel; open with the desktop's browser
    kRefuse,        // cancel; nothing else (a link that is neither web nor ours)
  };
  Action action;
  CommandKind kind;
};

// True for http and https URLs (any letter case): the only ones the program
// ever hands to the desktop.
bool IsWebUrl(std::string_view url);

// True for the URL of a page the program generated and serves itself.
bool IsGeneratedPageUrl(std::string_view url);

// Decides what a navigation of a browser view to `url` does. The command keys
// are found anywhere in the URL, ignoring case. Only http and https links are
// ever handed to the desktop; the start page is recognised by its path
// "PagePatterns/start.htm" in exact letter case.
NavigationDecision ClassifyNavigation(std::string_view url);

// The argument of a URL-carrying command: the text after the key's length
// (the generators put the key at the start).
std::string CommandUrlArgument(CommandKind kind, std::string_view command);

// The number of a numbered command (page numbers, FolderID): at most the 8
// characters after the key (found in exact letter case) as a decimal integer;
// 0 when the key is not there or the text is not a whole number.
int CommandNumber(CommandKind kind, std::string_view command);

}  // namespace app
