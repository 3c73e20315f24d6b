// Child of the disk record tests: one session with a cursor on the table "Counter" (ID
// autoincrement, Owner, Value), driven over its pipes one command a line:
//   "open <file>"            -> "ok"
//   "count"                  -> the record count through the table
//   "rows"                   -> under one read lock, the record count and every record in
//                               physical order: "<count>: <ID>,<Owner>,<Value> ..."
//   "beginread" / "endread"  -> "ok"
//   "look <owner>"           -> under one read lock, the count and every record: the number of
//                               the owner's rows, or "bad <what>" when the count and the records
//                               do not agree or the owner's Values are not 1, 2, ... in order
//   "insert <owner> <n>"     -> n rows of the owner with Value 0; "ok"
//   "drop <owner>"           -> every row of the owner deleted; "ok <rows deleted>"
//   "mix <owner> <n> <seed>" -> n mixed steps; "done <rows> <sum> <bumps>": the owner's live
//                               rows, the sum of their values, and how often it raised the
//                               Value of the shared row (the one of owner 0)
//   "fill <owner> <n>"       -> rows of the owner with Value 1..n, "c <k>" after each commit
//   "keepfill <owner> <first> <last>" -> rows with Value first..last, "c <k>" after each
//                               commit, each insert asked again while it is refused a lock
//                               (readers of other processes may hold the table at every try)
//   "memo <bytes>"           -> "ok"; rows that "fill" inserts from now on carry a memo of that
//                               size in the table's fourth field (RowMemo)
//   "pauseat <k>"            -> "ok"; the k-th write, size change, sync or deletion from now on
//                               answers "paused" and never returns (the parent kills)
//   "pauseon <point> <k>"    -> "ok"; the k-th commit from now on (a unit whose journal records
//                               are synced) answers "paused" and never returns at its point:
//                               "journalsynced" (before the file's first write or size change),
//                               "filewriting" (before its second one, the first done),
//                               "filesynced" (the file synced, before the journal's clear or mark)
//   "record"                 -> "ok"; file calls are noted from now on (give it before "open")
//   "ops"                    -> the calls noted since the last "ops", one word each: the file
//                               ('d' the database, 'j' its journal) and the call ('W' write,
//                               'T' size change, 'S' sync, 'U' deletion, 'D' folder sync)
//   "bump"                   -> the first row's Value raised by one under its record lock; "ok"
//   "tellwait"               -> "ok"; the first wait for a lock from now on answers "waiting"
//                               and goes on only once the parent sends "go" (it kills the
//                               holder first); that wait's clock counts only its own sleeps
//   "lockfirst" / "unlockfirst" -> the record lock of an edit on the first record; "ok"
//   "holdmutex" / "freemutex" -> the mutex byte of the table's locks file taken / let go;
//                               "ok" (while held, no other process decides a lock of the table)
//   "quit"
// A failure answers "error <code>". Lock refusals inside "mix" are retried: the other
// process holds the table, or the journal for its commit, for a moment.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../cursorbase/StubCursor.h"
#include "../sessionbases/StubSession.h"
#include "../storage/CommitWatchIO.h"
#include "RowMemo.h"
#include "TellingWait.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDiskDatabaseData.h"
#include "engine/storage/ACRDiskTableData.h"
#include "engine/storage/ACRFileIO.h"
#include "engine/tables/ACRRecordBuffer.h"

namespace {

using namespace acr;

bool IsLockRefusal(int32_t code) {
  switch (code) {
    case 10533:
    case 10550:
    case 10558:
    case 10561:
    case 10562:
    case 10583:
    case 10589:
    case 10591:
    case 11699:
    case 11281:
    case 10593:
    case 10552:
    case 11287:  // the journal, which a commit of the other process holds
      return true;
    default:
      return false;
  }
}

// Runs `step` until it is not refused for a lock.
template <typename F>
void Retrying(F step) {
  for (;;) {
    try {
      step();
      return;
    } catch (const EACRException& e) {
      if (!IsLockRefusal(e.NativeError())) throw;
    }
  }
}

struct Child {
  TACRDiskDatabaseData db;
  test::StubSession session;
  test::StubCursor cursor;
  std::shared_ptr<TACRDiskTableData> table;
  std::vector<uint8_t> buffer;
  size_t memo = 0;  // the size of the memo a filled row carries

  void Open(const std::string& path) {
    session.ConnectParams.DatabaseFileName = path;
    session.ConnectParams.LockParams = {200, 1};
    db.ConnectSession(session);
    cursor.TableName = "Counter";
    cursor.Session = &session;
    table = std::static_pointer_cast<TACRDiskTableData>(db.CreateTableData(cursor));
    table->OpenCursor(cursor);
    buffer.assign(static_cast<size_t>(table->GetRecordSize()), 0);
    cursor.CurrentRecordBuffer = buffer.data();
  }
  void Close() {
    if (!table) return;
    cursor.CurrentRecordBuffer = nullptr;
    table->CloseCursor(cursor);
    db.RemoveTableData(table.get());
    table.reset();
    db.DisconnectSession(session);
  }
  void Set(int32_t owner, int32_t value) {
    const TACRFieldDefs& f = table->GetFieldDefs();
    SetFieldData(1, f, &owner, buffer.data());
    SetFieldData(2, f, &value, buffer.data());
  }
  int32_t Value() {
    int32_t v = 0;
    GetFieldData(2, table->GetFieldDefs(), &v, buffer.data());
    return v;
  }
  TACRRecordID Insert(int32_t owner, int32_t value, size_t memoSize = 0) {
    table->FreeRecordBlobs(buffer.data());
    std::fill(buffer.begin(), buffer.end(), 0);
    table->SetDefaultValues(&cursor, buffer.data(), true);
    Set(owner, value);
    // A table with a memo gets it set, NULL when empty: a zero-filled slot names no item.
    const std::string text = test::RowMemo(owner, value, memoSize);
    if (!table->SetBlobBytes(cursor, 3, text.data(), static_cast<int64_t>(text.size()), false) &&
        memoSize > 0)
      RaiseACR(10420);
    table->InsertRecord(cursor);
    table->FreeRecordBlobs(buffer.data());
    return cursor.CurrentRecordID;
  }
  bool Read(const TACRRecordID& id) {
    TACRRecordReadRequest r;
    r.GetMode = rgmCurrent;
    r.RecordID = id;
    r.Buffer = buffer.data();
    table->GetRecord(cursor, r);
    return r.Status == rrsRead;
  }
  // The count and the records as one read sees them.
  std::string Rows() {
    std::string out;
    table->BeginRead(session.SessionID);
    try {
      out = std::to_string(table->GetRecordCount(cursor, true)) + ":";
      TACRRecordReadRequest r;
      r.GetMode = rgmNext;
      r.BOF = 1;
      r.Buffer = buffer.data();
      const TACRFieldDefs& f = table->GetFieldDefs();
      for (;;) {
        table->GetRecord(cursor, r);
        if (r.Status != rrsRead) break;
        int32_t v[3] = {};
        for (int32_t k = 0; k < 3; ++k) GetFieldData(k, f, &v[k], buffer.data());
        out += " " + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]);
        r.BOF = 0;
      }
    } catch (...) {
      table->EndRead(session.SessionID);
      throw;
    }
    table->EndRead(session.SessionID);
    return out;
  }
  // See "look".
  std::string Look(int32_t owner) {
    const TACRFieldDefs& f = table->GetFieldDefs();
    int64_t count = 0, rows = 0;
    int32_t mine = 0;
    bool ordered = true;
    Retrying([&] {
      count = rows = mine = 0;
      ordered = true;
      table->BeginRead(session.SessionID);
      try {
        count = table->GetRecordCount(cursor, true);
        TACRRecordReadRequest r;
        r.GetMode = rgmNext;
        r.BOF = 1;
        r.Buffer = buffer.data();
        for (table->GetRecord(cursor, r); r.Status == rrsRead; table->GetRecord(cursor, r)) {
          r.BOF = 0;
          ++rows;
          int32_t o = 0, v = 0;
          GetFieldData(1, f, &o, buffer.data());
          GetFieldData(2, f, &v, buffer.data());
          if (o == owner && v != ++mine) ordered = false;
        }
      } catch (...) {
        table->EndRead(session.SessionID);
        throw;
      }
      table->EndRead(session.SessionID);
    });
    if (count == rows && ordered) return std::to_string(mine);
    return "bad count " + std::to_string(count) + ", rows " + std::to_string(rows) + ", owner's " +
           std::to_string(mine) + (ordered ? "" : " out of order");
  }
  // Deletes every row of the owner; how many there were.
  int32_t Drop(int32_t owner) {
    std::vector<TACRRecordID> ids;
    TACRRecordReadRequest r;
    r.GetMode = rgmNext;
    r.BOF = 1;
    r.Buffer = buffer.data();
    for (;;) {
      table->GetRecord(cursor, r);
      if (r.Status != rrsRead) break;
      int32_t o = 0;
      GetFieldData(1, table->GetFieldDefs(), &o, buffer.data());
      if (o == owner) ids.push_back(r.RecordID);
      r.BOF = 0;
    }
    for (const TACRRecordID& id : ids) {
      cursor.CurrentRecordID = id;
      table->DeleteRecord(cursor);
    }
    return static_cast<int32_t>(ids.size());
  }
  TACRRecordID SharedRow() {
    TACRRecordReadRequest r;
    r.GetMode = rgmNext;
    r.BOF = 1;
    r.Buffer = buffer.data();
    table->GetRecord(cursor, r);
    return r.RecordID;  // the parent inserts the shared row first: it is the first one
  }
};

// Stops the process at the k-th call that changes a file, so the parent can kill it there.
class PauseIO : public TACRFileIO {
 public:
  explicit PauseIO(int at) : at_(at) {}
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) override {
    Step();
    return TACRFileIO::PWrite(fd, buffer, count, offset);
  }
  int Truncate(int fd, off_t size) override {
    Step();
    return TACRFileIO::Truncate(fd, size);
  }
  int Sync(int fd) override {
    Step();
    return TACRFileIO::Sync(fd);
  }
  int SyncDirectory(const std::string& path) override {
    Step();
    return TACRFileIO::SyncDirectory(path);
  }
  int Unlink(const std::string& path) override {
    Step();
    return TACRFileIO::Unlink(path);
  }

 private:
  void Step() {
    if (calls_++ != at_) return;
    std::cout << "paused" << std::endl;
    for (;;) ::pause();
  }
  int at_;
  int calls_ = 0;
};

}  // namespace

int main() {
  Child c;
  std::unique_ptr<PauseIO> pauseIO;
  std::unique_ptr<test::CommitWatchIO> watch;
  const auto watching = [&]() -> test::CommitWatchIO& {
    if (!watch) {
      watch = std::make_unique<test::CommitWatchIO>();
      SetFileIO(watch.get());
    }
    return *watch;
  };
  test::TellingWait tellingWait;
  std::string command;
  while (std::cin >> command) {
    if (command == "quit") break;
    try {
      if (command == "open") {
        std::string path;
        std::cin >> path;
        c.Open(path);
        std::cout << "ok" << std::endl;
      } else if (command == "pauseat") {
        int at = 0;
        std::cin >> at;
        pauseIO = std::make_unique<PauseIO>(at);
        SetFileIO(pauseIO.get());
        std::cout << "ok" << std::endl;
      } else if (command == "pauseon") {
        std::string point;
        int unit = 0;
        std::cin >> point >> unit;
        const test::CommitWatchIO::Point p = point == "journalsynced" ? test::CommitWatchIO::kJournalSynced
                                       : point == "filewriting" ? test::CommitWatchIO::kFileWriting
                                       : point == "filesynced"  ? test::CommitWatchIO::kFileSynced
                                                                : test::CommitWatchIO::kNone;
        if (p != test::CommitWatchIO::kNone) watching().PauseOn(p, unit);
        std::cout << (p != test::CommitWatchIO::kNone ? "ok" : "error 0") << std::endl;
      } else if (command == "record") {
        watching().Record();
        std::cout << "ok" << std::endl;
      } else if (command == "ops") {
        std::cout << watching().TakeOps() << std::endl;
      } else if (command == "memo") {
        std::cin >> c.memo;
        std::cout << "ok" << std::endl;
      } else if (command == "bump") {
        const TACRRecordID first = c.SharedRow();
        c.cursor.CurrentRecordID = first;
        c.table->LockRecord(c.cursor);
        if (!c.Read(first)) RaiseACR(10847, static_cast<int64_t>(first.PageNo));
        c.Set(1, c.Value() + 1);
        c.cursor.CurrentRecordID = first;
        c.table->UpdateRecord(c.cursor);
        std::cout << "ok" << std::endl;
      } else if (command == "tellwait") {
        c.db.DiskPageManager()->Wait = &tellingWait;
        std::cout << "ok" << std::endl;
      } else if (command == "count") {
        std::cout << c.table->GetRecordCount(c.cursor) << std::endl;
      } else if (command == "rows") {
        std::cout << c.Rows() << std::endl;
      } else if (command == "lockfirst" || command == "unlockfirst") {
        c.cursor.CurrentRecordID = c.SharedRow();
        if (command == "lockfirst")
          c.table->LockRecord(c.cursor);
        else
          c.table->UnlockRecord(c.cursor);
        std::cout << "ok" << std::endl;
      } else if (command == "holdmutex" || command == "freemutex") {
        TACRTableListEntry entry;
        if (!c.db.FindTableEntry("Counter", entry)) RaiseACR(10847, -1);
        TACRDiskPageManager& pm = *c.db.DiskPageManager();
        const bool done = command == "holdmutex" ? pm.LockPageByte(entry.TableLocksFirstPageNo, 0, true)
                                                 : pm.UnlockPageByte(entry.TableLocksFirstPageNo, 0, true);
        std::cout << (done ? "ok" : "error 0") << std::endl;
      } else if (command == "look") {
        int32_t owner = 0;
        std::cin >> owner;
        std::cout << c.Look(owner) << std::endl;
      } else if (command == "beginread") {
        c.table->BeginRead(c.session.SessionID);
        std::cout << "ok" << std::endl;
      } else if (command == "endread") {
        c.table->EndRead(c.session.SessionID);
        std::cout << "ok" << std::endl;
      } else if (command == "insert") {
        int32_t owner = 0, n = 0;
        std::cin >> owner >> n;
        for (int32_t k = 0; k < n; ++k) c.Insert(owner, 0);
        std::cout << "ok" << std::endl;
      } else if (command == "drop") {
        int32_t owner = 0;
        std::cin >> owner;
        std::cout << "ok " << c.Drop(owner) << std::endl;
      } else if (command == "fill" || command == "keepfill") {
        int32_t owner = 0, first = 1, n = 0;
        std::cin >> owner;
        if (command == "keepfill") std::cin >> first;
        std::cin >> n;
        for (int32_t k = first; k <= n; ++k) {
          if (command == "keepfill")
            Retrying([&] { c.Insert(owner, k, c.memo); });
          else
            c.Insert(owner, k, c.memo);
          std::cout << "c " << k << std::endl;
        }
      } else if (command == "mix") {
        int32_t owner = 0, n = 0;
        uint32_t seed = 0;
        std::cin >> owner >> n >> seed;
        std::mt19937 rng(seed);
        struct Row {
          TACRRecordID id;
          int32_t value;
        };
        std::vector<Row> rows;
        int64_t bumps = 0;
        TACRRecordID shared;
        Retrying([&] { shared = c.SharedRow(); });
        for (int32_t step = 0; step < n; ++step) {
          const uint32_t kind = rows.empty() ? 0 : rng() % 4;
          if (kind == 0) {
            Retrying([&] { rows.push_back({c.Insert(owner, 0), 0}); });
          } else if (kind == 1) {
            Row& row = rows[rng() % rows.size()];
            // An edit as a cursor makes it: record lock, then the update that ends it.
            Retrying([&] {
              c.cursor.CurrentRecordID = row.id;
              c.table->LockRecord(c.cursor);
            });
            Retrying([&] {
              c.Set(owner, row.value + 1);
              c.cursor.CurrentRecordID = row.id;
              c.table->UpdateRecord(c.cursor);
            });
            ++row.value;
          } else if (kind == 2) {
            const size_t at = rng() % rows.size();
            Retrying([&] {
              c.cursor.CurrentRecordID = rows[at].id;
              c.table->DeleteRecord(c.cursor);
            });
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
          } else {
            // Read-raise-write of the shared row under its record lock: a lost update shows
            // as a final value below the bumps both processes report.
            Retrying([&] {
              c.cursor.CurrentRecordID = shared;
              c.table->LockRecord(c.cursor);
            });
            try {
              Retrying([&] {
                if (!c.Read(shared)) RaiseACR(10847, static_cast<int64_t>(shared.PageNo));
              });
              const int32_t v = c.Value();
              Retrying([&] {
                c.Set(0, v + 1);
                c.cursor.CurrentRecordID = shared;
                c.table->UpdateRecord(c.cursor);
              });
            } catch (...) {
              c.table->UnlockRecord(c.cursor);
              throw;
            }
            ++bumps;
          }
        }
        int64_t sum = 0;
        for (const Row& r : rows) sum += r.value;
        std::cout << "done " << rows.size() << " " << sum << " " << bumps << std::endl;
      } else {
        std::cout << "error 0" << std::endl;
      }
    } catch (const EACRException& e) {
      std::cout << "error " << e.NativeError() << std::endl;
    }
  }
  c.Close();
  return 0;
}
