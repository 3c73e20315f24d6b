// tools/acrcheck run over a database file, for the test programs that name it (ACRCHECK_PATH).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace acr::test {

// acrcheck finds nothing wrong in the file.
inline void ExpectAcrcheckPasses(const std::string& path) {
  const int status = std::system((std::string(ACRCHECK_PATH) + " '" + path + "' > /dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace acr::test
