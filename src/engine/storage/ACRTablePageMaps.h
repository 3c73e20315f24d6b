// A disk table's map of the database pages it owns: per page number a 16-bit value and a
// 2-bit kind, kept in map pages (type 13) whose list, with a record count per map page, lies
// in a stored list. Answers where records and items go and how records are numbered.
// Threading: no lock of its own; used under the record manager's and the table's locks.
//
// Map page data (little-endian): u16 value of entry j at 2*j (j < N), then the kinds, entry
// j in byte 2*N + j/4, bits 2*(j%4)..+1. N = PageDataSize*8/18. Value 65535: not the table's.
// Kinds: 0 row page (value: records on it; 1 for the first page of a large record),
// 1 large-record continuation (0), 2 varchar item page (free bytes; 0 in a chain),
// 3 BLOB item page (likewise).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/ACRTableFiles.h"
#include "engine/tables/ACRPageManager.h"
#include "engine/tables/ACRRecordID.h"

namespace acr {

class TACRDiskPageManager;

inline constexpr uint16_t kPageMapUnused = 65535;
// A record or item identifier's page as the signed number the page cache uses (-1: none).
inline int32_t PageOf(const TACRRecordID& id) { return static_cast<int32_t>(id.PageNo); }
enum : uint8_t { pmkRows = 0, pmkLargeRecordNext = 1, pmkVarcharItems = 2, pmkBlobItems = 3 };

// Releases a page held from the page cache on every way out of a scope.
struct TACRHeldPage {
  TACRPageManager& pm;
  TACRPage* page;
  // A holder that holds nothing (a map page passed in, a page handed on) costs a test.
  ~TACRHeldPage() {
    if (page != nullptr) Release();
  }
  TACRPage* Take() {
    TACRPage* p = page;
    page = nullptr;
    return p;
  }
  [[gnu::noinline]] void Release() { pm.ReleasePage(page); }
};

// The draws of the search for room: the minimal standard generator (x' = 48271 x mod 2^31-1,
// the sequence std::minstd_rand gives from the same seed), with a skip over n draws that
// costs one step, as a search that took the page of the last one skips its probes' draws.
class TACRProbeGenerator {
 public:
  static constexpr uint32_t kModulus = 2147483647u;
  static constexpr uint32_t kMultiplier = 48271u;
  explicit TACRProbeGenerator(uint32_t seed) : X(seed % kModulus == 0 ? 1 : seed % kModulus) {}
  uint32_t operator()() { return X = MulMod(X, kMultiplier); }
  void Discard(uint64_t n) {
    if (n != SkipCount) {
      SkipFactor = PowMod(kMultiplier, n);
      SkipCount = n;
    }
    X = MulMod(X, SkipFactor);
  }

 private:
  // a * b mod 2^31-1 for a, b below it: 2^31 is 1 modulo the modulus, so the high bits fold
  // onto the low ones.
  static uint32_t MulMod(uint64_t a, uint64_t b) {
    uint64_t p = a * b;
    p = (p & kModulus) + (p >> 31);
    p = (p & kModulus) + (p >> 31);
    return static_cast<uint32_t>(p >= kModulus ? p - kModulus : p);
  }
  static uint32_t PowMod(uint32_t base, uint64_t n) {
    uint32_t r = 1;
    for (; n != 0; n >>= 1, base = MulMod(base, base))
      if (n & 1) r = MulMod(r, base);
    return r;
  }
  uint32_t X;
  uint64_t SkipCount = 0;
  uint32_t SkipFactor = 1;
};

// Where the list of map pages is stored (the table's PFS map file).
class TACRPageMapListStore {
 public:
  virtual ~TACRPageMapListStore() = default;
  // An empty store gives entry count 0 and no pairs.
  virtual void LoadList(int32_t sessionID, uint32_t& entryCount, std::vector<TACRPFSMapPair>& pairs) = 0;
  // No pairs: the store is emptied.
  virtual void SaveList(int32_t sessionID, uint32_t entryCount, const std::vector<TACRPFSMapPair>& pairs) = 0;
};

// The list kept in the table's PFS map file.
class TACRPFSMapFileList : public TACRPageMapListStore {
 public:
  explicit TACRPFSMapFileList(TACRTablePFSMapFile& file) : File(file) {}
  void LoadList(int32_t sessionID, uint32_t& entryCount, std::vector<TACRPFSMapPair>& pairs) override;
  void SaveList(int32_t sessionID, uint32_t entryCount, const std::vector<TACRPFSMapPair>& pairs) override;

 private:
  TACRTablePFSMapFile& File;
};

class TACRTablePageMapsManager {
 public:
  TACRTablePageMapsManager(TACRPageManager& pageManager, int32_t tableID, TACRPageMapListStore& list,
                           TACRPageValidate changeCheck, int32_t randomSearchRetryCount);

  // Loads the list again. The caller holds a lock that keeps other writers off the table and
  // has had the file's header read since taking it (the list's change check does that).
  void RefreshMap(int32_t sessionID);
  void SaveMap(int32_t sessionID);
  // The records on the table's row pages: the sum of the map pages' counts, kept as they
  // change, since every read lock asks for it and a large table has many map pages.
  int64_t GetRecordCount() const;
  std::unique_ptr<TACRTablePFSMapState> SaveState() const;
  // The same into a state kept by the caller (its list's storage is reused).
  void SaveStateInto(TACRTablePFSMapState& state) const;
  void RestoreState(const TACRTablePFSMapState& state);
  // Forgets what searches learnt about the map pages (their pages were rolled back).
  void ForgetBounds() { Bounds.clear(); }

  // A new page of the table registered with that kind (its value is the caller's to set);
  // held, release it with the page cache. With `map`, the map page that registered it is
  // handed over held there (see SetPageValue); a map page `map` held before is used when it
  // is that one, else let go.
  TACRPage* AddPage(int32_t sessionID, uint8_t kind, TACRHeldPage* map = nullptr);
  void SetPageKind(int32_t sessionID, int32_t pageNo, uint8_t kind, TACRHeldPage* map = nullptr);
  // `mapPage`: a map page the caller holds (one handed over by FindPageWithSpace or AddPage);
  // used when it is the one of that entry, so that the entry's map page is not looked up again.
  void SetPageValue(int32_t sessionID, int32_t pageNo, uint8_t kind, uint16_t value,
                    TACRPage* mapPage = nullptr);
  void MarkPageUnused(int32_t sessionID, int32_t pageNo, uint8_t kind) {
    SetPageValue(sessionID, pageNo, kind, kPageMapUnused);
  }
  uint16_t GetPageValue(int32_t sessionID, int32_t pageNo);
  void GetPageInfo(int32_t sessionID, int32_t pageNo, uint16_t& value, uint8_t& kind);
  // How many pages from `first` on, `most` at most, the table holds one after another.
  int32_t HeldRun(int32_t sessionID, int32_t first, int32_t most);
  // A held page of that kind with room (kind 0: value below threshold; others: value at
  // least threshold) and its value, or a new page with value 65535. With `map`, the map page
  // that holds the found page's entry is handed over held there, for the SetPageValue that
  // stores what the caller put on the page. A map page `map` holds already (one handed over
  // by the search before) is read where the search needs that one, and let go when another
  // is handed over: the searches and changes of one record's row and items, whose entries
  // mostly share a map page, look it up in the page cache once.
  TACRPage* FindPageWithSpace(int32_t sessionID, uint8_t kind, int32_t threshold, uint16_t& value,
                              TACRHeldPage* map = nullptr);
  int32_t FindFirstRowPage(int32_t sessionID);
  int32_t FindLastRowPage(int32_t sessionID);
  int32_t FindNextRowPage(int32_t sessionID, int32_t pageNo);
  int32_t FindPriorRowPage(int32_t sessionID, int32_t pageNo);
  // Records stored on row pages before the record's page; -1 when the page is past the map.
  int64_t CountRecordsBefore(int32_t sessionID, const TACRRecordID& recordID);
  // The row page holding the 0-based record `index` and the record's position among that
  // page's records; -1 when the index is out of range.
  int32_t FindRecordByIndex(int32_t sessionID, int64_t index, int32_t& positionOnPage);
  // Frees every page of the table, every map page, and empties the list.
  void FreeAllPages(int32_t sessionID);

  uint16_t EntriesPerMapPage() const { return N; }
  int32_t MapPageCount() const { return static_cast<int32_t>(Pairs.size()); }
  // The map pages and their record counts, as the list stores them.
  const std::vector<TACRPFSMapPair>& MapPairs() const { return Pairs; }

  // Changed only by this class, which gives Version a new value with every change.
  uint32_t EntryCount = 0;
  int32_t RandomSearchRetryCount;

 private:
  // Changed only here, with RecordTotal beside it and a new Version.
  std::vector<TACRPFSMapPair> Pairs;
  int64_t RecordTotal = 0;
  // Names the content of EntryCount and Pairs: taken from one counter of the process, so
  // that no two contents of any map share one, and a saved state carrying the version a map
  // holds has that map's content. A writer in a transaction puts its view back before every
  // change and saves it after: with versions neither compares lists whose length grows with
  // the table.
  uint64_t Version = NewVersion();
  static uint64_t NewVersion();
  void NoteChange() { Version = NewVersion(); }
  static int64_t SumOf(const std::vector<TACRPFSMapPair>& pairs);
  // The map page of an entry, held, and the entry's position on it; `code` is raised (with
  // the map page index and count) when the entry lies past the map pages.
  TACRPage* GetMapPage(int32_t sessionID, int32_t mapIndex);
  int32_t MapIndexOf(int32_t pageNo, int32_t code) const {
    const int64_t i = pageNo < 0 ? -1 : pageNo / N;
    if (i < 0 || i >= static_cast<int64_t>(Pairs.size())) [[unlikely]]
      RaisePastMap(code, i);
    return static_cast<int32_t>(i);
  }
  [[noreturn]] void RaisePastMap(int32_t code, int64_t mapIndex) const;
  // A map page in use for a moment: the one `held` holds when it is that one (nothing more is
  // held for it), else one looked up and held in `own` until it is handed over or let go.
  struct MapRef {
    TACRHeldPage own;
    TACRPage* page;
  };
  MapRef MapPage(int32_t sessionID, int32_t mapIndex, const TACRHeldPage* held);
  // The page `map` looked up goes to `out` (nullptr: nobody wants it), in place of the one
  // `out` held.
  void HandOver(MapRef& map, TACRHeldPage* out);
  // Last entry position on map page i (the last map page stops at EntryCount - 1).
  int32_t LastEntryOn(int32_t mapIndex) const;
  uint16_t ValueAt(const uint8_t* data, int32_t j) const;
  uint8_t KindAt(const uint8_t* data, int32_t j) const;
  void PutValue(uint8_t* data, int32_t j, uint16_t v) const;
  void PutKind(uint8_t* data, int32_t j, uint8_t kind) const;
  void AddMapPage(int32_t sessionID);
  // Scans map page i from entry `from` in direction `step` for a row page; -1 when none.
  int32_t ScanRows(int32_t sessionID, int32_t mapIndex, int32_t from, int32_t step);

  // Per map page and kind, a bound on the values of that kind's entries before `Upto`, so a
  // search for room passes over entries (or whole map pages) it knows have none without
  // reading them: rows, at most the fewest records; items, at least the most free bytes.
  // Unknown until a search reads the page; a search that finds room knows the entries before
  // the one it found, one that finds none the whole page. A value set on an entry the bound
  // covers moves it towards room, one with no more room set on the entry at its end takes in
  // that entry too, a kind set makes it end before that entry, and a map reloaded or restored
  // to another state forgets them all (another process or a rollback
  // changed the pages; a reload that finds the same list and no change from outside the
  // handle keeps them), and so does a search or change by another session, whose
  // uncommitted pages differ.
  struct RoomBound {
    bool Known = false;
    uint16_t Value = 0;
    int32_t Upto = 0;
  };
  static bool Fits(uint8_t kind, int32_t value, int32_t threshold) {
    return kind == pmkRows ? value < threshold : value >= threshold;
  }
  // Asked several times for every record stored: the usual case answers at once.
  RoomBound& BoundOf(int32_t sessionID, int32_t mapIndex, uint8_t kind) {
    if (sessionID != BoundsSessionID || Bounds.size() < Pairs.size()) [[unlikely]]
      PrepareBounds(sessionID);
    return Bounds[static_cast<size_t>(mapIndex)][kind & 3];
  }
  // Bounds learnt for another session go; there is one per map page.
  void PrepareBounds(int32_t sessionID);
  std::vector<std::array<RoomBound, 4>> Bounds;
  // Per kind, the page the last search returned (-1: none yet). Only where the next search
  // looks first: its entry is read again from the map before the page is used.
  std::array<int32_t, 4> LastFound{-1, -1, -1, -1};
  int32_t BoundsSessionID = -1;
  std::vector<int32_t> SearchOrder;
  std::vector<uint32_t> SearchMarks;  // per map page, the number of the search that last probed it
  uint32_t SearchNumber = 0;

  std::vector<int32_t> SortedPageNos;  // a reloaded list's map pages, to find one named twice
  TACRPageManager& PM;
  int32_t TableID;
  TACRPageMapListStore& List;
  TACRPageValidate ChangeCheck;
  uint16_t N;
  uint16_t KindOffset;
  TACRProbeGenerator Random;
  // The database file's page manager (null for other stores), and its count of outside
  // changes when the map was last loaded.
  TACRDiskPageManager* Disk;
  uint64_t BoundsOutsideCount = UINT64_MAX;
};

}  // namespace acr
