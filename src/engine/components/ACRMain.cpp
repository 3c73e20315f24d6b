/*
 * Builds the process-wide state on first use under one re-entrant lock and takes it down in a
 * fixed order. Sessions, DefaultSession, AddToDataSetList and DataSetList go through State() and
 * so can start it, while SessionsIfStarted and RemoveFromDataSetList only look at what is there.
 * The engine-wide handle lives apart from that state, under a lock of its own: the default session
 * calls InitEngine when it starts and DoneEngine when it stops.
 */
#include "engine/components/ACRMain.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/components/ACRDatabaseDataRegistry.h"
#include "engine/components/ACRSession.h"
#include "engine/foundation/ACRExcept.h"

namespace acr {

namespace {

struct EngineState {
  std::mutex DataSetsSync;
  std::vector<TACRDataSet*> DataSets;
  std::unique_ptr<TACRSessionList> SessionList;
  std::unique_ptr<TACRSession> Default;
};

// Guards starting and finishing the state; re-entrant because the default
// session joins the session list while the state is being made.
std::recursive_mutex& StateSync() {
  static std::recursive_mutex sync;
  return sync;
}

// Never freed by the exit of the process: FinalizeEngine does that in order.
EngineState* TheState = nullptr;

EngineState& State() {
  std::lock_guard lock(StateSync());
  if (TheState != nullptr) return *TheState;
  // Set before the rest is built: the TACRSession constructor and SetSessionName call Sessions(),
  // which comes back here on the same thread and must find the pointer set, or it would begin a
  // second state.
  TheState = new EngineState;
  InitDatabaseDataRegistry();
  TheState->SessionList = std::make_unique<TACRSessionList>();
  TheState->Default = std::make_unique<TACRSession>();
  TheState->Default->SetSessionName("Default");
  return *TheState;
}

std::mutex& HandleSync() {
  static std::mutex sync;
  return sync;
}
bool Initialized = false;
std::unique_ptr<TACRSessionComponentManager> EngineHandle;
std::atomic<TACRSessionComponentManager*> CurrentHandle{nullptr};

}  // namespace

TACRSessionList& Sessions() { return *State().SessionList; }

TACRSession& DefaultSession() {
  EngineState& s = State();
  return *s.Default;
}

TACRSessionList* SessionsIfStarted() {
  std::lock_guard lock(StateSync());
  return TheState != nullptr ? TheState->SessionList.get() : nullptr;
}

void FinalizeEngine() {
  std::lock_guard lock(StateSync());
  if (TheState == nullptr) return;
  TheState->SessionList->CloseAll();
  // Goes before the list, because the session's destructor still takes itself out of that list
  // through SessionsIfStarted().
  TheState->Default.reset();
  TheState->SessionList.reset();
  FinalizeDatabaseDataRegistry();
  delete TheState;
  TheState = nullptr;
}

bool EngineInitialized() {
  std::lock_guard lock(HandleSync());
  return Initialized;
}

void InitEngine() {
  std::lock_guard lock(HandleSync());
  if (Initialized) return;
  Initialized = true;
  EngineHandle = std::make_unique<TACRSessionComponentManager>();
  CurrentHandle = EngineHandle.get();
}

void DoneEngine() {
  std::lock_guard lock(HandleSync());
  if (!Initialized) return;
  Initialized = false;
  // Cleared before the handle is freed, so that CurrentHandle is not left pointing at a freed
  // object.
  CurrentHandle = nullptr;
  EngineHandle.reset();
}

TACRSessionComponentManager* GetCurrentSessionHandle() {
  if (!EngineInitialized()) RaiseACR(20007);
  return CurrentHandle;
}

void SetCurrentSessionHandle(TACRSessionComponentManager* handle) { CurrentHandle = handle; }

std::unique_ptr<TACRSessionComponentManager> StartSessionHandle() {
  return std::make_unique<TACRSessionComponentManager>();
}

void AddToDataSetList(TACRDataSet& dataSet) {
  EngineState& s = State();
  std::lock_guard lock(s.DataSetsSync);
  s.DataSets.push_back(&dataSet);
}

void RemoveFromDataSetList(TACRDataSet& dataSet) {
  std::lock_guard lock(StateSync());
  // A dataset that goes after FinalizeEngine has no list to leave; calling State() here would
  // start everything again.
  if (TheState == nullptr) return;
  std::lock_guard listLock(TheState->DataSetsSync);
  auto& list = TheState->DataSets;
  list.erase(std::remove(list.begin(), list.end(), &dataSet), list.end());
}

std::vector<TACRDataSet*> DataSetList() {
  EngineState& s = State();
  std::lock_guard lock(s.DataSetsSync);
  return s.DataSets;
}

}  // namespace acr
