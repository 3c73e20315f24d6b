/*
 * Keeps what all cursors of one table share: the managers that hold its sequence, field, index and
 * constraint definitions, and the list of attached cursors. BuildManagers creates the managers in
 * the order they depend on each other; later index changes go through them and are then copied
 * into each attached cursor. Foreign keys reach into other tables, which are opened through
 * functions the cursor layer registers here. CursorListSync guards the cursor list and the record
 * buffer cache, apart from the table and transaction state locks. A missing manager usually shows
 * as 11631.
 */
#include "engine/tables/ACRTableData.h"

#include <algorithm>
#include <mutex>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRStream.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/tables/ACRBTreeIndex.h"
#include "engine/tables/ACRBaseRecordManager.h"
#include "engine/tables/ACRBaseSession.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRConstraintManager.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRDatabaseData.h"
#include "engine/tables/ACRFieldManager.h"
#include "engine/tables/ACRIndex.h"
#include "engine/tables/ACRIndexManager.h"
#include "engine/tables/ACRPageManager.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRRecordBufferCache.h"
#include "engine/tables/ACRSequenceManager.h"

namespace acr {
namespace {

// The cursor layer's openers, registered at start-up and read under one lock.
struct CursorOpeners {
  std::mutex Sync;
  TACRRelatedCursorOpener Related;
  TACRTableCursorOpener Table;
};

CursorOpeners& Openers() {
  // A local static is built on first use, so an opener can be registered while other static
  // objects are still being set up.
  static CursorOpeners openers;
  return openers;
}

// A copy of one opener, taken under the lock, so the call runs outside it.
template <class Opener>
Opener CopyOf(Opener CursorOpeners::*which) {
  CursorOpeners& o = Openers();
  std::lock_guard lock(o.Sync);
  return o.*which;
}

template <class Opener>
void Store(Opener CursorOpeners::*which, Opener opener) {
  CursorOpeners& o = Openers();
  std::lock_guard lock(o.Sync);
  o.*which = std::move(opener);
}


// Releases a lock on every path out of a scope.
template <class Release>
struct ScopeExit {
  Release release;
  // A release must not throw: a destructor is noexcept by default, so an exception leaving it
  // would end the program.
  ~ScopeExit() { release(); }
};

}  // namespace

// A missing cursor or session maps to the system session, so index and page calls still get a
// session ID to work under.
int32_t CursorSessionID(const TACRCursor* cursor) {
  return cursor != nullptr && cursor->Session != nullptr ? cursor->Session->SessionID : kSystemSessionID;
}

void SetRelatedCursorOpener(TACRRelatedCursorOpener opener) {
  Store(&CursorOpeners::Related, std::move(opener));
}

void SetTableCursorOpener(TACRTableCursorOpener opener) { Store(&CursorOpeners::Table, std::move(opener)); }

TACRTableData::TACRTableData(TACRDatabaseData* databaseData) : DatabaseData(databaseData) {}

TACRTableData::~TACRTableData() {
  // The order is explicit because the managers refer to one another: the field manager was given a
  // plain pointer to the sequence manager, so the sequences go last.
  RecordBufferCache_.reset();
  IndexManager_.reset();
  FieldManager_.reset();
  ConstraintManager_.reset();
  RecordManager.reset();
  SequenceManager_.reset();
}

std::unique_ptr<TACRIndex> TACRTableData::CreateIndexObject(TACRIndexOwner& owner) {
  return std::make_unique<TACRBTreeIndex>(&owner);
}

std::unique_ptr<TACRCursor> TACRTableData::OpenTableCursor(TACRCursor& like) {
  TACRTableCursorOpener opener = CopyOf(&CursorOpeners::Table);
  // 11392 means that no opener was registered; 11631 below means that the opener ran but returned
  // no cursor.
  if (!opener) RaiseACR(11392);
  std::unique_ptr<TACRCursor> cursor = opener(*this, like);
  if (cursor == nullptr) RaiseACR(11631);
  return cursor;
}

const TACRFieldDefs& TACRTableData::GetFieldDefs() const {
  if (FieldManager_ == nullptr) RaiseACR(11631);
  return FieldManager_->FieldDefs;
}

TACRBaseRecordManager& TACRTableData::GetRecordManager() const {
  if (RecordManager == nullptr) RaiseACR(11631);
  return *RecordManager;
}

const TACRIndexDefs& TACRTableData::GetIndexDefs() const {
  if (IndexManager_ == nullptr) RaiseACR(11631);
  return IndexManager_->IndexDefs;
}

TACRConstraintDefs& TACRTableData::GetConstraintDefs() const {
  if (ConstraintManager_ == nullptr) RaiseACR(11631);
  return ConstraintManager_->ConstraintDefs;
}

void TACRTableData::InitCursorRecordLayout(TACRCursor& cursor) {
  cursor.RecordSize = GetRecordSize();
  // The record's fields start where field 0 lies. This needs at least one field and a layout
  // already worked out by CalcRecordLayout.
  cursor.FirstFieldOffset = GetFieldDefs().GetItem(0)->MemoryOffset;
}

// The acr:: prefix picks the free function; without it the name would find this member, which
// takes no argument.
int32_t TACRTableData::GetRecordSize() const { return acr::GetRecordSize(GetFieldDefs()); }

int32_t TACRTableData::NextObjectID() {
  if (DatabaseData == nullptr) RaiseACR(11631);
  return DatabaseData->GetNextObjectID();
}

void TACRTableData::SetTableName(const std::string& name) {
  TableName = name;
  // The hash must follow each change of name, so a rename goes through here instead of setting
  // TableName alone.
  TableNameHash = GetNameHash(name, true);
}

// --- Locks ---

void TACRTableData::Lock(bool write) { write ? TableSync.BeginWrite() : TableSync.BeginRead(); }
// Ends either kind of access, so a caller need not say whether it locked for reading or writing.
void TACRTableData::Unlock() { TableSync.EndAccess(); }
void TACRTableData::LockCursorList() { CursorListSync.BeginWrite(); }
void TACRTableData::UnlockCursorList() { CursorListSync.EndAccess(); }
void TACRTableData::LockTransactionState() { TransactionStateSync.BeginWrite(); }
void TACRTableData::UnlockTransactionState() { TransactionStateSync.EndAccess(); }

// --- Building the managers ---

void TACRTableData::AssignObjectIDs(TACRMetaObjectDefs& defs) {
  // The numbers come from the database, not from the table, so a table without DatabaseData raises
  // 11631 as soon as there is a definition to number.
  for (int32_t i = 0; i < defs.GetCount(); ++i) defs.ItemAt(i)->ObjectID = NextObjectID();
}

void TACRTableData::CreateSequenceManager() {
  SequenceManager_ = std::make_unique<TACRBaseSequenceManager>(this);
}

void TACRTableData::CreateFieldManager(const TACRFieldDefs& fieldDefs) {
  if (SequenceManager_ == nullptr) RaiseACR(11631);  // the field manager draws on the sequences
  // The manager is completed in a local and installed only after the checks, so a BLOB field
  // without a block size (10421) leaves the previous manager in place.
  auto manager = std::make_unique<TACRBaseFieldManager>(this, SequenceManager_.get());
  manager->FieldDefs.Assign(fieldDefs);
  bool hasBlobs = false;
  for (int32_t i = 0; i < manager->FieldDefs.GetCount(); ++i) {
    const TACRFieldDef& f = *manager->FieldDefs.GetItem(i);
    if (!f.IsBlob()) continue;
    hasBlobs = true;
    if (f.BlobBlockSize == 0) RaiseACR(10421, f.Name.str());
  }
  AssignObjectIDs(manager->FieldDefs);
  manager->FieldDefs.CalcRecordLayout();
  FieldManager_ = std::move(manager);
  // Set together with the installed definitions, because the routines that free BLOB values return
  // at once when this flag is false.
  HasBlobFields = hasBlobs;
}

void TACRTableData::CreateIndexManager(const TACRIndexDefs& indexDefs) {
  // The old manager goes before the new one is built; if a later step raises, the table has no
  // index manager and index calls give 11631.
  IndexManager_.reset();
  auto manager = std::make_unique<TACRBaseIndexManager>(*this);
  manager->AssignIndexDefs(indexDefs);
  AssignObjectIDs(manager->IndexDefs);
  IndexManager_ = std::move(manager);
}

void TACRTableData::CreateConstraintManager(const TACRConstraintDefs& constraintDefs) {
  // Kinds are checked before anything is built, so an unsupported one leaves the current
  // constraints alone.
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i)
    if (constraintDefs.GetItem(i)->Kind > ckForeignKeyAction) RaiseACR(30040);
  auto manager = std::make_unique<TACRBaseConstraintManager>(*this);
  TACRConstraintDefs& defs = manager->ConstraintDefs;
  defs.Assign(constraintDefs);
  AssignObjectIDs(defs);
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    TACRConstraintDef& def = *defs.GetItem(i);
    // LinkName2 has two uses: for a foreign key or its action it names the partner constraint,
    // which DropConstraint looks up, and for other kinds it names this table.
    if (!IsForeignKeyKind(def)) def.LinkName2 = TableName;
  }
  manager->ResolveAllConstraintIDs();
  manager->AssignConstraintNames();
  ConstraintManager_ = std::move(manager);
}

void TACRTableData::CreateAutoincSequences() {
  if (SequenceManager_ == nullptr || FieldManager_ == nullptr) RaiseACR(11631);
  TACRSequenceDefs& sequences = SequenceManager_->SequenceDefs;
  TACRFieldDefs& fields = FieldManager_->FieldDefs;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    TACRFieldDef& f = *fields.GetItem(i);
    if (!f.IsAutoinc()) continue;
    auto sequence = std::make_unique<TACRSequenceDef>();
    // The name is tested against the sequences added so far, so each one must join the collection
    // before the next is named.
    sequence->Name = MakeSequenceName(true, f.Name, TableName, sequences);
    sequence->ObjectID = NextObjectID();
    sequence->DataType = f.BaseFieldType;
    sequence->MinValue = f.AutoincMinValue;
    sequence->MaxValue = f.AutoincMaxValue;
    // NextValue steps before it returns, so an initial value of 0 with an increment of 1 gives 1
    // as the first number.
    sequence->CurrentValue = f.AutoincInitialValue;
    sequence->Increment = f.AutoincIncrement;
    sequence->Cycled = f.AutoincCycled;
    // The field finds its sequence by this ID. It is copied before the definition is moved into
    // the collection, after which the local pointer is empty.
    f.SequenceObjectID = sequence->ObjectID;
    sequences.Add(std::move(sequence));
  }
}

void TACRTableData::BuildManagers(const TACRFieldDefs& fieldDefs, const TACRIndexDefs& indexDefs,
                                  const TACRConstraintDefs& constraintDefs) {
  // The order matters: the field manager needs the sequence manager, and the autoincrement
  // sequences come last because they are made from the installed fields and write their IDs back
  // into them.
  CreateSequenceManager();
  CreateFieldManager(fieldDefs);
  CreateIndexManager(indexDefs);
  CreateConstraintManager(constraintDefs);
  CreateAutoincSequences();
}

void TACRTableData::SaveSequenceValues(TACRStream& stream) {
  const TACRFieldDefs& fields = GetFieldDefs();
  if (SequenceManager_ == nullptr) RaiseACR(11631);
  // The count is that of the sequences written, so a sequence that two fields share is
  // read back as it was written.
  std::vector<const TACRSequenceDef*> written;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TACRFieldDef& f = *fields.GetItem(i);
    if (!f.IsAutoinc()) continue;
    const TACRSequenceDef* sequence = &SequenceManager_->GetSequenceDef(f.SequenceObjectID);
    // Sequences are compared by address, so three autoincrement fields over two sequences write a
    // count of 2. The order is that of each sequence's first use among the fields.
    if (std::find(written.begin(), written.end(), sequence) == written.end()) written.push_back(sequence);
  }
  WriteValueChecked<int32_t>(stream, static_cast<int32_t>(written.size()), 10205);
  for (const TACRSequenceDef* sequence : written) sequence->SaveToStream(stream);
}

void TACRTableData::LoadSequenceValues(TACRStream& stream) {
  if (SequenceManager_ == nullptr) RaiseACR(11631);
  // Read aside first: a damaged stream leaves the sequences as they were.
  TACRSequenceDefs loaded;
  auto count = ReadValueChecked<int32_t>(stream, 10218);
  // A negative count would otherwise skip the loop, and the sequences would then be cleared as if
  // the stream held none.
  if (count < 0) throw EACRException::CreateFmt(10218, "Invalid sequence count %d", {count});
  for (int32_t i = 0; i < count; ++i) loaded.InternalAddCreated()->LoadFromStream(stream);
  TACRSequenceDefs& sequences = SequenceManager_->SequenceDefs;
  sequences.Clear();
  for (int32_t i = 0; i < loaded.GetCount(); ++i) sequences.InternalAddCreated()->Assign(*loaded.GetItem(i));
  NoteStoredObjectIDs();
}

// Reports the highest ObjectID found in whichever managers exist: with fields up to 7, indexes up
// to 9 and sequences up to 12, the database is told 12. Definitions read from a stream bring their
// own IDs, which NextObjectID did not hand out.
void TACRTableData::NoteStoredObjectIDs() {
  if (DatabaseData == nullptr) return;
  int32_t highest = 0;
  auto note = [&](const TACRMetaObjectDefs& defs) {
    for (int32_t i = 0; i < defs.GetCount(); ++i) highest = std::max(highest, defs.ItemAt(i)->ObjectID);
  };
  if (FieldManager_ != nullptr) note(FieldManager_->FieldDefs);
  if (IndexManager_ != nullptr) note(IndexManager_->IndexDefs);
  if (ConstraintManager_ != nullptr) note(ConstraintManager_->ConstraintDefs);
  if (SequenceManager_ != nullptr) note(SequenceManager_->SequenceDefs);
  DatabaseData->NoteObjectID(highest);
}

// --- Cursors ---

int32_t TACRTableData::GetCursorCount() {
  TACRWriteAccess access(CursorListSync);
  return static_cast<int32_t>(Cursors.size());
}

bool TACRTableData::HasCursor(const TACRCursor& cursor) {
  TACRWriteAccess access(CursorListSync);
  return std::find(Cursors.begin(), Cursors.end(), &cursor) != Cursors.end();
}

bool TACRTableData::HasCursorOfSession(int32_t sessionID) {
  TACRWriteAccess access(CursorListSync);
  // A cursor without a session counts as the system session's here, whereas CloseCursor leaves
  // such cursors out of its search.
  return std::any_of(Cursors.begin(), Cursors.end(),
                     [&](const TACRCursor* c) { return CursorSessionID(c) == sessionID; });
}

void TACRTableData::GetCommittedIndexes(int32_t, std::vector<TACRTransactionIndex>& indexes) {
  if (IndexManager_ != nullptr) IndexManager_->GetOpenIndexes(indexes);
}

void TACRTableData::OpenCursor(TACRCursor& cursor) {
  {
    TACRWriteAccess access(CursorListSync);
    // The cache is made for the first cursor and dropped with the last, so its record size is
    // taken afresh once all cursors have closed.
    if (RecordBufferCache_ == nullptr)
      RecordBufferCache_ = std::make_unique<TACRRecordBufferCache>(GetRecordSize());
    Cursors.push_back(&cursor);
  }
  // The list lock is already released here; the cursor reloads its definitions outside it.
  cursor.Opened = true;
  cursor.ReloadDefs();
}

void TACRTableData::CloseCursor(TACRCursor& cursor) {
  if (cursor.Session == nullptr) RaiseACR(11631);
  TACRWriteAccess access(CursorListSync);
  // The closing cursor leaves the list first; otherwise the search below would find it and take
  // its session as still present.
  std::erase(Cursors, &cursor);
  int32_t sessionID = cursor.Session->SessionID;
  bool sessionStays = std::any_of(Cursors.begin(), Cursors.end(), [&](const TACRCursor* c) {
    return c->Session != nullptr && c->Session->SessionID == sessionID;
  });
  // Key paths are kept per session, so they are reset only when this was the session's last cursor
  // on the table.
  if (IndexManager_ != nullptr && IndexManager_->HasOpenIndexes() && !sessionStays)
    IndexManager_->ResetKeyPaths(sessionID);
  if (Cursors.empty()) RecordBufferCache_.reset();
}

void TACRTableData::RefreshAttachedCursors() {
  TACRWriteAccess access(CursorListSync);
  // Each cursor holds its own copy of the index definitions, so a change must be pushed to all of
  // them. The list lock keeps cursors from joining or leaving meanwhile.
  for (TACRCursor* c : Cursors) {
    c->IndexDefs.Assign(GetIndexDefs());
    c->RefreshDataSetIndexDefs();
  }
}

// --- Definition changes ---

void TACRTableData::RefuseInTransaction(const TACRCursor* cursor, int32_t code) const {
  // An index change commits the session's pages at once; inside a transaction that would
  // publish the transaction's other changes before its commit.
  if (cursor != nullptr && cursor->Session != nullptr && cursor->Session->InTransaction()) RaiseACR(code);
}

// Runs the step with a cursor open on the other table and closes it whether the step returns or
// raises. The shared pointer lives inside the try block, so it is let go before the close, and the
// step must not keep either reference.
void TACRTableData::WithRelatedTable(TACRBaseSession* session, const std::string& tableName, bool exclusive,
                                     const std::function<void(TACRTableData&, TACRCursor&)>& step) {
  TACRRelatedCursorOpener opener = CopyOf(&CursorOpeners::Related);
  if (!opener || DatabaseData == nullptr) RaiseACR(11392);
  std::unique_ptr<TACRCursor> cursor = opener(session, tableName, InMemory, exclusive);
  if (cursor == nullptr) RaiseACR(11484, tableName);
  try {
    std::shared_ptr<TACRTableData> related = DatabaseData->FindTableData(*cursor);
    if (related == nullptr) RaiseACR(11484, tableName);
    step(*related, *cursor);
  } catch (...) {
    cursor->Close();
    throw;
  }
  cursor->Close();
}

// Unlike WithRelatedTable, this leaves the cursor open: the caller receives it with the table data
// and must close it. Only a failed lookup closes it here.
std::unique_ptr<TACRCursor> TACRTableData::OpenRelatedCursor(TACRBaseSession* session, const std::string& tableName,
                                                             bool exclusive, std::shared_ptr<TACRTableData>& related) {
  TACRRelatedCursorOpener opener = CopyOf(&CursorOpeners::Related);
  if (!opener || DatabaseData == nullptr) RaiseACR(11392);
  std::unique_ptr<TACRCursor> cursor = opener(session, tableName, InMemory, exclusive);
  if (cursor == nullptr) RaiseACR(11484, tableName);
  related = DatabaseData->FindTableData(*cursor);
  if (related == nullptr) {
    cursor->Close();
    RaiseACR(11484, tableName);
  }
  return cursor;
}

// Prepares a table for deletion by removing the partners of its foreign keys from other tables.
// Open cursors (20017) and links (11481) refuse the call unless the caller ignores them. Without a
// session no other table is opened and only the flags are cleared.
void TACRTableData::DeleteTable(TACRBaseSession* session, bool ignoreForeignKeys, bool ignoreOpenCursors) {
  if (!ignoreOpenCursors && GetCursorCount() > 0) RaiseACR(20017, TableName);
  TACRConstraintDefs* defs = ConstraintManager_ != nullptr ? &ConstraintManager_->ConstraintDefs : nullptr;
  bool linked = defs != nullptr && (defs->HasForeignKeys || defs->HasForeignKeyActions);
  if (!ignoreForeignKeys && linked) RaiseACR(11481, TableName);
  if (!linked) return;
  if (session != nullptr) {
    for (int32_t i = 0; i < defs->GetCount(); ++i) {
      const TACRConstraintDef& def = *defs->GetItem(i);
      // A key of the table on itself is skipped, as its partner is in this same table.
      if (!IsForeignKeyKind(def) || SameName(def.LinkName1.str(), TableName)) continue;
      std::string linkedName = def.LinkName2;
      WithRelatedTable(session, def.LinkName1, true, [&](TACRTableData& related, TACRCursor& c) {
        // The last argument says that the other side is dealt with, so the related table drops
        // only its partner and does not come back to this one.
        related.DropConstraint(&c, linkedName, false, true);
      });
    }
  }
  // The definitions stay, but with both flags off a second call finds no links and returns early.
  defs->HasForeignKeys = defs->HasForeignKeyActions = false;
}

void TACRTableData::EmptyTable(TACRCursor* cursor, bool) {
  if (GetCursorCount() > 0) RaiseACR(10072, TableName);
  EmptyAllIndexes(CursorSessionID(cursor));
}

void TACRTableData::RenameTable(TACRCursor* cursor, const std::string& newName) {
  if (GetCursorCount() > 0) RaiseACR(10150, TableName);
  const TACRConstraintDefs* defs =
      ConstraintManager_ != nullptr ? &ConstraintManager_->ConstraintDefs : nullptr;
  // The related tables are changed while this table still has its old name, since their keys are
  // matched against it.
  if (defs != nullptr && (defs->HasForeignKeys || defs->HasForeignKeyActions))
    RenameInRelatedTables(cursor, TableName, newName);
  SetTableName(newName);
}

// Lists each table linked by a foreign key or action once, without the table itself: two keys to
// A, one to B and one on itself give A and B.
std::vector<std::string> TACRTableData::RelatedTableNames(const std::string& ownName) {
  const TACRConstraintDefs& defs = GetConstraintDefs();
  std::vector<std::string> tables;
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TACRConstraintDef& def = *defs.GetItem(i);
    if (!IsForeignKeyKind(def) || SameName(def.LinkName1.str(), ownName)) continue;
    bool seen = std::any_of(tables.begin(), tables.end(),
                            [&](const auto& t) { return SameName(t, def.LinkName1.str()); });
    if (!seen) tables.push_back(def.LinkName1);
  }
  return tables;
}

void TACRTableData::RenameInRelatedTables(TACRCursor* cursor, const std::string& oldName,
                                          const std::string& newName) {
  TACRBaseSession* session = cursor != nullptr ? cursor->Session : nullptr;
  for (const std::string& table : RelatedTableNames(oldName)) {
    WithRelatedTable(session, table, true, [&](TACRTableData& related, TACRCursor& c) {
      related.RenameReferencedTable(&c, oldName, newName);
    });
  }
  // This table's own definitions come last; they too may name the old table, through a key on
  // itself.
  RenameReferencedTable(cursor, oldName, newName);
}

void TACRTableData::RenameReferencedTable(TACRCursor*, const std::string& oldName,
                                          const std::string& newName) {
  TACRConstraintDefs& defs = GetConstraintDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    TACRConstraintDef& def = *defs.GetItem(i);
    if (!IsForeignKeyKind(def)) continue;
    if (SameName(def.LinkName1.str(), oldName)) def.LinkName1 = newName;
    // The temporary prefix is stripped from each foreign key definition, including those that do
    // not refer to the renamed table.
    def.Name = StripForeignKeyTempPrefix(def.Name);
    def.LinkName2 = StripForeignKeyTempPrefix(def.LinkName2);
  }
}

void TACRTableData::ReplaceForeignKeyDefs(TACRCursor*, const TACRConstraintDefs& keys) {
  TACRConstraintDefs& defs = GetConstraintDefs();
  // The new set is put together aside, so a column that names no field (11587) leaves the current
  // constraints as they were. Constraints that are not foreign keys are carried over first.
  TACRConstraintDefs next;
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (!IsForeignKeyKind(*defs.GetItem(i))) next.AddOfKind(defs.GetItem(i)->Kind, 30035)->Assign(*defs.GetItem(i));
  for (int32_t i = 0; i < keys.GetCount(); ++i) {
    const TACRConstraintDef& key = *keys.GetItem(i);
    if (!IsForeignKeyKind(key)) continue;
    auto& added = static_cast<TACRConstraintDefForeignKeyAction&>(*next.AddOfKind(key.Kind, 30035));
    added.Assign(key);
    // A key's columns are this table's fields, and so are its partner's when the key is the
    // table's own on itself; the fields' ObjectIDs are this table's.
    if (key.Kind != ckForeignKey && !SameName(key.LinkName1.str(), TableName)) continue;
    for (auto& column : added.Columns) {
      const int32_t fieldNo = GetFieldDefs().FindByName(column.FieldName.str());
      if (fieldNo < 0) RaiseACR(11587, key.Name.str(), column.FieldName.str(), TableName);
      // The column is matched by name and given this table's own ObjectID, because RenameField
      // compares these IDs to find the keys that use a field.
      column.FieldObjectID = GetFieldDefs().GetItem(fieldNo)->ObjectID;
    }
  }
  defs.Assign(next);
  // NoConstraints must agree with the count after each change; DropConstraint and PutBackIndexes
  // set it the same way.
  ConstraintManager_->NoConstraints = defs.GetCount() == 0;
}

// Three paths: a primary key goes by deleting its index, a foreign key goes together with its
// partner, and other kinds are removed here alone. With relatedSideDone only this side is removed,
// and the caller must store it.
void TACRTableData::DropConstraint(TACRCursor* cursor, const std::string& name, bool dropReferencing,
                                   bool relatedSideDone) {
  TACRConstraintDefs& defs = GetConstraintDefs();
  int32_t at = defs.FindByName(name);
  if (at < 0) RaiseACR(11482, name, TableName);
  const TACRConstraintDef& def = *defs.GetItem(at);
  if (def.Kind == ckPrimary) {
    if (!dropReferencing && defs.HasForeignKeyActions) RaiseACR(11483, name, TableName);
    // The ID is copied now because the loop below deletes definitions, after which def may no
    // longer be valid.
    int32_t indexID = def.TargetID;
    // The loop relies on the collection clearing this flag when its last action is deleted; the
    // inner scan has no bound and relies on the flag meaning that one is present.
    while (defs.HasForeignKeyActions) {
      int32_t i = 0;
      while (defs.GetItem(i)->Kind != ckForeignKeyAction) ++i;
      DropConstraint(cursor, defs.GetItem(i)->Name, true, false);
    }
    DeleteIndex(indexID, cursor);
    return;
  }
  // The position is looked up again by name, since removing a partner from this same table can
  // shift it: a key at 3 whose partner was at 1 is now at 2.
  const auto drop = [&] {
    const int32_t i = defs.FindByName(name);
    if (i >= 0) defs.Delete(i);
    ConstraintManager_->NoConstraints = defs.GetCount() == 0;
  };
  if (relatedSideDone) {
    drop();  // the caller stores it with the other side
    return;
  }
  if (IsForeignKeyKind(def)) {
    std::string linkedName = def.LinkName2;
    if (SameName(def.LinkName1.str(), TableName)) {
      // A foreign key of the table on itself: its partner lives here too.
      if (defs.FindByName(linkedName) >= 0) TACRTableData::DropConstraint(cursor, linkedName, false, true);
    } else {
      // The partner leaves the related table, and the key this one, in one store while the
      // related table is held.
      WithRelatedTable(cursor != nullptr ? cursor->Session : nullptr, def.LinkName1, true,
                       [&](TACRTableData& related, TACRCursor& c) {
                         // The related table stays locked for writing until the definitions are
                         // saved, and the guard unlocks it even when the save raises.
                         related.Lock(true);
                         ScopeExit unlock{[&] { related.Unlock(); }};
                         // The qualified name bypasses virtual dispatch, so an override in a
                         // derived table class does not run here.
                         related.TACRTableData::DropConstraint(&c, linkedName, false, true);
                         drop();
                         SaveChangedDefinitions(cursor, &related);
                       });
      // The step has already dropped and saved this side, so the code below must not do it again.
      return;
    }
  }
  drop();
  SaveChangedDefinitions(cursor, nullptr);
}

void TACRTableData::LoadFromStream(TACRCursor*, TACRStream&) {
  // This level only refuses the load while cursors are open; it reads nothing from the stream.
  if (GetCursorCount() > 0) RaiseACR(10152, TableName);
}

void TACRTableData::SaveToStream(TACRStream&, TCompressionAlgorithm, uint8_t, int32_t,
                                 bool ignoreOpenCursors) {
  if (!ignoreOpenCursors && GetCursorCount() > 0) RaiseACR(10153, TableName);
}

void TACRTableData::RenameField(TACRCursor*, const std::string& oldName, const std::string& newName) {
  if (FieldManager_ == nullptr) RaiseACR(11631);
  TACRFieldDefs& fields = FieldManager_->FieldDefs;
  int32_t at = fields.FindByName(oldName);
  if (at < 0) RaiseACR(30343, oldName);
  // The field itself is part of the search, so renaming it to the name it already has is refused
  // too.
  if (fields.FindByName(newName) >= 0) RaiseACR(30344, oldName, newName);
  TACRFieldDef& field = *fields.GetItem(at);
  // Index columns refer to fields by name, so a rename would leave them pointing at nothing; a
  // field used in an index is refused.
  const TACRIndexDefs& indexes = GetIndexDefs();
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    for (const auto& column : indexes.GetItem(i)->Columns)
      if (SameName(column->FieldName.str(), field.Name.str()))
        RaiseACR(11489, field.Name.str(), TableName, indexes.GetItem(i)->Name.str());
  }
  const TACRConstraintDefs& defs = GetConstraintDefs();
  if (defs.HasForeignKeys) {
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      const auto* fk = dynamic_cast<const TACRConstraintDefForeignKeyAction*>(defs.GetItem(i));
      if (fk == nullptr) continue;
      // Foreign key columns are matched by ObjectID here, unlike the index columns above, so the
      // IDs that ReplaceForeignKeyDefs fills in must be right.
      for (const auto& column : fk->Columns)
        if (column.FieldObjectID == field.ObjectID)
          RaiseACR(11488, field.Name.str(), TableName, fk->Name.str());
    }
  }
  field.Name = newName;
}

void TACRTableData::AddIndex(TACRIndexDef& indexDef, TACRCursor* cursor) {
  RefuseInTransaction(cursor, 10834);
  if (IndexManager_ == nullptr) RaiseACR(11631);
  void* position = cursor != nullptr ? cursor->SavePosition() : nullptr;
  // The saved position is restored and freed on every way out, including a raise while the index
  // is built. Without a cursor there is nothing to restore.
  ScopeExit restore{[&] {
    if (position == nullptr) return;
    cursor->RestorePosition(position);
    cursor->FreePosition(position);
  }};
  // The index counts as temporary if either the table or the cursor is, and then brings no
  // constraint.
  bool temporary = Temporary || (cursor != nullptr && cursor->Temporary);
  // The PRIMARY KEY or UNIQUE constraint the index brings must hold for the rows present.
  const bool keyed = !temporary && ConstraintManager_ != nullptr && (indexDef.Primary || indexDef.Unique);
  int32_t id = IndexManager_->AddIndex(cursor, indexDef, keyed);
  if (!temporary && ConstraintManager_ != nullptr)
    ConstraintManager_->AddConstraintForIndex(*IndexManager_->IndexDefs.ByObjectID(id));
  RefreshAttachedCursors();
}

void TACRTableData::DeleteIndex(int32_t indexObjectID, TACRCursor* cursor) {
  DropIndexUncommitted(indexObjectID, cursor);
  // The pages are committed only after the drop has succeeded; a table without a page manager has
  // nothing to commit.
  if (TACRPageManager* pages = GetPageManager()) pages->CommitSessionPages(CursorSessionID(cursor));
}

void TACRTableData::DropIndexUncommitted(int32_t indexObjectID, TACRCursor* cursor) {
  RefuseInTransaction(cursor, 10835);
  if (IndexManager_ == nullptr) RaiseACR(11631);
  // An unknown ID is refused before the constraint is touched, as the constraint goes first and
  // the index after it.
  if (IndexManager_->IndexDefs.ByObjectID(indexObjectID) == nullptr) RaiseACR(20018);
  bool temporary = Temporary || (cursor != nullptr && cursor->Temporary);
  if (!temporary && ConstraintManager_ != nullptr) ConstraintManager_->DropIndexConstraint(indexObjectID);
  IndexManager_->DropIndex(CursorSessionID(cursor), indexObjectID);
  RefreshAttachedCursors();
}

void TACRTableData::PutBackIndexes(const TACRIndexDefs& indexes, const TACRConstraintDefs& constraints) {
  if (IndexManager_ == nullptr || ConstraintManager_ == nullptr) RaiseACR(11631);
  // The definitions are taken over as given; unlike the Create methods, this hands out no new
  // ObjectIDs.
  IndexManager_->AssignIndexDefs(indexes);
  ConstraintManager_->ConstraintDefs.Assign(constraints);
  ConstraintManager_->NoConstraints = constraints.GetCount() == 0;
  RefreshAttachedCursors();
}

void TACRTableData::EmptyIndex(int32_t indexObjectID, int32_t sessionID) {
  if (IndexManager_ == nullptr) RaiseACR(11631);
  IndexManager_->EmptyIndex(sessionID, indexObjectID);
}

// The first index is taken each time because the list shrinks with each deletion. Each one is
// committed on its own, so a raise midway leaves the earlier ones deleted.
void TACRTableData::DeleteAllIndexes(TACRCursor* cursor) {
  while (GetIndexDefs().GetCount() > 0) DeleteIndex(GetIndexDefs().GetItem(0)->ObjectID, cursor);
}

void TACRTableData::EmptyAllIndexes(int32_t sessionID) {
  if (IndexManager_ == nullptr) RaiseACR(11631);
  IndexManager_->EmptyAllIndexes(sessionID);
}


void TACRTableData::SetDefaultValues(TACRCursor* cursor, void* buffer, bool applyAutoinc) {
  if (FieldManager_ == nullptr) RaiseACR(11631);
  FieldManager_->SetDefaultValues(cursor != nullptr ? cursor->Session : nullptr, buffer, applyAutoinc);
}

std::string TACRTableData::FindIndexForFields(const std::vector<std::string>& fields,
                                              const std::vector<std::string>& descendingFields,
                                              const std::vector<std::string>& caseInsensitiveFields) {
  // GetIndexDefs raises 11631 when there is no index manager, so the pointer can be used without a
  // test on the next line.
  const TACRIndexDefs& defs = GetIndexDefs();
  int32_t id = IndexManager_->FindIndexForFields(&fields, &descendingFields, &caseInsensitiveFields);
  // No matching index is a normal result and gives an empty name; an ID without a definition
  // raises 11384.
  if (id == -1) return {};
  const TACRIndexDef* def = defs.ByObjectID(id);
  if (def == nullptr) RaiseACR(11384, id);
  return def->Name;
}

void TACRTableData::CreateIndexForFields() { RaiseACR(11392); }

bool TACRTableData::IsKeyViolated(const void* buffer, int32_t indexObjectID, const TACRRecordID&,
                                  bool isInsert, const void* oldBuffer, int32_t sessionID) {
  // A table without records has no key to clash with, so the index is not consulted.
  if (InternalGetRecordCount() == 0) return false;
  if (IndexManager_ == nullptr) RaiseACR(11631);
  TACRIndex* index = IndexManager_->GetIndex(indexObjectID);
  // An insert is tested with the new record alone; an update also passes the old one, so oldBuffer
  // matters only when isInsert is false.
  return isInsert ? !index->IsUniqueForInsert(sessionID, buffer)
                  : !index->IsUniqueForUpdate(sessionID, oldBuffer, buffer);
}

// --- BLOB slots ---

bool TACRTableData::IsBlobModified(const void* buffer, const TACRFieldDef& field) const {
  return IsBlobSlotModified(static_cast<const uint8_t*>(buffer) + field.MemoryOffset);
}

void TACRTableData::SetBlobModified(bool modified, void* buffer, const TACRFieldDef& field) const {
  SetBlobSlotModified(static_cast<uint8_t*>(buffer) + field.MemoryOffset, modified);
}

void TACRTableData::SetBlobsModified(bool modified, TACRCursor& cursor) const {
  const TACRFieldDefs& defs = GetFieldDefs();
  void* buffer = cursor.CurrentRecordBuffer;
  if (buffer == nullptr) return;
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TACRFieldDef& f = *defs.GetItem(i);
    // Null fields are passed over: their slots hold no value, and a mark would claim that the
    // buffer owns one.
    if (f.IsBlob() && !IsFieldNull(i, buffer)) SetBlobModified(modified, buffer, f);
  }
}

}  // namespace acr
