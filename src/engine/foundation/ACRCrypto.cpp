/*
 * Encrypts single buffers with a cipher keyed for that one call, draws random bytes from the
 * kernel, and builds and verifies the key check block. Building goes salt, secret, digest, CRC,
 * then encryption in place; verifying takes the salt from the block, keys a cipher, decrypts a
 * copy and recomputes both sums. The two must agree on offsets, on the unit number and on the
 * order of digest before CRC, because the CRC also covers the digest.
 */
#include "engine/foundation/ACRCrypto.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "engine/foundation/ACRCryptoKey.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"

namespace acr {
namespace {

constexpr size_t kSaltOffset = 0;
constexpr size_t kSecretOffset = CryptoSaltSize;  // 16
constexpr size_t kDigestOffset = 224;
constexpr size_t kCrcOffset = 256;
constexpr size_t kAlgorithmOffset = 260;
constexpr size_t kModeOffset = 261;
constexpr size_t kPasswordOffset = 262;
// The encrypted span is 256 - 16 = 240 bytes and stops just before the CRC, so the salt, the CRC
// and the three setting bytes stay in clear.
constexpr int32_t kSecretSize = static_cast<int32_t>(kCrcOffset - kSecretOffset);  // 240
static_assert(kDigestOffset + 32 == kCrcOffset);

// Validates the algorithm and mode with the codes of the direction asked for,
// so that a decryption reports its own codes.
void CheckSettings(const TACRCryptoInfo& info, int32_t algorithmCode, int32_t modeCode) {
  // The enum's underlying type is a byte, so values of 13 and above can be held and must be turned
  // down here.
  if (info.CryptoAlgorithm >= CryptoAlgorithmCount) RaiseACR(algorithmCode, int{info.CryptoAlgorithm});
  if (info.CryptoMode >= CryptoModeCount) RaiseACR(modeCode, int{info.CryptoMode});
}

uint32_t ReadUInt32LE(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WriteUInt32LE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void EncryptBuffer(const TACRCryptoInfo& Info, void* Buffer, int32_t Size, uint64_t UnitNo) {
  // Tested before CheckSettings, so the mode is not looked at when there is no cipher.
  if (Info.CryptoAlgorithm == craNone) return;
  CheckSettings(Info, 10699, 10701);
  TACRCipher(Info).EncryptBuffer(Buffer, Size, UnitNo);
}

void DecryptBuffer(const TACRCryptoInfo& Info, void* Buffer, int32_t Size, uint64_t UnitNo) {
  if (Info.CryptoAlgorithm == craNone) return;
  CheckSettings(Info, 10700, 10702);
  TACRCipher(Info).DecryptBuffer(Buffer, Size, UnitNo);
}

void FillRandomBuffer(void* Buffer, int32_t Size) {
  auto* p = static_cast<uint8_t*>(Buffer);
  // A zero or negative size becomes 0 and leaves the buffer untouched; cast directly, a negative
  // one would become a huge count.
  size_t left = Size > 0 ? static_cast<size_t>(Size) : 0;
  while (left > 0) {
    // getrandom may deliver fewer bytes than asked, so the loop moves on by what arrived.
    ssize_t n = getrandom(p, left, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept at once, since later library calls may change errno.
      const int err = errno;
      RaiseACR(10704, err, std::string(std::strerror(err)));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void BuildCryptoCheckBlock(TACRCryptoInfo& Info, TACRCryptoCheckBlock& Block,
                           std::unique_ptr<TACRCipher>* Keyed) {
  Block[kAlgorithmOffset] = Info.CryptoAlgorithm;
  if (Info.CryptoAlgorithm == craNone) return;
  CheckSettings(Info, 10699, 10701);
  // The salt must be drawn before the cipher is built from Info below, or the password's key would
  // come from the old salt.
  FillRandomBuffer(Info.Salt.data(), static_cast<int32_t>(Info.Salt.size()));
  std::memcpy(Block.data() + kSaltOffset, Info.Salt.data(), CryptoSaltSize);
  FillRandomBuffer(Block.data() + kSecretOffset, static_cast<int32_t>(kDigestOffset - kSecretOffset));
  const auto digest = Sha256Digest(Block.data(), kDigestOffset);
  std::memcpy(Block.data() + kDigestOffset, digest.data(), digest.size());
  WriteUInt32LE(Block.data() + kCrcOffset, UpdateCRC32(0, Block.data(), static_cast<int32_t>(kCrcOffset)));
  Block[kModeOffset] = Info.CryptoMode;
  auto cipher = std::make_unique<TACRCipher>(Info);
  cipher->EncryptBuffer(Block.data() + kSecretOffset, kSecretSize, CheckBlockUnitNo);
  Block[kPasswordOffset] = Info.Password.empty() ? 0 : 1;
  if (Keyed) *Keyed = std::move(cipher);
}

bool VerifyCryptoCheckBlock(const TACRCryptoCheckBlock& Block, TACRCryptoInfo& Info,
                            std::unique_ptr<TACRCipher>* Keyed) {
  if (Info.CryptoAlgorithm == craNone) {
    if (Block[kAlgorithmOffset] != craNone) return false;
    if (Keyed) *Keyed = std::make_unique<TACRCipher>(Info);
    return true;
  }
  CheckSettings(Info, 10700, 10702);
  // The salt has to be in Info before the cipher is keyed; it stays there even when the block is
  // then refused.
  std::memcpy(Info.Salt.data(), Block.data() + kSaltOffset, CryptoSaltSize);
  auto cipher = std::make_unique<TACRCipher>(Info);
  TACRCryptoCheckBlock plain = Block;
  cipher->DecryptBuffer(plain.data() + kSecretOffset, kSecretSize, CheckBlockUnitNo);
  // The digest covers the salt too, so a changed salt is noticed even when a raw key is used.
  const auto digest = Sha256Digest(plain.data(), kDigestOffset);
  const bool ok = std::memcmp(digest.data(), plain.data() + kDigestOffset, digest.size()) == 0 &&
                  UpdateCRC32(0, plain.data(), static_cast<int32_t>(kCrcOffset)) ==
                      ReadUInt32LE(plain.data() + kCrcOffset);
  // The copy holds decrypted bytes, so it is wiped whatever the outcome.
  WipeBytes(plain.data(), plain.size());
  if (ok && Keyed) *Keyed = std::move(cipher);
  return ok;
}

}  // namespace acr
