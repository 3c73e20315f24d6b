// BLOB values in record buffers through the table data: written from a stream, read back,
// emptied to NULL, left alone by an unmodified stream, and freed with their buffer.
#include <gtest/gtest.h>

#include <string>

#include "../tabledata/TableEnv.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRTableBlobStream.h"

namespace acr::test {
namespace {

// Builds a two-field table whose memo column is stored plain or compressed, and drives BLOB values
// through a record buffer. A stream opened on the field holds the new value until
// SetBlobFromStream puts it into the buffer, so the tests open, write and then store. They compare
// the number of live slot values with the count at the start, which shows whether a replaced,
// emptied or abandoned value was released.
Schema BlobSchema(TCompressionAlgorithm algorithm) {
  Schema s;
  s.fields.AddDef()->Name = "ID";
  s.fields.GetItem(0)->SetFieldType(aftInteger, 0);
  TACRFieldDef* memo = s.fields.AddDef();
  memo->Name = "Text";
  memo->SetFieldType(aftMemo, 0);
  memo->BlobCompressionAlgorithm = algorithm;
  // Without an algorithm the mode stays 0; the compressed run uses mode 5.
  memo->BlobCompressionMode = algorithm == caNone ? 0 : 5;
  memo->BlobBlockSize = 1000;
  AddIndexDef(s.indexes, "PK", "ID", true, true);
  return s;
}

std::string ReadAll(TACRStream& s) {
  std::string out(static_cast<size_t>(s.GetSize()), '\0');
  // Reading starts from the front wherever earlier writes left the position, and the size taken
  // above is what the read must return in full.
  s.Seek(0, soFromBeginning);
  if (!out.empty()) {
    EXPECT_EQ(s.Read(out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
  }
  return out;
}

TEST(Blobs, WrittenValuesReadBackEmptyOnesAreNullAndBuffersFreeThem) {
  for (TCompressionAlgorithm algorithm : {caNone, caZLIB}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    // The count is taken before the table exists, so each check below is relative to it and values
    // living elsewhere do not matter.
    const int64_t live = LiveBlobSlotValues();
    TableEnv env(BTreeIndexFactory(), BlobSchema(algorithm), "B");
    ASSERT_TRUE(env.table->HasBlobFields);
    env.NewRow(false);
    const int32_t text = env.FieldNo("Text");
    std::string value;
    // Ten lines of 7 bytes, ninety of 8 and four hundred of 9 make 4390 bytes, more than four
    // times the block size of 1000.
    for (int i = 0; i < 500; ++i) value += "line " + std::to_string(i) + "\n";  // several blocks

    auto empty = env.table->GetBlobStream(env.cursor, false, text, bomRead);  // NULL field: empty
    EXPECT_EQ(empty->GetSize(), 0);
    auto writer = env.table->GetBlobStream(env.cursor, false, text, bomWrite);
    writer->Write(value.data(), static_cast<int32_t>(value.size()));
    env.table->SetBlobFromStream(env.cursor, text, *writer);
    EXPECT_FALSE(IsFieldNull(text, env.cursor.CurrentRecordBuffer));
    // The buffer now owns one value; the closed or still open streams do not add to the count.
    EXPECT_EQ(LiveBlobSlotValues(), live + 1);
    EXPECT_EQ(ReadAll(*env.table->GetBlobStream(env.cursor, false, text, bomRead)), value);

    // A stream opened but not written changes nothing.
    auto untouched = env.table->GetBlobStream(env.cursor, false, text, bomReadWrite);
    env.table->SetBlobFromStream(env.cursor, text, *untouched);
    EXPECT_EQ(ReadAll(*env.table->GetBlobStream(env.cursor, false, text, bomRead)), value);

    // Rewriting replaces the old value (freed), and an emptied stream stores NULL.
    auto rewrite = env.table->GetBlobStream(env.cursor, false, text, bomReadWrite);
    // A read-write stream starts with the stored value in it, so writing at its end extends the
    // text instead of overwriting its first bytes.
    rewrite->Seek(0, soFromEnd);
    rewrite->Write("tail", 4);
    env.table->SetBlobFromStream(env.cursor, text, *rewrite);
    // Still one value: the longer text took the place of the old one, which would show up here as
    // a second if it were kept.
    EXPECT_EQ(LiveBlobSlotValues(), live + 1);
    EXPECT_EQ(ReadAll(*env.table->GetBlobStream(env.cursor, false, text, bomRead)), value + "tail");
    auto cut = env.table->GetBlobStream(env.cursor, false, text, bomReadWrite);
    cut->SetSize(0);
    env.table->SetBlobFromStream(env.cursor, text, *cut);
    EXPECT_TRUE(IsFieldNull(text, env.cursor.CurrentRecordBuffer));
    EXPECT_EQ(LiveBlobSlotValues(), live);

    // The buffer's own values go with the record's edit.
    auto again = env.table->GetBlobStream(env.cursor, false, text, bomWrite);
    again->Write("x", 1);
    env.table->SetBlobFromStream(env.cursor, text, *again);
    // The row was never posted, so ending its edit must both set the field back to NULL and
    // release the value just stored, or the count would stay one too high.
    env.table->UnlockRecord(env.cursor);
    EXPECT_TRUE(IsFieldNull(text, env.cursor.CurrentRecordBuffer));
    EXPECT_EQ(LiveBlobSlotValues(), live);
  }
}

TEST(Blobs, AFieldWithoutBlockSizeIsRefused) {
  Schema s = BlobSchema(caNone);
  TableEnv env(BTreeIndexFactory(), s, "B");
  // Field 1 is the memo. Its block size is cleared in the finished table's own definitions, as
  // changing the local schema at this point would not show that the check is made when a stream is
  // opened.
  env.table->FieldManager()->FieldDefs.GetItem(1)->BlobBlockSize = 0;
  try {
    env.table->GetBlobStream(env.cursor, false, 1, bomRead);
    ADD_FAILURE() << "no error";
  } catch (const EACRException& e) {
    EXPECT_EQ(e.NativeError(), 10420);
  }
}

}  // namespace
}  // namespace acr::test
