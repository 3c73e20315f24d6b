/*
 * Keeps the fixed-size rows of a temporary table, numbered from 0 in the order they were added.
 * The first MemoryRecordLimit rows lie in memory chunks; later ones pass through a write buffer
 * into a temporary file, created when the first of them arrives. A row's place follows from its
 * number, so inserting, reading, flushing and removing rely on RecordCount, MemoryRecordLimit and
 * BufferedRecords agreeing. Inserts never move the limit once a row has spilled, as that would
 * shift every file offset. The whole table can be saved to a stream and rebuilt from it.
 */
#include "engine/storage/ACRTemporaryRecordManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTempFileStream.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRStream.h"

namespace acr {

namespace {

// Shared by all tables of the process, hence atomic. Zero or less means that no limit is set and
// available memory decides.
std::atomic<int64_t> gMemoryLimitBytes{0};

// Bytes of a chunk of records in memory at most (a chunk holds one record at least).
constexpr int64_t kChunkBytes = 16384;

// Bytes of rows a table keeps in memory before it asks how much memory is available: most
// temporary tables (a query's result) stay far smaller, and the question reads /proc/meminfo.
constexpr int64_t kUnmeasuredBytes = int64_t{1} << 20;

// The quotient is clamped because a large budget with tiny records passes the int32_t range: 4 GiB
// of 1-byte records gives 2147483647. A budget smaller than one record gives 0.
int32_t RecordsIn(int64_t bytes, int32_t recordSize) {
  return static_cast<int32_t>(std::clamp<int64_t>(bytes / recordSize, 0, std::numeric_limits<int32_t>::max()));
}

int32_t LimitFor(int32_t recordSize) {
  int64_t bytes = gMemoryLimitBytes.load();
  // Without a set limit one table may take a tenth of the memory available at this moment.
  if (bytes <= 0) bytes = ACRMemoryManager().GetAvailableMemory() / 10;
  return RecordsIn(bytes, recordSize);
}

}  // namespace

// A table takes a positive limit when it is constructed; one still on its unmeasured allowance
// asks again when that is full. A limit already measured does not follow later changes.
void SetTemporaryTableMemoryLimit(int64_t bytes) { gMemoryLimitBytes.store(bytes); }
int64_t TemporaryTableMemoryLimit() { return gMemoryLimitBytes.load(); }

TACRTemporaryRecordManager::TACRTemporaryRecordManager(int32_t recordSize, int32_t writeBufferRecords,
                                                       int32_t growBy)
    : RecordSize(recordSize), WriteBufferRecords(std::max(writeBufferRecords, 1)), GrowBy(std::max(growBy, 1)) {
  // Must come before the limit and chunk computations below, which divide by the record size or
  // loop on it.
  if (recordSize <= 0) RaiseACR(10124);
  WriteBufferSize = WriteBufferRecords * RecordSize;
  WriteBuffer = TACRMemoryBlock::Alloc(WriteBufferSize);
  if (gMemoryLimitBytes.load() > 0) {
    MemoryRecordLimit = LimitFor(RecordSize);
    LimitMeasured = true;
  } else {
    // At least 1, so a record larger than the allowance still gets its first row into memory. With
    // 100-byte records the allowance is 10485 rows.
    MemoryRecordLimit = std::max(RecordsIn(kUnmeasuredBytes, RecordSize), 1);
  }
  while (ChunkShift < 20 && (int64_t{2} << ChunkShift) * RecordSize <= kChunkBytes) ++ChunkShift;
}

int32_t TACRTemporaryRecordManager::CapacityOfChunks() const {
  // The last chunk may reach past the limit: 3 chunks of 128 records under a limit of 300 give
  // 300, not 384.
  return static_cast<int32_t>(
      std::min<int64_t>(static_cast<int64_t>(MemoryChunks.size()) << ChunkShift, MemoryRecordLimit));
}

TACRTemporaryRecordManager::~TACRTemporaryRecordManager() { EmptyTable(-2); }

// The page number holds the low 32 bits and the item number the next 16, which is why row numbers
// must stay below 2^48. Row 4294967301 (2^32 + 5) is page 5, item 1.
int64_t TACRTemporaryRecordManager::RecordNumber(const TACRRecordID& id) {
  return static_cast<int64_t>(id.PageNo) | (static_cast<int64_t>(id.PageItemNo) << 32);
}

TACRRecordID TACRTemporaryRecordManager::RecordIDOf(int64_t n) {
  return {static_cast<uint32_t>(n & 0xFFFFFFFF), static_cast<uint16_t>((n >> 32) & 0xFFFF)};
}

void TACRTemporaryRecordManager::ReleaseMemoryArea() {
  // Swapping with an empty vector also gives back the vector's own storage, which clear() would
  // keep.
  std::vector<TACRMemoryBlock>().swap(MemoryChunks);
  MemoryRecords = 0;
  MemoryCapacity = 0;
}

void TACRTemporaryRecordManager::DropSpillFile() { SpillFile_.reset(); }

// The write buffer, the limit and whether it was measured survive, so the table can be filled
// again at once without another measurement.
void TACRTemporaryRecordManager::EmptyTable(int32_t) {
  RecordCount = 0;
  BufferedRecords = 0;
  ReleaseMemoryArea();
  DropSpillFile();
}

// Appends the row and hands back its number as the identifier. RecordCount is raised last, so a
// failed allocation or flush leaves the row uncounted. Failures are raised; the result is always
// true.
bool TACRTemporaryRecordManager::InsertRecord(const void* recordBuffer, TACRRecordID& recordID, int32_t) {
  const int64_t n = RecordCount;
  if (n >= (int64_t{1} << 48) - 1) RaiseACR(10126, n, (int64_t{1} << 48) - 1);
  if (MemoryRecords >= MemoryRecordLimit && !LimitMeasured) {
    // Every row is still in memory (none spills before the limit is measured): the limit may
    // grow; the rows kept stay where they are.
    LimitMeasured = true;
    // Never below the rows already held, since reads look in memory for every number under the
    // limit.
    MemoryRecordLimit = std::max(LimitFor(RecordSize), MemoryRecords);
    MemoryCapacity = CapacityOfChunks();
  }
  if (MemoryRecords < MemoryRecordLimit) {
    // Rows in memory are the first ones: this is row MemoryRecords.
    if (static_cast<size_t>(n >> ChunkShift) >= MemoryChunks.size()) {
      // Chunks left behind by removed rows are used again; a new one is added only when the row's
      // chunk index is past the last.
      MemoryChunks.push_back(TACRMemoryBlock::Get(static_cast<int64_t>(ChunkBytes())));
      MemoryCapacity = CapacityOfChunks();
    }
    std::memcpy(MemoryRecord(n), recordBuffer, static_cast<size_t>(RecordSize));
    ++MemoryRecords;
  } else {
    if (!SpillFile_) SpillFile_ = std::make_unique<TACRTempFileStream>();
    // Runs before RecordCount is raised, because the flush derives its file position from the
    // count of rows already stored.
    if (BufferedRecords >= WriteBufferRecords) FlushWriteBuffer();
    std::memcpy(WriteBuffer.as<uint8_t>() + static_cast<size_t>(BufferedRecords) * RecordSize, recordBuffer,
                static_cast<size_t>(RecordSize));
    ++BufferedRecords;
  }
  recordID = RecordIDOf(n);
  ++RecordCount;
  return true;
}

// Takes back the latest append from wherever that row lies: memory, write buffer or file. Does
// nothing on an empty table. Memory chunks are kept.
void TACRTemporaryRecordManager::RemoveLastRecord() {
  if (RecordCount == 0) return;
  if (RecordCount <= MemoryRecordLimit) {
    --MemoryRecords;
  } else if (BufferedRecords > 0) {
    --BufferedRecords;
  } else {
    // Written out already: the file is cut back so the next append lands where it was.
    SpillFile_->SetSize((RecordCount - 1 - MemoryRecordLimit) * RecordSize);
  }
  --RecordCount;
}

void TACRTemporaryRecordManager::FlushWriteBuffer() {
  if (BufferedRecords <= 0) return;
  if (BufferedRecords > WriteBufferRecords) RaiseACR(10126, BufferedRecords, WriteBufferRecords);
  // Position within the file, counted in records: with 110 rows, a limit of 100 and 4 buffered,
  // the file holds 6 and the buffer goes to record 6.
  const int64_t firstBuffered = RecordCount - MemoryRecordLimit - BufferedRecords;
  SeekStreamChecked(*SpillFile_, 10128, firstBuffered * RecordSize);
  const int32_t bytes = BufferedRecords * RecordSize;
  if (SpillFile_->Write(WriteBuffer.get(), bytes) != bytes) RaiseACR(10125);
  // Cleared only after a complete write, so after a failure the rows are still served from the
  // buffer.
  BufferedRecords = 0;
}

void TACRTemporaryRecordManager::ReadRecordNo(int64_t n, void* buffer) {
  if (n < 0 || n >= RecordCount) RaiseACR(10126, n, RecordCount);
  // As n is below RecordCount here, a number under the limit is surely a row in memory.
  if (n < MemoryRecordLimit) {
    std::memcpy(buffer, MemoryRecord(n), static_cast<size_t>(RecordSize));
    return;
  }
  // Records still in the write buffer are served from it (as if written out first).
  const int64_t firstBuffered = RecordCount - BufferedRecords;
  if (n >= firstBuffered) {
    std::memcpy(buffer, WriteBuffer.as<uint8_t>() + static_cast<size_t>(n - firstBuffered) * RecordSize,
                static_cast<size_t>(RecordSize));
    return;
  }
  // The file starts with row MemoryRecordLimit, so that many rows are subtracted.
  SeekStreamChecked(*SpillFile_, 10129, (n - MemoryRecordLimit) * RecordSize);
  ReadStreamChecked(buffer, RecordSize, *SpillFile_, 10130);
}

bool TACRTemporaryRecordManager::RecordExists(const TACRRecordID& recordID, int32_t) {
  const int64_t n = RecordNumber(recordID);
  return RecordCount > 0 && n >= 0 && n < RecordCount;
}

int64_t TACRTemporaryRecordManager::GetApproxRecNo(const TACRRecordID& recordID, int32_t) {
  const int64_t n = RecordNumber(recordID);
  // Numbers run without gaps, so the 1-based position is exact here: the first row gives 1. A
  // number past the end gives -1.
  return n < RecordCount ? n + 1 : -1;
}

// Turns a position and a direction into a row number, then reads it. From before the first row
// only next works, from past the last only prior; current there is an error. An empty table
// answers end of file for every mode. The request's identifier and flags change only on success,
// so a failed step leaves the caller's position as it was.
void TACRTemporaryRecordManager::ReadRecord(TACRRecordReadRequest& r) {
  if (RecordCount == 0) {
    r.Status = rrsEOF;
    return;
  }
  int64_t n = -1;
  uint8_t status = rrsRead;
  if (r.BOF) {
    if (r.GetMode == rgmNext) n = 0;
    else status = r.GetMode == rgmPrior ? rrsBOF : rrsError;
  } else if (r.EOF_) {
    if (r.GetMode == rgmPrior) n = RecordCount - 1;
    else status = r.GetMode == rgmNext ? rrsEOF : rrsError;
  } else {
    const int64_t at = RecordNumber(r.RecordID);
    switch (r.GetMode) {
      case rgmCurrent:
        if (at >= RecordCount) status = rrsError;
        else n = at;
        break;
      case rgmNext:
        if (at >= RecordCount - 1) status = rrsEOF;
        else n = at + 1;
        break;
      default:
        // A position beyond the end can yield a number that is still out of range; ReadRecordNo
        // raises for it and the status becomes an error.
        if (at <= 0) status = rrsBOF;
        else n = at - 1;
        break;
    }
  }
  if (status == rrsRead) {
    try {
      ReadRecordNo(n, r.Buffer);
    } catch (const EACRException&) {
      status = rrsError;
    }
  }
  r.Status = status;
  if (status != rrsRead) return;
  r.RecordID = RecordIDOf(n);
  r.BOF = 0;
  r.EOF_ = 0;
}

void TACRTemporaryRecordManager::SaveToStream(TACRStream& stream) {
  // Buffered rows have no place of their own in the stream, so they must be in the file before its
  // size is taken below.
  if (SpillFile_) FlushWriteBuffer();
  WriteValueChecked<int32_t>(stream, RecordSize, 11215);
  WriteValueChecked<int64_t>(stream, RecordCount, 11216);
  WriteValueChecked<int32_t>(stream, WriteBufferRecords, 11208);
  WriteValueChecked<int32_t>(stream, WriteBufferSize, 11209);
  WriteValueChecked<int32_t>(stream, MemoryRecords, 11210);
  WriteValueChecked<int32_t>(stream, MemoryCapacity, 11211);
  WriteValueChecked<int32_t>(stream, MemoryRecordLimit, 11212);
  WriteValueChecked<int32_t>(stream, GrowBy, 11213);
  if (MemoryCapacity > 0)
    for (int64_t n = 0; n < MemoryRecords; n += int64_t{1} << ChunkShift) {
      // The last chunk is written only as far as it holds rows. The stream thus carries the rows
      // back to back, whatever the chunk size.
      const int64_t records = std::min<int64_t>(MemoryRecords - n, int64_t{1} << ChunkShift);
      WriteStreamChecked(MemoryRecord(n), static_cast<int32_t>(records * RecordSize), stream, 11214);
    }
  const int64_t spillSize = RecordCount > MemoryRecordLimit && SpillFile_ ? SpillFile_->GetSize() : 0;
  WriteValueChecked<int64_t>(stream, spillSize, 11226);
  if (spillSize > 0) {
    const int64_t at = stream.GetPosition();
    SpillFile_->SetPosition(0);
    SpillFile_->SaveToStream(stream);
    // Puts the stream right behind the spilled rows, wherever the copy left it.
    SeekStreamChecked(stream, 11226, at + spillSize);
  }
}

// Reads the fields in the order SaveToStream writes them. Everything is checked and loaded into
// locals first and the members are set at the end, so a stream that is refused leaves an empty
// table that still works.
void TACRTemporaryRecordManager::LoadFromStream(TACRStream& stream) {
  EmptyTable(-2);
  const int32_t recordSize = ReadValueChecked<int32_t>(stream, 11217);
  if (recordSize != RecordSize) RaiseBadStreamItem(stream, 11217, recordSize);
  const int64_t count = ReadValueChecked<int64_t>(stream, 11218);
  if (count < 0 || count >= (int64_t{1} << 48)) RaiseBadStreamItem(stream, 11218, count);
  const int32_t writeBufferRecords = ReadValueChecked<int32_t>(stream, 11219);
  const int32_t writeBufferSize = ReadValueChecked<int32_t>(stream, 11220);
  // A write buffer holds a few records; more than a mebibyte is no form we write.
  if (writeBufferRecords < 1 || int64_t{writeBufferRecords} * RecordSize > (1 << 20))
    RaiseBadStreamItem(stream, 11219, writeBufferRecords);
  // The product cannot overflow, because the check before it bounds it to a mebibyte.
  if (writeBufferSize != writeBufferRecords * RecordSize) RaiseBadStreamItem(stream, 11220, writeBufferSize);
  const int32_t memoryRecords = ReadValueChecked<int32_t>(stream, 11221);
  const int32_t memoryCapacity = ReadValueChecked<int32_t>(stream, 11222);
  const int32_t limit = ReadValueChecked<int32_t>(stream, 11223);
  const int32_t growBy = ReadValueChecked<int32_t>(stream, 11224);
  if (limit < 0) RaiseBadStreamItem(stream, 11223, limit);
  // The rule every other method relies on: memory fills up to the limit before anything spills.
  // 150 rows under a limit of 100 must have 100 in memory.
  if (memoryRecords != std::min<int64_t>(count, limit)) RaiseBadStreamItem(stream, 11221, memoryRecords);
  if (memoryCapacity < memoryRecords || memoryCapacity > limit) RaiseBadStreamItem(stream, 11222, memoryCapacity);
  if (growBy < 1) RaiseBadStreamItem(stream, 11224, growBy);
  const int64_t memoryBytes = int64_t{memoryRecords} * RecordSize;
  const int64_t remaining = stream.GetSize() - stream.GetPosition();
  // Checked before the chunks are allocated, so a wrong count cannot claim more memory than the
  // stream has data for.
  if (memoryBytes > remaining) RaiseBadStreamItem(stream, 11225, memoryBytes);

  std::vector<TACRMemoryBlock> chunks;
  if (memoryCapacity > 0)
    for (int64_t n = 0; n < memoryRecords; n += int64_t{1} << ChunkShift) {
      const int64_t records = std::min<int64_t>(memoryRecords - n, int64_t{1} << ChunkShift);
      chunks.push_back(TACRMemoryBlock::Get(static_cast<int64_t>(ChunkBytes())));
      ReadStreamChecked(chunks.back().get(), static_cast<int32_t>(records * RecordSize), stream, 11225);
    }
  const int64_t spillSize = ReadValueChecked<int64_t>(stream, 11227);
  // 150 rows of 20 bytes under a limit of 100 need exactly 1000 spilled bytes; any other size
  // would put rows at wrong offsets.
  const int64_t expectedSpill = count > limit ? (count - limit) * RecordSize : 0;
  if (spillSize != expectedSpill || spillSize > stream.GetSize() - stream.GetPosition())
    RaiseBadStreamItem(stream, 11227, spillSize);
  std::unique_ptr<TACRTempFileStream> spill;
  if (spillSize > 0) {
    spill = std::make_unique<TACRTempFileStream>();
    const int64_t at = stream.GetPosition();
    spill->LoadFromStreamRange(stream, at, spillSize);
    SeekStreamChecked(stream, 11227, at + spillSize);
  }
  WriteBuffer = TACRMemoryBlock::Alloc(writeBufferSize);
  WriteBufferRecords = writeBufferRecords;
  WriteBufferSize = writeBufferSize;
  MemoryRecordLimit = limit;
  // A limit that rows spilled past stays; below it the table may still measure a larger one.
  LimitMeasured = count > limit;
  GrowBy = growBy;
  MemoryChunks = std::move(chunks);
  MemoryRecords = memoryRecords;
  // Computed from the chunks just built, not taken from the stream: a table saved after removals
  // may have had more chunks than its remaining rows need.
  MemoryCapacity = CapacityOfChunks();
  SpillFile_ = std::move(spill);
  RecordCount = count;
}

}  // namespace acr
