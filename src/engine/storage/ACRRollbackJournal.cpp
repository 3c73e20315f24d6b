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
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/storage/ACRDatabaseFile.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/storage/ACRFileIO.h"
#include "engine/storage/ACRStoredInts.h"

namespace acr {
namespace {

constexpr char kMagic[8] = {'A', 'C', 'R', 'J', 'R', 'N', 'L', '1'};
// What a sealed unit's header starts with once the unit is over: not a whole header, so
// nothing is put back, but a sign to whoever writes next that it may not be durable yet.
constexpr char kClearedMark[8] = {'A', 'C', 'R', 'J', 'R', 'N', 'L', 'C'};
constexpr int64_t kSealHeadBytes = 16;
constexpr int64_t kSealBodyFixed = 24;
constexpr int64_t kSealRangeBytes = 16;
constexpr uint32_t kMaxSealRanges = uint32_t{1} << 20;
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
  uint32_t SealAt = 0;  // where the unit's seal lies (0: none)
};

// A unit's seal as read back: the file's size after the unit and each range's CRC.
struct ReadSealed {
  int64_t FinalSize = 0, MaskOffset = 0;
  uint32_t MaskLength = 0;
  std::vector<TACRRollbackJournal::SealRange> Ranges;
};

// The seal at `pos`, checked; false when it is missing, incomplete, damaged or another unit's.
bool ReadSeal(int fd, const std::string& path, uint64_t unit, int64_t pos, ReadSealed& seal) {
  uint8_t head[kSealHeadBytes];
  if (!ReadExact(fd, path, head, kSealHeadBytes, pos)) return false;
  const uint32_t count = GetStored<uint32_t>(head + 8);
  if (GetStored<int64_t>(head) != -1 || count < 1 || count > kMaxSealRanges) return false;
  std::vector<uint8_t> body(static_cast<size_t>(kSealBodyFixed + kSealRangeBytes * int64_t{count}));
  if (!ReadExact(fd, path, body.data(), static_cast<int64_t>(body.size()), pos + kSealHeadBytes)) return false;
  uint32_t crc = UpdateCRC32(kCrcSeed, &unit, 8);
  crc = UpdateCRC32(crc, body.data(), static_cast<int32_t>(body.size()));
  if (crc != GetStored<uint32_t>(head + 12)) return false;
  seal.FinalSize = GetStored<int64_t>(body.data());
  seal.MaskOffset = GetStored<int64_t>(body.data() + 8);
  seal.MaskLength = GetStored<uint32_t>(body.data() + 16);
  seal.Ranges.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = body.data() + kSealBodyFixed + kSealRangeBytes * int64_t{i};
    seal.Ranges[i] = {GetStored<int64_t>(r), GetStored<uint32_t>(r + 8), GetStored<uint32_t>(r + 12)};
  }
  return true;
}

// Whether the file holds what the sealed unit left: its size and every range's bytes.
bool SealMatches(TACRDatabaseFile& db, const ReadSealed& seal) {
  if (seal.FinalSize < 0 || db.GetSize() != seal.FinalSize) return false;
  std::vector<uint8_t> bytes;
  for (const auto& r : seal.Ranges) {
    if (r.Offset < 0 || r.Length < 1 || r.Length > kMaxRecord || r.Offset > seal.FinalSize - int64_t{r.Length})
      return false;
    bytes.resize(r.Length);
    db.ReadBuffer(bytes.data(), 11298, r.Length, r.Offset);
    if (TACRRollbackJournal::RangeCrc(bytes.data(), r.Length, r.Offset, seal.MaskOffset, seal.MaskLength) != r.Crc)
      return false;
  }
  return true;
}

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
bool ReadJournal(int fd, const std::string& path, TACRDatabaseFile& db, JournalExtent& extent, uint64_t& unit,
                 bool* marked = nullptr) {
  uint8_t h[kHeaderBytes];
  if (!ReadExact(fd, path, h, kHeaderBytes, 0)) return false;
  if (marked != nullptr) {
    *marked = std::memcmp(h, kClearedMark, 8) == 0;
    unit = GetStored<uint64_t>(h + 24);
  }
  if (std::memcmp(h, kMagic, 8) != 0 || GetStored<uint32_t>(h + 32) != UpdateCRC32(kCrcSeed, h, 32)) return false;
  extent.FileSize = GetStored<int64_t>(h + 8);
  extent.SealAt = GetStored<uint32_t>(h + 20);
  unit = GetStored<uint64_t>(h + 24);
  if (extent.FileSize < 0) return false;
  // The file's size is asked only of a whole header: every unit's start reads a cleared one.
  int64_t pos = kHeaderBytes, reach = db.GetSize(), offset = 0;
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

// Writes the saved ranges back (they never overlap, so in any order), cuts the file to its old
// size and makes that durable. The first range goes back last: a unit of an open database saves
// the database's header first, and its change stamp must not come back to a value a reader last
// found the file unchanged at while anything of the unit is still in the file (such a reader
// trusts the file without looking for a journal). Nor does the header take back the stamp it
// had before the unit (`stampOffset`: where the stamp lies, -1 when not known): every part
// moves on past the one the unit left instead.
void Restore(int fd, const std::string& path, TACRDatabaseFile& db, const JournalExtent& extent,
             uint64_t unit, int64_t stampOffset) {
  uint8_t left[4] = {};
  const bool stamped = stampOffset >= 0 && stampOffset <= db.GetSize() - 4;
  if (stamped) db.ReadBuffer(left, 11298, 4, stampOffset);
  const auto restamp = [&](std::vector<uint8_t>& range, int64_t at) {
    if (stamped && stampOffset >= at && stampOffset <= at + static_cast<int64_t>(range.size()) - 4)
      PutStored(range.data() + (stampOffset - at), ChangeStampAfterPutBack(GetStored<uint32_t>(left)));
  };
  int64_t offset = 0, firstOffset = 0;
  std::vector<uint8_t> bytes, first;
  for (int64_t pos = kHeaderBytes; pos < extent.End;) {
    if (!ReadRecord(fd, path, unit, extent.FileSize, pos, offset, bytes)) RaiseJournal(path, EIO);
    const bool isFirst = pos == kHeaderBytes;
    pos += kRecordHeaderBytes + static_cast<int64_t>(bytes.size());
    restamp(bytes, offset);
    if (isFirst) {
      first.swap(bytes);
      firstOffset = offset;
    } else {
      db.WriteBuffer(bytes.data(), 11298, static_cast<int64_t>(bytes.size()), offset);
    }
  }
  db.SetSize(extent.FileSize);
  if (!first.empty()) db.WriteBuffer(first.data(), 11298, static_cast<int64_t>(first.size()), firstOffset);
  db.FlushRestored();
}

// Applies the journal open at `fd` when its header is whole (true then). A sealed unit whose
// seal cannot be read had not touched the file; one whose seal matches the file had completed:
// neither is put back, and the header is cleared durably at once, so that no later write can
// turn it into a unit that seems half done.
bool ApplyJournal(int fd, const std::string& path, TACRDatabaseFile& db, int64_t stampOffset,
                  bool* marked = nullptr, uint64_t* markedUnit = nullptr, bool honourSeal = true) {
  JournalExtent extent;
  uint64_t unit = 0;
  const bool whole = ReadJournal(fd, path, db, extent, unit, marked);
  if (markedUnit != nullptr) *markedUnit = unit;
  if (!whole) return false;
  if (extent.SealAt != 0 && honourSeal) {
    ReadSealed seal;
    if (!ReadSeal(fd, path, unit, extent.SealAt, seal) || SealMatches(db, seal)) {
      WriteExact(fd, path, kClearedMark, sizeof kClearedMark, 0);
      if (SyncFd(fd) != 0) RaiseJournal(path, errno);
      return true;
    }
  }
  Restore(fd, path, db, extent, unit, stampOffset);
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

bool TACRRollbackJournal::MayBeHotAt(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno != ENOENT;  // the check under the byte reports it
  if (st.st_size < kHeaderBytes) return false;
  try {
    return IsHot(path);
  } catch (const EACRException&) {
    return true;
  }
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
  known_clear_ = false;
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

bool TACRRollbackJournal::BeginUnit(TACRDatabaseFile& db, int64_t fileSize, uint32_t pageCount, bool sole) {
  bool applied = false;
  // Every unit clears its header when it ends: a whole header now is a writer that died.
  bool marked = false;
  uint64_t markedUnit = 0;
  // A journal only this object writes, cleared by it, is known to hold nothing to put back:
  // its reading would find the cleared header again (and cost its inode an access time).
  if (!(sole && known_clear_ && fd_ >= 0)) {
    OpenFile();
    if (ApplyJournal(fd_, path_, db, StampOffset, &marked, &markedUnit)) {
      applied = true;
      fileSize = db.GetSize();
      // Its header goes at once, durably, as after a table lock's recovery: this unit clears
      // only a header of its own, and one that writes none (a one-sector write journals
      // nothing) would leave it whole for the next unit to put back over what this one wrote.
      static constexpr uint8_t kZero[8] = {};
      WriteExact(fd_, path_, kZero, sizeof kZero, 0);
      if (SyncFd(fd_) != 0) RaiseJournal(path_, errno);
      clear_unsynced_ = false;
    }
    known_clear_ = !applied && !marked;
  }
  // A sealed unit's mark left by another object (another process or handle) may not be
  // durable either: this unit syncs it before it writes anything over it.
  const bool own = marked && seal_clear_own_ && SealClearPending() && markedUnit == sealed_unit_;
  seal_clear_own_ = own;
  seal_clear_pending_.store(marked, std::memory_order_release);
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
  known_clear_ = false;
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
  ForgetSealClear();  // this unit's own header is durable over the mark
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
    known_clear_ = false;
    WriteExact(fd_, path_, kZero, sizeof kZero, 0);
    if (durable && SyncFd(fd_) != 0) {
      // The unit is not known to be over: its header goes back so that it can be rolled back.
      const int err = errno;
      WriteExact(fd_, path_, header_, kHeaderBytes, 0);
      RaiseJournal(path_, err);
    }
    // Once the cleared header is durable the journal is cut to nothing (not synced: should the
    // cut be lost, the cleared header is what stays), so that a read lock tells it is not hot
    // by its size alone. The cut comes after the sync, never instead of it: the saved ranges
    // must stay readable until the unit is known to be over. A clear without a sync keeps the
    // file's blocks for the next unit to write over in place.
    if (durable) {
      int rc;
      do {
        rc = FileIO().Truncate(fd_, 0);
      } while (rc != 0 && errno == EINTR);
    }
    clear_unsynced_ = !durable;
    known_clear_ = true;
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
  if (fd_ < 0 || (!clear_unsynced_ && !SealClearPending())) return;
  if (SyncFd(fd_) != 0) RaiseJournal(path_, errno);
  clear_unsynced_ = false;
  ForgetSealClear();
}

uint32_t TACRRollbackJournal::RangeCrc(const uint8_t* bytes, int64_t count, int64_t offset, int64_t maskOffset,
                                       uint32_t maskLength) {
  const int64_t from = std::clamp(maskOffset - offset, int64_t{0}, count);
  const int64_t to = std::clamp(maskOffset + int64_t{maskLength} - offset, from, count);
  static constexpr uint8_t kZeros[64] = {};
  uint32_t crc = UpdateCRC32(kCrcSeed, bytes, static_cast<int32_t>(from));
  for (int64_t z = from; z < to; z += 64) crc = UpdateCRC32(crc, kZeros, static_cast<int32_t>(std::min<int64_t>(64, to - z)));
  return UpdateCRC32(crc, bytes + to, static_cast<int32_t>(count - to));
}

void TACRRollbackJournal::SyncPathClear(const std::string& path) {
  const int fd = OpenExisting(path, O_RDONLY);
  if (fd < 0) return;
  const int rc = SyncFd(fd);
  const int err = errno;
  FileIO().Close(fd);
  if (rc != 0) RaiseJournal(path, err);
}

void TACRRollbackJournal::SettleMark(const std::string& path) {
  const int fd = OpenExisting(path, O_RDWR);
  if (fd < 0) return;
  try {
    uint8_t magic[sizeof kClearedMark];
    if (ReadExact(fd, path, magic, sizeof magic, 0) && std::memcmp(magic, kClearedMark, sizeof magic) == 0) {
      if (SyncFd(fd) != 0) RaiseJournal(path, errno);
      static constexpr uint8_t kZero[8] = {};
      WriteExact(fd, path, kZero, sizeof kZero, 0);
    }
  } catch (...) {
    FileIO().Close(fd);
    throw;
  }
  FileIO().Close(fd);
}

// The unit's journal goes out whole in one write, with the seal's place in its header, and is
// synced once; the header's sync also makes the mark of the unit before it stale.
bool TACRRollbackJournal::Seal(const std::vector<SealRange>& ranges, int64_t finalSize, int64_t maskOffset,
                               uint32_t maskLength) {
  const int64_t bytes = kSealHeadBytes + kSealBodyFixed + kSealRangeBytes * static_cast<int64_t>(ranges.size());
  if (fd_ < 0 || written_ > 0 || pending_size_ < static_cast<size_t>(kHeaderBytes) || ranges.empty() ||
      ranges.size() > kMaxSealRanges || static_cast<int64_t>(pending_size_) + bytes > kPendingLimit ||
      static_cast<int64_t>(pending_size_) > int64_t{UINT32_MAX})
    return false;
  const auto sealAt = static_cast<uint32_t>(pending_size_);
  uint8_t* r = Reserve(bytes);
  uint8_t* body = r + kSealHeadBytes;
  PutStored(r, int64_t{-1});
  PutStored(r + 8, static_cast<uint32_t>(ranges.size()));
  PutStored(body, finalSize);
  PutStored(body + 8, maskOffset);
  PutStored(body + 16, maskLength);
  PutStored(body + 20, uint32_t{0});
  for (size_t i = 0; i < ranges.size(); ++i) {
    uint8_t* e = body + kSealBodyFixed + kSealRangeBytes * static_cast<int64_t>(i);
    PutStored(e, ranges[i].Offset);
    PutStored(e + 8, ranges[i].Length);
    PutStored(e + 12, ranges[i].Crc);
  }
  uint32_t crc = UpdateCRC32(kCrcSeed, &unit_, 8);
  PutStored(r + 12, UpdateCRC32(crc, body, static_cast<int32_t>(bytes - kSealHeadBytes)));
  uint8_t* h = pending_.data();
  PutStored(h + 20, sealAt);
  PutStored(h + 32, UpdateCRC32(kCrcSeed, h, 32));
  std::memcpy(header_, h, kHeaderBytes);
  // No sync of the mark first: the last unit's header names its seal's place, so a disk that
  // holds that header over this unit's records finds that unit complete, or its seal unreadable
  // (it was synced before the file was written, so only a later write can spoil it): either
  // way nothing of it is put back.
  known_clear_ = false;
  WriteExact(fd_, path_, pending_.data(), static_cast<int64_t>(pending_size_), 0);
  written_ = static_cast<int64_t>(pending_size_);
  pending_size_ = 0;
  if (SyncFd(fd_) != 0) RaiseJournal(path_, errno);
  unsynced_ = false;
  clear_unsynced_ = false;
  ForgetSealClear();
  if (name_unsynced_) {
    if (FileIO().SyncDirectory(path_) != 0) RaiseJournal(path_, errno);
    name_unsynced_ = false;
  }
  return true;
}

void TACRRollbackJournal::EndSealedUnit() {
  if (fd_ < 0) return;
  pending_size_ = 0;
  known_clear_ = false;
  WriteExact(fd_, path_, kClearedMark, sizeof kClearedMark, 0);
  sealed_unit_ = unit_;
  seal_clear_own_ = true;
  seal_clear_pending_.store(true, std::memory_order_release);
  written_ = 0;
  unsynced_ = false;
  saved_.clear();
}

void TACRRollbackJournal::RollBack(TACRDatabaseFile& db) {
  if (fd_ < 0) return;
  pending_size_ = 0;
  // A unit that failed is put back whole, even one whose seal matches the file: its end could
  // not be made durable, and it is reported as failed.
  if (written_ > 0) ApplyJournal(fd_, path_, db, StampOffset, nullptr, nullptr, false);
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
  // A sealed unit's mark goes durable before the name: should the deletion be lost, the name
  // must not bring back a whole header that later writes would make seem half done.
  if (cleared && SealClearPending() && SyncFd(fd_) != 0) cleared = false;
  FileIO().Close(fd_);
  fd_ = -1;
  known_clear_ = false;
  if (cleared) FileIO().Unlink(path_);
}

bool TACRRollbackJournal::MayBeHot() const {
  struct stat open;
  if (fd_ < 0 || FileIO().FStat(fd_, &open) != 0 || open.st_nlink == 0) return true;
  if (open.st_size < kHeaderBytes) return false;  // too short for a whole header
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
  if (!ApplyJournal(fd_, path_, db, StampOffset)) return false;
  known_clear_ = false;
  static constexpr uint8_t kZero[8] = {};
  WriteExact(fd_, path_, kZero, sizeof kZero, 0);
  if (SyncFd(fd_) != 0) RaiseJournal(path_, errno);
  clear_unsynced_ = false;
  return true;
}

// After the database is put back and synced, the journal's header is cleared and synced
// before its name goes: should the deletion be lost with the power, what comes back is a
// journal that is no longer hot, not one that would roll back later commits.
bool TACRRollbackJournal::ApplyHotJournal(const std::string& path, TACRDatabaseFile& db,
                                          int64_t stampOffset) {
  const int fd = OpenExisting(path, O_RDWR);
  if (fd < 0) return false;
  bool whole = false;
  try {
    bool marked = false;
    whole = ApplyJournal(fd, path, db, stampOffset, &marked);
    if (whole) {
      static constexpr uint8_t kZero[8] = {};
      WriteExact(fd, path, kZero, sizeof kZero, 0);
      if (SyncFd(fd) != 0) RaiseJournal(path, errno);
    } else if (marked && SyncFd(fd) != 0) {
      // A sealed unit's mark, which its writer (alive or not) may not have synced, goes durable
      // before the name: should the deletion be lost with the power, the name must not bring
      // back that unit's whole header, which later writes would make seem half done.
      RaiseJournal(path, errno);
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
