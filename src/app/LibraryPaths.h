// Where the library keeps a topic's files: its database "Data/<name>" and its
// picture folder "Data/<name up to the first dot>/" in the data root. Every
// such path is built here, from a name that must be one plain name component:
// not empty, not "." or "..", no separator, so nothing read from the library,
// an imported file or a downloaded page can lead outside "Data" or to "Data"
// itself.
// Pure functions (the unused-name search reads the file system): safe from
// any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// True for one plain name component: not empty, not "." or "..", at most 255
// bytes, without "/", "\", NUL or any of * ? " < > |.
bool IsPlainDataName(std::string_view name);

// The data root's "Data" folder, ending in "/".
inline std::string DataFolder(const std::string& appPath) { return appPath + "Data/"; }

// `appPath` + "Data/" + name; nullopt unless the name is plain.
std::optional<std::string> TopicFilePath(const std::string& appPath, std::string_view fileName);

// The topic's picture folder, `appPath` + "Data/" + (name up to its first
// dot) + "/"; nullopt unless the name is plain and has something before its
// first dot.
std::optional<std::string> PictureFolderPath(const std::string& appPath, std::string_view fileName);

// True when `path` is a picture of some topic: `dataFolder` (ending in "/")
// followed by a plain folder name, "/" and a plain file name.
bool IsPicturePath(std::string_view dataFolder, std::string_view path);

// A topic database's name made from the local time: "yymmddhhmmsszzz.dat"
// (two-digit year, month, day, hour, minute, second, milliseconds).
std::string NewTopicFileName(std::chrono::system_clock::time_point now);

// The first name from `now` on, a millisecond apart, for which `taken` is
// false: a new download never takes the name of a file, a picture folder or
// a queued task that is already there.
std::string UnusedTopicFileName(std::chrono::system_clock::time_point now,
                                const std::function<bool(const std::string& name)>& taken);

// True when the topic's database file or its picture folder exists.
bool TopicNameInUse(const std::string& appPath, const std::string& fileName);

}  // namespace app
