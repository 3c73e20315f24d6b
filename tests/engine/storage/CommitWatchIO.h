// A layer under the database file and its journal for child processes of the crash tests: it
// notes the file calls one word each and can stop the process at a named point of a commit, so
// that the parent can kill it there. A parent reads the words with JournalSyncedBeforeFileChanges.
#pragma once

#include <climits>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "engine/storage/ACRFileIO.h"

namespace acr::test {

// Notes the file calls and stops the process at a named point of a commit, so the parent can
// kill it there. A commit's points are told apart by the order of its calls: its journal's
// records are written and synced, then the file is written and synced, then the journal's header
// is cleared or marked (an 8-byte write). The autoincrement draw's write into the file before a
// commit comes with no journal sync and is passed over.
// Each noted call is the file ('d' the database, 'j' its journal) and the call ('W' write, 'T'
// size change, 'S' sync, 'U' deletion, 'D' folder sync).
class CommitWatchIO : public TACRFileIO {
 public:
  enum Point { kNone, kJournalSynced, kFileWriting, kFileSynced };
  void PauseOn(Point point, int unit) {
    point_ = point;
    at_ = unit;
    unit_ = 0;
    state_ = kIdle;
    records_ = false;
  }
  void Record() { recording_ = true; }
  // The call `calls` from now on (0: the next) of those noted, whatever its file, pauses;
  // `resumable`: until a line comes on the standard input, then the call is made.
  void PauseAtCall(int calls, bool resumable = false) {
    pause_call_ = calls;
    resumable_ = resumable;
  }
  std::string TakeOps() {
    std::string s = ops_.empty() ? "none" : ops_.substr(1);
    ops_.clear();
    return s;
  }
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) override {
    Step(FileOf(fd), 'W', count);
    return TACRFileIO::PWrite(fd, buffer, count, offset);
  }
  int Truncate(int fd, off_t size) override {
    Step(FileOf(fd), 'T', 0);
    return TACRFileIO::Truncate(fd, size);
  }
  int Sync(int fd) override {
    Step(FileOf(fd), 'S', 0);
    return TACRFileIO::Sync(fd);
  }
  int SyncDirectory(const std::string& path) override {
    Step(FileOfPath(path), 'D', 0);
    return TACRFileIO::SyncDirectory(path);
  }
  int Unlink(const std::string& path) override {
    Step(FileOfPath(path), 'U', 0);
    return TACRFileIO::Unlink(path);
  }

 private:
  enum State { kIdle, kJournalDurable, kFileDurable };
  static char FileOfPath(std::string path) {
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    const std::string journal = "-journal";
    return path.size() > journal.size() && path.compare(path.size() - journal.size(), journal.size(), journal) == 0
               ? 'j'
               : 'd';
  }
  // Descriptors opened before this layer came are named by the system.
  static char FileOf(int fd) {
    char name[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name);
    return FileOfPath(n > 0 ? std::string(name, static_cast<size_t>(n)) : std::string());
  }
  void Step(char file, char call, size_t count) {
    if (pause_call_ >= 0 && pause_call_-- == 0) {
      if (resumable_) {
        std::cout << "paused" << std::endl;
        std::string line;
        std::getline(std::cin, line);
      } else {
        Pause();
      }
    }
    if (recording_) {
      ops_ += ' ';
      ops_ += file;
      ops_ += call;
    }
    if (file == 'j' && call == 'W') {
      if (state_ == kFileDurable) {
        if (point_ == kFileSynced && unit_ == at_) Pause();
        state_ = kIdle;
      } else if (count > 8) {
        records_ = true;
      }
    } else if (file == 'j' && call == 'S' && records_) {
      records_ = false;
      if (state_ == kIdle) {
        state_ = kJournalDurable;
        ++unit_;
        file_changes_ = 0;
      }
    } else if (file == 'd' && (call == 'W' || call == 'T') && state_ == kJournalDurable) {
      if (unit_ == at_ && ((point_ == kJournalSynced && file_changes_ == 0) || (point_ == kFileWriting && file_changes_ == 1)))
        Pause();
      ++file_changes_;
    } else if (file == 'd' && call == 'S' && state_ == kJournalDurable) {
      state_ = kFileDurable;
    }
  }
  static void Pause() {
    std::cout << "paused" << std::endl;
    for (;;) ::pause();
  }
  Point point_ = kNone;
  int at_ = 0, unit_ = 0, file_changes_ = 0;
  State state_ = kIdle;
  bool records_ = false;
  bool recording_ = false;
  int pause_call_ = -1;
  bool resumable_ = false;
  std::string ops_;
};

// The first call among `ops` (as CommitWatchIO notes them) that writes the database, cuts it,
// or deletes the journal must come after a sync of the journal; "" when it does.
inline std::string JournalSyncedBeforeFileChanges(const std::string& ops) {
  std::istringstream in(ops);
  bool synced = false;
  for (std::string op; in >> op;) {
    if (op == "jS") synced = true;
    if (op == "dW" || op == "dT" || op == "jU") return synced ? "" : op + " before the journal's sync in: " + ops;
  }
  return "no change of the file in: " + ops;
}

}  // namespace acr::test
