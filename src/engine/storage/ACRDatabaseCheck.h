// The invariants of a database file, checked over an open page manager: the file's size against
// its page count, the free-space maps (types, self-marking, GAM and SGAM bits against the PFS
// bits), the chains of internal files (typed, acyclic, inside the file, of the length their
// size needs), the tables' pages and index trees, each index against its table's rows, and
// the free-space bits of every page a structure reaches. In a file with its system files, a page in use that
// no structure reaches is a violation. Threading: reads only (but the give-back); the caller keeps writers
// away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace acr {

class TACRDiskPageManager;

struct TACRCheckReport {
  std::vector<std::string> Violations;
  // Pages in use that no structure checked here reaches.
  int64_t UnreachedPages = 0;
  int64_t FreePages = 0;
  int64_t MapPages = 0;
  bool Ok() const { return Violations.empty(); }
};

// A chain to follow besides the system directory at page 3 (which is followed when present).
struct TACRCheckChain {
  int32_t FirstPageNo;
  // Pages written by the direct internal file carry their header as a cipher unit of its own.
  bool Direct = false;
};

// `databaseFile`: the file is a database's, whose system directory must be at page 3 (a store
// of the caller's own may use page 3 as it likes). `indexesAgainstRows`: each table's rows are
// read, and every row must have exactly one entry in each of the table's indexes, under its
// own key, and every entry a row (tables whose structures were found sound only).
TACRCheckReport CheckDatabase(TACRDiskPageManager& pm, const std::vector<TACRCheckChain>& chains = {},
                              bool databaseFile = false, bool indexesAgainstRows = true);

// Pages in use that no structure reaches (left by a unit whose allocations became durable
// without the structure that was to use them) are given back in one durable unit, when the
// check found nothing else wrong: in a damaged file a structure the walk could not follow may
// still use them, and they stay. The caller holds the file exclusively and writable. Returns
// the number of pages given back.
int64_t GiveBackUnreachedPages(TACRDiskPageManager& pm);

}  // namespace acr
