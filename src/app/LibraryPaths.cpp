/*
 * Turns topic file names into paths below the data folder and makes names for new topics. Each
 * path builder first puts the name through the same plain-name test and returns nullopt when it
 * fails, so callers must check before using a path. New names come from the clock, and a
 * caller-supplied test decides whether a candidate is free.
 */
#include "app/LibraryPaths.h"

#include <time.h>

#include <cstdio>
#include <filesystem>

#include "forum/HalvikFunctions.h"

namespace app {

bool IsPlainDataName(std::string_view name) {
  return forum::IsValidFileName(name) && name.find('\\') == std::string_view::npos;
}

std::optional<std::string> TopicFilePath(const std::string& appPath, std::string_view fileName) {
  if (!IsPlainDataName(fileName)) return std::nullopt;
  return DataFolder(appPath) + std::string(fileName);
}

std::optional<std::string> PictureFolderPath(const std::string& appPath, std::string_view fileName) {
  if (!IsPlainDataName(fileName)) return std::nullopt;
  const std::string folder = forum::FileNameToFirstDot(fileName);
  // A name like ".dat" is plain but has nothing before its first dot; without this second test the
  // result would be "Data//", the data folder itself.
  if (!IsPlainDataName(folder)) return std::nullopt;
  return DataFolder(appPath) + folder + "/";
}

bool IsPicturePath(std::string_view dataFolder, std::string_view path) {
  if (dataFolder.empty() || dataFolder.back() != '/' || path.substr(0, dataFolder.size()) != dataFolder)
    return false;
  path.remove_prefix(dataFolder.size());
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  // A plain name holds no slash, so exactly one folder level passes: with "Data/", "Data/a/b.jpg"
  // is accepted and "Data/a/b/c.jpg" is not.
  return IsPlainDataName(path.substr(0, slash)) && IsPlainDataName(path.substr(slash + 1));
}

std::string NewTopicFileName(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(ms / 1000);
  tm local{};
  ::localtime_r(&seconds, &local);
  char name[32];
  // tm_year counts from 1900 and tm_mon from 0: for 5 March 2024, 14:07:09.045 local time, 124 %
  // 100 gives 24 and 2 + 1 gives 03, so the name is "240305140709045.dat".
  std::snprintf(name, sizeof name, "%02d%02d%02d%02d%02d%02d%03d.dat", local.tm_year % 100, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms % 1000));
  return name;
}

std::string UnusedTopicFileName(std::chrono::system_clock::time_point now,
                                const std::function<bool(const std::string& name)>& taken) {
  std::string name = NewTopicFileName(now);
  // Local time repeats when clocks are set back, so even a later moment can give a taken name. The
  // loop ends only when `taken` returns false.
  while (taken(name)) {
    now += std::chrono::milliseconds(1);
    name = NewTopicFileName(now);
  }
  return name;
}

bool TopicNameInUse(const std::string& appPath, const std::string& fileName) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto file = TopicFilePath(appPath, fileName);
  const auto folder = PictureFolderPath(appPath, fileName);
  if (!file || !folder) return true;  // never usable
  // A link counts as taken even when it leads nowhere.
  return fs::exists(fs::symlink_status(*file, ec)) || fs::exists(fs::symlink_status(*folder, ec));
}

}  // namespace app
