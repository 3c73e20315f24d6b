/*
 * Checks the stored form of a value in both directions. Saved writes a value to a stream and hands
 * back its bytes, while Load puts bytes into a fresh stream and reports the native code that
 * reading raised. The layout the cases pin down is a type byte, a NULL flag byte and, for a value
 * that is not NULL, a four-byte size with the low byte first, then the data. Good values must come
 * back equal, and cut or malformed bytes must raise the code of the part at fault and leave the
 * value NULL.
 */
#include <gtest/gtest.h>

#include <vector>

#include "VariantTestUtil.h"
#include "engine/foundation/ACRMemoryStream.h"

namespace acr {
namespace {

using testing::CodeOf;

std::vector<uint8_t> Saved(const TACRVariant& v) {
  TACRMemoryStream s;
  v.SaveToStream(s);
  // The bytes are copied out because the stream is local and its memory goes with it on return.
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

// Loads `bytes` into a fresh value; the native code raised, or 0.
int32_t Load(const std::vector<uint8_t>& bytes, TACRVariant& v) {
  TACRMemoryStream s;
  if (!bytes.empty()) s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Reading has to begin at the first byte, not where the write stopped.
  s.SetPosition(0);
  return CodeOf([&] { v.LoadFromStream(s); });
}

TEST(VariantStream, ExactBytes) {
  TACRVariant null_varchar(bftVarchar), abc, seven, date;
  abc.SetAsString("abc");
  seven.SetAsInteger(7);
  date.SetAsDateDays(730120);  // 0x000B2408
  struct Case {
    const TACRVariant* v;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {&null_varchar, {3, 255}},
      {&abc, {3, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0}},
      {&seven, {7, 0, 4, 0, 0, 0, 7, 0, 0, 0}},
      {&date, {15, 0, 4, 0, 0, 0, 0x08, 0x24, 0x0B, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Saved(*c.v), c.bytes);
    TACRVariant back;
    ASSERT_EQ(Load(c.bytes, back), 0);
    EXPECT_EQ(back.DataType(), c.v->DataType());
    EXPECT_EQ(back.IsNull(), c.v->IsNull());
    // For a NULL value the type and the flag are all there is to compare.
    if (!back.IsNull()) {
      EXPECT_EQ(back.Compare(*c.v), cmpEqual);
    }
  }
}

TEST(VariantStream, RoundTripsEveryKind) {
  TACRVariant w, ext, blob, ts;
  w.SetAsWideString(u"宽字符");
  ext.SetAsExtended(1.0L / 3);
  // The data starts with a zero byte, so the size must come from the argument and not from a
  // terminator.
  blob.SetBuffer("\0\1\2", 3, bftBLOB, true);
  ts.SetAsTimeStamp({730120, 1234});
  for (const TACRVariant* v : {&w, &ext, &blob, &ts}) {
    TACRVariant back;
    ASSERT_EQ(Load(Saved(*v), back), 0);
    EXPECT_EQ(back.DataType(), v->DataType());
    // Asserted before the memcmp, which would otherwise read past the shorter of two buffers.
    ASSERT_EQ(back.Size(), v->Size());
    EXPECT_EQ(std::memcmp(back.Data(), v->Data(), v->Size()), 0);
  }
}

TEST(VariantStream, HostileStreamsRaiseAndNeverOverread) {
  const std::vector<uint8_t> good = {3, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0};
  // Cut short at every byte: the code of the field that is missing.
  const int32_t expected[] = {10183, 10184, 10185, 10185, 10185, 10185, 10185, 10185, 10185, 10185};
  // With no bytes the type is missing (10183), with one the NULL flag is missing (10184), and from
  // two to nine the size or the data is incomplete (10185). The full ten bytes are not tried here.
  for (size_t n = 0; n < good.size(); ++n) {
    TACRVariant v;
    EXPECT_EQ(Load(std::vector<uint8_t>(good.begin(), good.begin() + n), v), expected[n]) << n;
    EXPECT_TRUE(v.IsNull());
  }
  // 10185 stands for a size that cannot be used, such as 0x7F000000 with three bytes left. 10186
  // stands for data that is all present but does not fit its type, such as two bytes for an
  // integer.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  } cases[] = {
      {"type beyond the table", {25, 0, 1, 0, 0, 0, 0}, 10183},
      {"untyped data", {0, 0, 1, 0, 0, 0, 0}, 10185},
      {"negative size", {7, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}, 10185},
      {"size beyond the stream", {18, 0, 0, 0, 0, 0x7F, 1, 2, 3}, 10185},
      {"zero size", {18, 0, 0, 0, 0, 0}, 10185},
      {"text without terminator", {3, 0, 3, 0, 0, 0, 'a', 'b', 'c'}, 10186},
      {"wide text of odd size", {4, 0, 3, 0, 0, 0, 'a', 0, 0}, 10186},
      {"integer of two bytes", {7, 0, 2, 0, 0, 0, 1, 2}, 10186},
  };
  for (const auto& c : cases) {
    TACRVariant v;
    EXPECT_EQ(Load(c.bytes, v), c.code) << c.what;
    EXPECT_TRUE(v.IsNull()) << c.what;
  }
  // Any NULL flag but 0 means NULL, and a NULL value has nothing after the flag.
  TACRVariant v;
  EXPECT_EQ(Load({7, 1}, v), 0);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftInteger);
}

}  // namespace
}  // namespace acr
