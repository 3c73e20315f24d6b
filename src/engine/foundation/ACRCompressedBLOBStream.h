// One BLOB value as a stream of its uncompressed bytes, kept in a base stream
// either unchanged or as a chain of compressed blocks. Not thread-safe: the
// owner brackets its use with BeginAccess/EndAccess (see ACRStream.h).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/ACRBLOBBlockHeaders.h"
#include "engine/foundation/ACRCompression.h"
#include "engine/foundation/ACRStream.h"

namespace acr {

// What the owner stores about one BLOB value's chain.
// Largest uncompressed block a chain may use; a descriptor asking for more is damaged.
inline constexpr int32_t kMaxBLOBStreamBlockSize = 16 * 1024 * 1024;

struct TACRBLOBDescriptor {
  int32_t BlockSize = 0;         // uncompressed bytes per block; every block but the last is full
  int64_t BlockCount = 0;        // blocks in the chain
  int64_t UncompressedSize = 0;  // length of the BLOB's data
  int64_t StartPosition = 0;     // first header (or, without compression, the data) in the base stream
  uint8_t Algorithm = caNone;    // TCompressionAlgorithm
  uint8_t Mode = 0;              // compression mode 0..9
};

// The chain in the base stream, from StartPosition:
//   header 0 (20 bytes, see ACRBLOBBlockHeaders.h), CompSize bytes of block 0,
//   header 1, block 1, ... for BlockCount blocks; nothing marks the end.
// Every header is checked when the chain is loaded: its data lies inside the
// base stream, Next is 20 + CompSize, UncompSize is 1..BlockSize and equals
// BlockSize for all blocks but the last, and the sizes add up to the
// descriptor's. Repair mode keeps the blocks before the first bad header.
// Writing only appends; after every change nothing is left in the base stream
// after the chain's end.
class TACRCompressedBLOBStream : public TACRStream {
 public:
  // BaseStream is not owned and must outlive this stream. New starts an empty
  // chain at the descriptor's StartPosition; otherwise the chain is loaded.
  TACRCompressedBLOBStream(TACRStream& BaseStream, bool Repair, bool New,
                           const TACRBLOBDescriptor& Descriptor);

  int64_t GetSize() override { return uncompressedSize_; }
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  // Appends only: a write at a position inside the data writes nothing and
  // returns 0; a write past the end first fills the gap with zeros.
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Never below 0; no bound at the end.
  int64_t Seek(int64_t Offset, uint16_t Origin) override;

  int64_t GetBaseStreamSize() { return base_.GetSize(); }
  // Describes the chain as it now is; the owner saves it with the chain.
  const TACRBLOBDescriptor& Descriptor() const { return descriptor_; }
  int64_t UncompressedSize() const { return uncompressedSize_; }
  int64_t CompressedSize() const { return compressedSize_; }   // blocks' CompSize, headers excluded
  double CompressionRate() const { return compressionRate_; }  // percent saved
  const TACRCompressedStreamBlockHeadersArray& Headers() const { return headers_; }

 private:
  bool Compressed() const { return algorithm_ != caNone; }
  int64_t ChainEnd() const;
  void LoadHeaders();
  bool CheckHeader(const TACRBLOBBlockHeader& h, int64_t i, int64_t p, int64_t baseSize);
  const std::vector<uint8_t>& LoadBlock(int64_t index);
  void ReadPacked(int64_t index, std::vector<uint8_t>& packed);
  void CheckBlock(const TACRBLOBBlockHeader& h, bool decoded, int64_t got, const uint8_t* data);
  void LoadBlockInto(int64_t index, uint8_t* out);
  TACRBLOBBlockHeader CompressBlock(const uint8_t* data, int32_t size, std::vector<uint8_t>& packed);
  void WriteCurrentBlock(const uint8_t* data, int32_t size, bool keep);
  void FillGapTo(int64_t position);
  void TruncateBlocks(int64_t newSize);
  void CutBaseAfterChain();
  void UpdateStatistics();
  void DropCache() { cacheIndex_ = -1; }

  int32_t ReadPlain(void* buffer, int32_t count);
  int32_t WritePlain(const void* buffer, int32_t count);

  TACRCompressedStreamBlockHeadersArray headers_;
  int64_t uncompressedSize_ = 0;
  int64_t compressedSize_ = 0;
  int64_t startPosition_ = 0;
  int64_t currentBlock_ = 0;
  int64_t position_ = 0;
  int32_t blockSize_ = 0;
  uint8_t mode_ = 0;
  uint8_t algorithm_ = caNone;
  double compressionRate_ = 0;
  TACRStream& base_;
  TACRBLOBDescriptor descriptor_;
  bool repair_ = false;
  // The last block decompressed, so that small reads of one block do not
  // decompress it again each time; -1 when none.
  int64_t cacheIndex_ = -1;
  std::vector<uint8_t> cache_;
  std::vector<uint8_t> packed_;  // compressed bytes of the block in hand
};

}  // namespace acr
