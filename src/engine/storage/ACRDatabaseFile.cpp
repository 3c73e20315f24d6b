#include "engine/storage/ACRDatabaseFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRFileIO.h"
#include "engine/storage/ACRSideJob.h"
#include "platform/Utf16.h"

namespace acr {
namespace {

std::string ErrorText(int err) { return std::strerror(err); }

[[noreturn]] void RaiseFmt(int32_t code, std::string_view fmt, const std::vector<TACRFormatArg>& args) {
  throw EACRException::CreateFmt(code, fmt, args);
}

// An open-file-description lock request over a byte range (l_pid must be 0 for these).
struct flock LockRange(int16_t type, int64_t offset, int64_t count) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = count;
  fl.l_pid = 0;
  return fl;
}

[[gnu::cold, gnu::noinline]] int LayerFcntl(TACRFileIO& io, int fd, int cmd, struct flock& fl) {
  int rc;
  do {
    rc = io.LockRange(fd, cmd, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Every read lock makes a few of these: a test's layer is asked for apart.
inline int OfdFcntl(int fd, int cmd, struct flock& fl) {
  if (TACRFileIO* io = InstalledFileIO()) return LayerFcntl(*io, fd, cmd, fl);
  int rc;
  do {
    rc = ::fcntl(fd, cmd, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

int OpenFd(const std::string& path, int flags) {
  int fd;
  do {
    fd = FileIO().Open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int64_t TACRLockWait::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TACRLockWait::Sleep(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::max(ms, 1))); }

TACRLockWait& DefaultLockWait() {
  static TACRLockWait wait;
  return wait;
}

int32_t GetRetryDelay(int32_t delay, int32_t, int32_t) { return delay; }

bool TryWithRetriesMode(const TACRLockParams& params, int32_t mode, const std::function<bool(int32_t)>& func,
                        TACRLockWait& wait) {
  return TryWithRetries(params, [&] { return func(mode); }, wait);
}

bool TryUntil(int64_t timeoutMs, int32_t pauseMs, const std::function<bool()>& func, TACRLockWait& wait) {
  const int64_t start = wait.NowMs();
  for (;;) {
    if (func()) return true;
    if (wait.NowMs() - start > timeoutMs) return false;
    wait.Sleep(std::max(pauseMs, 1));
  }
}

TACRDatabaseFile::~TACRDatabaseFile() {
  FinishWriteBack();  // waits: a helper may still name the descriptor
  if (fd_ >= 0) FileIO().Close(fd_);
}

std::string TACRDatabaseFile::DisplayName() const {
  return FileNameW.empty() ? FileName : platform::Utf16ToUtf8(FileNameW);
}

void TACRDatabaseFile::CheckOpen(const char* operation) const {
  if (fd_ < 0) RaiseACR(30376, operation);
}

void TACRDatabaseFile::CheckClosed(const char* operation) const {
  if (fd_ >= 0) RaiseACR(30377, operation);
}

inline bool TACRDatabaseFile::SystemLock(int16_t type, int64_t offset, int64_t count) {
  struct flock fl = LockRange(type, offset, count);
  return OfdFcntl(fd_, F_OFD_SETLK, fl) == 0;
}

// An exclusive open for writing holds the share-mode byte as a write lock, every other open
// as a read lock. A handle opened for reading cannot hold a write lock: opened exclusively, it
// holds the exclusive-reader byte and stands only where no other handle holds the share-mode
// byte, and a shared open stands only where no other handle holds the exclusive-reader byte.
// Each takes its own byte before it looks for the other's, so of two opens that cross, at
// least one sees the other and gives way.
bool TACRDatabaseFile::TakeShareLock() {
  if (ShareMode != kShareExclusive) {
    if (!SystemLock(F_RDLCK, kShareModeLockOffset, 1)) return false;
    if (!OthersLock(kExclusiveReaderLockOffset)) return true;
    SystemLock(F_UNLCK, kShareModeLockOffset, 1);
    return false;
  }
  if (AccessMode == kAccessReadWrite) return SystemLock(F_WRLCK, kShareModeLockOffset, 1);
  if (SystemLock(F_RDLCK, kExclusiveReaderLockOffset, 1)) {
    if (SystemLock(F_RDLCK, kShareModeLockOffset, 1) && !OthersLock(kShareModeLockOffset)) return true;
    SystemLock(F_UNLCK, kShareModeLockOffset, 1);
    SystemLock(F_UNLCK, kExclusiveReaderLockOffset, 1);
  }
  return false;
}

// The system's probe does not report the asking handle's own locks. A probe that fails reads
// as a lock: the open that asked gives way rather than stand beside one it cannot see.
bool TACRDatabaseFile::OthersLock(int64_t offset) {
  struct flock fl = LockRange(F_WRLCK, offset, 1);
  return OfdFcntl(fd_, F_OFD_GETLK, fl) != 0 || fl.l_type != F_UNLCK;
}

void TACRDatabaseFile::CreateFile(const std::string& fileName, const std::u16string& fileNameW) {
  CheckClosed("CreateFile");
  if (fileName.empty() && fileNameW.empty()) RaiseACR(30374);
  FileName = fileName;
  FileNameW = fileNameW;
  AccessMode = kAccessReadWrite;
  ShareMode = kShareExclusive;
  const std::string path = DisplayName();
  fd_ = OpenFd(path, O_RDWR | O_CREAT);
  if (fd_ < 0) {
    const int err = errno;
    RaiseACR(30361, path, err, ErrorText(err));
  }
  // The file is cut only once no other handle can have it open.
  if (!TakeShareLock()) {
    FileIO().Close(fd_);
    fd_ = -1;
    RaiseACR(30361, path, EAGAIN, "the file is open by another handle");
  }
  if (FileIO().Truncate(fd_, 0) != 0) {
    const int err = errno;
    FileIO().Close(fd_);
    fd_ = -1;
    RaiseACR(30361, path, err, ErrorText(err));
  }
  position_ = 0;
  written_ = true;
  // What the handle's last file left (its bytes towards the helper's sync, a failure of that
  // sync never flushed) is that file's, as after an open.
  unstarted_ = 0;
  unsynced_ = 0;
  sync_error_ = 0;
  failed_flush_ = 0;
  ForgetKnown();
}

void TACRDatabaseFile::OpenFile(const std::string& fileName, const std::u16string& fileNameW,
                                uint8_t& accessMode, uint8_t& shareMode) {
  CheckClosed("OpenFile");
  if (accessMode > 1) RaiseACR(30366, int{accessMode});
  if (shareMode > 1) RaiseACR(30367, int{shareMode});
  FileName = fileName;
  FileNameW = fileNameW;
  const std::string path = DisplayName();
  struct stat st;
  if (path.empty()) RaiseACR(11351, FileName + platform::Utf16ToUtf8(FileNameW));
  if (::stat(path.c_str(), &st) != 0) {
    // Only a file that is not there is missing; a path the system cannot follow (no right to
    // search a folder, a loop of links, a name too long) fails the open with its own reason.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) RaiseACR(11351, FileName + platform::Utf16ToUtf8(FileNameW));
    RaiseACR(30364, path, err, ErrorText(err));
  }
  // A file nobody may write carries the read-only attribute; one this process may not write
  // is treated alike.
  const bool readOnly = (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
  if (accessMode == kAccessReadWrite && readOnly) accessMode = kAccessRead;
  AccessMode = accessMode;
  ShareMode = shareMode;
  fd_ = OpenFd(path, AccessMode == kAccessReadWrite ? O_RDWR : O_RDONLY);
  if (fd_ < 0) {
    const int err = errno;
    RaiseACR(30364, path, err, ErrorText(err));
  }
  if (FileIO().FStat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    FileIO().Close(fd_);
    fd_ = -1;
    RaiseACR(30364, path, EISDIR, "not a regular file");
  }
  if (!TakeShareLock()) {
    FileIO().Close(fd_);
    fd_ = -1;
    RaiseACR(30364, path, EAGAIN,
             shareMode == kShareExclusive ? "the file is open by another handle"
                                          : "the file is open exclusively by another handle");
  }
  position_ = 0;
  written_ = false;
  unstarted_ = 0;
  unsynced_ = 0;
  sync_error_ = 0;
  failed_flush_ = 0;
  ForgetKnown();
}

void TACRDatabaseFile::ForgetKnown() {
  std::lock_guard<TACRLightMutex> g(known_mutex_);
  ++changes_;
  known_size_ = -1;
  known_.clear();
  known_limit_ = kKnownHeadBytes;
}

void TACRDatabaseFile::KnowFirstBytes(int64_t count) {
  std::lock_guard<TACRLightMutex> g(known_mutex_);
  const int64_t limit = std::clamp(count, kKnownHeadBytes, kMostKnownBytes);
  if (limit < known_limit_) ForgetRange(limit, INT64_MAX);
  known_limit_ = limit;
}

bool TACRDatabaseFile::KnownCover(int64_t from, int64_t to) const {
  for (const auto& [start, end] : known_)
    if (start <= from) {
      if (to <= end) return true;
    } else {
      break;
    }
  return false;
}

void TACRDatabaseFile::ForgetRange(int64_t from, int64_t to) {
  // Most writes lie past the known area: nothing to forget, nothing to allocate.
  if (std::none_of(known_.begin(), known_.end(),
                   [&](const auto& r) { return r.second > from && r.first < to; }))
    return;
  std::vector<std::pair<int64_t, int64_t>> left;
  for (const auto& [start, end] : known_) {
    if (end <= from || start >= to) {
      left.emplace_back(start, end);
      continue;
    }
    if (start < from) left.emplace_back(start, from);
    if (end > to) left.emplace_back(to, end);
  }
  known_.swap(left);
}

void TACRDatabaseFile::NoteKnown(int64_t from, int64_t to, const iovec* pieces, int32_t pieceCount) {
  to = std::min(to, known_limit_.load(std::memory_order_relaxed));
  if (from >= to) return;
  if (head_.size() < static_cast<size_t>(to))
    head_.resize(static_cast<size_t>(known_limit_.load(std::memory_order_relaxed)));
  int64_t at = from;
  for (int32_t i = 0; i < pieceCount && at < to; ++i) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(pieces[i].iov_len), to - at);
    if (n > 0) std::memcpy(head_.data() + at, pieces[i].iov_base, static_cast<size_t>(n));
    at += n;
  }
  // Ranges that meet or overlap the new one become one with it.
  std::vector<std::pair<int64_t, int64_t>> merged;
  merged.reserve(known_.size() + 1);
  bool placed = false;
  for (const auto& r : known_) {
    if (r.second < from) {
      merged.push_back(r);
    } else if (r.first > to) {
      if (!placed) merged.emplace_back(from, to);
      placed = true;
      merged.push_back(r);
    } else {
      from = std::min(from, r.first);
      to = std::max(to, r.second);
    }
  }
  if (!placed) merged.emplace_back(from, to);
  known_.swap(merged);
}

void TACRDatabaseFile::CloseFile() {
  CheckOpen("CloseFile");
  FinishWriteBack();  // the descriptor is not reused while a helper may still name it
  const int fd = fd_;
  fd_ = -1;
  ForgetKnown();
  {
    std::lock_guard<TACRLightMutex> g(locks_mutex_);
    held_.clear();
  }
  if (FileIO().Close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    RaiseACR(30365, DisplayName(), err, ErrorText(err));
  }
}

void TACRDatabaseFile::Seek(int32_t code, int64_t offset) {
  CheckOpen("Seek");
  if (offset < 0) {
    RaiseFmt(code == 0 ? 30372 : code,
             "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
             {offset, DisplayName(), position_.load(), GetSize()});
  }
  position_ = offset;
}

int64_t TACRDatabaseFile::GetPosition() {
  CheckOpen("GetPosition");
  return position_;
}

int64_t TACRDatabaseFile::GetSize() {
  CheckOpen("GetSize");
  const bool knows = Knows();
  uint64_t changes = 0;
  if (knows) {
    std::lock_guard<TACRLightMutex> g(known_mutex_);
    if (known_size_ >= 0) return known_size_;
    changes = changes_;
  }
  struct stat st;
  if (FileIO().FStat(fd_, &st) != 0) {
    const int err = errno;
    RaiseACR(30371, DisplayName(), err, ErrorText(err));
  }
  if (knows) {
    std::lock_guard<TACRLightMutex> g(known_mutex_);
    if (changes_ == changes) known_size_ = st.st_size;
  }
  return st.st_size;
}

void TACRDatabaseFile::SetSize(int64_t size) {
  CheckOpen("SetSize");
  Seek(0, size);
  const bool knows = Knows();
  uint64_t changes = 0;
  if (knows) {
    // The bytes before the new end are the same whether or not the cut happens.
    std::lock_guard<TACRLightMutex> g(known_mutex_);
    changes = ++changes_;
    known_size_ = -1;
    ForgetRange(size, INT64_MAX);
  }
  int rc;
  do {
    rc = FileIO().Truncate(fd_, size);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    RaiseACR(30370, DisplayName(), size, err, ErrorText(err));
  }
  written_ = true;
  if (knows) {
    std::lock_guard<TACRLightMutex> g(known_mutex_);
    if (changes_ == changes) known_size_ = size;
  }
}

// The size is asked only when the read comes up short, so a read inside the file costs one
// system call.
void TACRDatabaseFile::ReadBuffer(void* buffer, int32_t code, int64_t count, int64_t offset) {
  CheckOpen("ReadBuffer");
  if (count < 0 || offset < 0 || count == 0) {
    const int64_t size = GetSize();
    if (count < 0 || offset < 0 || offset + count > size) RaiseACR(11673, offset, count, size);
  }
  // The offset is checked above; the position only answers GetPosition, so it is set without
  // a barrier (a page read of every miss passes here).
  position_.store(offset, std::memory_order_relaxed);
  auto* p = static_cast<uint8_t*>(buffer);
  // A read inside a known range is answered from it; one inside the known area is kept.
  const bool head = Knows() && count > 0 && offset < known_limit_.load(std::memory_order_relaxed);
  uint64_t changes = 0;
  if (head) {
    std::lock_guard<TACRLightMutex> g(known_mutex_);
    if (KnownCover(offset, offset + count)) {
      std::memcpy(p, head_.data() + offset, static_cast<size_t>(count));
      position_ = offset + count;
      return;
    }
    changes = changes_;
  }
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = FileIO().PRead(fd_, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) RaiseACR(11673, offset, count, GetSize());
    if (n < 0) RaiseReadError(code, offset, count, offset + done, errno);
    done += n;
  }
  position_.store(offset + count, std::memory_order_relaxed);
  if (head) {
    std::lock_guard<TACRLightMutex> g(known_mutex_);
    const iovec read{p, static_cast<size_t>(count)};
    if (changes_ == changes) NoteKnown(offset, offset + count, &read, 1);
  }
}

void TACRDatabaseFile::RaiseReadError(int32_t code, int64_t offset, int64_t count, int64_t at, int err) {
  RaiseFmt(code,
           "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
           "ErrorCode:%d. ErrorMessage: %s",
           {DisplayName(), offset, count, at, GetSize(), err, ErrorText(err)});
}

void TACRDatabaseFile::ReadPieces(const iovec* pieces, int32_t pieceCount, int32_t code, int64_t offset) {
  int64_t count = 0;
  for (int32_t i = 0; i < pieceCount; ++i) count += static_cast<int64_t>(pieces[i].iov_len);
  // The known first bytes and the checks of odd ranges are ReadBuffer's.
  if (pieceCount == 1 || count == 0 || offset < known_limit_.load(std::memory_order_relaxed)) {
    for (int32_t i = 0; i < pieceCount; ++i) {
      const auto n = static_cast<int64_t>(pieces[i].iov_len);
      if (n > 0 || pieceCount == 1) ReadBuffer(pieces[i].iov_base, code, n, offset);
      offset += n;
    }
    return;
  }
  CheckOpen("ReadBuffer");
  position_.store(offset, std::memory_order_relaxed);
  std::vector<iovec> left(pieces, pieces + pieceCount);
  size_t first = 0;
  int64_t done = 0;
  while (done < count) {
    while (left[first].iov_len == 0) ++first;
    const size_t batch = std::min<size_t>(left.size() - first, IOV_MAX);
    const ssize_t n = FileIO().PReadV(fd_, &left[first], static_cast<int>(batch), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) RaiseACR(11673, offset, count, GetSize());
    if (n < 0) RaiseReadError(code, offset, count, offset + done, errno);
    done += n;
    for (auto rest = static_cast<size_t>(n); rest > 0;) {
      iovec& piece = left[first];
      const size_t take = std::min(rest, piece.iov_len);
      piece.iov_base = static_cast<uint8_t*>(piece.iov_base) + take;
      piece.iov_len -= take;
      rest -= take;
      if (piece.iov_len == 0 && first + 1 < left.size()) ++first;
    }
  }
  position_.store(offset + count, std::memory_order_relaxed);
}

void TACRDatabaseFile::WriteBuffer(const void* buffer, int32_t code, int64_t count, int64_t offset) {
  const iovec one{const_cast<void*>(buffer), static_cast<size_t>(std::max<int64_t>(count, 0))};
  WritePieces(&one, 1, code, offset);
}

void TACRDatabaseFile::WritePieces(const iovec* pieces, int32_t pieceCount, int32_t code, int64_t offset) {
  CheckOpen("WriteBuffer");
  Seek(code, offset);
  int64_t count = 0;
  for (int32_t i = 0; i < pieceCount; ++i) count += static_cast<int64_t>(pieces[i].iov_len);
  // Until the write has succeeded nothing is known of the bytes it covers, nor of the size
  // when the write may grow the file.
  const bool knows = Knows() && count > 0;
  uint64_t changes = 0;
  int64_t sizeBefore = -1;
  if (knows) {
    std::lock_guard<TACRLightMutex> g(known_mutex_);
    changes = ++changes_;
    sizeBefore = known_size_;
    if (sizeBefore >= 0 && offset + count > sizeBefore) known_size_ = -1;
    ForgetRange(offset, offset + count);
  }
  written_ = true;
  unstarted_ += count;
  // The pieces not yet written whole; the first may be written in part.
  iovec single{};
  std::vector<iovec> many;
  iovec* left = &single;
  if (pieceCount == 1) {
    single = pieces[0];
  } else {
    many.assign(pieces, pieces + pieceCount);
    left = many.data();
  }
  const auto pieceTotal = static_cast<size_t>(pieceCount);
  size_t first = 0;
  int64_t done = 0;
  while (done < count) {
    while (left[first].iov_len == 0) ++first;
    const size_t batch = std::min<size_t>(pieceTotal - first, IOV_MAX);
    const ssize_t n = batch == 1 ? FileIO().PWrite(fd_, left[first].iov_base, left[first].iov_len, offset + done)
                                 : FileIO().PWriteV(fd_, &left[first], static_cast<int>(batch), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n == 0 ? EIO : errno;
      RaiseFmt(code,
               "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
               "ErrorCode:%d. ErrorMessage: %s",
               {DisplayName(), offset, count, offset + done, GetSize(), err, ErrorText(err)});
    }
    done += n;
    for (auto rest = static_cast<size_t>(n); rest > 0;) {
      iovec& piece = left[first];
      const size_t take = std::min(rest, piece.iov_len);
      if (take > 0) piece.iov_base = static_cast<uint8_t*>(piece.iov_base) + take;
      piece.iov_len -= take;
      rest -= take;
      if (piece.iov_len == 0 && first + 1 < pieceTotal) ++first;
    }
  }
  position_ = offset + count;
  if (knows) {
    std::lock_guard<TACRLightMutex> g(known_mutex_);
    if (changes_ == changes) {
      if (sizeBefore >= 0) known_size_ = std::max(sizeBefore, offset + count);
      NoteKnown(offset, offset + count, pieces, pieceCount);
    }
  }
}

void TACRDatabaseFile::FlushFileBuffers(bool always) {
  CheckOpen("FlushFileBuffers");
  if (const int failed = failed_flush_.load()) RaiseACR(30379, DisplayName(), failed, ErrorText(failed));
  Flush(always);
}

// What a rollback wrote back is written again whatever a write-back lost before: a sync that
// succeeds makes it durable, and the journal that holds it may then go.
void TACRDatabaseFile::FlushRestored() {
  CheckOpen("FlushRestored");
  Flush(false);
}

void TACRDatabaseFile::Flush(bool always) {
  // Cleared before the sync: a write of another thread that lands while it runs may miss it,
  // and marks the file written again for the next flush.
  if (!written_.exchange(false) && !always) return;
  // A sync still running on the helper is waited for only after this one has run: this one covers
  // all it covers, and waiting first set its whole flush before this one's on a disk whose flushes
  // are slow (a new file's last flush waited about as long for the helper as for its own sync).
  int rc;
  do {
    rc = FileIO().Sync(fd_);
  } while (rc != 0 && errno == EINTR);
  FinishWriteBack();
  // A sync the helper made may have taken the report of a write that failed.
  const int aside = sync_error_.exchange(0);
  if (rc == 0 && aside != 0) {
    rc = -1;
    errno = aside;
  }
  if (rc != 0) {
    const int err = errno;
    written_ = true;  // nothing written since the last good sync is known durable
    int none = 0;
    failed_flush_.compare_exchange_strong(none, err);
    RaiseACR(30379, DisplayName(), err, ErrorText(err));
  }
  unstarted_ = 0;
  unsynced_ = 0;
}

// A sync takes the helper for a flush of the device, which on a slow disk lasts longer than the
// writer needs to write the next run: starts are not held up by it (on a helper of their own),
// so what the writer writes meanwhile is on its way to the disk when the next sync, or the
// final flush, comes.
void TACRDatabaseFile::StartWriteBack(int64_t atLeast, int64_t syncEvery) {
  CheckOpen("StartWriteBack");
  if (!written_ || unstarted_ < atLeast) return;
  if (write_back_ && !write_back_->Finished()) return;
  const bool syncing = sync_job_ && !sync_job_->Finished();
  unsynced_ += unstarted_.exchange(0);
  const bool sync = syncEvery > 0 && unsynced_ >= syncEvery && !syncing;
  const int fd = fd_;
  write_back_.reset();
  if (!sync) {
    write_back_ = std::make_unique<TACRSideJob>([fd] { FileIO().StartWriteBack(fd); });
    return;
  }
  unsynced_ = 0;
  sync_job_.reset();
  sync_job_ = std::make_unique<TACRSideJob>([this, fd] {
    FileIO().StartWriteBack(fd);
    int rc;
    do {
      rc = FileIO().Sync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int none = 0;
      sync_error_.compare_exchange_strong(none, errno);
    }
  });
}

void TACRDatabaseFile::FinishWriteBack() {
  write_back_.reset();
  sync_job_.reset();
}

bool TACRDatabaseFile::LockByte(int64_t count, bool exclusive, int64_t offset) {
  CheckOpen("LockByte");
  if (ShareMode == kShareExclusive) return true;
  if (count < 1 || offset < 0) return false;
  std::lock_guard<TACRLightMutex> g(locks_mutex_);
  for (HeldLock& h : held_) {
    const bool overlaps = h.Offset < offset + count && offset < h.Offset + h.Count;
    if (!overlaps) continue;
    if (exclusive || h.Exclusive) return false;
    if (h.Offset == offset && h.Count == count) {
      ++h.Holds;
      return true;
    }
  }
  const bool writeLock = exclusive && AccessMode == kAccessReadWrite;
  if (!SystemLock(writeLock ? F_WRLCK : F_RDLCK, offset, count)) return false;
  held_.push_back({offset, count, exclusive, 1});
  return true;
}

// Gives back the bytes of the range that no other lock of this handle still covers (the
// system merges a handle's overlapping read locks into one).
void TACRDatabaseFile::ReleaseUncovered(int64_t offset, int64_t count) {
  // Mostly no other lock of the handle touches the range (every read lock takes and lets go a
  // byte of its own): it goes whole, without building the list of pieces.
  const bool touched = std::any_of(held_.begin(), held_.end(), [&](const HeldLock& h) {
    return h.Offset < offset + count && offset < h.Offset + h.Count;
  });
  if (!touched) {
    SystemLock(F_UNLCK, offset, count);
    return;
  }
  std::vector<std::pair<int64_t, int64_t>> free{{offset, offset + count}};
  for (const HeldLock& h : held_) {
    std::vector<std::pair<int64_t, int64_t>> next;
    for (auto [a, b] : free) {
      const int64_t ha = h.Offset, hb = h.Offset + h.Count;
      if (hb <= a || b <= ha) {
        next.emplace_back(a, b);
        continue;
      }
      if (a < ha) next.emplace_back(a, ha);
      if (hb < b) next.emplace_back(hb, b);
    }
    free.swap(next);
  }
  for (auto [a, b] : free) SystemLock(F_UNLCK, a, b - a);
}

bool TACRDatabaseFile::UnlockByte(int64_t count, bool exclusive, int64_t offset) {
  CheckOpen("UnlockByte");
  if (ShareMode == kShareExclusive) return true;
  std::lock_guard<TACRLightMutex> g(locks_mutex_);
  auto it = std::find_if(held_.begin(), held_.end(), [&](const HeldLock& h) {
    return h.Offset == offset && h.Count == count && h.Exclusive == exclusive;
  });
  if (it == held_.end()) return false;
  if (--it->Holds > 0) return true;
  held_.erase(it);
  ReleaseUncovered(offset, count);
  return true;
}

bool TACRDatabaseFile::LockByteAgainstOthers(int64_t offset) {
  CheckOpen("LockByte");
  if (ShareMode == kShareExclusive) return true;
  if (offset < 0) return false;
  std::lock_guard<TACRLightMutex> g(locks_mutex_);
  const auto overlaps = [&](const HeldLock& h) { return h.Offset <= offset && offset < h.Offset + h.Count; };
  // An exclusive hold of this handle has the system's write lock already.
  const bool written =
      AccessMode == kAccessReadWrite &&
      std::any_of(held_.begin(), held_.end(), [&](const HeldLock& h) { return overlaps(h) && h.Exclusive; });
  if (!written && !SystemLock(AccessMode == kAccessReadWrite ? F_WRLCK : F_RDLCK, offset, 1)) return false;
  held_.push_back({offset, 1, true, 1});
  return true;
}

bool TACRDatabaseFile::UnlockByteAgainstOthers(int64_t offset) {
  CheckOpen("UnlockByte");
  if (ShareMode == kShareExclusive) return true;
  std::lock_guard<TACRLightMutex> g(locks_mutex_);
  // The newest exclusive hold of the byte is this one: no other could be taken over it.
  auto it = std::find_if(held_.rbegin(), held_.rend(), [&](const HeldLock& h) {
    return h.Offset == offset && h.Count == 1 && h.Exclusive;
  });
  if (it == held_.rend()) return false;
  held_.erase(std::next(it).base());
  bool shared = false;
  for (const HeldLock& h : held_) {
    if (h.Offset > offset || offset >= h.Offset + h.Count) continue;
    if (h.Exclusive) return true;
    shared = true;
  }
  if (!shared) return SystemLock(F_UNLCK, offset, 1);
  return SystemLock(F_RDLCK, offset, 1);
}

bool TACRDatabaseFile::IsRegionLocked(int64_t count, int64_t offset, int64_t ownByte, bool writersOnly) {
  CheckOpen("IsRegionLocked");
  if (ShareMode == kShareExclusive) return false;
  if (count < 1) return false;
  {
    std::lock_guard<TACRLightMutex> g(locks_mutex_);
    for (const HeldLock& h : held_)
      if (h.Offset < offset + count && offset < h.Offset + h.Count && (h.Offset != ownByte || h.Count != 1) &&
          (h.Exclusive || !writersOnly))
        return true;
  }
  // A read lock is refused only by a write lock: probed as one, only writers answer.
  struct flock fl = LockRange(writersOnly ? F_RDLCK : F_WRLCK, offset, count);
  const int rc = OfdFcntl(fd_, F_OFD_GETLK, fl);
  // A failed probe answers "locked": callers then wait rather than trample a lock.
  return rc != 0 || fl.l_type != F_UNLCK;
}

}  // namespace acr
