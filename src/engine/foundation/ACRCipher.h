// A keyed cipher for one database or temporary file: keyed once (a password
// goes through the salted KDF once), then used for every page or block, each
// with its own vector derived from its number. Immutable after construction;
// not safe for concurrent use (callers serialise, as they do for the pages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/foundation/ACRCryptoInfo.h"

namespace CryptoPP {
class BlockCipher;
}

namespace acr {

// The ciphers behind the algorithm codes (block size in bytes; accepted raw key
// sizes; the hash and key length of a password key):
//   1  Rijndael_128   AES, 16     1..32 (padded to 16, 24 or 32)   RIPEMD-128, 16
//   2  Rijndael_256   AES, 16     1..32                            SHA-256, 32
//   3  Blowfish       8           1..56 (shorter than 4 padded)    SHA-256, 56
//   4  Twofish_128    16          1..32 (padded to 16, 24 or 32)   RIPEMD-128, 16
//   5  Twofish_256    16          1..32                            SHA-256, 32
//   6  Square         16          1..16 (padded to 16)             SHA-256, 16
//   7  DES_Single_8   DES, 8      1..8                             SHA-256, 8
//   8  DES_Double_8   two-key triple DES (EDE2), 8   1..16         SHA-256, 16
//   9  DES_Double_16  the same as 8
//  10  DES_Triple_8   three-key triple DES (EDE3), 8   1..24       SHA-256, 24
//  11  DES_Triple_16  the same as 10
//  12  DES_Triple_24  the same as 10
// The wide-block DES combinations (16- and 24-byte blocks) have no standard
// form; they map to the 8-byte-block cipher with the same number of keys.
// Short raw keys are zero-padded to the cipher's next key length. A raw key of
// 0 bytes or longer than the cipher takes is refused (10703).
//
// Vector of unit n (a page or block number): E_K(V xor n), n little-endian in
// the first 8 bytes, V = Info.InitVector when UseInitVector, else zero. Equal
// plain units therefore differ in ciphertext and no two units share a key
// stream. A unit rewritten in place keeps its vector (the size is fixed).
class TACRCipher {
 public:
  // Keys the cipher of Info.CryptoAlgorithm (craNone: a cipher that leaves
  // buffers unchanged). Raises 10699 for an unknown algorithm, 10701 for an
  // unknown mode, 10703 for a refused key size.
  explicit TACRCipher(const TACRCryptoInfo& Info);
  ~TACRCipher();
  TACRCipher(const TACRCipher&) = delete;
  TACRCipher& operator=(const TACRCipher&) = delete;

  TACRCryptoAlgorithm Algorithm() const { return algorithm_; }
  TACRCryptoMode Mode() const { return mode_; }
  // 0 for craNone.
  size_t BlockSize() const;

  // In place and length-preserving for any Size >= 0.
  void EncryptBuffer(void* Buffer, int32_t Size, uint64_t UnitNo) const;
  void DecryptBuffer(void* Buffer, int32_t Size, uint64_t UnitNo) const;
  // The same with an explicit vector of BlockSize() bytes instead of a unit's.
  void EncryptWithVector(void* Buffer, int32_t Size, const uint8_t* Iv) const;
  void DecryptWithVector(void* Buffer, int32_t Size, const uint8_t* Iv) const;

 private:
  void UnitVector(uint64_t unitNo, uint8_t* iv) const;

  TACRCryptoAlgorithm algorithm_;
  TACRCryptoMode mode_;
  std::unique_ptr<CryptoPP::BlockCipher> encryptor_;
  std::unique_ptr<CryptoPP::BlockCipher> decryptor_;
  uint8_t base_vector_[CryptoInitVectorSize] = {};
};

// Raised for a refused key size.
inline constexpr int32_t ErrInvalidCryptoKeySize = 10703;

}  // namespace acr
