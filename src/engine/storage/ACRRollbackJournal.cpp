#include "engine/storage/ACRRollbackJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/storage/ACRDatabaseFile.h"

namespace acr {
namespace {

constexpr char kMagic[8] = {'A', 'C', 'R', 'J', 'R', 'N', 'L', '1'};
constexpr int32_t kHeaderBytes = 28;
constexpr int32_t kRecordHeaderBytes = 16;
constexpr int64_t kMaxRecord = int64_t{1} << 20;
constexpr uint32_t kCrcSeed = 0xFFFFFFFFu;

template <class T>
void Put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
template <class T>
T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[noreturn]] void RaiseJournal(const std::string& path, int err) {
  RaiseACR(11297, path, std::string(std::strerror(err)));
}

uint32_t RecordCrc(const uint8_t* head12, const uint8_t* data, int64_t count) {
  uint32_t crc = UpdateCRC32(kCrcSeed, head12, 12);
  return UpdateCRC32(crc, data, static_cast<int32_t>(count));
}

// Reads exactly count bytes at offset; false at the end of the file or on an error.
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

struct Record {
  int64_t Offset;
  std::vector<uint8_t> Bytes;
};

// The saved ranges of a journal file up to its first incomplete record; false when its
// header is incomplete (nothing of the database was overwritten then).
bool ReadJournal(int fd, int64_t& fileSize, std::vector<Record>& records) {
  uint8_t h[kHeaderBytes];
  if (!ReadExact(fd, h, kHeaderBytes, 0)) return false;
  if (std::memcmp(h, kMagic, 8) != 0 || Get<uint32_t>(h + 24) != UpdateCRC32(kCrcSeed, h, 24)) return false;
  fileSize = Get<int64_t>(h + 8);
  if (fileSize < 0) return false;
  int64_t pos = kHeaderBytes;
  for (;;) {
    uint8_t r[kRecordHeaderBytes];
    if (!ReadExact(fd, r, kRecordHeaderBytes, pos)) break;
    const int64_t offset = Get<int64_t>(r);
    const uint32_t length = Get<uint32_t>(r + 8);
    if (offset < 0 || length < 1 || length > kMaxRecord || offset + length > fileSize) break;
    Record rec{offset, std::vector<uint8_t>(length)};
    if (!ReadExact(fd, rec.Bytes.data(), length, pos + kRecordHeaderBytes)) break;
    if (Get<uint32_t>(r + 12) != RecordCrc(r, rec.Bytes.data(), length)) break;
    records.push_back(std::move(rec));
    pos += kRecordHeaderBytes + length;
  }
  return true;
}

// Writes the saved ranges back, in reverse so the oldest image of a range wins, cuts the file
// to its old size and makes that durable.
void Restore(TACRDatabaseFile& db, int64_t fileSize, const std::vector<Record>& records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    db.WriteBuffer(it->Bytes.data(), 11298, static_cast<int64_t>(it->Bytes.size()), it->Offset);
  db.SetSize(fileSize);
  db.FlushFileBuffers();
}

}  // namespace

TACRRollbackJournal::TACRRollbackJournal(std::string path, int64_t fileSize, uint32_t pageCount)
    : path_(std::move(path)), file_size_(fileSize), page_count_(pageCount) {}

TACRRollbackJournal::~TACRRollbackJournal() {
  if (fd_ >= 0) ::close(fd_);
}

bool TACRRollbackJournal::Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void TACRRollbackJournal::Create() {
  do {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) RaiseJournal(path_, errno);
  uint8_t h[kHeaderBytes] = {};
  std::memcpy(h, kMagic, 8);
  Put(h + 8, file_size_);
  Put(h + 16, page_count_);
  Put(h + 24, UpdateCRC32(kCrcSeed, h, 24));
  end_ = 0;
  Append(h, kHeaderBytes);
}

void TACRRollbackJournal::Append(const void* data, int64_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd_, p + done, static_cast<size_t>(count - done), end_ + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RaiseJournal(path_, n == 0 ? EIO : errno);
    done += n;
  }
  end_ += count;
  unsynced_ = true;
}

void TACRRollbackJournal::SaveRange(TACRDatabaseFile& db, int64_t offset, int64_t count) {
  if (offset >= file_size_ || count < 1 || saved_.count(offset) != 0) return;
  saved_.insert(offset);
  count = std::min(count, file_size_ - offset);
  if (fd_ < 0) Create();
  std::vector<uint8_t> record(static_cast<size_t>(kRecordHeaderBytes + count));
  Put(record.data(), offset);
  Put(record.data() + 8, static_cast<uint32_t>(count));
  db.ReadBuffer(record.data() + kRecordHeaderBytes, 11298, count, offset);
  Put(record.data() + 12, RecordCrc(record.data(), record.data() + kRecordHeaderBytes, count));
  Append(record.data(), static_cast<int64_t>(record.size()));
}

void TACRRollbackJournal::Sync() {
  if (fd_ < 0 || !unsynced_) return;
  int rc;
  do {
    rc = ::fdatasync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) RaiseJournal(path_, errno);
  unsynced_ = false;
}

void TACRRollbackJournal::Remove() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) RaiseJournal(path_, errno);
}

void TACRRollbackJournal::RollBack(TACRDatabaseFile& db) {
  if (fd_ >= 0) {
    int64_t size = 0;
    std::vector<Record> records;
    if (ReadJournal(fd_, size, records)) Restore(db, size, records);
  } else {
    db.SetSize(std::min(db.GetSize(), file_size_));
  }
  Remove();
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
  const bool complete = ReadJournal(fd, size, records);
  ::close(fd);
  if (complete) Restore(db, size, records);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) RaiseJournal(path, errno);
  return complete;
}

}  // namespace acr
