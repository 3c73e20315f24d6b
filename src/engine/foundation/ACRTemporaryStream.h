// A stream for temporary results, temporary pages and BLOB chains: it keeps its
// data in memory until its size is set above SpillThreshold, then moves it, once
// and for good, into a temporary file (encrypted while SecureTempData is set).
// Not thread-safe (see ACRStream.h).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/ACRMemoryStream.h"
#include "engine/foundation/ACRStream.h"

namespace acr {

class TACRTempFileStream;

class TACRTemporaryStream : public TACRStream {
 public:
  TACRTemporaryStream();
  // Over `size` bytes already in `block`, an engine memory block that the stream adopts as
  // TACRMemoryStream does (at position 0), whatever their size.
  TACRTemporaryStream(void* block, int32_t size);
  ~TACRTemporaryStream() override;

  int64_t GetSize() override;
  // Sizes above SpillThreshold move the data to a temporary file; writing past
  // it through Write keeps the data in memory. The position is then clamped to
  // the size.
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, uint16_t Origin) override;

  bool InMemory() const { return in_memory_; }
  // The temporary file's stream once the data has moved, else nullptr.
  const TACRTempFileStream* TempFileStream() const { return temp_file_.get(); }

  int32_t SpillThreshold = 1048576;

 private:
  TACRStream& Active();
  void MoveToTempFile();

  TACRMemoryStream memory_;  // in the stream itself: a BLOB opened per record makes one
  std::unique_ptr<TACRTempFileStream> temp_file_;
  bool in_memory_ = true;
};

}  // namespace acr
