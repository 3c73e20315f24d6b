// The record store of temporary tables: rows are appended and never move; the first ones
// stay in memory, in chunks of about 16 KB (a new chunk when the last is full, so rows kept
// are never copied or cleared again as the table grows), those past the memory limit go to a temporary file
// through a small write buffer. No lock of its own beyond the base's: the temporary table
// is used by one cursor's thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/ACRMemory.h"
#include "engine/tables/ACRBaseRecordManager.h"

namespace acr {

class TACRTempFileStream;

// Bytes of rows one temporary table keeps in memory before it spills to a file. 0 (the
// default) means a tenth of the available memory, taken when a table first holds a mebibyte
// of rows (at least that much stays in memory); tests set a small value to reach the spill
// path with a few rows.
void SetTemporaryTableMemoryLimit(int64_t bytes);
int64_t TemporaryTableMemoryLimit();

// The spill file is a temporary file of the engine's own: encrypted with a key of its own while
// SecureTempData is set, removed when the manager lets it go.
// Record n lives in memory (chunk n / ChunkRecords, at (n % ChunkRecords) * RecordSize) while
// n < MemoryRecordLimit, else at
// (n - MemoryRecordLimit) * RecordSize of the spill file (or, until flushed, in the write
// buffer). Its identifier is n as 48 bits: PageNo the low 32, PageItemNo the high 16.
//
// Stream form (little-endian; write / read codes):
//   record size        Int32  11215 / 11217   must equal the table's record size
//   record count       Int64  11216 / 11218
//   WriteBufferRecords Int32  11208 / 11219
//   WriteBufferSize    Int32  11209 / 11220   WriteBufferRecords * record size
//   MemoryRecords      Int32  11210 / 11221   min(count, limit)
//   MemoryCapacity     Int32  11211 / 11222   records the memory has room for (at most the limit)
//   MemoryRecordLimit  Int32  11212 / 11223
//   GrowBy             Int32  11213 / 11224   kept in the form (memory now grows by chunks)
//   memory records     MemoryRecords * record size bytes, only when MemoryCapacity > 0 (11214 / 11225)
//   spill size         Int64  11226 / 11227   (count - limit) * record size, or 0
//   spill bytes        spill-size bytes
class TACRTemporaryRecordManager : public TACRBaseRecordManager {
 public:
  // 10124 for record size 0; writeBufferRecords below 1 becomes 1.
  TACRTemporaryRecordManager(int32_t recordSize, int32_t writeBufferRecords, int32_t growBy);
  ~TACRTemporaryRecordManager() override;

  void EmptyTable(int32_t sessionID) override;
  // Appends; a failure raises (the caller's state is left as it was).
  bool InsertRecord(const void* recordBuffer, TACRRecordID& recordID, int32_t sessionID) override;
  bool RecordExists(const TACRRecordID& recordID, int32_t sessionID) override;
  void ReadRecord(TACRRecordReadRequest& request) override;
  int64_t GetApproxRecNo(const TACRRecordID& recordID, int32_t sessionID) override;
  // Every count and size is checked against the record size and the stream's remaining
  // bytes before anything is allocated; a damaged form leaves the manager empty.
  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) override;

  // Takes back the record appended last (its keys could not be stored).
  void RemoveLastRecord();
  // Record n into `buffer` (10129 / 10130 from the spill file).
  void ReadRecordNo(int64_t n, void* buffer);
  static int64_t RecordNumber(const TACRRecordID& id);
  static TACRRecordID RecordIDOf(int64_t n);

  int32_t RecordSize;
  int32_t WriteBufferRecords;
  int32_t WriteBufferSize;
  int32_t MemoryRecords = 0;
  int32_t MemoryCapacity = 0;
  int32_t BufferedRecords = 0;
  int32_t MemoryRecordLimit;
  // False while the limit is the first mebibyte's, before the available memory was asked.
  bool LimitMeasured = false;
  int32_t GrowBy;
  const TACRTempFileStream* SpillFile() const { return SpillFile_.get(); }

 private:
  void FlushWriteBuffer();
  void ReleaseMemoryArea();
  void DropSpillFile();
  uint8_t* MemoryRecord(int64_t n) const {
    return MemoryChunks[static_cast<size_t>(n >> ChunkShift)].as<uint8_t>() +
           static_cast<size_t>(n & ((int64_t{1} << ChunkShift) - 1)) * static_cast<size_t>(RecordSize);
  }
  size_t ChunkBytes() const { return (size_t{1} << ChunkShift) * static_cast<size_t>(RecordSize); }
  int32_t CapacityOfChunks() const;

  // Records per chunk: 2^ChunkShift.
  int32_t ChunkShift = 0;
  // Rows are held in engine blocks: while SecureTempData is set every way a block goes (a
  // load that fails halfway, a write buffer a load replaces) zero-fills it first.
  std::vector<TACRMemoryBlock> MemoryChunks;
  TACRMemoryBlock WriteBuffer;
  std::unique_ptr<TACRTempFileStream> SpillFile_;
};

}  // namespace acr
