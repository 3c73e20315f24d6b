/*
 * Holds tables that are filled by appending and dropped when their last cursor closes, unless that
 * cursor keeps them, and the database that names and lists them. An insert puts the row into the
 * record manager, then its keys into the indexes, and takes the row back if a key fails. BLOB
 * values go to the end of one shared stream, and the record's field keeps the position of its
 * entry. Index pages belong to the table's own page manager, and inserts commit them at once for
 * the session. CreateTable or LoadFromStream must build the managers before rows are used, and
 * LoadFromStream reads the parts in the order SaveToStream writes them.
 */
#include "engine/storage/ACRTemporaryTableData.h"

#include <cstring>
#include <limits>
#include <optional>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRStream.h"
#include "engine/foundation/ACRUtils.h"
#include "engine/storage/ACRBlobEntryHead.h"
#include "engine/storage/ACRTemporaryRecordManager.h"
#include "engine/tables/ACRBaseSession.h"
#include "engine/tables/ACRConstraintManager.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRFieldManager.h"
#include "engine/tables/ACRIndexManager.h"
#include "engine/tables/ACRRecordBuffer.h"

namespace acr {

namespace {

constexpr int32_t kBlobEntryHeadSize = TACRBlobEntryHead::kSize;

// Work done without a session runs under the number -2, the same one the destructor and EmptyTable
// use for their page commits.
int32_t SessionOf(const TACRBaseSession* session) { return session != nullptr ? session->SessionID : -2; }

}  // namespace

TACRTemporaryTableData::TACRTemporaryTableData(TACRDatabaseData* databaseData, int32_t writeBufferRecords,
                                               int32_t recordGrowBy)
    : TACRTableData(databaseData),
      WriteBufferRecords(writeBufferRecords),
      RecordGrowBy(recordGrowBy),
      PageManager(std::make_unique<TACRTemporaryPageManager>()) {
  InMemory = false;
  Temporary = true;
  // A record ID here is the row's append number split over two fields, which is what gives a
  // comparison as integers its meaning.
  CompareRecordIDsAsInt64 = true;
}

// PageManager is a member of this class and is destroyed before the base class part, so the
// indexes have to give up their pages here, while it still exists. The commit comes last because
// it covers the pages the index deletion released.
TACRTemporaryTableData::~TACRTemporaryTableData() {
  try {
    if (RecordManager) RecordManager->EmptyTable(-2);
    if (IndexManager() != nullptr) TACRTableData::DeleteAllIndexes(nullptr);
    PageManager->CommitSessionPages(-2);
  } catch (...) {
    // A destructor reports nothing; the pages go with the page manager.
  }
}

// The cast is unchecked: it relies on CreateRecordManager being the place where this class makes
// its record manager, with exactly this type. An override that builds another type would break
// every caller.
TACRTemporaryRecordManager& TACRTemporaryTableData::Records() const {
  return static_cast<TACRTemporaryRecordManager&>(GetRecordManager());
}

// The field layout must be known first, because the record size is fixed at construction and a
// size of 0 raises 10124. The old manager goes before the new one is made, so two stores never
// exist side by side; if construction raises, the table is left without one.
void TACRTemporaryTableData::CreateRecordManager() {
  RecordManager.reset();
  RecordManager =
      std::make_unique<TACRTemporaryRecordManager>(GetRecordSize(), WriteBufferRecords, RecordGrowBy);
}

// The high part decides before the low one. Row 4294967296 has PageItemNo 1 and PageNo 0, and
// sorts after row 5, which has PageItemNo 0 and PageNo 5.
int32_t TACRTemporaryTableData::CompareRecordIDs(const TACRRecordID& a, const TACRRecordID& b) {
  if (a == b) return 0;
  const auto highA = static_cast<int32_t>(a.PageItemNo);
  const auto highB = static_cast<int32_t>(b.PageItemNo);
  if (highA != highB) return highA > highB ? 1 : -1;
  return a.PageNo > b.PageNo ? 1 : -1;
}

int64_t TACRTemporaryTableData::RecordIDToInt64(const TACRRecordID& id) {
  return TACRTemporaryRecordManager::RecordNumber(id);
}

TACRRecordID TACRTemporaryTableData::Int64ToRecordID(int64_t value) {
  return TACRTemporaryRecordManager::RecordIDOf(value);
}

int64_t TACRTemporaryTableData::InternalGetRecordCount() {
  if (!RecordManager) RaiseACR(10133);
  return RecordManager->GetRecordCount();
}

void TACRTemporaryTableData::CreateTable(TACRCursor& cursor, const TACRFieldDefs& fieldDefs,
                                         const TACRIndexDefs& indexDefs,
                                         const TACRConstraintDefs& constraintDefs) {
  if (fieldDefs.GetCount() == 0) RaiseACR(10132);
  SetTableName(cursor.TableName);
  // The definitions are checked before any manager is built from them. The foreign key test has to
  // wait until after BuildManagers, since it reads the constraint definitions the managers then
  // hold.
  ValidateTableDefinitions(TableName, fieldDefs, indexDefs, constraintDefs);
  BuildManagers(fieldDefs, indexDefs, constraintDefs);
  if (GetConstraintDefs().HasForeignKeys) RaiseACR(11426);
  CreateRecordManager();
  InitCursorRecordLayout(cursor);
  HasBlobFields = GetFieldDefs().HasBlobFields;
  // A table without BLOB fields keeps a null BlobStream, which GetBlobStream and SetBlobFromStream
  // answer with an error.
  BlobStream.reset();
  if (HasBlobFields) BlobStream = std::make_unique<TACRTemporaryStream>();
}

void TACRTemporaryTableData::DeleteTable(TACRBaseSession* session, bool ignoreForeignKeys,
                                         bool ignoreOpenCursors) {
  TACRTableData::DeleteTable(session, ignoreForeignKeys, ignoreOpenCursors);
  const int32_t id = SessionOf(session);
  if (IndexManager() != nullptr && GetIndexDefs().GetCount() > 0) {
    IndexManager()->DropAllIndexes(id);
    PageManager->CommitSessionPages(id);
  }
  // The database's list may hold the last reference: nothing of this object is used after.
  if (DatabaseData != nullptr) DatabaseData->RemoveTableData(this);
}

// The rows and the BLOB stream have to go together: positions kept in rows would point into a
// stream that no longer has their entries. Pages are committed for -2 in any case, and for the
// cursor's session too when there is a cursor.
void TACRTemporaryTableData::EmptyTable(TACRCursor* cursor, bool ignoreActions) {
  TACRTableData::EmptyTable(cursor, ignoreActions);
  if (RecordManager) RecordManager->EmptyTable(CursorSessionID(cursor));
  BlobStream.reset();
  if (HasBlobFields) BlobStream = std::make_unique<TACRTemporaryStream>();
  PageManager->CommitSessionPages(-2);
  if (cursor != nullptr) PageManager->CommitSessionPages(CursorSessionID(cursor));
}

void TACRTemporaryTableData::OpenCursor(TACRCursor& cursor) {
  SetTableName(cursor.TableName);
  TACRTableData::OpenCursor(cursor);
}

void TACRTemporaryTableData::CloseCursor(TACRCursor& cursor) {
  TACRTableData::CloseCursor(cursor);
  // The base call above must come first, because the count tested here has to exclude this cursor.
  // DeleteTable may release the last reference to this object, so nothing may follow it.
  if (GetCursorCount() == 0 && !cursor.KeepTemporaryTable) DeleteTable(cursor.Session, true, true);
}

void TACRTemporaryTableData::AddIndex(TACRIndexDef& indexDef, TACRCursor* cursor) {
  TACRTableData::AddIndex(indexDef, cursor);
  // The base class fills the new index through PageManager under the cursor's session; the commit
  // ends that work as InsertRecord does for its own keys.
  PageManager->CommitSessionPages(CursorSessionID(cursor));
}

void TACRTemporaryTableData::InsertRecord(TACRCursor& cursor) {
  if (!RecordManager) RaiseACR(10134);
  if (cursor.CurrentRecordBuffer == nullptr) RaiseACR(10135);
  const int32_t session = CursorSessionID(&cursor);
  // Only a restricted cursor goes back to its place after the insert; saving the place costs
  // a block of memory, and a query's result table takes every row of the query this way.
  std::optional<TACRSavedPosition> saved;
  if (cursor.IsRestricted()) saved.emplace(cursor);
  TACRRecordID id;
  Records().InsertRecord(cursor.CurrentRecordBuffer, id, session);
  const TACRRecordID before = cursor.CurrentRecordID;
  // The ID must be in the cursor before the keys are inserted, since the index takes both the
  // record buffer and the record ID from the cursor.
  cursor.CurrentRecordID = id;
  if (GetIndexDefs().GetCount() > 0) {
    try {
      IndexManager()->InsertRecordKeys(cursor);
    } catch (...) {
      // Undoing works by taking off the last row, so nothing may append to this table between the
      // insert above and this point.
      Records().RemoveLastRecord();
      cursor.CurrentRecordID = before;
      throw;
    }
    PageManager->CommitSessionPages(session);
  }
  cursor.BOF = false;
  cursor.EOF_ = false;
  // The place was saved before CurrentRecordID changed, so it still describes where the restricted
  // cursor stood. An unrestricted cursor simply stays on the new row.
  if (saved) RepositionAfterInsert(cursor, saved->Get());
}

// Row positions and record numbers differ by exactly one in InternalSetRecNo and InternalGetRecNo,
// which holds only while no row is taken out of the middle.
void TACRTemporaryTableData::DeleteRecord(TACRCursor&) { RaiseACR(11301); }
void TACRTemporaryTableData::UpdateRecord(TACRCursor&) { RaiseACR(11301); }
void TACRTemporaryTableData::DeleteAllRecords(TACRCursor&) { RaiseACR(11301); }
void TACRTemporaryTableData::UpdateAllRecords(TACRCursor&, const std::vector<std::string>&,
                                              const std::vector<TACRVariant*>&, bool) {
  RaiseACR(11301);
}

void TACRTemporaryTableData::InternalSetRecNo(TACRCursor& cursor, int64_t recNo) {
  if (!RecordManager) RaiseACR(10136);
  // Positions count from 1 and record numbers from 0: recNo 5 gives record 4. Position 1, 0 and
  // negative values all give record 0.
  cursor.CurrentRecordID = TACRTemporaryRecordManager::RecordIDOf(recNo >= 2 ? recNo - 1 : 0);
}

int64_t TACRTemporaryTableData::InternalGetRecNo(TACRCursor& cursor) {
  if (!RecordManager) RaiseACR(10137);
  return TACRTemporaryRecordManager::RecordNumber(cursor.CurrentRecordID) + 1;
}

std::unique_ptr<TACRTableBlobStream> TACRTemporaryTableData::GetBlobStream(TACRCursor& cursor, bool,
                                                                           int32_t fieldNo,
                                                                           uint8_t openMode) {
  if (!BlobStream) RaiseACR(10140);
  const TACRFieldDefs& fields = GetFieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.GetCount() || !fields.GetItem(fieldNo)->IsBlob()) RaiseACR(10140);
  const TACRFieldDef& f = *fields.GetItem(fieldNo);
  TACRBLOBDescriptor descriptor;
  descriptor.Algorithm = f.BlobCompressionAlgorithm;
  descriptor.Mode = f.BlobCompressionMode;
  descriptor.BlockSize = f.BlobBlockSize;
  auto blob = std::make_unique<TACRTableBlobStream>(&cursor, fieldNo, openMode);
  // Base has to exist before Blob, which is constructed over it in both branches below.
  blob->Base.emplace();
  const auto* record = static_cast<const uint8_t*>(cursor.CurrentRecordBuffer);
  // A new record's value reads as what was written into its buffer, as in every other store.
  if (openMode == bomWrite || record == nullptr || IsFieldNull(fieldNo, record)) {
    blob->Blob.emplace(*blob->Base, false, true, descriptor);
    return blob;
  }
  int64_t position;
  std::memcpy(&position, record + f.MemoryOffset, sizeof position);
  const int64_t size = BlobStream->GetSize();
  // The head must fit behind the position. With a head of 20 bytes and a stream of 100, position
  // 80 is the last one accepted. Subtracting from the size avoids adding to an unchecked position,
  // and on an empty stream the right side is negative, so no position passes.
  if (position < 0 || position > size - kBlobEntryHeadSize)
    RaiseACR(10141, position, BlobStream->GetPosition(), size);
  SeekStreamChecked(*BlobStream, 10141, position);
  uint8_t head[kBlobEntryHeadSize];
  ReadStreamChecked(head, kBlobEntryHeadSize, *BlobStream, 10142);
  const TACRBlobEntryHead entry = TACRBlobEntryHead::Decode(head);
  // DataSize comes from the stream, so it is held against the bytes left behind the head before
  // that many are copied.
  if (!entry.IsSane() || entry.DataSize > size - position - kBlobEntryHeadSize)
    RaiseBadStreamItem(*BlobStream, 10142, entry.DataSize);
  if (entry.DataSize > 0)
    blob->Base->LoadFromStreamRange(*BlobStream, position + kBlobEntryHeadSize, entry.DataSize);
  descriptor.BlockCount = entry.BlockCount;
  descriptor.UncompressedSize = entry.UncompressedSize;
  // Base received only the block chain, without the entry's head, so the blocks start at 0 there
  // and not at the entry's position in the shared stream.
  descriptor.StartPosition = 0;
  blob->Blob.emplace(*blob->Base, false, false, descriptor);
  return blob;
}

void TACRTemporaryTableData::SetBlobFromStream(TACRCursor& cursor, int32_t fieldNo,
                                               TACRTableBlobStream& source) {
  if (!BlobStream) RaiseACR(10144);
  if (!source.Blob || !source.Modified) return;
  auto* record = static_cast<uint8_t*>(cursor.CurrentRecordBuffer);
  if (record == nullptr) RaiseACR(10144);
  // An emptied value takes no entry at all; the field becomes NULL, so a value of size zero is
  // read back as NULL.
  if (source.Blob->GetSize() == 0) {
    SetFieldNull(fieldNo, record, true);
    return;
  }
  const int64_t blockCount = source.Blob->Headers().ItemCount;
  // The entry's head has 32 bits for the block count, while the source counts in 64, so a larger
  // count is refused instead of being cut off.
  if (blockCount > std::numeric_limits<int32_t>::max()) throw ERangeError();
  const TACRBlobEntryHead entry{static_cast<int32_t>(blockCount), source.Blob->GetSize(),
                                source.Base->GetSize()};
  // A changed value always gets a new entry at the end. If the stream is 300 bytes long, the field
  // will hold 300, and an older entry of this field stays where it is, unused.
  const int64_t position = BlobStream->GetSize();
  // The stream grows by a size change, not by the writes: only a size change moves a
  // temporary stream past its threshold into its file, so large values do not stay in memory.
  BlobStream->SetSize(position + kBlobEntryHeadSize + source.Base->GetSize());
  SeekStreamChecked(*BlobStream, 10422, position);
  uint8_t head[kBlobEntryHeadSize];
  entry.Encode(head);
  WriteStreamChecked(head, kBlobEntryHeadSize, *BlobStream, 10145);
  source.Base->SetPosition(0);
  source.Base->SaveToStream(*BlobStream);
  // The field is pointed at the entry only after head and data are written, so a write that raises
  // leaves the record with its former value.
  std::memcpy(record + GetFieldDefs().GetItem(fieldNo)->MemoryOffset, &position, sizeof position);
  SetFieldNull(fieldNo, record, false);
}

void TACRTemporaryTableData::SaveToStream(TACRStream& stream, TCompressionAlgorithm algorithm, uint8_t mode,
                                          int32_t blockSize, bool ignoreOpenCursors) {
  TACRTableData::SaveToStream(stream, algorithm, mode, blockSize, ignoreOpenCursors);
  if (FieldManager() == nullptr || IndexManager() == nullptr || !RecordManager) RaiseACR(11631);
  FieldManager()->SaveToStream(stream);
  IndexManager()->SaveToStream(stream);
  Records().SaveToStream(stream);
  const int64_t blobSize = BlobStream ? BlobStream->GetSize() : 0;
  WriteValueChecked<int64_t>(stream, blobSize, 11194);
  if (blobSize > 0) {
    const int64_t at = stream.GetPosition();
    BlobStream->SetPosition(0);
    BlobStream->SaveToStream(stream);
    // Puts the stream right behind the BLOB bytes, wherever the copy left it, so that whatever is
    // written next starts there.
    SeekStreamChecked(stream, 11194, at + blobSize);
  }
}

void TACRTemporaryTableData::LoadFromStream(TACRCursor* cursor, TACRStream& stream) {
  TACRTableData::LoadFromStream(cursor, stream);
  // In a temporary database the loaded table gets a fresh name, because its former one may be in
  // use. With another kind of database the name is left alone.
  if (auto* temp = dynamic_cast<TACRTemporaryDatabaseData*>(DatabaseData)) SetTableName(temp->NewTableName());
  CreateSequenceManager();
  CreateFieldManager(TACRFieldDefs{});
  CreateConstraintManager(TACRConstraintDefs{});
  CreateIndexManager(TACRIndexDefs{});
  RecordManager.reset();
  BlobStream.reset();
  FieldManager()->LoadFromStream(stream);
  TACRFieldDefs& fields = FieldManager()->FieldDefs;
  // The layout has to be computed before CreateRecordManager asks for the record size, and the
  // record manager's own form is then checked against that size.
  fields.CalcRecordLayout();
  if (fields.GetCount() == 0 || GetRecordSize() <= 0) RaiseBadStreamItem(stream, 11217, 0);
  HasBlobFields = fields.HasBlobFields;
  for (int32_t i = 0; i < fields.GetCount(); ++i)
    if (fields.GetItem(i)->IsBlob() && fields.GetItem(i)->BlobBlockSize <= 0)
      RaiseACR(11333, fields.GetItem(i)->Name.str());
  IndexManager()->LoadFromStream(stream);
  NoteStoredObjectIDs();
  CreateRecordManager();
  Records().LoadFromStream(stream);
  const auto blobSize = ReadValueChecked<int64_t>(stream, 11195);
  // BLOB bytes for a table without BLOB fields are refused because no BlobStream would exist to
  // take them. A table with such fields gets its stream even when the size is 0, as later inserts
  // need it.
  if (blobSize < 0 || blobSize > stream.GetSize() - stream.GetPosition() || (blobSize > 0 && !HasBlobFields))
    RaiseBadStreamItem(stream, 11195, blobSize);
  if (HasBlobFields) BlobStream = std::make_unique<TACRTemporaryStream>();
  if (blobSize > 0) {
    const int64_t at = stream.GetPosition();
    BlobStream->LoadFromStreamRange(stream, at, blobSize);
    BlobStream->SetSize(blobSize);  // past the threshold, to the file (see SetBlobFromStream)
    SeekStreamChecked(stream, 11195, at + blobSize);
  }
}

// --- The "TEMP" database ---

TACRTemporaryDatabaseData::TACRTemporaryDatabaseData() {
  Temporary = true;
  InMemory = false;
  DatabaseName = "TEMP";
}

void TACRTemporaryDatabaseData::ConnectSession(TACRBaseSession& session) {
  // Choosing the number and adding the session happen under one lock; otherwise two sessions
  // connecting together could both find the same number free.
  Lock(true);
  try {
    session.SessionID = GetFreeSessionID();
    AddSession(session);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

// The name is only known to be free while the lock is held. CreateTableData therefore calls this
// with the lock already taken and keeps it until the table is listed, which needs a lock that the
// same thread can take twice.
std::string TACRTemporaryDatabaseData::NewTableName() {
  Lock(true);
  std::string name;
  do {
    name = GenerateUniqueName("TEMPORARY_TABLE_");
  } while (TableExists(name));
  Unlock();
  return name;
}

std::shared_ptr<TACRTableData> TACRTemporaryDatabaseData::CreateTableData(TACRCursor& cursor) {
  Lock(true);
  try {
    auto table = std::make_shared<TACRTemporaryTableData>(this, 10, 1000);
    // The table is named before it joins the list, so TableExists can find it by that name as soon
    // as the lock is released.
    table->SetTableName(NewTableName());
    cursor.TableName = table->TableName;
    AddTableData(table);
    Unlock();
    return table;
  } catch (...) {
    Unlock();
    throw;
  }
}

void TACRTemporaryDatabaseData::LoadFromStream(TACRStream&) { RaiseACR(11301); }
void TACRTemporaryDatabaseData::SaveToStream(TACRStream&) { RaiseACR(11301); }

}  // namespace acr
