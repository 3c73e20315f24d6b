// The command line both database tools share: a file, an optional password, and chains to
// follow besides the system directory ("--chain N" for cached files, "--direct-chain N" for
// files written straight into the database).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDatabaseCheck.h"
#include "engine/storage/ACRDiskPageManager.h"

namespace acrtools {

struct Args {
  std::string file;
  std::string password;
  std::vector<acr::TACRCheckChain> chains;
};

inline bool Parse(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--password" || arg == "--chain" || arg == "--direct-chain") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--password") a.password = value;
      else a.chains.push_back({std::atoi(value.c_str()), arg == "--direct-chain"});
    } else if (!arg.empty() && arg[0] != '-' && a.file.empty()) {
      a.file = arg;
    } else {
      return false;
    }
  }
  return !a.file.empty();
}

// Opens the file for reading, shared with others; a hot journal is reported, not applied.
inline std::unique_ptr<acr::TACRDiskPageManager> Open(const Args& a) {
  auto pm = std::make_unique<acr::TACRDiskPageManager>(acr::TACRLockParams{200, 5});
  pm->CryptoInfo.Password = a.password;
  bool readOnly = true;
  pm->OpenDatabaseFile(a.file, u"", readOnly, false, a.password.empty());
  return pm;
}

}  // namespace acrtools
