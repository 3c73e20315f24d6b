// The program ended by a termination signal ends as its own quit does: the
// settings, bookmarks and history are saved and the exit status is 0. The
// program runs as a child on a fresh data root; the test waits for its
// start-up trace's "startup page" line before it signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../../support/TestFolder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The program on `root`, its standard error read through a pipe; killed if
// the test leaves it running.
class Program {
 public:
  explicit Program(const fs::path& root) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // A test run in the background or under nohup ignores some of them; the
      // program is to meet them as a terminal's session would send them.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
      ::dup2(fds[1], STDERR_FILENO);
      ::setenv("QUELLIN_DATA_ROOT", (root.string() + "/").c_str(), 1);
      ::setenv("QUELLIN_STARTUP_TRACE", "1", 1);
      ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 1);
      ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
      ::execl(QUELLIN_BINARY, QUELLIN_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    err_ = fds[0];
  }
  ~Program() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }

  // Reads standard error until `text` has come (true) or the pipe ends or
  // `deadline` passes (false).
  bool WaitFor(const std::string& text, Clock::time_point deadline) {
    for (;;) {
      if (seen_.find(text) != std::string::npos) return true;
      if (!ReadSome(deadline)) return false;
    }
  }

  // Sends `signal`, reads standard error to its end and returns the wait
  // status; -1 when the program has not ended by `deadline`.
  int EndWith(int signal, Clock::time_point deadline) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) return -1;
    ::kill(pid_, signal);
    while (ReadSome(deadline)) {
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = left > 0 && ::poll(&p, 1, static_cast<int>(left)) == 1;
    ::close(pidfd);
    int status = 0;
    if (!ended || ::waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return status;
  }

  const std::string& Output() const { return seen_; }

 private:
  bool ReadSome(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || err_ < 0) return false;
    pollfd p{err_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(err_, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int err_ = -1;
  bool reaped_ = false;
  std::string seen_;
};

class ProgramSignals : public ::testing::TestWithParam<int> {};

TEST_P(ProgramSignals, EndTheProgramAsItsQuitDoesWithEverythingSaved) {
  test_support::TestFolder root("quellin-program-signal");
  Program program(root.Path());
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  ASSERT_TRUE(program.WaitFor("startup page", deadline)) << program.Output();
  // Nothing of the session's own is saved before the program ends.
  ASSERT_FALSE(fs::exists(root.Path() / "Config.ini"));
  ASSERT_FALSE(fs::exists(root.Path() / "Bookmark.xml"));

  const int status = program.EndWith(GetParam(), deadline);
  ASSERT_NE(status, -1) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  EXPECT_TRUE(fs::exists(root.Path() / "Config.ini"));
  EXPECT_TRUE(fs::exists(root.Path() / "Bookmark.xml"));
  EXPECT_TRUE(fs::exists(root.Path() / "Folder.dat"));
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, ProgramSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM  ? "SIGTERM"
                                              : info.param == SIGINT ? "SIGINT"
                                                                     : "SIGHUP");
                         });

}  // namespace
