/*
 * Resolves names against one fixture directory and compares whole strings, so a single differing
 * byte fails the test.
 */
#include "GoldenFile.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/TextFile.h"

namespace {
const std::string kDir = std::string(QUELLIN_TEST_DATA_DIR) + "/forum/generators/";
}

std::string GeneratorTemplate(const std::string& name) { return kDir + "templates/" + name; }

void ExpectGolden(const std::string& name, const std::string& html) {
  const std::string path = kDir + "golden/" + name;
  const char* update = std::getenv("QUELLIN_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(platform::WriteFileAtomic(path, html)) << path;
    return;
  }
  auto golden = platform::ReadFileBytes(path);
  // A fatal assertion leaves only this function; the calling test carries on with its own checks.
  ASSERT_TRUE(golden) << "missing golden file " << path;
  EXPECT_EQ(html, *golden) << "differs from " << path;
}
