// The block-cipher modes of the engine's encryption: ciphertext stealing, cipher
// block chaining, cipher feedback and output feedback, each in place and
// length-preserving for any buffer size. Pure functions over keyed Crypto++
// block transformations; the caller serialises use of one transformation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace CryptoPP {
class BlockTransformation;
}

namespace acr {

// A keyed cipher in both directions (same key, same block size).
struct TACRBlockCipherPair {
  const CryptoPP::BlockTransformation& Encryptor;
  const CryptoPP::BlockTransformation& Decryptor;
};

// How each mode treats a buffer of `Size` bytes with block size B (B <= 32):
//   CTS: CBC with ciphertext stealing in the "CS3" arrangement (the last two
//        blocks swapped, the last one cut to the remainder); Size = B is plain
//        CBC. Size < B: the bytes are XORed with E(IV).
//   CBC: CBC over the whole blocks; a trailing part of r < B bytes is XORed with
//        E(last ciphertext block), or E(IV) when there is no whole block.
//   CFB: full-block cipher feedback; the last segment may be short.
//   OFB: output feedback; the last segment may be short.
// `Iv` holds B bytes and is not changed.
void CtsEncrypt(const TACRBlockCipherPair& cipher, const uint8_t* Iv, uint8_t* Data, size_t Size);
void CtsDecrypt(const TACRBlockCipherPair& cipher, const uint8_t* Iv, uint8_t* Data, size_t Size);
void CbcEncrypt(const TACRBlockCipherPair& cipher, const uint8_t* Iv, uint8_t* Data, size_t Size);
void CbcDecrypt(const TACRBlockCipherPair& cipher, const uint8_t* Iv, uint8_t* Data, size_t Size);
void CfbEncrypt(const TACRBlockCipherPair& cipher, const uint8_t* Iv, uint8_t* Data, size_t Size);
void CfbDecrypt(const TACRBlockCipherPair& cipher, const uint8_t* Iv, uint8_t* Data, size_t Size);
// OFB is its own inverse.
void OfbApply(const TACRBlockCipherPair& cipher, const uint8_t* Iv, uint8_t* Data, size_t Size);

}  // namespace acr
