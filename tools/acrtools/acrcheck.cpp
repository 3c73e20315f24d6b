// acrcheck [--password P] [--chain N]... [--direct-chain N]... <database>
// Checks a database file's invariants, prints each violation and exits 1 when there is one
// (2 when the file cannot be opened at all, 64 for a wrong command line).
#include "ToolArgs.h"

int main(int argc, char** argv) {
  acrtools::Args args;
  if (!acrtools::Parse(argc, argv, args)) {
    std::fprintf(stderr, "usage: acrcheck [--password P] [--chain N] [--direct-chain N] <database>\n");
    return 64;
  }
  try {
    auto pm = acrtools::Open(args);
    // Without chains of its own to follow the file is a database's, rooted at its directory.
    const acr::TACRCheckReport r = acr::CheckDatabase(*pm, args.chains, args.chains.empty());
    for (const std::string& v : r.Violations) std::printf("violation: %s\n", v.c_str());
    std::printf("%s: %u pages, %lld free, %lld map pages, %lld in use beyond the structures checked\n",
                r.Ok() ? "ok" : "damaged", pm->Header.PageCount, static_cast<long long>(r.FreePages),
                static_cast<long long>(r.MapPages), static_cast<long long>(r.UnreachedPages));
    return r.Ok() ? 0 : 1;
  } catch (const acr::EACRException& e) {
    std::printf("violation: %s\n", e.Message().c_str());
    return 2;
  }
}
