// The desktop keyring of the session this test runs in. Where no keyring
// service answers (a bare CI machine, a display without a desktop session),
// the test is skipped and says so: the keyring path is then not exercised.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <filesystem>
#include <fstream>

#include "app/Settings.h"
#include "app/ui/DesktopKeyring.h"
#include "platform/TextFile.h"

namespace {

namespace fs = std::filesystem;

TEST(DesktopKeyring, ThePasswordLivesInTheKeyringWhenOneAnswers) {
  static int argc = 1;
  static char name[] = "gui_keyring_tests";
  static char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  app::ui::DesktopKeyring ring(QStringLiteral("quellin-test"));
  const std::string key = "ProxyPassword:probe-" + std::to_string(::getpid());
  if (ring.Read(key).status == app::Keyring::Status::kNoService)
    GTEST_SKIP() << "no desktop keyring service answered on the session bus; the keyring path is not "
                    "exercised here (the user-only file path is, in app_settings_tests)";

  const fs::path dir = fs::temp_directory_path() / ("quellin-keyring-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string root = dir.string() + "/";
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
  fs::remove_all(dir);
}

}  // namespace
