// Paths of topic files and picture folders: only one plain name inside
// "Data" is ever accepted; new topic names come from the clock and never take
// a name in use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/LibraryPaths.h"

namespace {

namespace fs = std::filesystem;

// The file path keeps the whole name, while the picture folder takes only what stands before the
// first dot: "a.b.dat" gives the folder "a/", not "a.b/".
TEST(LibraryPaths, OnlyOnePlainNameInsideData) {
  const std::string root = "/r/";
  struct Case {
    std::string name;
    // nullopt expects a refusal. The two are held apart because ".dat" is accepted as a file yet
    // has no picture folder.
    std::optional<std::string> file, pictures;
  } cases[] = {
      {"240101120000123.dat", "/r/Data/240101120000123.dat", "/r/Data/240101120000123/"},
      {"a.b.dat", "/r/Data/a.b.dat", "/r/Data/a/"},
      {"nodot", "/r/Data/nodot", "/r/Data/nodot/"},
      {"", std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt},
      {"..", std::nullopt, std::nullopt},
      {"../Folder.dat", std::nullopt, std::nullopt},
      {"sub/x.dat", std::nullopt, std::nullopt},
      {"/etc/passwd", std::nullopt, std::nullopt},
      {"..\\x.dat", std::nullopt, std::nullopt},
      {std::string("a\0b", 3), std::nullopt, std::nullopt},
      {"what?.dat", std::nullopt, std::nullopt},
      {std::string(256, 'a'), std::nullopt, std::nullopt},
      // Nothing before the first dot: no picture folder of its own ("Data" itself).
      {".dat", "/r/Data/.dat", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::TopicFilePath(root, c.name), c.file) << c.name;
    EXPECT_EQ(app::PictureFolderPath(root, c.name), c.pictures) << c.name;
  }
}

// Exactly one folder and one file name must follow `data`: "2401/123.jpg" passes, while "x.jpg"
// has no folder and "a/b/x.jpg" one too many.
TEST(LibraryPaths, PicturePathsAreAFolderAndANameInsideData) {
  const std::string data = "/r/Data/";
  for (auto [path, ok] : std::initializer_list<std::pair<const char*, bool>>{
           {"/r/Data/2401/123.jpg", true},
           {"/r/Data/2401/..", false},
           {"/r/Data/2401/../../x.jpg", false},
           {"/r/Data/../2401/x.jpg", false},
           {"/r/Data/x.jpg", false},
           {"/r/Data/a/b/x.jpg", false},
           {"/r/Data/2401/", false},
           {"/r/Other/2401/x.jpg", false},
           {"/r/Data//x.jpg", false},
       })
    EXPECT_EQ(app::IsPicturePath(data, path), ok) << path;
}

TEST(LibraryPaths, NewNamesComeFromTheClockAndSkipNamesInUse) {
  // 2024-03-05 06:07:08.009 local time.
  tm t{};
  // tm counts years from 1900 and months from 0, so 124 and 2 mean March 2024.
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 6;
  t.tm_min = 7;
  t.tm_sec = 8;
  // Lets mktime work out daylight saving for that date; a wrong fixed flag could shift the hour in
  // the expected name.
  t.tm_isdst = -1;
  // time_t is set here in whole seconds, so the milliseconds are added afterwards; 9 appears in
  // the name padded to "009".
  const auto now = std::chrono::system_clock::from_time_t(::mktime(&t)) + std::chrono::milliseconds(9);
  EXPECT_EQ(app::NewTopicFileName(now), "240305060708009.dat");

  const std::string root =
      (fs::temp_directory_path() / ("quellin-names-" + std::to_string(::getpid()))).string() + "/";
  // Also makes "Data" itself, which the file written next needs.
  fs::create_directories(root + "Data/240305060708010");  // a picture folder left behind
  std::ofstream(root + "Data/240305060708009.dat") << "x";
  std::vector<std::string> queued = {"240305060708011.dat"};
  const std::string name = app::UnusedTopicFileName(now, [&](const std::string& n) {
    return app::TopicNameInUse(root, n) || std::find(queued.begin(), queued.end(), n) != queued.end();
  });
  // 009 is taken by the file, 010 by the picture folder and 011 by the queue, so 012 is the first
  // free one.
  EXPECT_EQ(name, "240305060708012.dat");
  fs::remove_all(root);
}

}  // namespace
