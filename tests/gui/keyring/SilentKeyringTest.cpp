// A session bus that takes the connection and never answers: the keyring
// gives up after its time-out, later calls do not wait again, and the password
// goes to the user-only file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <filesystem>
#include <fstream>

#include "../../support/TestFolder.h"
#include "app/Settings.h"
#include "app/ui/DesktopKeyring.h"
#include "platform/TextFile.h"

namespace {

namespace fs = std::filesystem;

// A listening socket nobody serves: connections are taken by the kernel and
// then left waiting.
class SilentBus {
 public:
  explicit SilentBus(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(fd_, 16) == 0;
  }
  ~SilentBus() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  bool Ok() const { return ok_; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool ok_ = false;
};

// The keyring as the settings use it, with the time spent inside its calls
// summed: whether the settings waited on the keyring is told apart from the
// time their own file writes and syncs take on a loaded machine.
class TimedRing : public app::Keyring {
 public:
  explicit TimedRing(app::Keyring& inner) : inner_(inner) {}
  Entry Read(const std::string& key) override {
    const Timing t(*this);
    return inner_.Read(key);
  }
  bool Write(const std::string& key, const std::string& value) override {
    const Timing t(*this);
    return inner_.Write(key, value);
  }
  int Calls() const { return calls_; }
  qint64 WaitedMs() const { return waitedNs_ / 1000000; }

 private:
  struct Timing {
    explicit Timing(TimedRing& ring) : ring(ring) { clock.start(); }
    ~Timing() {
      ++ring.calls_;
      ring.waitedNs_ += clock.nsecsElapsed();
    }
    TimedRing& ring;
    QElapsedTimer clock;
  };
  app::Keyring& inner_;
  int calls_ = 0;
  qint64 waitedNs_ = 0;
};

TEST(DesktopKeyring, ASilentBusTimesOutOnceAndThePasswordGoesToTheFile) {
  const test_support::TestFolder folder("quellin-silent");
  const fs::path& dir = folder.Path();
  SilentBus bus(dir / "bus");
  ASSERT_TRUE(bus.Ok());
  // Before anything connects to a bus.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "bus").string()).c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("DESKTOP_SESSION");
  static int argc = 1;
  static char name[] = "gui_keyring_silent_tests";
  static char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);

  constexpr int kTimeoutMs = 300;
  app::ui::DesktopKeyring ring(QStringLiteral("quellin-test"), kTimeoutMs);
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(ring.Read("ProxyPassword:x").status, app::Keyring::Status::kNoService);
  // It gave up; a generous bound, only to tell waiting from hanging.
  EXPECT_LT(clock.elapsed(), 20 * kTimeoutMs);

  const std::string root = (dir / "root").string() + "/";
  fs::create_directories(root);
  std::ofstream(root + "Config.ini")
      << "[General]\r\nProxyType=1\r\nProxyUsername=u\r\nProxyPassword=s3cret\r\n";
  TimedRing timed(ring);
  app::SettingsFile file(root, &timed);
  const app::Settings s = file.Load(1000, nullptr);
  ASSERT_TRUE(file.Save(s, true));
  EXPECT_GT(timed.Calls(), 0);               // the settings did ask the keyring,
  EXPECT_LT(timed.WaitedMs(), kTimeoutMs);  // and no call waited again
  struct stat st {};
  ASSERT_EQ(::stat(file.SecretPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(platform::ReadFileBytes(file.ConfigPath()).value_or("").find("s3cret"), std::string::npos);
  app::SettingsFile again(root, &ring);
  EXPECT_EQ(again.Load(1000, nullptr).Proxy.ProxyPassword, "s3cret");
}

}  // namespace
