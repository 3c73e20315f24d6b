// What the engine encrypts with: the cipher, its mode and the key material of
// a database or a temporary file. A plain value; copies are independent and
// each wipes its secrets when it goes. Not shared between threads while changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace acr {

enum TACRCryptoAlgorithm : uint8_t {
  craNone = 0,
  craRijndael_128 = 1,
  craRijndael_256 = 2,
  craBlowfish = 3,
  craTwofish_128 = 4,
  craTwofish_256 = 5,
  craSquare = 6,
  craDES_Single_8 = 7,
  craDES_Double_8 = 8,
  craDES_Double_16 = 9,
  craDES_Triple_8 = 10,
  craDES_Triple_16 = 11,
  craDES_Triple_24 = 12,
};
inline constexpr int CryptoAlgorithmCount = 13;

enum TACRCryptoMode : uint8_t { acmCTS = 0, acmCBC = 1, acmCFB = 2, acmOFB = 3 };
inline constexpr int CryptoModeCount = 4;

inline constexpr size_t CryptoKeyBufferSize = 56;
inline constexpr size_t CryptoInitVectorSize = 32;
// Bytes of the salt that turns a password into a key (see ACRCipher.h).
inline constexpr size_t CryptoSaltSize = 16;

struct TACRCryptoInfo {
  // Raw key bytes, used when Password is empty; the first KeySize count.
  std::array<uint8_t, CryptoKeyBufferSize> Key{};
  uint16_t KeySize = 0;
  // Mixed into every unit's vector when UseInitVector is set.
  std::array<uint8_t, CryptoInitVectorSize> InitVector{};
  // When not empty the key is derived from it (UTF-8 bytes) with Salt.
  std::string Password;
  TACRCryptoAlgorithm CryptoAlgorithm = craNone;
  TACRCryptoMode CryptoMode = acmCTS;
  bool UseInitVector = false;
  // Salt of the password's key derivation. It travels in the clear part of the
  // key check block: building a check block draws a new one, verifying a check
  // block takes the block's (ACRCrypto.h).
  std::array<uint8_t, CryptoSaltSize> Salt{};

  TACRCryptoInfo() = default;
  TACRCryptoInfo(const TACRCryptoInfo&) = default;
  TACRCryptoInfo& operator=(const TACRCryptoInfo&) = default;
  TACRCryptoInfo(TACRCryptoInfo&&) = default;
  TACRCryptoInfo& operator=(TACRCryptoInfo&&) = default;
  // Overwrites the key, the vector and the password before the memory goes.
  ~TACRCryptoInfo();
};

// Overwrites `size` bytes in a way the compiler may not drop.
void WipeBytes(void* data, size_t size);

}  // namespace acr
