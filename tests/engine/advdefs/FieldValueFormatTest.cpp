/*
 * Exercises the conversion between a column's stored integer and the value the framework reads,
 * for engine types whose size or sign differs from their framework type. EngineToFrameworkValue
 * widens, FrameworkToEngineValue narrows after a range check, and FrameworkValueRange gives the
 * limits of that check. Their bool result tells whether a type needs converting at all, while a
 * value that does not fit raises ERangeError.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "engine/components/ACRFieldValueFormat.h"
#include "engine/foundation/ACRRuntimeErrors.h"

namespace acr::test {
namespace {

// One engine type with a stored bit pattern and what must be read from it. The pattern has its top
// bit set where sign matters: 0xFF reads as -1 for aftShortInt but as 255 for aftByte.
struct Case {
  TACRAdvancedFieldType type;
  int engineSize;
  int frameworkSize;
  int64_t stored;  // the engine's value, written in its own size
  int64_t shown;   // what the framework reads
  int64_t lo, hi;  // the writable range
};

// Reading widens with the engine type's sign into every byte of the wider
// framework value; writing refuses what the column cannot hold.
TEST(FieldValueFormat, ReadsExtendFullyAndWritesAreRangeChecked) {
  const Case cases[] = {
      {aftShortInt, 1, 4, 0xFF, -1, -128, 127},
      {aftByte, 1, 2, 0xFF, 255, 0, 255},
      {aftCardinal, 4, 8, 0xFFFFFFFF, 4294967295, 0, 4294967295},
      {aftAutoIncShortInt, 1, 4, 0x80, -128, -128, 127},
      {aftAutoIncByte, 1, 4, 0x80, 128, 0, 255},
      {aftAutoIncSmallInt, 2, 4, 0x8000, -32768, -32768, 32767},
      {aftAutoIncWord, 2, 4, 0xFFFF, 65535, 0, 65535},
      {aftAutoIncCardinal, 4, 4, 0x7FFFFFFF, 2147483647, 0, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    uint8_t engine[8];
    // Filling both buffers with patterns other than zero makes stray bytes visible, such as a read
    // past the engine's size or upper framework bytes left unwritten.
    std::memset(engine, 0xAB, sizeof engine);
    // Copying the first bytes of an int64 takes its low part, which relies on little-endian order.
    std::memcpy(engine, &c.stored, static_cast<size_t>(c.engineSize));
    uint8_t framework[8];
    std::memset(framework, 0xCD, sizeof framework);
    ASSERT_TRUE(EngineToFrameworkValue(c.type, engine, framework));
    int64_t shown = 0;
    std::memcpy(&shown, framework, static_cast<size_t>(c.frameworkSize));
    // The bytes were copied into a zeroed int64, so a negative value has to be sign-extended from
    // the framework's size before it can be compared.
    if (c.frameworkSize < 8)
      shown = c.frameworkSize == 4 ? static_cast<int32_t>(shown) : static_cast<int16_t>(shown);
    EXPECT_EQ(shown, c.shown);
    if (c.frameworkSize < 8) { EXPECT_EQ(framework[c.frameworkSize], 0xCD); }  // nothing written past it

    int64_t lo, hi;
    ASSERT_TRUE(FrameworkValueRange(c.type, lo, hi));
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(hi, c.hi);
    // Both ends of the range must survive writing and reading back, so the limits themselves are
    // allowed.
    for (int64_t v : {c.lo, c.hi}) {
      uint8_t out[8] = {};
      std::memcpy(framework, &v, static_cast<size_t>(c.frameworkSize));
      ASSERT_TRUE(FrameworkToEngineValue(c.type, framework, out));
      int64_t back = 0;
      std::memcpy(&back, out, static_cast<size_t>(c.engineSize));
      uint8_t wide[8];
      ASSERT_TRUE(EngineToFrameworkValue(c.type, out, wide));
      int64_t again = 0;
      std::memcpy(&again, wide, static_cast<size_t>(c.frameworkSize));
      if (c.frameworkSize == 4) again = static_cast<int32_t>(again);
      EXPECT_EQ(again, v);
    }
    for (int64_t v : {c.lo - 1, c.hi + 1}) {
      // Cutting such a value to four bytes would turn it into another, possibly valid one. For
      // aftAutoIncCardinal, 2147483648 is skipped here, while -1 fits and is tried.
      if (c.frameworkSize == 4 && (v < INT32_MIN || v > INT32_MAX)) continue;  // the framework cannot hold it
      if (c.frameworkSize == 2 && (v < INT16_MIN || v > INT16_MAX)) continue;
      uint8_t out[8];
      std::memset(out, 0x5A, sizeof out);
      std::memcpy(framework, &v, static_cast<size_t>(c.frameworkSize));
      EXPECT_THROW(FrameworkToEngineValue(c.type, framework, out), ERangeError) << v;
      EXPECT_EQ(out[0], 0x5A);  // nothing written
    }
  }
}

TEST(FieldValueFormat, AnUnsignedValueTheFrameworkCannotShowIsRefused) {
  // The engine's type is unsigned, but the framework reads four signed bytes. This value is one
  // above the largest of those and would show as negative.
  uint32_t big = 0x80000000u;
  uint8_t framework[4];
  EXPECT_THROW(EngineToFrameworkValue(aftAutoIncCardinal, &big, framework), ERangeError);
}

TEST(FieldValueFormat, TypesWhoseFormatsAgreeAreLeftAlone) {
  // False means that nothing was converted, and the target keeps its contents, as the unchanged 2
  // in b shows.
  for (TACRAdvancedFieldType t : {aftSmallInt, aftInteger, aftWord, aftLargeInt, aftAutoInc,
                                  aftAutoIncInteger, aftAutoIncLargeInt, aftDouble, aftVarchar}) {
    int64_t lo = 1, hi = 2;
    uint8_t a[8] = {1}, b[8] = {2};
    EXPECT_FALSE(FrameworkValueRange(t, lo, hi));
    EXPECT_FALSE(EngineToFrameworkValue(t, a, b));
    EXPECT_FALSE(FrameworkToEngineValue(t, a, b));
    EXPECT_EQ(b[0], 2);
  }
}

}  // namespace
}  // namespace acr::test
