// lockprobe: holds database file handles for a parent test and answers one line per command.
//   open <slot> <path> <x|s>      open a handle (exclusive or shared) -> ok | err <code>
//   create <slot> <path>          create the file exclusively        -> ok | err <code>
//   lock <slot> <offset> <x|s>    one byte                           -> yes | no
//   unlock <slot> <offset> <x|s>                                     -> yes | no
//   locked <slot> <offset>        is the byte locked by anyone       -> yes | no
//   close <slot>                                                     -> ok
// A database with its system files and table locks (one per process):
//   db <path> [fast | tellat <n>] open it shared; "fast": long waits end at once; "tellat":
//                                 the n-th sleep of the waits answers "waiting" and waits
//                                 for "go"                            -> ok | err <code>
//   connect                       take a session slot                -> <slot> | err <code>
//   hlock <r|w> / hunlock <r|w>   the header byte as its readers (r) or writers (w) take it
//                                                                    -> yes | no
//   stamp                         the change stamp as a read lock reads it -> <n> | err <code>
//   bump [part]                   the stamp's part (0 when not given) moved, as a commit or
//                                 the table list moves it             -> <n> | err <code>
//   free                          the free page count (the maps read)      -> <n> | err <code>
//   disconnect <slot>                                                -> ok | err <code>
//   tlock <session> <table> <IS|S|IRW|RW|X>                          -> yes | no | err <code>
//   tunlock <session> <table> <type>                                 -> yes | no | err <code>
//   rlock <session> <table> <page> <item>                            -> yes | no | err <code>
//   runlock <session> <table> <page> <item>                          -> yes | no | err <code>
//   rlocked <session> <table> <page> <item>                          -> yes | no | err <code>
//   release <session>                                                -> ok | err <code>
//   race <session> <table> <S|RW> <rounds> <marker>  takes the lock rounds times (asking
//       again when refused); RW writes '1' into the marker file, reads it back and writes
//       '0' while held, S (taken beside the session's own IS) reads it while held
//                                            -> the number of rounds S saw a '1' | ok
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "../diskdatabase/TellingWait.h"
#include "SystemFilesFixture.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDatabaseFile.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRTableLocksManager.h"

namespace {

struct Database {
  acr::test::FastClockWait fastWait;
  std::unique_ptr<acr::test::TellingWait> tellingWait;
  std::unique_ptr<acr::TACRDiskPageManager> pm;
  std::unique_ptr<acr::test::OpenSystemFiles> files;
  std::unique_ptr<acr::TACRTableLocksManager> locks;
};

uint8_t LockType(const std::string& name) {
  static const char* const kNames[] = {"IS", "S", "IRW", "RW", "4", "X"};
  for (uint8_t t = 0; t < 6; ++t)
    if (name == kNames[t]) return t;
  return 4;
}

std::string YesNo(bool b) { return b ? "yes" : "no"; }

std::string DatabaseCommand(Database& db, const std::string& cmd, std::istringstream& in) {
  if (cmd == "db") {
    std::string path, wait;
    int64_t at = 0;
    in >> path >> wait >> at;
    db.pm = acr::test::OpenDb(path);
    if (wait == "fast") db.pm->Wait = &db.fastWait;
    if (wait == "tellat") {
      db.tellingWait = std::make_unique<acr::test::TellingWait>(at);
      db.pm->Wait = db.tellingWait.get();
    }
    db.files = std::make_unique<acr::test::OpenSystemFiles>(*db.pm);
    db.locks = std::make_unique<acr::TACRTableLocksManager>(*db.pm);
    return "ok";
  }
  if (!db.locks) return "nodb";
  if (cmd == "connect") return std::to_string(db.files->sessions.ConnectSession());
  if (cmd == "hlock" || cmd == "hunlock") {
    std::string mode;
    in >> mode;
    return YesNo(cmd == "hlock" ? db.pm->LockHeaderByte(mode == "w") : db.pm->UnlockHeaderByte(mode == "w"));
  }
  if (cmd == "stamp") return std::to_string(db.pm->GetChangeStamp());
  if (cmd == "bump") {
    int part = 0;
    in >> part;
    return std::to_string(db.pm->IncrementChangeStamp(static_cast<uint8_t>(part)));
  }
  if (cmd == "free") return std::to_string(db.pm->FreeSpaceManager()->GetFreePageCount());
  int32_t session = 0;
  in >> session;
  if (cmd == "disconnect") {
    db.files->sessions.DisconnectSession(session);
    return "ok";
  }
  if (cmd == "release") {
    db.locks->ReleaseSessionLocks(session);
    return "ok";
  }
  std::string table, type;
  in >> table;
  acr::TACRTableListEntry entry;
  if (!db.files->tables.GetTableEntry(table, entry)) return "notable";
  if (cmd == "tlock" || cmd == "tunlock") {
    in >> type;
    return YesNo(cmd == "tlock" ? db.locks->LockTable(entry, table, session, LockType(type), nullptr)
                                : db.locks->UnlockTable(table, session, LockType(type), nullptr, false));
  }
  if (cmd == "race") {
    std::string marker;
    int32_t rounds = 0;
    in >> type >> rounds >> marker;
    const uint8_t t = LockType(type);
    const int fd = ::open(marker.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return "nomarker";
    // "IS" is taken under the locks file's mutex, which the racing writer holds now and then;
    // on the fast clock a wait for it ends at once, so it is asked again like the race's locks.
    if (t == acr::kLockS)
      while (!db.locks->LockTable(entry, table, session, acr::kLockIS, nullptr)) {
      }
    int32_t seen = 0;
    char byte = 0;
    for (int32_t r = 0; r < rounds; ++r) {
      while (!db.locks->LockTable(entry, table, session, t, nullptr)) {
      }
      if (t == acr::kLockS) {
        if (::pread(fd, &byte, 1, 0) == 1 && byte == '1') ++seen;
      } else {
        byte = '1';
        if (::pwrite(fd, &byte, 1, 0) != 1) return "nowrite";
        for (int k = 0; k < 3; ++k)
          if (::pread(fd, &byte, 1, 0) != 1) return "noread";
        byte = '0';
        if (::pwrite(fd, &byte, 1, 0) != 1) return "nowrite";
      }
      db.locks->UnlockTable(table, session, t, nullptr, false);
    }
    if (t == acr::kLockS) db.locks->UnlockTable(table, session, acr::kLockIS, nullptr, false);
    ::close(fd);
    return t == acr::kLockS ? std::to_string(seen) : "ok";
  }
  acr::TACRRecordID id;
  in >> id.PageNo >> id.PageItemNo;
  if (cmd == "rlock") return YesNo(db.locks->LockRecord(table, session, id));
  if (cmd == "runlock") return YesNo(db.locks->UnlockRecord(table, session, id));
  if (cmd == "rlocked") return YesNo(db.locks->IsRecordLocked(table, session, id));
  return "unknown";
}

}  // namespace

int main() {
  std::unique_ptr<acr::TACRDatabaseFile> slots[4];
  Database db;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, path, mode;
    in >> cmd;
    if (cmd.empty()) continue;  // the rest of a "go" line a waiting lock read
    std::string answer;
    if (cmd != "open" && cmd != "create" && cmd != "lock" && cmd != "unlock" && cmd != "locked" && cmd != "close") {
      try {
        answer = DatabaseCommand(db, cmd, in);
      } catch (const acr::EACRException& e) {
        answer = "err " + std::to_string(e.NativeError());
      }
      std::cout << answer << std::endl;
      continue;
    }
    int slot = 0;
    long long offset = 0;
    in >> slot;
    if (slot < 0 || slot > 3) slot = 0;
    auto& f = slots[slot];
    if (!f && cmd != "open" && cmd != "create") {
      std::cout << "noopen" << std::endl;
      continue;
    }
    try {
      if (cmd == "open" || cmd == "create") {
        in >> path >> mode;
        f = std::make_unique<acr::TACRDatabaseFile>();
        if (cmd == "create") {
          f->CreateFile(path, u"");
        } else {
          uint8_t access = acr::kAccessReadWrite;
          uint8_t share = mode == "x" ? acr::kShareExclusive : acr::kShareShared;
          f->OpenFile(path, u"", access, share);
        }
        answer = "ok";
      } else if (cmd == "lock" || cmd == "unlock") {
        in >> offset >> mode;
        const bool ok = cmd == "lock" ? f->LockByte(1, mode == "x", offset) : f->UnlockByte(1, mode == "x", offset);
        answer = ok ? "yes" : "no";
      } else if (cmd == "locked") {
        in >> offset;
        answer = f->IsByteLocked(offset) ? "yes" : "no";
      } else {
        f.reset();
        answer = "ok";
      }
    } catch (const acr::EACRException& e) {
      if (cmd == "open" || cmd == "create") f.reset();
      answer = "err " + std::to_string(e.NativeError());
    }
    std::cout << answer << std::endl;
  }
  return 0;
}
