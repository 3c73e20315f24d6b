// Program entry. Until the main window exists the program only reports what it
// is and where its data lives.
#include <cstdio>

#include "app/Version.h"
#include "platform/DataRoot.h"

int main() {
  const std::string root = platform::DataRoot();
  std::printf("%s %s\n", app::kProgramTitle, app::kProgramVersion);
  std::printf("data root: %s\n", root.empty() ? "(none: set QUELLIN_DATA_ROOT or HOME)" : root.c_str());
  return 0;
}
