/*
 * Builds copying, locking and checked transfers on the Read, Write, Seek and SetSize that a
 * derived stream supplies. Copies move chunks of up to BlockSize bytes through one buffer, report
 * to OnProgress and stop once a handler sets Abort. The stream position is shared state that the
 * copies and the default GetSize move and then set back. The free functions compare what was moved
 * with what was asked for and throw with the caller's code.
 */
#include "engine/foundation/ACRStream.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"

namespace acr {
namespace {

// A copy buffer that may hold table data: zero-filled before it goes while
// SecureTempData is set, also when a copy fails.
class TCopyBuffer {
 public:
  explicit TCopyBuffer(int32_t size) : block_(TACRMemoryBlock::Get(size)), size_(size) {}
  ~TCopyBuffer() {
    if (SecureTempData) std::memset(block_.get(), 0, static_cast<size_t>(size_));
  }
  void* get() const { return block_.get(); }

 private:
  TACRMemoryBlock block_;
  int32_t size_;
};

}  // namespace

TACRStream::TACRStream() = default;

TACRStream::~TACRStream() { delete sync_.load(std::memory_order_acquire); }

// Creates the lock on first use without a mutex: each racing thread builds its own object and one
// compare-exchange decides which is published.
TACRReadWriteThreadSyncByCriticalSections& TACRStream::SyncObject() {
  TACRReadWriteThreadSyncByCriticalSections* sync = sync_.load(std::memory_order_acquire);
  if (sync != nullptr) return *sync;
  auto made = std::make_unique<TACRReadWriteThreadSyncByCriticalSections>();
  made->SetOwner(this, "TACRStream");
  // Two threads that make one at once keep the first.
  if (sync_.compare_exchange_strong(sync, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
    return *made.release();
  // The failed exchange has loaded the winner's pointer into sync; the losing object is deleted
  // with made.
  return *sync;
}

// Moves the position to the end and back, so the stream must support seeking and nobody else may
// use its position meanwhile.
int64_t TACRStream::GetSize() {
  const int64_t position = Seek(0, soFromCurrent);
  const int64_t size = Seek(0, soFromEnd);
  Seek(position, soFromBeginning);
  return size;
}

void TACRStream::BeginAccess(bool ForWrite) {
  if (ForWrite)
    SyncObject().BeginWrite();
  else
    SyncObject().BeginRead();
}

void TACRStream::EndAccess() { SyncObject().EndAccess(); }

void TACRStream::Progress(double percent) {
  if (OnProgress) OnProgress(*this, percent, Abort);
}

void TACRStream::SaveToStream(TACRStream& Dest) {
  if (BlockSize == 0) RaiseACR(10418);
  const int64_t ownPosition = GetPosition();
  const int64_t destPosition = Dest.GetPosition();
  SetPosition(0);
  // Cleared before the first Progress call, so an abort left from an earlier copy does not count,
  // while a handler can still cancel at 0 percent.
  Abort = false;
  Progress(0);
  TCopyBuffer buffer(BlockSize);
  const int64_t size = GetSize();
  // With BlockSize 102400 and a size of 250000 the chunks are 102400, 102400 and 45200 bytes,
  // reported as 40.96, 81.92 and 100 percent. An empty stream skips the loop and reports only 0
  // and 100.
  for (int64_t done = 0; !Abort && done < size;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(BlockSize, size - done));
    const int64_t readAt = GetPosition();
    const int32_t read = Read(buffer.get(), n);
    if (read != n) RaiseACR(10146, readAt, size, n, read);
    const int64_t writeAt = Dest.GetPosition();
    const int32_t written = Dest.Write(buffer.get(), n);
    if (written != n) RaiseACR(10147, writeAt, Dest.GetSize(), n, written);
    done += n;
    Progress(static_cast<double>(done) / static_cast<double>(size) * 100.0);
  }
  // Reached after a complete or aborted copy. A short read or write throws past this point, and
  // both positions then stay where the failure left them.
  SetPosition(ownPosition);
  Dest.SetPosition(destPosition);
  if (!Abort) Progress(100.0);
}

void TACRStream::LoadFromStream(TACRStream& Source) { LoadFromStreamRange(Source, 0, Source.GetSize()); }

void TACRStream::LoadFromStreamRange(TACRStream& Source, int64_t StartPosition, int64_t Count) {
  if (BlockSize == 0) RaiseACR(10419);
  const int64_t ownPosition = GetPosition();
  const int64_t sourcePosition = Source.GetPosition();
  // A start the source cannot reach fails here, before the content is replaced,
  // rather than copying from wherever the source stayed.
  if (Source.Seek(StartPosition, soFromBeginning) != StartPosition)
    RaiseACR(10148, StartPosition, Source.GetSize(), Count, 0);
  // From here the old content is gone: an abort or a failed read leaves only the chunks copied so
  // far.
  SetSize(0);
  SetPosition(0);
  Abort = false;
  Progress(0);
  TCopyBuffer buffer(BlockSize);
  const int64_t end = StartPosition + Count;
  const int64_t sourceSize = Source.GetSize();
  for (int64_t at = Source.GetPosition(); !Abort && at < end; at = Source.GetPosition()) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(BlockSize, end - at));
    const int32_t read = Source.Read(buffer.get(), n);
    if (read != n) RaiseACR(10148, at, sourceSize, n, read);
    const int64_t writeAt = GetPosition();
    const int32_t written = Write(buffer.get(), n);
    if (written != n) RaiseACR(10149, writeAt, GetSize(), n, written);
    // Percent is the source position against the whole source, not against Count: 200 bytes from
    // position 600 of a 1000-byte source report 80, then the closing 100.
    if (sourceSize > 0)
      Progress(static_cast<double>(Source.GetPosition()) / static_cast<double>(sourceSize) * 100.0);
  }
  SetPosition(ownPosition);
  Source.SetPosition(sourcePosition);
  if (!Abort) Progress(100.0);
}

void WriteStreamChecked(const void* Buffer, int32_t Count, TACRStream& Stream, int32_t ErrorCode) {
  // Taken before the transfer, because Write may advance the position and the message names where
  // it began.
  const int64_t position = Stream.GetPosition();
  const int32_t written = Stream.Write(Buffer, Count);
  if (written != Count)
    throw EACRException::CreateFmt(ErrorCode, StreamWriteErrorText,
                                   {position, Stream.GetSize(), Count, written});
}

void ReadStreamChecked(void* Buffer, int32_t Count, TACRStream& Stream, int32_t ErrorCode) {
  const int64_t position = Stream.GetPosition();
  const int32_t read = Stream.Read(Buffer, Count);
  if (read != Count)
    throw EACRException::CreateFmt(ErrorCode, StreamReadErrorText, {position, Stream.GetSize(), Count, read});
}

// The message has no field for a bad value, so Value fills the "Block size" place and the bytes
// read are given as 0.
void RaiseBadStreamItem(TACRStream& Stream, int32_t ErrorCode, int64_t Value) {
  throw EACRException::CreateFmt(ErrorCode, StreamReadErrorText,
                                 {Stream.GetPosition(), Stream.GetSize(), Value, 0});
}

void SeekStreamChecked(TACRStream& Stream, int32_t ErrorCode, int64_t Position) {
  const int64_t before = Stream.GetPosition();
  // SetPosition drops the result of Seek, so the position is read back to detect a seek that
  // landed elsewhere.
  Stream.SetPosition(Position);
  if (Stream.GetPosition() != Position)
    throw EACRException::CreateFmt(ErrorCode, StreamSeekErrorText, {Position, before, Stream.GetSize()});
}

}  // namespace acr
