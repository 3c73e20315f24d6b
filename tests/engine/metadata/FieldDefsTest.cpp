/*
 * Checks field definitions from their stored bytes to the record layout computed from them. The
 * stream tests write the expected bytes by hand, compare them with a save and load them back, then
 * cut or damage them and expect a set error code. The other tests cover the sizes SetFieldType
 * gives, the offsets and flags that CalcRecordLayout derives, and finding fields by name. Name
 * matching depends on a collation locale shared by the whole process, so the test that changes it
 * puts it back.
 */
#include <gtest/gtest.h>

#include "../tablehelpers/ExpectCode.h"
#include "../tablehelpers/StreamBytes.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/tables/ACRFieldDefs.h"
#include "platform/Collation.h"

namespace acr::test {
namespace {

// SetFieldType also sets the memory and disk sizes, so the field is ready for CalcRecordLayout.
// The reference is to the definition held by defs, so changing it changes the list. Fields added
// without an object ID all share ID 1.
TACRFieldDef& AddField(TACRFieldDefs& defs, const char* name, TACRAdvancedFieldType type, int32_t size,
                       int32_t objectID = 1) {
  TACRFieldDef* f = defs.AddDef();
  f->Name = name;
  f->ObjectID = objectID;
  f->SetFieldType(type, size);
  return *f;
}

TEST(FieldDefStream, VariableStringCarriesCompressionItemsFromVersion2_099) {
  struct Case {
    double version;
    bool compression;
  };
  // One version below the boundary, one exactly on it and one well above.
  for (Case c : {Case{2.0, false}, Case{2.099, true}, Case{4.97, true}}) {
    TACRFieldDefs defs;
    defs.Version = c.version;
    AddField(defs, "Name", aftVarchar, 10, 7);
    Bytes expected;
    expected.i32(1).common("Name", 7).u8(bftVarchar).u8(aftVarchar).i32(10);
    // What a new field holds when no compression has been set: caNone, mode 0 and a block size of
    // 102400.
    if (c.compression) expected.u8(caNone).u8(0).i32(102400);
    expected.nullValue();
    EXPECT_EQ(Saved(defs), expected.v) << c.version;

    TACRFieldDefs loaded;
    // The version has to be set before loading, because the bytes themselves do not say whether
    // the compression items are there.
    loaded.Version = c.version;
    LoadFrom(loaded, expected.v);
    ASSERT_EQ(loaded.GetCount(), 1);
    // Ten characters and a terminator in memory; on disk 6 bytes, the same as for a BLOB field.
    EXPECT_EQ(loaded.GetItem(0)->MemoryDataSize, 11);
    EXPECT_EQ(loaded.GetItem(0)->DiskDataSize, 6);
    EXPECT_EQ(Saved(loaded), expected.v);
  }
}

TEST(FieldDefStream, BlobAutoincAndDefaultForms) {
  TACRFieldDefs defs;
  defs.Version = 2.0;
  TACRFieldDef& memo = AddField(defs, "M", aftMemo, 0, 1);
  memo.BlobCompressionAlgorithm = caZLIB;
  memo.BlobCompressionMode = 6;
  memo.BlobBlockSize = 4096;
  TACRFieldDef& id = AddField(defs, "ID", aftAutoInc, 0, 2);
  // AutoincMaxValue is left alone, which is why INT64_MAX is expected after the minimum.
  id.SequenceObjectID = 9;
  id.AutoincIncrement = 2;
  id.AutoincInitialValue = 10;
  id.AutoincMinValue = -5;
  id.AutoincCycled = true;
  TACRFieldDef& n = AddField(defs, "N", aftInteger, 0, 3);
  n.DefaultValue.Clear(bftInteger);
  n.DefaultValue.SetAsInteger(5);

  Bytes expected;
  expected.i32(3);
  expected.common("M", 1).u8(bftMemo).u8(aftMemo).i32(0).u8(caZLIB).u8(6).i32(4096).nullValue();
  // An autoincrement field ends with its cycled byte: no default value follows, unlike the fields
  // before and after it.
  expected.common("ID", 2)
      .u8(bftInteger)
      .u8(aftAutoInc)
      .i32(0)
      .i32(9)
      .i64(2)
      .i64(10)
      .i64(-5)
      .i64(INT64_MAX)
      .u8(1);
  // The default value is stored as its type, a 0 byte, the length 4 and the number 5.
  expected.common("N", 3).u8(bftInteger).u8(aftInteger).i32(0).u8(bftInteger).u8(0).i32(4).i32(5);
  EXPECT_EQ(Saved(defs), expected.v);

  // Loaded without setting Version. No Varchar is among the fields, so the items that depend on it
  // do not come up.
  TACRFieldDefs loaded;
  LoadFrom(loaded, expected.v);
  EXPECT_EQ(loaded.GetItem(1)->AutoincMinValue, -5);
  EXPECT_EQ(loaded.GetItem(2)->DefaultValue.GetAsInteger(), 5);
  EXPECT_EQ(loaded.GetItem(0)->MemoryDataSize, 8);
  EXPECT_EQ(Saved(loaded), expected.v);
}

TEST(FieldDefStream, ShortStreamRaisesTheCodeOfTheMissingItem) {
  TACRFieldDefs defs;
  AddField(defs, "ID", aftAutoInc, 0, 2);
  std::vector<uint8_t> full = Saved(defs);
  // Offsets: count 0-3, name length 4, name 5-6, ObjectID 7-10, base 11, advanced 12,
  // size 13-16, sequence 17-20, increment 21-28 ... cycled 53.
  struct Case {
    size_t keep;
    int32_t code;
  };
  // Each length cuts the stream inside an item or just before it. With 4 bytes the count is whole
  // and the name length is missing; with 6 the name has one of its two letters; with 53 only the
  // cycled byte is gone.
  for (Case c : {Case{2, 10159}, Case{4, 10166}, Case{6, 10167}, Case{9, 10169}, Case{11, 10187},
                 Case{12, 10188}, Case{15, 10189}, Case{17, 10195}, Case{21, 10690}, Case{53, 10694}}) {
    TACRFieldDefs loaded;
    ExpectCode(c.code, [&] { LoadFrom(loaded, std::vector<uint8_t>(full.begin(), full.begin() + c.keep)); });
  }
}

TEST(FieldDefStream, HostileCountsAndSizesGiveClearErrors) {
  TACRFieldDefs loaded;
  // A huge count over a short stream stops at the first missing definition.
  ExpectCode(10166, [&] { LoadFrom(loaded, Bytes().i32(INT32_MAX).v); });
  // A negative count gives the same code as a count that is cut short.
  ExpectCode(10159, [&] { LoadFrom(loaded, Bytes().i32(-1).v); });
}

// A definition that SetFieldType could not have made is refused as a whole when it is read,
// before a record layout is built on it.
TEST(FieldDefStream, DamagedDefinitionsAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Writes one field up to its size; each case then adds the items that follow for its type.
  auto field = [](int base, int declared, int32_t size) {
    Bytes b;
    b.i32(1).common("F", 1).u8(base).u8(declared).i32(size);
    return b;
  };
  const Case cases[] = {
      {"one-byte integer declared as wide char", field(bftShortInt, aftWideChar, 0).nullValue()},
      {"wide char stored as one-byte integer", field(bftWideChar, aftShortInt, 4).nullValue()},
      {"negative size", field(bftChar, aftChar, -20).nullValue()},
      {"size past the largest", field(bftWideChar, aftWideChar, kMaxFieldSize + 1).nullValue()},
      {"declared type without storage", field(bftInteger, 99, 0).nullValue()},
      {"unknown compression", field(bftBLOB, aftBLOB, 0).u8(7).u8(0).i32(1024).nullValue()},
      {"block size 2^31-1", field(bftMemo, aftMemo, 0).u8(caZLIB).u8(1).i32(INT32_MAX).nullValue()},
  };
  for (const Case& c : cases) {
    TACRFieldDefs loaded;
    // One code and one message serve for all the cases, even where the type or the compression is
    // at fault and not the size.
    std::string msg = ExpectCode(10520, [&] { LoadFrom(loaded, c.bytes.v); });
    EXPECT_NE(msg.find("invalid field data size. FieldName = F"), std::string::npos) << c.what << ": " << msg;
  }
}

// A table can be made with any compression mode up to 255 (the codecs have 1 to 9 and refuse
// the others when a value is written): its definition reads back as it was stored.
TEST(FieldDefStream, EveryCompressionModeReadsBack) {
  // 10 is the first mode above those the codecs have, and 255 the largest a byte can hold.
  for (uint8_t mode : {uint8_t{10}, uint8_t{255}}) {
    Bytes stored;
    stored.i32(1).common("F", 1).u8(bftBLOB).u8(aftBLOB).i32(0).u8(caBZIP).u8(mode).i32(1024).nullValue();
    TACRFieldDefs loaded;
    LoadFrom(loaded, stored.v);
    EXPECT_EQ(loaded.GetItem(0)->BlobCompressionMode, mode);
    EXPECT_EQ(Saved(loaded), stored.v) << int{mode};
  }
}

// Each field is within the limit by itself, so SetFieldType accepts it. Two of them still fit in
// the 32-bit range together; the third goes past it, and the error names that one.
TEST(FieldDefs, LayoutPastThe32BitRangeIsRefused) {
  TACRFieldDefs defs;
  AddField(defs, "A", aftBytes, kMaxFieldSize);
  AddField(defs, "B", aftBytes, kMaxFieldSize);
  AddField(defs, "C", aftBytes, kMaxFieldSize);
  std::string msg = ExpectCode(10520, [&] { defs.CalcRecordLayout(); });
  EXPECT_NE(msg.find("FieldName = C"), std::string::npos) << msg;
}

TEST(FieldDefs, SetFieldTypeSizes) {
  struct Case {
    TACRAdvancedFieldType type;
    int32_t size;
    int32_t memory;
    int32_t disk;
  };
  // Strings take a terminator in memory: Char 10 takes 11 bytes, WideVarchar 20 takes (20 + 1) * 2
  // = 42. Char is as long on disk as in memory, while Varchar, WideVarchar and the BLOB types take
  // 6 bytes there whatever their size.
  for (Case c : {Case{aftChar, 10, 11, 11}, Case{aftVarchar, 10, 11, 6}, Case{aftWideVarchar, 20, 42, 6},
                 Case{aftWideChar, 4, 10, 10}, Case{aftBLOB, 0, 8, 6}, Case{aftWideMemo, 0, 8, 6},
                 Case{aftAutoInc, 0, 4, 4}, Case{aftBytes, 16, 16, 16}, Case{aftDateTime, 0, 8, 8}}) {
    TACRFieldDef f;
    f.SetFieldType(c.type, c.size);
    EXPECT_EQ(f.MemoryDataSize, c.memory) << int(c.type);
    EXPECT_EQ(f.DiskDataSize, c.disk) << int(c.type);
  }
  TACRFieldDef f;
  std::string msg = ExpectCode(30007, [&] { f.SetFieldType(99, 1); });
  EXPECT_NE(msg.find("Unsuported data type 'Unknown'"), std::string::npos) << msg;
}

TEST(FieldDefs, RecordLayoutBitmapAndFlags) {
  // The NULL bitmap has one bit per field and comes first in the record, so eight fields need one
  // byte and the ninth adds another.
  for (int count : {8, 9}) {
    TACRFieldDefs defs;
    for (int i = 0; i < count; ++i) AddField(defs, ("F" + std::to_string(i)).c_str(), aftInteger, 0);
    defs.CalcRecordLayout();
    int bitmap = count == 8 ? 1 : 2;
    EXPECT_EQ(defs.GetItem(0)->MemoryOffset, bitmap);
    // With nine fields the last one starts at 2 + 4 * 8 = 34, with eight at 1 + 4 * 7 = 29.
    EXPECT_EQ(defs.GetItem(count - 1)->MemoryOffset, bitmap + 4 * (count - 1));
    EXPECT_FALSE(defs.HasBlobFields || defs.HasAutoincFields || defs.HasDefaultValues);
    EXPECT_TRUE(defs.DefaultedFields.empty());
  }
  TACRFieldDefs defs;
  AddField(defs, "A", aftVarchar, 10);
  AddField(defs, "B", aftAutoIncLargeInt, 0);
  TACRFieldDef& c = AddField(defs, "C", aftSmallInt, 0);
  c.DefaultValue.Clear(bftSmallInt);
  c.DefaultValue.SetAsSmallInt(3);
  AddField(defs, "D", aftInteger, 0);
  defs.CalcRecordLayout();
  // The Varchar is the only field here that can set HasBlobFields, so variable strings count as
  // BLOB fields.
  EXPECT_TRUE(defs.HasBlobFields && defs.HasAutoincFields && defs.HasDefaultValues);
  // A new record's defaults and autoincrement values go to these fields alone.
  EXPECT_EQ(defs.DefaultedFields, (std::vector<int32_t>{1, 2}));
  c.DefaultValue.SetNull();
  // The flags and the list of defaulted fields are only as fresh as the last CalcRecordLayout, so
  // a changed default needs another call.
  defs.CalcRecordLayout();
  EXPECT_EQ(defs.DefaultedFields, (std::vector<int32_t>{1}));
  // One bitmap byte and the 11 bytes of A put B at 12 in memory. On disk A takes 6, so B is at 7
  // and, after its 8 bytes, C at 15.
  EXPECT_EQ(defs.GetItem(1)->MemoryOffset, 1 + 11);
  EXPECT_EQ(defs.GetItem(1)->DiskOffset, 1 + 6);
  EXPECT_EQ(defs.GetItem(2)->DiskOffset, 1 + 6 + 8);
}

TEST(FieldDefs, LookupsAndAssign) {
  TACRFieldDefs defs;
  AddField(defs, "Title", aftVarchar, 10, 11);
  AddField(defs, "Author", aftVarchar, 10, 12);
  EXPECT_EQ(defs.FindByName("TITLE"), 0);
  EXPECT_EQ(defs.FindByName("author"), 1);
  EXPECT_EQ(defs.FindByName("Date"), -1);
  EXPECT_EQ(defs.ByObjectID(12)->Name.str(), "Author");
  EXPECT_EQ(defs.FindByObjectID(13), -1);

  TACRFieldDefs copy;
  copy.Assign(defs);
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy.GetItem(1)->MemoryDataSize, 11);

  // Adding does not look for duplicates; Assign does, and it ignores case, so AUTHOR clashes with
  // Author.
  AddField(defs, "AUTHOR", aftInteger, 0, 13);
  std::string msg = ExpectCode(10424, [&] { copy.Assign(defs); });
  EXPECT_NE(msg.find("Duplicate field name AUTHOR"), std::string::npos) << msg;
  EXPECT_EQ(copy.GetCount(), 2);  // the ones before the duplicate were copied

  // Title moves to place 1 and Author slides to 0, so the Delete that follows leaves Title.
  copy.Move(0, 1);
  EXPECT_EQ(copy.GetItem(0)->Name.str(), "Author");
  copy.Delete(0);
  EXPECT_EQ(copy.GetCount(), 1);
}

// Names match when the collation locale's upper-case forms are equal: in Turkish "id" and "ID"
// differ (i upper-cases to a dotted capital I), text beyond ASCII is upper-cased as a whole.
TEST(MetaObjectDef, NamesMatchByTheLocalesUpperCase) {
  struct Case {
    const char* locale;
    const char* a;
    const char* b;
    bool same;
  };
  // The sharp s upper-cases to SS, so names of different length can match. Its literal is split
  // before the "e" because e is a hex digit and would otherwise be read as part of the escape.
  const Case cases[] = {
      {"root", "Title", "Title", true},     {"root", "title", "TITLE", true},  {"root", "ParentID", "parentid", true},
      {"root", "Title", "Titel", false},    {"root", "Title", "Titles", false}, {"root", "a_1", "A_2", false},
      {"root", "stra\xC3\x9F" "e", "STRASSE", true}, {"root", "\xC3\x84pfel", "\xC3\xA4PFEL", true},
      {"root", "\xC3\x84pfel", "Apfel", false},      {"tr", "id", "ID", false},
      {"tr", "Id", "ID", true},             {"tr", "ad", "AD", true},          {"tr", "ab", "AC", false},
  };
  for (const Case& c : cases) {
    platform::SetCollationLocale(c.locale);
    EXPECT_EQ(SameName(c.a, c.b), c.same) << c.locale << " " << c.a << " " << c.b;
    // Matching has to give the same answer with the names swapped.
    EXPECT_EQ(SameName(c.b, c.a), c.same) << c.locale << " " << c.b << " " << c.a;
    TACRFieldDefs defs;
    // A field that matches nothing takes place 0, so a hit has to be 1 and cannot be mistaken for
    // a default of 0.
    AddField(defs, "Other", aftInteger, 0);
    AddField(defs, c.a, aftInteger, 0);
    EXPECT_EQ(defs.FindByName(c.b), c.same ? 1 : -1) << c.locale << " " << c.a << " " << c.b;
  }
  // Names in the tests after this one would otherwise be compared by Turkish rules.
  platform::SetCollationLocale("root");
}

TEST(MetaObjectDef, NamesTooLongForTheStreamAreRefusedWhenSet) {
  TACRFieldDef f;
  f.Name = std::string(255, 'x');
  EXPECT_THROW(f.Name = std::string(256, 'x'), ERangeError);
  // The refused assignment must leave the earlier name of 255 characters in place.
  EXPECT_EQ(f.Name.size(), 255);
}

}  // namespace
}  // namespace acr::test
