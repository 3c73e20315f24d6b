// The page store of a database file: header, page offsets, page reads and writes through the
// cipher, page numbers through the free-space manager, the change stamp, the lock bytes, and
// crash-safe commits through a rollback journal beside the file.
// Threading: one object per database file, shared by the threads of a process. The page-manager
// lock serialises the page cache; the file-access lock makes each header, page and map transfer
// one unit; journal units are serialised by their own re-entrant mutex. Between processes the
// header lock byte guards header and map changes (shared by their readers) and the journal lock
// byte guards the journal.
#pragma once

#include <atomic>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/ACRCipher.h"
#include "engine/foundation/ACRCriticalSection.h"
#include "engine/foundation/ACRCryptoInfo.h"
#include "engine/storage/ACRDatabaseFile.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/tables/ACRPageManager.h"

namespace acr {

class TACRDatabaseFreeSpaceManager;
class TACRRollbackJournal;

// What a cached structure compares to learn whether others changed the file: the stamp, and
// the page count, which changes even when an 8-bit stamp part has wrapped round.
struct TACRChangeToken {
  uint32_t ChangeStamp = 0;
  uint32_t PageCount = 0;
};

class TACRDiskPageManager : public TACRPageManager {
 public:
  explicit TACRDiskPageManager(const TACRLockParams& lockParams);
  ~TACRDiskPageManager() override;

  // Creates a new database file, held open exclusively: header and pages 0..2 (the maps).
  // `unjournaled`: the units that fill the new file keep no journal (the file held no database
  // before, so there is nothing to put back) until EndCreation makes the file and its name
  // durable; a journal left beside an earlier file of that name goes.
  void CreateDatabaseFile(const std::string& fileName, const std::u16string& fileNameW, uint16_t pageSize,
                          uint16_t extentPageCount, bool unjournaled = false);
  void EndCreation();
  // Opens and checks a database file; readOnly comes back true when it could only be read.
  // A hot rollback journal beside it is applied before anything is read.
  void OpenDatabaseFile(const std::string& fileName, const std::u16string& fileNameW, bool& readOnly,
                        bool exclusive, bool noPasswordCheck);
  void CloseDatabaseFile();
  bool IsDatabaseFile(const std::string& fileName, const std::u16string& fileNameW);
  void TruncateAtDatabase(const std::string& fileName, const std::u16string& fileNameW);

  void ReadHeader(bool noLock);
  void WriteHeader(bool noLock);
  int64_t GetPageOffset(int32_t pageNo) const;
  // Part of a page; offset counts from the data area (-40 addresses the page header). In an
  // encrypted database the range is one cipher unit of its own.
  void ReadPageBuffer(void* buffer, int32_t pageNo, int32_t offset, int32_t count);
  void WritePageBuffer(const void* buffer, int32_t pageNo, int32_t offset, int32_t count);
  // A range enciphered as one unit, named by the file offset of its first byte (partial pages
  // and the content transfers of internal files).
  void EncryptRange(uint8_t* buffer, int32_t count, int64_t fileOffset) const;
  void DecryptRange(uint8_t* buffer, int32_t count, int64_t fileOffset) const;
  bool IsEncrypted() const { return cipher_ != nullptr; }
  // A copy of the header as the file holds it now (under the header lock byte).
  TACRDatabaseHeader CurrentHeader();
  // The header's format version as last read. Any session's thread may reread the header
  // meanwhile, so it is copied under the file-access lock.
  double HeaderVersion();

  // For the free-space manager, under the header lock byte and the file-access lock: the file
  // grows or shrinks and the header follows.
  void AddPages(int32_t count);
  void SetPageCount(int32_t lastPageNo);
  // Whole map pages in and out (header and data, enciphered as one page when encrypted).
  void ReadWholePage(uint8_t* buffer, int32_t pageNo, int32_t code);
  void WriteWholePage(const uint8_t* buffer, int32_t pageNo, int32_t code);
  // Pages whose numbers follow one another, in one write (each enciphered on its own number).
  void WriteWholePages(const uint8_t* buffer, int32_t firstPageNo, int32_t count, int32_t code);

  // Lock bytes (all true at once for an exclusive database, but for the tables byte: there its
  // holds are kept in the process, so that a table-list write still shuts out the other threads'
  // lookups of the list).
  // The header byte is taken exclusively by whoever writes the header or the maps or moves the
  // stamp, and shared by whoever only reads them: readers (of this handle, another handle or
  // another process) then read side by side, and none of them meets a header half written.
  bool LockHeaderByte(bool exclusive);
  // The same, retried as the lock setting says.
  bool WaitForHeaderByte(bool exclusive);
  bool UnlockHeaderByte(bool exclusive);
  bool LockTablesByte(bool exclusive);
  bool UnlockTablesByte(bool exclusive);
  bool LockPageByte(int32_t pageNo, int32_t offset, bool exclusive);
  bool UnlockPageByte(int32_t pageNo, int32_t offset, bool exclusive);
  bool IsPageByteLocked(int32_t pageNo, int32_t offset);

  void BeginFileAccess() { file_access_.BeginWrite(); }
  void EndFileAccess() { file_access_.EndAccess(); }

  // Crash safety. A unit is a run of in-place writes that is atomic against a crash: the old
  // images go to the journal before the first write over them. Units nest; the outermost one
  // ends the journal, syncing the database first when durable. `saveHeader` false leaves the
  // header's old image to the caller (a commit that may turn out to write one sector).
  void BeginWriteUnit(bool saveHeader = true);
  void EndWriteUnit(bool completed, bool durable);
  // The end of a free-space change made outside a commit: the unit stays open until the next
  // commit or rollback of session pages ends it.
  void BeginAllocationUnit();
  void EndAllocationUnit(bool completed);
  bool HasOpenAllocations() const { return unit_pending_; }
  // Inside an allocation unit: the pages it took are written straight into the file (a new
  // internal file's), outside any unit, by this thread, whose own commit is to name them. Such
  // pages belong to this thread's work: while the unit stays open with them, another thread's
  // unit ends it first, in the file, instead of joining it (its failure would put them back
  // under the work that was told they were taken). When such an end fails and puts them back
  // after all, this thread's next unit is refused.
  void NoteDirectAllocations();
  // Whether the pages this thread's allocations took straight into the file still stand (in the
  // unit left open, or in the file), or a unit that failed put them back; asked once, by the
  // work that took them, when it fails (pages put back are not given back again).
  bool DirectAllocationsStand();
  // Saves the stored images of pages that the unit which allocations keep open will overwrite
  // at its commit, so that the sync which a write straight into the file needs first covers
  // them too (the commit then finds them saved and syncs nothing more). Nothing when no such
  // unit is open.
  void JournalAhead(const std::vector<int32_t>& pageNos);
  // Commits a change that other processes must see at once but that only a later durable
  // commit relies on (a drawn sequence value). When it alters one sector of the file besides
  // the header's, it is written without the journal and without a sync: a sector reaches the
  // disk whole or not at all, and the next durable commit's sync carries it. Otherwise it is
  // committed durably.
  void CommitSessionPagesVisible(int32_t sessionID);
  // Applies a journal left by a writer that is gone; true when one was applied. Later layers
  // call it before trusting the file again (at a table lock); cached pages are dropped then.
  // Without `waitForLiveUnit`, a journal whose unit another process is running is left to it.
  // `clean` (when given) comes back true when no unit ran and no journal was hot at the check.
  bool RecoverHotJournal(bool waitForLiveUnit = true, bool* clean = nullptr);
  // The change stamp for a read lock just granted, with the hot-journal check the lock needs.
  // The check is made only when the stamp differs from the last one at which this handle found
  // no unit running and no journal hot: a commit moves the stamp in the file before it changes
  // anything else there (its size too), and a journal put back restores the stamp after
  // everything else, so while the stamp stands no page a read lock reads was written since that
  // check. (The free-space maps are read under units only, whose start applies a journal left
  // hot. The stamp is compared whole; its table part alone takes 65,536 commits to come round.)
  uint32_t CheckedStamp();
  std::string JournalFileName() const;

  TACRChangeToken GetChangeToken();
  bool IsChangeTokenChanged(const TACRChangeToken& old, const TACRChangeToken& now, uint8_t part) const;

  // TACRPageManager.
  void Lock(bool write) override;
  void Unlock() override;
  int32_t GetPageCount() override;
  int32_t KnownPageCount() override;
  uint32_t IncrementChangeStamp(uint8_t part) override;
  bool StampMovedFrom(uint32_t to, uint32_t& from) override;
  uint32_t GetChangeStamp() override;
  // How often a header read found a change stamp this handle had not written or read last:
  // the file was changed by someone else (another handle or process, or a journal put back)
  // at least that often. As of the last header read; no read of its own.
  uint64_t OutsideChangeCount() const { return outside_changes_.load(std::memory_order_acquire); }
  bool IsChangeStampChanged(uint32_t oldStamp, uint32_t newStamp, uint8_t part) override;
  void InitNewPage(TACRPage& page) override;
  void AllocatePageNo(TACRPage& page) override;
  void FreePageNo(int32_t pageNo) override;
  void ReadPage(TACRPage& page) override;
  void ReadPages(TACRPage* const* pages, int32_t count) override;
  void WritePage(TACRPage& page) override;
  // One write for the run (each page enciphered on its own number as WritePage does).
  void WritePages(TACRPage* const* pages, int32_t count) override;
  // Makes what was committed without a sync durable; nothing while durability is deferred.
  void FlushBuffers() override;
  // What was committed without a sync becomes durable; a deferral ends, and the file's name
  // is made durable too.
  void MakeDurable();
  const char* ClassName() const override { return "TACRDiskPageManager"; }

  TACRDatabaseFile& DatabaseFile() { return file_; }
  // Transfers straight to the file's bytes (under the file-access lock), as the running unit
  // sees them: a durable unit keeps its writes until it is sealed. A write from a thread that
  // runs no unit reaches the file at once, also while another thread's unit keeps its own.
  void ReadStored(void* buffer, int32_t code, int64_t count, int64_t offset);
  void WriteStored(const void* data, int32_t code, int64_t count, int64_t offset);
  // Around a write straight into the file (before the file-access lock is taken): a thread
  // that runs no unit keeps units out meanwhile (this process's by their mutex, others' by the
  // journal byte, held shared unless a unit that allocations left open holds it), so that no
  // unit ends while it writes, and makes a sealed unit's pending clear durable first (a write
  // it did not foresee would break that unit's seal). True when EndDirectWrite gives them back.
  bool BeginDirectWrite();
  void EndDirectWrite(bool taken);
  TACRDatabaseFreeSpaceManager* FreeSpaceManager() { return free_space_.get(); }
  const std::string& FileName() const { return file_name_; }

  TACRDatabaseHeader Header;
  uint16_t ExtraSize = kDefaultExtraSize;
  int64_t FirstPageOffset = 0;
  int64_t LockBaseOffset = kDatabaseHeaderSize + 2;
  int64_t HeaderOffset = 0;
  TACRLockParams LockParams;
  TACRCryptoInfo CryptoInfo;
  bool ReadOnly = false;
  // Set before the file is created or opened, for a new file that nothing names yet: nothing
  // is synced (a commit asked to be durable is made as one without a sync: a killed program
  // keeps it, a power loss may not) and what each unit wrote starts on its way to the disk at
  // once, until MakeDurable makes the file, its name and every unit durable together.
  bool DeferDurability = false;
  // How lock loops wait (tests inject their own).
  TACRLockWait* Wait = &DefaultLockWait();

 protected:
  void BeginCommitPages(const TACRSessionPages& pages, bool flush) override;
  void EndCommitPages(bool completed, bool flush) override;
  void EndRollbackPages() override;
  bool BeginSpillPages(const std::vector<TACRPage*>& pages) override;
  void EndSpillPages(bool completed) override;

 private:
  // Reads the header under its byte; copies it out when `copy` is given; returns the stamp.
  uint32_t ReadHeaderUnderByte(TACRDatabaseHeader* copy);
  friend class TACRDatabaseFreeSpaceManager;
  int64_t FindHeaderOffset(bool validateAtStart);
  bool IsHeaderAt(int64_t offset, int64_t fileSize, bool validate);
  void SetGeometry();
  void KeyCipher();
  // Every in-place write of a page or the header goes through here so the journal sees it.
  void JournalBeforeChange();
  void WriteInPlace(const void* data, int32_t code, int64_t count, int64_t offset);
  // A unit of a file held exclusively whose durability is deferred writes the header once, at
  // its end: its stamp move and its maps' header writes are kept here meanwhile (and read back
  // from here), since no other handle can read the file before the unit ends.
  bool HoldsHeaderWrites() const;
  void WriteHeldHeader();
  // The file as the running unit sees it. A durable unit that is neither joined nor spilled
  // holds its writes and size changes here until its end, so that its seal can name them
  // before any of them reaches the file (see the journal's seal).
  void StoreRead(void* buffer, int32_t code, int64_t count, int64_t offset);
  void StoreWrite(const void* data, int32_t code, int64_t count, int64_t offset);
  void StoreSetSize(int64_t size);
  int64_t StoreGetSize();
  void HeldRange(int64_t at, int64_t& start, int64_t& length) const;
  // The held range holding `at`; its stored bytes are read unless `whole` (the caller writes it all).
  std::vector<uint8_t>& HeldChunk(int64_t at, bool whole);
  void LetGoOfHeld();
  // The held unit's end: seal, one journal sync, the writes, the database's sync.
  void EndHeldUnit();
  void ApplyHeld();
  // The stamp moved under the header byte, in the unit the caller runs or in none.
  uint32_t MoveChangeStamp(uint8_t part);
  // Before a write that would break the last sealed unit's check while its clear may not be
  // durable: the clear is synced first.
  void BeforeWriteOverSeal(const void* data, int64_t count, int64_t offset);
  void BeforeResizeOverSeal(int64_t size);
  void JournalRange(int64_t offset, int64_t count);
  bool InWriteUnit() const;
  void OpenJournalUnit(bool saveHeader);
  void CloseJournalUnit(bool completed, bool durable);
  // Whether the maps' end of this thread's held unit writes only into what the unit holds.
  bool MapsStayHeld();
  void EndUnit(bool completed, bool durable, bool keepOpen);
  void CloseJournal();
  // False when the journal kept open is certainly not hot (told without the journal byte);
  // `unitRuns` comes back true when another thread's unit leaves it to that thread.
  bool JournalMayBeHot(bool& unitRuns);
  // Where the header keeps its change stamp, for a journal put back (see the journal's
  // StampOffset); an opener that has not read the header yet looks for it. -1: none found.
  int64_t PutBackStampOffset();
  // Whether the session's pages change one sector of the file at most (and the header's).
  bool ChangesOneSector(const TACRSessionPages& pages);
  // The maps and page count kept for the running unit: whether they differ from the file,
  // the file grown to the unit's page count, their writing at the unit's end (journalled
  // first, and durably so when the end is durable), and their dropping when it fails.
  bool HasKeptChanges();
  void GrowToKeptPageCount();
  void WriteKeptMaps(bool durable);
  void FlushKeptMaps(bool durable);
  void DropKeptMaps() noexcept;
  // The file holds at least `pageCount` pages, grown by a step of several extents at a time
  // (the unit's end cuts it back to its page count), unless its page writes size it.
  void GrowForPages(int64_t pageCount);
  bool GrowsByWrites() const;

  TACRDatabaseFile file_;
  std::string file_name_;
  std::unique_ptr<TACRDatabaseFreeSpaceManager> free_space_;
  std::unique_ptr<TACRCipher> cipher_;
  TACRReadWriteThreadSyncBySingleCriticalSection page_lock_;
  TACRReadWriteThreadSyncBySingleCriticalSection file_access_;
  std::recursive_mutex unit_mutex_;
  // Read by any thread to learn whether it runs the unit; changed under unit_mutex_.
  std::atomic<std::thread::id> unit_owner_{};
  std::atomic<int32_t> unit_depth_{0};
  bool unit_failed_ = false;
  bool unit_durable_ = false;
  bool unit_keep_open_ = false;  // this unit's work is allocations that keep it open
  bool unit_pending_ = false;    // a unit left open by allocations, not in use right now
  bool unit_joined_ = false;     // the running unit is one that allocations left open
  // The session whose commit the running unit makes (kNoUnitSession: none yet): should the
  // unit fail, that session is told by its commit, the others by their next one.
  static constexpr int32_t kNoUnitSession = INT32_MIN;
  int32_t unit_session_ = kNoUnitSession;
  // The thread whose pages written straight into the file the unit left open holds (none: no
  // such pages), and the threads whose such pages a failed unit put back, with whether that
  // thread's own work failed then (or another thread's, which it was not told of).
  std::thread::id direct_owner_{};
  struct PutBack {
    std::thread::id Owner;
    bool Unseen;
  };
  std::vector<PutBack> direct_put_back_;
  // Before a thread's outermost unit: a refusal when its pages were put back unseen, and the
  // unit left open with another thread's direct pages ended, in the file.
  void BeforeOutermostUnit();
  // The unit ends (put back or not): what became of the direct pages it held.
  void SettleDirectAllocations(bool putBack) noexcept;
  std::atomic<bool> unit_journaled_{false};
  bool direct_byte_ = false;           // a direct write holds the journal byte (under unit_mutex_)
  bool sector_commit_wanted_ = false;  // the commit being made may be a one-sector write
  bool unit_unjournaled_ = false;      // this unit writes one sector: no journal, no sync
  bool creating_ = false;              // a new file is being filled: its units keep no journal
  bool deferred_ = false;              // nothing is synced until MakeDurable (DeferDurability)
  uint16_t extent_page_count_ = 0;
  bool grown_ = false;  // the running unit grew the file ahead of its page count
  // The header bytes the running unit wrote last and kept (HoldsHeaderWrites), while held_header_on_.
  bool held_header_on_ = false;
  uint8_t held_header_[kDatabaseHeaderSize + 2] = {};
  uint32_t known_stamp_ = 0;  // the stamp this handle last read or wrote in the header
  // This handle's last increment of the stamp: from what the header held to what it wrote.
  uint32_t moved_from_ = 0;
  uint32_t moved_to_ = 0;
  bool moved_ = false;
  std::atomic<uint64_t> outside_changes_{0};
  // The stamp of CheckedStamp's last check that found the file clean, with kCheckedBit set
  // (0: none yet).
  static constexpr uint64_t kCheckedBit = uint64_t{1} << 32;
  std::atomic<uint64_t> checked_stamp_{0};
  std::vector<uint8_t> run_buffer_;  // the bytes of a run of pages written together (WritePages)
  std::vector<uint8_t> read_run_;    // the bytes of a run of pages read together (ReadPages)
  // A journal of another writer was applied: cached pages may be stale.
  bool cache_stale_ = false;
  std::unique_ptr<TACRRollbackJournal> journal_;
  // The held unit (under the file-access lock): whole ranges by their start (the area before
  // page 0 is one range, each page another), the file's size as the unit sees it, and the
  // smallest size it took (bytes past that read as zero).
  bool holding_ = false;
  std::map<int64_t, std::vector<uint8_t>> held_;
  int64_t held_size_ = 0;
  int64_t held_min_size_ = 0;
  int64_t held_bytes_ = 0;
  static constexpr int64_t kHeldLimit = int64_t{1} << 20;
  // The ranges and size of the last unit this handle sealed, while its clear may not be durable.
  std::vector<std::pair<int64_t, uint32_t>> sealed_;  // offset, length
  std::vector<uint32_t> sealed_crcs_;
  int64_t sealed_size_ = -1;
  // The tables byte of an exclusive database: held as the file's byte would be, a shared hold
  // beside other shared ones, an exclusive one alone; a refused hold is retried by the caller.
  std::mutex tables_hold_;
  int32_t tables_readers_ = 0;
  bool tables_writer_ = false;
};

}  // namespace acr
