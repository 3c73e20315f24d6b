// A stream over a new temporary file with a one-block write-back cache; while
// SecureTempData is set when it is created, its blocks are encrypted with a
// random key of its own. Used only inside a TACRTemporaryStream; not
// thread-safe (see ACRStream.h).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRStream.h"

namespace acr {

class TACRCipher;
class TACRFileStream;

// Block n occupies file bytes n * 32768 to n * 32768 + 32767. When the stream
// encrypts, every block is encrypted as one unit of exactly its length in the
// stream (32768 bytes, or less for the last block) with a vector derived from
// its number (Blowfish, ciphertext stealing, 56 random key bytes). The file
// is created with mode 0600 and no name in the temporary folder, so it goes
// with the stream, or with the process however that ends.
class TACRTempFileStream : public TACRStream {
 public:
  static constexpr int32_t TempBlockSize = 32768;

  TACRTempFileStream();
  ~TACRTempFileStream() override;

  int64_t GetSize() override { return size_; }
  // Grows with zeros or cuts; the same size writes the cached block back.
  // Raises 11697 or 11698 when a block cannot be read or written.
  void SetSize(int64_t NewSize) override;
  // A block that cannot be loaded raises 11697 (never reads as end of data).
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Moves the logical position only.
  int64_t Seek(int64_t Offset, uint16_t Origin) override;

  bool Encrypts() const { return cipher_ != nullptr; }
  // A path that reaches the open file while the stream lives (it has no name of its own).
  const std::string& FileName() const;
  int64_t CachedBlockNo() const { return cached_block_no_; }
  int64_t DirtyBlockNo() const { return dirty_block_no_; }

 private:
  uint8_t* Buffer() const { return buffer_.as<uint8_t>(); }
  int64_t BlockLength(int64_t blockNo) const;
  void LoadBlock(int64_t blockNo);
  void WriteBlock(int64_t blockNo);
  void WriteZeroBlock(int64_t blockNo);
  void FlushDirty();
  void Cache(int64_t blockNo);
  void CutCache(int64_t newSize);
  void GrowEncrypted(int64_t newSize);
  void ShrinkEncrypted(int64_t newSize);

  std::unique_ptr<TACRFileStream> file_;
  TACRMemoryBlock buffer_;
  int64_t cached_block_no_ = -1;
  // Valid bytes of the cached block; Buffer's bytes past them are always zero.
  int64_t cached_block_size_ = 0;
  int64_t position_ = 0;
  int64_t size_ = 0;
  int64_t dirty_block_no_ = -1;
  std::unique_ptr<TACRCipher> cipher_;
  TACRMemoryBlock encrypt_buffer_;
};

}  // namespace acr
