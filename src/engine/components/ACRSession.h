// The session component and the process-wide session list. A session groups
// database components by name: a dataset names its database and its session,
// and the session finds, opens, shares and gives back the database components
// for it. Session numbers name sessions with AutoSessionName.
// Safe for concurrent use where said: the list has its own lock, and one
// process-wide session lock orders starting and stopping sessions, the
// database lookups of OpenDatabase, the use counts of CloseDatabase and the
// session numbers. A session component is otherwise used by one thread at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/ACRMain.h"
#include "platform/dataset/Component.h"

namespace acr {

class TACRDatabase;
class TACRLocalSession;
class TACRSession;

// What OnDBNotify is told of a database of the session.
enum TACRDBEvent : uint8_t { dbOpen = 0, dbClose = 1, dbAdd = 2, dbRemove = 3 };
using TACRDBNotifyEvent = std::function<void(TACRDBEvent event, TACRDatabase& database)>;

// The process-wide session lock (re-entrant).
std::recursive_mutex& SessionLock();

class TACRSessionList {
 public:
  TACRSessionList() = default;
  TACRSessionList(const TACRSessionList&) = delete;
  TACRSessionList& operator=(const TACRSessionList&) = delete;

  // The first session added to an empty list is the default one.
  void AddSession(TACRSession& session);
  void RemoveSession(TACRSession& session);
  // Stops every session, from the last to the first.
  void CloseAll();
  // An empty name gives the default session; otherwise the first session of
  // that name, ignoring case; nullptr when none.
  TACRSession* FindSession(std::string_view name);
  // As FindSession; none raises 20002 "Invalid session name '%s'".
  TACRSession& GetSession(std::string_view name);
  std::vector<TACRSession*> List();
  // The lowest number no session holds, now taken; and giving one back.
  int32_t TakeSessionNumber();
  void ReturnSessionNumber(int32_t number);

 private:
  std::recursive_mutex Sync;
  std::vector<TACRSession*> Items;
  std::vector<bool> SessionNumbers;
};

class TACRSession : public db::TComponent {
 public:
  // Joins the session list; refused while another session of the owner has
  // AutoSessionName.
  explicit TACRSession(db::TComponent* owner = nullptr, std::string name = {});
  // Stops, leaves the session list; its database components lose their session.
  ~TACRSession() override;

  bool Active() const { return Handle != nullptr; }
  // Starts or stops the session when the value changes (see StartSession).
  void SetActive(bool value);
  const std::string& SessionName() const { return Name_; }
  // Refused while AutoSessionName is on, while active, and for a name another
  // session has (ignoring case).
  void SetSessionName(const std::string& value);
  bool AutoSessionName() const { return AutoSessionName_; }
  // On: the session is named after its component name and a number of its own
  // ("Session1_1"); refused while active. Off: the number is given back.
  void SetAutoSessionName(bool value);
  void SetName(const std::string& newName) override;
  bool IsDefault() const { return IsDefault_; }
  int32_t SessionNumber() const { return SessionNumber_; }
  TACRSessionComponentManager* GetHandle() const { return Handle; }
  const std::vector<TACRDatabase*>& Databases() const { return Databases_; }

  // Nothing reads it: databases made by OpenDatabase never keep their connection.
  bool KeepConnections = true;
  TACRDBNotifyEvent OnDBNotify;
  std::function<void(TACRSession&)> OnStartup;

  // The database component of that name, found or made (a temporary one) and
  // opened, each success counting one use; nullptr when it cannot be opened,
  // with the cause in `failure` when asked for.
  TACRDatabase* OpenDatabase(const std::string& name, const db::TComponent* owner,
                             std::exception_ptr* failure = nullptr);
  // Gives back one use: at none left, a database that does not keep its
  // connection closes, and a temporary one is freed.
  void CloseDatabase(TACRDatabase* database);
  // With an owner: its first database of that name (ignoring case) that shares
  // its handle; without one, DoFindDatabase.
  TACRDatabase* FindDatabase(const std::string& name, const db::TComponent* owner);
  // The first database of that name, ignoring case; one without a name only
  // when it is temporary.
  TACRDatabase* DoFindDatabase(const std::string& name);
  // The engine session of the first connected database of that name that
  // shares its handle.
  TACRLocalSession* FindSharedHandle(const std::string& name);
  void AddDatabase(TACRDatabase& database);
  void RemoveDatabase(TACRDatabase& database);
  void DBNotification(TACRDBEvent event, TACRDatabase& database);
  // The session lock, re-entrant per session: the first level enters the
  // process-wide lock and makes the session current.
  void LockSession();
  void UnlockSession();
  void MakeCurrent();

 private:
  friend class TACRSessionList;
  friend class TACRDatabase;
  void StartSession(bool value);
  void UpdateAutoSessionName();
  void SetSessionNames();
  void ValidateAutoSession(const db::TComponent* owner, bool allSessions) const;
  // Frees a database component that OpenDatabase made.
  void FreeTemporary(TACRDatabase* database);

  TACRSessionComponentManager* Handle = nullptr;
  std::unique_ptr<TACRSessionComponentManager> OwnHandle;
  std::vector<TACRDatabase*> Databases_;
  std::vector<std::unique_ptr<TACRDatabase>> Temporaries;
  bool IsDefault_ = false;
  bool AutoSessionName_ = false;
  bool UpdatingAutoSessionName = false;
  std::string Name_;
  int32_t SessionNumber_ = -1;
  int32_t LockCount = 0;
};

}  // namespace acr
