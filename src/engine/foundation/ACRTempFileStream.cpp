#include "engine/foundation/ACRTempFileStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/foundation/ACRCipher.h"
#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRCrypto.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRFileStream.h"

namespace acr {
namespace {

constexpr int64_t B = TACRTempFileStream::TempBlockSize;

std::unique_ptr<TACRCipher> RandomBlowfishCipher() {
  TACRCryptoInfo info;  // wipes the key when it goes
  FillRandomBuffer(info.Key.data(), static_cast<int32_t>(info.Key.size()));
  info.KeySize = static_cast<uint16_t>(info.Key.size());
  info.CryptoAlgorithm = craBlowfish;
  info.CryptoMode = acmCTS;
  return std::make_unique<TACRCipher>(info);
}

}  // namespace

TACRTempFileStream::TACRTempFileStream() : file_(TACRFileStream::CreateTemporary()) {
  BlockSize = TempBlockSize;
  try {
    buffer_ = TACRMemoryBlock::Alloc(B);
    if (SecureTempData) {
      cipher_ = RandomBlowfishCipher();
      encrypt_buffer_ = TACRMemoryBlock::Alloc(B);
    }
  } catch (...) {
    file_.reset();  // the file has no name: it goes with its handle
    throw;
  }
}

TACRTempFileStream::~TACRTempFileStream() {
  file_.reset();
  if (cipher_ || SecureTempData) std::memset(Buffer(), 0, B);
}

const std::string& TACRTempFileStream::FileName() const { return file_->FileName(); }

// The block's length in the stream: 32768 before the last block, the rest for
// the last, 0 beyond the data.
int64_t TACRTempFileStream::BlockLength(int64_t blockNo) const {
  return std::clamp<int64_t>(size_ - blockNo * B, 0, B);
}

void TACRTempFileStream::LoadBlock(int64_t blockNo) {
  const int64_t k = BlockLength(blockNo);
  if (k > 0) {
    const int64_t at = blockNo * B;
    int32_t read = 0;
    if (file_->Seek(at, soFromBeginning) == at) read = file_->Read(Buffer(), static_cast<int32_t>(k));
    if (read != k) {
      cached_block_no_ = -1;  // the buffer holds no whole block now
      RaiseACR(11697, position_, size_, B, read);
    }
    if (cipher_) cipher_->DecryptBuffer(Buffer(), static_cast<int32_t>(k), static_cast<uint64_t>(blockNo));
  }
  std::memset(Buffer() + k, 0, static_cast<size_t>(B - k));
  cached_block_no_ = blockNo;
  cached_block_size_ = k;
}

void TACRTempFileStream::WriteBlock(int64_t blockNo) {
  const auto k = static_cast<int32_t>(cached_block_size_);
  if (k <= 0) return;
  const uint8_t* data = Buffer();
  if (cipher_) {
    std::memcpy(encrypt_buffer_.get(), Buffer(), static_cast<size_t>(k));
    cipher_->EncryptBuffer(encrypt_buffer_.get(), k, static_cast<uint64_t>(blockNo));
    data = encrypt_buffer_.as<uint8_t>();
  }
  const int64_t at = blockNo * B;
  int32_t written = 0;
  if (file_->Seek(at, soFromBeginning) == at) written = file_->Write(data, k);
  if (written != k) RaiseACR(11698, at, size_, k, written);
}

// A whole block of zeros, encrypted, beyond the cached one.
void TACRTempFileStream::WriteZeroBlock(int64_t blockNo) {
  std::memset(encrypt_buffer_.get(), 0, B);
  cipher_->EncryptBuffer(encrypt_buffer_.get(), static_cast<int32_t>(B), static_cast<uint64_t>(blockNo));
  const int64_t at = blockNo * B;
  int32_t written = 0;
  if (file_->Seek(at, soFromBeginning) == at) written = file_->Write(encrypt_buffer_.get(), B);
  if (written != B) RaiseACR(11698, at, size_, B, written);
}

void TACRTempFileStream::FlushDirty() {
  if (dirty_block_no_ < 0) return;
  WriteBlock(dirty_block_no_);
  dirty_block_no_ = -1;
}

void TACRTempFileStream::Cache(int64_t blockNo) {
  if (cached_block_no_ == blockNo) return;
  FlushDirty();
  LoadBlock(blockNo);
}

// After a cut to `newSize`, the cached block keeps only its bytes below it.
void TACRTempFileStream::CutCache(int64_t newSize) {
  if (cached_block_no_ < 0) return;
  const int64_t valid = std::clamp<int64_t>(newSize - cached_block_no_ * B, 0, B);
  if (valid < cached_block_size_) {
    std::memset(Buffer() + valid, 0, static_cast<size_t>(cached_block_size_ - valid));
    cached_block_size_ = valid;
  }
}

void TACRTempFileStream::SetSize(int64_t NewSize) {
  NewSize = std::max<int64_t>(NewSize, 0);
  if (NewSize == size_) return FlushDirty();
  if (cipher_) {
    if (NewSize > size_)
      GrowEncrypted(NewSize);
    else
      ShrinkEncrypted(NewSize);
    return;
  }
  // The cached block stays valid (and dirty when it was): an extension reads
  // as zeros, and a cut only shortens it.
  file_->SetSize(NewSize);
  CutCache(NewSize);
  size_ = NewSize;
}

// The old last block is rewritten at its new length (whole when it is no longer
// last), blocks after it are written as encrypted zeros, and the new last block
// stays in the cache, dirty. Growing within the last block writes nothing.
void TACRTempFileStream::GrowEncrypted(int64_t newSize) {
  const int64_t lastNew = (newSize - 1) / B;
  int64_t next = 0;  // first block not yet written
  if (size_ > 0) {
    const int64_t lastOld = (size_ - 1) / B;
    Cache(lastOld);
    if (lastOld == lastNew) {
      cached_block_size_ = newSize - lastOld * B;
      size_ = newSize;
      dirty_block_no_ = lastNew;
      return;
    }
    cached_block_size_ = B;
    size_ = (lastOld + 1) * B;
    WriteBlock(lastOld);
    dirty_block_no_ = -1;
    next = lastOld + 1;
  }
  for (int64_t n = next; n < lastNew; ++n) {
    WriteZeroBlock(n);
    size_ = (n + 1) * B;
  }
  FlushDirty();
  std::memset(Buffer(), 0, B);
  cached_block_no_ = lastNew;
  cached_block_size_ = newSize - lastNew * B;
  size_ = newSize;
  dirty_block_no_ = lastNew;
}

// A cached block past the new end is dropped; a new last block that is partial
// is re-encrypted at its new length.
void TACRTempFileStream::ShrinkEncrypted(int64_t newSize) {
  const int64_t lastNew = newSize > 0 ? (newSize - 1) / B : -1;
  if (cached_block_no_ > lastNew) cached_block_no_ = dirty_block_no_ = -1;
  if (newSize % B != 0) {
    Cache(lastNew);  // decrypted at its old length
    CutCache(newSize);
    WriteBlock(lastNew);
    if (dirty_block_no_ == lastNew) dirty_block_no_ = -1;
  }
  file_->SetSize(newSize);
  size_ = newSize;
}

int32_t TACRTempFileStream::Read(void* Buffer_, int32_t Count) {
  if (position_ < 0 || position_ >= size_ || Count < 1) return 0;
  auto* out = static_cast<uint8_t*>(Buffer_);
  const int64_t total = std::min<int64_t>(Count, size_ - position_);
  for (int64_t done = 0; done < total;) {
    const int64_t blockNo = position_ / B, offset = position_ % B;
    Cache(blockNo);
    const int64_t n = std::min(B - offset, total - done);
    std::memcpy(out + done, Buffer() + offset, static_cast<size_t>(n));
    done += n;
    position_ += n;
  }
  return static_cast<int32_t>(total);
}

int32_t TACRTempFileStream::Write(const void* Buffer_, int32_t Count) {
  // A position whose end would pass the largest stream position takes nothing.
  if (position_ < 0 || Count < 1 || position_ > INT64_MAX - Count) return 0;
  if (position_ + Count > size_) SetSize(position_ + Count);
  const auto* in = static_cast<const uint8_t*>(Buffer_);
  for (int64_t done = 0; done < Count;) {
    const int64_t blockNo = position_ / B, offset = position_ % B;
    const int64_t n = std::min(B - offset, Count - done);
    if (n == B && cached_block_no_ != blockNo) {
      FlushDirty();  // overwritten whole: no need to read it
      cached_block_no_ = blockNo;
      cached_block_size_ = B;
    } else {
      Cache(blockNo);
    }
    std::memcpy(Buffer() + offset, in + done, static_cast<size_t>(n));
    cached_block_size_ = std::max(cached_block_size_, offset + n);
    done += n;
    position_ += n;
    if (done < Count) {
      WriteBlock(blockNo);  // full; later blocks follow
      dirty_block_no_ = -1;
    } else {
      dirty_block_no_ = blockNo;
    }
  }
  return Count;
}

int64_t TACRTempFileStream::Seek(int64_t Offset, uint16_t Origin) {
  position_ = SeekTarget(position_, size_, Offset, Origin);
  return position_;
}

}  // namespace acr
