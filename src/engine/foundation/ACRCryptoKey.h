// Hashes and the key derivation behind password keys: a password becomes key
// bytes through PBKDF2 (HMAC over the algorithm's hash) with a random salt and
// a fixed iteration count. Pure functions: safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace acr {

enum class TACRKeyHash : uint8_t { RipeMD128, Sha256 };

// Iterations of the derivation. Stored databases depend on it.
inline constexpr uint32_t CryptoKdfIterations = 100000;

// Fills `keySize` bytes of `key` from the password and the salt.
void DeriveCryptoKey(TACRKeyHash hash, std::string_view password, const uint8_t* salt, size_t saltSize,
                     uint8_t* key, size_t keySize);

std::array<uint8_t, 16> RipeMD128Digest(const void* data, size_t size);
std::array<uint8_t, 32> Sha256Digest(const void* data, size_t size);

}  // namespace acr
