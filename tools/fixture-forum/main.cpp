// The fixture forum of the tests, served on 127.0.0.1 for a person trying the
// program: prints the board addresses and, given a data root, prepares it to
// know them and prints how to start the program on it; then prints every
// request it serves (method and target, a line each) until SIGINT or SIGTERM.
//
//   fixture-forum [--port N] [--data-root DIR]
//
// Exit status: 0 once stopped by a signal, 1 when the server or the data root
// cannot be made, 2 for a wrong command line.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "FixtureDataRoot.h"
#include "FixtureForum.h"
#include "platform/TextFile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct Options {
  int port = 0;
  std::string dataRoot;
};

std::optional<Options> ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      errno = 0;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (errno != 0 || end == value.c_str() || *end != '\0' || port < 1 || port > 65535) return std::nullopt;
      o.port = static_cast<int>(port);
    } else if (arg == "--data-root" && !value.empty()) {
      o.dataRoot = value;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// The folder as the program must be told it: absolute (run.sh starts the
// program from its own folder), ending in '/'.
std::string RootPath(const std::string& given) {
  std::error_code ec;
  std::string path = fs::absolute(given, ec).lexically_normal().string();
  if (path.empty()) path = given;
  if (path.back() != '/') path += '/';
  return path;
}

// Only a new or empty folder, or one this tool prepared before, is written:
// a user's own data root given by mistake keeps its forum list and settings.
bool MayPrepare(const std::string& root) {
  std::error_code ec;
  if (!fs::exists(root, ec)) return true;
  if (fs::is_directory(root, ec) && fs::is_empty(root, ec)) return true;
  return platform::ReadFileBytes(root + "Patterns.txt") == fixture::FixturePatternsText();
}

// A path as one word of a shell command.
std::string ShellWord(const std::string& text) {
  if (text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:@") ==
      std::string::npos)
    return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void PrintNewRequests(const fixture::FixtureForum& forum, size_t& shown) {
  const std::vector<fixture::RequestRecord> log = forum.Requests();
  for (; shown < log.size(); ++shown) std::cout << log[shown].method << ' ' << log[shown].target << '\n';
  std::cout.flush();
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseArgs(argc, argv);
  if (!options) {
    std::cerr << "usage: fixture-forum [--port N] [--data-root DIR]\n";
    return kUsage;
  }
  // The signals that stop the server are taken by the loop below alone: they
  // are blocked before the server's threads start, and those inherit it.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::unique_ptr<fixture::FixtureForum> forum;
  try {
    forum = std::make_unique<fixture::FixtureForum>(options->port);
  } catch (const std::exception& e) {
    std::cerr << "fixture-forum: " << e.what() << '\n';
    return kFailed;
  }
  const std::string base = forum->Url("");
  std::string root;
  if (!options->dataRoot.empty()) {
    root = RootPath(options->dataRoot);
    if (!MayPrepare(root)) {
      std::cerr << "fixture-forum: " << root
                << " holds files this tool did not write; name a new or empty folder\n";
      return kFailed;
    }
    if (const std::string error = fixture::PrepareFixtureDataRoot(root, QUELLIN_DEFAULT_DATA_DIR, base);
        !error.empty()) {
      std::cerr << "fixture-forum: " << error << '\n';
      return kFailed;
    }
  }

  std::cout << "Fixture forum at " << base << " (Ctrl-C stops it)\nBoards:\n";
  for (const fixture::FixtureBoard& b : fixture::FixtureBoards())
    std::cout << "  " << b.site << " / " << b.title << ": " << base << b.path << '\n';
  if (root.empty()) {
    std::cout << "No data root prepared: give --data-root DIR for one that lists these boards.\n";
  } else {
    std::cout << "Data root: " << root
              << "\nStart the program on it:\n  QUELLIN_DATA_ROOT=" << ShellWord(root) << ' '
              << ShellWord(QUELLIN_RUN_SCRIPT) << '\n';
  }
  std::cout << "Requests served:" << std::endl;

  size_t shown = 0;
  for (;;) {
    const timespec tick{0, 100'000'000};
    const int signal = sigtimedwait(&stop, nullptr, &tick);
    PrintNewRequests(*forum, shown);
    if (signal == SIGINT || signal == SIGTERM) break;
  }
  // The server waits for the connections a client keeps open to time out,
  // which takes seconds: say why nothing seems to happen meanwhile.
  std::cout << "Stopping: open connections end first." << std::endl;
  forum.reset();
  return 0;
}
