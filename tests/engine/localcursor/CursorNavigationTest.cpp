// The local cursor over every store: opening, the record layout, reading in physical and
// index order against a model of the rows, record numbers and counts, projections, and the
// position a rollback gives back.
#include <algorithm>
#include <random>

#include "LocalCursorEnv.h"

namespace acr::test {
namespace {

// Each TEST_P body runs once per store kind from AllStores(), so one text fixes what the stores
// have in common and branches where they differ. A case builds its own StoreEnv, takes a cursor
// from it and adds rows through InsertRow. SetBOF, SetEOF or SetRecNo then places the cursor,
// GetRecord loads a record, and GetInt and GetText read its fields. The transaction case at the
// end is a plain TEST on the disk store.
class CursorNavigation : public ::testing::TestWithParam<StoreKind> {};

// The caller owns the definitions. In `*RowFields()` the temporary lives until the CreateAndOpen
// call ends, so a reference to it must not be used later.
std::unique_ptr<TACRFieldDefs> RowFields() { return Fields({{"ID", aftInteger}, {"Name", aftVarchar, 20}}); }
std::unique_ptr<TACRIndexDefs> ByID() {
  auto indexes = std::make_unique<TACRIndexDefs>();
  AddIndex(*indexes, "ByID", {"ID"});
  return indexes;
}

TEST_P(CursorNavigation, ReadsTheRowsInPhysicalAndIndexOrderWithRecordNumbers) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.CreateAndOpen("Rows", *RowFields(), *ByID());
  EXPECT_EQ(c.GetRecNo(), -1);
  EXPECT_EQ(c.GetRecordCount(), 0);
  std::vector<int32_t> ids(40);
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i * 3 + 1);
  // IDs run 1, 4, 7 up to 118. Shuffling them keeps insertion order from passing for index order,
  // and the fixed seed repeats the same order with a given standard library.
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  for (int32_t id : ids) InsertRow(c, id, "n" + std::to_string(id));
  ASSERT_EQ(c.GetRecordCount(), static_cast<int64_t>(ids.size()));

  // Physical order: every row once, read back the same way in both directions.
  std::vector<int32_t> physical = ReadIDs(c);
  std::vector<int32_t> backwards = ReadIDsBackwards(c);
  std::reverse(backwards.begin(), backwards.end());
  EXPECT_EQ(physical, backwards);
  // The physical order is the store's own choice, so only sorted copies are compared with the
  // model; a lost or doubled row still fails.
  std::vector<int32_t> sortedPhysical = physical, sortedIDs = ids;
  std::sort(sortedPhysical.begin(), sortedPhysical.end());
  std::sort(sortedIDs.begin(), sortedIDs.end());
  EXPECT_EQ(sortedPhysical, sortedIDs);

  // Index order, and record numbers in it.
  c.SetIndexName("ByID");
  c.ResetRecordMap();
  EXPECT_EQ(ReadIDs(c), sortedIDs);
  // Record numbers start at 1: number 17 is sortedIDs[16], which is 16 * 3 + 1 = 49, with the name
  // "n49".
  for (int64_t n : {int64_t{1}, int64_t{17}, int64_t{40}}) {
    c.SetRecNo(n);
    ASSERT_EQ(c.GetRecord(rgmCurrent), 0);
    EXPECT_EQ(GetInt(c, "ID"), sortedIDs[static_cast<size_t>(n - 1)]);
    EXPECT_EQ(GetText(c, "Name"), "n" + std::to_string(sortedIDs[static_cast<size_t>(n - 1)]));
    EXPECT_EQ(c.GetRecNo(), n);
  }
  // A number past the end settles on the last record, 40.
  c.SetRecNo(1000);
  EXPECT_EQ(c.GetRecNo(), 40);
  c.SetBOF();
  EXPECT_EQ(c.GetRecNo(), -1);
  // The end is a position after the last record: it has no number, and one step back gives ID 118.
  c.SetEOF();
  EXPECT_EQ(c.GetRecNo(), -1);
  ASSERT_EQ(c.GetRecord(rgmPrior), 0);
  EXPECT_EQ(GetInt(c, "ID"), sortedIDs.back());
  EXPECT_EQ(c.GetRecord(rgmNext), rrsEOF);
}

TEST_P(CursorNavigation, ARecordReadCarriesItsIdentifierInTheBufferTrailer) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.CreateAndOpen("Rows", *RowFields());
  for (int32_t id : {5, 6}) InsertRow(c, id, "x");
  c.SetBOF();
  ASSERT_EQ(c.GetRecord(rgmNext), 0);
  ASSERT_EQ(c.GetRecord(rgmNext), 0);
  // The trailer begins where the record data ends: the identifier first, the flag in byte 6.
  const auto* trailer = static_cast<const uint8_t*>(c.CurrentRecordBuffer) + c.RecordDataSize();
  EXPECT_EQ(LoadRecordID(trailer), c.CurrentRecordID);
  EXPECT_EQ(trailer[6], bfCurrent);
  EXPECT_TRUE(c.RecordExists(c.CurrentRecordID));
}

TEST_P(CursorNavigation, TheRecordLayoutHasItsTrailerAndANullBitmap) {
  StoreEnv env(GetParam());
  std::vector<FieldSpec> nine;
  const char* names[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9"};
  for (const char* n : names) nine.push_back({n, aftInteger});
  TACRLocalCursor& c = env.CreateAndOpen("Nine", *Fields(nine));
  const int32_t r = GetRecordSize(c.TableFieldDefs);
  // Nine fields are the fewest whose null bits need a second byte: 2 + 36 = 38 bytes of data, then
  // 45 and 44 with the two trailer sizes.
  EXPECT_EQ(r, 2 + 9 * 4);
  EXPECT_EQ(c.RecordSize, r + 7);
  EXPECT_EQ(c.DataSetBufferSize, r + 6);
  EXPECT_EQ(c.FirstFieldOffset, 2);
  std::vector<uint8_t> buffer(static_cast<size_t>(c.RecordSize), 0);
  c.InitRecordBuffer(buffer.data(), false);
  // A new record has every null bit set, including the seven in the second byte that belong to no
  // field.
  EXPECT_EQ(buffer[0], 0xFF);
  EXPECT_EQ(buffer[1], 0xFF);
  EXPECT_EQ(buffer[2], 0);
  for (int32_t i = 0; i < 9; ++i) EXPECT_TRUE(IsFieldNull(i, buffer.data()));
}

TEST_P(CursorNavigation, AProjectionRenamesAndRepeatsFieldsOverTheSamePhysicalOnes) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.CreateAndOpen("Rows", *RowFields());
  InsertRow(c, 9, "nine");
  // Names pair up by position: an empty one keeps the field's own name, and "name" finds "Name"
  // whatever its case.
  c.SetProjection({"Name", "ID", "name"}, {"", "Key", "Again"});
  ASSERT_EQ(c.FieldDefs.GetCount(), 3);
  EXPECT_EQ(c.FieldDefs.GetItem(0)->Name.str(), "Name");
  EXPECT_EQ(c.FieldDefs.GetItem(1)->Name.str(), "Key");
  EXPECT_EQ(c.FieldDefs.GetItem(2)->Name.str(), "Again");
  c.SetBOF();
  ASSERT_EQ(c.GetRecord(rgmNext), 0);
  EXPECT_EQ(GetInt(c, "Key"), 9);
  EXPECT_EQ(GetText(c, "Name"), "nine");
  EXPECT_EQ(GetText(c, "Again"), "nine");
  // Three refusals, each with its own code: lists of unequal length, an empty list, and an unknown
  // field after a good one.
  ExpectCode(10321, [&] { c.SetProjection({"ID"}, {}); });
  ExpectCode(10322, [&] { c.SetProjection({}, {}); });
  ExpectCode(10323, [&] { c.SetProjection({"ID", "Missing"}, {"", ""}); });
  EXPECT_EQ(c.FieldDefs.GetCount(), 3);  // a refused projection changes nothing
}

TEST_P(CursorNavigation, OpeningAMissingTable) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.NewCursor("Nowhere");
  // A disk table object is made for the name; the store finds no such table in the file.
  ExpectCode(env.Disk() ? 10797 : 10028, [&] { c.Open(); });
  // The failed open leaves the cursor closed but reusable; the in-memory part below opens the same
  // object.
  EXPECT_FALSE(c.Opened);
  EXPECT_FALSE(c.IsInMemory());
  if (GetParam() != StoreKind::Memory) return;
  // An in-memory table that is not there is made from the definitions given.
  std::unique_ptr<TACRFieldDefs> fields = RowFields();
  c.Open(fields.get(), nullptr, nullptr);
  EXPECT_TRUE(c.Opened);
  EXPECT_TRUE(c.IsInMemory());
  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_TRUE(env.Session.TableExists("Nowhere"));
}

TEST_P(CursorNavigation, CountsAndRecordNumbersThatFailRaise) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.NewCursor("Rows");
  // A cursor never opened raises, which keeps it apart from an open one without a position, whose
  // record number is -1.
  ExpectCode(10041, [&] { c.GetRecordCount(); });
  ExpectCode(10041, [&] { c.GetRecNo(); });
  ExpectCode(10041, [&] { c.GetRecord(rgmNext); });
}

// The store name becomes the test's suffix; googletest needs these to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Stores, CursorNavigation, ::testing::ValuesIn(AllStores()),
                         [](const auto& info) { return StoreName(info.param); });

// A rollback takes every cursor of the session back to the record and the buffer it had when
// the transaction started.
TEST(CursorTransaction, ARollbackRepositionsTheCursors) {
  StoreEnv env(StoreKind::Disk);
  TACRLocalCursor& c = env.CreateAndOpen("Rows", *RowFields(), *ByID());
  for (int32_t id = 1; id <= 5; ++id) InsertRow(c, id, "r" + std::to_string(id));
  c.SetIndexName("ByID");
  c.ResetRecordMap();
  c.SetRecNo(2);
  ASSERT_EQ(c.GetRecord(rgmCurrent), 0);
  const TACRRecordID before = c.CurrentRecordID;
  env.Session.StartTransaction();
  ASSERT_EQ(c.GetRecord(rgmNext), 0);
  ASSERT_EQ(c.GetRecord(rgmNext), 0);
  // The new text is only in the buffer, never posted, so reading "r2" after the rollback proves
  // the buffer was restored along with the position.
  SetText(c, "Name", "changed");
  EXPECT_EQ(GetInt(c, "ID"), 4);
  env.Session.Rollback();
  EXPECT_EQ(c.CurrentRecordID, before);
  EXPECT_FALSE(c.BOF);
  EXPECT_EQ(GetInt(c, "ID"), 2);
  EXPECT_EQ(GetText(c, "Name"), "r2");
  EXPECT_EQ(c.GetRecNo(), 2);
}

}  // namespace
}  // namespace acr::test
