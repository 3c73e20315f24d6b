// What the transaction and database statements ask of the local engine: the
// query's session holds the transaction; databases are created and deleted
// through a database component of the default session.
#include <filesystem>

#include "engine/components/ACRDatabase.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/sql/ACRLocalDataSets.h"
#include "engine/sql/ACRRelationalAlgebra.h"

namespace acr {

void TACRLocalSQLComponents::StartTransaction() { SessionFor(Context.DatabaseName, Context.InMemory, false).StartTransaction(); }

void TACRLocalSQLComponents::Commit(bool flush) { SessionFor(Context.DatabaseName, Context.InMemory, false).Commit(flush); }

void TACRLocalSQLComponents::Rollback() { SessionFor(Context.DatabaseName, Context.InMemory, false).Rollback(); }

namespace {

void Place(TACRDatabase& component, const TACRSQLDatabaseSpec& database) {
  component.SetInMemory(database.InMemory);
  component.SetDatabaseName(database.Name);
  if (!database.FileName.empty()) component.SetDatabaseFileName(database.FileName);
}

}  // namespace

void TACRLocalSQLComponents::CreateDatabase(const TACRSQLDatabaseSpec& database) {
  std::error_code ec;
  // Creating writes a new file over whatever the path names: a database (perhaps open in
  // another process) or any other file would be lost.
  if (!database.InMemory &&
      std::filesystem::symlink_status(database.FileName, ec).type() != std::filesystem::file_type::not_found)
    throw EACRException::CreateFmt(11751, "Error - database file %s already exists.", {database.FileName});
  TACRDatabase component;
  Place(component, database);
  if (database.MaxSessionsCount > 0) component.Options.SetMaxSessionCount(database.MaxSessionsCount);
  if (database.PageSize > 0) component.Options.SetPageSize(database.PageSize);
  component.CreateDatabase();
}

void TACRLocalSQLComponents::DropDatabase(const TACRSQLDatabaseSpec& database) {
  if (database.InMemory) {
    // The statements' own connection to the database goes first; any other user keeps it.
    for (auto it = own_sessions_.begin(); it != own_sessions_.end(); ++it) {
      if (it->first.rfind("M:", 0) != 0 || !SameName(it->first.substr(2), database.Name)) continue;
      it->second->SetConnected(false);
      own_sessions_.erase(it);
      break;
    }
  }
  TACRDatabase component;
  Place(component, database);
  std::error_code ec;
  if (!database.InMemory && std::filesystem::exists(database.FileName, ec)) {
    // A path that names anything but a database of this engine is never deleted.
    TACRLocalSession probe;
    probe.DatabaseName = database.Name;
    probe.DatabaseFileName = database.FileName;
    bool ours = false;
    try {
      ours = std::filesystem::is_regular_file(database.FileName, ec) && probe.IsDatabaseFile(database.FileName);
    } catch (const EACRException&) {
      ours = false;
    }
    if (!ours) RaiseACR(11289, database.FileName);
  }
  component.DeleteDatabase();
}

}  // namespace acr
