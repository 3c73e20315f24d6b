// An I/O layer that makes a chosen call fail: the n-th call (counted from 0) of the chosen
// kinds on files whose path ends with a chosen suffix answers -1 with the chosen error (and,
// for a dying disk, every such call after it too).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "engine/storage/ACRFileIO.h"

namespace acr::test {

class FaultIO : public TACRFileIO {
 public:
  enum Kind { kRead, kWrite, kTruncate, kSync, kSyncDir, kUnlink };

  FaultIO(std::set<Kind> kinds, int failAt, int err = EIO, std::string suffix = "", bool sticky = false)
      : kinds_(std::move(kinds)), fail_at_(failAt), err_(err), suffix_(std::move(suffix)), sticky_(sticky) {}

  // Matching calls seen so far, and whether the chosen one failed.
  int Calls() const { return calls_; }
  bool Failed() const { return failed_; }

  int Open(const std::string& path, int flags, mode_t mode) override {
    const int fd = TACRFileIO::Open(path, flags, mode);
    if (fd >= 0 && fd < kMaxFd) paths_[fd] = path;
    return fd;
  }
  int Close(int fd) override {
    if (fd >= 0 && fd < kMaxFd) paths_[fd].clear();
    return TACRFileIO::Close(fd);
  }
  ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
    if (Hit(kRead, PathOf(fd))) return -1;
    return TACRFileIO::PRead(fd, buffer, count, offset);
  }
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) override {
    if (Hit(kWrite, PathOf(fd))) return -1;
    return TACRFileIO::PWrite(fd, buffer, count, offset);
  }
  int Truncate(int fd, off_t size) override {
    if (Hit(kTruncate, PathOf(fd))) return -1;
    return TACRFileIO::Truncate(fd, size);
  }
  int Sync(int fd) override {
    if (Hit(kSync, PathOf(fd))) return -1;
    return TACRFileIO::Sync(fd);
  }
  int SyncDirectory(const std::string& path) override {
    if (Hit(kSyncDir, path)) return -1;
    return TACRFileIO::SyncDirectory(path);
  }
  int Unlink(const std::string& path) override {
    if (Hit(kUnlink, path)) return -1;
    return TACRFileIO::Unlink(path);
  }

 private:
  static constexpr int kMaxFd = 4096;
  // Files opened before the layer was installed are named by the system.
  std::string PathOf(int fd) const {
    if (fd >= 0 && fd < kMaxFd && !paths_[fd].empty()) return paths_[fd];
    char buf[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  bool Hit(Kind kind, const std::string& path) {
    if (kinds_.count(kind) == 0) return false;
    if (path.size() < suffix_.size() || path.compare(path.size() - suffix_.size(), suffix_.size(), suffix_) != 0)
      return false;
    const int call = calls_++;
    if (fail_at_ < 0 || call < fail_at_ || (call > fail_at_ && !sticky_)) return false;
    failed_ = true;
    errno = err_;
    return true;
  }

  std::set<Kind> kinds_;
  int fail_at_;
  int err_;
  std::string suffix_;
  bool sticky_;
  int calls_ = 0;
  bool failed_ = false;
  std::string paths_[kMaxFd];
};

}  // namespace acr::test
