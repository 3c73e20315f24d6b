/*
 * Exercises single SQL parameters and their list without a database: name lookup, the stream form,
 * the hash over the values, and assignment. The stream tests save a parameter, rewind and load it
 * into a fresh one, then feed the loader shortened or wrong bytes and check the error code. The
 * hash tests show what the list's hash reacts to, and the last test builds a collision to show
 * that SameValues does not rest on that hash.
 */
#include <gtest/gtest.h>

#include <string>

#include "../tablehelpers/ExpectCode.h"
#include "CrcCollision.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/sql/ACRSQLParams.h"

namespace acr::test {
namespace {

TEST(SQLParams, FindByNameIgnoringCaseFirstWins) {
  TACRSQLParams params;
  TACRSQLParam* a = params.Add();
  a->SetName("Price");
  TACRSQLParam* b = params.Add();
  b->SetName("PRICE");
  for (const char* n : {"price", "PRICE", "Price"}) EXPECT_EQ(params.FindParam(n), a) << n;
  EXPECT_EQ(params.FindParam("cost"), nullptr);
  // Both names hash alike once case is ignored, so the search by hash also has to stop at the
  // first entry, index 0.
  EXPECT_EQ(params.IndexOfNameHash(GetNameHash("price", true)), 0);
  EXPECT_EQ(params.IndexOfNameHash(1), -1);
  TACRSQLParam empty;
  empty.SetName("");
  EXPECT_EQ(empty.NameHash(), 0u);
}

TEST(SQLParams, StreamRoundTripKeepsNameAndValue) {
  TACRSQLParam p;
  p.SetName("名前");
  p.SetAsString("值 value");
  TACRMemoryStream s;
  p.SaveToStream(s);
  s.SetPosition(0);
  TACRSQLParam q;
  q.LoadFromStream(s);
  EXPECT_EQ(q.Name(), "名前");
  EXPECT_EQ(q.NameHash(), p.NameHash());
  EXPECT_EQ(q.DataType(), p.DataType());
  EXPECT_EQ(q.GetAsString(), "值 value");
  // The loader must consume exactly what the saver wrote; otherwise whatever follows in a shared
  // stream would be read from the wrong place.
  EXPECT_EQ(s.GetPosition(), s.GetSize());

  TACRSQLParam n;  // empty name, NULL value
  n.Clear(bftInteger);
  TACRMemoryStream s2;
  n.SaveToStream(s2);
  // Starts at -1 so that a read that delivers nothing cannot pass for the stored length 0.
  int32_t length = -1;
  s2.SetPosition(0);
  s2.Read(&length, 4);
  EXPECT_EQ(length, 0);
  s2.SetPosition(0);
  TACRSQLParam m;
  m.LoadFromStream(s2);
  EXPECT_TRUE(m.IsNull());
  EXPECT_EQ(m.DataType(), bftInteger);
}

TEST(SQLParams, StreamCutAtEveryByteRaisesTheEngineError) {
  TACRSQLParam p;
  p.SetName("Param");
  p.SetAsLargeInt(123456789);
  TACRMemoryStream full;
  p.SaveToStream(full);
  const auto size = static_cast<int32_t>(full.GetSize());
  std::string bytes(static_cast<size_t>(size), '\0');
  full.SetPosition(0);
  full.Read(bytes.data(), size);
  for (int32_t cut = 0; cut < size; ++cut) {
    TACRMemoryStream s;
    s.Write(bytes.data(), cut);
    s.SetPosition(0);
    TACRSQLParam q;
    try {
      q.LoadFromStream(s);
      ADD_FAILURE() << "cut at " << cut << " loaded";
    } catch (const EACRException& e) {
      const int32_t code = e.NativeError();
      // "Param" has five bytes behind a four-byte length: cuts 0 to 3 break the length, 4 to 8 the
      // name, and from 9 on the value.
      if (cut < 4)
        EXPECT_EQ(code, 11190) << cut;
      else if (cut < 9)
        EXPECT_EQ(code, 11191) << cut;
      else
        EXPECT_TRUE(code >= 10179 && code <= 10186) << cut << ": " << e.what();
    }
  }
}

TEST(SQLParams, HostileNameLengthIsRefusedBeforeAllocation) {
  // Five bytes follow the length: -1 is negative, 1 << 30 would ask for a gigabyte, and 6 is just
  // one byte too many.
  for (int32_t length : {-1, 1 << 30, 6}) {
    TACRMemoryStream s;
    s.Write(&length, 4);
    s.Write("abcde", 5);
    s.SetPosition(0);
    TACRSQLParam q;
    ExpectCode(11191, [&] { q.LoadFromStream(s); });
  }
}

TEST(SQLParams, ValuesHashFollowsValuesAndOrderNotNames) {
  TACRSQLParams params;
  EXPECT_EQ(params.GetValuesHash(), 0u);
  TACRSQLParam* a = params.Add();
  a->SetName("a");
  a->SetAsInteger(1);
  TACRSQLParam* b = params.Add();
  b->SetName("b");
  b->SetAsInteger(2);
  const uint32_t h = params.GetValuesHash();
  a->SetName("renamed");
  EXPECT_EQ(params.GetValuesHash(), h);
  // The same two values in swapped order; a plain sum or xor of the hashes would not notice.
  a->SetAsInteger(2), b->SetAsInteger(1);
  EXPECT_NE(params.GetValuesHash(), h);
  a->SetAsInteger(7);
  EXPECT_NE(params.GetValuesHash(), h);
}

TEST(SQLParams, AssigningAPlainValueKeepsTheName) {
  TACRSQLParam p;
  p.SetName("keep");
  TACRVariant v;
  v.SetAsDouble(2.5);
  p.Assign(v);
  EXPECT_EQ(p.Name(), "keep");
  EXPECT_EQ(p.GetAsDouble(), 2.5);
  TACRSQLParam q;
  q.Assign(p);
  EXPECT_EQ(q.Name(), "keep");
}

// Two value lists with one hash: re-binding must still see that they differ.
TEST(SQLParams, SameValuesSeesThroughAHashCollision) {
  TACRSQLParams first, second;
  auto add = [](TACRSQLParams& list, int32_t v) {
    TACRSQLParam* p = list.Add();
    p->SetAsInteger(v);
  };
  add(first, 1), add(first, 2);
  TACRVariant one, two, other;
  one.SetAsInteger(1), two.SetAsInteger(2), other.SetAsInteger(3);
  // CRC(seed, h1 h2) = T(T(seed ^ h1) ^ h2): pick h2' so that h1' = hash(3) gives the same register.
  const uint32_t afterFirst = Crc4(kACRHashSeed, one.GetHashValue());
  const uint32_t afterOther = Crc4(kACRHashSeed, other.GetHashValue());
  // Equal end registers need afterFirst ^ h2 == afterOther ^ h2', which solved for h2' gives this
  // xor.
  const uint32_t wantedHash = two.GetHashValue() ^ afterFirst ^ afterOther;
  // The four bytes whose CRC from the seed is wantedHash, taken as an integer; the first assertion
  // below confirms that the parameter really hashes to it.
  const auto value = static_cast<int32_t>(CrcPreimage4(kACRHashSeed, wantedHash));
  add(second, 3), add(second, value);
  ASSERT_EQ(second.GetItem(1)->GetHashValue(), wantedHash);
  ASSERT_EQ(first.GetValuesHash(), second.GetValuesHash());
  EXPECT_FALSE(first.SameValues(second));
  TACRSQLParams copy;
  copy.Assign(first);
  EXPECT_TRUE(first.SameValues(copy));
}

}  // namespace
}  // namespace acr::test
