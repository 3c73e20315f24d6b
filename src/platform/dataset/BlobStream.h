// The stream through which BLOB fields are read and written. A dataset
// descendant returns its own stream from CreateBlobStream; the stream owns
// nothing of the dataset and must be destroyed before the record moves.
// One thread at a time.
#pragma once

#include <cstdint>

namespace db {

class TBlobStream {
 public:
  virtual ~TBlobStream() = default;
  // Reads up to `count` bytes from the position; answers the bytes read.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes `count` bytes at the position; answers the bytes written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // origin 0 from the start, 1 from the position, 2 from the end; answers the new position.
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t size) = 0;
};

}  // namespace db
