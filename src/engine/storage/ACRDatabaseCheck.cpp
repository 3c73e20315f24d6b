#include "engine/storage/ACRDatabaseCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/storage/ACRDiskPageManager.h"
#include "engine/storage/ACRDiskRecordManager.h"
#include "engine/storage/ACRInternalDBFile.h"
#include "engine/storage/ACRStoredInts.h"
#include "engine/storage/ACRSystemDirectory.h"
#include "engine/storage/ACRTableFiles.h"
#include "engine/storage/ACRTableListFile.h"
#include "engine/storage/ACRTablePageMaps.h"
#include "engine/tables/ACRBTreeKey.h"
#include "engine/tables/ACRBTreePage.h"
#include "engine/tables/ACRFieldDefs.h"
#include "engine/tables/ACRIndexDefs.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRRecordReadRequest.h"
#include "engine/tables/ACRSequenceDefs.h"

namespace acr {
namespace {

// The leaf entries of one index tree in key order, as the walk from its root found them.
struct TreeEntries {
  int32_t KeySize = -1;       // -1: no leaf has entries
  std::vector<uint8_t> Keys;  // KeySize bytes per entry
  std::vector<TACRRecordID> Rows;
  bool Whole = false;  // walked to its leaves without a fault
};

std::string RowText(const TACRRecordID& id) {
  return std::to_string(id.PageNo) + ":" + std::to_string(id.PageItemNo);
}

class Checker {
 public:
  Checker(TACRDiskPageManager& pm, const TACRDatabaseHeader& header, TACRCheckReport& report, bool rows)
      : rows_(rows),
        pm_(pm),
        r_(report),
        g_(header.PageSize, header.ExtentPageCount),
        pc_(header.PageCount),
        ps_(header.PageSize),
        used_(static_cast<size_t>(pc_), false),
        reached_(static_cast<size_t>(pc_), false),
        page_(TACRMemoryBlock::Get(ps_)) {}

  void Run(const std::vector<TACRCheckChain>& chains, bool databaseFile) {
    const int64_t expected = pm_.FirstPageOffset + pc_ * ps_;
    const int64_t size = pm_.DatabaseFile().GetSize();
    if (size != expected) Fail("file size " + N(size) + " differs from " + N(expected) + " for " + N(pc_) + " pages");
    if (size < expected) return;  // pages past the end cannot be read
    if (pc_ < 3) {
      Fail("page count " + N(pc_) + " is below the three first map pages");
      return;
    }
    CheckMaps();
    if (pc_ > kSystemDirectoryPageNo) SystemDirectory(databaseFile);
    for (const TACRCheckChain& c : chains) Chain(c, INT32_MIN);
    std::string unreached;
    for (int64_t p = 0; p < pc_; ++p) {
      if (reached_[p] && !used_[p]) Fail("page " + N(p) + " is in use by a chain but marked free");
      if (!used_[p]) ++r_.FreePages;
      if (used_[p] && !reached_[p]) {
        unreached_.push_back(static_cast<int32_t>(p));
        if (++r_.UnreachedPages <= 10) unreached += (unreached.empty() ? "" : " ") + N(p);
      }
    }
    sound_but_unreached_ = r_.Violations.empty();
    // In a database whose system files were all walked, a page in use that none of them
    // reaches is lost to every structure: nothing would ever give it back.
    if (all_walked_ && r_.UnreachedPages > 0)
      Fail("in use but reached by no structure: " + N(r_.UnreachedPages) + " pages (" + unreached +
           (r_.UnreachedPages > 10 ? " ...)" : ")"));
  }

  // The pages in use that no structure reaches, when the file's system files were all walked
  // and nothing else was found wrong; otherwise none (a structure the walk could not follow
  // may still use some of them).
  std::vector<int32_t> PagesToGiveBack() const {
    return all_walked_ && sound_but_unreached_ ? unreached_ : std::vector<int32_t>();
  }

 private:
  static std::string N(int64_t v) { return std::to_string(v); }
  void Fail(std::string s) { r_.Violations.push_back(std::move(s)); }
  uint8_t* Page() { return page_.as<uint8_t>(); }

  bool ReadWhole(int64_t pageNo) {
    try {
      pm_.ReadWholePage(Page(), static_cast<int32_t>(pageNo), 50036);
      return true;
    } catch (const EACRException& e) {
      Fail("page " + N(pageNo) + " cannot be read: " + e.Message());
      return false;
    }
  }

  void CheckMaps() {
    static constexpr uint16_t kTypes[3] = {PageTypeIDPFS, PageTypeIDGAM, PageTypeIDSGAM};
    const int64_t B = g_.BitsPerMap, E = g_.ExtentPages, G = g_.PagesPerGAM;
    const int64_t dataSize = ps_ - kDiskPageHeaderSize;
    std::vector<uint8_t> gam, sgam;
    // PFS pages: types, bits of pages in the file, no bits past its end.
    for (int64_t k = 0; k * B < pc_; ++k) {
      if (!MapPage(k * B, kTypes[0])) continue;
      const uint8_t* bits = Page() + kDiskPageHeaderSize;
      const int64_t inFile = std::min(B, pc_ - k * B);
      for (int64_t j = 0; j < inFile; ++j) used_[k * B + j] = MapBit(bits, j);
      // Past the end every bit should be clear: a byte at a time, the bits of one that is
      // not (a new file's map is nearly all past its end).
      for (int64_t j = inFile; j < B;) {
        if ((j & 7) == 0 && bits[j >> 3] == 0) {
          j += 8;
          continue;
        }
        if (MapBit(bits, j)) Fail("PFS bit of page " + N(k * B + j) + " past the end of the file is set");
        ++j;
      }
    }
    for (int64_t p = 0; p < pc_; ++p) {
      if (!g_.IsMapPage(p)) continue;
      ++r_.MapPages;
      reached_[p] = true;
      if (!used_[p]) Fail("map page " + N(p) + " is not marked in use");
    }
    for (int64_t i = 0; i * G < pc_; ++i) {
      const bool haveGam = i * G + 1 < pc_ && MapPage(i * G + 1, kTypes[1]);
      if (haveGam) gam.assign(Page() + kDiskPageHeaderSize, Page() + kDiskPageHeaderSize + dataSize);
      const bool haveSgam = i * G + 2 < pc_ && MapPage(i * G + 2, kTypes[2]);
      if (haveSgam) sgam.assign(Page() + kDiskPageHeaderSize, Page() + kDiskPageHeaderSize + dataSize);
      for (int64_t x = 0; x < B && i * G + x * E < pc_; ++x) {
        const int64_t first = i * G + x * E;
        int64_t usedPages = 0;
        for (int64_t p = first; p < first + E && p < pc_; ++p) usedPages += used_[p];
        const bool full = usedPages == E;
        if (haveGam && MapBit(gam.data(), x) != (usedPages > 0))
          Fail("GAM bit of extent " + N(x) + " in interval " + N(i) + " is " + N(MapBit(gam.data(), x)) +
               " with " + N(usedPages) + " pages in use");
        if (haveSgam && MapBit(sgam.data(), x) != full)
          Fail("SGAM bit of extent " + N(x) + " in interval " + N(i) + " is " + N(MapBit(sgam.data(), x)) +
               " with " + N(usedPages) + " of " + N(E) + " pages in use");
      }
    }
  }

  bool MapPage(int64_t pageNo, uint16_t type) {
    if (!ReadWhole(pageNo)) return false;
    const TACRDiskPageHeader h = ReadDiskPageHeader(Page());
    if (!HasPageSignature(Page()) || h.PageType != type || h.OwnerID != kOwnerFreeSpaceMap) {
      Fail("map page " + N(pageNo) + " has type " + N(h.PageType) + " and owner " + N(h.OwnerID) +
           " instead of type " + N(type) + " and owner -5");
      return false;
    }
    return true;
  }

  // Reads a chain page's 40-byte header, and of the first page the internal file header.
  bool ChainPage(int64_t pageNo, bool direct, bool first, TACRDiskPageHeader& h, uint8_t fileHeader[12]) {
    try {
      if (direct) {
        uint8_t head[kDiskPageHeaderSize];
        pm_.ReadPageBuffer(head, static_cast<int32_t>(pageNo), -kDiskPageHeaderSize, kDiskPageHeaderSize);
        std::memcpy(Page(), head, sizeof head);
        if (first) pm_.ReadPageBuffer(fileHeader, static_cast<int32_t>(pageNo), 0, kInternalFileHeaderSize);
      } else {
        pm_.ReadWholePage(Page(), static_cast<int32_t>(pageNo), 50036);
        if (first) std::memcpy(fileHeader, Page() + kDiskPageHeaderSize, kInternalFileHeaderSize);
      }
    } catch (const EACRException& e) {
      Fail("chain page " + N(pageNo) + " cannot be read: " + e.Message());
      return false;
    }
    h = ReadDiskPageHeader(Page());
    if (!HasPageSignature(Page())) {
      Fail("chain page " + N(pageNo) + " has no page signature");
      return false;
    }
    return true;
  }

  // Page 3 holds the system directory of a database file: a page there in use that is no
  // directory is damage.
  void SystemDirectory(bool databaseFile) {
    if (!ReadWhole(kSystemDirectoryPageNo)) return;
    const bool hasSignature = HasPageSignature(Page());
    const uint16_t type = ReadDiskPageHeader(Page()).PageType;
    if (hasSignature && type == PageTypeIDFileSystemDirectory) {
      if (Chain({kSystemDirectoryPageNo, false}, kOwnerSystemDirectory)) SystemFiles();
      return;
    }
    if (!databaseFile || !used_[kSystemDirectoryPageNo]) return;
    if (!hasSignature)
      Fail("system directory page " + N(kSystemDirectoryPageNo) + " has no page signature");
    else
      Fail("system directory page " + N(kSystemDirectoryPageNo) + " has type " + N(type) + " instead of " +
           N(PageTypeIDFileSystemDirectory));
  }

  // The files the system directory names: the session slots, the table list, and per table
  // its four files, each typed and owned as its kind requires. A page-3 file that is no
  // directory of system files (other ids, or a size that is no whole number of entries) is
  // left at its chain.
  void SystemFiles() {
    TACRSystemDirectory directory(pm_);
    try {
      directory.Load();
    } catch (const EACRException& e) {
      if (e.NativeError() != 10633) Fail("system directory cannot be read: " + e.Message());
      return;
    }
    if (directory.ContentSize() % kSystemDirectoryEntrySize != 0) return;
    for (const auto& e : directory.Entries())
      if (e.SystemFileID != kSystemFileSessions && e.SystemFileID != kSystemFileTableList) return;
    const int32_t slots = directory.FindFile(kSystemFileSessions);
    const int32_t listPage = directory.FindFile(kSystemFileTableList);
    if (slots < 0 && listPage < 0) return;
    if (slots >= 0) Chain({slots, true}, kOwnerSessionList, PageTypeIDActiveSessionList);
    if (listPage < 0 || !Chain({listPage, false}, kOwnerTableList, PageTypeIDTableList)) return;
    TACRTableListFile list(pm_);
    try {
      list.OpenFile(listPage);
      list.Refresh();
    } catch (const EACRException& e) {
      Fail("table list cannot be read: " + e.Message());
      return;
    }
    all_walked_ = slots >= 0;
    std::unordered_set<int32_t> ids;
    for (size_t i = 0; i < list.Entries().size(); ++i) {
      const TACRTableListEntry& e = list.Entries()[i];
      const std::string name = "table '" + e.TableName + "'";
      const size_t before = r_.Violations.size();
      TACRIndexDefs indexes;
      std::vector<TreeEntries> trees;
      if (e.TableName.empty()) Fail("table list entry " + N(static_cast<int64_t>(i)) + " has no name");
      if (list.FindTable(e.TableName) != static_cast<int32_t>(i)) Fail(name + " is listed twice");
      if (e.TableID < 1 || !ids.insert(e.TableID).second) Fail(name + " has the ID " + N(e.TableID) + " of another table or none");
      Chain({e.MetadataFirstPageNo, false}, e.TableID, ACRPageTypeIDTableMetadata);
      if (Chain({e.MostUpdatedFirstPageNo, false}, e.TableID, ACRPageTypeIDTableMostUpdated))
        TableIndexes(e, name, indexes, trees);
      if (Chain({e.PFSMapFirstPageNo, false}, e.TableID, PageTypeIDTablePFSMap)) TablePages(e, name);
      if (Chain({e.TableLocksFirstPageNo, true}, e.TableID, PageTypeIDTableLocks) && last_size_ % 11 != 0)
        Fail(name + ": locks file size " + N(last_size_) + " is not 11 bytes per session slot");
      // The rows are read only from a table whose files, pages and trees were found sound.
      if (rows_ && !trees.empty() && r_.Violations.size() == before)
        IndexesAgainstRows(e, name, indexes, trees);
    }
  }

  // The indexes a table's most-updated file names (after its sequences), each tree walked
  // from its root.
  void TableIndexes(const TACRTableListEntry& e, const std::string& table, TACRIndexDefs& indexes,
                    std::vector<TreeEntries>& trees) {
    try {
      TACRTableMostUpdatedFile file(pm_, nullptr);
      file.Open(e.MostUpdatedFirstPageNo, e.TableID);
      file.ReadFile(kSystemSessionID);
      TACRMemoryStream stream;
      if (file.File().Size() > 0) stream.Write(file.File().Data(), file.File().Size());
      stream.SetPosition(0);
      if (file.File().Size() > 0) {
        const auto sequences = ReadValueChecked<int32_t>(stream, 10218);
        if (sequences < 0) throw EACRException::CreateFmt(10218, "Invalid sequence count %d", {sequences});
        for (int32_t i = 0; i < sequences; ++i) TACRSequenceDef().LoadFromStream(stream);
        indexes.LoadFromStream(stream);
      }
    } catch (const EACRException& ex) {
      Fail(table + ": most-updated file cannot be read: " + ex.Message());
      return;
    }
    trees.resize(static_cast<size_t>(indexes.GetCount()));
    for (int32_t i = 0; i < indexes.GetCount(); ++i) {
      TreeEntries& tree = trees[static_cast<size_t>(i)];
      tree.Whole = indexes.GetItem(i)->RootPageNo == -1;  // an index without keys has no tree
      if (!tree.Whole)
        IndexTree(table + " index '" + indexes.GetItem(i)->Name.str() + "'", indexes.GetItem(i)->RootPageNo,
                  tree);
    }
  }

  // An index's pages, level by level from the root: inside the file, in use, reached by
  // nothing else, each header describing entries that lie in the page with the root's key
  // size, a level all leaves or all nodes, the root alone marked as the root. The leaves'
  // entries are kept in `tree`.
  void IndexTree(const std::string& name, int64_t root, TreeEntries& tree) {
    std::vector<int64_t> level{root};
    int32_t keySize = -1;
    for (bool first = true; !level.empty(); first = false) {
      std::vector<int64_t> below;
      int leaves = 0;
      for (const int64_t p : level) {
        if (p < 0 || p >= pc_ || g_.IsMapPage(p) || reached_[p]) {
          Fail(name + " reaches page " + N(p) + (p < 0 || p >= pc_ ? " outside the file"
                                                  : g_.IsMapPage(p) ? ", a map page" : " a second time"));
          return;
        }
        reached_[p] = true;
        if (!ReadWhole(p)) return;
        const uint8_t* b = Page();
        const bool leaf = b[1] == 1;
        const int32_t entryKeySize = GetStored<uint16_t>(b + 12);
        const int64_t entries = GetStored<uint16_t>(b + 14);
        const int64_t entrySize = entryKeySize + (leaf ? int32_t{sizeof(TACRRecordID)} : kBTreeNodeValueSize) +
                                  (b[11] != 0 ? kBTreeExtraEntrySize : 0);
        const int64_t start = kBTreePageHeaderSize + GetStored<uint16_t>(b + 16);
        if (first) keySize = entryKeySize;
        if (b[0] != (first ? 1 : 0) || b[1] > 1 || entryKeySize != keySize || start + entries * entrySize > ps_) {
          Fail(name + " page " + N(p) + " has an unsound header");
          return;
        }
        leaves += leaf;
        for (int64_t i = 0; !leaf && i < entries; ++i)
          below.push_back(GetStored<int32_t>(b + start + i * entrySize + entryKeySize));
        for (int64_t i = 0; leaf && i < entries; ++i) {
          const uint8_t* entry = b + start + i * entrySize;
          tree.KeySize = entryKeySize;
          tree.Keys.insert(tree.Keys.end(), entry, entry + entryKeySize);
          tree.Rows.push_back(LoadRecordID(entry + entryKeySize));
        }
      }
      if (leaves != 0 && leaves != static_cast<int>(level.size())) {
        Fail(name + " mixes leaves and nodes on one level");
        return;
      }
      level = std::move(below);
    }
    tree.Whole = true;
  }

  // Every row of the table has exactly one entry in each of its indexes, under the key the
  // row gives (compared as the index compares keys); no entry names a row that is not there.
  // The rows are read as the table reads them, through its record manager.
  void IndexesAgainstRows(const TACRTableListEntry& e, const std::string& table, const TACRIndexDefs& indexes,
                          const std::vector<TreeEntries>& trees) {
    TACRFieldDefs fields;
    if (!TableFields(e, table, fields) || fields.GetCount() == 0) return;
    struct Probe {
      std::string name;
      const TreeEntries* tree;
      TACRBTreeKeyRef keyRef;
      TACRMemoryBlock key;                                      // a row's key
      std::unordered_map<uint64_t, std::vector<size_t>> byRow;  // entries per row
      std::vector<bool> matched;
      std::vector<std::string> missing, repeated, otherKey;
    };
    std::vector<Probe> probes;
    const auto rowKey = [](const TACRRecordID& id) { return (uint64_t{id.PageNo} << 16) | id.PageItemNo; };
    for (int32_t i = 0; i < indexes.GetCount(); ++i) {
      const TreeEntries& tree = trees[static_cast<size_t>(i)];
      if (!tree.Whole) continue;
      Probe probe;
      probe.name = table + " index '" + indexes.GetItem(i)->Name.str() + "'";
      probe.tree = &tree;
      try {
        probe.keyRef.BuildFromFields(*indexes.GetItem(i), fields);
      } catch (const EACRException& ex) {
        Fail(probe.name + " cannot be keyed: " + ex.Message());
        continue;
      }
      if (tree.KeySize != -1 && tree.KeySize != probe.keyRef.KeySize) {
        Fail(probe.name + " holds keys of " + N(tree.KeySize) + " bytes; its columns make " +
             N(probe.keyRef.KeySize));
        continue;
      }
      probe.key = probe.keyRef.AllocKey();
      for (size_t k = 0; k < tree.Rows.size(); ++k) probe.byRow[rowKey(tree.Rows[k])].push_back(k);
      probe.matched.assign(tree.Rows.size(), false);
      probes.push_back(std::move(probe));
    }
    if (probes.empty()) return;
    try {
      TACRTablePFSMapFile pfs(pm_, nullptr);
      pfs.Open(e.PFSMapFirstPageNo, e.TableID);
      TACRPFSMapFileList list(pfs);
      TACRDiskRecordManager records(pm_, fields, e.TableID, e.TableName, list, nullptr, 1000);
      records.CheckFlag = true;
      records.RefreshMap(kSystemSessionID);
      std::vector<uint8_t> row(static_cast<size_t>(GetRecordSize(fields)), 0);
      TACRRecordReadRequest read;
      read.SessionID = kSystemSessionID;
      read.GetMode = rgmNext;
      read.BOF = 1;
      read.Buffer = row.data();
      for (;;) {
        records.ReadRecord(read);
        if (read.Status != rrsRead) break;
        for (Probe& probe : probes) {
          probe.keyRef.BuildIndexKey(row.data(), probe.key.get());
          const auto found = probe.byRow.find(rowKey(read.RecordID));
          if (found == probe.byRow.end()) {
            probe.missing.push_back(RowText(read.RecordID));
            continue;
          }
          if (found->second.size() > 1) probe.repeated.push_back(RowText(read.RecordID));
          for (const size_t k : found->second) {
            probe.matched[k] = true;
            const uint8_t* stored = probe.tree->Keys.data() + k * static_cast<size_t>(probe.tree->KeySize);
            if (probe.keyRef.CompareIndexKeys(stored, probe.key.get()) != 0)
              probe.otherKey.push_back(RowText(read.RecordID));
          }
        }
      }
    } catch (const EACRException& ex) {
      Fail(table + ": rows cannot be read: " + ex.Message());
      return;
    }
    for (const Probe& probe : probes) {
      std::vector<std::string> orphans;
      for (size_t k = 0; k < probe.tree->Rows.size(); ++k)
        if (!probe.matched[k]) orphans.push_back(RowText(probe.tree->Rows[k]));
      Listed(probe.name + ": rows without an entry", probe.missing);
      Listed(probe.name + ": rows with more than one entry", probe.repeated);
      Listed(probe.name + ": entries whose key is not their row's", probe.otherKey);
      Listed(probe.name + ": entries for rows that are not there", orphans);
    }
  }

  // One violation for a list of faults of one kind: their number and the first ten.
  void Listed(const std::string& what, const std::vector<std::string>& items) {
    if (items.empty()) return;
    std::string shown;
    for (size_t i = 0; i < items.size() && i < 10; ++i) shown += (i == 0 ? "" : " ") + items[i];
    Fail(what + ": " + N(static_cast<int64_t>(items.size())) + " (" + shown +
         (items.size() > 10 ? " ...)" : ")"));
  }

  // A table's field definitions from its metadata, laid out; false when they cannot be read.
  bool TableFields(const TACRTableListEntry& e, const std::string& name, TACRFieldDefs& defs) {
    try {
      TACRTableMetadataFile meta(pm_);
      TACRMemoryStream stream;
      meta.LoadToStream(kSystemSessionID, e.MetadataFirstPageNo, e.TableID, stream);
      defs.Version = pm_.CurrentHeader().Version;
      defs.LoadFromStream(stream);
      if (defs.GetCount() > 0) defs.CalcRecordLayout();
      return true;
    } catch (const EACRException& ex) {
      Fail(name + ": metadata cannot be read: " + ex.Message());
      return false;
    }
  }

  // The stored record size of a table, from its metadata; 0 when it cannot be read.
  int32_t RecordSize(const TACRTableListEntry& e, const std::string& name) {
    TACRFieldDefs defs;
    if (!TableFields(e, name, defs) || defs.GetCount() == 0) return 0;
    const TACRFieldDef* last = defs.GetItem(defs.GetCount() - 1);
    return last->DiskOffset + last->DiskDataSize;
  }

  // A table's page map against its pages: map pages typed and owned; every page the map
  // names is the table's, of the page type its kind needs, and reached by nothing else; row
  // pages hold as many records as the map says and each map page's record count is the sum;
  // item pages have sound directories and the free bytes the map says; chains are whole.
  void TablePages(const TACRTableListEntry& e, const std::string& table) {
    TACRTablePFSMapFile pfs(pm_, nullptr);
    try {
      pfs.Open(e.PFSMapFirstPageNo, e.TableID);
      pfs.Load(kSystemSessionID);
    } catch (const EACRException& ex) {
      Fail(table + ": page map list cannot be read: " + ex.Message());
      return;
    }
    const int64_t pds = ps_ - kDiskPageHeaderSize;
    const int64_t n = pds * 8 / 18;
    const std::string name = table + " map";
    if (pfs.EntryCount > static_cast<uint64_t>(pfs.Pairs.size()) * n) {
      Fail(name + ": " + N(pfs.EntryCount) + " entries on " + N(static_cast<int64_t>(pfs.Pairs.size())) + " map pages");
      return;
    }
    const int32_t s = pfs.EntryCount > 0 ? RecordSize(e, table) : 0;
    const bool large = s > (pds - 1) / 2;
    int64_t rpp = 1;
    if (s > 0 && !large) {
      rpp = pds / s;
      while (rpp > 0 && (rpp + 7) / 8 + rpp * s > pds) --rpp;
    }
    std::vector<uint16_t> values(pfs.EntryCount, kPageMapUnused);
    std::vector<uint8_t> kinds(pfs.EntryCount, 0);
    for (size_t i = 0; i < pfs.Pairs.size(); ++i) {
      const int64_t mp = pfs.Pairs[i].PageNo;
      if (!TablePage(mp, e.TableID, name, PageTypeIDTablePFS)) continue;
      const uint8_t* d = Page() + kDiskPageHeaderSize;
      int64_t records = 0;
      for (int64_t j = 0; j < n && static_cast<int64_t>(i) * n + j < pfs.EntryCount; ++j) {
        const size_t entry = static_cast<size_t>(static_cast<int64_t>(i) * n + j);
        values[entry] = GetStored<uint16_t>(d + 2 * j);
        kinds[entry] = static_cast<uint8_t>((d[2 * n + j / 4] >> (2 * (j % 4))) & 3);
        if (values[entry] != kPageMapUnused && kinds[entry] == pmkRows) records += values[entry];
      }
      if (records != pfs.Pairs[i].RecordCount)
        Fail(name + " page " + N(mp) + " counts " + N(pfs.Pairs[i].RecordCount) + " records; its entries " + N(records));
    }
    std::vector<int64_t> chainPages;  // pages of large items and records, checked as chains
    for (int64_t p = 0; p < static_cast<int64_t>(values.size()); ++p) {
      const uint16_t v = values[static_cast<size_t>(p)];
      const uint8_t kind = kinds[static_cast<size_t>(p)];
      if (v == kPageMapUnused) continue;
      const std::string where = table + " page " + N(p);
      if (kind == pmkRows && !large) {
        if (!TablePage(p, e.TableID, table, PageTypeIDTableRows)) continue;
        int64_t used = 0;
        for (int64_t k = 0; k < rpp; ++k)
          if (((Page()[kDiskPageHeaderSize + k / 8] >> (k % 8)) & 1) == 0) ++used;
        if (used != v || v == 0) Fail(where + " holds " + N(used) + " records; the map says " + N(v));
      } else if (kind == pmkRows || kind == pmkLargeRecordNext) {
        if (!TablePage(p, e.TableID, table, PageTypeIDTableRows)) continue;
        if (v != (kind == pmkRows ? 1 : 0)) Fail(where + " of a large record has map value " + N(v));
        chainPages.push_back(p);
      } else {
        if (!TablePage(p, e.TableID, table, 0)) continue;
        const uint16_t type = ReadDiskPageHeader(Page()).PageType;
        if (type == PageTypeIDTableDataLarge) {
          if (v != 0) Fail(where + " of a large item has map value " + N(v));
          chainPages.push_back(p);
        } else if (type == PageTypeIDTableDataSmall) {
          const int64_t free = ItemDirectoryFree(where, pds);
          if (free >= 0 && free != v) Fail(where + " has " + N(free) + " free bytes; the map says " + N(v));
        } else {
          Fail(where + " has page type " + N(type) + ", not an item page's");
        }
      }
    }
    LargeChains(table, chainPages, values, kinds, s, pds);
  }

  // Reads a page the table's map names; it must lie in the file, be in use, be the table's
  // and be reached by nothing else.
  bool TablePage(int64_t p, int32_t tableID, const std::string& name, uint16_t type) {
    if (p < 0 || p >= pc_) {
      Fail(name + " names page " + N(p) + " outside the file");
      return false;
    }
    if (reached_[p]) Fail(name + " shares page " + N(p) + " with another structure");
    if (g_.IsMapPage(p)) Fail(name + " names map page " + N(p));
    reached_[p] = true;
    if (!ReadWhole(p)) return false;
    const TACRDiskPageHeader h = ReadDiskPageHeader(Page());
    if (!HasPageSignature(Page()) || h.OwnerID != tableID || (type != 0 && h.PageType != type)) {
      Fail(name + " page " + N(p) + " has type " + N(h.PageType) + " and owner " + N(h.OwnerID));
      return false;
    }
    return true;
  }

  // Free bytes of the small item page in Page(), -1 when its directory is unsound.
  int64_t ItemDirectoryFree(const std::string& where, int64_t pds) {
    const uint8_t* d = Page() + kDiskPageHeaderSize;
    const int64_t count = GetStored<uint16_t>(d + pds - 2);
    const int64_t room = pds - 2 - 4 * count;
    if (count == 0 || room < 0) {
      Fail(where + " has item count " + N(count));
      return -1;
    }
    int64_t sum = 0;
    std::unordered_set<uint16_t> ids;
    for (int64_t i = 0; i < count; ++i) {
      const uint8_t* entry = d + pds - 2 - 4 * (count - i);
      const uint16_t size = GetStored<uint16_t>(entry + 2);
      // The item must fit in the room before its stored length is read from it.
      if (!ids.insert(GetStored<uint16_t>(entry)).second || size < 20 || sum + size > room ||
          GetStored<int64_t>(d + sum + 12) != size - 20) {
        Fail(where + ": item directory entry " + N(i) + " is unsound");
        return -1;
      }
      sum += size;
    }
    return room - sum;
  }

  // Chains of large records and items: every first page leads through pages of its kind to
  // the length its size needs, and every chain page belongs to exactly one chain.
  void LargeChains(const std::string& table, const std::vector<int64_t>& pages, const std::vector<uint16_t>& values,
                   const std::vector<uint8_t>& kinds, int32_t s, int64_t pds) {
    std::unordered_map<int64_t, int32_t> next;
    std::unordered_map<int64_t, int64_t> stored;
    std::unordered_set<int64_t> targets;
    for (int64_t p : pages) {
      if (!ReadWhole(p)) continue;
      next[p] = ReadDiskPageHeader(Page()).NextPageNo;
      stored[p] = GetStored<int64_t>(Page() + kDiskPageHeaderSize + 12);
      if (next[p] != -1) targets.insert(next[p]);
    }
    std::unordered_set<int64_t> walked;
    for (int64_t p : pages) {
      if (targets.count(p) != 0 || next.count(p) == 0) continue;  // not a first page
      const uint8_t kind = kinds[static_cast<size_t>(p)];
      if (kind == pmkLargeRecordNext) {
        Fail(table + " page " + N(p) + " continues a large record that no page leads to");
        continue;
      }
      const bool record = kind == pmkRows;
      // An item's chain is measured as its reader measures it (a size no file could hold,
      // or a negative one, needs no page count).
      const int64_t needed =
          record ? (s <= 0 ? -1 : (s + pds - 1) / pds) : LargeItemPages(stored[p], static_cast<int32_t>(pds));
      int64_t count = 0;
      for (int64_t q = p; q != -1; q = next.count(q) != 0 ? next[q] : -2) {
        if (q == -2 || q < 0 || static_cast<size_t>(q) >= values.size() || !walked.insert(q).second ||
            kinds[static_cast<size_t>(q)] !=
                (record ? static_cast<uint8_t>(q == p ? pmkRows : pmkLargeRecordNext) : kind) ||
            ++count > needed) {
          Fail(table + " chain at page " + N(p) + " is broken at page " + N(q));
          count = -1;
          break;
        }
      }
      if (count >= 0 && count != needed)
        Fail(table + " chain at page " + N(p) + " has " + N(count) + " pages; its size needs " + N(needed));
    }
    for (int64_t p : pages)
      if (walked.count(p) == 0 && next.count(p) != 0) Fail(table + " page " + N(p) + " belongs to no chain");
  }

  // Follows a chain; true when it could be followed to its end (violations besides).
  bool Chain(const TACRCheckChain& c, int32_t owner, uint16_t type = 0) {
    const std::string name = "chain at page " + N(c.FirstPageNo);
    if (c.FirstPageNo < 0 || c.FirstPageNo >= pc_) {
      Fail(name + " starts outside the file");
      return false;
    }
    TACRDiskPageHeader first{};
    uint8_t fileHeader[kInternalFileHeaderSize];
    if (!ChainPage(c.FirstPageNo, c.Direct, true, first, fileHeader)) return false;
    if (first.PageType < PageTypeIDFileSystemDirectory || first.PageType > kLastPageTypeID) {
      Fail(name + " has page type " + N(first.PageType) + ", not an internal file's");
      return false;
    }
    if (type != 0 && first.PageType != type) {
      Fail(name + " has page type " + N(first.PageType) + " instead of " + N(type));
      return false;
    }
    if (owner != INT32_MIN && first.OwnerID != owner)
      Fail(name + " has owner " + N(first.OwnerID) + " instead of " + N(owner));
    if (std::memcmp(fileHeader, "ACSF", 4) != 0) {
      Fail(name + " has no internal file signature");
      return false;
    }
    uint32_t size;
    std::memcpy(&size, fileHeader + 4, 4);
    last_size_ = size;
    const int64_t needed = InternalFilePageCount(size, ps_ - kDiskPageHeaderSize);
    if (needed > pc_) {
      Fail(name + " has size " + N(size) + ", more than the file holds");
      return false;
    }
    std::unordered_set<int64_t> seen;
    TACRDiskPageHeader h = first;
    int64_t pageNo = c.FirstPageNo;
    for (;;) {
      if (!seen.insert(pageNo).second) {
        Fail(name + " runs into a cycle at page " + N(pageNo));
        return false;
      }
      if (reached_[pageNo] && !g_.IsMapPage(pageNo)) Fail(name + " shares page " + N(pageNo) + " with another chain");
      if (g_.IsMapPage(pageNo)) Fail(name + " runs through map page " + N(pageNo));
      reached_[pageNo] = true;
      if (h.PageType != first.PageType)
        Fail(name + ": page " + N(pageNo) + " has type " + N(h.PageType) + " instead of " + N(first.PageType));
      if (static_cast<int64_t>(seen.size()) > needed) {
        Fail(name + " is longer than the " + N(needed) + " pages its size " + N(size) + " needs");
        return false;
      }
      if (h.NextPageNo == -1) break;
      if (h.NextPageNo < 0 || h.NextPageNo >= pc_) {
        Fail(name + ": page " + N(pageNo) + " links to page " + N(h.NextPageNo) + " outside the file");
        return false;
      }
      pageNo = h.NextPageNo;
      if (!ChainPage(pageNo, c.Direct, false, h, fileHeader)) return false;
    }
    if (static_cast<int64_t>(seen.size()) != needed)
      Fail(name + " has " + N(static_cast<int64_t>(seen.size())) + " pages; its size " + N(size) + " needs " +
           N(needed));
    return true;
  }

  const bool rows_;  // each index is read against the rows of its table
  TACRDiskPageManager& pm_;
  TACRCheckReport& r_;
  TACRFreeSpaceGeometry g_;
  int64_t pc_;
  int64_t ps_;
  std::vector<bool> used_, reached_;
  TACRMemoryBlock page_;
  int64_t last_size_ = 0;  // content size of the last chain followed
  bool all_walked_ = false;  // the system files name every structure the file holds
  bool sound_but_unreached_ = false;  // no violation but the pages no structure reaches
  std::vector<int32_t> unreached_;
};

}  // namespace

TACRCheckReport CheckDatabase(TACRDiskPageManager& pm, const std::vector<TACRCheckChain>& chains,
                              bool databaseFile, bool indexesAgainstRows) {
  TACRCheckReport report;
  Checker(pm, pm.CurrentHeader(), report, indexesAgainstRows).Run(chains, databaseFile);
  return report;
}

int64_t GiveBackUnreachedPages(TACRDiskPageManager& pm) {
  TACRCheckReport report;
  // Only the pages are asked about here: the rows are not read at every open.
  Checker checker(pm, pm.CurrentHeader(), report, false);
  checker.Run({}, true);
  const std::vector<int32_t> pages = checker.PagesToGiveBack();
  if (pages.empty()) return 0;
  // One durable unit: a crash or power loss leaves them all in use or all free. From the
  // last page down, so the free tail is cut off as it grows.
  pm.BeginWriteUnit();
  try {
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) pm.FreeSpaceManager()->FreePage(*it);
  } catch (...) {
    try {
      pm.EndWriteUnit(false, false);
    } catch (const EACRException&) {
      // The journal stays hot for the next opener; the first failure is the one reported.
    }
    throw;
  }
  pm.EndWriteUnit(true, true);
  return static_cast<int64_t>(pages.size());
}

}  // namespace acr
