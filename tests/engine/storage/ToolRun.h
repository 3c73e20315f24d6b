// A run of one of the database tools (acrcheck, acrdump) over a pipe: its exit status and
// every line it printed.
#pragma once

#include <sys/wait.h>

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace acr::test {

struct ToolRun {
  int status;
  std::string out;
};

inline ToolRun Tool(const std::vector<std::string>& argv) {
  ChildProcess p(argv);
  ToolRun r;
  for (std::string line; (line = p.Read()) != "<eof>";) r.out += line + "\n";
  const int status = p.Wait();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace acr::test
