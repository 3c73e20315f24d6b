// The system calls a database file and its rollback journal make, behind one replaceable
// object: opens, positioned transfers, size changes, syncs, deletions, directory syncs and
// byte-range locks.
// The process uses the operating system's calls; a test installs its own layer over them to
// record what reaches the disk or to make a chosen call fail.
// Threading: the calls themselves may come from any thread; installing a layer is done while
// no file is in use.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <string>

namespace acr {

class TACRFileIO {
 public:
  virtual ~TACRFileIO() = default;
  // Each answers as the system call of its name does (-1 and errno on failure).
  virtual int Open(const std::string& path, int flags, mode_t mode);
  virtual int Close(int fd);
  virtual ssize_t PRead(int fd, void* buffer, size_t count, off_t offset);
  virtual ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset);
  // pwritev: the pieces in turn from `offset` on. A layer of its own that does not answer it
  // sees one PWrite of the pieces gathered.
  virtual ssize_t PWriteV(int fd, const struct iovec* pieces, int count, off_t offset);
  // preadv: the pieces filled in turn from `offset` on. A layer of its own that does not answer
  // it sees one PRead of them all, whose bytes are then handed out to the pieces.
  virtual ssize_t PReadV(int fd, const struct iovec* pieces, int count, off_t offset);
  virtual int Truncate(int fd, off_t size);
  // fdatasync: the file's bytes and size are durable when it returns 0.
  virtual int Sync(int fd);
  // Starts writing the file's changed bytes to the disk without waiting for them and without
  // making anything durable (so that a later Sync has less left to wait for).
  virtual int StartWriteBack(int fd);
  virtual int FStat(int fd, struct stat* st);
  // fcntl with an open-file-description lock command (F_OFD_SETLK, F_OFD_GETLK) and its range.
  virtual int LockRange(int fd, int cmd, struct flock* range);
  virtual int Unlink(const std::string& path);
  // Makes the creation and deletion of names in the folder holding `path` durable.
  virtual int SyncDirectory(const std::string& path);
};

// The layer in use (the operating system's unless a test installed one).
TACRFileIO& FileIO();
// The layer a test installed, or nullptr: for calls made at every read lock, which then go to
// the system without a virtual call.
extern constinit std::atomic<TACRFileIO*> InstalledFileIOLayer;
inline TACRFileIO* InstalledFileIO() { return InstalledFileIOLayer.load(std::memory_order_acquire); }
// Installs a layer (nullptr: back to the operating system's). The caller keeps it alive.
void SetFileIO(TACRFileIO* io);

}  // namespace acr
