// The child processes of the test process, and an end for them: for tests
// that start programs which start others (a browser's helpers, a session
// bus's services) and must leave none of them behind. A process that has
// made itself their subreaper (PR_SET_CHILD_SUBREAPER) is handed those whose
// parent ends, so that EndChildProcesses reaches all of them.
// Call from one thread at a time.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_support {

// The processes whose parent is this process, now.
inline std::vector<pid_t> ChildProcesses() {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream list(task.path() / "children");
    for (pid_t pid; list >> pid;) children.push_back(pid);
  }
  return children;
}

// Kills and reaps every child process, and the children those leave behind
// (they come to this process as their parent goes when it is their
// subreaper), until none is left.
inline void EndChildProcesses() {
  for (auto children = ChildProcesses(); !children.empty(); children = ChildProcesses()) {
    for (const pid_t pid : children) ::kill(pid, SIGKILL);
    for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
  }
}

// Everything a pipe's other end writes until it closes (a child's report).
inline std::string ReadToEnd(int fd) {
  std::string said;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(chunk, static_cast<size_t>(n));
  }
  return said;
}

}  // namespace test_support
