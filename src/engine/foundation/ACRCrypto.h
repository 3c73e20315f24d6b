// The engine's encryption adapter: one-call encryption of a buffer with a
// TACRCryptoInfo, random bytes, and the key check block that tells a right key
// from a wrong one when a database is opened. Safe from any thread (each call
// keys its own cipher); code that encrypts many units keeps a TACRCipher.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/foundation/ACRCipher.h"
#include "engine/foundation/ACRCryptoInfo.h"

namespace acr {

// Key check block, 263 bytes, stored in the database header:
//   offset  size  content
//   0       16    salt of the password's key derivation, in clear (random)
//   16      208   random bytes                          \ encrypted together as
//   224     32    SHA-256 of bytes 0..223 (plain)       / unit 2^64-1 (240 bytes)
//   256     4     UInt32 LE: UpdateCRC32(0, bytes 0..255 before encryption)
//   260     1     CryptoAlgorithm
//   261     1     CryptoMode
//   262     1     1 when a password was used, else 0
// With craNone only byte 260 is written (0); the rest stays as it was.
inline constexpr size_t CryptoCheckBlockSize = 263;
using TACRCryptoCheckBlock = std::array<uint8_t, CryptoCheckBlockSize>;

// Unit number of the check block's encrypted part; pages never reach it.
inline constexpr uint64_t CheckBlockUnitNo = UINT64_MAX;

// Encrypt or decrypt Size bytes in place as unit UnitNo (its vector is derived
// from the number; see ACRCipher.h). craNone leaves the buffer unchanged. An
// unknown algorithm raises 10699 (encrypting) or 10700 (decrypting), an unknown
// mode 10701 or 10702, a refused key size 10703.
void EncryptBuffer(const TACRCryptoInfo& Info, void* Buffer, int32_t Size, uint64_t UnitNo = 0);
void DecryptBuffer(const TACRCryptoInfo& Info, void* Buffer, int32_t Size, uint64_t UnitNo = 0);

// Fills the buffer from the operating system's random generator; when the system refuses,
// raises 10704 with its error code and text.
void FillRandomBuffer(void* Buffer, int32_t Size);

// Builds a check block for Info. With a cipher, draws a new Info.Salt (so the
// password's key is derived afresh) and, when Keyed is given, hands back the
// cipher keyed on the way so that the caller need not derive the key again.
void BuildCryptoCheckBlock(TACRCryptoInfo& Info, TACRCryptoCheckBlock& Block,
                           std::unique_ptr<TACRCipher>* Keyed = nullptr);

// True when Info's key opens the block. With craNone: true only when the block
// says craNone too. Otherwise Info.Salt := the block's salt and the block must
// decrypt to its digest and its CRC; on success Keyed (when given) receives the
// keyed cipher.
bool VerifyCryptoCheckBlock(const TACRCryptoCheckBlock& Block, TACRCryptoInfo& Info,
                            std::unique_ptr<TACRCipher>* Keyed = nullptr);

}  // namespace acr
