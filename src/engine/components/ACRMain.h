// The engine's process-wide state for the components: the list of live
// datasets, the registry's "MEMORY" and "TEMP" databases, the session list
// with its "Default" session, and the session handles. Everything starts on
// first use (in that order) and goes with FinalizeEngine, which the program
// calls once at exit. Safe for concurrent use: each list has its own lock.
#pragma once

#include <memory>
#include <vector>

namespace acr {

class TACRDataSet;
class TACRSession;
class TACRSessionList;

// A session handle: a token that a session holds while it is active. It
// carries no data.
class TACRSessionComponentManager {};

// The session list and the default session named "Default"; the engine's
// process-wide state starts on the first call.
TACRSessionList& Sessions();
TACRSession& DefaultSession();
// The session list when the state has started, else nullptr (a session that
// goes after FinalizeEngine has no list to leave).
TACRSessionList* SessionsIfStarted();
// Stops and frees the sessions (the default session too), lets go of the
// registry's in-memory and temporary databases and empties the dataset list.
// A later use starts everything again.
void FinalizeEngine();

// The engine-wide handle, which the default session uses.
bool EngineInitialized();
void InitEngine();
void DoneEngine();
// 20007 while the engine is not initialised.
TACRSessionComponentManager* GetCurrentSessionHandle();
void SetCurrentSessionHandle(TACRSessionComponentManager* handle);
std::unique_ptr<TACRSessionComponentManager> StartSessionHandle();

// The live datasets: each one joins when it is made and leaves when it goes.
void AddToDataSetList(TACRDataSet& dataSet);
void RemoveFromDataSetList(TACRDataSet& dataSet);
std::vector<TACRDataSet*> DataSetList();

}  // namespace acr
