/*
 * Holds one database file for the sessions connected through this object: the first to connect
 * opens it and the last to disconnect closes it, both under the object's lock. Opening starts with
 * the page manager and builds the system directory, session list, table list and table locks on
 * it; closing takes these down before the file. Table lookups read the list from the file under a
 * shared lock byte, and a table lock stands only if a second lookup finds the same table. Version,
 * page count and encryption queries also work with no file open, through a short-lived read-only
 * page manager.
 */
#include "engine/storage/ACRDiskDatabaseData.h"

#include <filesystem>
#include <fstream>

#include "engine/foundation/ACRCrypto.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDatabaseCheck.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRDiskTableData.h"
#include "engine/tables/ACRBaseSession.h"
#include "engine/tables/ACRCursor.h"

namespace acr {

TACRDiskDatabaseData::~TACRDiskDatabaseData() {
  try {
    CloseFile();
  } catch (...) {
    // A destructor cannot pass an error on; CloseFile is the close step that reports.
  }
  // Assigning the same length overwrites the characters with zeros before the strings are freed.
  Params.Password.assign(Params.Password.size(), '\0');
  CryptoInfo.Password.assign(CryptoInfo.Password.size(), '\0');
}

// Builds the parts in local pointers and hands them to the members only when all have loaded, so a
// failed open leaves the object closed. `params` is also an output: its ReadOnly is set again
// after the open.
void TACRDiskDatabaseData::OpenFile(TACRConnectParams& params) {
  LockParams = params.LockParams;
  Params = params;
  CryptoInfo = params.CryptoInfo;
  // A password given on its own takes precedence over the one inside CryptoInfo.
  if (!params.Password.empty()) CryptoInfo.Password = params.Password;
  if (PageManager_ != nullptr) RaiseACR(10498, params.DatabaseFileName);
  auto pm = std::make_unique<TACRDiskPageManager>(LockParams);
  pm->CryptoInfo = CryptoInfo;
  pm->MaxSessionPages = params.MaxSessionPages;
  // Zero or less keeps the page manager's own limit.
  if (params.MaxCachedPages > 0) pm->MaxCachedPages = params.MaxCachedPages;
  pm->DeferDurability = params.DeferDurability != 0;
  bool readOnly = params.ReadOnly != 0;
  pm->OpenDatabaseFile(params.DatabaseFileName, params.DatabaseFileNameWide, readOnly, params.Exclusive != 0,
                       false);
  params.ReadOnly = readOnly ? 1 : 0;
  CryptoInfo.CryptoAlgorithm = pm->CryptoInfo.CryptoAlgorithm;
  // The cipher comes from the page manager after the open, not from the caller. Without a cipher
  // the mode goes back to its default value, so a requested mode does not linger for a plain file.
  CryptoInfo.CryptoMode = CryptoInfo.CryptoAlgorithm == craNone ? TACRCryptoMode{} : pm->CryptoInfo.CryptoMode;
  try {
    // The directory must be loaded first: it tells where the session list and the table list
    // start.
    auto directory = std::make_unique<TACRSystemDirectory>(*pm);
    directory->Load();
    auto sessions = std::make_unique<TACRActiveSessionsFile>(*pm, LockParams);
    sessions->OpenFile(directory->FindFile(kSystemFileSessions));
    auto tables = std::make_unique<TACRTableListFile>(*pm);
    tables->OpenFile(directory->FindFile(kSystemFileTableList));
    // Held alone and writable: pages that a unit took and that no structure reaches (a
    // crash or power loss between the allocation and its use) are given back.
    if (pm->Exclusive && !readOnly) GiveBackUnreachedPages(*pm);
    TableLocks_ = std::make_unique<TACRTableLocksManager>(*pm);
    Directory_ = std::move(directory);
    Sessions_ = std::move(sessions);
    TableList_ = std::move(tables);
  } catch (...) {
    // The table locks are built straight into the member and refer to `*pm`, so they must go
    // before the page manager is closed and destroyed.
    TableLocks_.reset();
    pm->CloseDatabaseFile();
    throw;
  }
  // The session limit is what the file has room for, not what the caller asked.
  MaxSessionCount = static_cast<int32_t>(Sessions_->SlotCount());
  PageSize = pm->Header.PageSize;
  ExtentPageCount = pm->Header.ExtentPageCount;
  RandomSearchRetryCount = params.RandomSearchRetryCount;
  // Set last, because a non-null PageManager_ is what the other methods take as the sign of an
  // open file.
  PageManager_ = std::move(pm);
  PageManager = PageManager_.get();
}

// Does nothing when no file is open, so it may be called again. The parts built on the page
// manager go first, the table locks with a Close of their own while the file can still be reached.
void TACRDiskDatabaseData::CloseFile() {
  if (PageManager_ == nullptr) return;
  if (TableLocks_ != nullptr) TableLocks_->Close();
  TableLocks_.reset();
  Sessions_.reset();
  TableList_.reset();
  Directory_.reset();
  PageManager = nullptr;
  // Taken out of the member before the close: if CloseDatabaseFile throws, the object already
  // counts as closed and the destructor does not try again.
  std::unique_ptr<TACRDiskPageManager> pm = std::move(PageManager_);
  pm->CloseDatabaseFile();
}

// Gives the session an ID and copies the file's real settings into its parameters. The Unlocker
// releases the object's lock on each way out, errors included.
void TACRDiskDatabaseData::ConnectSession(TACRBaseSession& session) {
  Lock(true);
  struct Unlocker {
    TACRDiskDatabaseData* d;
    ~Unlocker() { d->Unlock(); }
  } unlocker{this};
  TACRConnectParams& params = session.ConnectParams;
  const bool opened = PageManager_ == nullptr;
  if (opened) OpenFile(params);
  try {
    const bool exclusive = PageManager_->Exclusive;
    const int32_t slots = static_cast<int32_t>(Sessions_->SlotCount());
    // A file held exclusively needs no slot in its session list, so only the in-process maximum
    // counts. A shared one is bound by the smaller of the two: 20 slots allow at most 20 sessions
    // here.
    const int32_t limit = exclusive ? kMaxInProcessSessions : std::min(slots, kMaxInProcessSessions);
    if (GetSessionCount() >= limit) RaiseACR(10843, limit);
    // Held exclusively, the ID is chosen in memory; shared, it is a slot in the file's session
    // list, which other processes use too.
    const int32_t id = exclusive ? GetFreeSessionID() : Sessions_->ConnectSession();
    // Sessions of other processes may hold the low slots, so the ID can exceed the limit although
    // the count here is below it. The slot just taken is given back before the error.
    if (id > limit) {
      if (!exclusive) Sessions_->DisconnectSession(id);
      RaiseACR(11334, limit);
    }
    params.SessionID = id;
    session.SessionID = id;
    // A file this process holds read-only is read-only for every session that joins it.
    if (PageManager_->ReadOnly) params.ReadOnly = 1;
    params.MaxSessionCount = slots;
    params.PageSize = PageManager_->Header.PageSize;
    params.ExtentPageCount = PageManager_->Header.ExtentPageCount;
    params.CryptoInfo.CryptoAlgorithm = CryptoInfo.CryptoAlgorithm;
    params.CryptoInfo.CryptoMode = CryptoInfo.CryptoMode;
    TACRDatabaseData::ConnectSession(session);
  } catch (...) {
    // Only a file that this call opened is closed again; one that other sessions were already
    // using stays open.
    if (opened && GetSessionCount() == 0) CloseFile();
    throw;
  }
}

void TACRDiskDatabaseData::DisconnectSession(TACRBaseSession& session) {
  Lock(true);
  struct Unlocker {
    TACRDiskDatabaseData* d;
    ~Unlocker() { d->Unlock(); }
  } unlocker{this};
  // The base class drops the session first, so that the count tested at the end no longer includes
  // it.
  TACRDatabaseData::DisconnectSession(session);
  if (PageManager_ == nullptr) return;
  // Locks go before the slot: once the slot is free another session may get the same ID, and must
  // not find the old one's locks under it.
  ReleaseSessionLocks(session.SessionID);
  if (!PageManager_->Exclusive && session.SessionID >= 0) Sessions_->DisconnectSession(session.SessionID);
  if (GetSessionCount() == 0) CloseFile();
}

void TACRDiskDatabaseData::LoadFromStream(TACRStream&) { RaiseACR(11668); }
void TACRDiskDatabaseData::SaveToStream(TACRStream&) { RaiseACR(11669); }

std::shared_ptr<TACRTableData> TACRDiskDatabaseData::CreateTableData(TACRCursor& cursor) {
  auto table = std::make_shared<TACRDiskTableData>(*this);
  table->SetTableName(cursor.TableName);
  AddTableData(table);
  return table;
}

// Writes a new, empty database and closes it again; using it takes a separate open. The parameters
// stay in this object's fields.
void TACRDiskDatabaseData::CreateDatabase(const TACRConnectParams& params) {
  LockParams = params.LockParams;
  CryptoInfo = params.CryptoInfo;
  if (!params.Password.empty()) CryptoInfo.Password = params.Password;
  MaxSessionCount = params.MaxSessionCount;
  PageSize = params.PageSize;
  ExtentPageCount = params.ExtentPageCount;
  RandomSearchRetryCount = params.RandomSearchRetryCount;
  // Checked before the casts to 16 bits below, where 65536 would turn into 0.
  if (PageSize < 0 || PageSize > 65535 || ExtentPageCount < 0 || ExtentPageCount > 65535) throw ERangeError();
  auto pm = std::make_unique<TACRDiskPageManager>(LockParams);
  pm->CryptoInfo = CryptoInfo;
  pm->DeferDurability = params.DeferDurability != 0;
  // The new file is filled without a journal and made durable once, name and all, when whole
  // (or, when deferred, by the MakeDurable of the handle that fills it).
  pm->CreateDatabaseFile(params.DatabaseFileName, params.DatabaseFileNameWide, static_cast<uint16_t>(PageSize),
                         static_cast<uint16_t>(ExtentPageCount), true);
  try {
    // The system files are built in session pages, so they must be committed before EndCreation
    // completes the file. On an error the pages are rolled back, then the file is closed, and the
    // first error goes on to the caller.
    CreateSystemFiles(*pm, MaxSessionCount);
    pm->CommitSessionPages(kSystemSessionID, true);
    pm->EndCreation();
  } catch (...) {
    pm->RollbackSessionPages(kSystemSessionID);
    pm->CloseDatabaseFile();
    throw;
  }
  pm->CloseDatabaseFile();
}

void TACRDiskDatabaseData::FlushBuffers() {
  if (PageManager_ != nullptr) PageManager_->MakeDurable();
}

// Puts a question to the open page manager, or else to a temporary one that opens the file named
// in Params read-only and shared. `answer` must return a value rather than a reference into the
// manager, which may be gone when the caller gets it.
template <class F>
auto TACRDiskDatabaseData::Probe(F answer) {
  if (PageManager_ != nullptr) return answer(*PageManager_);
  TACRDiskPageManager pm(LockParams);
  pm.CryptoInfo = Params.CryptoInfo;
  if (!Params.Password.empty()) pm.CryptoInfo.Password = Params.Password;
  // A probe reads only the header, which is never enciphered; without a password it still
  // needs some key to open an encrypted file.
  if (pm.CryptoInfo.Password.empty() && pm.CryptoInfo.KeySize == 0) pm.CryptoInfo.Password = "probe";
  bool readOnly = true;
  pm.OpenDatabaseFile(Params.DatabaseFileName, Params.DatabaseFileNameWide, readOnly, false, true);
  // Declared after `pm`, so it runs before `pm` is destroyed, and also when `answer` throws. An
  // error in closing is swallowed, since it must not leave a destructor; the answer is already
  // computed by then.
  struct Closer {
    TACRDiskPageManager& pm;
    ~Closer() {
      try {
        pm.CloseDatabaseFile();
      } catch (...) {
      }
    }
  } closer{pm};
  return answer(pm);
}

double TACRDiskDatabaseData::GetDatabaseVersion() {
  return Probe([](TACRDiskPageManager& pm) { return pm.CurrentHeader().Version; });
}

int32_t TACRDiskDatabaseData::GetPageCount() {
  return Probe([](TACRDiskPageManager& pm) { return static_cast<int32_t>(pm.CurrentHeader().PageCount); });
}

// Unlike the queries that go through Probe, this one does not open the file: 0 may also mean that
// no database is open.
int32_t TACRDiskDatabaseData::GetFreePageCount() {
  if (PageManager_ == nullptr || PageManager_->FreeSpaceManager() == nullptr) return 0;
  return PageManager_->FreeSpaceManager()->GetFreePageCount();
}

bool TACRDiskDatabaseData::IsEncrypted() {
  return Probe([](TACRDiskPageManager& pm) { return pm.CurrentHeader().CryptoAlgorithm() != 0; });
}

bool TACRDiskDatabaseData::GetCryptoFlag() {
  return Probe([](TACRDiskPageManager& pm) { return pm.CurrentHeader().PasswordFlag() == 1; });
}

// Tests the password in Params against the header's check block. Cipher and mode come from the
// header, so a wrong choice of these by the caller does not matter. A database without encryption
// accepts any password.
bool TACRDiskDatabaseData::IsPasswordValid() {
  TACRCryptoInfo info = Params.CryptoInfo;
  if (!Params.Password.empty()) info.Password = Params.Password;
  // With no file open the tested key also becomes this object's own; while one is open, the key in
  // use is left alone.
  if (PageManager_ == nullptr) CryptoInfo = info;
  return Probe([&](TACRDiskPageManager& pm) {
    const TACRDatabaseHeader h = pm.CurrentHeader();
    if (h.CryptoAlgorithm() == 0) return true;
    info.CryptoAlgorithm = static_cast<TACRCryptoAlgorithm>(h.CryptoAlgorithm());
    info.CryptoMode = static_cast<TACRCryptoMode>(h.CryptoMode());
    try {
      return VerifyCryptoCheckBlock(h.CheckBlock, info);
    } catch (const EACRException&) {
      return false;  // no key, or one the cipher cannot take
    }
  });
}

// Writes the host file's bytes and then the database's, unchanged: behind a host of 1000 bytes the
// database header starts at offset 1000.
void TACRDiskDatabaseData::AppendDatabaseToFile(const std::string& hostFileName, const std::string& newFileName) {
  // The new file is made from the two: naming either of them would cut it before it is read.
  for (const std::string* source :
       {&hostFileName, static_cast<const std::string*>(&Params.DatabaseFileName)}) {
    // With an error code the comparison does not throw. A new file that does not exist yet simply
    // counts as different, which is the usual case.
    std::error_code missing;
    if (std::filesystem::equivalent(*source, newFileName, missing)) RaiseACR(10498, newFileName);
  }
  std::ifstream host(hostFileName, std::ios::binary);
  std::ifstream database(Params.DatabaseFileName, std::ios::binary);
  // Both sources are tested before the output is opened, so a missing one leaves an existing
  // target uncut.
  if (!host || !database) RaiseACR(10498, host ? Params.DatabaseFileName : hostFileName);
  std::ofstream out(newFileName, std::ios::binary | std::ios::trunc);
  // An empty source inserts nothing, which the stream would take for a failed copy.
  for (std::ifstream* in : {&host, &database})
    if (in->peek() != std::ifstream::traits_type::eof()) out << in->rdbuf();
  // Flushed before the test, so that a write error still waiting in the stream's buffer shows in
  // its state.
  out.flush();
  if (!out) RaiseACR(10498, newFileName);
}

void TACRDiskDatabaseData::TruncateAtDatabase(const std::string& fileName) {
  if (PageManager_ != nullptr) {
    PageManager_->TruncateAtDatabase(fileName, u"");
    return;
  }
  TACRDiskPageManager pm(LockParams);
  pm.TruncateAtDatabase(fileName, u"");
}

bool TACRDiskDatabaseData::IsDatabaseFile(const std::string& fileName) {
  {
    // The inner block closes this stream before the page manager opens the same file.
    std::ifstream probe(fileName, std::ios::binary);
    if (!probe) return false;
  }
  // The open database is known by its name as text; another spelling of the same path goes through
  // the full check below.
  if (PageManager_ != nullptr && fileName == Params.DatabaseFileName) return true;
  TACRDiskPageManager pm(LockParams);
  try {
    return pm.IsDatabaseFile(fileName, u"");
  } catch (const EACRException&) {
    // An engine error while looking counts as "not a database"; other exceptions pass through.
    return false;
  }
}

// Tries again as LockParams allows, then throws with the caller's code. With no file open it fails
// at once, so code that runs after a successful call may use PageManager_ without a test.
void TACRDiskDatabaseData::LockTablesByte(bool exclusive, int32_t code) {
  TACRDiskPageManager* pm = PageManager_.get();
  // Named with its text: 10785 also names a table in use.
  if (pm == nullptr || !TryWithRetries(LockParams, [&] { return pm->LockTablesByte(exclusive); }, *pm->Wait))
    throw EACRException::CreateFmt(code, "Error locking Tables in database '%s'", {Params.DatabaseFileName});
}

void TACRDiskDatabaseData::UnlockTablesByte(bool exclusive, int32_t code) {
  if (PageManager_ == nullptr || !PageManager_->UnlockTablesByte(exclusive)) RaiseACR(code, Params.DatabaseFileName);
}

// Runs `read` on the table list while the shared lock byte keeps out writers that take it
// exclusively. The byte admits other readers, and threads of this process share one TableList_
// object, hence the mutex as well. The mutex is released before the byte.
template <class F>
auto TACRDiskDatabaseData::UnderSharedTablesLock(int32_t lockCode, int32_t unlockCode, F read) {
  LockTablesByte(false, lockCode);
  try {
    // Each reading of the list reads it from the file itself, under this lock: reading it
    // here first as well would read it twice for every lookup.
    auto result = [&] {
      std::lock_guard<std::mutex> reading(TableListReads);
      return read(*TableList_);
    }();
    UnlockTablesByte(false, unlockCode);
    return result;
  } catch (...) {
    // The result is ignored here, so that a failing unlock does not replace the error being passed
    // on.
    PageManager_->UnlockTablesByte(false);
    throw;
  }
}

void TACRDiskDatabaseData::GetTablesList(std::vector<std::string>& list) {
  UnderSharedTablesLock(10612, 10613, [&](TACRTableListFile& t) {
    t.GetTablesList(list);
    // The helper stores what the reader returns, so it needs some value; this one is discarded.
    return 0;
  });
}

bool TACRDiskDatabaseData::TableExists(const std::string& name) {
  return UnderSharedTablesLock(10614, 10615, [&](TACRTableListFile& t) { return t.TableExists(name); });
}

bool TACRDiskDatabaseData::FindTableEntry(const std::string& tableName, TACRTableListEntry& entry,
                                          int32_t lockCode, int32_t unlockCode) {
  return UnderSharedTablesLock(lockCode, unlockCode,
                               [&](TACRTableListFile& t) { return t.GetTableEntry(tableName, entry); });
}

// Looks the table up, locks it, then looks it up again. False covers three cases: no such table, a
// lock refused, and a table dropped or replaced in between. TableLocks_ needs no null test, as
// FindTableEntry throws when no file is open.
bool TACRDiskDatabaseData::LockTable(const std::string& tableName, int32_t sessionID, uint8_t mode) {
  TACRTableListEntry entry;
  if (!FindTableEntry(tableName, entry)) return false;
  if (!TableLocks_->LockTable(entry, tableName, sessionID, mode, nullptr)) return false;
  // The entry was read before the lock: a drop that held the table meanwhile may have freed
  // its pages (and its locks file) for another table. The lock stands only on the table the
  // list still names.
  bool same;
  try {
    TACRTableListEntry now;
    same = FindTableEntry(tableName, now) && now.SameTable(entry);
  } catch (...) {
    // When the second lookup fails, nobody can tell whether the lock is on the right table, so it
    // is given back before the error goes on.
    TableLocks_->UnlockTable(tableName, sessionID, mode, nullptr, false);
    throw;
  }
  if (!same) TableLocks_->UnlockTable(tableName, sessionID, mode, nullptr, false);
  return same;
}

bool TACRDiskDatabaseData::UnlockTable(const std::string& tableName, int32_t sessionID) {
  if (TableLocks_ == nullptr) return false;
  // Before the release, not after: a table must stop trusting its cached pages while the lock
  // still keeps others from changing them.
  ForgetSessionLocks(sessionID, &tableName);
  return TableLocks_->UnlockAllTableLocks(tableName, sessionID, nullptr);
}

void TACRDiskDatabaseData::ReleaseSessionLocks(int32_t sessionID) {
  if (TableLocks_ == nullptr) return;
  ForgetSessionLocks(sessionID, nullptr);
  TableLocks_->ReleaseSessionLocks(sessionID);
}

// Before the session's locks go all at once, the open tables learn it: a table trusts its
// cached pages only while one of its own "S" locks stands.
void TACRDiskDatabaseData::ForgetSessionLocks(int32_t sessionID, const std::string* tableName) {
  // A null `tableName` means all of the session's locks are going, and each open disk table is
  // told so by the second argument. With a name, only the tables bearing it are told. Tables of
  // other kinds fail the cast and are passed over.
  for (const auto& table : GetTables()) {
    auto* disk = dynamic_cast<TACRDiskTableData*>(table.get());
    if (disk != nullptr && (tableName == nullptr || SameTableName(disk->TableName, *tableName)))
      disk->ForgetSessionLocks(sessionID, tableName == nullptr);
  }
}

}  // namespace acr
