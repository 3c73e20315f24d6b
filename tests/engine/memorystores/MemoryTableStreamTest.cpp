// In-memory tables and their "ACS1" stream: records, deleted slots, indexes and BLOB values
// through a save and a load with every compression algorithm; the header byte for byte; the
// checks a damaged or hostile stream meets.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../../support/FuzzDriver.h"
#include "../cursorbase/StubCursor.h"
#include "../sessionbases/StubSession.h"
#include "../tablehelpers/ExpectCode.h"
#include "StoreTestUtil.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/storage/ACRMemoryRecordManager.h"
#include "engine/storage/ACRMemoryTableData.h"
#include "engine/storage/ACRMemoryTableStream.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRConstraintManager.h"
#include "engine/tables/ACRIndexManager.h"
#include "engine/tables/ACRRecordBitmap.h"
#include "engine/tables/ACRRecordBuffer.h"

namespace acr::test {
namespace {

// The "Notes" table: ID integer, Name char(20) with a unique index, Body BLOB.
struct MemoryEnv {
  // Creates the table in the order the calls depend on: the cursor gets its name and allocation
  // step first, CreateTable then takes the definitions, and only after that is the record size
  // known for the buffer. The cursor keeps a plain pointer into the buffer, so the buffer must not
  // be resized later.
  explicit MemoryEnv(const std::string& name = "Notes", int32_t allocBy = 4)
      : db(std::make_shared<TACRMemoryDatabaseData>()) {
    cursor.Session = &session;
    cursor.TableName = name;
    cursor.MemoryTableAllocBy = allocBy;
    table = std::static_pointer_cast<TACRMemoryTableData>(db->CreateTableData(cursor));
    TACRFieldDefs fields;
    fields.AddDef()->Name = "ID";
    fields.GetItem(0)->SetFieldType(aftInteger, 0);
    fields.AddDef()->Name = "Name";
    fields.GetItem(1)->SetFieldType(aftChar, 20);
    fields.AddDef()->Name = "Body";
    fields.GetItem(2)->SetFieldType(aftBLOB, 0);
    TACRIndexDefs indexes;
    TACRIndexDef* byName = indexes.AddDef();
    byName->Name = "ByName";
    byName->Unique = true;
    byName->SetColumnCount(1);
    byName->GetColumn(0)->FieldName = "Name";
    table->CreateTable(cursor, fields, indexes, TACRConstraintDefs{});
    buffer.resize(static_cast<size_t>(table->GetRecordSize()));
    cursor.CurrentRecordBuffer = buffer.data();
  }
  // The body runs before any member is destroyed, so the field definitions and the buffer are
  // still there to find BLOB values in.
  ~MemoryEnv() { ReleaseRecordBlobs(table->GetFieldDefs(), buffer.data()); }

  int32_t No(const char* f) const { return table->GetFieldDefs().FindByName(f); }
  // A new record; a body of "" leaves the BLOB NULL.
  uint32_t Insert(int32_t id, const std::string& name, const std::string& body) {
    // Clears what the previous record left in the buffer, the BLOB pointer included. That loses no
    // value, because an inserted value belongs to the table.
    std::memset(buffer.data(), 0, buffer.size());
    for (int32_t i = 0; i < 3; ++i) SetFieldNull(i, buffer.data(), true);
    SetFieldData(No("ID"), table->GetFieldDefs(), &id, buffer.data());
    SetFieldData(No("Name"), table->GetFieldDefs(), name.c_str(), buffer.data());
    if (!body.empty()) {
      // An in-memory value: the 12-byte head (block count 1, size) and the bytes.
      void* value = ACRMemoryManager().GetMem(kInMemoryBlobHeaderSize + static_cast<int64_t>(body.size()));
      // The size lands at offset 4, which is not aligned for 8 bytes, hence memcpy. A body of
      // "kept" makes a block of 12 + 4 = 16 bytes.
      const int32_t blocks = 1;
      const int64_t size = static_cast<int64_t>(body.size());
      std::memcpy(value, &blocks, 4);
      std::memcpy(static_cast<uint8_t*>(value) + 4, &size, 8);
      std::memcpy(static_cast<uint8_t*>(value) + kInMemoryBlobHeaderSize, body.data(), body.size());
      // The value goes into its slot directly, past SetFieldData, so the NULL flag has to be
      // cleared by hand; otherwise readers would take the field for NULL.
      SetFieldNull(No("Body"), buffer.data(), false);
      SetBlobSlotValue(buffer.data() + table->GetFieldDefs().GetItem(No("Body"))->MemoryOffset, value);
    }
    table->InsertRecord(cursor);
    return cursor.CurrentRecordID.PageNo;
  }
  void Delete(uint32_t slot) {
    cursor.CurrentRecordID = {slot, 0};
    table->DeleteRecord(cursor);
  }
  // Uncompressed by default, so the damage tests can alter fields of the payload at known offsets.
  Bytes Save(TCompressionAlgorithm algorithm = caNone, uint8_t mode = 0, int32_t blockSize = 4096) {
    TACRMemoryStream s;
    table->SaveToStream(s, algorithm, mode, blockSize, false);
    return BytesOf(s);
  }

  std::shared_ptr<TACRMemoryDatabaseData> db;
  std::shared_ptr<TACRMemoryTableData> table;
  Session session{0};
  StubCursor cursor;
  Bytes buffer;
};

// What one live record holds: its slot, ID, name and BLOB bytes ("" for NULL).
struct Seen {
  uint32_t slot;
  int32_t id;
  std::string name, body;
  // The slot takes part in the comparison, so a load that moved a record to another slot would not
  // pass as equal.
  bool operator==(const Seen&) const = default;
};

// Reads the rows straight from the slot array, without a cursor or an index, so it shows what is
// stored even where an index is wrong or gone.
std::vector<Seen> Contents(TACRMemoryTableData& t) {
  std::vector<Seen> out;
  TACRMemoryRecordManager& m = t.Records();
  const TACRFieldDefs& f = t.GetFieldDefs();
  // An empty table is skipped by its count, so FirstSlot and LastSlot are relied on only while a
  // record exists.
  for (int32_t s = m.FirstSlot; m.GetRecordCount() > 0 && s <= m.LastSlot; ++s) {
    if (m.IsDeleted(s)) continue;
    const uint8_t* rec = m.SlotData(s);
    Seen seen{static_cast<uint32_t>(s), 0, {}, {}};
    GetFieldData(0, f, &seen.id, rec);
    char name[21] = {};
    GetFieldData(1, f, name, rec);
    seen.name = name;
    // The BLOB's length comes from the allocated block, not from the size in its head, so a value
    // with an unset head is still read in full: the body "b" takes a block of 13 bytes and 13 - 12
    // leaves 1.
    if (!IsFieldNull(2, rec)) {
      const auto* v = static_cast<const uint8_t*>(StoredBlobValue(rec + f.GetItem(2)->MemoryOffset));
      EXPECT_NE(v, nullptr);
      if (v != nullptr)
        seen.body.assign(reinterpret_cast<const char*>(v) + kInMemoryBlobHeaderSize,
                         static_cast<size_t>(ACRMemoryManager().GetMemSize(v) - kInMemoryBlobHeaderSize));
    }
    out.push_back(seen);
  }
  return out;
}

// Record slots in the order of the ByName index.
std::vector<int64_t> ByName(TACRMemoryTableData& t) { return IndexOrder(t, "ByName", 0); }

// The table is registered in db under the given name before the stream is read. A successful load
// replaces that name with the one in the stream; a failed one throws and leaves the table in db
// under the given name.
std::shared_ptr<TACRMemoryTableData> Load(const Bytes& bytes, TACRMemoryDatabaseData& db,
                                          const std::string& as = "Loaded") {
  auto s = StreamOf(bytes);
  StubCursor c;
  c.TableName = as;
  auto t = std::static_pointer_cast<TACRMemoryTableData>(db.CreateTableData(c));
  t->LoadFromStream(&c, *s);
  return t;
}

// A table with a deleted slot in the middle, NULL and non-NULL BLOBs.
void Fill(MemoryEnv& env) {
  // Slots 0 to 3 fill the first allocation of four, then slot 1 (alpha) becomes the hole. Later
  // checks depend on these values: three live records, each with a BLOB, FirstSlot 0 and LastSlot
  // 3.
  env.Insert(1, "delta", "first body");
  env.Insert(2, "alpha", "");
  env.Insert(3, "charlie", std::string(3000, 'x') + "tail");
  env.Insert(4, "bravo", "b");
  env.Delete(1);
}

TEST(MemoryTableStream, RoundTripsWithEveryAlgorithmKeepSlotsIndexesAndBlobs) {
  MemoryEnv env;
  Fill(env);
  const auto expected = Contents(*env.table);
  ASSERT_EQ(expected.size(), 3u);
  // bravo, charlie, delta: the names in order give slots 3, 2, 0.
  EXPECT_EQ(ByName(*env.table), (std::vector<int64_t>{3, 2, 0}));
  struct Case {
    TCompressionAlgorithm algorithm;
    uint8_t mode;
  };
  const Case cases[] = {{caNone, 0}, {caZLIB, 0}, {caZLIB, 9}, {caBZIP, 1},
                        {caBZIP, 9}, {caPPM, 1},  {caPPM, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.algorithm) + "/" + std::to_string(c.mode));
    const Bytes saved = env.Save(c.algorithm, c.mode);
    auto db = std::make_shared<TACRMemoryDatabaseData>();
    auto loaded = Load(saved, *db);
    EXPECT_EQ(loaded->TableName, "Notes");
    EXPECT_EQ(Contents(*loaded), expected);
    EXPECT_TRUE(loaded->Records().IsDeleted(1));
    EXPECT_FALSE(loaded->Records().Dense);
    EXPECT_EQ(ByName(*loaded), (std::vector<int64_t>{3, 2, 0}));
    // New definitions take ObjectIDs above every loaded one.
    int32_t highest = 0;
    for (int32_t i = 0; i < loaded->GetFieldDefs().GetCount(); ++i)
      highest = std::max(highest, loaded->GetFieldDefs().GetItem(i)->ObjectID);
    highest = std::max(highest, loaded->GetIndexDefs().ByName("ByName")->ObjectID);
    EXPECT_GT(db->GetNextObjectID(), highest);
    // The loaded table goes on working: a new record after the last slot.
    StubCursor cur;
    Session s(0);
    cur.Session = &s;
    Bytes row(static_cast<size_t>(loaded->GetRecordSize()));
    // The copied row still carries slot 0's BLOB pointer. Marking Body NULL keeps the new record
    // from claiming a value that another record owns.
    std::memcpy(row.data(), loaded->Records().SlotData(0), row.size());
    SetFieldNull(2, row.data(), true);
    SetFieldData(1, loaded->GetFieldDefs(), "echo", row.data());
    cur.CurrentRecordBuffer = row.data();
    loaded->InsertRecord(cur);
    EXPECT_EQ(cur.CurrentRecordID.PageNo, 4u);
    EXPECT_EQ(ByName(*loaded), (std::vector<int64_t>{3, 2, 0, 4}));
  }
}

TEST(MemoryTableStream, HeaderIsWrittenByteForByte) {
  MemoryEnv env("T1");
  env.Insert(7, "x", "");
  env.Insert(8, "y", "");
  // 12345 is 0x3039 and appears as 0x39, 0x30 from offset 36 on, which shows that an uncompressed
  // save puts the block size where a compressed one puts the payload's length.
  const Bytes plain = env.Save(caNone, 0, 12345);
  // "ACS1", 4.97 as a little-endian double, RecordCount 2, UncompressedSize 0, reserved 0,
  // PayloadSize = the block size given, algorithm 0, mode 0 written as 1, name length 2.
  const Bytes golden = {'A', 'C', 'S', '1', 0xE1, 0x7A, 0x14, 0xAE, 0x47, 0xE1, 0x13, 0x40, 2, 0, 0,
                        0,   0,   0,   0,   0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0,
                        0,   0,   0,   0,   0,    0,    0x39, 0x30, 0,    0,    0,    1,    2};
  ASSERT_GE(plain.size(), golden.size() + 2 + 8);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + kACS1HeaderSize), golden);
  EXPECT_EQ(std::string(plain.begin() + 43, plain.begin() + 45), "T1");
  int64_t counter;
  std::memcpy(&counter, plain.data() + 45, 8);
  EXPECT_EQ(counter, env.db->CurrentObjectID());

  const Bytes packed = env.Save(caZLIB, 0);
  const TACS1Header h =
      TACS1Header::Decode(*reinterpret_cast<const uint8_t(*)[kACS1HeaderSize]>(packed.data()));
  EXPECT_EQ(h.CompressionAlgorithm, caZLIB);
  EXPECT_EQ(h.CompressionMode, 1);
  // Both sizes leave out the 53 bytes of header, name and counter, which stay outside the
  // compression. The plain save therefore gives the uncompressed size directly.
  EXPECT_EQ(h.PayloadSize, static_cast<int32_t>(packed.size()) - kACS1HeaderSize - 2 - 8);
  EXPECT_EQ(h.UncompressedSize, static_cast<int64_t>(plain.size()) - kACS1HeaderSize - 2 - 8);
}

// An ObjectID past the 32-bit range is refused with the engine's range check and not taken:
// the table saved afterwards still loads, with the generator where it stood.
TEST(MemoryTableStream, ARefusedObjectIDLeavesTheSavedTableLoadable) {
  MemoryEnv env("T1");
  env.Insert(7, "x", "");
  // The generator now stands at 2147483647, so the next ID would be 2147483648. Had a refused
  // attempt moved it anyway, the saved counter would be past Int32 and the load would fail.
  env.db->NoteObjectID(std::numeric_limits<int32_t>::max());
  for (int attempt = 0; attempt < 2; ++attempt) EXPECT_THROW(env.db->GetNextObjectID(), ERangeError);
  const Bytes saved = env.Save(caNone, 0);
  auto db = std::make_shared<TACRMemoryDatabaseData>();
  auto loaded = Load(saved, *db);
  EXPECT_EQ(Contents(*loaded), Contents(*env.table));
  EXPECT_EQ(db->CurrentObjectID(), std::numeric_limits<int32_t>::max());
}

TEST(MemoryTableStream, SignatureAndVersionsAreChecked) {
  MemoryEnv env;
  env.Insert(1, "a", "");
  const Bytes good = env.Save();
  struct Case {
    const char* signature;
    double version;
    int32_t code;  // 0: loads
  };
  // Upper and lower case differ in the signature, and the version has to lie above 1.02: 1.02
  // itself is refused, 1.020001 loads. At the upper end 4.97 loads and 4.9702 is already too new.
  // The three old versions each have their own code.
  const Case cases[] = {{"ACS2", 4.97, 10161},   {"acs1", 4.97, 10161}, {"ACS1", 5.0, 10162},
                        {"ACS1", 4.9702, 10162}, {"ACS1", 1.0, 10443},  {"ACS1", 1.005, 10454},
                        {"ACS1", 1.02, 10455},   {"ACS1", 1.020001, 0}, {"ACS1", 4.97, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signature) + " " + std::to_string(c.version));
    Bytes b = good;
    std::memcpy(b.data(), c.signature, 4);
    std::memcpy(b.data() + 4, &c.version, 8);
    auto db = std::make_shared<TACRMemoryDatabaseData>();
    if (c.code == 0) {
      EXPECT_EQ(Load(b, *db)->InternalGetRecordCount(), 1);
    } else {
      std::shared_ptr<TACRMemoryTableData> t;
      ExpectCode(c.code, [&] { Load(b, *db, "Kept"); });
      std::vector<std::string> names;
      db->GetTablesList(names);
      EXPECT_EQ(names, std::vector<std::string>{"Kept"});  // the cursor's name stays
    }
  }
}

TEST(MemoryTableStream, DamagedStreamsRaiseBeforeTheyAreTrusted) {
  MemoryEnv env;
  Fill(env);
  const Bytes plain = env.Save();
  const Bytes packed = env.Save(caZLIB, 6);
  const size_t payloadAt = kACS1HeaderSize + 5 + 8;  // after "Notes" and the counter
  // The limit of 1 MiB makes the claim of 2^40 bytes fail in the header check. It is not tied to
  // one table, so the test sets it back to 0 at the end.
  SetMemoryTableStreamPayloadLimit(1 << 20);
  struct Case {
    const char* what;
    const Bytes& base;
    std::function<void(Bytes&)> damage;
    // The error code expected, or -1 where any engine error is accepted.
    int32_t code;
  };
  // Offsets in the header: record count 12, uncompressed size 20, payload size 36, algorithm 40.
  // The table has 3 live records in the 4 slots from 0 to 3, so a count of 4 fits the range but
  // not the live slots (10453), while 5 does not even fit the range (10449).
  const Case cases[] = {
      {"short header", plain, [](Bytes& b) { b.resize(20); }, 10160},
      {"name cut", plain, [](Bytes& b) { b.resize(kACS1HeaderSize + 2); }, 10163},
      {"negative record count", plain, [](Bytes& b) { Poke<int64_t>(b, 12, -1); }, 10160},
      {"record count past Int32", plain, [](Bytes& b) { Poke<int64_t>(b, 12, int64_t{1} << 40); }, 10160},
      {"unknown algorithm", packed, [](Bytes& b) { b[40] = 4; }, 10160},
      {"payload larger than the stream", packed, [](Bytes& b) { Poke<int32_t>(b, 36, 1 << 30); }, 10160},
      {"uncompressed size above the limit (a bomb)", packed,
       [](Bytes& b) { Poke<int64_t>(b, 20, int64_t{1} << 40); }, 10160},
      {"uncompressed size off by one", packed,
       [](Bytes& b) {
         // One byte less is still a plausible size for the header checks, so the error is 10087
         // and not 10160.
         int64_t n;
         std::memcpy(&n, b.data() + 20, 8);
         Poke<int64_t>(b, 20, n - 1);
       },
       10087},
      {"compressed bytes damaged", packed, [&](Bytes& b) { b[payloadAt + 10] ^= 0x55; }, -1},
      {"more records than live slots", plain, [](Bytes& b) { Poke<int64_t>(b, 12, 4); }, 10453},
      {"more records than the live range", plain, [](Bytes& b) { Poke<int64_t>(b, 12, 5); }, 10449},
      {"counter past Int32", plain, [](Bytes& b) { Poke<int64_t>(b, kACS1HeaderSize + 5, int64_t{1} << 33); },
       10417},
      {"cut in the records", plain, [](Bytes& b) { b.resize(b.size() - 3); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = c.base;
    c.damage(b);
    auto db = std::make_shared<TACRMemoryDatabaseData>();
    const int64_t blobsBefore = LiveBlobSlotValues();
    try {
      Load(b, *db);
      ADD_FAILURE() << "loaded";
    } catch (const EACRException& e) {
      if (c.code > 0) {
        EXPECT_EQ(e.NativeError(), c.code) << e.what();
      }
    }
    EXPECT_EQ(LiveBlobSlotValues(), blobsBefore);  // nothing half-loaded stays behind
  }
  SetMemoryTableStreamPayloadLimit(0);
}

// The slot layout follows the payload's sequences, fields, constraints and indexes; its
// place is found from the saved form of an empty table of the same definition.
TEST(MemoryTableStream, SlotLayoutIsCheckedAgainstTheRecords) {
  MemoryEnv env;
  Fill(env);
  MemoryEnv empty("Notes");
  const Bytes plain = env.Save();
  // The empty table's payload ends where the slot layout begins, but its index pages differ
  // in size; find the layout by its known values instead: Capacity 4, Dense 0, First 0, Last 3.
  Bytes pattern(13);
  // The layout is packed without padding: Capacity at 0, the Dense byte at 4, FirstSlot at 5,
  // LastSlot at 9. The values are those Fill leaves behind, so changing Fill or the allocation
  // step means changing this pattern.
  Poke<int32_t>(pattern, 0, 4);
  pattern[4] = 0;
  Poke<int32_t>(pattern, 5, 0);
  Poke<int32_t>(pattern, 9, 3);
  auto it = std::search(plain.begin(), plain.end(), pattern.begin(), pattern.end());
  ASSERT_NE(it, plain.end());
  const size_t at = static_cast<size_t>(it - plain.begin());
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    int32_t code;
  };
  // The deleted bitmap begins at offset 13 of the layout, with slot 0 in the lowest bit. Fill has
  // set the bit of slot 1: setting bit 0 as well deletes FirstSlot, and clearing the byte makes
  // four live slots against a count of 3. A LastSlot of 4 is out of range because capacity 4 ends
  // at slot 3.
  const Case cases[] = {
      {"capacity past the stream", [&](Bytes& b) { Poke<int32_t>(b, at, 0x7FFFFFF0); }, 10449},
      {"dense flag not a flag", [&](Bytes& b) { b[at + 4] = 7; }, 10450},
      {"first after last", [&](Bytes& b) { Poke<int32_t>(b, at + 5, 3), Poke<int32_t>(b, at + 9, 2); },
       10451},
      {"last beyond capacity", [&](Bytes& b) { Poke<int32_t>(b, at + 9, 4); }, 10452},
      {"a deleted first slot", [&](Bytes& b) { b[at + 13] |= 1; }, 10453},
      {"live slots and count disagree", [&](Bytes& b) { b[at + 13] = 0; }, 10453},
      {"dense with a hole", [&](Bytes& b) { b[at + 4] = 1; }, 10450},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = plain;
    c.damage(b);
    auto db = std::make_shared<TACRMemoryDatabaseData>();
    ExpectCode(c.code, [&] { Load(b, *db); });
  }
}

TEST(MemoryTableStream, EmptyTableCarriesNoSlotLayout) {
  MemoryEnv env;
  // Both saves are uncompressed, so their sizes can be compared: a record count of 0 leaves the
  // layout out and the first record brings it in.
  const Bytes saved = env.Save();
  auto db = std::make_shared<TACRMemoryDatabaseData>();
  auto loaded = Load(saved, *db);
  EXPECT_EQ(loaded->InternalGetRecordCount(), 0);
  env.Insert(1, "a", "");
  EXPECT_GT(env.Save().size(), saved.size());
}

TEST(MemoryTableStream, CompressionFailureWhileSavingRaises) {
  MemoryEnv env;
  env.Insert(1, "a", "body");
  TACRMemoryStream s;
  // Saving reports an unusable mode and an unknown algorithm alike as 10085, whereas loading
  // refuses an unknown algorithm with 10160.
  ExpectCode(10085, [&] { env.table->SaveToStream(s, caZLIB, 200, 0, false); });
  ExpectCode(10085, [&] { env.table->SaveToStream(s, static_cast<TCompressionAlgorithm>(9), 1, 0, false); });
}

// The stream keeps a name's length in one byte: a longer name is a write that does not fit.
TEST(MemoryTableStream, NameLongerThanItsLengthByteIsNotSaved) {
  // One byte holds lengths up to 255, so 256 is the first that does not fit. The reported 0 bytes
  // written show that the name is refused whole and not cut.
  MemoryEnv env(std::string(256, 'n'));
  TACRMemoryStream s;
  const std::string text = ExpectCode(10157, [&] { env.table->SaveToStream(s, caZLIB, 1, 0, false); });
  EXPECT_NE(text.find("Cannot write to stream. Position = "), std::string::npos) << text;
  EXPECT_NE(text.find("Block size = 256, Bytes Write = 0"), std::string::npos) << text;
}

TEST(MemoryTableStream, TableNamePeekLeavesThePosition) {
  MemoryEnv env("Peeked");
  const Bytes saved = env.Save();
  TACRMemoryStream s;
  // Two foreign bytes put the table at position 2, so the peek has to read from the current
  // position and return there, not to the start.
  s.Write("xy", 2);
  s.Write(saved.data(), static_cast<int32_t>(saved.size()));
  s.SetPosition(2);
  EXPECT_EQ(ReadMemoryTableName(s), "Peeked");
  EXPECT_EQ(s.GetPosition(), 2);
  TACRMemoryStream shortStream;
  // From position 1 only 29 bytes are left, fewer than the 43 of the header. The peek answers with
  // an empty name instead of raising.
  shortStream.Write(saved.data(), 30);
  shortStream.SetPosition(1);
  EXPECT_EQ(ReadMemoryTableName(shortStream), "");
  EXPECT_EQ(shortStream.GetPosition(), 1);
}

TEST(MemoryTableStream, DatabaseStreamRestoresEveryTableByName) {
  MemoryEnv a("First");
  a.Insert(1, "one", "1");
  StubCursor c;
  Session s(0);
  c.Session = &s;
  c.TableName = "Second";
  auto t2 = std::static_pointer_cast<TACRMemoryTableData>(a.db->CreateTableData(c));
  // The second table borrows the first one's fields but has no index and no records, so the stream
  // also carries an empty table.
  t2->CreateTable(c, a.table->GetFieldDefs(), TACRIndexDefs{}, TACRConstraintDefs{});
  TACRMemoryStream stream;
  a.db->SaveToStream(stream, caBZIP, 5, 0);
  stream.SetPosition(0);
  TACRMemoryDatabaseData restored;
  restored.LoadFromStream(stream);
  std::vector<std::string> names;
  restored.GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"First", "Second"}));
  auto tables = restored.GetTables();
  EXPECT_EQ(Contents(static_cast<TACRMemoryTableData&>(*tables[0])), Contents(*a.table));
  EXPECT_EQ(tables[1]->InternalGetRecordCount(), 0);
  stream.SetPosition(0);
  ExpectCode(11491, [&] { restored.LoadFromStream(stream); });  // the names are taken now
}

TEST(MemoryTables, SessionsAreNumberedFromZero) {
  TACRMemoryDatabaseData db;
  // ConnectSession replaces the -1 both sessions start with by the next number, in order of
  // connection.
  Session a(-1), b(-1);
  db.ConnectSession(a);
  db.ConnectSession(b);
  EXPECT_EQ(a.SessionID, 0);
  EXPECT_EQ(b.SessionID, 1);
  db.DisconnectSession(a);
  db.DisconnectSession(b);
}

TEST(MemoryTables, BlobIsFreedOnlyAfterItsRecordIsGone) {
  MemoryEnv env;
  env.Insert(1, "a", "kept");
  env.Insert(2, "b", "gone");
  const int64_t before = LiveBlobSlotValues();
  // Slot 7 holds no record. The delete must raise before any BLOB is released, so the count stays.
  env.cursor.CurrentRecordID = {7, 0};
  ExpectCode(10847, [&] { env.table->DeleteRecord(env.cursor); });
  EXPECT_EQ(LiveBlobSlotValues(), before);
  env.Delete(1);
  EXPECT_EQ(LiveBlobSlotValues(), before - 1);
  EXPECT_EQ(Contents(*env.table), (std::vector<Seen>{{0, 1, "a", "kept"}}));
  env.table->EmptyTable(nullptr, false);
  EXPECT_EQ(LiveBlobSlotValues(), before - 2);
  ExpectCode(10847, [&] { env.table->UpdateRecord(env.cursor); });
}

TEST(MemoryTables, RecordNumbersSkipDeletedSlots) {
  MemoryEnv env;
  for (int32_t n = 0; n < 7; ++n) env.Insert(n, "n" + std::to_string(n), "");
  env.Delete(1);
  env.Delete(3);
  // Live slots up to 5 are 0, 2, 4 and 5, so slot 5 is record number 4. Both directions count from
  // 1 here.
  env.cursor.CurrentRecordID = {5, 0};
  EXPECT_EQ(env.table->InternalGetRecNo(env.cursor), 4);
  env.table->InternalSetRecNo(env.cursor, 4);
  EXPECT_EQ(env.cursor.CurrentRecordID.PageNo, 5u);
}

TEST(MemoryTables, RenameOntoATakenNameRaises) {
  MemoryEnv env("One");
  StubCursor c;
  c.TableName = "Two";
  // Registering the name through CreateTableData is enough to take it; CreateTable is not called
  // for "Two".
  env.db->CreateTableData(c);
  ExpectCode(11491, [&] { env.table->RenameTable(nullptr, "Two"); });
  ExpectCode(10025, [&] {
    env.table->CreateTable(env.cursor, TACRFieldDefs{}, TACRIndexDefs{}, TACRConstraintDefs{});
  });
}

TEST(MemoryTableStream, MutatedStreamsGiveEngineErrorsOnly) {
  MemoryEnv env;
  Fill(env);
  MemoryEnv empty("E");
  // One seed per algorithm and one empty table, so the mutations start from each packed form as
  // well as from plain records.
  const std::vector<quellin::fuzz::Bytes> seeds{env.Save(), env.Save(caZLIB, 3), env.Save(caBZIP, 1),
                                                env.Save(caPPM, 2), empty.Save()};
  SetMemoryTableStreamPayloadLimit(1 << 20);
  const int64_t blobsBefore = LiveBlobSlotValues();
  // EACRException is the exception type a mutated input may raise. An accepted table is then read
  // in full, since a stream that loads but holds bad slots would fail only there.
  const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      seeds,
      [](const quellin::fuzz::Bytes& input) {
        auto db = std::make_shared<TACRMemoryDatabaseData>();
        auto t = Load(input, *db);
        Contents(*t);
      },
      300);
  SetMemoryTableStreamPayloadLimit(0);
  EXPECT_GT(accepted, 0u);
  EXPECT_EQ(LiveBlobSlotValues(), blobsBefore);
}

}  // namespace
}  // namespace acr::test

namespace acr::test {
namespace {

TEST(MemoryTables, DeleteAllRecordsEmptiesWhatTheCursorSees) {
  // The whole table: emptied at once, the index with it, every BLOB value released.
  MemoryEnv whole;
  // Taken before Fill, so an equal count afterwards means that each value Fill created was
  // released.
  const int64_t before = LiveBlobSlotValues();
  Fill(whole);
  whole.table->DeleteAllRecords(whole.cursor);
  EXPECT_EQ(whole.table->InternalGetRecordCount(), 0);
  EXPECT_TRUE(ByName(*whole.table).empty());
  EXPECT_EQ(LiveBlobSlotValues(), before);
  EXPECT_TRUE(whole.cursor.BOF);

  // A record set of two of the three records: only those go.
  MemoryEnv part;
  Fill(part);
  // The set holds slots 0 and 3, delta and bravo, so charlie in slot 2 remains in the table and in
  // the index. The set itself is used up: empty and no longer valid.
  part.cursor.RecordBitmap = std::make_unique<TACRRecordBitmap>(part.table.get());
  part.cursor.RecordBitmap->SetValid(true);
  part.cursor.RecordBitmap->AddRecord({0, 0});
  part.cursor.RecordBitmap->AddRecord({3, 0});
  part.table->DeleteAllRecords(part.cursor);
  EXPECT_EQ(Contents(*part.table), (std::vector<Seen>{{2, 3, "charlie", std::string(3000, 'x') + "tail"}}));
  EXPECT_EQ(ByName(*part.table), (std::vector<int64_t>{2}));
  EXPECT_EQ(part.cursor.RecordBitmap->GetCount(), 0);

  // A record set that claims more records than the table has (the spent set made anew, after
  // the table's last removal, so it is taken as it stands).
  EXPECT_FALSE(part.cursor.RecordBitmap->IsValid());
  part.cursor.RecordBitmap->SetValid(true);
  part.cursor.RecordBitmap->AddRecord({0, 0});
  part.cursor.RecordBitmap->AddRecord({1, 0});
  part.cursor.RecordBitmap->RemovalMark = part.table->RecordRemovalMark();
  ExpectCode(11311, [&] { part.table->DeleteAllRecords(part.cursor); });
}

}  // namespace
}  // namespace acr::test

namespace acr::test {
namespace {

TEST(MemoryTables, LastAutoincSetsWhereTheSequenceContinues) {
  auto db = std::make_shared<TACRMemoryDatabaseData>();
  StubCursor c;
  Session s(0);
  c.Session = &s;
  c.TableName = "Counted";
  auto t = std::static_pointer_cast<TACRMemoryTableData>(db->CreateTableData(c));
  TACRFieldDefs fields;
  fields.AddDef()->Name = "ID";
  fields.GetItem(0)->SetFieldType(aftAutoIncInteger, 0);
  fields.AddDef()->Name = "Note";
  fields.GetItem(1)->SetFieldType(aftInteger, 0);
  t->CreateTable(c, fields, TACRIndexDefs{}, TACRConstraintDefs{});
  // 41 counts as already handed out, so the next default value is 42.
  t->SetLastAutoinc(0, c, 41);
  Bytes row(static_cast<size_t>(t->GetRecordSize()));
  t->SetDefaultValues(&c, row.data(), true);
  int32_t id = 0;
  GetFieldData(0, t->GetFieldDefs(), &id, row.data());
  EXPECT_EQ(id, 42);
  // Field 1 is a plain integer, and 2 and -1 lie outside the two fields. Setting refuses all three
  // with 10575, reading with 30335.
  for (int32_t bad : {1, 2, -1}) ExpectCode(10575, [&] { t->SetLastAutoinc(bad, c, 1); });
  // The value the session took last; a session that took none, or is not connected here, has none.
  db->ConnectSession(s);
  // The session s has to connect first: it took 42 as session 0, and the first session to connect
  // gets number 0, so the lookup by its ID still finds the value.
  Session other(-1);
  db->ConnectSession(other);
  EXPECT_EQ(t->GetLastAutoinc(0, s.SessionID), 42);
  ExpectCode(30012, [&] { t->GetLastAutoinc(0, other.SessionID); });
  ExpectCode(30012, [&] { t->GetLastAutoinc(0, 77); });
  for (int32_t bad : {1, 2, -1}) ExpectCode(30335, [&] { t->GetLastAutoinc(bad, s.SessionID); });
  db->DisconnectSession(other);
  db->DisconnectSession(s);
}

TEST(MemoryTables, DeletedIndexTakesItsPagesAndStaysGoneAfterARoundTrip) {
  MemoryEnv env;
  Fill(env);
  const int32_t id = env.table->GetIndexDefs().ByName("ByName")->ObjectID;
  // Only the index takes pages here, which is why the count drops to 0 once it is deleted.
  EXPECT_GT(env.table->PageManager.UsedPages.SetBitCount(), 0);
  env.table->DeleteIndex(id, &env.cursor);
  EXPECT_EQ(env.table->GetIndexDefs().GetCount(), 0);
  EXPECT_EQ(env.table->PageManager.UsedPages.SetBitCount(), 0);
  env.Insert(9, "zulu", "");
  auto db = std::make_shared<TACRMemoryDatabaseData>();
  auto loaded = Load(env.Save(caZLIB, 1), *db);
  EXPECT_EQ(loaded->GetIndexDefs().GetCount(), 0);
  EXPECT_EQ(Contents(*loaded), Contents(*env.table));
}

}  // namespace
}  // namespace acr::test

namespace acr::test {
namespace {

TEST(MemoryTables, UpdateReleasesOnlyTheBlobValuesItReplaces) {
  MemoryEnv env;
  env.Insert(1, "a", "old");
  const int64_t live = LiveBlobSlotValues();
  const TACRFieldDefs& f = env.table->GetFieldDefs();
  uint8_t* body = env.buffer.data() + f.GetItem(2)->MemoryOffset;
  // Copies the whole stored row, so the buffer's BLOB slot refers to the table's own value without
  // owning it. Each change starts from a fresh copy, since the previous update or insert has
  // changed the buffer or the row.
  auto load = [&] {
    std::memcpy(env.buffer.data(), env.table->Records().SlotData(0), env.buffer.size());
    env.cursor.CurrentRecordID = {0, 0};
  };
  // Same value, another field changed: the value stays.
  load();
  int32_t id = 2;
  SetFieldData(0, f, &id, env.buffer.data());
  env.table->UpdateRecord(env.cursor);
  EXPECT_EQ(Contents(*env.table), (std::vector<Seen>{{0, 2, "a", "old"}}));
  EXPECT_EQ(LiveBlobSlotValues(), live);
  // A new value: the old one goes, the new one is the table's.
  load();
  // AllocMem zero-fills, so the head's block count and size stay 0. Contents still reads the
  // value, as it takes the length from the block: 15 - 12 = 3.
  void* fresh = ACRMemoryManager().AllocMem(kInMemoryBlobHeaderSize + 3);
  std::memcpy(static_cast<uint8_t*>(fresh) + kInMemoryBlobHeaderSize, "new", 3);
  // Marks the slot as modified, which makes the buffer the owner until UpdateRecord takes the
  // value over; the old one is released, so the number of live values does not change.
  SetBlobSlotValue(body, fresh);
  env.table->UpdateRecord(env.cursor);
  EXPECT_EQ(Contents(*env.table), (std::vector<Seen>{{0, 2, "a", "new"}}));
  EXPECT_EQ(LiveBlobSlotValues(), live);
  EXPECT_FALSE(IsBlobSlotModified(body));  // the buffer no longer owns it
  // NULL: the value goes.
  load();
  // The slot still holds the old pointer; the NULL flag alone tells the table to release the
  // value.
  SetFieldNull(2, env.buffer.data(), true);
  env.table->UpdateRecord(env.cursor);
  EXPECT_EQ(Contents(*env.table), (std::vector<Seen>{{0, 2, "a", ""}}));
  EXPECT_EQ(LiveBlobSlotValues(), live - 1);
  // The keys follow the new values.
  env.Insert(5, "m", "");
  // Insert has overwritten the buffer with the row of m, so slot 0 is loaded again. Renamed from a
  // to z it moves behind m: slots 1, 0.
  load();
  SetFieldData(1, f, "z", env.buffer.data());
  env.table->UpdateRecord(env.cursor);
  EXPECT_EQ(ByName(*env.table), (std::vector<int64_t>{1, 0}));
}

}  // namespace
}  // namespace acr::test

namespace acr::test {
namespace {

TEST(MemoryTables, DeleteActionsReferencingTheTableBlockEmptying) {
  MemoryEnv env;
  Fill(env);
  TACRConstraintDefForeignKey fk;
  fk.Name = "FK_Child";
  fk.DeleteAction = 0;  // any action but kNoAction
  env.table->ConstraintManager()->AddForeignKeyAction(fk, "Child", -1);
  // With false the foreign key action blocks the call before any record goes; with true the table
  // is emptied in spite of it.
  ExpectCode(11494, [&] { env.table->EmptyTable(nullptr, false); });
  EXPECT_EQ(env.table->InternalGetRecordCount(), 3);
  env.table->EmptyTable(nullptr, true);
  EXPECT_EQ(env.table->InternalGetRecordCount(), 0);
  EXPECT_TRUE(ByName(*env.table).empty());
}

}  // namespace
}  // namespace acr::test
