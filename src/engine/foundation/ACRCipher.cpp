#include "engine/foundation/ACRCipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <algorithm>
#include <cstring>

#include "engine/foundation/ACRCipherModes.h"
#include "engine/foundation/ACRCryptoKey.h"
#include "engine/foundation/ACRExcept.h"

namespace acr {
namespace {

using MakeCipher = std::unique_ptr<CryptoPP::BlockCipher> (*)();

template <class C>
std::unique_ptr<CryptoPP::BlockCipher> Make() {
  return std::make_unique<C>();
}

struct CipherRow {
  MakeCipher MakeEncryptor;
  MakeCipher MakeDecryptor;
  TACRKeyHash PasswordHash;
  size_t PasswordKeyLength;
};

template <class C>
constexpr CipherRow Row(TACRKeyHash hash, size_t passwordKeyLength) {
  return {&Make<typename C::Encryption>, &Make<typename C::Decryption>, hash, passwordKeyLength};
}

constexpr auto kRipe = TACRKeyHash::RipeMD128;
constexpr auto kSha = TACRKeyHash::Sha256;

// Indexed by TACRCryptoAlgorithm; row 0 (craNone) has no cipher.
constexpr CipherRow kCiphers[CryptoAlgorithmCount] = {
    {nullptr, nullptr, kSha, 0},        // craNone
    Row<CryptoPP::AES>(kRipe, 16),      // craRijndael_128
    Row<CryptoPP::AES>(kSha, 32),       // craRijndael_256
    Row<CryptoPP::Blowfish>(kSha, 56),  // craBlowfish
    Row<CryptoPP::Twofish>(kRipe, 16),  // craTwofish_128
    Row<CryptoPP::Twofish>(kSha, 32),   // craTwofish_256
    Row<CryptoPP::Square>(kSha, 16),    // craSquare
    Row<CryptoPP::DES>(kSha, 8),        // craDES_Single_8
    Row<CryptoPP::DES_EDE2>(kSha, 16),  // craDES_Double_8
    Row<CryptoPP::DES_EDE2>(kSha, 16),  // craDES_Double_16
    Row<CryptoPP::DES_EDE3>(kSha, 24),  // craDES_Triple_8
    Row<CryptoPP::DES_EDE3>(kSha, 24),  // craDES_Triple_16
    Row<CryptoPP::DES_EDE3>(kSha, 24),  // craDES_Triple_24
};

using ModeFn = void (*)(const TACRBlockCipherPair&, const uint8_t*, uint8_t*, size_t);
struct ModeRow {
  ModeFn Encrypt;
  ModeFn Decrypt;
};

// Indexed by TACRCryptoMode.
constexpr ModeRow kModes[CryptoModeCount] = {
    {&CtsEncrypt, &CtsDecrypt},
    {&CbcEncrypt, &CbcDecrypt},
    {&CfbEncrypt, &CfbDecrypt},
    {&OfbApply, &OfbApply},
};

constexpr char kInvalidKeySizeText[] = "Error - invalid key size = %d for crypto algorithm = %d";

// The key bytes for `cipher`: derived from the password, or Info's raw key
// zero-padded to the cipher's next valid length.
CryptoPP::SecByteBlock KeyMaterial(const TACRCryptoInfo& info, const CipherRow& row,
                                   const CryptoPP::BlockCipher& cipher) {
  if (!info.Password.empty()) {
    CryptoPP::SecByteBlock key(row.PasswordKeyLength);
    DeriveCryptoKey(row.PasswordHash, info.Password, info.Salt.data(), info.Salt.size(), key.data(),
                    key.size());
    return key;
  }
  const size_t size = info.KeySize;
  if (size == 0 || size > cipher.MaxKeyLength() || size > info.Key.size())
    throw EACRException::CreateFmt(ErrInvalidCryptoKeySize, kInvalidKeySizeText,
                                   {size, static_cast<int>(info.CryptoAlgorithm)});
  CryptoPP::SecByteBlock key(cipher.GetValidKeyLength(size));  // zero-filled
  std::memcpy(key.data(), info.Key.data(), size);
  return key;
}

}  // namespace

TACRCipher::TACRCipher(const TACRCryptoInfo& Info)
    : algorithm_(Info.CryptoAlgorithm), mode_(Info.CryptoMode) {
  if (algorithm_ == craNone) return;
  if (algorithm_ >= CryptoAlgorithmCount) RaiseACR(10699, static_cast<int>(algorithm_));
  if (mode_ >= CryptoModeCount) RaiseACR(10701, static_cast<int>(mode_));
  const CipherRow& row = kCiphers[algorithm_];
  encryptor_ = row.MakeEncryptor();
  decryptor_ = row.MakeDecryptor();
  CryptoPP::SecByteBlock key = KeyMaterial(Info, row, *encryptor_);
  encryptor_->SetKey(key.data(), key.size());
  decryptor_->SetKey(key.data(), key.size());
  if (Info.UseInitVector) std::memcpy(base_vector_, Info.InitVector.data(), sizeof base_vector_);
}

TACRCipher::~TACRCipher() { WipeBytes(base_vector_, sizeof base_vector_); }

size_t TACRCipher::BlockSize() const { return encryptor_ ? encryptor_->BlockSize() : 0; }

void TACRCipher::UnitVector(uint64_t unitNo, uint8_t* iv) const {
  const size_t b = BlockSize();
  std::memcpy(iv, base_vector_, b);
  for (size_t i = 0; i < 8; ++i) iv[i] ^= static_cast<uint8_t>(unitNo >> (8 * i));
  encryptor_->ProcessBlock(iv);
}

void TACRCipher::EncryptBuffer(void* Buffer, int32_t Size, uint64_t UnitNo) const {
  if (!encryptor_ || Size <= 0) return;
  uint8_t iv[CryptoInitVectorSize];
  UnitVector(UnitNo, iv);
  EncryptWithVector(Buffer, Size, iv);
}

void TACRCipher::DecryptBuffer(void* Buffer, int32_t Size, uint64_t UnitNo) const {
  if (!encryptor_ || Size <= 0) return;
  uint8_t iv[CryptoInitVectorSize];
  UnitVector(UnitNo, iv);
  DecryptWithVector(Buffer, Size, iv);
}

void TACRCipher::EncryptWithVector(void* Buffer, int32_t Size, const uint8_t* Iv) const {
  if (!encryptor_ || Size <= 0) return;
  kModes[mode_].Encrypt({*encryptor_, *decryptor_}, Iv, static_cast<uint8_t*>(Buffer),
                        static_cast<size_t>(Size));
}

void TACRCipher::DecryptWithVector(void* Buffer, int32_t Size, const uint8_t* Iv) const {
  if (!encryptor_ || Size <= 0) return;
  kModes[mode_].Decrypt({*encryptor_, *decryptor_}, Iv, static_cast<uint8_t*>(Buffer),
                        static_cast<size_t>(Size));
}

}  // namespace acr
