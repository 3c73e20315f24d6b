/*
 * Pins the engine's type tables and the small helpers around them against literal expectations:
 * lookups between type codes, type predicates, field sizes, text lengths, copies into engine
 * memory, reserved words and name hashes. Failures are checked by error code or full message, so
 * changing either breaks a test. The tests share no variables, but the last one switches the
 * collation locale, which outlives the call, and must set it back before it ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "platform/Collation.h"

namespace {

using namespace acr;

// Gives the native error code that `fn` raises, or 0 when it returns normally. Other exception
// types are not caught here and fail the calling test.
int32_t CodeOf(auto&& fn) {
  try {
    fn();
  } catch (const EACRException& e) {
    return e.NativeError();
  }
  return 0;
}

// Several rows can share a type, and each lookup returns the first that matches. So bftInteger
// leads to aftInteger although aftAutoInc also maps to bftInteger; reordering rows changes
// results.
TEST(TypeTable, FirstRowWinsInEveryDirection) {
  EXPECT_EQ(SQLFieldTypes.size(), 58u);
  EXPECT_EQ(BaseToAdvancedFieldType(bftDouble), aftDouble);  // from the FLOAT row
  EXPECT_EQ(AdvancedToBaseFieldType(aftAutoInc), bftInteger);
  EXPECT_EQ(BaseToAdvancedFieldType(bftInteger), aftInteger);
  EXPECT_EQ(BaseToAdvancedFieldType(bftBLOB), aftBLOB);
  EXPECT_EQ(VCLToAdvancedFieldType(ftBlob), aftBLOB);
  EXPECT_EQ(VCLToAdvancedFieldType(ftMemo), aftMemo);
  EXPECT_EQ(VCLToAdvancedFieldType(ftInteger), aftInteger);
  EXPECT_EQ(AdvancedToVCLFieldType(aftWideMemo), ftMemo);
  EXPECT_EQ(AdvancedToVCLFieldType(aftAutoIncLargeInt), ftLargeint);
  EXPECT_EQ(AdvancedFieldTypeToName(aftVarchar), "STRING");
  EXPECT_EQ(AdvancedFieldTypeToName(aftDouble), "FLOAT");
  EXPECT_EQ(AdvancedFieldTypeToName(aftBLOB), "BLOB");
  EXPECT_EQ(BaseFieldTypeToName(bftWideMemo), "WIDEMEMO");
  // No row.
  EXPECT_EQ(AdvancedToBaseFieldType(0), 0);
  EXPECT_EQ(AdvancedToBaseFieldType(36), 0);
  EXPECT_EQ(BaseToAdvancedFieldType(25), 0);
  EXPECT_EQ(AdvancedToVCLFieldType(99), ftUnknown);
  EXPECT_EQ(AdvancedFieldTypeToName(0), "Unknown");
  EXPECT_EQ(BaseFieldTypeToName(0), "Unknown");
  try {
    // This lookup throws on a type without a row, while the ones above return 0, ftUnknown or
    // "Unknown". The message carries the numeric code, as there is no name to show.
    VCLToAdvancedFieldType(ftCursor);
    FAIL();
  } catch (const EACRException& e) {
    EXPECT_EQ(e.Message(), "Unknown DataType: '22' - Native error: 30289");
  }
  // Every advanced type 1..35 has a row and its display name.
  std::set<int> seen;
  // The set drops duplicates, so its size of 35 proves that 35 different types are listed, not
  // merely 35 rows.
  for (const auto& d : TACRFieldTypeDesc) {
    EXPECT_NE(AdvancedToBaseFieldType(d.Type), 0) << d.Name;
    seen.insert(d.Type);
  }
  EXPECT_EQ(seen.size(), 35u);
  EXPECT_EQ(TACRFieldTypeDesc[28].Name, "Memo");
  EXPECT_EQ(TACRFieldTypeDesc[28].Type, aftMemo);
}

TEST(TypeTests, TruthTables) {
  struct Case {
    bool (*test)(uint8_t);
    const char* name;
    // Raw type codes. Base and advanced types number differently: 2 is a wide type among the base
    // types but a varchar type among the advanced ones.
    std::set<int> trueFor;
  };
  const Case cases[] = {
      {IsBLOBBaseType, "IsBLOBBaseType", {18, 19, 20}},
      {IsBLOBAdvancedType, "IsBLOBAdvancedType", {31, 32, 33, 34, 35}},
      {IsVarcharBaseType, "IsVarcharBaseType", {3, 4}},
      {IsVarcharAdvancedType, "IsVarcharAdvancedType", {2, 4}},
      {IsTextBaseType, "IsTextBaseType", {1, 2, 3, 4, 19, 20}},
      {IsStringType, "IsStringType", {1, 2, 3, 4}},
      {IsWideBaseType, "IsWideBaseType", {2, 4, 20}},
      {IsWideAdvancedType, "IsWideAdvancedType", {3, 4, 35}},
      {IsBytesAdvancedType, "IsBytesAdvancedType", {29, 30}},
      {IsAutoIncAdvancedType, "IsAutoIncAdvancedType", {12, 13, 14, 15, 16, 17, 18, 19}},
      {IsNumericBaseType, "IsNumericBaseType", {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 22}},
      {IsIntegerType, "IsIntegerType", {5, 6, 7, 8, 9, 10, 11}},
      {IsDateTimeBaseType, "IsDateTimeBaseType", {15, 16, 17}},
      {IsScalarAdvancedType, "IsScalarAdvancedType", {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                      11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                                      21, 22, 23, 24, 25, 26, 27, 28}},
  };
  // Runs over the whole byte range, so a code beyond the last type must give false rather than
  // read past a table.
  for (const auto& c : cases)
    for (int t = 0; t < 256; ++t)
      EXPECT_EQ(c.test(static_cast<uint8_t>(t)), c.trueFor.count(t) == 1) << c.name << t;
}

TEST(FieldDataSize, PerBaseType) {
  // Indexed by type code; entry 0 only fills the place, as the loop starts at 1. For length 10,
  // narrow text needs 10 + 1 = 11 bytes and wide text (10 + 1) * 2 = 22, terminator included,
  // while codes 23 and 24 take the length as it is.
  const int32_t expected[25] = {-1, 11, 22, 11, 22, 1, 2, 4, 8, 1, 2,  4, 4,
                                8,  10, 4,  4,  8,  8, 8, 8, 2, 8, 10, 10};
  for (int t = 1; t <= 24; ++t) EXPECT_EQ(GetFieldDataSize(static_cast<uint8_t>(t), 10), expected[t]) << t;
  EXPECT_EQ(GetFieldDataSize(bftWideVarchar, 20), 42);
  for (int t : {0, 25, 255}) {
    try {
      GetFieldDataSize(static_cast<uint8_t>(t), 1);
      FAIL();
    } catch (const EACRException& e) {
      EXPECT_EQ(e.Message(), "Unknown DataType: 'Unknown' - Native error: 30050");
    }
  }
}

TEST(StringDataLength, AnsiAndWide) {
  EXPECT_EQ(GetStringDataLength("abc", aftVarchar), 3);
  EXPECT_EQ(GetStringDataLength(nullptr, aftWideChar), 0);
  // The length is in bytes and stops at the first zero unit: two characters before it make 4, and
  // the "b" behind it is not counted.
  const char16_t wide[] = u"中a\0b";
  for (auto t : {aftWideChar, aftWideVarchar, aftWideMemo}) EXPECT_EQ(GetStringDataLength(wide, t), 4);
  // A zero byte inside a wide character does not end the text.
  const char16_t low[] = {0x4E00, 0x0041, 0};
  EXPECT_EQ(GetStringDataLength(low, aftWideVarchar), 4);
}

TEST(CopyValueToBuffer, TextAndFixedTypes) {
  void* buf = nullptr;
  int32_t size = -1;
  // The callee allocates the buffer and the test frees it. The Han character takes 3 bytes in
  // UTF-8, "a" takes 1 and the terminator 1, hence 5.
  CopyValueToBuffer(bftVarchar, std::string_view("中a"), buf, size);
  ASSERT_EQ(size, 5);
  EXPECT_STREQ(static_cast<char*>(buf), "中a");
  EXPECT_EQ(ACRMemoryManager().GetMemSize(buf), 5);
  ACRMemoryManager().FreeAndNillMem(buf);

  CopyValueToBuffer(bftWideChar, std::u16string_view(u"ab"), buf, size);
  ASSERT_EQ(size, 6);
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(buf)), u"ab");
  ACRMemoryManager().FreeAndNillMem(buf);

  // Empty text yields no buffer at all, not one holding a lone terminator.
  CopyValueToBuffer(bftChar, std::string_view(""), buf, size);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0);

  const int64_t big = 0x1122334455667788;
  CopyValueToBuffer(bftLargeInt, &big, buf, size);
  ASSERT_EQ(size, 8);
  EXPECT_EQ(std::memcmp(buf, &big, 8), 0);
  ACRMemoryManager().FreeAndNillMem(buf);

  // Fixed-size types need a pointer to the value: null or a text view is refused with 30054. An
  // unknown type has its own code, 30050.
  EXPECT_EQ(CodeOf([&] { CopyValueToBuffer(bftInteger, nullptr, buf, size); }), 30054);
  EXPECT_EQ(CodeOf([&] { CopyValueToBuffer(bftInteger, std::string_view("x"), buf, size); }), 30054);
  EXPECT_EQ(CodeOf([&] { CopyValueToBuffer(0, &big, buf, size); }), 30050);
}

TEST(ReservedWords, ByIndex) {
  EXPECT_EQ(GetReservedWord(0), "ABSOLUTE");
  EXPECT_EQ(GetReservedWord(1), "ACTION");
  EXPECT_EQ(GetReservedWord(294), "GROUP_CONCAT");
  // The valid indexes are 0 to 294. Outside them the error is ERangeError, which CodeOf does not
  // catch.
  EXPECT_THROW(GetReservedWord(295), ERangeError);
  EXPECT_THROW(GetReservedWord(-1), ERangeError);
}

TEST(NameHash, UpperCasesByCharacters) {
  EXPECT_EQ(GetNameHash("folder"), GetNameHash("FOLDER"));
  // The hash is a CRC with seed 0 over the upper-cased UTF-8 bytes, so an empty name hashes to 0.
  // Passing false skips the upper-casing.
  EXPECT_EQ(GetNameHash("Folder"), UpdateCRC32(0, "FOLDER", 6));
  EXPECT_EQ(GetNameHash(""), 0u);
  EXPECT_EQ(GetNameHash("", false), 0u);
  EXPECT_EQ(GetNameHash("folder", false), UpdateCRC32(0, "folder", 6));
  EXPECT_NE(GetNameHash("folder", false), GetNameHash("FOLDER", false));
  // Byte-wise upper-casing would turn the trail byte 0xA1..0xBA range of some
  // UTF-8 or GBK characters into others; character-wise it leaves Han alone.
  EXPECT_EQ(GetNameHash("主题表"), UpdateCRC32(0, "主题表", static_cast<int32_t>(std::strlen("主题表"))));
  EXPECT_NE(GetNameHash("表a"), GetNameHash("表b"));
  EXPECT_EQ(GetNameHash("表a"), GetNameHash("表A"));
  // A Turkish setting would upper-case "i" to a dotted capital; stored hashes
  // must not move with the setting.
  const uint32_t file = GetNameHash("file"), nonAscii = GetNameHash("fileé");
  platform::SetCollationLocale("tr");
  // Proves that the Turkish rules are really in force; otherwise the hash checks below would pass
  // without testing anything.
  EXPECT_EQ(UpperCaseWide(u"i"), u"İ");
  EXPECT_EQ(GetNameHash("file"), file);
  EXPECT_EQ(GetNameHash("fileé"), nonAscii);
  EXPECT_EQ(GetNameHash("fileé"), GetNameHash("FILEÉ"));
  // Later tests in the process need the neutral locale. A failed EXPECT above does not leave the
  // test, so this line is still reached.
  platform::SetCollationLocale("root");
  EXPECT_EQ(UpperCaseWide(u"abc中"), u"ABC中");
  EXPECT_EQ(LowerCaseWide(u"ABC中"), u"abc中");
}

}  // namespace
