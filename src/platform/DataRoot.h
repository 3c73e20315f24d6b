// Where the program's data lives.
//
// The data root holds the program's own files ("Config.ini", "Patterns.dat",
// "WebList.xml", "PagePatterns/", "Data/", "Folder.dat", ...). It is, in order:
//   1. the folder named by the environment variable QUELLIN_DATA_ROOT;
//   2. the folder of the executable, when it holds a writable "Config.ini"
//      (portable use);
//   3. $XDG_DATA_HOME/quellin/ (default ~/.local/share/quellin/).
// ResolveDataRoot is pure; SeedDataRoot writes files: call it before the
// program's objects start (main thread).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform {

inline constexpr const char* kDataRootEnv = "QUELLIN_DATA_ROOT";
inline constexpr const char* kProgramDirName = "quellin";

// The inputs of the rule, so it can be tested without touching the process.
struct DataRootInputs {
  std::string exeDir;                                        // folder of the executable
  std::function<std::optional<std::string>(const char*)> env;  // getenv stand-in
  std::function<bool(const std::string&)> isWritableFile;    // access(W_OK) on a regular file
};

// The data root, always ending in '/'. Empty when no rule gives a folder
// (no override, no portable Config.ini, and neither XDG_DATA_HOME nor HOME).
std::string ResolveDataRoot(const DataRootInputs& in);

// The rule applied to this process (executable folder from /proc/self/exe).
std::string DataRoot();

// Folder of the running executable, ending in '/'.
std::string ExecutableDir();

// Seeds a data root from the installed default files: creates `root` and
// copies every file and folder of `defaultsDir` that `root` does not hold yet.
// Files the user already has are never replaced. Returns an empty string on
// success, else what failed.
std::string SeedDataRoot(const std::string& root, const std::string& defaultsDir);

}  // namespace platform
