// Start-up time of the program against the least Qt WebEngine program (one
// window, one view, one local page), both launched the same way in the same
// run: a fresh data root and fresh XDG folders in a temporary folder, the
// display this benchmark is given, QUELLIN_STARTUP_TRACE set so that both
// print their moments ("splash", "shown" = first paint of the window, "page" =
// the first page loaded) to stderr. Each iteration is one launch, timed from
// the spawn to the moment's line; the launch is then killed with its process
// group (and the shared memory files it left linked are removed). Run it under a display, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/startup/bench_startup
// QUELLIN_STARTUP_RUNS sets the launches per moment (default 5).
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BenchMain.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

long long MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Program {
  const char* label;
  std::vector<std::string> argv;
};

Program Quellin() { return {"quellin", {QUELLIN_BINARY}}; }
Program Minimal() { return {"minimal", {MINIMAL_BINARY, QUELLIN_MINIMAL_PAGE}}; }

// The environment of a launch: ours, with fresh folders under `dir` and the
// trace on. The browser runs as root without a sandbox and without a GPU, as
// in the tests, unless the caller set its flags.
std::vector<std::string> LaunchEnvironment(const fs::path& dir) {
  static const char* const kOwn[] = {"QUELLIN_DATA_ROOT=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                                     "XDG_CONFIG_HOME=", "QUELLIN_STARTUP_TRACE="};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (std::none_of(std::begin(kOwn), std::end(kOwn), [&](const char* own) { return v.rfind(own, 0) == 0; }))
      env.push_back(v);
  }
  env.push_back("QUELLIN_DATA_ROOT=" + (dir / "root").string());
  env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (dir / "cache").string());
  env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
  env.push_back("QUELLIN_STARTUP_TRACE=1");
  if (!std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"))
    env.push_back("QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox --disable-gpu");
  if (!std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
  return env;
}

// The processes of process group `group`, now, each with its state letter.
std::vector<std::pair<pid_t, char>> GroupMembers(pid_t group) {
  std::vector<std::pair<pid_t, char>> members;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (command) state parent group ...": the command ends at the last ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    if (rest >> state >> parent >> pgrp && pgrp == group) members.emplace_back(std::stoi(name), state);
  }
  return members;
}

// The browser engine's shared memory files that `pid` holds open or mapped
// and that are still linked. Only the engine's own: a file another program
// shares by its name is left alone.
void LinkedSharedMemory(pid_t pid, std::vector<std::string>& files) {
  static const std::string kEngine = "/dev/shm/.org.chromium.Chromium.";
  const fs::path process = fs::path("/proc") / std::to_string(pid);
  auto note = [&](const std::string& target) {
    if (target.rfind(kEngine, 0) == 0 && !target.ends_with(" (deleted)")) files.push_back(target);
  };
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(process / "fd", ec))
    note(fs::read_symlink(fd.path(), ec).string());
  std::ifstream maps(process / "maps");
  for (std::string line; std::getline(maps, line);)
    if (const std::size_t at = line.find(" " + kEngine); at != std::string::npos) note(line.substr(at + 1));
}

// Ends a launch with its process group. The browser engine makes its shared
// memory as a file in /dev/shm that it unlinks a moment later: a launch
// killed in that moment would leave the file (megabytes of memory) behind for
// good. So the group is stopped first, the files it still has linked are
// noted, and once it is killed they are unlinked.
void EndLaunch(pid_t group) {
  std::vector<std::pair<pid_t, char>> members;
  // Until every member has stopped (a member forked after the signal did not
  // get it); bounded, for a member that never stops.
  for (int pass = 0; pass < 1000; ++pass) {
    ::kill(-group, SIGSTOP);
    members = GroupMembers(group);
    if (std::all_of(members.begin(), members.end(),
                    [](const auto& m) { return m.second == 'T' || m.second == 'Z' || m.second == 'X'; }))
      break;
    ::sched_yield();
  }
  std::vector<std::string> files;
  for (const auto& m : members) LinkedSharedMemory(m.first, files);
  ::kill(-group, SIGKILL);
  ::waitpid(group, nullptr, 0);
  for (const std::string& file : files) ::unlink(file.c_str());
}

// Launches `program` and returns the seconds from the spawn to its line
// "startup <moment> <ns>", or a negative value (with `error` set) when the
// program ended or took longer than 60 s first.
double TimeToMoment(const Program& program, const std::string& moment, std::string& error) {
  const fs::path dir = fs::temp_directory_path() / ("quellin-startup-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::vector<std::string> envText = LaunchEnvironment(dir);
  std::vector<char*> envp, argv;
  for (const auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  for (const auto& a : program.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);  // its own group, so its helpers go with it

  const long long start = MonotonicNs();
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    error = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return -1;
  }

  const std::string wanted = "startup " + moment + " ";
  std::string buffer;
  long long at = -1;
  const long long deadline = start + 60'000'000'000LL;
  while (at < 0 && MonotonicNs() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;  // the program ended
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t nl; at < 0 && (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
      if (buffer.compare(0, wanted.size(), wanted) == 0) at = std::atoll(buffer.c_str() + wanted.size());
    }
    if (buffer.size() > 1 << 20) buffer.erase(0, buffer.size() - 4096);
  }
  EndLaunch(pid);
  ::close(fds[0]);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (at < 0) {
    error = std::string(program.label) + " gave no \"" + moment + "\" moment";
    return -1;
  }
  return static_cast<double>(at - start) / 1e9;
}

void RunLaunches(benchmark::State& state, const Program& program, const std::string& moment) {
  std::string error;
  for (auto _ : state) {
    const double seconds = TimeToMoment(program, moment, error);
    if (seconds < 0) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "bench_startup: no display; run it under one (xvfb-run -a ...)\n");
    return 1;
  }
  const char* runsText = std::getenv("QUELLIN_STARTUP_RUNS");
  const int runs = runsText && std::atoi(runsText) > 0 ? std::atoi(runsText) : 5;
  // One launch of each first, unmeasured, so both find their files in the
  // page cache.
  std::string error;
  for (const Program& p : {Quellin(), Minimal()})
    if (TimeToMoment(p, "page", error) < 0) std::fprintf(stderr, "bench_startup: %s\n", error.c_str());

  auto add = [&](const Program& program, const std::string& moment) {
    const std::string name = std::string(program.label) + "/" + moment;
    benchmark::RegisterBenchmark(name.c_str(),
                                 [program, moment](benchmark::State& s) { RunLaunches(s, program, moment); })
        ->Iterations(runs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    return name + "/iterations:" + std::to_string(runs) + "/manual_time";
  };
  add(Quellin(), "splash");
  const std::string quellinShown = add(Quellin(), "shown");
  const std::string quellinPage = add(Quellin(), "page");
  const std::string minimalShown = add(Minimal(), "shown");
  const std::string minimalPage = add(Minimal(), "page");
  quellin_bench::Pairs().emplace_back(quellinShown, minimalShown);
  quellin_bench::Pairs().emplace_back(quellinPage, minimalPage);
  return quellin_bench::Main(argc, argv);
}
