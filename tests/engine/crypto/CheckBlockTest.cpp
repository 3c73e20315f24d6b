// The key check block: the right key opens it, a wrong one does not, and the
// cipher it hands back is the one the data was encrypted with.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "CryptoTestUtil.h"
#include "engine/foundation/ACRCrypto.h"
#include "engine/foundation/ACRTypesRoutines.h"

namespace {

using namespace acr;

TACRCryptoInfo PasswordInfo(const char* password) {
  TACRCryptoInfo info;
  info.CryptoAlgorithm = craTwofish_128;
  info.CryptoMode = acmCBC;
  info.Password = password;
  return info;
}

TEST(CryptoCheckBlock, PasswordOpensOnlyWithItself) {
  TACRCryptoCheckBlock block{};
  auto creator = PasswordInfo("correct horse");
  std::unique_ptr<TACRCipher> made;
  BuildCryptoCheckBlock(creator, block, &made);
  ASSERT_TRUE(made);
  EXPECT_EQ(block[260], craTwofish_128);
  EXPECT_EQ(block[261], acmCBC);
  EXPECT_EQ(block[262], 1);
  EXPECT_TRUE(std::equal(creator.Salt.begin(), creator.Salt.end(), block.begin()));

  auto opener = PasswordInfo("correct horse");  // a later open: no salt yet
  std::unique_ptr<TACRCipher> opened;
  ASSERT_TRUE(VerifyCryptoCheckBlock(block, opener, &opened));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opener.Salt, creator.Salt);
  // Data encrypted at creation opens with the cipher of the later open.
  std::vector<uint8_t> page(4096, 0x42), copy = page;
  made->EncryptBuffer(page.data(), 4096, 3);
  opened->DecryptBuffer(page.data(), 4096, 3);
  EXPECT_EQ(page, copy);

  auto wrong = PasswordInfo("correct horsf");
  std::unique_ptr<TACRCipher> none;
  EXPECT_FALSE(VerifyCryptoCheckBlock(block, wrong, &none));
  EXPECT_FALSE(none);
}

TEST(CryptoCheckBlock, TamperedBlockFails) {
  TACRCryptoCheckBlock block{};
  TACRCryptoInfo info = crypto_test::RawKeyInfo(craRijndael_256, acmOFB, std::vector<uint8_t>(32, 7));
  BuildCryptoCheckBlock(info, block);
  EXPECT_EQ(block[262], 0);
  for (size_t at : {0u, 20u, 230u, 257u}) {
    auto bad = block;
    bad[at] ^= 0x01;
    EXPECT_FALSE(VerifyCryptoCheckBlock(bad, info)) << at;
  }
  EXPECT_TRUE(VerifyCryptoCheckBlock(block, info));
}

// Two blocks of one key differ: the random part and the salt are new each time,
// and the secret bytes are not visible in clear.
TEST(CryptoCheckBlock, BlocksAreFresh) {
  auto info = PasswordInfo("p");
  TACRCryptoCheckBlock a{}, b{};
  BuildCryptoCheckBlock(info, a);
  BuildCryptoCheckBlock(info, b);
  EXPECT_NE(a, b);
  EXPECT_FALSE(std::equal(a.begin(), a.begin() + 16, b.begin()));
}

TEST(CryptoCheckBlock, NoEncryption) {
  TACRCryptoInfo none;
  TACRCryptoCheckBlock plainBlock;
  plainBlock.fill(0xEE);
  BuildCryptoCheckBlock(none, plainBlock);
  EXPECT_EQ(plainBlock[260], craNone);
  EXPECT_EQ(plainBlock[0], 0xEE);  // nothing else written
  EXPECT_TRUE(VerifyCryptoCheckBlock(plainBlock, none));

  // A block that says it is encrypted never opens without a key.
  auto keyed = PasswordInfo("x");
  TACRCryptoCheckBlock encrypted{};
  BuildCryptoCheckBlock(keyed, encrypted);
  EXPECT_FALSE(VerifyCryptoCheckBlock(encrypted, none));
  // And a block built without encryption does not open with a key.
  EXPECT_FALSE(VerifyCryptoCheckBlock(plainBlock, keyed));
}

}  // namespace
