/*
 * Forwards each stream call to whichever backing stream is active, memory or temporary file; only
 * SetSize can switch them, and never back.
 */
#include "engine/foundation/ACRTemporaryStream.h"

#include <algorithm>

#include "engine/foundation/ACRMemoryStream.h"
#include "engine/foundation/ACRTempFileStream.h"

namespace acr {

TACRTemporaryStream::TACRTemporaryStream() {
  BlockSize = TACRTempFileStream::TempBlockSize;
}

TACRTemporaryStream::TACRTemporaryStream(void* block, int32_t size) : memory_(block, size) {
  BlockSize = TACRTempFileStream::TempBlockSize;
}

// Defined here because unique_ptr needs the complete TACRTempFileStream to delete it.
TACRTemporaryStream::~TACRTemporaryStream() = default;

TACRStream& TACRTemporaryStream::Active() {
  if (in_memory_) return memory_;
  return *temp_file_;
}

int64_t TACRTemporaryStream::GetSize() { return Active().GetSize(); }

// Writes the memory stream's content into a new temporary file at the same
// position, then lets the memory go.
void TACRTemporaryStream::MoveToTempFile() {
  // Held locally until filled: if creating or writing it raises, the memory stream keeps the data
  // and stays active.
  auto file = std::make_unique<TACRTempFileStream>();
  const auto* data = static_cast<const uint8_t*>(memory_.Memory());
  const int64_t size = memory_.GetSize();
  for (int64_t done = 0; done < size;) {
    // Write counts are 32-bit, so one pass takes at most 1 GiB.
    const auto n = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30));
    WriteStreamChecked(data + done, n, *file, 11698);
    done += n;
  }
  file->SetPosition(memory_.GetPosition());
  memory_.SetSize(0);  // its block goes
  temp_file_ = std::move(file);
  in_memory_ = false;
}

void TACRTemporaryStream::SetSize(int64_t NewSize) {
  // By default 1048576 stays in memory and 1048577 moves; the old content is copied whole before
  // resizing, even for a cut.
  if (in_memory_ && NewSize > SpillThreshold) MoveToTempFile();
  Active().SetSize(NewSize);
  // The temporary file's SetSize leaves its position alone, and a later Write beyond the end would
  // zero-fill the gap.
  if (Active().GetPosition() > Active().GetSize()) Active().SetPosition(Active().GetSize());
}

int32_t TACRTemporaryStream::Read(void* Buffer, int32_t Count) { return Active().Read(Buffer, Count); }

int32_t TACRTemporaryStream::Write(const void* Buffer, int32_t Count) {
  return Active().Write(Buffer, Count);
}

int64_t TACRTemporaryStream::Seek(int64_t Offset, uint16_t Origin) { return Active().Seek(Offset, Origin); }

}  // namespace acr
