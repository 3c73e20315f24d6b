/*
 * Checks how settings are read from "Config.ini", brought into range and written back, and where
 * the proxy password is kept. The first two tests give an IniFile in memory to LoadConfig and
 * never touch the disk. The others go through SettingsFile in a folder of their own: they load, in
 * some cases change a value, save, and then look at the files. Where a test loads again it uses a
 * second SettingsFile, which can only know what reached the disk or the keyring.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/Settings.h"
#include "platform/TextFile.h"

namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quellin-settings-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Root() const { return root_.string() + "/"; }
  // Binary mode keeps line ends and zero bytes exactly as given. The stream is a temporary, so the
  // file is closed and complete when the statement ends, before any Load.
  void WriteConfig(const std::string& text) { std::ofstream(root_ / "Config.ini", std::ios::binary) << text; }
  std::string ReadConfig() const {
    // A file that cannot be read counts as empty, so a check that some text is absent means
    // something only after a Save that is known to have succeeded.
    return platform::ReadFileBytes((root_ / "Config.ini").string()).value_or("");
  }

  fs::path root_;
};

TEST(Settings, DefaultsAndClamps) {
  platform::IniFile empty;
  // The second argument decides the default of FloatFormLeft, which lies 200 below it: 1280 gives
  // 1080 here, and 1000 gives the 800 in the file written at exit.
  const app::Settings d = app::LoadConfig(empty, 1280);
  EXPECT_FALSE(d.DebugMode);
  EXPECT_EQ(d.FormWidth, 800);
  EXPECT_EQ(d.FolderListWidth, 210);
  EXPECT_EQ(d.TopicPerPage, 50);
  EXPECT_EQ(d.HistoryDays, 15);
  EXPECT_EQ(d.FloatFormLeft, 1080);
  EXPECT_TRUE(d.EnablePreFilter);
  EXPECT_TRUE(d.ShowFloatWindow);
  EXPECT_EQ(d.FloatWndAlpha, 180);
  EXPECT_EQ(d.PreFilterFile, "PreFilter.txt");
  EXPECT_EQ(d.ViewFilterFile, "Filter.txt");
  EXPECT_EQ(d.Proxy.ProxyPort, 80);
  EXPECT_EQ(d.Proxy.UserAgent, "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)");
  EXPECT_EQ(d.CounterUrl, "");

  // Zero and negative numbers are not treated alike for the two page sizes. TopicPerPage=0 or -4
  // falls back to the default 50, while 7 is raised to the lower bound 10; ListPerPage=0 is raised
  // to its bound 10 and not to the default 20. For the switch, a number other than 0, such as -1,
  // means on.
  struct Case {
    const char* text;
    int topicPerPage;
    int listPerPage;
    bool preFilter;
  } cases[] = {
      {"[General]\r\nTopicPerPage=0\r\nListPerPage=0\r\n", 50, 10, true},
      {"[General]\r\nTopicPerPage=-4\r\nEnablePreFilter=0\r\n", 50, 20, false},
      {"[general]\nTOPICPERPAGE=7\nEnablePreFilter=-1\n", 10, 20, true},  // keys ignore case
      {"[General]\nEnablePreFilter=abc\n", 50, 20, true},                 // not a number: default
  };
  for (const Case& c : cases) {
    platform::IniFile ini;
    ini.SetText(c.text);
    const app::Settings s = app::LoadConfig(ini, 800);
    EXPECT_EQ(s.TopicPerPage, c.topicPerPage) << c.text;
    EXPECT_EQ(s.ListPerPage, c.listPerPage) << c.text;
    EXPECT_EQ(s.EnablePreFilter, c.preFilter) << c.text;
    EXPECT_TRUE(s.MakeReadBeforeUpdate);
  }
}

// Values the settings dialog could not show are brought into its ranges; the
// bounds themselves stay as they are.
TEST(Settings, ValuesOutsideTheDialogsRangesAreClamped) {
  // The pointer to member lets one loop check different int fields. The values sit on a bound or
  // outside it, so a limit that is off by one shows up.
  struct Case {
    const char* key;
    const char* value;
    int app::Settings::*field;
    int expected;
  } cases[] = {
      {"TopicPerPage", "301", &app::Settings::TopicPerPage, 300},
      {"TopicPerPage", "10", &app::Settings::TopicPerPage, 10},
      {"ListPerPage", "9", &app::Settings::ListPerPage, 10},
      {"ListPerPage", "100000", &app::Settings::ListPerPage, 500},
      {"ListPerPage", "500", &app::Settings::ListPerPage, 500},
      {"FloatWndAlpha", "0", &app::Settings::FloatWndAlpha, 1},
      {"FloatWndAlpha", "256", &app::Settings::FloatWndAlpha, 255},
      {"PicThreadCount", "0", &app::Settings::PicThreadCount, 1},
      {"PicThreadCount", "11", &app::Settings::PicThreadCount, 10},
      {"PicThreadCount", "10", &app::Settings::PicThreadCount, 10},
      {"HistoryDays", "-1", &app::Settings::HistoryDays, 0},
      {"HistoryDays", "0", &app::Settings::HistoryDays, 0},
      {"HistoryDays", "1000", &app::Settings::HistoryDays, 255},
  };
  for (const Case& c : cases) {
    platform::IniFile ini;
    ini.WriteString("General", c.key, c.value);
    EXPECT_EQ(app::LoadConfig(ini, 800).*c.field, c.expected) << c.key << "=" << c.value;
  }
  // The proxy fields lie in a nested struct, which a pointer to a member of Settings cannot reach,
  // hence a table of their own. The type is held to 0 to 2 and the port to 1 to 65535, so port 0
  // becomes 1 and 70000 becomes 65535.
  struct ProxyCase {
    const char* type;
    const char* port;
    int expectedType;
    int expectedPort;
  } proxies[] = {
      {"2", "65535", 2, 65535}, {"3", "0", 2, 1}, {"-1", "70000", 0, 65535}, {"1", "8080", 1, 8080}};
  for (const ProxyCase& c : proxies) {
    platform::IniFile ini;
    ini.WriteString("General", "ProxyType", c.type);
    ini.WriteString("General", "ProxyPort", c.port);
    const app::Settings s = app::LoadConfig(ini, 800);
    EXPECT_EQ(s.Proxy.ProxyType, c.expectedType) << c.type;
    EXPECT_EQ(s.Proxy.ProxyPort, c.expectedPort) << c.port;
  }
}

TEST_F(SettingsFileTest, MissingFileIsCreatedAtExitInKeyOrder) {
  app::SettingsFile file(Root());
  std::string problem;
  // A file that does not exist is no problem to report: the defaults are used and the message
  // stays empty.
  app::Settings s = file.Load(1000, &problem);
  EXPECT_EQ(problem, "");
  s.FormTop = 10;
  ASSERT_TRUE(file.Save(s, true));
  // The whole file is compared byte by byte, so the order, the CRLF line ends and the spelling of
  // each key are fixed here. DebugMode and the filter file names are not among the keys written.
  EXPECT_EQ(ReadConfig(),
            "[General]\r\nFormTop=10\r\nFormLeft=50\r\nFormWidth=800\r\nFormHeight=600\r\n"
            "FolderListWidth=210\r\nFloatFormLeft=800\r\nFloatFormTop=0\r\nTopicPerPage=50\r\n"
            "ListPerPage=20\r\nPicThreadCount=6\r\nEnablePreFilter=1\r\nShowFloatWindow=1\r\n"
            "FloatWndAlpha=180\r\nMakeReadBefordUpdate=1\r\nHistoryDays=15\r\nMinimizeToTray=0\r\n"
            "ProxyType=0\r\nProxyServer=\r\nProxyUsername=\r\nProxyPassword=\r\nProxyPort=80\r\n"
            "UserAgent=Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)\r\n");
  EXPECT_FALSE(fs::exists(root_ / "Secret.ini"));  // no password, no secret file
}

TEST_F(SettingsFileTest, MaximisedWindowKeepsGeometryAndUnwrittenKeysSurvive) {
  WriteConfig(
      "[General]\r\nDebugMode=1\r\nFormTop=5\r\nFormWidth=900\r\nMakeReadBefordUpdate=0\r\n"
      "ViewFilter=Mine.txt\r\n; a comment\r\n[Other]\r\nx=1\r\n");
  app::SettingsFile file(Root());
  app::Settings s = file.Load(1000, nullptr);
  EXPECT_TRUE(s.DebugMode);
  EXPECT_EQ(s.ViewFilterFile, "Mine.txt");
  // The file says 0, yet the setting loads as true, and the save below writes 1 over it.
  EXPECT_TRUE(s.MakeReadBeforeUpdate);
  s.FormTop = 300;
  s.FormWidth = 1900;
  s.DebugMode = false;  // never written back
  // With false the window's geometry is left out of the save: FormTop stays 5 instead of 300, and
  // FormHeight, which the file never had, is not added. The other settings are still written.
  ASSERT_TRUE(file.Save(s, false));
  app::SettingsFile again(Root());
  const app::Settings r = again.Load(1000, nullptr);
  EXPECT_EQ(r.FormTop, 5);
  EXPECT_EQ(r.FormWidth, 900);
  EXPECT_TRUE(r.DebugMode);
  EXPECT_EQ(r.ViewFilterFile, "Mine.txt");
  const std::string text = ReadConfig();
  EXPECT_NE(text.find("MakeReadBefordUpdate=1"), std::string::npos);
  EXPECT_NE(text.find("; a comment"), std::string::npos);
  EXPECT_NE(text.find("[Other]\r\nx=1"), std::string::npos);
  EXPECT_EQ(text.find("FormHeight"), std::string::npos);
}

TEST_F(SettingsFileTest, ProxyPasswordLeavesTheClearFile) {
  WriteConfig("[General]\r\nProxyType=1\r\nProxyServer=proxy.test\r\nProxyPassword=s3cret\r\n");
  app::SettingsFile file(Root());
  app::Settings s = file.Load(1000, nullptr);
  EXPECT_EQ(s.Proxy.ProxyPassword, "s3cret");  // an old clear value is still read
  ASSERT_TRUE(file.Save(s, true));
  EXPECT_EQ(ReadConfig().find("s3cret"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "Secret.ini").c_str(), &st), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The clear value is gone from "Config.ini" and no keyring was given, so this load can get the
  // password only from "Secret.ini".
  app::SettingsFile again(Root());
  EXPECT_EQ(again.Load(1000, nullptr).Proxy.ProxyPassword, "s3cret");
}

// A keyring in memory that answers or stays silent.
class FakeKeyring : public app::Keyring {
 public:
  Entry Read(const std::string& key) override {
    // Counted before the silent case returns, so the counter tells whether the keyring was asked,
    // not whether it answered. Write counts the same way, which the "no keyring: the file" case
    // relies on: it expects an attempt that fails.
    ++reads;
    if (!answers) return {};
    const auto it = entries.find(key);
    return it == entries.end() ? Entry{Status::kNotFound, ""} : Entry{Status::kFound, it->second};
  }
  bool Write(const std::string& key, const std::string& value) override {
    ++writes;
    if (!answers) return false;
    // Storing an empty value removes the entry. A save that wrote an empty password after a silent
    // read would therefore lose the user's entry once the keyring answered again.
    if (value.empty()) {
      entries.erase(key);
    } else {
      entries[key] = value;
    }
    return true;
  }

  bool answers = true;
  std::map<std::string, std::string> entries;
  int reads = 0;
  int writes = 0;
};

TEST_F(SettingsFileTest, ProxyPasswordGoesToTheKeyringWhenOneAnswersElseToTheUserOnlyFile) {
  // One row is a full round: what the three places hold at the start, whether the keyring answers,
  // what Load must return, and what the keyring and "Secret.ini" must hold after Save.
  struct Case {
    const char* name;
    const char* configPassword;  // "ProxyPassword" in "Config.ini"
    const char* secretFile;      // the password in "Secret.ini"; null: no file
    const char* inKeyring;       // null: no entry
    bool answers;
    const char* user;
    const char* loaded;
    const char* keyringAfter;  // null: no entry
    const char* secretAfter;   // null: no file
    bool keyringWritten;
  } cases[] = {
      {"clear value moves to the keyring", "s3cret", nullptr, nullptr, true, "u", "s3cret", "s3cret", nullptr,
       true},
      {"the file moves to the keyring", "", "fromfile", nullptr, true, "u", "fromfile", "fromfile", nullptr,
       true},
      {"no keyring: the file", "s3cret", nullptr, nullptr, false, "u", "s3cret", nullptr, "s3cret", true},
      {"a typed value wins over the file", "typed", "old", "older", true, "u", "typed", "typed", nullptr,
       true},
      {"read from the keyring, left there", "", nullptr, "kept", true, "u", "kept", "kept", nullptr, false},
      {"no user name: keyring not asked", "", nullptr, "kept", true, "", "", "kept", nullptr, false},
      {"silent keyring: its entry is kept", "", nullptr, "kept", false, "u", "", "kept", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The third case leaves a "Secret.ini" behind. Without this, a later row could start with a
    // password it does not list.
    fs::remove(root_ / "Secret.ini");
    WriteConfig(std::string("[General]\r\nProxyType=1\r\nProxyUsername=") + c.user +
                "\r\nProxyPassword=" + c.configPassword + "\r\n");
    if (c.secretFile) std::ofstream(root_ / "Secret.ini") << "[Proxy]\nPassword=" << c.secretFile << "\n";
    FakeKeyring ring;
    ring.answers = c.answers;
    app::SettingsFile file(Root(), &ring);
    // The entry has to be in place before Load, under the key the file object itself uses. The
    // same key is asked for again after the save to look at the result.
    if (c.inKeyring) ring.entries[file.KeyringKey()] = c.inKeyring;
    const app::Settings s = file.Load(1000, nullptr);
    EXPECT_EQ(s.Proxy.ProxyPassword, c.loaded);
    // The order of the sources: a value in "Config.ini", then "Secret.ini", then the keyring. It
    // is asked only if there is a user name and neither file gave a password.
    EXPECT_EQ(ring.reads > 0, *c.user && !*c.configPassword && !c.secretFile);
    ASSERT_TRUE(file.Save(s, true));

    // A password that came from a file is offered to the keyring. One read from the keyring is not
    // written again, and neither is the empty one loaded when the keyring was silent or not asked.
    EXPECT_EQ(ring.writes > 0, c.keyringWritten);
    const auto entry = ring.entries.find(file.KeyringKey());
    EXPECT_EQ(entry == ring.entries.end() ? std::string("(none)") : entry->second,
              c.keyringAfter ? c.keyringAfter : "(none)");
    const std::string config = ReadConfig();
    // In every case the key stays in "Config.ini" with no value, wherever the password went.
    EXPECT_NE(config.find("ProxyPassword=\r\n"), std::string::npos) << config;
    if (c.secretAfter) {
      struct stat st {};
      ASSERT_EQ(::stat((root_ / "Secret.ini").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      EXPECT_FALSE(fs::exists(root_ / "Secret.ini"));
    }
    // The next start finds it where it went.
    const std::string next = c.secretAfter                            ? c.secretAfter
                             : *c.user && c.answers && c.keyringAfter ? c.keyringAfter
                                                                      : "";
    // The same keyring object is passed on, as it would outlive the program. The expected value is
    // empty when the entry exists but cannot be reached, because it is silent or there is no user
    // name.
    app::SettingsFile again(Root(), &ring);
    EXPECT_EQ(again.Load(1000, nullptr).Proxy.ProxyPassword, next);
  }
}

TEST_F(SettingsFileTest, CorruptFileIsKeptAsideAndDefaultsUsed) {
  static const char kBinary[] = "[General]\r\nFormTop=\0\x01\x02";
  // The length is given because the text holds a zero byte, at which a plain conversion would
  // stop. Subtracting 1 leaves out the literal's own terminator, so 22 bytes are written.
  WriteConfig(std::string(kBinary, sizeof kBinary - 1));
  app::SettingsFile file(Root());
  std::string problem;
  const app::Settings s = file.Load(1000, &problem);
  EXPECT_EQ(s.FormTop, 50);
  EXPECT_EQ(problem, "配置文件错误，已另存为 -- Config.ini.bad");
  EXPECT_TRUE(fs::exists(root_ / "Config.ini.bad"));
  // The bad file is moved, not copied, so the save below starts a fresh "Config.ini".
  EXPECT_FALSE(fs::exists(root_ / "Config.ini"));
  ASSERT_TRUE(file.Save(s, true));
  // The save must leave the set-aside file alone: it still has its full 22 bytes.
  EXPECT_EQ(platform::ReadFileBytes((root_ / "Config.ini.bad").string())->size(), sizeof kBinary - 1);
}

}  // namespace
