/*
 * Exercises the typed value in memory: its NULL state, conversions, shared and copied data, moves,
 * raw buffers and exchange with TACRVarValue. The tests run on one fixture that compares the
 * memory manager's usage before and after, so a block that is lost or left behind fails the test
 * that caused it. Errors are observed as native codes through CodeOf, where 0 means that nothing
 * was raised.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "VariantTestUtil.h"
#include "engine/foundation/ACRMemory.h"

namespace acr {
namespace {

using testing::CodeOf;
using testing::SetRaw;
using testing::SetText;

class VariantTest : public ::testing::Test {
 protected:
  // The usage is read before the test body creates its values. They are locals of the body and are
  // destroyed before TearDown, so whatever is still counted then was not released.
  void SetUp() override { used_ = ACRMemoryManager().UsedMemory(); }
  // Every test leaves the memory manager as it found it.
  void TearDown() override { EXPECT_EQ(ACRMemoryManager().UsedMemory(), used_); }
  int64_t used_ = 0;
};

TEST_F(VariantTest, CreatedValueIsNullOfItsType) {
  TACRVariant v(bftVarchar);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftVarchar);
  EXPECT_EQ(v.Size(), 0);
  EXPECT_EQ(v.GetAsString(), "");
  // Reading a NULL value as a string gives an empty text, but reading it as an integer raises.
  EXPECT_EQ(CodeOf([&] { v.GetAsInteger(); }), 30016);
  EXPECT_EQ(CodeOf([&] { v.CheckNotNull(); }), 30016);
}

TEST_F(VariantTest, StringsKeepTheirTerminator) {
  TACRVariant v(bftVarchar);
  v.SetAsString("abc");
  // Size counts the terminator and GetLength does not: "abc" takes 4 bytes and has length 3.
  ASSERT_EQ(v.Size(), 4);
  EXPECT_EQ(std::memcmp(v.Data(), "abc", 4), 0);
  EXPECT_EQ(v.GetLength(), 3);
  // An empty text is not stored as a lone terminator: the value becomes NULL.
  v.SetAsString("");
  EXPECT_TRUE(v.IsNull());

  TACRVariant w(bftWideVarchar);
  w.SetAsWideString(u"中文");
  // Two characters and the terminator at two bytes each make 6 bytes.
  EXPECT_EQ(w.Size(), 6);
  EXPECT_EQ(w.GetLength(), 2);
  EXPECT_EQ(w.GetAsString(), "中文");

  TACRVariant c;
  // The six bytes include a zero in the middle, and both the text and its length end there.
  c.SetBuffer("ab\0cd", 6, bftChar, true);
  EXPECT_EQ(c.GetAsString(), "ab");
  EXPECT_EQ(c.GetLength(), 2);
}

TEST_F(VariantTest, SettersConvertToTheValuesOwnType) {
  TACRVariant s(bftVarchar);
  s.SetAsInteger(7);
  EXPECT_EQ(s.DataType(), bftVarchar);
  EXPECT_EQ(s.GetAsString(), "7");

  TACRVariant i(bftInteger);
  i.SetAsString("12");
  EXPECT_EQ(i.DataType(), bftInteger);
  EXPECT_EQ(i.GetAsInteger(), 12);
  EXPECT_EQ(CodeOf([&] { i.SetAsString("x"); }), 30051);
  EXPECT_TRUE(i.IsNull());  // its old data is already gone

  // A value without a type takes the type of the setter, unlike the typed values above.
  TACRVariant u;
  u.SetAsInteger(5);
  EXPECT_EQ(u.DataType(), bftInteger);

  // A memo is the exception here: setting a string turns it into a varchar.
  TACRVariant m(bftMemo);
  m.SetAsString("hello");
  EXPECT_EQ(m.DataType(), bftVarchar);

  TACRVariant d(bftDouble);
  d.SetAsExtended(2.5L);
  EXPECT_EQ(d.GetAsDouble(), 2.5);
  // The date setter drops the .75 and shifts the day count: 36526 becomes 730120, a difference of
  // 693594.
  d.SetAsDate(36526.75);
  EXPECT_EQ(d.GetAsDouble(), 730120.0);  // the day number as a double
  TACRVariant dt;
  dt.SetAsDateTime(36526.75);
  EXPECT_EQ(dt.GetAsDateTime(), 36526.75);
  // Three quarters of a day is 0.75 * 86400000 = 64800000 milliseconds.
  EXPECT_EQ(dt.GetAsTimeStamp().Time, 64800000);
  EXPECT_EQ(dt.GetAsDate(), 36526.0);
  TACRVariant b;
  // A true value given as -1 is stored as 1.
  b.SetAsBoolean(-1);
  EXPECT_EQ(b.GetAsInteger(), 1);
  EXPECT_EQ(b.GetAsString(), "True");
}

TEST_F(VariantTest, AssignSharesOrCopies) {
  TACRVariant src;
  src.SetAsString("shared");
  TACRVariant borrowed;
  // Without a copy both values point at the same memory, so the source has to outlive the
  // borrower. Clearing the borrower must leave the source's data alone.
  borrowed.Assign(src, false);
  EXPECT_EQ(borrowed.Data(), src.Data());
  EXPECT_EQ(borrowed.IsReference(), 255);
  borrowed.Clear(bftUnknown);
  EXPECT_EQ(src.GetAsString(), "shared");

  TACRVariant copy;
  copy.Assign(src, true);
  EXPECT_NE(copy.Data(), src.Data());
  EXPECT_EQ(copy.GetAsString(), "shared");
  copy.Assign(copy, true);  // self-assignment keeps the value
  EXPECT_EQ(copy.GetAsString(), "shared");

  TACRVariant n(bftInteger);
  // Assigning a NULL value also takes over its type, so copy turns from varchar to integer.
  copy.Assign(n);
  EXPECT_TRUE(copy.IsNull());
  EXPECT_EQ(copy.DataType(), bftInteger);
}

TEST_F(VariantTest, MoveHandsTheDataOver) {
  TACRVariant a;
  a.SetAsString("moved");
  // The address is kept to show that the move passes on the block itself and does not copy the
  // text.
  void* data = a.Data();
  TACRVariant b(std::move(a));
  EXPECT_EQ(b.Data(), data);
  // The source is read after the move on purpose: it must be NULL, yet keep its type.
  EXPECT_TRUE(a.IsNull());
  EXPECT_EQ(a.DataType(), bftVarchar);
  TACRVariant c;
  c.SetAsInteger(1);
  c = std::move(b);
  EXPECT_EQ(c.GetAsString(), "moved");
  EXPECT_EQ(b.Data(), nullptr);
}

TEST_F(VariantTest, RawBuffers) {
  char outside[4] = {'x', 'y', 0, 0};
  TACRVariant v;
  // Three bytes cover "xy" and its terminator.
  v.SetBuffer(outside, 3, bftVarchar, false);
  EXPECT_EQ(v.Data(), outside);
  EXPECT_EQ(v.IsReference(), 255);
  v.SetDataSize(8);  // a borrowed buffer is never resized: the value takes its own
  EXPECT_NE(v.Data(), outside);
  EXPECT_EQ(std::memcmp(v.Data(), "xy", 3), 0);
  v.SetDataSize(0);
  EXPECT_TRUE(v.IsNull());
  EXPECT_NE(v.Data(), nullptr);  // SetNull keeps the data

  char dest[8] = {};
  TACRVariant x;
  // The low byte is stored first, so the two bytes copied are 4 and 3, and dest[2] keeps its zero.
  x.SetAsInteger(0x01020304);
  EXPECT_TRUE(x.GetBuffer(dest, 2));
  EXPECT_EQ(dest[0], 4);
  EXPECT_EQ(dest[2], 0);
  x.SetNull();
  EXPECT_FALSE(x.GetBuffer(dest, -1));

  // Attaching a block releases what the value held before.
  TACRVariant a;
  a.SetAsString("old");
  // The block comes from the memory manager because the value takes it over and releases it there,
  // which the fixture's usage check confirms.
  void* block = ACRMemoryManager().GetMem(2);
  std::memcpy(block, "z", 2);
  a.AttachBuffer(block, 2);
  EXPECT_EQ(a.GetAsString(), "z");
  // A null block makes the value NULL, whatever size comes with it.
  a.AttachBuffer(nullptr, 5);
  EXPECT_TRUE(a.IsNull());
}

TEST_F(VariantTest, LengthByType) {
  TACRVariant blob;
  blob.SetBuffer("\x01\x02\x03", 3, bftBLOB, true);
  EXPECT_EQ(blob.GetLength(), 3);
  // SetNull keeps the data, so the blob still reports 3, whereas the varchar below that never had
  // data reports -1.
  blob.SetNull();
  EXPECT_EQ(blob.GetLength(), 3);
  TACRVariant i;
  i.SetAsInteger(1);
  EXPECT_EQ(i.GetLength(), -1);
  TACRVariant s(bftVarchar);
  EXPECT_EQ(s.GetLength(), -1);
}

TEST_F(VariantTest, ExchangeWithVarValue) {
  TACRVariant v(bftInteger);
  // A default TACRVarValue is refused, while an explicit Null is accepted and keeps the value's
  // type.
  EXPECT_EQ(CodeOf([&] { v.SetAsVariant(TACRVarValue{}); }), 30113);
  v.SetAsInteger(3);
  v.SetAsVariant(TACRVarValue::Null());
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftInteger);

  const TACRVarValue values[] = {
      TACRVarValue::Int(varSmallint, -5),
      TACRVarValue::Int(varInteger, 70000),
      TACRVarValue::Int(varInt64, 1LL << 40),
      TACRVarValue::Int(varLongWord, 4000000000LL),
      TACRVarValue::Float(varDouble, 2.25),
      TACRVarValue::Float(varDate, 36526.5),
      TACRVarValue::Bool(true),
      TACRVarValue::Str("文本"),
      TACRVarValue::Wide(u"wide"),
      TACRVarValue::Bytes({1, 2, 3}),
  };
  // Each input goes into a fresh untyped value, so the type that comes back can only stem from the
  // input. 1LL << 40 and 4000000000 would both be damaged by a detour through a signed 32-bit
  // integer.
  for (const auto& in : values) {
    TACRVariant x;
    x.SetAsVariant(in);
    const TACRVarValue out = x.GetAsVariant();
    EXPECT_EQ(out.VType, in.VType);
    EXPECT_EQ(out.Value, in.Value);
  }

  TACRVariant bytes(bftBytes), memo(bftMemo);
  // The result for NULL depends on the type: bytes give varEmpty and a memo gives varNull. A memo
  // that holds data cannot be exchanged at all and raises 30114.
  EXPECT_EQ(bytes.GetAsVariant().VType, varEmpty);
  EXPECT_EQ(memo.GetAsVariant().VType, varNull);
  memo.SetBuffer("m", 1, bftMemo, true);
  EXPECT_EQ(CodeOf([&] { memo.GetAsVariant(); }), 30114);
  EXPECT_EQ(CodeOf([&] { v.SetAsVariant(TACRVarValue{999, {}}); }), 30113);
}

}  // namespace
}  // namespace acr
