#include "engine/storage/ACRRollbackJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/foundation/ACRCrypto.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRStoredInts.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/storage/ACRDatabaseFile.h"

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

bool ReadExact(int fd, void* buffer, int64_t count, int64_t offset) {
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

void WriteExact(int fd, const std::string& path, const void* data, int64_t count, int64_t offset) {
  const auto* p = static_cast<const uint8_t*>(data);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RaiseJournal(path, n == 0 ? EIO : errno);
    done += n;
  }
}

struct Record {
  int64_t Offset;
  std::vector<uint8_t> Bytes;
};

// The saved ranges of a journal up to its first record that is incomplete or not of its unit;
// false when its header is not whole (no unit of it overwrote anything).
bool ReadJournal(int fd, int64_t& fileSize, std::vector<Record>& records) {
  uint8_t h[kHeaderBytes];
  if (!ReadExact(fd, h, kHeaderBytes, 0)) return false;
  if (std::memcmp(h, kMagic, 8) != 0 || GetStored<uint32_t>(h + 32) != UpdateCRC32(kCrcSeed, h, 32)) return false;
  fileSize = GetStored<int64_t>(h + 8);
  const uint64_t unit = GetStored<uint64_t>(h + 24);
  if (fileSize < 0) return false;
  int64_t pos = kHeaderBytes;
  for (;;) {
    uint8_t r[kRecordHeaderBytes];
    if (!ReadExact(fd, r, kRecordHeaderBytes, pos)) break;
    const int64_t offset = GetStored<int64_t>(r);
    const uint32_t length = GetStored<uint32_t>(r + 8);
    // Compared without adding: a hostile offset near the largest value would overflow the sum.
    if (offset < 0 || length < 1 || length > kMaxRecord || offset > fileSize - static_cast<int64_t>(length)) break;
    Record rec{offset, std::vector<uint8_t>(length)};
    if (!ReadExact(fd, rec.Bytes.data(), length, pos + kRecordHeaderBytes)) break;
    if (GetStored<uint32_t>(r + 12) != RecordCrc(unit, r, rec.Bytes.data(), length)) break;
    records.push_back(std::move(rec));
    pos += kRecordHeaderBytes + length;
  }
  return true;
}

// Writes the saved ranges back, cuts the file to its old size and makes that durable.
void Restore(TACRDatabaseFile& db, int64_t fileSize, const std::vector<Record>& records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    db.WriteBuffer(it->Bytes.data(), 11298, static_cast<int64_t>(it->Bytes.size()), it->Offset);
  db.SetSize(fileSize);
  db.FlushFileBuffers();
}

}  // namespace

TACRRollbackJournal::TACRRollbackJournal(std::string path) : path_(std::move(path)) {
  // Units are numbered from a random start so that records of another process's or an
  // earlier unit never pass for this unit's.
  FillRandomBuffer(&unit_, sizeof unit_);
}

TACRRollbackJournal::~TACRRollbackJournal() {
  if (fd_ >= 0) ::close(fd_);
}

bool TACRRollbackJournal::Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool TACRRollbackJournal::IsHot(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t h[kHeaderBytes];
  const bool whole = ReadExact(fd, h, kHeaderBytes, 0) && std::memcmp(h, kMagic, 8) == 0 &&
                     GetStored<uint32_t>(h + 32) == UpdateCRC32(kCrcSeed, h, 32);
  ::close(fd);
  return whole;
}

// The descriptor must name the file at the path: another process may have deleted the journal
// (after applying or dropping it) since this one last used it.
// Only the holder of the journal byte deletes or creates the journal and nobody renames it, so
// a file that still has a name is the one at the path.
void TACRRollbackJournal::OpenFile() {
  struct stat open;
  if (fd_ >= 0 && ::fstat(fd_, &open) == 0 && open.st_nlink > 0) return;
  if (fd_ >= 0) ::close(fd_);
  do {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) RaiseJournal(path_, errno);
}

bool TACRRollbackJournal::BeginUnit(TACRDatabaseFile& db, int64_t fileSize, uint32_t pageCount) {
  bool applied = false;
  OpenFile();
  int64_t size = 0;
  std::vector<Record> records;
  // Every unit clears its header when it ends: a whole header now is a writer that died.
  if (ReadJournal(fd_, size, records)) {
    Restore(db, size, records);
    applied = true;
    fileSize = db.GetSize();
  }
  ++unit_;
  file_size_ = fileSize;
  saved_.clear();
  written_ = 0;
  pending_.clear();
  uint8_t* h = Reserve(kHeaderBytes);
  std::memset(h, 0, kHeaderBytes);
  std::memcpy(h, kMagic, 8);
  PutStored(h + 8, fileSize);
  PutStored(h + 16, pageCount);
  PutStored(h + 24, unit_);
  PutStored(h + 32, UpdateCRC32(kCrcSeed, h, 32));
  return applied;
}

// Records are gathered in memory and reach the file in one write when the database is about
// to change (Flush), so a unit's header and saved ranges cost one system call.
uint8_t* TACRRollbackJournal::Reserve(int64_t count) {
  const size_t at = pending_.size();
  pending_.resize(at + static_cast<size_t>(count));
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
    pending_.resize(pending_.size() - static_cast<size_t>(kRecordHeaderBytes + count));
    throw;
  }
  PutStored(record + 12, RecordCrc(unit_, record, record + kRecordHeaderBytes, count));
  saved_.insert(offset);
}

void TACRRollbackJournal::Flush() {
  if (fd_ < 0 || pending_.empty()) return;
  WriteExact(fd_, path_, pending_.data(), static_cast<int64_t>(pending_.size()), written_);
  written_ += static_cast<int64_t>(pending_.size());
  pending_.clear();
}

void TACRRollbackJournal::Sync() {
  if (fd_ < 0 || !unsynced_) return;
  Flush();
  int rc;
  do {
    rc = ::fdatasync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) RaiseJournal(path_, errno);
  unsynced_ = false;
}

// Records still in memory are dropped: nothing they saved was overwritten. A unit that never
// wrote its header leaves the file as the last unit cleared it.
void TACRRollbackJournal::ClearHeader() {
  static constexpr uint8_t kZero[8] = {};
  pending_.clear();
  if (written_ > 0) WriteExact(fd_, path_, kZero, sizeof kZero, 0);
  written_ = 0;
  unsynced_ = false;
  saved_.clear();
}

void TACRRollbackJournal::EndUnit() {
  if (fd_ >= 0) ClearHeader();
}

void TACRRollbackJournal::RollBack(TACRDatabaseFile& db) {
  if (fd_ < 0) return;
  int64_t size = 0;
  std::vector<Record> records;
  pending_.clear();
  if (written_ > 0 && ReadJournal(fd_, size, records)) Restore(db, size, records);
  ClearHeader();
}

void TACRRollbackJournal::Close(bool remove) {
  if (fd_ < 0) return;
  struct stat atPath, open;
  const bool same = ::stat(path_.c_str(), &atPath) == 0 && ::fstat(fd_, &open) == 0 &&
                    atPath.st_ino == open.st_ino && atPath.st_dev == open.st_dev;
  ::close(fd_);
  fd_ = -1;
  if (remove && same) ::unlink(path_.c_str());
}

bool TACRRollbackJournal::ApplyHotJournal(const std::string& path, TACRDatabaseFile& db) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    RaiseJournal(path, errno);
  }
  int64_t size = 0;
  std::vector<Record> records;
  const bool whole = ReadJournal(fd, size, records);
  ::close(fd);
  if (whole) Restore(db, size, records);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) RaiseJournal(path, errno);
  return whole;
}

}  // namespace acr
