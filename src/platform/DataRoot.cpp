/*
 * Chooses the data folder and fills one with missing default files. DataRoot gathers this
 * process's inputs and passes them to ResolveDataRoot, which reaches the system only through the
 * two callbacks it is given. SeedDataRoot is a separate step, so resolving a root creates no
 * folder.
 */
#include "platform/DataRoot.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

// An empty path stays empty; a slash added to it would name the filesystem root.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  return dir;
}

bool NonEmpty(const std::optional<std::string>& v) { return v && !v->empty(); }

}  // namespace

std::string ResolveDataRoot(const DataRootInputs& in) {
  if (auto root = in.env(kDataRootEnv); NonEmpty(root)) return WithSlash(*root);
  if (!in.exeDir.empty()) {
    std::string exe = WithSlash(in.exeDir);
    if (in.isWritableFile(exe + "Config.ini")) return exe;
  }
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  if (auto xdg = in.env("XDG_DATA_HOME"); NonEmpty(xdg) && (*xdg)[0] == '/')
    return WithSlash(*xdg) + kProgramDirName + "/";
  if (auto home = in.env("HOME"); NonEmpty(home))
    return WithSlash(*home) + ".local/share/" + kProgramDirName + "/";
  return {};
}

std::string ExecutableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return WithSlash(exe.parent_path().string());
}

std::string SeedDataRoot(const std::string& root, const std::string& defaultsDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return "cannot create " + root + ": " + ec.message();
  const fs::path from(defaultsDir);
  if (!fs::is_directory(from, ec)) return "no default files in " + defaultsDir;
  fs::recursive_directory_iterator it(from, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path target = fs::path(root) / fs::relative(it->path(), from, ec);
    if (ec) break;
    // symlink_status does not follow links, so even a dangling link in the root counts as present
    // and is kept. An existing folder is still descended into, and its missing files are added.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    if (it->is_directory(ec)) {
      fs::create_directory(target, ec);
    } else if (it->is_regular_file(ec)) {
      fs::copy_file(it->path(), target, ec);
    }
    if (ec) return "cannot copy " + it->path().string() + ": " + ec.message();
  }
  // A failed increment also ends the loop; ec tells it from a finished walk.
  if (ec) return "cannot read " + defaultsDir + ": " + ec.message();
  return {};
}

std::string DataRoot() {
  DataRootInputs in;
  in.exeDir = ExecutableDir();
  in.env = [](const char* name) -> std::optional<std::string> {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
  };
  // The type check is needed because access() can also grant W_OK on a folder.
  in.isWritableFile = [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), W_OK) == 0;
  };
  return ResolveDataRoot(in);
}

}  // namespace platform
