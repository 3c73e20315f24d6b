/*
 * Passes a database file's operations straight to the Linux calls, through virtual methods that a
 * replacement layer can override. FileIO picks the object to use: the one SetFileIO stored in an
 * atomic pointer, or the static default while that pointer is null. Outside SyncDirectory an
 * interrupted call is not retried, so EINTR reaches the caller.
 */
#include "engine/storage/ACRFileIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace acr {
namespace {

// Made before any code runs (no guard to test at every call: each read and write of a
// database file asks for the layer in use).
constinit TACRFileIO systemIO;
TACRFileIO& SystemIO() { return systemIO; }

}  // namespace

constinit std::atomic<TACRFileIO*> InstalledFileIOLayer{nullptr};

int TACRFileIO::Open(const std::string& path, int flags, mode_t mode) { return ::open(path.c_str(), flags, mode); }
int TACRFileIO::Close(int fd) { return ::close(fd); }
int TACRFileIO::LockRange(int fd, int cmd, struct flock* range) { return ::fcntl(fd, cmd, range); }
ssize_t TACRFileIO::PRead(int fd, void* buffer, size_t count, off_t offset) {
  return ::pread(fd, buffer, count, offset);
}
ssize_t TACRFileIO::PWrite(int fd, const void* buffer, size_t count, off_t offset) {
  return ::pwrite(fd, buffer, count, offset);
}
ssize_t TACRFileIO::PWriteV(int fd, const struct iovec* pieces, int count, off_t offset) {
  // The test is on the object, not its type: a derived layer that inherits this method is a
  // different object, so its own PWrite gets the bytes.
  if (this == &SystemIO()) return ::pwritev(fd, pieces, count, offset);
  // Another layer sees the pieces as the one write they make, gathered.
  std::vector<uint8_t> gathered;
  for (int i = 0; i < count; ++i) {
    if (pieces[i].iov_len == 0) continue;
    const auto* p = static_cast<const uint8_t*>(pieces[i].iov_base);
    gathered.insert(gathered.end(), p, p + pieces[i].iov_len);
  }
  return PWrite(fd, gathered.data(), gathered.size(), offset);
}
ssize_t TACRFileIO::PReadV(int fd, const struct iovec* pieces, int count, off_t offset) {
  if (this == &SystemIO()) return ::preadv(fd, pieces, count, offset);
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
  std::vector<uint8_t> gathered(total);
  const ssize_t n = PRead(fd, gathered.data(), total, offset);
  size_t at = 0;
  // Pieces of 4 and 8 bytes with n = 6 receive 4 and 2 bytes; the rest of the second stays
  // untouched. On failure or end of file nothing is copied.
  for (int i = 0; i < count && n > 0 && at < static_cast<size_t>(n); ++i) {
    const size_t take = std::min(pieces[i].iov_len, static_cast<size_t>(n) - at);
    if (take > 0) std::memcpy(pieces[i].iov_base, gathered.data() + at, take);
    at += take;
  }
  return n;
}
int TACRFileIO::Truncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int TACRFileIO::Sync(int fd) { return ::fdatasync(fd); }
// Offset 0 with length 0 covers the file through to its end.
int TACRFileIO::StartWriteBack(int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }
int TACRFileIO::FStat(int fd, struct stat* st) { return ::fstat(fd, st); }
int TACRFileIO::Unlink(const std::string& path) { return ::unlink(path.c_str()); }

int TACRFileIO::SyncDirectory(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "/a/b" gives "/a" and "b" gives "."; "/b" needs its own case, since substr would give an empty
  // path.
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // close may overwrite errno, so the value fsync left is kept for the caller.
  const int err = errno;
  ::close(fd);
  errno = err;
  return rc;
}

TACRFileIO& FileIO() {
  // Pairs with the release store in SetFileIO: a thread that sees the pointer also sees the layer
  // fully built.
  TACRFileIO* io = InstalledFileIOLayer.load(std::memory_order_acquire);
  return io != nullptr ? *io : SystemIO();
}

void SetFileIO(TACRFileIO* io) { InstalledFileIOLayer.store(io, std::memory_order_release); }

}  // namespace acr
