/*
 * Keeps the sessions of the process and, in each session, the database components it finds, opens
 * and closes. A session joins TACRSessionList in its constructor; StartSession gives it a handle,
 * and holding a handle is what makes it active. OpenDatabase finds or makes a component under the
 * session lock and opens it after letting that lock go; CloseDatabase lowers the use count and, at
 * zero, closes or frees a component that does not keep its connection. Databases_ holds plain
 * pointers, while Temporaries owns the components that OpenDatabase made.
 */
#include "engine/components/ACRSession.h"

#include <algorithm>

#include "engine/components/ACRDataSet.h"
#include "engine/components/ACRDatabase.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/tables/ACRMetaObjectDef.h"
#include "platform/dataset/DBError.h"

namespace acr {

namespace {

constexpr const char* SSessionNameMissing = "Session name missing";
constexpr const char* SSessionActive = "Cannot perform this operation on an active session";
constexpr const char* SAutoSessionActive = "Cannot modify SessionName while AutoSessionName is enabled";
constexpr const char* SDuplicateSessionName = "Duplicate session name '%s'";
constexpr const char* SAutoSessionExclusive =
    "Cannot enable AutoSessionName property with more than one session on a form or data-module";
constexpr const char* SAutoSessionExists =
    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled";

template <class T>
void EraseItem(std::vector<T*>& list, const T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

std::recursive_mutex& SessionLock() {
  static std::recursive_mutex lock;
  return lock;
}

// --- TACRSessionList ------------------------------------------------------------------------

void TACRSessionList::AddSession(TACRSession& session) {
  std::lock_guard lock(Sync);
  if (Items.empty()) session.IsDefault_ = true;
  Items.push_back(&session);
}

void TACRSessionList::RemoveSession(TACRSession& session) {
  std::lock_guard lock(Sync);
  EraseItem(Items, &session);
}

void TACRSessionList::CloseAll() {
  std::lock_guard lock(Sync);
  // Walks a reversed copy, so the loop stays valid if stopping a session changes Items. The
  // default session joined first and therefore stops last, which matters because the others fetch
  // its handle while they stop.
  for (TACRSession* s : std::vector<TACRSession*>(Items.rbegin(), Items.rend())) s->SetActive(false);
}

TACRSession* TACRSessionList::FindSession(std::string_view name) {
  if (name.empty()) return &DefaultSession();
  std::lock_guard lock(Sync);
  for (TACRSession* s : Items)
    if (SameName(s->SessionName(), name)) return s;
  return nullptr;
}

TACRSession& TACRSessionList::GetSession(std::string_view name) {
  TACRSession* s = FindSession(name);
  if (s == nullptr) RaiseACR(20002, name);
  return *s;
}

std::vector<TACRSession*> TACRSessionList::List() {
  std::lock_guard lock(Sync);
  return Items;
}

int32_t TACRSessionList::TakeSessionNumber() {
  std::lock_guard lock(SessionLock());
  // Reuses the first gap before growing: with numbers 0 and 2 taken the result is 1; with 0 and 1
  // taken, find reaches the end, the result is 2 and a third entry is added.
  auto free = std::find(SessionNumbers.begin(), SessionNumbers.end(), false);
  int32_t n = static_cast<int32_t>(free - SessionNumbers.begin());
  if (free == SessionNumbers.end())
    SessionNumbers.push_back(true);
  else
    *free = true;
  return n;
}

void TACRSessionList::ReturnSessionNumber(int32_t number) {
  std::lock_guard lock(SessionLock());
  if (number >= 0 && number < static_cast<int32_t>(SessionNumbers.size()))
    SessionNumbers[static_cast<size_t>(number)] = false;
}

// --- TACRSession: life and state -------------------------------------------------------------

TACRSession::TACRSession(db::TComponent* owner, std::string name) : db::TComponent(owner, std::move(name)) {
  ValidateAutoSession(owner, false);
  Sessions().AddSession(*this);
}

TACRSession::~TACRSession() {
  try {
    SetActive(false);
  } catch (...) {
    // Stopping closes the databases; a failure there cannot leave a destructor.
  }
  for (TACRDatabase* d : std::vector<TACRDatabase*>(Databases_)) d->SessionGone(*this);
  Temporaries.clear();
  // Only a session that still has AutoSessionName gives its number back. Switching it off has
  // already returned the number but leaves SessionNumber_ set, and a second return could free a
  // number that another session has taken since.
  if (AutoSessionName_ && SessionNumber_ >= 0)
    if (TACRSessionList* list = SessionsIfStarted()) list->ReturnSessionNumber(SessionNumber_);
  if (TACRSessionList* list = SessionsIfStarted()) list->RemoveSession(*this);
}

void TACRSession::SetActive(bool value) {
  if (value != Active()) StartSession(value);
}

void TACRSession::StartSession(bool value) {
  std::lock_guard lock(SessionLock());
  if (value) {
    // Runs before the name check and before Handle is set, so the handler can still give the
    // session a name; SetSessionName refuses an active session.
    if (OnStartup) OnStartup(*this);
    if (Name_.empty()) db::DatabaseError(SSessionNameMissing, Name);
    if (this != &DefaultSession()) DefaultSession().SetActive(true);
    if (IsDefault_) {
      InitEngine();
      Handle = GetCurrentSessionHandle();
    } else {
      OwnHandle = StartSessionHandle();
      Handle = OwnHandle.get();
    }
    return;
  }
  SetCurrentSessionHandle(Handle);
  // Walks a reversed copy, since freeing a temporary component can change Databases_ during the
  // loop. Components made by OpenDatabase are destroyed, the others are only closed and stay in
  // the session.
  for (TACRDatabase* d : std::vector<TACRDatabase*>(Databases_.rbegin(), Databases_.rend())) {
    if (d->Temporary)
      FreeTemporary(d);
    else
      d->Close();
  }
  if (IsDefault_) {
    DoneEngine();
  } else {
    OwnHandle.reset();
    SetCurrentSessionHandle(DefaultSession().GetHandle());
  }
  // Cleared last, so Active() stays true while the databases close and LockSession does not start
  // the session again.
  Handle = nullptr;
}

void TACRSession::SetSessionName(const std::string& value) {
  if (AutoSessionName_ && !UpdatingAutoSessionName) db::DatabaseError(SAutoSessionActive, Name);
  if (Active()) db::DatabaseError(SSessionActive, Name);
  if (!value.empty()) {
    TACRSession* other = Sessions().FindSession(value);
    if (other != nullptr && other != this) db::DatabaseErrorFmt(SDuplicateSessionName, {value}, Name);
  }
  Name_ = value;
}

void TACRSession::SetAutoSessionName(bool value) {
  if (value == AutoSessionName_) return;
  if (value) {
    if (Active()) db::DatabaseError(SSessionActive, Name);
    // Checked before a number is taken, so a refusal here uses up no number.
    ValidateAutoSession(Owner(), true);
    SessionNumber_ = Sessions().TakeSessionNumber();
    AutoSessionName_ = true;
    UpdateAutoSessionName();
  } else {
    Sessions().ReturnSessionNumber(SessionNumber_);  // the number itself stays
    AutoSessionName_ = false;
  }
}

void TACRSession::SetName(const std::string& newName) {
  db::TComponent::SetName(newName);
  if (AutoSessionName_) UpdateAutoSessionName();
}

void TACRSession::UpdateAutoSessionName() {
  // Lets SetSessionName past its AutoSessionName check for this one call; the flag is reset on
  // failure too, or later manual renames would get through.
  UpdatingAutoSessionName = true;
  try {
    SetSessionName(Name + "_" + std::to_string(SessionNumber_ + 1));
  } catch (...) {
    UpdatingAutoSessionName = false;
    throw;
  }
  UpdatingAutoSessionName = false;
  SetSessionNames();
}

// The datasets and databases of the same owner follow the session's name.
void TACRSession::SetSessionNames() {
  if (Owner() == nullptr) return;
  for (db::TComponent* c : Owner()->Components()) {
    if (auto* ds = dynamic_cast<TACRDataSet*>(c); ds != nullptr && !SameName(ds->SessionName(), Name_))
      ds->SetSessionName(Name_);
    else if (auto* d = dynamic_cast<TACRDatabase*>(c); d != nullptr && !SameName(d->SessionName(), Name_))
      d->StoreSessionName(Name_);
  }
}

// With allSessions, any other session of the same owner is refused; without it, only one that has
// AutoSessionName on. A session without an owner has no siblings to check and passes.
void TACRSession::ValidateAutoSession(const db::TComponent* owner, bool allSessions) const {
  if (owner == nullptr) return;
  for (db::TComponent* c : owner->Components()) {
    auto* s = dynamic_cast<TACRSession*>(c);
    if (s == nullptr || s == this) continue;
    if (allSessions) db::DatabaseError(SAutoSessionExclusive, Name);
    if (s->AutoSessionName_) db::DatabaseErrorFmt(SAutoSessionExists, {s->Name}, Name);
  }
}

// --- TACRSession: databases ------------------------------------------------------------------

TACRDatabase* TACRSession::OpenDatabase(const std::string& name, const db::TComponent* owner,
                                        std::exception_ptr* failure) {
  TACRDatabase* database = nullptr;
  TACRDatabase* made = nullptr;
  LockSession();
  try {
    database = FindDatabase(name, owner);
    if (database == nullptr) {
      auto fresh = std::make_unique<TACRDatabase>(this);
      made = fresh.get();
      // Handed to Temporaries before its properties are set, because FreeTemporary looks there: if
      // a setter throws, the handler below can free the half-made component through `made`.
      Temporaries.push_back(std::move(fresh));
      made->SetDatabaseName(name);
      made->SetInMemory(name == "MEMORY" || InMemoryDatabaseExists(name));
      // Needed for CloseDatabase to free the component at its last use; one that keeps its
      // connection is passed over there.
      made->SetKeepConnection(false);
      made->Temporary = true;
      database = made;
    }
  } catch (...) {
    if (failure != nullptr) *failure = std::current_exception();
    if (made != nullptr) FreeTemporary(made);
    UnlockSession();
    return nullptr;
  }
  UnlockSession();
  try {
    // A local database without a file name skips the existence check and goes straight to Open;
    // anything else must exist, or 11245 is raised and reported through `failure`.
    if ((!database->LocalDatabase || !database->DatabaseFileName().empty()) && !database->Exists())
      RaiseACR(11245, name);
    database->Open();
  } catch (...) {
    if (failure != nullptr) *failure = std::current_exception();
    if (made != nullptr) FreeTemporary(made);
    return nullptr;
  }
  return database;
}

void TACRSession::CloseDatabase(TACRDatabase* database) {
  if (database == nullptr) return;
  bool release = false;
  {
    // Only the count and the decision are made under the lock; closing or freeing follows outside
    // it. A count of 2 drops to 1 and nothing more happens; 1 drops to 0 and the database is
    // released unless it keeps its connection or is already closing. A count of 0 is not lowered
    // further.
    std::lock_guard lock(SessionLock());
    if (database->RefCount_ > 0) --database->RefCount_;
    release = database->RefCount_ == 0 && !database->KeepConnection() && !database->Closing;
  }
  if (!release) return;
  if (!database->Temporary)
    database->Close();
  else if (!database->Destroying)
    FreeTemporary(database);
}

void TACRSession::FreeTemporary(TACRDatabase* database) {
  auto it = std::find_if(Temporaries.begin(), Temporaries.end(),
                         [&](const std::unique_ptr<TACRDatabase>& d) { return d.get() == database; });
  if (it == Temporaries.end()) return;
  // Moved out and erased first, so the component is destroyed on return, when Temporaries is
  // consistent again; a nested call for the same component then finds no entry and does nothing.
  std::unique_ptr<TACRDatabase> gone = std::move(*it);
  Temporaries.erase(it);
}

TACRDatabase* TACRSession::FindDatabase(const std::string& name, const db::TComponent* owner) {
  if (owner == nullptr) return DoFindDatabase(name);
  for (TACRDatabase* d : Databases_)
    if (d->Owner() == owner && d->HandleShared && SameName(d->DatabaseName(), name)) return d;
  return nullptr;
}

TACRDatabase* TACRSession::DoFindDatabase(const std::string& name) {
  for (TACRDatabase* d : Databases_)
    if ((!d->DatabaseName().empty() || d->Temporary) && SameName(d->DatabaseName(), name)) return d;
  return nullptr;
}

TACRLocalSession* TACRSession::FindSharedHandle(const std::string& name) {
  for (TACRDatabase* d : Databases_)
    if (d->Handle() != nullptr && d->HandleShared && SameName(d->DatabaseName(), name)) return d->Handle();
  return nullptr;
}

void TACRSession::AddDatabase(TACRDatabase& database) {
  Databases_.push_back(&database);
  // Sent after the list has changed, so the handler already sees the new component in Databases().
  DBNotification(dbAdd, database);
}

void TACRSession::RemoveDatabase(TACRDatabase& database) {
  EraseItem(Databases_, &database);
  DBNotification(dbRemove, database);
}

void TACRSession::DBNotification(TACRDBEvent event, TACRDatabase& database) {
  if (OnDBNotify) OnDBNotify(event, database);
}

void TACRSession::LockSession() {
  // Only the first level takes the process-wide lock; deeper levels just count, and UnlockSession
  // lets go when the count is back at 0. MakeCurrent may have to start the session and can throw,
  // so the count and the lock are then undone.
  if (LockCount == 0) {
    SessionLock().lock();
    ++LockCount;
    try {
      MakeCurrent();
    } catch (...) {
      --LockCount;
      SessionLock().unlock();
      throw;
    }
    return;
  }
  ++LockCount;
}

void TACRSession::UnlockSession() {
  if (LockCount == 0) return;
  if (--LockCount == 0) SessionLock().unlock();
}

void TACRSession::MakeCurrent() {
  if (Handle != nullptr)
    SetCurrentSessionHandle(Handle);
  else
    SetActive(true);
}

}  // namespace acr
