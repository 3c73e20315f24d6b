/*
 * Wraps Crypto++ so that the rest of the engine sees plain byte pointers and arrays: one template
 * runs PBKDF2 and one takes a digest, and the exported functions pick the hash.
 */
#include "engine/foundation/ACRCryptoKey.h"

#include <cryptopp/hmac.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/sha.h>

namespace acr {
namespace {

template <class H>
void Pbkdf2(std::string_view password, const uint8_t* salt, size_t saltSize, uint8_t* key, size_t keySize) {
  CryptoPP::PKCS5_PBKDF2_HMAC<H> kdf;
  // The 0 is the library's purpose byte, which PBKDF2 does not use. The iteration count shapes the
  // key, so changing it makes existing password keys underivable.
  kdf.DeriveKey(key, keySize, 0, reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size(),
                salt, saltSize, CryptoKdfIterations);
}

template <class H, size_t N>
std::array<uint8_t, N> Digest(const void* data, size_t size) {
  // CalculateDigest writes DIGESTSIZE bytes, so an array of another size must not compile.
  static_assert(H::DIGESTSIZE == N);
  std::array<uint8_t, N> out;
  H().CalculateDigest(out.data(), static_cast<const CryptoPP::byte*>(data), size);
  return out;
}

}  // namespace

void DeriveCryptoKey(TACRKeyHash hash, std::string_view password, const uint8_t* salt, size_t saltSize,
                     uint8_t* key, size_t keySize) {
  // Every value other than RipeMD128 takes the SHA-256 branch.
  if (hash == TACRKeyHash::RipeMD128)
    Pbkdf2<CryptoPP::RIPEMD128>(password, salt, saltSize, key, keySize);
  else
    Pbkdf2<CryptoPP::SHA256>(password, salt, saltSize, key, keySize);
}

std::array<uint8_t, 16> RipeMD128Digest(const void* data, size_t size) {
  return Digest<CryptoPP::RIPEMD128, 16>(data, size);
}

std::array<uint8_t, 32> Sha256Digest(const void* data, size_t size) {
  return Digest<CryptoPP::SHA256, 32>(data, size);
}

}  // namespace acr
