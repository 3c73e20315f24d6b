// A table written as SQL text by its cursor: exact texts of the statements over small
// tables, value forms (quotes, round-trip floats, dates, BLOBs), the record order of the
// cursor, and the cursor's position kept.
#include "LocalCursorEnv.h"
#include "engine/foundation/ACRDateTime.h"
#include "engine/foundation/ACRMemoryStream.h"

namespace acr::test {
namespace {

// Tables are built and filled through StoreEnv, then the text GetSQLScript returns is compared,
// mostly as a whole, so blanks, tabs, CRLF line ends and statement order all count. Script turns
// on the five section flags and leaves BLOB data and brackets to the caller; other cases call
// GetSQLScript directly to pick single sections. The script reads rows through the cursor itself,
// so it follows the cursor's index and range, needs the cursor open, and must put its position
// back.
std::string Script(TACRLocalCursor& c, bool brackets = false, bool blobData = true) {
  return c.GetSQLScript(true, true, true, true, true, blobData, brackets);
}

TEST(CursorScript, AnEmptyInMemoryTableIsItsDropAndCreateWithThePrefixBeforeTheBracketedName) {
  StoreEnv env(StoreKind::Memory);
  TACRLocalCursor& c = env.CreateAndOpen("T", *Fields({{"ID", aftInteger}, {"Name", aftVarchar, 20}}));
  // Every section flag is on, yet a table without rows or indexes gives just these two statements.
  EXPECT_EQ(Script(c, true),
            "DROP TABLE MEMORY [T] CASCADE;\r\n"
            "CREATE TABLE MEMORY [T] (\r\n"
            "\t[ID] INTEGER,\r\n"
            "\t[Name] STRING (20)\r\n"
            ");\r\n");
}

// Every section and value form over one disk table: an autoincrement with default
// settings, a default text, NOT NULL and a lower bound, a primary key, a descending
// case-insensitive index and a unique one, a quote inside a text, floats that need 17
// digits, a date-time, a memo with text, an empty memo (the stores keep it as NULL) and
// NULLs.
TEST(CursorScript, EverySectionOfADiskTable) {
  StoreEnv env(StoreKind::Disk);
  auto fields = Fields({{"ID", aftAutoInc},
                        {"Name", aftVarchar, 20},
                        {"Price", aftDouble},
                        {"Stamp", aftDateTime},
                        {"Note", aftMemo}});
  fields->GetItem(1)->DefaultValue.SetAsString("x");
  TACRIndexDefs indexes;
  AddIndex(indexes, "PK_T", {"ID"}, true);
  // The primary index is written as a PRIMARY KEY line inside CREATE TABLE, while the other two
  // get DROP INDEX and CREATE INDEX statements of their own.
  indexes.GetItem(0)->Primary = true;
  AddIndex(indexes, "IX_Name", {"Name"});
  indexes.GetItem(1)->GetColumn(0)->Descending = true;
  indexes.GetItem(1)->GetColumn(0)->CaseInsensitive = true;
  AddIndex(indexes, "UX_Price", {"Price"}, true);
  TACRConstraintDefs constraints;
  constraints.AddNotNull()->TargetName = "Name";
  constraints.AddCheck()->TargetName = "Price";
  // The cast relies on the order of the two adds above: item 0 is the NOT NULL constraint, item 1
  // the check. Swapping them would make it cast the wrong type.
  static_cast<TACRConstraintDefCheck*>(constraints.GetItem(1))->MinValue.SetAsDouble(0);
  TACRLocalCursor& c = env.CreateAndOpen("T", *fields, indexes, constraints);

  // Adds one row; a null pointer stands for NULL. For price and stamp an unset variant is stored,
  // while a null note leaves the field as InitRecordBuffer made it. ID is never set, so the
  // numbers 1, 2 and 3 in the script come from the autoincrement. The ASSERT inside leaves only
  // the lambda, not the test.
  auto row = [&](const std::string& name, const double* price, const TDateTime* stamp, const std::string* note) {
    c.InitRecordBuffer(c.CurrentRecordBuffer, true);
    SetText(c, "Name", name);
    TACRVariant v;
    if (price != nullptr) v.SetAsDouble(*price);
    c.SetFieldFromVariant(FieldIndex(c, "Price"), v, nullptr, false);
    TACRVariant s;
    if (stamp != nullptr) s.SetAsDateTime(*stamp);
    c.SetFieldFromVariant(FieldIndex(c, "Stamp"), s, nullptr, false);
    if (note != nullptr) SetBlob(c, "Note", *note, true);
    ASSERT_TRUE(c.PostRecord(true)) << c.StatusMessage;
    // Comes after the post, which still needs the BLOB set in the buffer, and before the next row
    // initialises that buffer again.
    ReleaseRecordBlobs(c.TableFieldDefs, c.CurrentRecordBuffer);
  };
  // 1.5 is exact in binary and stays short; 0.1 is not, and takes 17 significant digits,
  // 0.10000000000000001, to read back as the same double.
  const double p1 = 1.5, p2 = 0.1;
  // The parts are written without leading zeros and milliseconds come last, so this becomes
  // 3/5/2008 14:7:9:45.
  const TDateTime when = EncodeDate(2008, 3, 5) + EncodeTime(14, 7, 9, 45);
  const std::string memo = "memo text", empty;
  row("O'Brien", &p1, &when, &memo);
  row("b", &p2, nullptr, &empty);
  row("c", nullptr, nullptr, nullptr);

  // Column constraints join their column's line, as in NOT NULL and MINVALUE 0. The two blanks
  // before AUTOINC are part of the expected text. The quote in O'Brien is doubled, and the nine
  // bytes of "memo text" become twelve Base64 characters.
  EXPECT_EQ(Script(c),
            "DROP TABLE T CASCADE;\r\n"
            "CREATE TABLE T (\r\n"
            "\tID  AUTOINC (AUTOINC INITIALVALUE 0 INCREMENT 1 NOMINVALUE NOMAXVALUE NOCYCLED),\r\n"
            "\tName STRING (20) DEFAULT 'x' NOT NULL,\r\n"
            "\tPrice FLOAT MINVALUE 0,\r\n"
            "\tStamp DATETIME,\r\n"
            "\tNote MEMO BLOBBLOCKSIZE 102400 BLOBCOMPRESSIONALGORITHM NONE BLOBCOMPRESSIONMODE 0,\r\n"
            "PRIMARY KEY PK_T (ID)\r\n"
            ");\r\n"
            "DROP INDEX IF EXISTS T.IX_Name;\r\n"
            "CREATE INDEX IX_Name ON T (\r\n"
            "\tName DESC NOCASE\r\n"
            ");\r\n"
            "DROP INDEX IF EXISTS T.UX_Price;\r\n"
            "CREATE UNIQUE INDEX UX_Price ON T (\r\n"
            "\tPrice\r\n"
            ");\r\n"
            "INSERT INTO T VALUES (\r\n"
            "\t1,\r\n"
            "\t'O''Brien',\r\n"
            "\t1.5,\r\n"
            "\tTODATE('3/5/2008 14:7:9:45','M/D/YYYY H24:N:S:Z'),\r\n"
            "\tTOBLOB ('bWVtbyB0ZXh0',MIME64)\r\n"
            ");\r\n"
            "INSERT INTO T VALUES (\r\n"
            "\t2,\r\n"
            "\t'b',\r\n"
            "\t0.10000000000000001,\r\n"
            "\tNULL,\r\n"
            "\tNULL\r\n"
            ");\r\n"
            "INSERT INTO T VALUES (\r\n"
            "\t3,\r\n"
            "\t'c',\r\n"
            "\tNULL,\r\n"
            "\tNULL,\r\n"
            "\tNULL\r\n"
            ");\r\n");
}

// The flags choose the sections; without BLOB data a table whose first field is a BLOB
// names its other fields and writes no separator before the first value.
TEST(CursorScript, FlagsChooseTheSectionsAndBlobsCanBeLeftOut) {
  StoreEnv env(StoreKind::Memory);
  TACRIndexDefs indexes;
  AddIndex(indexes, "IX_ID", {"ID"});
  TACRLocalCursor& c = env.CreateAndOpen("T", *Fields({{"Note", aftBLOB}, {"ID", aftInteger}}), indexes);
  c.InitRecordBuffer(c.CurrentRecordBuffer, true);
  SetBlob(c, "Note", "abc", true);
  SetInt(c, "ID", 7);
  ASSERT_TRUE(c.PostRecord(true)) << c.StatusMessage;
  ReleaseRecordBlobs(c.TableFieldDefs, c.CurrentRecordBuffer);

  // The second flag is on but the first is off, and no DROP TABLE appears. With the BLOB left out,
  // the column list is needed to match the one value to ID.
  EXPECT_EQ(c.GetSQLScript(false, true, false, false, true, false, true),
            "INSERT INTO MEMORY [T] ([ID]) VALUES (\r\n"
            "\t7\r\n"
            ");\r\n");
  // The third flag alone writes the index without a DROP INDEX before it.
  EXPECT_EQ(c.GetSQLScript(false, false, true, false, false, false, false),
            "CREATE INDEX IX_ID ON MEMORY T (\r\n"
            "\tID\r\n"
            ");\r\n");
  EXPECT_EQ(c.GetSQLScript(true, false, false, false, false, false, false),
            "CREATE TABLE MEMORY T (\r\n"
            "\tNote BLOB BLOBBLOCKSIZE 102400 BLOBCOMPRESSIONALGORITHM NONE BLOBCOMPRESSIONMODE 0,\r\n"
            "\tID INTEGER\r\n"
            ");\r\n");
  // With BLOB data on, every field has a value, so the column list is gone.
  EXPECT_EQ(c.GetSQLScript(false, false, false, false, true, true, false),
            "INSERT INTO MEMORY T VALUES (\r\n"
            "\tTOBLOB ('YWJj',MIME64),\r\n"
            "\t7\r\n"
            ");\r\n");
}

// A cursor whose BLOB field reads as an empty stream while the field is not NULL.
class EmptyBlobCursor : public TACRLocalCursor {
 public:
  // Whatever the field number, the caller gets the cursor's own member, not a stream it may
  // delete.
  TACRStream* OpenTableBlob(int32_t) override { return &Empty; }
  // Empty must not reach the base class, which did not open it; other streams are closed as usual.
  void CloseBlob(TACRStream* stream) override {
    if (stream != &Empty) TACRLocalCursor::CloseBlob(stream);
  }
  TACRMemoryStream Empty;
};

TEST(CursorScript, AnEmptyBlobThatIsNotNullIsWrittenAsNull) {
  StoreEnv env(StoreKind::Memory);
  TACRLocalCursor& maker = env.CreateAndOpen("T", *Fields({{"Note", aftBLOB}}));
  maker.InitRecordBuffer(maker.CurrentRecordBuffer, true);
  SetBlob(maker, "Note", "abc", true);
  ASSERT_TRUE(maker.PostRecord(true)) << maker.StatusMessage;
  ReleaseRecordBlobs(maker.TableFieldDefs, maker.CurrentRecordBuffer);
  // Set up by hand because the overrides need this type. Session, name and the in-memory mark go
  // in before Open. Declared after env, the cursor is destroyed first, while its session still
  // exists.
  EmptyBlobCursor c;
  c.Session = &env.Session;
  c.TableName = "T";
  c.InMemory = true;
  c.Open();
  c.UseOwnRecordBuffer();
  // The stored field holds "abc", so the NULL comes from the stream's zero length and not from the
  // field's null bit.
  EXPECT_EQ(c.GetSQLScript(false, false, false, false, true, true, false),
            "INSERT INTO MEMORY T VALUES (\r\n\tNULL\r\n);\r\n");
}

TEST(CursorScript, ForeignKeysWithTheirMatchAndActions) {
  StoreEnv env(StoreKind::Memory);
  TACRIndexDefs parentKey;
  AddIndex(parentKey, "PK_Parent", {"ID"}, true);
  parentKey.GetItem(0)->Primary = true;
  // The parent and its primary key are made before any child refers to them, and the table stays
  // in the session after its cursor closes.
  env.CreateAndOpen("Parent", *Fields({{"ID", aftInteger}}), parentKey).Close();
  struct Case {
    uint8_t Match, Delete, Update;
    const char* Clause;
  };
  // Zero writes no clause at all, which leaves the blank after Parent at the end of the line. For
  // the match, 1 is FULL and 2 PARTIAL; for the actions, 1 is CASCADE, 2 SET NULL, 3 SET DEFAULT
  // and 4 NO ACTION.
  const Case cases[] = {
      {0, 0, 0, "FOREIGN KEY FK (PID) REFERENCES Parent "},
      {1, 1, 2, "FOREIGN KEY FK (PID) REFERENCES Parent MATCH FULL ON DELETE CASCADE ON UPDATE SET NULL"},
      {2, 3, 4, "FOREIGN KEY FK (PID) REFERENCES Parent MATCH PARTIAL ON DELETE SET DEFAULT ON UPDATE NO ACTION"},
  };
  int n = 0;
  for (const Case& k : cases) {
    TACRConstraintDefs constraints;
    TACRConstraintDefForeignKey* fk = constraints.AddForeignKey();
    fk->Name = "FK";
    fk->LinkName1 = std::string("Parent");
    fk->Columns.emplace_back();
    fk->Columns.back().FieldName = std::string("PID");
    fk->MatchType = k.Match;
    fk->DeleteAction = k.Delete;
    fk->UpdateAction = k.Update;
    // A new name for each case, Child1 to Child3, since the earlier tables remain in the same
    // store.
    const std::string name = "Child" + std::to_string(++n);
    TACRLocalCursor& child = env.CreateAndOpen(name, *Fields({{"PID", aftInteger}}), TACRIndexDefs(), constraints);
    EXPECT_EQ(child.GetSQLScript(true, false, false, false, false, false, false),
              "CREATE TABLE MEMORY " + name + " (\r\n\tPID INTEGER,\r\n" + k.Clause + "\r\n);\r\n");
    child.Close();
  }
}

// The records follow the cursor's index and range, and the cursor's position and current
// record are the same afterwards.
TEST(CursorScript, RecordsFollowTheCursorsOrderAndThePositionIsKept) {
  StoreEnv env(StoreKind::Disk);
  TACRIndexDefs indexes;
  AddIndex(indexes, "IX_Name", {"Name"});
  TACRLocalCursor& c = env.CreateAndOpen("T", *Fields({{"ID", aftInteger}, {"Name", aftVarchar, 20}}), indexes);
  // Names and IDs are out of step on purpose: index order is a, b, c, d, which is IDs 2, 4, 1, 3.
  for (auto [id, name] : {std::pair{1, "c"}, {2, "a"}, {3, "d"}, {4, "b"}}) InsertRow(c, id, name);
  c.SetIndexName("IX_Name");
  c.ResetRecordMap();
  c.SetBOF();
  ASSERT_EQ(c.GetRecord(rgmNext), 0);
  ASSERT_EQ(c.GetRecord(rgmNext), 0);
  ASSERT_EQ(GetText(c, "Name"), "b");
  // The address is kept too, as the script must give back the same buffer and not just equal
  // contents.
  void* const buffer = c.CurrentRecordBuffer;
  const std::string values = c.GetSQLScript(false, false, false, false, true, true, false);
  const auto at = [&](const char* name) { return values.find(std::string("'") + name + "'"); };
  ASSERT_NE(at("a"), std::string::npos) << values;
  EXPECT_LT(at("a"), at("b"));
  EXPECT_LT(at("b"), at("c"));
  EXPECT_LT(at("c"), at("d"));
  EXPECT_EQ(c.CurrentRecordBuffer, buffer);
  EXPECT_EQ(GetText(c, "Name"), "b");
  // Stepping on to "c" shows that the position was kept, not only the record in the buffer.
  ASSERT_EQ(c.GetRecord(rgmNext), 0);
  EXPECT_EQ(GetText(c, "Name"), "c");

  // A range over the index: only its records.
  void* from = c.AllocRecordBuffer();
  // Each end of the range is a whole record buffer with only the indexed field filled in; the test
  // allocates both and has to free them.
  void* to = c.AllocRecordBuffer();
  for (void* key : {from, to}) c.InitRecordBuffer(key, false);
  TACRVariant v;
  v.SetAsString("b");
  c.SetFieldFromVariant(FieldIndex(c, "Name"), v, from, false);
  v.SetAsString("c");
  c.SetFieldFromVariant(FieldIndex(c, "Name"), v, to, false);
  // Both ends count: 'b' to 'c' yields ID 4 and then ID 1, in index order.
  c.SetRange(from, to, false, false, 1, 1);
  const std::string ranged = c.GetSQLScript(false, false, false, false, true, true, false);
  EXPECT_EQ(ranged,
            "INSERT INTO T VALUES (\r\n\t4,\r\n\t'b'\r\n);\r\n"
            "INSERT INTO T VALUES (\r\n\t1,\r\n\t'c'\r\n);\r\n");
  // The range is cancelled before its key buffers are freed, so none is in force over released
  // memory.
  c.CancelRange();
  c.FreeRecordBuffer(from);
  c.FreeRecordBuffer(to);
}

TEST(CursorScript, AClosedCursorHasNoScript) {
  StoreEnv env(StoreKind::Memory);
  TACRLocalCursor& c = env.CreateAndOpen("T", *Fields({{"ID", aftInteger}}));
  c.Close();
  // A closed cursor raises instead of returning an empty text, which could pass for a table with
  // nothing to write.
  ExpectCode(10041, [&] { Script(c); });
}

}  // namespace
}  // namespace acr::test
