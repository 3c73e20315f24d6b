// The desktop keyring. In a desktop session the test uses the session's own
// keyring (under a service name of its own, and removes what it stored). With
// no session bus it starts a private one with an unlocked keyring daemon on
// it, when those programs are installed; where they are not, the test is
// skipped and says so: the keyring path is then not exercised.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "../../support/ChildProcesses.h"
#include "../../support/TestFolder.h"
#include "app/Settings.h"
#include "app/ui/DesktopKeyring.h"
#include "platform/TextFile.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return {};
}

// A session bus of the test's own with an unlocked keyring daemon on it. The
// daemon keeps its keyrings under `dir`. The daemons (the one started here
// puts itself in the background, the bus may start another on demand) are
// not children of the test: it becomes their subreaper, so that they come
// to it when their parent goes and End can end them all.
class PrivateKeyringSession {
 public:
  ~PrivateKeyringSession() { End(); }

  // Ends the bus and every daemon started for it.
  void End() {
    if (bus_ > 0) {
      ::kill(bus_, SIGTERM);
      ::waitpid(bus_, nullptr, 0);
      bus_ = -1;
    }
    test_support::EndChildProcesses();
  }

  // Empty when the keyring is up; else why not.
  std::string Start(const fs::path& dir) {
    const std::string busProgram = FindProgram("dbus-daemon");
    const std::string keyringProgram = FindProgram("gnome-keyring-daemon");
    if (busProgram.empty() || keyringProgram.empty())
      return "neither a session bus nor the programs to start one";
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return "cannot adopt the daemons";
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    // The daemons' own folders take the place of the user's, which are left
    // out: a variable given twice is read where it comes first.
    static const char* const kOwn[] = {
        "HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR="};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::none_of(std::begin(kOwn), std::end(kOwn),
                       [&](const char* own) { return std::string_view(*e).starts_with(own); }))
        env.push_back(*e);
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
      env.push_back(std::string(var) + "=" + dir.string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir / "run").string());

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const bool spawned =
        Spawn(busProgram, {"--session", "--nofork", "--print-address=1"}, env, &actions, &bus_);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string address;
    // The bus prints its address once it listens; a guard against a bus that
    // never does, not a wait for it.
    for (char c; spawned && address.find('\n') == std::string::npos;) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0 || ::read(out[0], &c, 1) != 1) break;
      address += c;
    }
    ::close(out[0]);
    if (address.find('\n') == std::string::npos) return "the private session bus did not start";
    address.pop_back();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);

    // The daemon reads the keyring's password on its standard input and the
    // command returns once the keyring is up on the bus.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return "no pipe";
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t keyring = -1;
    const bool started = Spawn(keyringProgram, {"--unlock", "--components=secrets"}, env, &actions, &keyring);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    const std::string password = "quellin-test";
    const bool written =
        ::write(in[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
    ::close(in[1]);
    int status = 0;
    if (!started || !written || ::waitpid(keyring, &status, 0) != keyring || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      return "the keyring daemon did not start";
    return {};
  }

 private:
  static bool Spawn(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, posix_spawn_file_actions_t* actions, pid_t* pid) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    return ::posix_spawn(pid, program.c_str(), actions, nullptr, argv.data(), envp.data()) == 0;
  }

  pid_t bus_ = -1;
};

TEST(DesktopKeyring, ThePasswordLivesInTheKeyringWhenOneAnswers) {
  const test_support::TestFolder folder("quellin-keyring");
  const fs::path& dir = folder.Path();
  PrivateKeyringSession session;
  const bool own = std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr;
  if (own) {
    // The user's folders, as a desktop may set them: the private daemons
    // keep out of them.
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
      ::setenv(var, (dir / "user").c_str(), 1);
    if (const std::string why = session.Start(dir / "session"); !why.empty())
      GTEST_SKIP()
          << "no desktop keyring here (" << why
          << "); the keyring path is not exercised (the user-only file path is, in app_settings_tests)";
  }
  static int argc = 1;
  static char name[] = "gui_keyring_tests";
  static char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  app::ui::DesktopKeyring ring(QStringLiteral("quellin-test"));
  const std::string key = "ProxyPassword:probe-" + std::to_string(::getpid());
  const app::Keyring::Status probe = ring.Read(key).status;
  // A keyring of our own must answer; a session's may be absent.
  if (own) {
    ASSERT_NE(probe, app::Keyring::Status::kNoService);
  }
  if (probe == app::Keyring::Status::kNoService)
    GTEST_SKIP() << "no keyring service answered on the session bus; the keyring path is not exercised "
                    "(the user-only file path is, in app_settings_tests)";

  const std::string root = (dir / "root").string() + "/";
  fs::create_directories(root);
  std::ofstream(root + "Config.ini")
      << "[General]\r\nProxyType=2\r\nProxyUsername=u\r\nProxyPassword=s3cret\r\n";
  {
    app::SettingsFile file(root, &ring);
    const app::Settings s = file.Load(1000, nullptr);
    ASSERT_TRUE(file.Save(s, true));
    EXPECT_FALSE(fs::exists(file.SecretPath()));
    EXPECT_EQ(platform::ReadFileBytes(file.ConfigPath()).value_or("").find("s3cret"), std::string::npos);
    const app::Keyring::Entry entry = ring.Read(file.KeyringKey());
    EXPECT_EQ(entry.status, app::Keyring::Status::kFound);
    EXPECT_EQ(entry.value, "s3cret");
  }
  {
    app::SettingsFile file(root, &ring);
    app::Settings s = file.Load(1000, nullptr);
    EXPECT_EQ(s.Proxy.ProxyPassword, "s3cret");
    s.Proxy.ProxyPassword.clear();  // a cleared password leaves the keyring
    ASSERT_TRUE(file.Save(s, true));
    EXPECT_EQ(ring.Read(file.KeyringKey()).status, app::Keyring::Status::kNotFound);
  }
  // Nothing of a private session outlives the test, nor went into the
  // user's folders: its keyring was kept in its own.
  session.End();
  EXPECT_EQ(test_support::ChildProcesses(), std::vector<pid_t>{});
  if (own) {
    EXPECT_FALSE(fs::exists(dir / "user"));
    std::error_code ec;
    EXPECT_FALSE(fs::is_empty(dir / "session" / "keyrings", ec) || ec);
  }
}

}  // namespace
