/*
 * Ties a database component to a session and to an engine handle, which it either creates and owns
 * or borrows from elsewhere. Opening resolves the session by name, then takes a shared handle or
 * builds one from the component's settings and connects it under the session's lock. Transactions
 * and table lookups go through that handle, so they need an open database. Closing first
 * disconnects the datasets registered here, then lets the handle go. Creating, deleting and
 * probing a database work on a separate short-lived engine session, and deleting checks that
 * nobody has the data open.
 */
#include "engine/components/ACRDatabase.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/components/ACRDataSet.h"
#include "engine/components/ACRDatabaseDataRegistry.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/components/ACRSession.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRUtils.h"
#include "engine/tables/ACRDatabaseData.h"
#include "engine/tables/ACRMetaObjectDef.h"
#include "platform/Utf16.h"
#include "platform/dataset/DBError.h"

namespace acr {

namespace {

constexpr const char* SDatabaseNameMissing = "Database name missing";
constexpr const char* SDatabaseOpenError = "Database open error";
constexpr const char* SCannotCreateDatabase = "Cannot create database";
constexpr const char* SDatabaseOpen = "Cannot perform this operation on an open database";
constexpr const char* SDatabaseClosed = "Database is not opened";

// A database file's name for the file system: the wide name when set.
std::filesystem::path FilePath(const std::string& ansi, const std::u16string& wide) {
  // The wide name goes to the path as UTF-8, and it wins when both names are set.
  return std::filesystem::path(wide.empty() ? ansi : platform::Utf16ToUtf8(wide));
}

// Removes the file; one that is not there is no failure.
void RemoveFile(const std::filesystem::path& path) {
  std::error_code ec;
  // For a missing file remove returns false and leaves ec clear, so both have to be tested to tell
  // that case from a real failure.
  if (!std::filesystem::remove(path, ec) && ec) RaiseACR(20150, path.string(), ec.message());
}

}  // namespace

bool InMemoryDatabaseExists(const std::string& name) {
  // An in-memory database exists as long as its data is in the registry, whether or not a
  // component is connected to it.
  return FindDatabaseData(true, false, name, u"") != nullptr;
}

// --- Life --------------------------------------------------------------------------------------

TACRDatabase::TACRDatabase(db::TComponent* owner, std::string name) : db::TComponent(owner, std::move(name)) {
  // The session is chosen in three steps: the owner itself if it is a session, else the last
  // session among the owner's components that names itself automatically, else the default
  // session.
  Session_ = dynamic_cast<TACRSession*>(owner);
  if (Session_ == nullptr && owner != nullptr) {
    // A session of the same owner with AutoSessionName takes its databases.
    for (db::TComponent* c : owner->Components())
      if (auto* s = dynamic_cast<TACRSession*>(c); s != nullptr && s->AutoSessionName()) Session_ = s;
  }
  if (Session_ == nullptr) Session_ = &DefaultSession();
  SessionName_ = Session_->SessionName();
  Session_->AddDatabase(*this);
  // With a generated name the component passes CheckDatabaseName even if its user never sets one.
  DatabaseName_ = GenerateUniqueName("DovavizivDB_");
}

TACRDatabase::~TACRDatabase() {
  // Closing comes before leaving the session, because Close still notifies it. Session_ is null if
  // the session went first, through SessionGone.
  Destroying = true;
  try {
    Close();
  } catch (...) {
    // Closing disconnects the engine session; nothing can be reported from here.
  }
  if (Session_ != nullptr) Session_->RemoveDatabase(*this);
}

void TACRDatabase::SessionGone(TACRSession& session) {
  // Called when a session goes away. After the pointer is cleared, the destructor and Close no
  // longer reach for it; a later Open looks a session up by name again.
  if (&session != Session_) return;
  try {
    Close();
  } catch (...) {
    // The session is being destroyed; the database simply ends up closed.
  }
  Session_ = nullptr;
  SessionName_.clear();
}

// --- Properties --------------------------------------------------------------------------------

void TACRDatabase::SetDatabaseName(const std::string& value) {
  if (value == DatabaseName_) return;
  // In DropMode the name changes without closing or checking. Otherwise the checks come before the
  // assignment, so a refused name leaves the old one in place, though the database is closed by
  // then.
  if (!DropMode) {
    if (Connected()) Close();
    CheckInactive();
    ValidateName(value);
  }
  DatabaseName_ = value;
}

void TACRDatabase::SetInMemory(bool value) {
  if (value == InMemory_) return;
  // The open handle was made for the other kind of database, so it has to go before the flag
  // changes.
  if (Connected()) Close();
  CheckInactive();
  ValidateName(DatabaseName_);
  InMemory_ = value;
}

void TACRDatabase::SetDatabaseFileName(const std::string& value) {
  // Just one of the two file names is in force: setting either clears the other, even when the
  // value given equals the present one. The database is closed when the name really changes.
  if (value != DatabaseFileName_) {
    SetConnected(false);
    DatabaseFileName_ = value;
  }
  DatabaseFileNameUnicode_.clear();
}

void TACRDatabase::SetDatabaseFileNameUnicode(const std::u16string& value) {
  if (value != DatabaseFileNameUnicode_) {
    SetConnected(false);
    DatabaseFileNameUnicode_ = value;
  }
  DatabaseFileName_.clear();
}

void TACRDatabase::SetKeepConnection(bool value) {
  if (value == KeepConnection_) return;
  KeepConnection_ = value;
  // Without the wish to keep the connection, a database that nobody has counted as open is closed
  // at once.
  if (!value && RefCount_ == 0) Close();
}

void TACRDatabase::SetSessionName(const std::string& value) {
  CheckInactive();
  if (value == SessionName_) return;
  SessionName_ = value;
  // An unknown session is no error at this point; the name is kept and Open resolves it again,
  // then with the session required.
  if (!Destroying) CheckSessionName(false);
}

void TACRDatabase::SetConnected(bool value) {
  // Setting true on an open database does nothing here, whereas a second call to Open raises the
  // count.
  if (value == Connected()) return;
  if (value)
    Open();
  else
    Close();
}

// --- Checks -------------------------------------------------------------------------------------

void TACRDatabase::CheckDatabaseName() const {
  // A temporary database may go without a name.
  if (DatabaseName_.empty() && !Temporary) db::DatabaseError(SDatabaseNameMissing, Name);
}

void TACRDatabase::CheckNotConnected() const {
  if (Connected()) db::DatabaseError(SDatabaseOpen, Name);
}

void TACRDatabase::CheckActive() const {
  if (!Connected()) db::DatabaseError(SDatabaseClosed, Name);
}

void TACRDatabase::CheckSessionName(bool required) {
  // With required set, a session must be found and is made active at the end. Without it, an
  // unknown name leaves the database where it is.
  TACRSession* session = required ? &Sessions().GetSession(SessionName_) : Sessions().FindSession(SessionName_);
  if (session == nullptr) return;
  if (session != Session_) {
    if (Session_ != nullptr) Session_->RemoveDatabase(*this);
    Session_ = session;
    Session_->AddDatabase(*this);
    try {
      // ValidateName looks in Session_, so it can run just after the move. If the name is taken in
      // the new session, the database stays there with its name cleared.
      ValidateName(DatabaseName_);
    } catch (...) {
      DatabaseName_.clear();
      throw;
    }
  }
  if (required) Session_->SetActive(true);
}

// Another database of the session with that name may only be an unused
// temporary one, which then goes; two that share their handle may be namesakes.
void TACRDatabase::ValidateName(const std::string& name) {
  // Without a name or a session there is nothing to clash with.
  if (DropMode || name.empty() || Session_ == nullptr) return;
  TACRDatabase* other = Session_->DoFindDatabase(name);
  if (other == nullptr || other == this) return;
  if (other->HandleShared && HandleShared) return;
  // A namesake that is not temporary, or is temporary but has been opened, blocks the name.
  if (!other->Temporary || other->RefCount_ > 0) db::DatabaseError(SDatabaseOpen, Name);
  Session_->FreeTemporary(other);
}

void TACRDatabase::CheckCryptoSettings() const {
  // Encryption without a password is refused, except for a database in memory.
  if (CryptoParams.CryptoAlgorithm != craNone && CryptoParams.Password().empty() && !InMemory_)
    RaiseACR(20151, DatabaseName_);
}

// --- Engine session ------------------------------------------------------------------------------

std::unique_ptr<TACRLocalSession> TACRDatabase::CreateHandle() const {
  // Builds an engine session filled with the component's settings but not yet connected. For a
  // database that is not local it returns null, and each caller handles that itself: Open and
  // CreateDatabase raise, Exists answers false, DeleteDatabase skips its check for open sessions.
  if (!LocalDatabase) return nullptr;
  auto s = std::make_unique<TACRLocalSession>();
  // Being marked temporary is not enough; the name must also be "TEMP". That case overrides the
  // in-memory flag.
  bool temporary = Temporary && DatabaseName_ == "TEMP";
  s->InMemory = InMemory_ && !temporary;
  s->DatabaseName = DatabaseName_;
  s->Temporary = temporary;
  // A database in memory or the temporary one has no file of its own to name, so its database name
  // is passed in that place.
  s->DatabaseFileName = s->InMemory || temporary ? DatabaseName_ : DatabaseFileName_;
  s->DatabaseFileNameUnicode = DatabaseFileNameUnicode_;
  s->RetryCount = LockParams.RetryCount();
  s->Delay = LockParams.Delay();
  s->MaxSessionCount = Options.MaxSessionCount();
  s->PageSize = Options.PageSize();
  s->ExtentPageCount = Options.ExtentPageCount();
  s->RandomSearchRetryCount = Options.RandomSearchRetryCount();
  s->CryptoInfo = CryptoParams.ToCryptoInfo();
  s->DeferDurability = DeferDurability;
  return s;
}

void TACRDatabase::FreeHandle() {
  // Disconnects before destroying. Handle_ points at the object OwnHandle holds, so it has to be
  // cleared together with it.
  if (OwnHandle != nullptr && OwnHandle->GetConnected()) OwnHandle->SetConnected(false);
  OwnHandle.reset();
  Handle_ = nullptr;
}

// --- Connecting -----------------------------------------------------------------------------------

void TACRDatabase::Open() {
  if (Connected()) {
    // Opening again just counts. Close doesn't count back: after three calls to Open, one Close
    // disconnects and sets the count to 0.
    ++RefCount_;
    return;
  }
  if (BeforeConnect) BeforeConnect(*this);
  CheckDatabaseName();
  CheckSessionName(true);
  // A shared handle is already connected and belongs to someone else, so this way skips the
  // encryption check, the settings and the dbOpen notification. If the session has none under this
  // name, a handle is created as usual.
  if (HandleShared) {
    if (TACRLocalSession* shared = Session_->FindSharedHandle(DatabaseName_)) {
      Handle_ = shared;
      Borrowed = true;
      if (AfterConnect) AfterConnect(*this);
      ++RefCount_;
      return;
    }
  }
  CheckCryptoSettings();
  // Held as a reference so that the session unlocked below is the one that was locked, even if
  // Session_ should change in between.
  TACRSession& session = *Session_;
  session.LockSession();
  try {
    OwnHandle = CreateHandle();
    if (OwnHandle == nullptr) db::DatabaseError(SDatabaseOpenError, Name);
    Borrowed = false;
    OwnHandle->ReadOnly = ReadOnly;
    OwnHandle->Exclusive = Exclusive;
    OwnHandle->SetConnected(true);
    // Connecting can alter these settings, so the component takes back what the engine session
    // ended up with.
    ReadOnly = OwnHandle->ReadOnly;
    Options.ReadBack(OwnHandle->MaxSessionCount, OwnHandle->PageSize, OwnHandle->ExtentPageCount,
                     OwnHandle->RandomSearchRetryCount);
    CryptoParams.FromCryptoInfo(OwnHandle->CryptoInfo);
    Handle_ = OwnHandle.get();
    session.DBNotification(dbOpen, *this);
  } catch (...) {
    // A failure in here is swallowed so that the session is still unlocked and the original
    // exception goes on to the caller.
    try {
      FreeHandle();
    } catch (...) {
      // The engine session could not even disconnect; the first failure is the one to report.
    }
    session.UnlockSession();
    throw;
  }
  session.UnlockSession();
  // Called after the unlock, so the handler doesn't run under the session's lock.
  if (AfterConnect) AfterConnect(*this);
  ++RefCount_;
}

// Attaches the component to a connected handle that the caller owns. Close will drop the pointer
// without disconnecting, so the handle must outlive this use.
void TACRDatabase::OpenOnHandle(TACRLocalSession& handle) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckNotConnected();
  if (BeforeConnect) BeforeConnect(*this);
  Handle_ = &handle;
  Borrowed = true;
  ReadOnly = handle.ReadOnly;
  if (AfterConnect) AfterConnect(*this);
  ++RefCount_;
}

void TACRDatabase::Close() {
  if (!Connected()) return;
  if (BeforeDisconnect) BeforeDisconnect(*this);
  // The session is told, and the datasets are closed, while the handle is still there, since their
  // cursors work through it. If a dataset fails to close, the exception leaves the database
  // connected with its handle untouched.
  if (Session_ != nullptr) Session_->DBNotification(dbClose, *this);
  Closing = true;
  try {
    CloseDataSets();
  } catch (...) {
    Closing = false;
    throw;
  }
  Closing = false;
  // A borrowed handle is just forgotten; its owner disconnects it. One of our own is disconnected
  // and destroyed.
  if (Borrowed) {
    Borrowed = false;
    Handle_ = nullptr;
  } else {
    FreeHandle();
  }
  RefCount_ = 0;
  if (AfterDisconnect) AfterDisconnect(*this);
}

// While closed, the answer is the engine's own format version, not that of the file.
double TACRDatabase::FormatVersion() { return Connected() ? Handle_->GetDatabaseVersion() : ACRFormatVersion; }

// --- Database operations ---------------------------------------------------------------------------

void TACRDatabase::CreateDatabase() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckNotConnected();
  CheckCryptoSettings();
  TACRSession& session = *Session_;
  session.LockSession();
  try {
    // The engine session used for creating is destroyed at the end of this block, before the
    // unlock. The component stays closed, so Open must follow to use the new database.
    std::unique_ptr<TACRLocalSession> s = CreateHandle();
    if (s == nullptr) db::DatabaseError(SCannotCreateDatabase, Name);
    s->CreateDatabase();
  } catch (...) {
    session.UnlockSession();
    throw;
  }
  session.UnlockSession();
}

void TACRDatabase::DeleteDatabase() {
  // DropMode skips the name, session and connection checks; the check on a file in use, further
  // down, still applies.
  if (!DropMode) {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckNotConnected();
  }
  if (InMemory_) {
    std::shared_ptr<TACRDatabaseData> data = FindDatabaseData(true, false, DatabaseName_, u"");
    // Deleting an in-memory database that isn't registered is no failure. Otherwise taking its
    // data out of the registry is the whole deletion, refused while sessions use it unless
    // DropMode is set.
    if (data == nullptr) return;
    if (!DropMode && data->GetSessionCount() > 0) RaiseACR(11747, DatabaseName_);
    ReleaseRegisteredDatabaseData(data.get());
    return;
  }
  if (DatabaseFileName_.empty() && DatabaseFileNameUnicode_.empty()) RaiseACR(20150, "", "no file name");
  std::filesystem::path path = FilePath(DatabaseFileName_, DatabaseFileNameUnicode_);
  // The probe is never connected; it serves to look up whether this process already has data
  // registered for the same file, and with how many sessions.
  if (std::unique_ptr<TACRLocalSession> probe = CreateHandle()) {
    std::shared_ptr<TACRDatabaseData> data = FindSessionDatabaseData(*probe);
    if (data != nullptr && data->GetSessionCount() > 0) RaiseACR(11747, DatabaseName_);
  }
  // The database goes first, then its journal under the same path with a suffix: "sales.db" and
  // "sales.db-journal".
  RemoveFile(path);
  // A journal left by a commit that never finished belongs to this file only.
  RemoveFile(std::filesystem::path(path.string() + "-journal"));
}

bool TACRDatabase::Exists() {
  if (Connected()) return true;
  if (InMemory_) return InMemoryDatabaseExists(DatabaseName_);
  std::unique_ptr<TACRLocalSession> probe = CreateHandle();
  if (probe == nullptr) return false;  // only local databases can be asked
  // Data already registered in this process counts as existing; the engine session is asked when
  // there is none.
  return FindSessionDatabaseData(*probe) != nullptr || probe->DatabaseExists();
}

bool TACRDatabase::TableExists(const std::string& tableName) {
  if (tableName.empty()) return false;
  // A closed database is opened for the question and closed again, also when the lookup raises. An
  // open one is left alone, so its count doesn't change.
  bool wasConnected = Connected();
  if (!wasConnected) Open();
  bool exists = false;
  try {
    exists = Handle_->TableExists(tableName);
  } catch (...) {
    if (!wasConnected) Close();
    throw;
  }
  if (!wasConnected) Close();
  return exists;
}

bool TACRDatabase::InTransaction() {
  CheckActive();
  return Handle_->InTransaction();
}

void TACRDatabase::StartTransaction() {
  // Transactions belong to the handle, not to this component: components that share a handle also
  // share its transaction.
  CheckActive();
  Handle_->StartTransaction();
}

void TACRDatabase::Commit(bool doFlush) {
  CheckActive();
  Handle_->Commit(doFlush);
}

void TACRDatabase::Rollback() {
  CheckActive();
  Handle_->Rollback();
}

// --- Datasets and events ------------------------------------------------------------------------------

void TACRDatabase::CloseDataSets() {
  // Looks at the back of the list anew in each round instead of iterating, because Disconnect can
  // change the list. Each round removes at least one entry, so the loop ends.
  while (!DataSets_.empty()) {
    TACRDataSet* last = DataSets_.back();
    last->Disconnect();
    // A dataset leaves the list as it lets the database go; one that does not is dropped here.
    if (!DataSets_.empty() && DataSets_.back() == last) DataSets_.pop_back();
  }
}

void TACRDatabase::AddDataSet(TACRDataSet& dataSet) { DataSets_.push_back(&dataSet); }

void TACRDatabase::RemoveDataSet(TACRDataSet& dataSet) {
  // Erases by address; a dataset that is not in the list is no error.
  std::erase(DataSets_, &dataSet);
}

void TACRDatabase::DoBeforeInsertRecord(TACRDataSet& sender, const std::string& tableName,
                                        const TACRArrayOfTACRVariant& values, bool& abort) {
  // Reset before the handler is asked, so without a handler the operation goes on whatever the
  // caller's variable held. The other Before methods do the same.
  abort = false;
  if (BeforeInsertRecord) BeforeInsertRecord(sender, tableName, values, abort);
}

void TACRDatabase::DoAfterInsertRecord(TACRDataSet& sender, const std::string& tableName,
                                       const TACRArrayOfTACRVariant& values) {
  if (AfterInsertRecord) AfterInsertRecord(sender, tableName, values);
}

void TACRDatabase::DoBeforeUpdateRecord(TACRDataSet& sender, const std::string& tableName,
                                        const TACRArrayOfTACRVariant& oldValues,
                                        const TACRArrayOfTACRVariant& newValues, bool& abort) {
  abort = false;
  // The handler sees the old and the new values side by side and can stop the update through
  // abort.
  if (BeforeUpdateRecord) BeforeUpdateRecord(sender, tableName, oldValues, newValues, abort);
}

void TACRDatabase::DoAfterUpdateRecord(TACRDataSet& sender, const std::string& tableName,
                                       const TACRArrayOfTACRVariant& oldValues,
                                       const TACRArrayOfTACRVariant& newValues) {
  if (AfterUpdateRecord) AfterUpdateRecord(sender, tableName, oldValues, newValues);
}

void TACRDatabase::DoBeforeDeleteRecord(TACRDataSet& sender, const std::string& tableName,
                                        const TACRArrayOfTACRVariant& values, bool& abort) {
  abort = false;
  if (BeforeDeleteRecord) BeforeDeleteRecord(sender, tableName, values, abort);
}

void TACRDatabase::DoAfterDeleteRecord(TACRDataSet& sender, const std::string& tableName,
                                       const TACRArrayOfTACRVariant& values) {
  if (AfterDeleteRecord) AfterDeleteRecord(sender, tableName, values);
}

void TACRDatabase::DoBeforeExecuteSQL(TACRQuery& sender, bool& abort) {
  // Cleared first as for records, so a statement is stopped just when a handler asks for it.
  abort = false;
  if (BeforeExecuteSQL) BeforeExecuteSQL(sender, abort);
}

void TACRDatabase::DoAfterExecuteSQL(TACRQuery& sender) {
  if (AfterExecuteSQL) AfterExecuteSQL(sender);
}

}  // namespace acr
