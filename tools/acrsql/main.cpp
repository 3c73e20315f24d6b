// acrsql: a small SQL shell for trying the engine and for tests.
//
//   acrsql DATABASE_FILE [-c TEXT]     the database file (created when missing)
//   acrsql --memory [-c TEXT]          an in-memory database of the run
//
// Statements come from TEXT or else from standard input, separated by ";"; standard input runs
// as it arrives, whenever a line ends with ";". Each result row is
// printed as one line of tab-separated values, NULL written NULL; a statement that fails prints
// its engine code and message to standard error and the next one runs. Exit status 1 when any
// statement failed, 2 on a usage error or a database that cannot be opened.
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "SQLShell.h"
#include "engine/foundation/ACRExcept.h"

namespace {

int Usage(const std::string& why) {
  std::cerr << "acrsql: " << why << "\n"
            << "usage: acrsql (DATABASE_FILE | --memory) [-c TEXT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, text;
  bool memory = false, haveText = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--memory") {
      memory = true;
    } else if (arg == "-c") {
      if (++i >= argc) return Usage("-c needs the statements");
      text = argv[i];
      haveText = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else if (file.empty()) {
      file = arg;
    } else {
      return Usage("one database only");
    }
  }
  if (memory == !file.empty()) return Usage("name a database file or --memory");
  std::unique_ptr<acr::shell::TSQLShell> shell;
  try {
    shell = std::make_unique<acr::shell::TSQLShell>(file);
  } catch (const acr::EACRException& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 2;
  }
  if (haveText) {
    const int failures = shell->Run(text, std::cout, std::cerr);
    std::cout.flush();
    return failures > 0 ? 1 : 0;
  }
  // Standard input runs as it arrives: the statements read so far run whenever a line ends
  // with ";", and their output is flushed, so another program can drive the shell line by line.
  int failures = 0;
  std::string pending, line;
  auto runPending = [&] {
    if (pending.find_first_not_of(" \t\r\n") != std::string::npos) failures += shell->Run(pending, std::cout, std::cerr);
    // The next statement starts after the line break, as it would in the whole text, so
    // positions in messages read the same.
    pending = "\n";
    std::cout.flush();
  };
  while (std::getline(std::cin, line)) {
    pending += line + "\n";
    const size_t last = line.find_last_not_of(" \t\r");
    if (last != std::string::npos && line[last] == ';') runPending();
  }
  runPending();
  return failures > 0 ? 1 : 0;
}
