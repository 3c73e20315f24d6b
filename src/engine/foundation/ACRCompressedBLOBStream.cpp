// The compressed BLOB stream. Positions are uncompressed offsets; block k
// holds [k * BlockSize, (k + 1) * BlockSize). Every stored header is checked
// before it is used, so a damaged or hostile chain raises the engine's error
// instead of reading outside the base stream or allocating what it claims.
#include "engine/foundation/ACRCompressedBLOBStream.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"

namespace acr {

namespace {

// Positions the base stream and raises `code` when it does not get there.
void SeekBase(TACRStream& base, int64_t target, int32_t code) {
  const int64_t got = base.Seek(target, soFromBeginning);
  if (got != target) RaiseACR(code, target, got, base.GetSize());
}

}  // namespace

TACRCompressedBLOBStream::TACRCompressedBLOBStream(TACRStream& BaseStream, bool Repair, bool New,
                                                   const TACRBLOBDescriptor& Descriptor)
    : startPosition_(Descriptor.StartPosition),
      mode_(Descriptor.Mode),
      algorithm_(Descriptor.Algorithm),
      base_(BaseStream),
      descriptor_(Descriptor),
      repair_(Repair) {
  // Positions and sizes from a descriptor are checked before any arithmetic is done on them.
  const int64_t baseSize = base_.GetSize();
  if (startPosition_ < 0 || startPosition_ > baseSize)
    RaiseACR(10103, startPosition_, base_.GetPosition(), baseSize);
  if (descriptor_.BlockSize > kMaxBLOBStreamBlockSize)
    RaiseACR(10088, descriptor_.BlockSize, kMaxBLOBStreamBlockSize);
  SeekBase(base_, startPosition_, 10103);
  if (!Compressed()) {
    const int64_t at = base_.Seek(0, soFromCurrent);
    if (at != startPosition_) RaiseACR(10079, startPosition_, at, base_.GetSize());
    if (!New) {
      uncompressedSize_ = compressedSize_ = std::max<int64_t>(0, descriptor_.UncompressedSize);
      const int64_t size = base_.GetSize();
      if (size - at < uncompressedSize_) {
        if (!repair_) RaiseACR(10081, size, at + uncompressedSize_);
        uncompressedSize_ = compressedSize_ = size - at;  // repair keeps what is there
      }
    }
    descriptor_.UncompressedSize = uncompressedSize_;
    return;
  }
  // A block size that is not positive cannot map positions to blocks; the
  // mode's default takes its place as it does for 0.
  if (descriptor_.BlockSize <= 0) descriptor_.BlockSize = GetDefaultBLOBBlockSize(mode_);
  blockSize_ = descriptor_.BlockSize;
  BlockSize = blockSize_;
  if (New) {
    descriptor_.BlockCount = 0;
    descriptor_.UncompressedSize = 0;
  }
  LoadHeaders();
  position_ = 0;
  currentBlock_ = 0;
}

// ---- The chain ---------------------------------------------------------------

bool TACRCompressedBLOBStream::CheckHeader(const TACRBLOBBlockHeader& h, int64_t i, int64_t p,
                                           int64_t baseSize) {
  const bool last = i == descriptor_.BlockCount - 1;
  if (h.CompSize < 1 || p + BLOBBlockHeaderSize + h.CompSize > baseSize) {
    if (repair_) return false;
    RaiseACR(10082, baseSize, p + BLOBBlockHeaderSize + std::max(0, h.CompSize));
  }
  if (h.Next != BLOBBlockHeaderSize + int64_t{h.CompSize}) {
    if (repair_) return false;
    int64_t target;  // a stored Next may be anything: the message must not overflow on it
    if (__builtin_add_overflow(p, h.Next, &target)) target = h.Next;
    RaiseACR(10083, target, p, baseSize);
  }
  if (h.UncompSize < 1 || h.UncompSize > blockSize_ || (!last && h.UncompSize != blockSize_)) {
    if (repair_) return false;
    RaiseACR(10088, blockSize_, h.UncompSize);
  }
  return true;
}

void TACRCompressedBLOBStream::LoadHeaders() {
  uncompressedSize_ = compressedSize_ = 0;
  const int64_t at = base_.Seek(0, soFromCurrent);
  if (at != startPosition_) RaiseACR(10080, startPosition_, at, base_.GetSize());
  headers_.SetSize(0);
  DropCache();
  const int64_t baseSize = base_.GetSize();
  const int64_t count = std::max<int64_t>(0, descriptor_.BlockCount);
  for (int64_t i = 0; i < count; ++i) {
    const int64_t p = base_.Seek(0, soFromCurrent);
    bool usable = baseSize - p >= BLOBBlockHeaderSize;
    if (!usable && !repair_) RaiseACR(10082, baseSize, p + BLOBBlockHeaderSize);
    TACRBLOBBlockHeader h;
    if (usable) {
      uint8_t raw[BLOBBlockHeaderSize];
      ReadStreamChecked(raw, BLOBBlockHeaderSize, base_, 10082);
      h = LoadBLOBBlockHeader(raw);
      usable = CheckHeader(h, i, p, baseSize);
    }
    if (!usable) {  // repair: the chain ends before this block
      descriptor_.BlockCount = i;
      break;
    }
    uncompressedSize_ += h.UncompSize;
    compressedSize_ += h.CompSize;
    headers_.Append(h, p);
    SeekBase(base_, p + h.Next, 10083);
  }
  descriptor_.BlockCount = headers_.ItemCount;
  if (uncompressedSize_ != descriptor_.UncompressedSize) {
    if (!repair_) RaiseACR(10088, uncompressedSize_, descriptor_.UncompressedSize);
    descriptor_.UncompressedSize = uncompressedSize_;
  }
  UpdateStatistics();
}

int64_t TACRCompressedBLOBStream::ChainEnd() const {
  if (headers_.ItemCount == 0) return startPosition_;
  const size_t last = static_cast<size_t>(headers_.ItemCount - 1);
  return headers_.Positions[last] + headers_.Headers[last].Next;
}

// Whatever lies in the base stream after the chain is a leftover of a longer
// chain; it must not be saved with this one.
void TACRCompressedBLOBStream::CutBaseAfterChain() {
  const int64_t end = ChainEnd();
  if (base_.GetSize() > end) {
    base_.SetSize(end);
    if (base_.GetSize() != end) RaiseACR(10093, base_.GetSize(), end);
  }
}

void TACRCompressedBLOBStream::ReadPacked(int64_t index, std::vector<uint8_t>& packed) {
  const TACRBLOBBlockHeader& h = headers_.Headers[static_cast<size_t>(index)];
  packed.resize(static_cast<size_t>(h.CompSize));
  SeekBase(base_, headers_.Positions[static_cast<size_t>(index)] + BLOBBlockHeaderSize, 10086);
  ReadStreamChecked(packed.data(), h.CompSize, base_, 10086);
}

void TACRCompressedBLOBStream::CheckBlock(const TACRBLOBBlockHeader& h, bool decoded, int64_t got,
                                          const uint8_t* data) {
  if (!decoded) RaiseACR(10087, algorithm_, h.CompSize, h.UncompSize);
  if (got != h.UncompSize) RaiseACR(10088, got, h.UncompSize);
  const uint32_t crc = UpdateCRC32(0, data, h.UncompSize);
  if (crc != h.Crc32) RaiseACR(10089, crc, h.Crc32);
}

// Decompresses block `index` into the cache (once; later calls find it there).
const std::vector<uint8_t>& TACRCompressedBLOBStream::LoadBlock(int64_t index) {
  if (index == cacheIndex_) return cache_;
  const TACRBLOBBlockHeader& h = headers_.Headers[static_cast<size_t>(index)];
  ReadPacked(index, packed_);
  DropCache();
  const bool decoded = DecompressBuffer(algorithm_, packed_.data(), h.CompSize, cache_, h.UncompSize);
  try {
    CheckBlock(h, decoded, static_cast<int64_t>(cache_.size()), cache_.data());
  } catch (...) {
    cache_.clear();
    throw;
  }
  cacheIndex_ = index;
  return cache_;
}

// Decompresses block `index` straight into a caller's buffer of UncompSize
// bytes, for reads that take the whole block.
void TACRCompressedBLOBStream::LoadBlockInto(int64_t index, uint8_t* out) {
  const TACRBLOBBlockHeader& h = headers_.Headers[static_cast<size_t>(index)];
  ReadPacked(index, packed_);
  int32_t got = 0;
  const bool decoded = DecompressBufferTo(algorithm_, packed_.data(), h.CompSize, out, h.UncompSize, got);
  CheckBlock(h, decoded, got, out);
}

TACRBLOBBlockHeader TACRCompressedBLOBStream::CompressBlock(const uint8_t* data, int32_t size,
                                                            std::vector<uint8_t>& packed) {
  TACRBLOBBlockHeader h;
  h.UncompSize = size;
  h.Crc32 = UpdateCRC32(0, data, size);
  if (!CompressBuffer(algorithm_, ValueCompressionMode(algorithm_, mode_), data, size, packed)) {
    RaiseACR(10085, algorithm_, mode_, size, static_cast<int64_t>(packed.size()));
  }
  h.CompSize = static_cast<int32_t>(packed.size());
  h.Next = BLOBBlockHeaderSize + int64_t{h.CompSize};
  return h;
}

// Compresses `data` as block currentBlock_ and writes it at that slot's
// recorded position.
void TACRCompressedBLOBStream::WriteCurrentBlock(const uint8_t* data, int32_t size, bool keep) {
  const TACRBLOBBlockHeader h = CompressBlock(data, size, packed_);
  const size_t slot = static_cast<size_t>(currentBlock_);
  SeekBase(base_, headers_.Positions[slot], 10099);
  uint8_t raw[BLOBBlockHeaderSize];
  StoreBLOBBlockHeader(h, raw);
  WriteStreamChecked(raw, BLOBBlockHeaderSize, base_, 10100);
  WriteStreamChecked(packed_.data(), h.CompSize, base_, 10101);
  headers_.Headers[slot] = h;
  if (keep) {  // the last block, which the next append will extend
    cache_.assign(data, data + size);
    cacheIndex_ = currentBlock_;
  } else if (cacheIndex_ == currentBlock_) {
    DropCache();
  }
}

void TACRCompressedBLOBStream::UpdateStatistics() {
  if (!Compressed() || uncompressedSize_ == 0) {
    compressedSize_ = uncompressedSize_;
    compressionRate_ = 0;
    return;
  }
  compressedSize_ = 0;
  for (int64_t i = 0; i < headers_.ItemCount; ++i)
    compressedSize_ += headers_.Headers[static_cast<size_t>(i)].CompSize;
  compressionRate_ =
      (1.0 - static_cast<double>(compressedSize_) / static_cast<double>(uncompressedSize_)) * 100.0;
}

// ---- Stream operations ------------------------------------------------------------

int32_t TACRCompressedBLOBStream::Read(void* Buffer, int32_t Count) {
  if (!Compressed()) return ReadPlain(Buffer, Count);
  if (Count <= 0 || position_ < 0 || position_ >= uncompressedSize_) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  int32_t copied = 0;
  currentBlock_ = position_ / blockSize_;
  while (position_ < uncompressedSize_ && copied < Count) {
    const int64_t offset = position_ % blockSize_;
    const TACRBLOBBlockHeader& h = headers_.Headers[static_cast<size_t>(currentBlock_)];
    if (offset == 0 && currentBlock_ != cacheIndex_ && Count - copied >= h.UncompSize &&
        uncompressedSize_ - position_ >= h.UncompSize) {
      LoadBlockInto(currentBlock_, out + copied);
      copied += h.UncompSize;
      position_ += h.UncompSize;
      ++currentBlock_;
      continue;
    }
    const std::vector<uint8_t>& block = LoadBlock(currentBlock_);
    const int64_t n = std::min<int64_t>({blockSize_ - offset, Count - copied, uncompressedSize_ - position_,
                                         static_cast<int64_t>(block.size()) - offset});
    if (n <= 0) RaiseACR(10090, n);
    std::memcpy(out + copied, block.data() + offset, static_cast<size_t>(n));
    copied += static_cast<int32_t>(n);
    position_ += n;
    ++currentBlock_;
  }
  return copied;
}

int32_t TACRCompressedBLOBStream::Write(const void* Buffer, int32_t Count) {
  if (!Compressed()) return WritePlain(Buffer, Count);
  if (Count <= 0 || position_ < uncompressedSize_) return 0;
  if (position_ > uncompressedSize_) FillGapTo(position_);
  const auto* in = static_cast<const uint8_t*>(Buffer);
  int32_t written = 0;
  const int64_t count = headers_.ItemCount;
  currentBlock_ = count > 0 ? count - 1 : 0;
  const int64_t offset = position_ % blockSize_;
  if (offset > 0) {  // the last block is partial: fill it up and rewrite it in place
    std::vector<uint8_t> block = LoadBlock(currentBlock_);
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(blockSize_ - offset, Count));
    block.resize(static_cast<size_t>(offset));
    block.insert(block.end(), in, in + n);
    WriteCurrentBlock(block.data(), static_cast<int32_t>(block.size()), n == Count);
    written = n;
    ++currentBlock_;
  }
  if (written < Count) {
    const int64_t next = ChainEnd();
    const int64_t remaining = Count - written;
    const int64_t newBlocks = (remaining + blockSize_ - 1) / blockSize_;
    currentBlock_ = headers_.ItemCount;
    for (int64_t k = 0; k < newBlocks; ++k) headers_.Append(TACRBLOBBlockHeader{}, 0);
    try {
      SeekBase(base_, next, 10102);
      for (; written < Count; ++currentBlock_) {
        const int32_t n = std::min(blockSize_, Count - written);
        headers_.Positions[static_cast<size_t>(currentBlock_)] = base_.Seek(0, soFromCurrent);
        WriteCurrentBlock(in + written, n, written + n == Count);
        written += n;
      }
    } catch (...) {
      // Keep the blocks that were written; drop the slots that were not.
      headers_.SetSize(currentBlock_);
      uncompressedSize_ += written;
      position_ = uncompressedSize_;
      descriptor_.BlockCount = headers_.ItemCount;
      descriptor_.UncompressedSize = uncompressedSize_;
      throw;
    }
  }
  uncompressedSize_ += Count;
  position_ += Count;
  descriptor_.BlockCount = headers_.ItemCount;
  descriptor_.UncompressedSize = uncompressedSize_;
  CutBaseAfterChain();
  UpdateStatistics();
  return Count;
}

void TACRCompressedBLOBStream::FillGapTo(int64_t position) {
  SetSize(position);
  if (Seek(position, soFromBeginning) != position) RaiseACR(10091, position, position_, uncompressedSize_);
  if (uncompressedSize_ != position) RaiseACR(10092, uncompressedSize_, position);
}

void TACRCompressedBLOBStream::SetSize(int64_t NewSize) {
  NewSize = std::clamp<int64_t>(NewSize, 0, INT64_MAX - startPosition_);
  if (!Compressed()) {
    base_.SetSize(startPosition_ + NewSize);
    uncompressedSize_ = NewSize;
    descriptor_.UncompressedSize = NewSize;
    position_ = std::min(position_, NewSize);
    UpdateStatistics();
    return;
  }
  if (NewSize == uncompressedSize_) return;
  const int64_t kept = position_;
  if (NewSize > uncompressedSize_) {
    const int64_t extension = NewSize - uncompressedSize_;
    if (extension <= 0) RaiseACR(10098, NewSize, uncompressedSize_, extension);
    const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(blockSize_, extension)), 0);
    position_ = uncompressedSize_;
    while (uncompressedSize_ < NewSize) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(blockSize_, NewSize - uncompressedSize_));
      const int64_t at = position_;
      const int32_t w = Write(zeros.data(), n);
      if (w != n) RaiseACR(10097, at, uncompressedSize_, n, w);
    }
  } else {
    TruncateBlocks(NewSize);
  }
  uncompressedSize_ = NewSize;
  descriptor_.UncompressedSize = NewSize;
  descriptor_.BlockCount = headers_.ItemCount;
  UpdateStatistics();
  position_ = std::min(kept, NewSize);
}

void TACRCompressedBLOBStream::TruncateBlocks(int64_t newSize) {
  const int64_t full = newSize / blockSize_;
  const int32_t rest = static_cast<int32_t>(newSize % blockSize_);
  if (rest > 0) {
    std::vector<uint8_t> block = LoadBlock(full);
    block.resize(static_cast<size_t>(rest));
    std::vector<uint8_t> packed;
    currentBlock_ = full;
    const TACRBLOBBlockHeader h = CompressBlock(block.data(), rest, packed);
    const int64_t at = headers_.Positions[static_cast<size_t>(full)];
    headers_.SetSize(full + 1);
    base_.SetSize(at);
    if (base_.GetSize() != at) RaiseACR(10093, base_.GetSize(), at);
    SeekBase(base_, at, 10094);
    uint8_t raw[BLOBBlockHeaderSize];
    StoreBLOBBlockHeader(h, raw);
    if (base_.Write(raw, BLOBBlockHeaderSize) != BLOBBlockHeaderSize) RaiseACR(10095);
    if (base_.Write(packed.data(), h.CompSize) != h.CompSize) RaiseACR(10096);
    headers_.Headers[static_cast<size_t>(full)] = h;
    cache_ = std::move(block);
    cacheIndex_ = full;
  } else {
    headers_.SetSize(full);
    if (cacheIndex_ >= full) DropCache();
    CutBaseAfterChain();
  }
}

int64_t TACRCompressedBLOBStream::Seek(int64_t Offset, uint16_t Origin) {
  int64_t target = Offset;
  const int64_t from = Origin == soFromCurrent ? position_ : Origin == soFromEnd ? uncompressedSize_ : 0;
  if (__builtin_add_overflow(from, Offset, &target)) target = Offset < 0 ? 0 : INT64_MAX;
  // Never before the first byte, and never so far that the base position would overflow.
  target = std::clamp<int64_t>(target, 0, INT64_MAX - startPosition_);
  if (!Compressed()) {
    position_ = base_.Seek(startPosition_ + target, soFromBeginning) - startPosition_;
    return position_;
  }
  position_ = target;
  return position_;
}

// ---- Without compression: the base stream shifted by StartPosition ----------

int32_t TACRCompressedBLOBStream::ReadPlain(void* buffer, int32_t count) {
  base_.Seek(startPosition_ + position_, soFromBeginning);
  const int32_t n = base_.Read(buffer, count);
  position_ = base_.Seek(0, soFromCurrent) - startPosition_;
  return n;
}

int32_t TACRCompressedBLOBStream::WritePlain(const void* buffer, int32_t count) {
  base_.Seek(startPosition_ + position_, soFromBeginning);
  const int32_t n = base_.Write(buffer, count);
  position_ = base_.Seek(0, soFromCurrent) - startPosition_;
  uncompressedSize_ = base_.GetSize() - startPosition_;
  descriptor_.UncompressedSize = uncompressedSize_;
  UpdateStatistics();
  return n;
}

}  // namespace acr
