/*
 * Checks the hash, the file name and line helpers, and the deletion of a folder that is confined
 * to a given root. Most tests are plain calls with known results. The deletion tests work on a
 * real directory tree that their fixture builds and removes, and the last test sets an environment
 * variable for the length of one call.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "forum/HalvikFunctions.h"

namespace {

namespace fs = std::filesystem;

TEST(HalvikFunctions, ElfHash) {
  EXPECT_EQ(forum::ElfHash(""), 0u);
  // Each step multiplies by 16 and adds the next byte: 97, then 97 * 16 + 98 = 1650, then 1650 *
  // 16 + 99 = 26499.
  EXPECT_EQ(forum::ElfHash("abc"), 26499u);
  // Long input folds the top bits back and keeps 28 bits.
  EXPECT_LT(forum::ElfHash(std::string(1000, '\xFF')), 1u << 28);
  EXPECT_EQ(forum::ElfHash("abcdefghijklmnop"), 0x0BB9A310u);
  EXPECT_EQ(forum::ElfHash("论坛"), 0x0F3A8F6Bu);  // over the UTF-8 bytes
}

TEST(HalvikFunctions, FileNameToFirstDot) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/data/Data/20240101123000.dat", "20240101123000"},
      {"dir.x/name.tar.gz", "name"},
      {"/data/Data/noext", "noext"},  // the whole name, never empty for a real name
      {"", ""},
      {"/data/Data/", ""},
      {".hidden", ""},
  };
  // The folder is removed before the first dot is looked for, so the dot in "dir.x" does not
  // count. A name that starts with a dot gives an empty result, which callers must expect.
  for (const auto& c : cases) EXPECT_EQ(forum::FileNameToFirstDot(c.path), c.expected) << c.path;
}

TEST(HalvikFunctions, LastCharPos) {
  // Positions count from one, which leaves 0 free to mean "not found".
  EXPECT_EQ(forum::LastCharPos("a/b/c", '/'), 4);
  EXPECT_EQ(forum::LastCharPos("abc", '/'), 0);
  EXPECT_EQ(forum::LastCharPos("", 'x'), 0);
}

TEST(HalvikFunctions, LineHelpers) {
  std::vector<std::string> lines{" a ", "", " \t\r", "b", "\x01"};
  // Both helpers change the vector in place, so each gets its own copy of the input.
  auto blanksGone = lines;
  forum::DeleteBlankLines(blanksGone);
  EXPECT_EQ(blanksGone, (std::vector<std::string>{" a ", "b"}));
  // TrimLines also removes the lines that trimming leaves empty, and the control character \x01
  // counts as blank. DeleteBlankLines above kept " a " with its spaces.
  forum::TrimLines(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
}

TEST(HalvikFunctions, IsValidFileName) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"话题 2024.dat", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a?b", false},
      {"a*b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {std::string("a\0b", 3), false},
      {"a\\b:c", true},
  };
  // The limit is 255 bytes. The name with a zero byte is built with an explicit length, or it
  // would arrive as "a". Backslash and colon are allowed.
  for (const auto& c : cases) EXPECT_EQ(forum::IsValidFileName(c.name), c.valid) << c.name;
}

class DeleteFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's tree.
    base_ = fs::temp_directory_path() / ("quellin-delfolder-" + std::to_string(::getpid()));
    // The root lies one level below the base, so that "outside" is a neighbour that a wrong
    // deletion could reach.
    root_ = base_ / "Data";
    fs::create_directories(root_ / "topic" / "pics");
    std::ofstream(root_ / "topic" / "pics" / "1.jpg") << "x";
    fs::create_directories(base_ / "outside");
    std::ofstream(base_ / "outside" / "keep.txt") << "x";
  }
  // remove_all deletes a symbolic link itself and does not follow it.
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_, root_;
};

TEST_F(DeleteFolderTest, DeletesOnlyStrictlyInsideRoot) {
  const std::string root = root_.string();
  // By its text this path lies inside the root, but it leads out of it, so comparing path prefixes
  // would not be enough to refuse it.
  fs::create_directory_symlink(base_ / "outside", root_ / "link");
  struct Case {
    std::string folder;
    const char* why;
  } refused[] = {
      {"", "empty path"},
      {root, "the root itself"},
      {root + "/", "the root with a slash"},
      {root + "/topic/..", "back to the root"},
      {(base_ / "outside").string(), "outside the root"},
      {root + "/../outside", "leaves through .."},
      {root + "/link", "a link to outside"},
      {root + "/missing", "does not exist"},
  };
  // The refusals run before the real deletion, because the checks below need the topic folder
  // still in place.
  for (const auto& c : refused) EXPECT_FALSE(forum::DeleteFolder(c.folder, root)) << c.why;
  EXPECT_TRUE(fs::exists(base_ / "outside" / "keep.txt"));
  EXPECT_TRUE(fs::exists(root_ / "topic" / "pics" / "1.jpg"));
  // An empty root allows nothing, not even a folder that exists.
  EXPECT_FALSE(forum::DeleteFolder((root_ / "topic").string(), ""));

  // The folder goes with everything in it, and the root itself stays.
  EXPECT_TRUE(forum::DeleteFolder((root_ / "topic").string(), root));
  EXPECT_FALSE(fs::exists(root_ / "topic"));
  EXPECT_TRUE(fs::exists(root_));
}

TEST(HalvikFunctions, GetAppPathEndsInSlash) {
  ::setenv("QUELLIN_DATA_ROOT", "/tmp/quellin-app", 1);
  // The variable is set without a final slash, so the one expected here is added by the function.
  EXPECT_EQ(forum::GetAppPath(), "/tmp/quellin-app/");
  ::unsetenv("QUELLIN_DATA_ROOT");
}

}  // namespace
