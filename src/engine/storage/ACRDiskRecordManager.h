// The records of one disk table in database pages: small records in the slots of row pages
// (type 12) with a free-slot bitmap, large records as page chains; variable-length values
// (BLOB, memo, varchar) stored apart as items on item pages (type 10) or item chains
// (type 11), the record holding the item's 6-byte identifier. Free space through the
// table's page map. Threading: reads take the record manager's lock; inserts, updates and
// deletes run under the owning table's lock (one shared disk record buffer).
//
// Row page data: a bitmap of ceil(RPP/8) bytes (bit set = slot free), then RPP slots of S
// bytes. Large record (S > (PDS-1)/2): ceil(S/PDS) pages, PDS bytes each.
// Item header (20 bytes): i32 BlockCount (-1 for varchar), i64 UncompressedSize,
// i64 StoredSize; item size T = StoredSize + 20. Small item page: items packed from offset 0
// in directory order; u16 ItemCount in the last 2 bytes, before it ItemCount entries
// {u16 ItemID, u16 ItemSize}, entry 0 lowest. An item is small when T < PDS - 6; a large
// item is a chain holding the header and StoredSize bytes, its identifier {first page, 0}.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/ACRTablePageMaps.h"
#include "engine/tables/ACRBaseRecordManager.h"
#include "engine/tables/ACRFieldDefs.h"

namespace acr {

class TACRMemoryBlock;

inline constexpr int32_t kItemHeaderSize = 20;

// Pages a large item of `stored` bytes (its header besides) takes on pages of `pds` data
// bytes, or -1 for a size no chain in a file could hold: negative, or past the pages a file
// can have (where the count itself would overflow).
inline int64_t LargeItemPages(int64_t stored, int32_t pds) {
  if (stored < 0 || stored > int64_t{INT32_MAX} * pds) return -1;
  return (stored + kItemHeaderSize + pds - 1) / pds;
}

// The bytes of a text value that a varchar item stores: up to and with its terminator (a NUL
// character of `unit` bytes, 1 or 2, at a multiple of `unit`), or all `size` bytes when the
// value fills its field without one.
int32_t StoredTextLength(const uint8_t* text, int32_t size, int32_t unit);

struct TACRItemHeader {
  int32_t BlockCount = -1;
  int64_t UncompressedSize = 0;
  int64_t StoredSize = 0;
};

struct TACRItemDirEntry {
  uint16_t ItemID = 0;
  uint16_t ItemSize = 0;
};

class TACRDiskRecordManager : public TACRBaseRecordManager {
 public:
  // `fieldDefs` must have its record layout computed and outlive this object.
  TACRDiskRecordManager(TACRPageManager& pageManager, const TACRFieldDefs& fieldDefs, int32_t tableID,
                        std::string tableName, TACRPageMapListStore& mapList, TACRPageValidate changeCheck,
                        int32_t randomSearchRetryCount);

  int64_t GetRecordCount() override;
  void EmptyTable(int32_t sessionID) override;
  bool InsertRecord(const void* recordBuffer, TACRRecordID& recordID, int32_t sessionID) override;
  bool UpdateRecord(const void* recordBuffer, const TACRRecordID& recordID, int32_t sessionID) override;
  bool DeleteRecord(const TACRRecordID& recordID, int32_t sessionID) override;
  bool RecordExists(const TACRRecordID& recordID, int32_t sessionID) override;
  void ReadRecord(TACRRecordReadRequest& request) override;
  // One lock round for the whole walk and one page fetch per row page.
  void ReadRecordsOnward(TACRRecordReadRequest& request, const std::function<bool()>& take) override;
  // A row of several pages is read whole, tests or not.
  bool SkipsRefusedRecords() const override { return !Large; }
  int64_t GetApproxRecNo(const TACRRecordID& recordID, int32_t sessionID) override;

  int64_t GetRecNo(const TACRRecordID& recordID, int32_t sessionID);
  // The record at 1-based position p; PageNo -1 when there is none.
  void SetRecNo(int32_t sessionID, TACRRecordID& recordID, int64_t position);

  void RefreshMap(int32_t sessionID) { Map->RefreshMap(sessionID); }
  void SaveMap(int32_t sessionID) { Map->SaveMap(sessionID); }
  std::unique_ptr<TACRTablePFSMapState> SaveState() const { return Map->SaveState(); }
  void SaveStateInto(TACRTablePFSMapState& state) const { Map->SaveStateInto(state); }
  void RestoreState(const TACRTablePFSMapState& state) { Map->RestoreState(state); }
  void ForgetMapBounds() { Map->ForgetBounds(); }
  TACRTablePageMapsManager& PageMap() { return *Map; }

  // Stored items.
  void WriteItem(int32_t sessionID, const TACRItemHeader& header, TACRRecordID& itemID, bool varchar,
                 const void* data);
  // The item's header and data; `data` empty in gets the stored bytes; otherwise the item
  // must fit `capacity` bytes at `data` (else 10538).
  void ReadItem(int32_t sessionID, const TACRRecordID& itemID, TACRItemHeader& header, std::vector<uint8_t>& data);
  // The same into a block of the engine's memory manager of the stored size (none for an
  // empty item), which a memory stream can take over as it is. A block `data` holds already,
  // of `room` bytes, takes an item that fits it; else a new block of the item's size replaces
  // it (`room` then that size).
  void ReadItem(int32_t sessionID, const TACRRecordID& itemID, TACRItemHeader& header, TACRMemoryBlock& data,
                int64_t& size, int64_t& room);
  void ReadItemInto(int32_t sessionID, const TACRRecordID& itemID, TACRItemHeader& header, void* data,
                    int64_t capacity);
  void DeleteItem(int32_t sessionID, const TACRRecordID& itemID, bool varchar, const std::string& fieldName);
  // Field-level: the record buffer's value into an item whose identifier goes into the disk
  // form; the varchar value of the disk form into the record buffer; the item named in the
  // disk form deleted.
  void StoreFieldItem(int32_t sessionID, const TACRFieldDef& field, void* recordBuffer);
  void LoadFieldItem(int32_t sessionID, const TACRFieldDef& field, void* recordBuffer);
  void DeleteFieldItem(int32_t sessionID, const TACRFieldDef& field);
  // The directory of a small item page, checked against the page: ItemCount 0 raises
  // `zeroCountCode`; entries that do not fit the page, item sizes below the header size or
  // summing past the room, and repeated ItemIDs raise 10538.
  std::vector<TACRItemDirEntry> ReadItemDirectory(const TACRPage& page, int32_t zeroCountCode) const;
  // The same into `entries` (its room kept); on a raise they are left undefined.
  void ReadItemDirectoryInto(const TACRPage& page, int32_t zeroCountCode,
                             std::vector<TACRItemDirEntry>& entries) const;
  void WriteItemDirectory(TACRPage& page, const std::vector<TACRItemDirEntry>& entries) const;

  // Reads the stored disk form of a record into the disk record buffer.
  void ReadDiskRecord(int32_t sessionID, const TACRRecordID& recordID, uint8_t* dest);

  bool CheckFlag = false;  // item page numbers checked against the page count
  int32_t DiskRecordSize() const { return S; }
  int32_t RecordsPerPage() const { return RPP; }
  bool LargeRecords() const { return Large; }

 private:
  // The manager's lock for a read, let go on every way out.
  struct TReadLock {
    explicit TReadLock(TACRDiskRecordManager& m) : manager(m) { manager.Lock(false); }
    ~TReadLock() { manager.Unlock(); }
    TReadLock(const TReadLock&) = delete;
    TReadLock& operator=(const TReadLock&) = delete;
    TACRDiskRecordManager& manager;
  };
  int32_t PDS() const { return PM.PageDataSize; }
  int32_t BitmapSize() const { return (RPP + 7) / 8; }
  void InsertSmallRecord(int32_t sessionID, const void* recordBuffer, TACRRecordID& recordID);
  void InsertLargeRecord(int32_t sessionID, const void* recordBuffer, TACRRecordID& recordID);
  void DeleteSmallRecord(const TACRRecordID& recordID, int32_t sessionID);
  void DeleteLargeRecord(const TACRRecordID& recordID, int32_t sessionID);
  void WriteInPlace(int32_t sessionID, const TACRRecordID& recordID);
  void MemoryToDisk(int32_t sessionID, const void* recordBuffer);
  // While a small record is inserted: the map page its searches for room hand on, from its
  // items to its row (see TACRTablePageMapsManager::FindPageWithSpace).
  TACRHeldPage* RecordMap = nullptr;
  // What DiskToMemory does for one list of fields (see TACRRecordReadRequest::Fields; all
  // when nullptr): made once and kept while the same list comes back, as it does for every
  // record of a scan. Two lists are kept: a scan that tests records with a few fields and
  // reads the ones that pass again with more alternates between two.
  struct TReadPlan {
    bool Made = false;
    bool All = true;
    std::vector<uint8_t> Fields;    // the list the plan is for (not All)
    std::vector<uint8_t> NullMask;  // null bits of the fields left out (not All)
    std::vector<int32_t> Copies;    // fields whose value (or BLOB slot) comes from the record
    std::vector<int32_t> Items;     // fields whose value is loaded from a stored item
  };
  const TReadPlan& PlanFor(const std::vector<uint8_t>* fields);
  static bool PlanServes(const TReadPlan& plan, const std::vector<uint8_t>* fields);
  // The disk form at `disk` into `recordBuffer` as `plan` says: the listed fields with their
  // stored items (read through the identifiers in DiskBuffer: `disk` must be DiskBuffer when
  // the plan has items); the others read as NULL.
  void DiskToMemory(int32_t sessionID, void* recordBuffer, const TReadPlan& plan, const uint8_t* disk);
  void DeleteVariableItems(int32_t sessionID, const void* newRecordBuffer);
  // Used slot of a row page in direction `step` from `from`, -1 when none. With `keep`, the
  // row page of a slot found stays held there (for the record's read that follows).
  int32_t UsedSlot(int32_t sessionID, int32_t pageNo, int32_t from, int32_t step, TACRHeldPage* keep = nullptr);
  // Raises 10529 when the row page's bitmap marks other than the records its map counts; a
  // reader that enters a page checks it.
  void CheckRowPageCount(int32_t sessionID, int32_t pageNo, const uint8_t* bitmap);
  // The record `id` (in `rowPage` when small) into the request's buffer.
  // `plan` is PlanFor(request.Fields) when the caller has it at hand.
  void ReadFound(TACRRecordReadRequest& request, const TACRRecordID& id, TACRHeldPage& row,
                 const TReadPlan* plan = nullptr);
  // ReadDiskRecord, reading a small record from `rowPage` when that is its page.
  void ReadDiskRecord(int32_t sessionID, const TACRRecordID& recordID, uint8_t* dest, const TACRPage* rowPage);
  void CopySmallRecord(const TACRPage& rowPage, const TACRRecordID& recordID, uint8_t* dest) const;
  // The disk form of a small record in its row page, checked (slot in the page and used).
  const uint8_t* SmallRecordAt(const TACRPage& rowPage, const TACRRecordID& recordID) const;
  // Fetches a row page of this table; anything else raises `code`.
  TACRPage* GetRowPage(int32_t sessionID, int32_t pageNo, int32_t code);
  // Fetches an item page (type 10 or 11) of this table, else raises `typeCode`.
  TACRPage* GetItemPage(int32_t sessionID, int32_t pageNo, int32_t typeCode);
  bool HasVariableFields() const { return Variable; }
  // Reads of stored values in turn (a scan reading each record's memo) miss the cache page
  // after page: a miss shortly after the last item page read here brings the table's own
  // pages that follow along, in one store read. Under the owning table's lock.
  void ReadAheadFor(int32_t sessionID, int32_t pageNo);
  int32_t LastItemPage = -1;
  int32_t ReadAlongEnd = -1;  // one past the last run the walk read along; -1: none

  // How DiskToMemory and MemoryToDisk treat each field, taken from the definitions once: a
  // value copied from or into the record, a BLOB slot, or a value stored as an item (loaded
  // after the copies, stored after them).
  enum class TFieldRead : uint8_t { Copy, BlobSlot, Item };
  struct TFieldStep {
    TFieldRead Kind;
    bool SizesDiffer;  // memory and disk sizes differ (a damaged definition: 10520 at its read,
                       // 10517 at its write)
    int32_t MemoryOffset;
    int32_t DiskOffset;
    int32_t Size;  // the disk size
  };
  std::vector<TFieldStep> ReadSteps;
  // The last two lists' plans, under the manager's lock; PlanBuilds counts the plans made, so
  // that a holder of a plan knows whether it may still be the one it took.
  TReadPlan Plans[2];
  int32_t LastPlan = 0;
  uint64_t PlanBuilds = 0;

  TACRPageManager& PM;
  const TACRFieldDefs& Defs;
  int32_t TableID;
  std::string TableName;
  TACRPageValidate ChangeCheck;
  std::unique_ptr<TACRTablePageMapsManager> Map;
  std::vector<uint8_t> DiskBuffer;
  int32_t S = 0;
  bool Large = false;
  int32_t RPP = 1;
  bool Variable = false;
};

}  // namespace acr
