#include "engine/storage/ACRRollbackJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/foundation/ACRCrypto.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRStoredInts.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/storage/ACRDatabaseFile.h"
#include "engine/storage/ACRFileIO.h"

namespace acr {
namespace {

constexpr char kMagic[8] = {'A', 'C', 'R', 'J', 'R', 'N', 'L', '1'};
constexpr int32_t kHeaderBytes = 36;
constexpr int32_t kRecordHeaderBytes = 16;
constexpr int64_t kMaxRecord = int64_t{1} << 20;
constexpr uint32_t kCrcSeed = 0xFFFFFFFFu;


[[noreturn]] void RaiseJournal(const std::string& path, int err) {
  RaiseACR(11297, path, std::string(std::strerror(err)));
}

uint32_t RecordCrc(uint64_t unit, const uint8_t* head12, const uint8_t* data, int64_t count) {
  uint32_t crc = UpdateCRC32(kCrcSeed, &unit, 8);
  crc = UpdateCRC32(crc, head12, 12);
  return UpdateCRC32(crc, data, static_cast<int32_t>(count));
}

// False at the end of the file; a failed read raises: a journal that cannot be read may be
// hot, and must never be taken for an incomplete one.
bool ReadExact(int fd, const std::string& path, void* buffer, int64_t count, int64_t offset) {
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = FileIO().PRead(fd, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseJournal(path, errno);
    if (n == 0) return false;
    done += n;
  }
  return true;
}

void WriteExact(int fd, const std::string& path, const void* data, int64_t count, int64_t offset) {
  const auto* p = static_cast<const uint8_t*>(data);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = FileIO().PWrite(fd, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RaiseJournal(path, n == 0 ? EIO : errno);
    done += n;
  }
}

// The journal at the path opened with `flags`; -1 when there is none (other failures raise).
int OpenExisting(const std::string& path, int flags) {
  int fd;
  do {
    fd = FileIO().Open(path, flags | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno != ENOENT) RaiseJournal(path, errno);
  return fd;
}

int SyncFd(int fd) {
  int rc;
  do {
    rc = FileIO().Sync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Where a journal's saved ranges lie: from its header to `End`, which is the first record that
// is incomplete or not of its unit.
struct JournalExtent {
  int64_t FileSize = 0;
  int64_t End = 0;
};

// The record at `pos` into `bytes`, checked; false when it is incomplete, damaged or of another
// unit (the end of the journal).
bool ReadRecord(int fd, const std::string& path, uint64_t unit, int64_t fileSize, int64_t pos, int64_t& offset,
                std::vector<uint8_t>& bytes) {
  uint8_t r[kRecordHeaderBytes];
  if (!ReadExact(fd, path, r, kRecordHeaderBytes, pos)) return false;
  offset = GetStored<int64_t>(r);
  const uint32_t length = GetStored<uint32_t>(r + 8);
  // Compared without adding: a hostile offset near the largest value would overflow the sum.
  if (offset < 0 || length < 1 || length > kMaxRecord || offset > fileSize - static_cast<int64_t>(length)) return false;
  bytes.resize(length);
  if (!ReadExact(fd, path, bytes.data(), length, pos + kRecordHeaderBytes)) return false;
  return GetStored<uint32_t>(r + 12) == RecordCrc(unit, r, bytes.data(), length);
}

// The extent of a journal's saved ranges; false when its header is not whole (no unit of it
// overwrote anything). The size before the unit is bounded by what the unit could have
// changed: the file as it is, or a range it saved before cutting the file. A journal claiming
// more is damaged and is not applied. One record is held in memory at a time.
bool ReadJournal(int fd, const std::string& path, int64_t dbSize, JournalExtent& extent, uint64_t& unit) {
  uint8_t h[kHeaderBytes];
  if (!ReadExact(fd, path, h, kHeaderBytes, 0)) return false;
  if (std::memcmp(h, kMagic, 8) != 0 || GetStored<uint32_t>(h + 32) != UpdateCRC32(kCrcSeed, h, 32)) return false;
  extent.FileSize = GetStored<int64_t>(h + 8);
  unit = GetStored<uint64_t>(h + 24);
  if (extent.FileSize < 0) return false;
  int64_t pos = kHeaderBytes, reach = dbSize, offset = 0;
  std::vector<uint8_t> bytes;
  while (ReadRecord(fd, path, unit, extent.FileSize, pos, offset, bytes)) {
    reach = std::max(reach, offset + static_cast<int64_t>(bytes.size()));
    pos += kRecordHeaderBytes + static_cast<int64_t>(bytes.size());
  }
  extent.End = pos;
  // Pages are saved whole, so the last one cut off may end up to a page short of the old end.
  if (extent.FileSize > reach + kMaxRecord)
    RaiseACR(11297, path, "the file size it records is larger than its unit could have changed");
  return true;
}

// Writes the saved ranges back (they never overlap, so in the order they were saved), cuts the
// file to its old size and makes that durable.
void Restore(int fd, const std::string& path, TACRDatabaseFile& db, const JournalExtent& extent, uint64_t unit) {
  int64_t offset = 0;
  std::vector<uint8_t> bytes;
  for (int64_t pos = kHeaderBytes; pos < extent.End; pos += kRecordHeaderBytes + static_cast<int64_t>(bytes.size())) {
    if (!ReadRecord(fd, path, unit, extent.FileSize, pos, offset, bytes)) RaiseJournal(path, EIO);
    db.WriteBuffer(bytes.data(), 11298, static_cast<int64_t>(bytes.size()), offset);
  }
  db.SetSize(extent.FileSize);
  db.FlushFileBuffers();
}

// Applies the journal open at `fd` when its header is whole (true then).
bool ApplyJournal(int fd, const std::string& path, TACRDatabaseFile& db) {
  JournalExtent extent;
  uint64_t unit = 0;
  if (!ReadJournal(fd, path, db.GetSize(), extent, unit)) return false;
  Restore(fd, path, db, extent, unit);
  return true;
}

}  // namespace

TACRRollbackJournal::TACRRollbackJournal(std::string path) : path_(std::move(path)) {
  // Units are numbered from a random start so that records of another process's or an
  // earlier unit never pass for this unit's.
  FillRandomBuffer(&unit_, sizeof unit_);
}

TACRRollbackJournal::~TACRRollbackJournal() {
  if (fd_ >= 0) FileIO().Close(fd_);
}

bool TACRRollbackJournal::Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool TACRRollbackJournal::IsHot(const std::string& path) {
  const int fd = OpenExisting(path, O_RDONLY);
  if (fd < 0) return false;
  uint8_t h[kHeaderBytes];
  bool whole;
  try {
    whole = ReadExact(fd, path, h, kHeaderBytes, 0) && std::memcmp(h, kMagic, 8) == 0 &&
            GetStored<uint32_t>(h + 32) == UpdateCRC32(kCrcSeed, h, 32);
  } catch (...) {
    FileIO().Close(fd);
    throw;
  }
  FileIO().Close(fd);
  return whole;
}

// The descriptor must name the file at the path: another process may have deleted the journal
// (after applying or dropping it) since this one last used it.
// Only the holder of the journal byte deletes or creates the journal and nobody renames it, so
// a file that still has a name is the one at the path.
void TACRRollbackJournal::OpenFile() {
  struct stat open;
  if (fd_ >= 0 && FileIO().FStat(fd_, &open) == 0 && open.st_nlink > 0) return;
  if (fd_ >= 0) FileIO().Close(fd_);
  fd_ = -1;
  clear_unsynced_ = false;  // what the file that went holds is read by nobody
  fd_ = OpenExisting(path_, O_RDWR);
  if (fd_ < 0) {
    do {
      fd_ = FileIO().Open(path_, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd_ < 0 && errno == EINTR);
  }
  if (fd_ < 0) RaiseJournal(path_, errno);
  // The name must be durable before a durable unit overwrites the database: a power loss
  // that kept the overwrite but not the name would leave nothing to roll back with. A journal
  // found here may have been made by another process that never synced its folder (its
  // units were not durable), so its name is synced as a new one is.
  name_unsynced_ = true;
}

bool TACRRollbackJournal::BeginUnit(TACRDatabaseFile& db, int64_t fileSize, uint32_t pageCount) {
  bool applied = false;
  OpenFile();
  // Every unit clears its header when it ends: a whole header now is a writer that died.
  if (ApplyJournal(fd_, path_, db)) {
    applied = true;
    fileSize = db.GetSize();
  }
  ++unit_;
  file_size_ = fileSize;
  saved_.clear();
  written_ = 0;
  pending_size_ = 0;
  uint8_t* h = Reserve(kHeaderBytes);
  std::memset(h, 0, kHeaderBytes);
  std::memcpy(h, kMagic, 8);
  PutStored(h + 8, fileSize);
  PutStored(h + 16, pageCount);
  PutStored(h + 24, unit_);
  PutStored(h + 32, UpdateCRC32(kCrcSeed, h, 32));
  std::memcpy(header_, h, kHeaderBytes);
  return applied;
}

// Records are gathered in memory and reach the file in one write when the database is about
// to change (Flush), so a unit's header and saved ranges cost one system call; a unit that
// saves more writes them in chunks of kPendingLimit as they gather, so the memory a unit's
// journal takes stays bounded whatever the unit's size.
uint8_t* TACRRollbackJournal::Reserve(int64_t count) {
  if (static_cast<int64_t>(pending_size_) + count > kPendingLimit) Flush();
  const size_t at = pending_size_;
  const size_t end = at + static_cast<size_t>(count);
  // The buffer only grows (and is zero-filled only then): every byte handed out here is
  // written by the caller, so a unit's records are not cleared before they are copied in.
  if (pending_.size() < end) pending_.resize(std::max(end, pending_.size() * 2));
  pending_size_ = end;
  unsynced_ = true;
  return pending_.data() + at;
}

void TACRRollbackJournal::SaveRange(TACRDatabaseFile& db, int64_t offset, int64_t count) {
  if (fd_ < 0 || offset >= file_size_ || count < 1 || saved_.count(offset) != 0) return;
  count = std::min(count, file_size_ - offset);
  uint8_t* record = Reserve(kRecordHeaderBytes + count);
  try {
    PutStored(record, offset);
    PutStored(record + 8, static_cast<uint32_t>(count));
    db.ReadBuffer(record + kRecordHeaderBytes, 11298, count, offset);
  } catch (...) {
    pending_size_ -= static_cast<size_t>(kRecordHeaderBytes + count);
    throw;
  }
  PutStored(record + 12, RecordCrc(unit_, record, record + kRecordHeaderBytes, count));
  saved_.insert(offset);
}

void TACRRollbackJournal::Flush() {
  if (fd_ < 0 || pending_size_ == 0) return;
  WriteExact(fd_, path_, pending_.data(), static_cast<int64_t>(pending_size_), written_);
  written_ += static_cast<int64_t>(pending_size_);
  pending_size_ = 0;
}

void TACRRollbackJournal::Sync() {
  if (fd_ < 0 || !unsynced_) return;
  Flush();
  if (SyncFd(fd_) != 0) RaiseJournal(path_, errno);
  unsynced_ = false;
  clear_unsynced_ = false;
  if (name_unsynced_) {
    if (FileIO().SyncDirectory(path_) != 0) RaiseJournal(path_, errno);
    name_unsynced_ = false;
  }
}

// Records still in memory are dropped: nothing they saved was overwritten. A unit that never
// wrote its header leaves the file as the last unit cleared it.
// When durable, the clear is synced before the unit is reported: a clear still in the disk's
// cache could be lost with the power, and the journal would then roll back a finished unit.
void TACRRollbackJournal::ClearHeader(bool durable) {
  static constexpr uint8_t kZero[8] = {};
  pending_size_ = 0;
  if (written_ > 0) {
    WriteExact(fd_, path_, kZero, sizeof kZero, 0);
    if (durable && SyncFd(fd_) != 0) {
      // The unit is not known to be over: its header goes back so that it can be rolled back.
      const int err = errno;
      WriteExact(fd_, path_, header_, kHeaderBytes, 0);
      RaiseJournal(path_, err);
    }
    clear_unsynced_ = !durable;
  } else if (durable) {
    // A durable unit that wrote nothing synced the database all the same, over units that
    // ended without a sync: the clear of the last of them must be durable too.
    SyncClear();
  }
  written_ = 0;
  unsynced_ = false;
  saved_.clear();
}

void TACRRollbackJournal::EndUnit(bool durable) {
  if (fd_ >= 0) ClearHeader(durable);
}

// Until it reaches the disk, the disk may still hold that unit's header whole (the kernel
// writes pages back when it likes) with some of its records: that journal would put back
// part of a unit the database holds, once the database is synced.
void TACRRollbackJournal::SyncClear() {
  if (fd_ < 0 || !clear_unsynced_) return;
  if (SyncFd(fd_) != 0) RaiseJournal(path_, errno);
  clear_unsynced_ = false;
}

void TACRRollbackJournal::RollBack(TACRDatabaseFile& db) {
  if (fd_ < 0) return;
  pending_size_ = 0;
  if (written_ > 0) ApplyJournal(fd_, path_, db);
  ClearHeader(true);
}

// A journal that is still hot (a unit failed and could not put the file back) stays for the
// next opener; so does one whose header cannot be read.
void TACRRollbackJournal::Close(bool remove) {
  if (fd_ < 0) return;
  struct stat atPath, open;
  const bool same = ::stat(path_.c_str(), &atPath) == 0 && FileIO().FStat(fd_, &open) == 0 &&
                    atPath.st_ino == open.st_ino && atPath.st_dev == open.st_dev;
  bool cleared = false;
  if (remove && same) {
    uint8_t h[kHeaderBytes] = {};
    try {
      cleared = !ReadExact(fd_, path_, h, kHeaderBytes, 0) || std::memcmp(h, kMagic, 8) != 0 ||
                GetStored<uint32_t>(h + 32) != UpdateCRC32(kCrcSeed, h, 32);
    } catch (const EACRException&) {
      cleared = false;
    }
  }
  FileIO().Close(fd_);
  fd_ = -1;
  if (cleared) FileIO().Unlink(path_);
}

bool TACRRollbackJournal::MayBeHot() const {
  struct stat open;
  if (fd_ < 0 || FileIO().FStat(fd_, &open) != 0 || open.st_nlink == 0) return true;
  uint8_t magic[sizeof kMagic];
  const ssize_t n = FileIO().PRead(fd_, magic, sizeof magic, 0);
  if (n < 0) return true;  // the check under the byte reports it
  return n == static_cast<ssize_t>(sizeof magic) && std::memcmp(magic, kMagic, sizeof kMagic) == 0;
}

// A process checks for a hot journal at every table lock; the journal it keeps for its own
// units is read through its open handle rather than deleted and made again at each check.
bool TACRRollbackJournal::ApplyOwnIfHot(TACRDatabaseFile& db, bool& checked) {
  struct stat open;
  checked = fd_ >= 0 && FileIO().FStat(fd_, &open) == 0 && open.st_nlink > 0;
  if (!checked) return false;
  if (!ApplyJournal(fd_, path_, db)) return false;
  static constexpr uint8_t kZero[8] = {};
  WriteExact(fd_, path_, kZero, sizeof kZero, 0);
  if (SyncFd(fd_) != 0) RaiseJournal(path_, errno);
  clear_unsynced_ = false;
  return true;
}

// After the database is put back and synced, the journal's header is cleared and synced
// before its name goes: should the deletion be lost with the power, what comes back is a
// journal that is no longer hot, not one that would roll back later commits.
bool TACRRollbackJournal::ApplyHotJournal(const std::string& path, TACRDatabaseFile& db) {
  const int fd = OpenExisting(path, O_RDWR);
  if (fd < 0) return false;
  bool whole = false;
  try {
    whole = ApplyJournal(fd, path, db);
    if (whole) {
      static constexpr uint8_t kZero[8] = {};
      WriteExact(fd, path, kZero, sizeof kZero, 0);
      if (SyncFd(fd) != 0) RaiseJournal(path, errno);
    }
  } catch (...) {
    FileIO().Close(fd);
    throw;
  }
  FileIO().Close(fd);
  if (FileIO().Unlink(path) != 0 && errno != ENOENT) RaiseJournal(path, errno);
  return whole;
}

}  // namespace acr
