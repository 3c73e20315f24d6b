// Editing through the local cursor over every store: the status of each edit, and the BLOB
// streams of the current record (readers beside one writer, closing one stream, dropping
// the writable ones).
#include "LocalCursorEnv.h"
#include "engine/sql/ACRCursorExpressionHooks.h"

namespace acr::test {
namespace {

class CursorEdit : public ::testing::TestWithParam<StoreKind> {};

std::unique_ptr<TACRFieldDefs> NoteFields() {
  return Fields({{"ID", aftInteger}, {"Name", aftVarchar, 20}, {"Note", aftMemo}});
}

// Reads the first record whose ID is `id` into the cursor's buffer.
void Seek(TACRLocalCursor& c, int32_t id) {
  c.SetBOF();
  while (c.GetRecord(rgmNext) == 0)
    if (GetInt(c, "ID") == id) return;
  FAIL() << "no row " << id;
}

// What each edit reports, store by store: {lock, cancel, update, delete} statuses.
struct EditStatuses {
  int32_t lock, cancel, update, remove;
};

TEST_P(CursorEdit, EachEditReportsItsStatus) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.CreateAndOpen("Edits", *NoteFields());
  for (int32_t id : {1, 2, 3}) InsertRow(c, id, "row");
  const EditStatuses expected = env.Temporary() ? EditStatuses{csTemporaryLock, csTemporaryCancel, csUpdateRefused,
                                                               csTemporaryDelete}
                                                : EditStatuses{csOK, csOK, csOK, csOK};
  Seek(c, 2);
  EXPECT_EQ(c.LockRecordForEdit(), expected.lock == csOK);
  EXPECT_EQ(c.Status, expected.lock);
  c.CancelEdit(false);
  EXPECT_EQ(c.Status, expected.cancel);

  Seek(c, 2);
  c.LockRecordForEdit();
  SetText(c, "Name", "changed");
  EXPECT_EQ(c.PostRecord(false), expected.update == csOK);
  EXPECT_EQ(c.Status, expected.update);
  if (expected.update == csOK) {
    EXPECT_EQ(c.StatusMessage, "");
    Seek(c, 2);
    EXPECT_EQ(GetText(c, "Name"), "changed");
  } else {
    EXPECT_EQ(c.StatusMessage.rfind("Error updating record: ", 0), 0u) << c.StatusMessage;
  }

  Seek(c, 3);
  EXPECT_EQ(c.DeleteRecord(), expected.remove == csOK);
  EXPECT_EQ(c.Status, expected.remove);
  EXPECT_EQ(c.GetRecordCount(), expected.remove == csOK ? 2 : 3);
}

TEST_P(CursorEdit, AnInsertMarksTheBufferAsInserted) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.CreateAndOpen("Edits", *NoteFields());
  InsertRow(c, 7, "seven");
  EXPECT_EQ(c.Status, csOK);
  const auto* trailer = static_cast<const uint8_t*>(c.CurrentRecordBuffer) + c.RecordDataSize();
  EXPECT_EQ(trailer[6], bfInserted);
  const TACRRecordID inserted = LoadRecordID(trailer);
  Seek(c, 7);
  EXPECT_EQ(c.CurrentRecordID, inserted);
}

TEST_P(CursorEdit, AViolatedConstraintWritesNothing) {
  StoreEnv env(GetParam());
  TACRConstraintDefs constraints;
  constraints.AddNotNull()->TargetName = "Name";
  TACRLocalCursor& c = env.CreateAndOpen("Edits", *NoteFields(), TACRIndexDefs(), constraints);
  c.InitRecordBuffer(c.CurrentRecordBuffer, true);
  SetInt(c, "ID", 1);
  EXPECT_FALSE(c.PostRecord(true));
  EXPECT_EQ(c.Status, csConstraintViolated);
  EXPECT_NE(c.StatusMessage.find("Native error"), std::string::npos) << c.StatusMessage;
  EXPECT_EQ(c.GetRecordCount(), 0);
}

TEST_P(CursorEdit, MemoValuesGoInAndComeBack) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.CreateAndOpen("Edits", *NoteFields());
  const std::string big = Text(50000, 3), small = "short note";
  InsertRow(c, 1, "a", &big);
  InsertRow(c, 2, "b", &small);
  InsertRow(c, 3, "c");
  Seek(c, 1);
  EXPECT_EQ(GetBlob(c, "Note"), big);
  Seek(c, 2);
  EXPECT_EQ(GetBlob(c, "Note"), small);
  Seek(c, 3);
  EXPECT_TRUE(Get(c, "Note").IsNull());
}

TEST_P(CursorEdit, ReadersBesideOneWriterAndClosingOneStream) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.CreateAndOpen("Edits", *NoteFields());
  const std::string old = "old value";
  InsertRow(c, 1, "a", &old);
  Seek(c, 1);
  const int32_t note = FieldIndex(c, "Note");
  TACRStream* first = c.OpenBlob(false, note, bomRead);
  TACRStream* second = c.OpenBlob(false, note, bomRead);
  TACRStream* writer = c.OpenBlob(false, note, bomReadWrite);
  ExpectCode(10115, [&] { c.OpenBlob(false, note, bomWrite); });
  EXPECT_EQ(ReadStream(*writer), old);
  writer->SetSize(0);
  writer->Write("new", 3);
  ExpectCode(10115, [&] { first->Write("x", 1); });
  ExpectCode(10116, [&] { first->SetSize(0); });
  c.CloseBlob(writer);
  // Only the writer closed: the readers stay open and read what they opened.
  ASSERT_EQ(c.OpenBlobs.size(), 2u);
  EXPECT_EQ(ReadStream(*first), old);
  EXPECT_EQ(ReadStream(*second), old);
  EXPECT_EQ(GetBlob(c, "Note"), "new");  // the writer's content is the field's value
  c.CloseBlob(first);
  ASSERT_EQ(c.OpenBlobs.size(), 1u);
  EXPECT_EQ(ReadStream(*second), old);
  c.CloseBlob(second);
  EXPECT_TRUE(c.OpenBlobs.empty());
  ExpectCode(10119, [&] { c.CloseBlob(nullptr); });
  ExpectCode(10120, [&] { c.CloseBlob(first); });
}

TEST_P(CursorEdit, FreeingWritableStreamsKeepsTheReaders) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.CreateAndOpen("Edits", *NoteFields());
  const std::string old = "kept";
  InsertRow(c, 1, "a", &old);
  Seek(c, 1);
  const int32_t note = FieldIndex(c, "Note");
  struct Wrapper : TACRBlobStreamWrapper {
    void CursorStreamDropped() override { ++dropped; }
    int dropped = 0;
  } wrapper;
  TACRStream* reader = c.OpenBlob(false, note, bomRead);
  auto* writer = static_cast<TACRLocalBLOBStream*>(c.OpenBlob(false, note, bomWrite));
  writer->Wrapper = &wrapper;
  writer->Write("lost", 4);
  c.FreeBlobs(true);
  ASSERT_EQ(c.OpenBlobs.size(), 1u);
  EXPECT_EQ(c.OpenBlobs[0].get(), reader);
  EXPECT_EQ(wrapper.dropped, 1);
  EXPECT_EQ(GetBlob(c, "Note"), old);  // nothing written back
  c.FreeBlobs(false);
  EXPECT_TRUE(c.OpenBlobs.empty());
}

// A stream may be opened for a new record before there is a record buffer; a written one can
// only be stored into a buffer, so its close is refused until there is one, and nothing is lost.
TEST_P(CursorEdit, AWrittenStreamIsStoredOnlyIntoARecordBuffer) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.CreateAndOpen("Edits", *NoteFields());
  void* buffer = c.CurrentRecordBuffer;
  c.CurrentRecordBuffer = nullptr;
  const int32_t note = FieldIndex(c, "Note");
  TACRStream* reader = c.OpenBlob(true, note, bomRead);
  EXPECT_EQ(reader->GetSize(), 0);
  c.CloseBlob(reader);
  TACRStream* writer = c.OpenBlob(true, note, bomWrite);
  writer->Write("abc", 3);
  ExpectCode(10119, [&] { c.CloseBlob(writer); });
  ASSERT_EQ(c.OpenBlobs.size(), 1u);

  c.CurrentRecordBuffer = buffer;
  c.InitRecordBuffer(buffer, true);
  c.CloseBlob(writer);
  EXPECT_TRUE(c.OpenBlobs.empty());
  EXPECT_EQ(GetBlob(c, "Note"), "abc");
  ReleaseRecordBlobs(c.TableFieldDefs, buffer);
}

TEST_P(CursorEdit, BlobStreamRefusals) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.CreateAndOpen("Edits", *NoteFields());
  ExpectCode(10110, [&] { c.OpenBlob(false, 3, bomRead); });
  ExpectCode(10110, [&] { c.OpenBlob(false, -1, bomRead); });
  // A field that is not a BLOB has no slot for a stream's value: no stream of any mode opens
  // on it, and the record buffer stays as it was.
  InsertRow(c, 1, "abc");
  Seek(c, 1);
  const auto* record = static_cast<const uint8_t*>(c.CurrentRecordBuffer);
  const std::vector<uint8_t> before(record, record + c.RecordSize);
  for (const char* field : {"ID", "Name"}) {
    for (uint8_t mode : {bomRead, bomWrite, bomReadWrite}) {
      ExpectCode(10110, [&] { c.OpenBlob(false, FieldIndex(c, field), mode); });
    }
  }
  ExpectCode(10110, [&] { c.OpenTableBlob(0); });
  EXPECT_TRUE(c.OpenBlobs.empty());
  EXPECT_EQ(std::vector<uint8_t>(record, record + c.RecordSize), before);
  TACRLocalCursor& closed = env.NewCursor(c.TableName);
  closed.FieldDefs.Assign(c.FieldDefs);
  ExpectCode(10113, [&] { closed.OpenBlob(false, 2, bomRead); });
}

// Autoincrement values come with a new record buffer's defaults, which temporary tables do
// not take.
class KeptEdit : public ::testing::TestWithParam<StoreKind> {};

TEST_P(KeptEdit, AutoincrementValuesOfTheSession) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.CreateAndOpen("Counted", *Fields({{"ID", aftAutoInc}, {"Name", aftVarchar, 20}}));
  auto insert = [&](const std::string& name) {
    c.InitRecordBuffer(c.CurrentRecordBuffer, true);
    SetText(c, "Name", name);
    ASSERT_TRUE(c.PostRecord(true)) << c.StatusMessage;
  };
  for (int i = 0; i < 3; ++i) insert("x" + std::to_string(i));
  EXPECT_EQ(c.GetLastAutoinc(0), 3);
  c.SetLastAutoinc(0, 100);
  insert("after");
  EXPECT_EQ(c.GetLastAutoinc(0), 101);
  c.SetBOF();
  std::vector<int32_t> ids;
  while (c.GetRecord(rgmNext) == 0) ids.push_back(GetInt(c, "ID"));
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 101}));
}

// A deleted record leaves the cursor on the record that followed it in the cursor's own
// order (an index's, through its filter), else on the one before it; not on the one that
// followed it in the table.
TEST_P(KeptEdit, ADeleteLandsOnTheNeighbourInTheCursorsOrder) {
  InstallCursorExpressionHooks();
  for (const char* filter : {"", "ID <> 3"}) {
    SCOPED_TRACE(filter);
    StoreEnv env(GetParam());
    TACRIndexDefs indexes;
    AddIndex(indexes, "ByID", {"ID"}, true);
    TACRLocalCursor& c =
        env.CreateAndOpen("T", *Fields({{"ID", aftInteger}, {"Name", aftVarchar, 20}}), indexes);
    for (int32_t id : {2, 1, 3, 4}) InsertRow(c, id, "");  // 3 follows 1 in the table
    c.SetIndexName("ByID");
    if (*filter != 0) c.SetFilter(filter, false, false);
    c.ResetRecordMap();
    struct Step {
      int32_t deleted, landed;
    };
    for (const Step& s : {Step{1, 2}, Step{4, 3}}) {
      c.SetBOF();
      while (c.GetRecord(rgmNext) == 0 && GetInt(c, "ID") != s.deleted) {
      }
      ASSERT_TRUE(c.DeleteRecord()) << c.StatusMessage;
      ASSERT_EQ(c.GetRecord(rgmCurrent), 0);
      EXPECT_EQ(GetInt(c, "ID"), *filter != 0 && s.landed == 3 ? 2 : s.landed);
    }
  }
}

// Changing or deleting every visible record at once; rows of a temporary table are never
// changed.
TEST_P(CursorEdit, UpdateAndDeleteEveryVisibleRecord) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.CreateAndOpen("Mass", *NoteFields());
  for (int32_t id = 1; id <= 6; ++id) InsertRow(c, id, "before");
  TACRVariant after;
  after.SetAsString("after");
  if (env.Temporary()) {
    EXPECT_EQ(CodeOf([&] { c.UpdateAllRecords({"Name"}, {&after}, false); }), 11301);
    EXPECT_EQ(CodeOf([&] { c.DeleteAllRecords(); }), 11301);
    return;
  }
  c.UpdateAllRecords({"Name"}, {&after}, false);
  c.SetBOF();
  int seen = 0;
  for (; c.GetRecord(rgmNext) == 0; ++seen) EXPECT_EQ(GetText(c, "Name"), "after");
  EXPECT_EQ(seen, 6);
  ExpectCode(11447, [&] { c.UpdateAllRecords({"Missing"}, {&after}, false); });
  c.DeleteAllRecords();
  EXPECT_EQ(c.GetRecordCount(), 0);
}

// A table that cannot take the change (its file is open read only) refuses an insert and a
// delete through the status; the refused insert still marks the buffer with the cursor's
// record identifier and the inserted flag, and the file keeps its rows.
TEST(CursorEditRefused, AReadOnlyFileRefusesInsertAndDeleteThroughTheStatus) {
  StoreEnv env(StoreKind::Disk);
  TACRLocalCursor& writer = env.CreateAndOpen("Edits", *NoteFields());
  InsertRow(writer, 1, "kept");
  writer.Close();
  env.Session.SetConnected(false);

  TACRLocalSession readOnly;
  PrepareSession(readOnly, StoreKind::Disk, env.Path);
  readOnly.ReadOnly = true;
  readOnly.SetConnected(true);
  {
    TACRLocalCursor c;
    c.Session = &readOnly;
    c.TableName = "Edits";
    c.Open();
    c.UseOwnRecordBuffer();
    c.InitRecordBuffer(c.CurrentRecordBuffer, true);
    SetInt(c, "ID", 2);
    auto* trailer = static_cast<uint8_t*>(c.CurrentRecordBuffer) + c.RecordDataSize();
    trailer[6] = bfCurrent;
    EXPECT_FALSE(c.PostRecord(true));
    EXPECT_EQ(c.Status, csInsertRefused);
    EXPECT_EQ(
        c.StatusMessage.rfind("Error adding record, table name = Edits, InMemory = 0, Temporary = 0", 0), 0u)
        << c.StatusMessage;
    EXPECT_EQ(trailer[6], bfInserted);
    EXPECT_EQ(LoadRecordID(trailer), c.CurrentRecordID);

    Seek(c, 1);
    EXPECT_FALSE(c.DeleteRecord());
    EXPECT_EQ(c.Status, csDeleteRefused);
    EXPECT_NE(c.StatusMessage.find("Native error"), std::string::npos) << c.StatusMessage;
    EXPECT_EQ(c.GetRecordCount(), 1);
  }
  readOnly.SetConnected(false);

  env.Session.SetConnected(true);
  TACRLocalCursor& again = env.NewCursor("Edits");
  again.Open();
  again.UseOwnRecordBuffer();
  EXPECT_EQ(ReadIDs(again), std::vector<int32_t>{1});
}

INSTANTIATE_TEST_SUITE_P(Stores, CursorEdit, ::testing::ValuesIn(AllStores()),
                         [](const auto& info) { return StoreName(info.param); });
INSTANTIATE_TEST_SUITE_P(Stores, KeptEdit, ::testing::Values(StoreKind::Disk, StoreKind::Memory),
                         [](const auto& info) { return StoreName(info.param); });

}  // namespace
}  // namespace acr::test
