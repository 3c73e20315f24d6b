#include "platform/DataRoot.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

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

std::string DataRoot() {
  DataRootInputs in;
  in.exeDir = ExecutableDir();
  in.env = [](const char* name) -> std::optional<std::string> {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
  };
  in.isWritableFile = [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), W_OK) == 0;
  };
  return ResolveDataRoot(in);
}

}  // namespace platform
