#include "engine/foundation/ACRCipherModes.h"

#include <cryptopp/cryptlib.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace acr {
namespace {

using CryptoPP::BlockTransformation;

constexpr size_t kMaxBlock = 32;

void XorInto(uint8_t* dest, const uint8_t* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dest[i] ^= src[i];
}

size_t BlockOf(const TACRBlockCipherPair& cipher) {
  size_t b = cipher.Encryptor.BlockSize();
  assert(b > 0 && b <= kMaxBlock && b == cipher.Decryptor.BlockSize());
  return b;
}

// XORs `n` (< one block) bytes with E(chain): the length-preserving treatment of
// a part shorter than a block. Its own inverse.
void XorWithEncrypted(const BlockTransformation& enc, const uint8_t* chain, uint8_t* data, size_t n) {
  uint8_t ks[kMaxBlock];
  enc.ProcessBlock(chain, ks);
  XorInto(data, ks, n);
}

// CBC over `blocks` whole blocks; returns the last ciphertext block (or `iv`).
const uint8_t* CbcEncryptBlocks(const BlockTransformation& enc, const uint8_t* iv, uint8_t* data,
                                size_t blocks, size_t b) {
  const uint8_t* prev = iv;
  for (size_t i = 0; i < blocks; ++i, data += b) {
    enc.AdvancedProcessBlocks(data, prev, data, b, BlockTransformation::BT_XorInput);
    prev = data;
  }
  return prev;
}

// Inverse of CbcEncryptBlocks. Runs from the last block down so that each block
// still sees its predecessor's ciphertext, which lets the cipher work on several
// blocks at once.
void CbcDecryptBlocks(const BlockTransformation& dec, const uint8_t* iv, uint8_t* data, size_t blocks,
                      size_t b) {
  if (blocks == 0) return;
  if (blocks > 1)
    dec.AdvancedProcessBlocks(
        data + b, data, data + b, (blocks - 1) * b,
        BlockTransformation::BT_ReverseDirection | BlockTransformation::BT_AllowParallel);
  dec.ProcessAndXorBlock(data, iv, data);
}

}  // namespace

void CtsEncrypt(const TACRBlockCipherPair& cipher, const uint8_t* Iv, uint8_t* Data, size_t Size) {
  const size_t b = BlockOf(cipher);
  if (Size < b) return XorWithEncrypted(cipher.Encryptor, Iv, Data, Size);
  const size_t m = (Size + b - 1) / b;  // blocks, the last one r bytes long
  const size_t r = Size - (m - 1) * b;
  if (m == 1) {
    CbcEncryptBlocks(cipher.Encryptor, Iv, Data, 1, b);
    return;
  }
  const uint8_t* last = CbcEncryptBlocks(cipher.Encryptor, Iv, Data, m - 1, b);
  uint8_t stolen[kMaxBlock], x[kMaxBlock];
  std::memcpy(stolen, last, b);
  std::memcpy(x, stolen, b);
  uint8_t* tail = Data + (m - 1) * b;
  XorInto(x, tail, r);  // the short plain block, zero-padded, chained on
  cipher.Encryptor.ProcessBlock(x);
  std::memcpy(tail, stolen, r);
  std::memcpy(Data + (m - 2) * b, x, b);
}

void CtsDecrypt(const TACRBlockCipherPair& cipher, const uint8_t* Iv, uint8_t* Data, size_t Size) {
  const size_t b = BlockOf(cipher);
  if (Size < b) return XorWithEncrypted(cipher.Encryptor, Iv, Data, Size);
  const size_t m = (Size + b - 1) / b;
  const size_t r = Size - (m - 1) * b;
  if (m == 1) {
    CbcDecryptBlocks(cipher.Decryptor, Iv, Data, 1, b);
    return;
  }
  uint8_t chain[kMaxBlock], x[kMaxBlock], full[kMaxBlock];
  std::memcpy(chain, m >= 3 ? Data + (m - 3) * b : Iv, b);
  uint8_t* swapped = Data + (m - 2) * b;
  uint8_t* tail = Data + (m - 1) * b;
  cipher.Decryptor.ProcessBlock(swapped, x);  // = stolen block XOR padded plain tail
  std::memcpy(full, tail, r);
  std::memcpy(full + r, x + r, b - r);  // the stolen block made whole again
  for (size_t i = 0; i < r; ++i) tail[i] = static_cast<uint8_t>(x[i] ^ full[i]);
  cipher.Decryptor.ProcessAndXorBlock(full, chain, swapped);
  CbcDecryptBlocks(cipher.Decryptor, Iv, Data, m - 2, b);
}

void CbcEncrypt(const TACRBlockCipherPair& cipher, const uint8_t* Iv, uint8_t* Data, size_t Size) {
  const size_t b = BlockOf(cipher);
  const size_t blocks = Size / b;
  const uint8_t* last = CbcEncryptBlocks(cipher.Encryptor, Iv, Data, blocks, b);
  if (size_t r = Size - blocks * b) XorWithEncrypted(cipher.Encryptor, last, Data + blocks * b, r);
}

void CbcDecrypt(const TACRBlockCipherPair& cipher, const uint8_t* Iv, uint8_t* Data, size_t Size) {
  const size_t b = BlockOf(cipher);
  const size_t blocks = Size / b;
  if (size_t r = Size - blocks * b) {
    uint8_t last[kMaxBlock];
    std::memcpy(last, blocks > 0 ? Data + (blocks - 1) * b : Iv, b);
    XorWithEncrypted(cipher.Encryptor, last, Data + blocks * b, r);
  }
  CbcDecryptBlocks(cipher.Decryptor, Iv, Data, blocks, b);
}

void CfbEncrypt(const TACRBlockCipherPair& cipher, const uint8_t* Iv, uint8_t* Data, size_t Size) {
  const size_t b = BlockOf(cipher);
  const uint8_t* feedback = Iv;
  for (size_t done = 0; done < Size; done += b) {
    XorWithEncrypted(cipher.Encryptor, feedback, Data + done, std::min(b, Size - done));
    feedback = Data + done;  // the ciphertext just made
  }
}

void CfbDecrypt(const TACRBlockCipherPair& cipher, const uint8_t* Iv, uint8_t* Data, size_t Size) {
  const size_t b = BlockOf(cipher);
  uint8_t feedback[kMaxBlock], ks[kMaxBlock];
  std::memcpy(feedback, Iv, b);
  for (size_t done = 0; done < Size; done += b) {
    const size_t n = std::min(b, Size - done);
    cipher.Encryptor.ProcessBlock(feedback, ks);
    std::memcpy(feedback, Data + done, n);
    XorInto(Data + done, ks, n);
  }
}

void OfbApply(const TACRBlockCipherPair& cipher, const uint8_t* Iv, uint8_t* Data, size_t Size) {
  const size_t b = BlockOf(cipher);
  uint8_t ks[kMaxBlock];
  std::memcpy(ks, Iv, b);
  for (size_t done = 0; done < Size; done += b) {
    cipher.Encryptor.ProcessBlock(ks);
    XorInto(Data + done, ks, std::min(b, Size - done));
  }
}

}  // namespace acr
