// A child program driven over a pipe: one command line in, one answer line out. The parent
// never sleeps; it waits for the child's answers, and may kill the child with SIGKILL.
//
// A wait for an answer or for the child's end gives up after a generous time, so that a
// child that hangs fails its test instead of holding up the whole run: the child is killed
// and the wait raises, naming what the child was asked last and what it said last. The time
// is 120 s, QUELLIN_CHILD_WAIT_SECONDS for every child of the process, SetPatience for one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace acr::test {

class ChildProcess {
 public:
  using Milliseconds = std::chrono::milliseconds;

  // `withErrors`: the child's standard error comes through the same pipe as its answers.
  explicit ChildProcess(const std::vector<std::string>& argv, bool withErrors = false)
      : program_(argv.at(0)), patience_(DefaultPatience()) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (withErrors) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0)
      throw std::runtime_error("spawn " + argv[0]);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = out[0];
  }
  ~ChildProcess() {
    if (to_ != nullptr) std::fclose(to_);
    if (from_ >= 0) ::close(from_);
    Kill();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // How long Read and Wait wait before they give up on this child.
  void SetPatience(Milliseconds patience) { patience_ = patience; }

  void Send(const std::string& line) {
    asked_ = line;
    std::fputs((line + "\n").c_str(), to_);
    std::fflush(to_);
  }
  // The next answer line without its newline; "<eof>" when the child is gone (also for a
  // last line it did not finish).
  std::string Read() {
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    for (;;) {
      if (const size_t end = pending_.find('\n'); end != std::string::npos) {
        said_ = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return said_;
      }
      if (from_ < 0) return "<eof>";
      const auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) GiveUp("gave no answer");
      TakeFromPipe(static_cast<int>(left.count()) + 1);
    }
  }
  // The descriptor the answers come through, -1 once the child is gone: to wait on several
  // children at once (poll), then ask each HasAnswer.
  int AnswerFd() const { return from_; }
  // Whether Read answers at once: a whole line is at hand, or the child is gone. Takes what
  // the pipe holds now without waiting for more.
  bool HasAnswer() {
    while (pending_.find('\n') == std::string::npos && from_ >= 0)
      if (!TakeFromPipe(0)) return false;
    return true;
  }
  std::string Ask(const std::string& line) {
    Send(line);
    return Read();
  }
  // Sends `signal` to the child, which goes on until it ends (see Wait).
  void Signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Reap();
  }
  // The child's wait status once it has ended.
  int Wait() {
    if (pid_ <= 0) return 0;
    if (!EndsWithin(patience_)) GiveUp("did not end");
    return Reap();
  }

 private:
  static Milliseconds DefaultPatience() {
    const char* seconds = std::getenv("QUELLIN_CHILD_WAIT_SECONDS");
    const long s = seconds != nullptr ? std::strtol(seconds, nullptr, 10) : 0;
    return Milliseconds(1000 * (s > 0 ? s : 120));
  }
  // Whether the child has ended, or ends within `patience`; it is not reaped. Without a
  // process descriptor (an old kernel) the wait has no limit.
  bool EndsWithin(Milliseconds patience) const {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (fd < 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int ready = 0;
    for (;;) {
      const auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ended{fd, POLLIN, 0};
      ready = ::poll(&ended, 1, static_cast<int>(left.count() > 0 ? left.count() : 0) + 1);
      if (ready >= 0 || errno != EINTR) break;
    }
    ::close(fd);
    return ready != 0;
  }
  // One read of what the pipe holds once it holds something, within `waitMs`; false when it
  // held nothing by then (or a signal came). The pipe's end closes it.
  bool TakeFromPipe(int waitMs) {
    pollfd ready{from_, POLLIN, 0};
    if (::poll(&ready, 1, waitMs) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(from_, chunk, sizeof chunk);
    if (n > 0) {
      pending_.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(from_);
      from_ = -1;
    }
    return true;
  }
  int Reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }
  [[noreturn]] void GiveUp(const std::string& what) {
    const pid_t pid = pid_;
    Kill();
    throw std::runtime_error(program_ + " (pid " + std::to_string(pid) + ") " + what + " within " +
                             std::to_string(patience_.count()) + " ms; asked last \"" + asked_ +
                             "\", said last \"" + said_ + "\"" +
                             (pending_.empty() ? std::string() : ", then \"" + pending_ + "\" unfinished"));
  }

  std::string program_;
  Milliseconds patience_;
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  int from_ = -1;
  std::string pending_;  // read, not yet answered
  std::string asked_;    // the last line sent
  std::string said_;     // the last answer
};

}  // namespace acr::test
