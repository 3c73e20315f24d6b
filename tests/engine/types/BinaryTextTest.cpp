/*
 * Checks the conversions between bytes and their hex or MIME64 text, in both directions. Encoders
 * return strings, while decoders return a block of the engine's memory manager that the caller
 * must free, or null for empty text. Take turns such a block into a string and frees it, which
 * also keeps the memory count even for the test of refused text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "engine/foundation/ACRBinaryText.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRRuntimeErrors.h"

namespace {

using namespace acr;

std::string Take(void* block) {
  if (block == nullptr) return "<nil>";
  // The decoders return no length, so it comes from the memory manager, which must therefore
  // report the exact size asked for.
  std::string out(static_cast<char*>(block), ACRMemoryManager().GetMemSize(block));
  ACRMemoryManager().FreeAndNillMem(block);
  return out;
}

TEST(BinaryText, KnownForms) {
  struct Case {
    std::string bytes, mime, hex;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "66"},
      {"fo", "Zm8=", "666F"},
      {"foo", "Zm9v", "666F6F"},
      {"foobar", "Zm9vYmFy", "666F6F626172"},
      {std::string("\0\xFF\xFE", 3), "AP/+", "00FFFE"},
  };
  for (const auto& c : cases) {
    const int32_t n = static_cast<int32_t>(c.bytes.size());
    EXPECT_EQ(BufferToMIME64(c.bytes.data(), n), c.mime);
    EXPECT_EQ(BufferToHex(c.bytes.data(), n), c.hex);
    EXPECT_EQ(Take(MIME64ToBuffer(c.mime)), c.bytes.empty() ? "<nil>" : c.bytes);
    EXPECT_EQ(Take(HexToBuffer(c.hex)), c.bytes.empty() ? "<nil>" : c.bytes);
  }
  // Lower-case digits, blanks and line breaks are accepted when decoding, though the encoder
  // writes none of them.
  EXPECT_EQ(Take(HexToBuffer("6f 6F\r\n")), "oo");
  EXPECT_EQ(Take(MIME64ToBuffer("Zm9v\r\nYmFy")), "foobar");
}

TEST(BinaryText, RandomRoundTrips) {
  std::mt19937 rng(11);
  for (int len : {1, 2, 3, 4, 5, 63, 64, 65, 1000}) {
    std::string bytes(len, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    EXPECT_EQ(Take(MIME64ToBuffer(BufferToMIME64(bytes.data(), len))), bytes);
    EXPECT_EQ(Take(HexToBuffer(BufferToHex(bytes.data(), len))), bytes);
  }
}

TEST(BinaryText, MalformedTextIsRefusedWithoutAllocating) {
  const int64_t before = ACRMemoryManager().UsedMemory();
  for (const char* bad : {"6", "6G", "0x12", "中"}) EXPECT_THROW(HexToBuffer(bad), EConvertError) << bad;
  for (const char* bad : {"Zm9", "Zm9v=", "Z===", "Zg=a", "Zm-v", "=Zm9"})
    EXPECT_THROW(MIME64ToBuffer(bad), EConvertError) << bad;
  // An unchanged count shows that no block stays allocated when the decoder throws.
  EXPECT_EQ(ACRMemoryManager().UsedMemory(), before);
}

}  // namespace
