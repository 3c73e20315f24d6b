// What a power loss can leave of a run of file operations. RecordingIO sits under the database
// file and its journal and records every creation, write, size change, sync, deletion and
// folder sync; PowerLossImages then builds, for a cut after any recorded operation, the files
// a disk may hold: synced bytes stay, each 512-byte sector written since its file's last sync
// is kept or lost, an unsynced size change is kept or lost, and (in the second folder model)
// a creation or deletion since the folder's last sync is kept or lost.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "StorageTestUtil.h"
#include "engine/storage/ACRFileIO.h"

namespace acr::test {

struct FileOp {
  enum Kind { kCreate, kWrite, kTruncate, kSync, kUnlink, kSyncDir } Kind;
  std::string Path;
  int64_t Offset = 0;  // write offset, or the new size of a truncate
  Bytes Data = {};
};

class RecordingIO : public TACRFileIO {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    struct stat st;
    const bool existed = ::stat(path.c_str(), &st) == 0;
    const int fd = TACRFileIO::Open(path, flags, mode);
    std::lock_guard<std::mutex> g(m_);
    if (fd >= 0) {
      paths_[fd] = path;
      if (!existed) ops_.push_back({FileOp::kCreate, path});
    }
    return fd;
  }
  int Close(int fd) override {
    {
      std::lock_guard<std::mutex> g(m_);
      paths_.erase(fd);
    }
    return TACRFileIO::Close(fd);
  }
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) override {
    const ssize_t n = TACRFileIO::PWrite(fd, buffer, count, offset);
    if (n > 0) {
      const auto* p = static_cast<const uint8_t*>(buffer);
      Add({FileOp::kWrite, PathOf(fd), offset, Bytes(p, p + n)});
    }
    return n;
  }
  int Truncate(int fd, off_t size) override {
    const int rc = TACRFileIO::Truncate(fd, size);
    if (rc == 0) Add({FileOp::kTruncate, PathOf(fd), size});
    return rc;
  }
  int Sync(int fd) override {
    const int rc = TACRFileIO::Sync(fd);
    if (rc == 0) Add({FileOp::kSync, PathOf(fd)});
    return rc;
  }
  int StartWriteBack(int) override {
    std::lock_guard<std::mutex> g(m_);
    ++write_backs_;  // changes nothing a power loss keeps
    return 0;
  }
  int Unlink(const std::string& path) override {
    const int rc = TACRFileIO::Unlink(path);
    if (rc == 0) Add({FileOp::kUnlink, path});
    return rc;
  }
  int SyncDirectory(const std::string& path) override {
    const int rc = TACRFileIO::SyncDirectory(path);
    if (rc == 0) Add({FileOp::kSyncDir, path});
    return rc;
  }

  // Operations recorded so far (the index of the next one).
  size_t Count() {
    std::lock_guard<std::mutex> g(m_);
    return ops_.size();
  }
  std::vector<FileOp> Ops() {
    std::lock_guard<std::mutex> g(m_);
    return ops_;
  }
  int WriteBacks() {
    std::lock_guard<std::mutex> g(m_);
    return write_backs_;
  }

 private:
  std::string PathOf(int fd) {
    std::lock_guard<std::mutex> g(m_);
    const auto it = paths_.find(fd);
    return it == paths_.end() ? std::string() : it->second;
  }
  void Add(FileOp op) {
    std::lock_guard<std::mutex> g(m_);
    ops_.push_back(std::move(op));
  }

  std::mutex m_;
  std::map<int, std::string> paths_;
  std::vector<FileOp> ops_;
  int write_backs_ = 0;
};

// Installs a layer for the scope.
class ScopedFileIO {
 public:
  explicit ScopedFileIO(TACRFileIO& io) { SetFileIO(&io); }
  ~ScopedFileIO() { SetFileIO(nullptr); }
  ScopedFileIO(const ScopedFileIO&) = delete;
  ScopedFileIO& operator=(const ScopedFileIO&) = delete;
};

// Which unsynced sectors of a file survive: all, none, every other one (two ways), or a
// seeded random choice; and whether an unsynced size change survives.
struct SectorChoice {
  enum Mode { kNone, kAll, kEven, kOdd, kRandom } Mode;
  bool SizeKept;
  uint32_t Seed = 0;
};

// The short set of choices; the long set adds random ones.
inline std::vector<SectorChoice> SectorChoices(bool longRun) {
  std::vector<SectorChoice> c = {{SectorChoice::kNone, false}, {SectorChoice::kAll, true},
                                 {SectorChoice::kEven, true},  {SectorChoice::kOdd, false},
                                 {SectorChoice::kNone, true},  {SectorChoice::kAll, false}};
  if (longRun)
    for (uint32_t s = 1; s <= 6; ++s) c.push_back({SectorChoice::kRandom, s % 2 == 0, s});
  return c;
}

class PowerLossImages {
 public:
  static constexpr int64_t kSector = 512;
  // `initial`: the files as they were (and durably so) when recording began.
  PowerLossImages(std::map<std::string, Bytes> initial, std::vector<FileOp> ops)
      : initial_(std::move(initial)), ops_(std::move(ops)) {}

  size_t OpCount() const { return ops_.size(); }

  // The state of each file after the first `cut` operations: what a disk holds for it under
  // `choice` (per file, by path), with `dirLost` naming the files whose creation or deletion
  // since the last folder sync is lost. A missing file maps to nullopt.
  std::map<std::string, std::optional<Bytes>> Image(size_t cut, const std::map<std::string, SectorChoice>& choice,
                                                    const std::set<std::string>& dirLost) const {
    const Replay r = Run(cut);
    std::map<std::string, std::optional<Bytes>> out;
    for (const auto& [path, file] : r.Files) {
      const bool lost = dirLost.count(path) != 0;
      const std::optional<int> gen = lost ? file.GenAtDirSync : file.Gen;
      if (!gen) {
        out[path] = std::nullopt;
        continue;
      }
      const auto it = choice.find(path);
      const SectorChoice c = it == choice.end() ? SectorChoice{SectorChoice::kNone, false} : it->second;
      out[path] = Build(r.Gens[static_cast<size_t>(*gen)], c);
    }
    return out;
  }

  // Files whose creation or deletion after the cut's last folder sync may be lost.
  std::vector<std::string> DirPending(size_t cut) const {
    const Replay r = Run(cut);
    std::vector<std::string> v;
    for (const auto& [path, file] : r.Files)
      if (file.Gen != file.GenAtDirSync) v.push_back(path);
    return v;
  }

  // Whether the cut's files have writes or size changes not yet synced.
  bool HasUnsynced(size_t cut, const std::string& path) const {
    const Replay r = Run(cut);
    const auto it = r.Files.find(path);
    if (it == r.Files.end() || !it->second.Gen) return false;
    const Gen& g = r.Gens[static_cast<size_t>(*it->second.Gen)];
    return !g.Dirty.empty() || g.Current.size() != g.Durable.size();
  }

 private:
  // One life of a file between its creation and deletion.
  struct Gen {
    Bytes Durable, Current;
    std::set<int64_t> Dirty;  // sectors written or resized since the last sync
  };
  struct FileState {
    std::optional<int> Gen, GenAtDirSync;
  };
  struct Replay {
    std::vector<Gen> Gens;
    std::map<std::string, FileState> Files;
  };

  static void MarkDirty(Gen& g, int64_t from, int64_t to) {
    for (int64_t s = from / kSector; s * kSector < to; ++s) g.Dirty.insert(s);
  }

  // Cuts are mostly asked for in order: the replay goes on from the last one asked for.
  Replay Run(size_t cut) const {
    std::lock_guard<std::mutex> g(replay_mutex_);
    if (!replayed_ || replayed_->first > cut) {
      Replay r;
      for (const auto& [path, bytes] : initial_) {
        r.Gens.push_back({bytes, bytes, {}});
        const int g = static_cast<int>(r.Gens.size()) - 1;
        r.Files[path] = {g, g};
      }
      replayed_.emplace(0, std::move(r));
    }
    Replay& r = replayed_->second;
    for (size_t i = replayed_->first; i < cut && i < ops_.size(); ++i) {
      const FileOp& op = ops_[i];
      FileState& f = r.Files[op.Path];
      if (op.Kind == FileOp::kCreate) {
        r.Gens.push_back({});
        f.Gen = static_cast<int>(r.Gens.size()) - 1;
        continue;
      }
      if (op.Kind == FileOp::kUnlink) {
        f.Gen.reset();
        continue;
      }
      if (op.Kind == FileOp::kSyncDir) {
        for (auto& [p, s] : r.Files) s.GenAtDirSync = s.Gen;
        continue;
      }
      if (!f.Gen) continue;
      Gen& g = r.Gens[static_cast<size_t>(*f.Gen)];
      if (op.Kind == FileOp::kWrite) {
        const int64_t end = op.Offset + static_cast<int64_t>(op.Data.size());
        if (static_cast<int64_t>(g.Current.size()) < end) {
          MarkDirty(g, static_cast<int64_t>(g.Current.size()), end);
          g.Current.resize(static_cast<size_t>(end), 0);
        }
        std::copy(op.Data.begin(), op.Data.end(), g.Current.begin() + op.Offset);
        MarkDirty(g, op.Offset, end);
      } else if (op.Kind == FileOp::kTruncate) {
        const int64_t old = static_cast<int64_t>(g.Current.size());
        MarkDirty(g, std::min(old, op.Offset), std::max(old, op.Offset));
        g.Current.resize(static_cast<size_t>(op.Offset), 0);
      } else if (op.Kind == FileOp::kSync) {
        g.Durable = g.Current;
        g.Dirty.clear();
      }
    }
    replayed_->first = cut;
    return r;
  }

  static Bytes Build(const Gen& g, const SectorChoice& c) {
    std::set<int64_t> kept;
    std::mt19937 rng(c.Seed);
    int64_t index = 0;
    for (int64_t s : g.Dirty) {
      const bool keep = c.Mode == SectorChoice::kAll || (c.Mode == SectorChoice::kEven && index % 2 == 0) ||
                        (c.Mode == SectorChoice::kOdd && index % 2 == 1) ||
                        (c.Mode == SectorChoice::kRandom && rng() % 2 == 0);
      if (keep) kept.insert(s);
      ++index;
    }
    const size_t size = c.SizeKept ? g.Current.size() : g.Durable.size();
    Bytes out(size, 0);
    for (size_t from = 0; from < size; from += kSector) {
      const size_t to = std::min(size, from + kSector);
      const bool fromCurrent = kept.count(static_cast<int64_t>(from) / kSector) != 0;
      const Bytes& src = fromCurrent ? g.Current : g.Durable;
      if (from < src.size()) std::copy(src.begin() + from, src.begin() + std::min(to, src.size()), out.begin() + from);
    }
    return out;
  }

  std::map<std::string, Bytes> initial_;
  std::vector<FileOp> ops_;
  mutable std::mutex replay_mutex_;
  mutable std::optional<std::pair<size_t, Replay>> replayed_;
};

// A recorded run: the files before it, its operations, and after which operation each
// commit (numbered by the caller) was reported done.
struct PowerLossTrace {
  std::map<std::string, Bytes> Initial;
  std::vector<FileOp> Ops;
  std::vector<std::pair<size_t, uint64_t>> Reported;  // op count when commit n was reported
};

struct PowerLossVerdict {
  int64_t Images = 0, Failures = 0;
  std::string First;
  std::map<std::string, int64_t> Kinds;  // failures by the first word of their problem
};

// Checks every image of the trace (each cut, each sector choice of the database and its
// journal, each folder model) once: `check` opens the copy at the path it is given and
// returns its problem ("" when sound), knowing the last commit reported before the cut
// (`firstReported` before any). Prints the count and the kinds of failures.
inline PowerLossVerdict CheckPowerLossImages(
    const PowerLossTrace& t, const std::string& dbName, const std::string& imagePath, bool longRun,
    uint64_t firstReported, const std::function<std::string(const std::string&, uint64_t)>& check) {
  const PowerLossImages images(t.Initial, t.Ops);
  const std::string journalName = dbName + "-journal";
  const std::vector<SectorChoice> choices = SectorChoices(longRun);
  std::unordered_set<std::string> seen;
  PowerLossVerdict v;
  for (size_t cut = 0; cut <= images.OpCount(); ++cut) {
    uint64_t reported = firstReported;
    for (const auto& [at, n] : t.Reported)
      if (at <= cut) reported = n;
    const std::vector<std::string> pending = images.DirPending(cut);
    // Folder models: every creation and deletion durable at once, or each since the last
    // folder sync kept or lost.
    std::vector<std::set<std::string>> lostSets{{}};
    for (size_t mask = 1; mask < (size_t{1} << pending.size()); ++mask) {
      std::set<std::string> lost;
      for (size_t i = 0; i < pending.size(); ++i)
        if ((mask >> i) & 1) lost.insert(pending[i]);
      lostSets.push_back(lost);
    }
    for (const SectorChoice& dbChoice : choices) {
      for (const SectorChoice& jChoice : choices) {
        for (const auto& lost : lostSets) {
          auto files = images.Image(cut, {{dbName, dbChoice}, {journalName, jChoice}}, lost);
          const std::optional<Bytes>& db = files[dbName];
          const std::optional<Bytes>& journal = files[journalName];
          std::string key(db ? db->begin() : Bytes().begin(), db ? db->end() : Bytes().end());
          key += journal ? "|J|" + std::string(journal->begin(), journal->end()) : "|-|";
          key += std::to_string(reported);
          if (!seen.insert(key).second) continue;
          ++v.Images;
          // A database the run itself creates may be missing until something was reported.
          if (!db && reported == 0 && t.Initial.count(dbName) == 0) continue;
          std::string problem = "gone the database is gone";
          if (db) {
            WriteAll(imagePath, *db);
            std::filesystem::remove(imagePath + "-journal");
            if (journal) WriteAll(imagePath + "-journal", *journal);
            problem = check(imagePath, reported);
          }
          if (problem.empty()) continue;
          ++v.Kinds[problem.substr(0, problem.find(' '))];
          if (++v.Failures == 1)
            v.First = "cut " + std::to_string(cut) + " of " + std::to_string(images.OpCount()) + ": " + problem;
        }
      }
    }
  }
  std::printf("%lld power-loss images of %zu operations, %lld failed\n", static_cast<long long>(v.Images),
              t.Ops.size(), static_cast<long long>(v.Failures));
  for (const auto& [kind, count] : v.Kinds) std::printf("  %s %lld\n", kind.c_str(), static_cast<long long>(count));
  return v;
}

inline bool PowerLossLongRun() {
  const char* v = std::getenv("QUELLIN_POWERLOSS_LONG");
  return v != nullptr && *v != '\0' && *v != '0';
}

}  // namespace acr::test
