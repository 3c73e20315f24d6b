// Published known answers, each reached through the engine's own cipher layer:
// the algorithm codes, key handling and modes.
#include <gtest/gtest.h>

#include <vector>

#include "CryptoTestUtil.h"
#include "engine/foundation/ACRCipher.h"
#include "engine/foundation/ACRCryptoKey.h"

namespace {

using namespace acr;
using crypto_test::Bytes;
using crypto_test::Hex;
using crypto_test::RawKeyInfo;

// One table row, with key and data as hex text. Plain and cipher are exactly one block: 8 bytes
// for DES and Blowfish, 16 for AES and Twofish. The key's length matters too: craRijndael_128
// appears with 16 key bytes for the AES-128 answer and with 24 for the AES-192 one.
struct BlockCase {
  const char* name;
  TACRCryptoAlgorithm algorithm;
  const char* key;
  const char* plain;
  const char* cipher;
};

// One block in CBC with a zero vector is the bare block cipher.
const BlockCase kBlockCases[] = {
    {"AES-128 FIPS-197 C.1", craRijndael_128, "000102030405060708090a0b0c0d0e0f",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES-192 FIPS-197 C.2", craRijndael_128, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"AES-256 FIPS-197 C.3", craRijndael_256,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    {"DES", craDES_Single_8, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"Blowfish zero", craBlowfish, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
    {"Blowfish ones", craBlowfish, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
    {"Twofish-128", craTwofish_128, "00000000000000000000000000000000", "00000000000000000000000000000000",
     "9f589f5cf6122c32b6bfec2f2ae8c35a"},
    {"Twofish-256", craTwofish_256, "0000000000000000000000000000000000000000000000000000000000000000",
     "00000000000000000000000000000000", "57ff739d4dc92c1bd7fc01700cc8216f"},
    {"TDES SP 800-67", craDES_Triple_8, "0123456789abcdef23456789abcdef01456789abcdef0123",
     "5468652071756663", "a826fd8ce53b855f"},
};

TEST(CipherKnownAnswer, BlockCiphers) {
  for (const auto& c : kBlockCases) {
    TACRCipher cipher(RawKeyInfo(c.algorithm, acmCBC, Hex(c.key)));
    // Sized from the cipher because the table mixes 8-byte and 16-byte blocks.
    std::vector<uint8_t> iv(cipher.BlockSize(), 0);
    auto data = Hex(c.plain);
    cipher.EncryptWithVector(data.data(), static_cast<int32_t>(data.size()), iv.data());
    EXPECT_EQ(data, Hex(c.cipher)) << c.name;
    // Decrypts the ciphertext in place with the same vector, so the plaintext must come back from
    // the very bytes just checked.
    cipher.DecryptWithVector(data.data(), static_cast<int32_t>(data.size()), iv.data());
    EXPECT_EQ(data, Hex(c.plain)) << c.name;
  }
}

// Double- and triple-key DES with repeated keys fall back to single DES: shows
// that codes 8-12 are the EDE constructions of DES.
TEST(CipherKnownAnswer, DesCombinationsReduceToDes) {
  const auto key = Hex("133457799bbcdff1");
  // Builds K K (16 bytes) and K K K (24 bytes). With equal keys the decrypt step of
  // encrypt-decrypt-encrypt undoes the first encryption, leaving one plain DES encryption.
  auto twice = key, thrice = key;
  twice.insert(twice.end(), key.begin(), key.end());
  thrice.insert(thrice.end(), twice.begin(), twice.end());
  struct {
    TACRCryptoAlgorithm algorithm;
    // A reference, so the vectors above must outlive the table; they do, being locals of the same
    // test.
    const std::vector<uint8_t>& key;
  } cases[] = {{craDES_Double_8, twice},
               {craDES_Double_16, twice},
               {craDES_Triple_8, thrice},
               {craDES_Triple_16, thrice},
               {craDES_Triple_24, thrice}};
  for (const auto& c : cases) {
    TACRCipher cipher(RawKeyInfo(c.algorithm, acmCBC, c.key));
    uint8_t iv[8] = {};
    auto data = Hex("0123456789abcdef");
    cipher.EncryptWithVector(data.data(), 8, iv);
    // The same ciphertext as the single DES row of kBlockCases, which uses this key and plaintext.
    EXPECT_EQ(data, Hex("85e813540f0ab405")) << int{c.algorithm};
  }
}

// Holds only what differs between modes; key, vector and plaintext are shared by the test.
struct ModeCase {
  TACRCryptoMode mode;
  const char* cipher;
};

// NIST SP 800-38A, F.2.1, F.3.13 and F.4.1: AES-128 with the example key and vector.
TEST(CipherKnownAnswer, Sp800_38aModes) {
  const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  // Four blocks, because one would not tell the modes apart: CFB and OFB both begin with 3b3fd92e
  // and part only at the second block, c8a64537 against 7789508d, where CFB feeds back ciphertext
  // and OFB its own keystream. The spaces only group the digits, so Hex has to accept them.
  const auto plain =
      Hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
          "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  const ModeCase cases[] = {
      {acmCBC,
       "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
      {acmCFB,
       "3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
       "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6"},
      {acmOFB,
       "3b3fd92eb72dad20333449f8e83cfb4a 7789508d16918f03f53c52dac54ed825"
       "9740051e9c5fecf64344f7a82260edcc 304c6528f659c77866a510d9c1d6ae5e"},
  };
  for (const auto& c : cases) {
    // The mode is part of the key info, so each mode needs its own cipher object.
    TACRCipher cipher(RawKeyInfo(craRijndael_128, c.mode, key));
    auto data = plain;
    cipher.EncryptWithVector(data.data(), 64, iv.data());
    EXPECT_EQ(data, Hex(c.cipher)) << int{c.mode};
    cipher.DecryptWithVector(data.data(), 64, iv.data());
    EXPECT_EQ(data, plain) << int{c.mode};
  }
}

// RFC 3962, appendix B: AES-128 CBC with ciphertext stealing, zero vector.
TEST(CipherKnownAnswer, CiphertextStealingRfc3962) {
  const std::string text = "I would like the General Gau's Chicken, please, and wonton soup.";
  // Ciphertext is as long as the plaintext, without padding. The last two blocks are exchanged
  // even when the length is a multiple of 16: the 32-byte answer ends with 97687268..., which
  // opens the 48-byte one. At 47 bytes the final piece is the 48-byte answer's last block without
  // its closing a8.
  const struct {
    size_t length;
    const char* cipher;
  } cases[] = {
      {17, "c6353568f2bf8cb4d8a580362da7ff7f97"},
      {31, "fc00783e0efdb2c1d445d4c8eff7ed2297687268d6ecccc0c07b25e25ecfe5"},
      {32, "39312523a78662d5be7fcbcc98ebf5a897687268d6ecccc0c07b25e25ecfe584"},
      {47,
       "97687268d6ecccc0c07b25e25ecfe584b3fffd940c16a18c1b5549d2f838029e"
       "39312523a78662d5be7fcbcc98ebf5"},
      {48,
       "97687268d6ecccc0c07b25e25ecfe5849dad8bbb96c4cdc03bc103e1a194bbd8"
       "39312523a78662d5be7fcbcc98ebf5a8"},
      {64,
       "97687268d6ecccc0c07b25e25ecfe58439312523a78662d5be7fcbcc98ebf5a8"
       "4807efe836ee89a526730dbc2f7bc8409dad8bbb96c4cdc03bc103e1a194bbd8"},
  };
  // One cipher serves all six lengths, so a call that left chaining state behind would spoil the
  // next case.
  TACRCipher cipher(RawKeyInfo(craRijndael_128, acmCTS, Bytes("chicken teriyaki")));
  const uint8_t iv[16] = {};
  for (const auto& c : cases) {
    // The view borrows from text and cuts it to the case's length; the 64-byte case uses the whole
    // sentence.
    auto data = Bytes(std::string_view(text).substr(0, c.length));
    cipher.EncryptWithVector(data.data(), static_cast<int32_t>(data.size()), iv);
    EXPECT_EQ(data, Hex(c.cipher)) << c.length;
    cipher.DecryptWithVector(data.data(), static_cast<int32_t>(data.size()), iv);
    EXPECT_EQ(data, Bytes(std::string_view(text).substr(0, c.length))) << c.length;
  }
}

TEST(CipherKnownAnswer, RipeMD128) {
  // Turns the fixed-size digest into a vector so that it can be compared with what Hex returns; no
  // text is produced here.
  auto hex = [](const std::array<uint8_t, 16>& d) { return std::vector<uint8_t>(d.begin(), d.end()); };
  // The length is passed explicitly, so the terminating zero is not hashed. Empty input covers the
  // case where the digest comes from padding alone.
  EXPECT_EQ(hex(RipeMD128Digest("", 0)), Hex("cdf26213a150dc3ecb610f18f6b38b46"));
  EXPECT_EQ(hex(RipeMD128Digest("abc", 3)), Hex("c14a12199c66e4ba84636b0f69144c77"));
}

}  // namespace
