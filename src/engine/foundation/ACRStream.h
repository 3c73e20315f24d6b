// The engine's stream family: the base class with its copy routines and the
// checked read, write and seek routines through which the storage layer does
// all its stream input and output. A stream is not itself thread-safe: callers
// that share one bracket their use with BeginAccess and EndAccess (many readers
// or one writer, re-entrant per thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/foundation/ACRCriticalSection.h"

namespace acr {

// Seek origins.
inline constexpr uint16_t soFromBeginning = 0;
inline constexpr uint16_t soFromCurrent = 1;
inline constexpr uint16_t soFromEnd = 2;

// The position a seek of a stream held in memory or in blocks lands on; an
// unknown origin leaves the position as it is.
constexpr int64_t SeekTarget(int64_t position, int64_t size, int64_t Offset, uint16_t Origin) {
  switch (Origin) {
    case soFromBeginning:
      return Offset;
    case soFromCurrent:
      return position + Offset;
    case soFromEnd:
      return size + Offset;
    default:
      return position;
  }
}

// Chunk size of copies between streams.
inline constexpr int32_t DefaultStreamBlockSize = 102400;

class TACRStream {
 public:
  // Progress of a copy in percent; setting Abort stops it after the current chunk.
  using TProgressEvent = std::function<void(TACRStream& Sender, double Progress, bool& Abort)>;

  TACRStream();
  virtual ~TACRStream();
  TACRStream(const TACRStream&) = delete;
  TACRStream& operator=(const TACRStream&) = delete;

  // The size; by default found by seeking to the end and back.
  virtual int64_t GetSize();
  virtual void SetSize(int64_t NewSize) = 0;
  // Return the number of bytes moved; Count < 1 moves nothing.
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Origin soFromBeginning, soFromCurrent or soFromEnd; returns the new position.
  virtual int64_t Seek(int64_t Offset, uint16_t Origin) = 0;

  int64_t GetPosition() { return Seek(0, soFromCurrent); }
  void SetPosition(int64_t Position) { Seek(Position, soFromBeginning); }

  void BeginAccess(bool ForWrite);
  void EndAccess();

  // Copies the whole stream into Dest at Dest's position. Raises 10418 when
  // BlockSize is 0, 10146 on a short read, 10147 on a short write.
  void SaveToStream(TACRStream& Dest);
  // Replaces the content by Source's whole content.
  void LoadFromStream(TACRStream& Source);
  // Replaces the content by Count bytes of Source from StartPosition. Raises
  // 10419 (before touching either stream) when BlockSize is 0, 10148 on a short
  // read, 10149 on a short write.
  void LoadFromStreamRange(TACRStream& Source, int64_t StartPosition, int64_t Count);

  TACRReadWriteThreadSync& Sync() { return SyncObject(); }

  int32_t BlockSize = DefaultStreamBlockSize;
  TProgressEvent OnProgress;
  bool Abort = false;
  // Set by BLOB writers when they change the data.
  bool Modified = false;

 private:
  void Progress(double percent);
  TACRReadWriteThreadSyncByCriticalSections& SyncObject();

  // Made at the first bracketed use: most streams (a record's BLOB read, a copy buffer) are
  // never shared and never take it.
  std::atomic<TACRReadWriteThreadSyncByCriticalSections*> sync_{nullptr};
};

// Stream input and output that raise EACRException with the caller's code
// (ErrorCode) when fewer than Count bytes move, naming the position before the
// transfer, the stream's size, Count and the bytes moved.
void WriteStreamChecked(const void* Buffer, int32_t Count, TACRStream& Stream, int32_t ErrorCode);
void ReadStreamChecked(void* Buffer, int32_t Count, TACRStream& Stream, int32_t ErrorCode);

// One fixed-size value written or read through the checked routines.
template <class T>
void WriteValueChecked(TACRStream& Stream, T Value, int32_t ErrorCode) {
  WriteStreamChecked(&Value, static_cast<int32_t>(sizeof Value), Stream, ErrorCode);
}
template <class T>
T ReadValueChecked(TACRStream& Stream, int32_t ErrorCode) {
  T value{};
  ReadStreamChecked(&value, static_cast<int32_t>(sizeof value), Stream, ErrorCode);
  return value;
}
// Sets the position and raises ErrorCode when it does not read back as Position.
void SeekStreamChecked(TACRStream& Stream, int32_t ErrorCode, int64_t Position);

// Raises ErrorCode, with the read error's text, for an item that was read whole but holds a
// size, count or value its stored form cannot have: to the caller the stream cannot be read.
// Readers use it so that damaged input gives the engine's error and nothing else.
[[noreturn]] void RaiseBadStreamItem(TACRStream& Stream, int32_t ErrorCode, int64_t Value);

// Message texts of the checked routines and the copies.
inline constexpr char StreamReadErrorText[] =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
inline constexpr char StreamWriteErrorText[] =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
inline constexpr char StreamSeekErrorText[] = "Cannot set stream position to %d. Position = %d, Size = %d";

}  // namespace acr
