// The database component: names one database (a disk file, an in-memory
// database or the temporary database), belongs to a session, owns one engine
// session while it is connected, keeps the datasets that use it, carries the
// settings for creating and opening the file, and hands the engine's record
// events to the program. Used by one thread at a time; connecting and
// creating run under the session's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/ACRDatabaseSettings.h"
#include "engine/foundation/ACRVariant.h"
#include "platform/dataset/Component.h"

namespace acr {

class TACRDataSet;
class TACRDatabase;
class TACRLocalSession;
class TACRQuery;
class TACRSession;

// One value per field of a record, for the record events.
using TACRArrayOfTACRVariant = std::vector<TACRVariant>;

using TACRBeforeInsertRecord = std::function<void(TACRDataSet& sender, const std::string& tableName,
                                                  const TACRArrayOfTACRVariant& fieldValues, bool& abort)>;
using TACRBeforeUpdateRecord =
    std::function<void(TACRDataSet& sender, const std::string& tableName, const TACRArrayOfTACRVariant& oldValues,
                       const TACRArrayOfTACRVariant& newValues, bool& abort)>;
using TACRBeforeDeleteRecord = TACRBeforeInsertRecord;
using TACRAfterInsertRecord = std::function<void(TACRDataSet& sender, const std::string& tableName,
                                                 const TACRArrayOfTACRVariant& fieldValues)>;
using TACRAfterUpdateRecord =
    std::function<void(TACRDataSet& sender, const std::string& tableName, const TACRArrayOfTACRVariant& oldValues,
                       const TACRArrayOfTACRVariant& newValues)>;
using TACRAfterDeleteRecord = TACRAfterInsertRecord;
using TACRBeforeExecuteSQL = std::function<void(TACRQuery& sender, bool& abort)>;
using TACRAfterExecuteSQL = std::function<void(TACRQuery& sender)>;
using TACRDatabaseNotifyEvent = std::function<void(TACRDatabase& sender)>;

// The version a closed database reports, and that new files get.
inline constexpr double ACRFormatVersion = 4.97;

// Whether the registry holds an in-memory database of that name.
bool InMemoryDatabaseExists(const std::string& name);

class TACRDatabase : public db::TComponent {
 public:
  // Joins `owner` when it is a session, else the default session; named
  // "DovavizivDB_" and a unique number.
  explicit TACRDatabase(db::TComponent* owner = nullptr, std::string name = {});
  // Closes (a failure cannot leave the destructor) and leaves its session.
  ~TACRDatabase() override;

  // --- Connection ---------------------------------------------------------------------
  // Connects, or counts one more use when connected. The engine's errors pass
  // on; the database then stays closed.
  void Open();
  // Closes every attached dataset and disconnects; the use count becomes 0.
  void Close();
  // Connects through an engine session that is connected already and stays its caller's:
  // Close only lets go of it. Refused while connected.
  void OpenOnHandle(TACRLocalSession& handle);
  bool Connected() const { return Handle_ != nullptr; }
  void SetConnected(bool value);
  int32_t RefCount() const { return RefCount_; }
  TACRLocalSession* Handle() const { return Handle_; }
  // The open database's version, ACRFormatVersion while closed.
  double FormatVersion();

  // --- Database operations --------------------------------------------------------------
  // Creates the file (or in-memory database) with the current settings; refused while connected.
  void CreateDatabase();
  // Deletes the in-memory database or the file (and a journal left beside
  // it); refused while connected, while an engine session of this process is
  // connected to it (11747), and when the file system refuses.
  void DeleteDatabase();
  bool Exists();
  // False for an empty name; otherwise connects for the question when closed
  // (a failure to connect raises) and is left as it was.
  bool TableExists(const std::string& tableName);
  // Need a connection ("Database is not opened").
  bool InTransaction();
  void StartTransaction();
  void Commit(bool doFlush = true);
  void Rollback();

  // --- Attached datasets -----------------------------------------------------------------
  // Disconnects the attached datasets, the last first.
  void CloseDataSets();
  void AddDataSet(TACRDataSet& dataSet);
  void RemoveDataSet(TACRDataSet& dataSet);
  TACRDataSet* GetDataSet(int32_t index) const { return DataSets_.at(static_cast<size_t>(index)); }
  int32_t GetDataSetCount() const { return static_cast<int32_t>(DataSets_.size()); }

  // --- Properties --------------------------------------------------------------------------
  const std::string& DatabaseName() const { return DatabaseName_; }
  void SetDatabaseName(const std::string& value);
  bool InMemory() const { return InMemory_; }
  void SetInMemory(bool value);
  const std::string& DatabaseFileName() const { return DatabaseFileName_; }
  void SetDatabaseFileName(const std::string& value);
  const std::u16string& DatabaseFileNameUnicode() const { return DatabaseFileNameUnicode_; }
  void SetDatabaseFileNameUnicode(const std::u16string& value);
  bool KeepConnection() const { return KeepConnection_; }
  // False while no use is counted closes the database.
  void SetKeepConnection(bool value);
  const std::string& SessionName() const { return SessionName_; }
  void SetSessionName(const std::string& value);
  TACRSession* Session() const { return Session_; }

  bool ReadOnly = false;
  bool Exclusive = false;
  // For a new file that nothing names yet, set before CreateDatabase and Open: the file's
  // creation and its commits (durable ones too) are not synced, and the engine session's
  // FlushBuffers then makes the file, its name and every commit durable at once. A killed
  // program keeps every commit; a power loss before FlushBuffers may keep nothing.
  bool DeferDurability = false;
  bool LocalDatabase = true;
  bool HandleShared = false;
  // Set only by DROP DATABASE: DeleteDatabase and the name checks skip their checks.
  bool DropMode = false;
  // Made by the session's OpenDatabase.
  bool Temporary = false;

  TACRLockParamsEditor LockParams;
  TACROptionsEditor Options;
  TACRCryptoParamsEditor CryptoParams;

  // --- Events ------------------------------------------------------------------------------
  TACRDatabaseNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TACRBeforeInsertRecord BeforeInsertRecord;
  TACRBeforeUpdateRecord BeforeUpdateRecord;
  TACRBeforeDeleteRecord BeforeDeleteRecord;
  TACRAfterInsertRecord AfterInsertRecord;
  TACRAfterUpdateRecord AfterUpdateRecord;
  TACRAfterDeleteRecord AfterDeleteRecord;
  TACRBeforeExecuteSQL BeforeExecuteSQL;
  TACRAfterExecuteSQL AfterExecuteSQL;

  // Each Before form clears Abort first; each calls its event when assigned.
  void DoBeforeInsertRecord(TACRDataSet& sender, const std::string& tableName,
                            const TACRArrayOfTACRVariant& values, bool& abort);
  void DoAfterInsertRecord(TACRDataSet& sender, const std::string& tableName,
                           const TACRArrayOfTACRVariant& values);
  void DoBeforeUpdateRecord(TACRDataSet& sender, const std::string& tableName,
                            const TACRArrayOfTACRVariant& oldValues, const TACRArrayOfTACRVariant& newValues,
                            bool& abort);
  void DoAfterUpdateRecord(TACRDataSet& sender, const std::string& tableName,
                           const TACRArrayOfTACRVariant& oldValues, const TACRArrayOfTACRVariant& newValues);
  void DoBeforeDeleteRecord(TACRDataSet& sender, const std::string& tableName,
                            const TACRArrayOfTACRVariant& values, bool& abort);
  void DoAfterDeleteRecord(TACRDataSet& sender, const std::string& tableName,
                           const TACRArrayOfTACRVariant& values);
  void DoBeforeExecuteSQL(TACRQuery& sender, bool& abort);
  void DoAfterExecuteSQL(TACRQuery& sender);

  // --- For the session and the datasets ------------------------------------------------------
  // Binds to the session named SessionName (20002 for an unknown one when
  // required); a session left is told, the new one is joined and made active
  // (when required).
  void CheckSessionName(bool required);
  // The session's new name, taken without the setter's checks.
  void StoreSessionName(const std::string& value) { SessionName_ = value; }
  // The session component goes: close and forget it.
  void SessionGone(TACRSession& session);
  bool Destroying = false;
  // Set while Close detaches the datasets: a use they give back then ends nothing more.
  bool Closing = false;

 private:
  friend class TACRSession;
  friend class TACRDataSet;
  void CheckDatabaseName() const;
  void CheckNotConnected() const;
  void CheckActive() const;
  void CheckInactive() const { CheckNotConnected(); }
  void ValidateName(const std::string& name);
  // A cipher other than none needs a password.
  void CheckCryptoSettings() const;
  // A new engine session with this component's settings; nullptr for a database that is not local.
  std::unique_ptr<TACRLocalSession> CreateHandle() const;
  void FreeHandle();

  std::string DatabaseName_;
  std::string DatabaseFileName_;
  std::u16string DatabaseFileNameUnicode_;
  std::string SessionName_;
  bool InMemory_ = false;
  bool KeepConnection_ = true;
  bool Borrowed = false;
  int32_t RefCount_ = 0;
  TACRSession* Session_ = nullptr;
  TACRLocalSession* Handle_ = nullptr;
  std::unique_ptr<TACRLocalSession> OwnHandle;
  std::vector<TACRDataSet*> DataSets_;
};

}  // namespace acr
