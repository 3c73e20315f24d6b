// acrdump [--password P] [--chain N]... [--direct-chain N]... <database>
// Prints the header, every page's type, owner and link, the chains of internal files and the
// free-space maps of a database file.
#include <cstring>
#include <set>

#include "ToolArgs.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRInternalDBFile.h"
#include "engine/storage/ACRSystemDirectory.h"
#include "engine/storage/ACRTableListFile.h"

namespace {

// The table is indexed by the type number, so its order must follow the page type numbers, and
// raising acr::kLastPageTypeID needs a name added here first. A number above that limit, as a
// damaged page may hold, gives "?" instead of an index past the table.
const char* TypeName(uint16_t t) {
  static const char* const kNames[] = {"Unknown",       "Empty",          "GAM",           "SGAM",
                                       "PFS",           "SystemDirectory", "SessionList",   "TableList",
                                       "TablePFSMap",   "TableLocks",     "DataSmall",     "DataLarge",
                                       "TableRows",     "TablePFS",       "TableMetadata", "TableMostUpdated"};
  return t <= acr::kLastPageTypeID ? kNames[t] : "?";
}

void Header(acr::TACRDiskPageManager& pm) {
  const acr::TACRDatabaseHeader& h = pm.Header;
  std::printf("header at %lld: signature %.4s, header size %u, version %.2f, page size %u, extent %u pages\n",
              static_cast<long long>(pm.HeaderOffset), h.Signature.data(), h.HeaderSize, h.Version, h.PageSize,
              h.ExtentPageCount);
  // The stamp packs three counters: the low byte for the table list, the next byte for the maps
  // and the upper 16 bits for commits. A stamp of 00030201 prints as maps 2, table list 1, commits
  // 3.
  std::printf("pages %u, change stamp %08x (maps %u, table list %u, commits %u), cipher %u mode %u password %u\n",
              h.PageCount, h.ChangeStamp, (h.ChangeStamp >> 8) & 0xFF, h.ChangeStamp & 0xFF, h.ChangeStamp >> 16,
              h.CryptoAlgorithm(), h.CryptoMode(), h.PasswordFlag());
  std::printf("first page at %lld, extra size %u, lock bytes at %lld and %lld\n",
              static_cast<long long>(pm.FirstPageOffset), pm.ExtraSize, static_cast<long long>(pm.LockBaseOffset),
              static_cast<long long>(pm.LockBaseOffset + 1));
}

// Fills `used` from the PFS bits while listing; Maps counts from it later, so the caller must size
// it to the page count and run this first.
void Pages(acr::TACRDiskPageManager& pm, std::vector<bool>& used) {
  const acr::TACRFreeSpaceGeometry g(pm.Header.PageSize, pm.Header.ExtentPageCount);
  std::vector<uint8_t> page(pm.Header.PageSize);
  const uint8_t* pfs = nullptr;
  std::printf("\npage  use   type              owner   next\n");
  for (int64_t p = 0; p < pm.Header.PageCount; ++p) {
    // A PFS page is the first page of the range it describes, so a new one is loaded only on a
    // multiple of BitsPerMap. Page 0 is such a multiple, which sets the pointer before its first
    // use. With 1000 bits per map, page 1003 would be bit 3 of the map at page 1000.
    if (p % g.BitsPerMap == 0) pfs = pm.FreeSpaceManager()->LoadMapPage(p, acr::TACRDatabaseFreeSpaceManager::kPFS);
    used[p] = acr::MapBit(pfs, p % g.BitsPerMap);
    pm.ReadWholePage(page.data(), static_cast<int32_t>(p), 1);
    // Pages of direct internal files carry their header as a cipher unit of its own.
    if (!acr::HasPageSignature(page.data()) && pm.IsEncrypted())
      pm.ReadPageBuffer(page.data(), static_cast<int32_t>(p), -acr::kDiskPageHeaderSize, acr::kDiskPageHeaderSize);
    // Neither way of reading gave a signature, so type, owner and link would be noise. The use bit
    // is already stored, and Maps still counts the page.
    if (!acr::HasPageSignature(page.data())) {
      std::printf("%5lld %-5s (no page header)\n", static_cast<long long>(p), used[p] ? "used" : "free");
      continue;
    }
    const acr::TACRDiskPageHeader h = acr::ReadDiskPageHeader(page.data());
    std::printf("%5lld %-5s %-17s %5d %6d\n", static_cast<long long>(p), used[p] ? "used" : "free",
                TypeName(h.PageType), h.OwnerID, h.NextPageNo);
  }
}

void Chain(acr::TACRDiskPageManager& pm, acr::TACRCheckChain c) {
  std::printf("\nchain at page %d:", c.FirstPageNo);
  std::set<int32_t> seen;
  std::vector<uint8_t> page(pm.Header.PageSize);
  // The set ends a chain that loops back on itself: links 5, 7, 5 print "5 7" and stop. A first
  // page of -1 prints a line without pages.
  for (int32_t p = c.FirstPageNo; p != -1 && seen.insert(p).second;) {
    // Links come from the file and may be damaged, so the number is checked before it is used for
    // a read. Testing for a negative value first keeps the unsigned cast valid.
    if (p < 0 || static_cast<uint32_t>(p) >= pm.Header.PageCount) {
      std::printf(" %d (outside the file)", p);
      break;
    }
    // The negative offset reaches the page header in front of the content. For a direct file only
    // those first bytes of `page` are filled, which is enough for the link read below.
    if (c.Direct) pm.ReadPageBuffer(page.data(), p, -acr::kDiskPageHeaderSize, acr::kDiskPageHeaderSize);
    else pm.ReadWholePage(page.data(), p, 1);
    // Only the first page of a chain carries the internal file header: four signature bytes, then
    // the size, copied out because the bytes need not be aligned.
    if (p == c.FirstPageNo) {
      uint8_t fh[acr::kInternalFileHeaderSize];
      if (c.Direct) pm.ReadPageBuffer(fh, p, 0, sizeof fh);
      else std::memcpy(fh, page.data() + acr::kDiskPageHeaderSize, sizeof fh);
      uint32_t size;
      std::memcpy(&size, fh + 4, 4);
      std::printf(" %s size %u, pages", std::memcmp(fh, "ACSF", 4) == 0 ? "ACSF" : "(no ACSF)", size);
    }
    std::printf(" %d", p);
    p = acr::ReadDiskPageHeader(page.data()).NextPageNo;
  }
  std::printf("\n");
}

void Maps(acr::TACRDiskPageManager& pm, const std::vector<bool>& used) {
  const acr::TACRFreeSpaceGeometry g(pm.Header.PageSize, pm.Header.ExtentPageCount);
  const int64_t pc = pm.Header.PageCount;
  std::printf("\nfree-space map: %lld pages per PFS page, %lld per GAM interval\n",
              static_cast<long long>(g.BitsPerMap), static_cast<long long>(g.PagesPerGAM));
  for (int64_t i = 0; i * g.PagesPerGAM < pc; ++i) {
    const uint8_t* gam = pm.FreeSpaceManager()->LoadMapPage(i * g.PagesPerGAM + 1, 1);
    // The GAM bits are copied before the SGAM page is loaded, so printing them does not rely on
    // the first pointer outliving the second load.
    std::vector<uint8_t> gamCopy(gam, gam + pm.Header.PageSize - acr::kDiskPageHeaderSize);
    const uint8_t* sgam = pm.FreeSpaceManager()->LoadMapPage(i * g.PagesPerGAM + 2, 2);
    std::printf("interval %lld: extent  GAM SGAM  pages in use\n", static_cast<long long>(i));
    for (int64_t x = 0; x < g.BitsPerMap && i * g.PagesPerGAM + x * g.ExtentPages < pc; ++x) {
      const int64_t first = i * g.PagesPerGAM + x * g.ExtentPages;
      int64_t n = 0;
      // The last extent may be cut off by the end of the file: with 20 pages and extents of 8,
      // extent 2 counts pages 16 to 19 only. The count comes from the PFS bits, so a disagreement
      // with GAM or SGAM shows on the same row.
      for (int64_t p = first; p < first + g.ExtentPages && p < pc; ++p) n += used[p];
      std::printf("          %6lld %4d %4d  %lld\n", static_cast<long long>(x), acr::MapBit(gamCopy.data(), x),
                  acr::MapBit(sgam, x), static_cast<long long>(n));
    }
  }
  std::printf("free pages: %d\n", pm.FreeSpaceManager()->GetFreePageCount());
}

// `from` is both the printed offset and the index into `p`, which must hold at least from + count
// bytes.
void Hex(const uint8_t* p, int32_t from, int32_t count) {
  std::printf("    %3d:", from);
  for (int32_t i = from; i < from + count; ++i) std::printf(" %02x", p[i]);
  std::printf("\n");
}

// The system directory, the session slots and the table list with each table's files.
void System(acr::TACRDiskPageManager& pm, std::vector<acr::TACRCheckChain>& chains) {
  acr::TACRSystemDirectory directory(pm);
  directory.Load();
  std::printf("\nsystem directory:");
  for (const auto& e : directory.Entries()) std::printf(" id %u at page %d;", e.SystemFileID, e.FirstPageNo);
  std::printf("\n");
  const int32_t slots = directory.FindFile(acr::kSystemFileSessions);
  if (slots >= 0) {
    acr::TACRActiveSessionsFile sessions(pm, pm.LockParams);
    sessions.OpenFile(slots);
    std::printf("session slots: %lld at page %d\n", static_cast<long long>(sessions.SlotCount()), slots);
    chains.push_back({slots, true});
  }
  const int32_t listPage = directory.FindFile(acr::kSystemFileTableList);
  // A negative page means the directory lists no such file; the chains gathered so far stay for
  // the caller.
  if (listPage < 0) return;
  acr::TACRTableListFile list(pm);
  list.OpenFile(listPage);
  list.Refresh();
  chains.push_back({listPage, false});
  std::printf("table list at page %d: %zu tables\n", listPage, list.Entries().size());
  for (const auto& e : list.Entries()) {
    std::printf("  '%s' id %d: metadata %d, most-updated %d, PFS map %d, locks %d\n", e.TableName.c_str(), e.TableID,
                e.MetadataFirstPageNo, e.MostUpdatedFirstPageNo, e.PFSMapFirstPageNo, e.TableLocksFirstPageNo);
    // The entry is encoded again from its decoded fields, so the dump shows what Encode writes,
    // not the raw bytes of the page.
    uint8_t bytes[acr::kTableListEntrySize];
    e.Encode(bytes);
    Hex(bytes, 0, 24);
    Hex(bytes, 256, 20);
    for (int32_t page : {e.MetadataFirstPageNo, e.MostUpdatedFirstPageNo, e.PFSMapFirstPageNo})
      chains.push_back({page, false});
    chains.push_back({e.TableLocksFirstPageNo, true});
  }
}

}  // namespace

int main(int argc, char** argv) {
  acrtools::Args args;
  if (!acrtools::Parse(argc, argv, args)) {
    std::fprintf(stderr, "usage: acrdump [--password P] [--chain N] [--direct-chain N] <database>\n");
    return 64;
  }
  try {
    auto pm = acrtools::Open(args);
    Header(*pm);
    std::vector<bool> used(pm->Header.PageCount);
    Pages(*pm, used);
    // Works on a copy, so that comparing sizes below tells whether a system directory was found.
    std::vector<acr::TACRCheckChain> chains = args.chains;
    std::vector<uint8_t> page(pm->Header.PageSize);
    if (pm->Header.PageCount > acr::kSystemDirectoryPageNo) {
      pm->ReadWholePage(page.data(), acr::kSystemDirectoryPageNo, 1);
      if (acr::ReadDiskPageHeader(page.data()).PageType == acr::PageTypeIDFileSystemDirectory)
        chains.insert(chains.begin(), {acr::kSystemDirectoryPageNo, false});
    }
    if (chains.size() > args.chains.size()) {
      // A failure here is only reported: chains added before it are still followed, and the maps
      // are still printed.
      try {
        System(*pm, chains);
      } catch (const acr::EACRException& e) {
        std::printf("system files cannot be read: %s\n", e.Message().c_str());
      }
    }
    for (const auto& c : chains) Chain(*pm, c);
    Maps(*pm, used);
    return 0;
  } catch (const acr::EACRException& e) {
    std::printf("error: %s\n", e.Message().c_str());
    return 2;
  }
}
