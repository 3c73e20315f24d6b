// A database with its system files and tables made of their four files, for the tests and the
// lockprobe child; and a lock wait whose clock tests move by hand.
#pragma once

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <string>

#include "StorageFixture.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/storage/ACRSystemDirectory.h"
#include "engine/storage/ACRTableFiles.h"
#include "engine/storage/ACRTableListFile.h"
#include "engine/storage/ACRTableLocksFile.h"

namespace acr::test {

// A clock that moves only when slept on; each sleep may run a step of the test.
class ManualWait : public TACRLockWait {
 public:
  int64_t NowMs() override { return now; }
  void Sleep(int32_t ms) override {
    shortest = std::min(shortest, ms);
    now += ms;
    ++sleeps;
    if (onSleep) onSleep(sleeps);
  }
  int64_t now = 1000;
  int sleeps = 0;
  int32_t shortest = INT32_MAX;  // no wait may spin: tests expect at least 1
  std::function<void(int)> onSleep;
};

// A real wait whose clock runs a minute ahead per sleep, so that long waits end at once.
class FastClockWait : public TACRLockWait {
 public:
  int64_t NowMs() override { return now_ += 1; }
  void Sleep(int32_t ms) override {
    DefaultLockWait().Sleep(1);
    now_ += 60000 + ms;
  }

 private:
  int64_t now_ = 0;
};

// Creates the system files of a new database (session limit maxSessions) and commits them.
inline void CreateSystemFilesCommitted(TACRDiskPageManager& pm, int32_t maxSessions) {
  CreateSystemFiles(pm, maxSessions);
  pm.CommitSessionPages(kSystemSessionID, true);
}

// A table's four files and its table-list entry, committed.
inline TACRTableListEntry CreateTableFiles(TACRDiskPageManager& pm, TACRTableListFile& list, const std::string& name,
                                           int32_t maxSessions) {
  TACRTableListEntry e;
  e.TableName = name;
  e.TableID = list.GetNextTableID();
  TACRTableMetadataFile meta(pm);
  e.MetadataFirstPageNo = meta.CreateFile(kSystemSessionID, e.TableID);
  TACRMemoryStream stream;
  const std::string definition = "fields of " + name;
  stream.Write(definition.data(), static_cast<int32_t>(definition.size()));
  meta.SaveFromStream(kSystemSessionID, e.MetadataFirstPageNo, e.TableID, stream);
  TACRTableMostUpdatedFile mostUpdated(pm, {});
  e.MostUpdatedFirstPageNo = mostUpdated.CreateFile(kSystemSessionID, e.TableID);
  TACRTablePFSMapFile pfs(pm, {});
  e.PFSMapFirstPageNo = pfs.CreateFile(e.TableID);
  TACRTableLocksFile locks(pm, pm.LockParams);
  e.TableLocksFirstPageNo = locks.CreateFile(maxSessions, e.TableID);
  list.AddTable(e);
  pm.CommitSessionPages(kSystemSessionID, true);
  return e;
}

// The system files of an open database.
struct OpenSystemFiles {
  explicit OpenSystemFiles(TACRDiskPageManager& pm) : directory(pm), sessions(pm, pm.LockParams), tables(pm) {
    directory.Load();
    sessions.OpenFile(directory.FindFile(kSystemFileSessions));
    tables.OpenFile(directory.FindFile(kSystemFileTableList));
  }
  TACRSystemDirectory directory;
  TACRActiveSessionsFile sessions;
  TACRTableListFile tables;
};

}  // namespace acr::test
