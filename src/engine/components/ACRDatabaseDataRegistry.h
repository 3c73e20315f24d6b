// The process-wide registry of database objects as the sessions use it: the registry lock
// that orders finding, creating, connecting and disconnecting across sessions, the in-memory
// and temporary databases it keeps alive ("MEMORY" and "TEMP" from the start), and the
// lookups of a session's database object. A disk database object lives as long as a session
// or cursor holds it. Safe for concurrent use: the routines take the registry lock, which is
// re-entrant for the thread that holds it.
#pragma once

#include <memory>
#include <mutex>

#include "engine/tables/ACRConnectParams.h"

namespace acr {

class TACRBaseSession;
class TACRDatabaseData;

// The registry lock.
std::recursive_mutex& DatabaseDataRegistryLock();

// Makes the "MEMORY" and "TEMP" databases when they are not there (engine start-up; the
// lookups make them on first use too).
void InitDatabaseDataRegistry();
// Lets go of the in-memory and temporary databases the registry keeps (engine shut-down);
// one that a session still holds goes with that session.
void FinalizeDatabaseDataRegistry();

// The registered object of the session's database, or nullptr: in-memory and temporary
// databases by name, others by file.
std::shared_ptr<TACRDatabaseData> FindSessionDatabaseData(const TACRBaseSession& session);
// A new object for the session's database, registered: an in-memory database named by the
// session's file name for an in-memory session, else a disk database of that file with the
// session's options, locks and crypto settings. Nothing is opened or read yet. In-memory
// ones are kept by the registry.
std::shared_ptr<TACRDatabaseData> CreateSessionDatabaseData(const TACRBaseSession& session);
// Lets go of an in-memory or temporary database the registry keeps (one made for a single
// question, or a dropped in-memory database); it leaves the registry when its last holder
// lets go.
void ReleaseRegisteredDatabaseData(const TACRDatabaseData* databaseData);
// Find, else create, under one hold of the registry lock.
std::shared_ptr<TACRDatabaseData> FindOrCreateSessionDatabaseData(const TACRBaseSession& session);

// What a session's fields say about how to open its database file.
TACRConnectParams SessionConnectParams(const TACRBaseSession& session);

}  // namespace acr
