/*
 * Runs the start-up steps against real folders under the system's temporary directory: the check
 * for needed files, the writing of the start page, and the making of the web engine from a pattern
 * file. Each test clears and fills a folder named after the process id and removes it as its last
 * step. The folder is handed over as a string with a trailing slash, since file names are appended
 * to it directly. What lies on disk carries over from one step to the next, so the order of the
 * calls matters. Two tests also need the shipped data files and stop early without them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <filesystem>
#include <fstream>

#include "app/ForumWebEngine.h"
#include "app/Startup.h"
#include "forum/WebPatterns.h"
#include "platform/TextFile.h"

namespace {

namespace fs = std::filesystem;

// CheckFiles reports one problem at a time, the first it meets, so each step supplies just the
// file named last and expects the next message.
TEST(Startup, CheckFilesInOrderWithTheirMessages) {
  const fs::path root = fs::temp_directory_path() / ("quellin-startup-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "PagePatterns");
  const std::string app = root.string() + "/";
  // One byte is enough, because CheckFiles asks only whether the files are there: "Patterns.dat"
  // passes with "x" in it.
  auto touch = [&](const char* name) { std::ofstream(root / name) << "x"; };

  EXPECT_EQ(app::CheckFiles(app), "缺少网页解析插件 -- Patterns.dat");
  touch("Patterns.dat");
  EXPECT_EQ(app::CheckFiles(app), "缺少论坛列表文件 -- WebList.xml");
  touch("WebList.xml");
  EXPECT_EQ(app::CheckFiles(app), "缺少程序Logo -- Main.png)");
  touch("PagePatterns/Main.png");
  // A plain file under this name keeps the folder from being created. Once it is removed,
  // CheckFiles succeeds and has made "Data" itself.
  std::ofstream(root / "Data") << "a file where the folder should be";
  EXPECT_EQ(app::CheckFiles(app), "创建数据目录错误。");
  fs::remove(root / "Data");
  EXPECT_EQ(app::CheckFiles(app), std::nullopt);
  EXPECT_TRUE(fs::is_directory(root / "Data"));

  std::ofstream(app::StartPagePath(app)) << "an old start page";
  ASSERT_TRUE(app::WriteStartPage(app));
  const std::string page = platform::ReadFileBytes(app::StartPagePath(app)).value_or("");
  // The expected picture is "x" because that is the single byte touch put into "Main.png". The
  // match also shows that the old page was replaced.
  EXPECT_EQ(page, app::StartPageHtml(std::string("x")));
  EXPECT_NE(page.find("target=\"_blank\""), std::string::npos);
  // A page already in place is not written again (the file keeps its inode).
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(app::StartPagePath(app).c_str(), &before), 0);
  ASSERT_TRUE(app::WriteStartPage(app));
  ASSERT_EQ(::stat(app::StartPagePath(app).c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  fs::remove_all(root);
}

// The start page carries its picture's bytes, so the view paints it with the
// page; a picture it cannot read or too large to carry is named by its file.
TEST(Startup, StartPageCarriesItsPictureUnlessTooLargeOrUnread) {
  const fs::path root = fs::temp_directory_path() / ("quellin-startpic-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "PagePatterns");
  const std::string app = root.string() + "/";
  const std::string picture =
      platform::ReadFileBytes(QUELLIN_DEFAULT_DATA_DIR "PagePatterns/Main.png").value_or("");
  ASSERT_FALSE(picture.empty());
  struct Case {
    std::optional<std::string> bytes;  // of "Main.png"; nullopt: no such file
    bool carried;
  } cases[] = {{picture, true},
               {std::string(app::kStartPictureLimit, '\x89'), true},
               {std::string(app::kStartPictureLimit + 1, '\x89'), false},
               {std::nullopt, false}};
  for (const Case& c : cases) {
    // The last round's picture must go first, or the nullopt case would still find one.
    fs::remove(app::StartPicturePath(app));
    if (c.bytes) std::ofstream(app::StartPicturePath(app), std::ios::binary) << *c.bytes;
    ASSERT_TRUE(app::WriteStartPage(app));
    const std::string page = platform::ReadFileBytes(app::StartPagePath(app)).value_or("");
    const std::string data = "<img src=\"data:image/png;base64,";
    const auto at = page.find(data);
    if (c.carried) {
      ASSERT_NE(at, std::string::npos);
      // Base64 text has no quotation mark, so the next one ends the data.
      const auto end = page.find('"', at + data.size());
      ASSERT_NE(end, std::string::npos);
      // With the abort flag, a stray character gives an empty result instead of being skipped, so
      // damaged data cannot pass the comparison below.
      const QByteArray carried = QByteArray::fromBase64(
          QByteArray::fromStdString(page.substr(at + data.size(), end - at - data.size())),
          QByteArray::AbortOnBase64DecodingErrors);
      EXPECT_EQ(carried.toStdString(), *c.bytes);
    } else {
      EXPECT_EQ(at, std::string::npos);
      EXPECT_NE(page.find("<img src=\"Main.png\""), std::string::npos);
    }
  }
  fs::remove_all(root);
}

// The program only reads its pattern file: one it cannot decode is reported
// with its path and left as it is; the engine then knows no site.
TEST(Startup, BrokenPatternFileIsReportedAndLeftAsItIs) {
  const fs::path root = fs::temp_directory_path() / ("quellin-patterns-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const std::string app = root.string() + "/";
  const std::string shipped = platform::ReadFileBytes(QUELLIN_DEFAULT_DATA_DIR "Patterns.dat").value_or("");
  ASSERT_FALSE(shipped.empty());
  app::CookieJar jar;
  const app::Settings settings;
  struct Case {
    std::string bytes;
    bool broken;
  } cases[] = {{"not a pattern file\x01\x02", true},
               {shipped.substr(0, shipped.size() / 2) + "#", true},
               {shipped, false}};
  for (const Case& c : cases) {
    std::ofstream(app + "Patterns.dat", std::ios::binary | std::ios::trunc) << c.bytes;
    auto engine = app::CreateForumWebEngine(app, settings, jar);
    ASSERT_TRUE(engine);
    // A broken file still gives an engine and a pattern object; only the count of 0 and the
    // problem text tell it from a good one.
    ASSERT_TRUE(engine->Patterns());
    const std::string problem = engine->PatternsProblem();
    if (c.broken) {
      EXPECT_NE(problem.find(app + "Patterns.dat"), std::string::npos) << problem;
      EXPECT_EQ(engine->Patterns()->Count(), 0u);
    } else {
      EXPECT_EQ(problem, "");
      EXPECT_GT(engine->Patterns()->Count(), 0u);
    }
    EXPECT_EQ(platform::ReadFileBytes(app + "Patterns.dat"), c.bytes);
  }
  fs::remove_all(root);
}

}  // namespace
