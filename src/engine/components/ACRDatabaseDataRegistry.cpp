#include "engine/components/ACRDatabaseDataRegistry.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/ACRMemory.h"
#include "engine/storage/ACRDiskDatabaseData.h"
#include "engine/storage/ACRMemoryTableData.h"
#include "engine/storage/ACRTemporaryTableData.h"
#include "engine/tables/ACRBaseSession.h"
#include "platform/Utf16.h"

namespace acr {
namespace {

// The lock, and the databases that stay registered without a session: the in-memory and
// temporary ones.
// A disk database is known by its file name as wide text, so that no name of an in-memory
// or temporary database can stand for a file.
std::u16string WideFileName(const TACRBaseSession& session) {
  return session.DatabaseFileNameUnicode.empty() ? platform::Utf8ToUtf16(session.DatabaseFileName)
                                                 : session.DatabaseFileNameUnicode;
}

struct Registry {
  Registry() {
    // Made first so that they are still there when this registry lets its databases go at
    // exit: the memory manager their tables free into, and the table core's list of
    // database objects they leave.
    ACRMemoryManager();
    Seed();
  }
  void Seed() {
    auto has = [&](bool temporary) {
      return std::any_of(Kept.begin(), Kept.end(), [&](const auto& d) {
        return d->Temporary == temporary && d->DatabaseName == (temporary ? "TEMP" : "MEMORY");
      });
    };
    if (!has(false)) Keep(std::make_shared<TACRMemoryDatabaseData>());
    if (!has(true)) Keep(std::make_shared<TACRTemporaryDatabaseData>());
  }
  void Keep(std::shared_ptr<TACRDatabaseData> databaseData) {
    RegisterDatabaseData(databaseData);
    Kept.push_back(std::move(databaseData));
  }
  std::recursive_mutex Sync;
  std::vector<std::shared_ptr<TACRDatabaseData>> Kept;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

std::recursive_mutex& DatabaseDataRegistryLock() { return TheRegistry().Sync; }

void InitDatabaseDataRegistry() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Sync);
  r.Seed();
}

void FinalizeDatabaseDataRegistry() {
  Registry& r = TheRegistry();
  std::vector<std::shared_ptr<TACRDatabaseData>> going;
  {
    std::lock_guard lock(r.Sync);
    going.swap(r.Kept);
  }
  // Let go outside the lock: a database leaving the table core's list takes that list's lock.
  going.clear();
}

void ReleaseRegisteredDatabaseData(const TACRDatabaseData* databaseData) {
  Registry& r = TheRegistry();
  std::vector<std::shared_ptr<TACRDatabaseData>> going;
  {
    std::lock_guard lock(r.Sync);
    for (auto it = r.Kept.begin(); it != r.Kept.end();) {
      if (it->get() == databaseData) {
        going.push_back(std::move(*it));
        it = r.Kept.erase(it);
      } else {
        ++it;
      }
    }
  }
}

TACRConnectParams SessionConnectParams(const TACRBaseSession& session) {
  TACRConnectParams p;
  p.DatabaseFileName = session.DatabaseFileName;
  p.DatabaseFileNameWide = session.DatabaseFileNameUnicode;
  p.ReadOnly = session.ReadOnly ? 1 : 0;
  p.Exclusive = session.Exclusive ? 1 : 0;
  p.DeferDurability = session.DeferDurability ? 1 : 0;
  p.MaxSessionCount = session.MaxSessionCount;
  p.PageSize = session.PageSize;
  p.ExtentPageCount = session.ExtentPageCount;
  p.RandomSearchRetryCount = session.RandomSearchRetryCount;
  p.MaxSessionPages = session.MaxSessionPages;
  p.MaxCachedPages = session.MaxCachedPages;
  p.LockParams.RetryCount = session.RetryCount;
  p.LockParams.Delay = session.Delay;
  p.CryptoInfo = session.CryptoInfo;
  return p;
}

std::shared_ptr<TACRDatabaseData> FindSessionDatabaseData(const TACRBaseSession& session) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Sync);
  if (session.InMemory || session.Temporary)
    return FindDatabaseData(session.InMemory, session.Temporary, session.DatabaseName, u"");
  const std::u16string file = WideFileName(session);
  if (file.empty()) return nullptr;
  return FindDatabaseData(false, false, session.DatabaseFileName, file);
}

std::shared_ptr<TACRDatabaseData> CreateSessionDatabaseData(const TACRBaseSession& session) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Sync);
  if (session.InMemory) {
    auto memory = std::make_shared<TACRMemoryDatabaseData>();
    memory->DatabaseName = session.DatabaseFileName;
    r.Keep(memory);
    return memory;
  }
  auto disk = std::make_shared<TACRDiskDatabaseData>();
  const TACRConnectParams params = SessionConnectParams(session);
  disk->DatabaseName = session.DatabaseFileName;
  disk->FileName = WideFileName(session);
  disk->Params = params;
  disk->LockParams = params.LockParams;
  disk->MaxSessionCount = session.MaxSessionCount;
  disk->PageSize = session.PageSize;
  disk->ExtentPageCount = session.ExtentPageCount;
  disk->RandomSearchRetryCount = session.RandomSearchRetryCount;
  disk->CryptoInfo = session.CryptoInfo;
  RegisterDatabaseData(disk);
  return disk;
}

std::shared_ptr<TACRDatabaseData> FindOrCreateSessionDatabaseData(const TACRBaseSession& session) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Sync);
  if (auto found = FindSessionDatabaseData(session)) return found;
  return CreateSessionDatabaseData(session);
}

}  // namespace acr
