// Test doubles for the table core: a record store over a vector of rows, an in-memory index
// over a sorted vector of (key, record identifier) whose root page is a real page of the
// memory page store, a table data over both, a database, and a session that can be in a
// transaction. The index kind is a factory parameter, so the same tests run over any index.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../cursorbase/StubCursor.h"
#include "../sessionbases/StubSession.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/tables/ACRBaseRecordManager.h"
#include "engine/tables/ACRDatabaseData.h"
#include "engine/tables/ACRIndex.h"
#include "engine/tables/ACRIndexManager.h"
#include "engine/tables/ACRMemoryPageManager.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRTableData.h"

namespace acr::test {

class TestSession : public StubSession {
 public:
  explicit TestSession(int32_t id) { SessionID = id; }
  bool InTransaction() override { return inTransaction; }
  bool inTransaction = false;
};

using Row = std::vector<uint8_t>;

// Rows live at PageNo = position + 1; a deleted row leaves a hole.
class VectorRecordManager : public TACRBaseRecordManager {
 public:
  explicit VectorRecordManager(int32_t recordSize) : size(recordSize) {}
  void EmptyTable(int32_t) override {
    rows.clear();
    RecordCount = 0;
  }
  bool InsertRecord(const void* buffer, TACRRecordID& id, int32_t) override {
    auto* b = static_cast<const uint8_t*>(buffer);
    rows.emplace_back(Row(b, b + size));
    id = {static_cast<uint32_t>(rows.size()), 0};
    ++RecordCount;
    return true;
  }
  bool UpdateRecord(const void* buffer, const TACRRecordID& id, int32_t s) override {
    if (!RecordExists(id, s)) return false;
    std::memcpy(rows[id.PageNo - 1]->data(), buffer, static_cast<size_t>(size));
    const uint32_t page = id.PageNo;
    ++updates[page];
    return true;
  }
  bool DeleteRecord(const TACRRecordID& id, int32_t s) override {
    if (!RecordExists(id, s)) return false;
    rows[id.PageNo - 1].reset();
    --RecordCount;
    return true;
  }
  bool RecordExists(const TACRRecordID& id, int32_t) override {
    return id.PageNo >= 1 && id.PageNo <= rows.size() && rows[id.PageNo - 1].has_value();
  }
  void ReadRecord(TACRRecordReadRequest& r) override {
    auto deliver = [&](size_t at) {
      r.RecordID = {static_cast<uint32_t>(at + 1), 0};
      std::memcpy(r.Buffer, rows[at]->data(), static_cast<size_t>(size));
      r.Status = rrsRead;
    };
    if (r.GetMode == rgmCurrent) {
      if (!RecordExists(r.RecordID, r.SessionID)) {
        r.Status = rrsError;
        return;
      }
      deliver(r.RecordID.PageNo - 1);
      return;
    }
    auto n = static_cast<int64_t>(rows.size());
    bool forward = r.GetMode == rgmNext;
    int64_t at =
        forward ? (r.BOF ? 0 : r.RecordID.PageNo) : (r.EOF_ ? n - 1 : int64_t{r.RecordID.PageNo} - 2);
    for (; at >= 0 && at < n; at += forward ? 1 : -1)
      if (rows[at].has_value()) return deliver(static_cast<size_t>(at));
    r.Status = forward ? rrsEOF : rrsBOF;
  }
  int64_t GetApproxRecNo(const TACRRecordID& id, int32_t) override { return id.PageNo; }

  int32_t size;
  std::vector<std::optional<Row>> rows;
  std::map<uint32_t, int32_t> updates;  // how often each record was rewritten
};

class TestTableData;

// What a test index keeps between openings: its entries by root page number.
struct KeyEntry {
  Row key;
  TACRRecordID id;
};
using IndexStore = std::map<int32_t, std::vector<KeyEntry>>;

// The table double. Faults can be injected into an index build or into one index's inserts
// or key updates.
class TestTableData : public TACRTableData {
 public:
  using IndexFactory = std::function<std::unique_ptr<TACRIndex>(TestTableData&, TACRIndexOwner&)>;
  TestTableData(TACRDatabaseData* db, IndexFactory factory)
      : TACRTableData(db), makeIndex(std::move(factory)) {}

  TACRPageManager* GetPageManager() override { return &pages; }
  void CreateRecordManager() override {
    RecordManager = std::make_unique<VectorRecordManager>(GetRecordSize());
  }
  // The index of the test's kind, behind a wrapper that injects the faults asked for.
  std::unique_ptr<TACRIndex> CreateIndexObject(TACRIndexOwner& owner) override;
  // A cursor that reads the stored rows in order, as an index build needs.
  std::unique_ptr<TACRCursor> OpenTableCursor(TACRCursor& like) override;
  int32_t CompareRecordIDs(const TACRRecordID& a, const TACRRecordID& b) override {
    return a.PageNo == b.PageNo ? 0 : (a.PageNo < b.PageNo ? -1 : 1);
  }
  int64_t RecordIDToInt64(const TACRRecordID& id) override { return id.PageNo; }
  TACRRecordID Int64ToRecordID(int64_t v) override { return {static_cast<uint32_t>(v), 0}; }
  int64_t InternalGetRecordCount() override { return RecordManager ? RecordManager->RecordCount : 0; }
  VectorRecordManager& Records() { return static_cast<VectorRecordManager&>(GetRecordManager()); }

  // Stores the cursor's current record and its keys, as a store's InsertRecord does.
  void Insert(TACRCursor& cursor) {
    Records().InsertRecord(cursor.CurrentRecordBuffer, cursor.CurrentRecordID, CursorSessionID(&cursor));
    try {
      IndexManager()->InsertRecordKeys(cursor);
    } catch (...) {
      Records().DeleteRecord(cursor.CurrentRecordID, CursorSessionID(&cursor));
      throw;
    }
  }

  TACRMemoryPageManager pages;
  IndexStore store;
  IndexFactory makeIndex;
  std::string failInsertIn;  // name of an index whose InsertKey raises
  std::string failUpdateIn;  // name of an index whose UpdateKey raises
  bool failBuild = false;    // the next index build raises after taking its root page
  std::vector<int32_t> resetSessions;
  int32_t deleteKeyCalls = 0;
};

// An index over a sorted vector; its root page is taken from the table's page store when the
// first key arrives (or at a build), and given back when its pages are dropped.
class VectorIndex : public TACRIndex {
 public:
  explicit VectorIndex(TestTableData& t) : table(t) {}

  void ResetKeyPath(int32_t s) override { table.resetSessions.push_back(s); }
  void CreateIndex(TACRCursor* cursor, TACRIndexDef& def) override {
    TACRIndex::CreateIndex(cursor, def);
    TakeRoot(CursorSessionID(cursor));
    def.RootPageNo = IndexDef.RootPageNo;
    auto& rows = table.Records().rows;
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i]) Add(rows[i]->data(), {static_cast<uint32_t>(i + 1), 0});
  }
  void DropAllPages(int32_t s) override {
    if (IndexDef.RootPageNo < 0) return;
    table.pages.FreePage(s, IndexDef.RootPageNo);
    table.store.erase(IndexDef.RootPageNo);
    IndexDef.RootPageNo = -1;
  }
  void GetRecord(int32_t, TACRRecordReadRequest& r) override {
    auto& e = Entries();
    int64_t at;
    if (r.GetMode == rgmNext) {
      at = r.BOF ? 0 : Position(r.RecordID) + 1;
    } else {
      at = r.EOF_ ? static_cast<int64_t>(e.size()) - 1 : Position(r.RecordID) - 1;
    }
    if (at < 0 || at >= static_cast<int64_t>(e.size())) {
      r.Status = r.GetMode == rgmNext ? rrsEOF : rrsBOF;
      return;
    }
    r.RecordID = e[at].id;
    std::memcpy(r.Buffer, e[at].key.data(), e[at].key.size());
    r.BOF = r.EOF_ = 0;
    r.Status = rrsRead;
  }
  int32_t CompareRecordKeys(const void* b1, const void* b2, int32_t columns) override {
    const TACRFieldDefs& fields = table.GetFieldDefs();
    for (int32_t c = 0; c < columns && c < IndexDef.GetColumnCount(); ++c) {
      const TACRIndexColumn& col = *IndexDef.GetColumn(c);
      int32_t no = fields.FindByName(col.FieldName.str());
      const TACRFieldDef& f = *fields.GetItem(no);
      auto* d1 = static_cast<const uint8_t*>(b1) + f.MemoryOffset;
      auto* d2 = static_cast<const uint8_t*>(b2) + f.MemoryOffset;
      int32_t r = CompareValueBuffersSign(d1, d2, f.BaseFieldType, f.BaseFieldType, IsFieldNull(no, b1),
                                          IsFieldNull(no, b2), -1, col.CaseInsensitive, kACRDefaultLocale,
                                          f.MemoryDataSize, f.MemoryDataSize);
      if (r != 0) return col.Descending ? -r : r;
    }
    return 0;
  }
  bool IsUniqueForInsert(int32_t, const void* buffer) override {
    return std::none_of(Entries().begin(), Entries().end(),
                        [&](const KeyEntry& k) { return SameKey(k.key.data(), buffer); });
  }
  bool IsUniqueForUpdate(int32_t s, const void* oldBuffer, const void* newBuffer) override {
    return SameKey(oldBuffer, newBuffer) || IsUniqueForInsert(s, newBuffer);
  }
  void InsertKey(TACRCursor& cursor) override {
    if (IndexDef.RootPageNo < 0) TakeRoot(CursorSessionID(&cursor));
    Add(cursor.CurrentRecordBuffer, cursor.CurrentRecordID);
  }
  void DeleteKey(TACRCursor& cursor) override {
    std::erase_if(Entries(), [&](const KeyEntry& k) { return k.id == cursor.CurrentRecordID; });
  }
  void UpdateKey(TACRCursor& cursor) override {
    DeleteKey(cursor);
    Add(cursor.CurrentRecordBuffer, cursor.CurrentRecordID);
  }

  // The key order of the record identifiers (what a scan in this index yields).
  std::vector<uint32_t> Order() {
    std::vector<uint32_t> ids;
    for (const auto& k : Entries()) ids.push_back(k.id.PageNo);
    return ids;
  }

  // Not used by the table core's managers.
  TACRKeyPath* NewKeyPath() override { return Unused<TACRKeyPath*>(); }
  void FreeKeyPath(TACRKeyPath*&) override { Unused<int>(); }
  bool FindRecord(int32_t, const TACRRecordID&, TACRKeyPath*, const void*) override { return Unused<bool>(); }
  int32_t CompareKeyPaths(const TACRKeyPath*, const TACRKeyPath*) override { return Unused<int32_t>(); }
  int64_t GetRecNo(int32_t, const TACRRecordID&, TACRRecordBitmap*, const void*) override {
    return Unused<int64_t>();
  }
  void GetRecordByRecNo(int32_t, TACRRecordBitmap*, TACRRecordID&, int64_t) override { Unused<int>(); }
  void RemoveDuplicateKeys(int32_t, TACRRecordBitmap*) override { Unused<int>(); }
  TACRScanPosition* NewScanPosition() override { return Unused<TACRScanPosition*>(); }
  void FreeScanPosition(TACRScanPosition*) override { Unused<int>(); }
  bool RangeSearch(int32_t, bool, TACRScanPosition*, TACRRecordID&, void*, const TACRScanSearchCondition*,
                   const TACRScanSearchCondition*, bool) override {
    return Unused<bool>();
  }
  int32_t GetScanDirection(const TACRScanSearchCondition&) override { return Unused<int32_t>(); }
  int64_t GetRecordCountInRange(int32_t, const TACRScanSearchCondition*, const TACRScanSearchCondition*,
                                int64_t) override {
    return Unused<int64_t>();
  }

 private:
  template <class T>
  T Unused() {
    throw EACRException(11392, "not used by the table core");
  }
  std::vector<KeyEntry>& Entries() { return table.store[IndexDef.RootPageNo]; }
  void TakeRoot(int32_t s) {
    TACRPage* page = table.pages.AddPage(s);
    IndexDef.RootPageNo = page->PageNo;
    table.pages.ReleasePage(page);
    table.store[IndexDef.RootPageNo];
  }
  bool SameKey(const void* a, const void* b) {
    return CompareRecordKeys(a, b, IndexDef.GetColumnCount()) == 0;
  }
  void Add(const void* buffer, TACRRecordID id) {
    auto* b = static_cast<const uint8_t*>(buffer);
    KeyEntry entry{Row(b, b + table.GetRecordSize()), id};
    auto& e = Entries();
    auto at = std::upper_bound(e.begin(), e.end(), entry, [&](const KeyEntry& x, const KeyEntry& y) {
      int32_t r = CompareRecordKeys(x.key.data(), y.key.data(), IndexDef.GetColumnCount());
      return r != 0 ? r < 0 : x.id.PageNo < y.id.PageNo;
    });
    e.insert(at, std::move(entry));
  }
  int64_t Position(const TACRRecordID& id) {
    auto& e = Entries();
    for (size_t i = 0; i < e.size(); ++i)
      if (e[i].id == id) return static_cast<int64_t>(i);
    return -1;
  }

  TestTableData& table;
};

// Forwards every call to an index of any kind and keeps its definition in step; raises where
// the table asks for a fault: after a build has taken its pages, or on one index's inserts.
class FaultyIndex : public TACRIndex {
 public:
  FaultyIndex(std::unique_ptr<TACRIndex> index, TestTableData& t) : inner(std::move(index)), table(t) {}

  void ResetKeyPath(int32_t s) override { inner->ResetKeyPath(s); }
  void CreateIndex(TACRCursor* cursor, TACRIndexDef& def) override {
    Step([&] { inner->CreateIndex(cursor, def); });
    if (table.failBuild) {
      table.failBuild = false;
      throw EACRException(30320, "build failed");
    }
  }
  void DropAllPages(int32_t s) override {
    Step([&] { inner->DropAllPages(s); });
  }
  void Open(const TACRIndexDef& def) override {
    Step([&] { inner->Open(def); });
  }
  void GetRecord(int32_t s, TACRRecordReadRequest& r) override { inner->GetRecord(s, r); }
  TACRKeyPath* NewKeyPath() override { return inner->NewKeyPath(); }
  void FreeKeyPath(TACRKeyPath*& p) override { inner->FreeKeyPath(p); }
  bool FindRecord(int32_t s, const TACRRecordID& id, TACRKeyPath* p, const void* b) override {
    return inner->FindRecord(s, id, p, b);
  }
  int32_t CompareKeyPaths(const TACRKeyPath* a, const TACRKeyPath* b) override {
    return inner->CompareKeyPaths(a, b);
  }
  int64_t GetRecNo(int32_t s, const TACRRecordID& id, TACRRecordBitmap* m, const void* b) override {
    return inner->GetRecNo(s, id, m, b);
  }
  void GetRecordByRecNo(int32_t s, TACRRecordBitmap* m, TACRRecordID& id, int64_t n) override {
    inner->GetRecordByRecNo(s, m, id, n);
  }
  void RemoveDuplicateKeys(int32_t s, TACRRecordBitmap* m) override { inner->RemoveDuplicateKeys(s, m); }
  TACRScanPosition* NewScanPosition() override { return inner->NewScanPosition(); }
  void FreeScanPosition(TACRScanPosition* p) override { inner->FreeScanPosition(p); }
  bool RangeSearch(int32_t s, bool first, TACRScanPosition* p, TACRRecordID& id, void* b,
                   const TACRScanSearchCondition* end, const TACRScanSearchCondition* start,
                   bool forward) override {
    return inner->RangeSearch(s, first, p, id, b, end, start, forward);
  }
  int32_t CompareRecordKeys(const void* a, const void* b, int32_t n) override {
    return inner->CompareRecordKeys(a, b, n);
  }
  int32_t GetScanDirection(const TACRScanSearchCondition& c) override { return inner->GetScanDirection(c); }
  int64_t GetRecordCountInRange(int32_t s, const TACRScanSearchCondition* a, const TACRScanSearchCondition* b,
                                int64_t total) override {
    return inner->GetRecordCountInRange(s, a, b, total);
  }
  bool IsUniqueForInsert(int32_t s, const void* b) override { return inner->IsUniqueForInsert(s, b); }
  bool IsUniqueForUpdate(int32_t s, const void* o, const void* n) override {
    return inner->IsUniqueForUpdate(s, o, n);
  }
  void InsertKey(TACRCursor& cursor) override {
    if (table.failInsertIn == IndexDef.Name.str()) throw EACRException(30320, "insert failed");
    Step([&] { inner->InsertKey(cursor); });
  }
  void DeleteKey(TACRCursor& cursor) override {
    ++table.deleteKeyCalls;
    Step([&] { inner->DeleteKey(cursor); });
  }
  void UpdateKey(TACRCursor& cursor) override {
    if (table.failUpdateIn == IndexDef.Name.str()) throw EACRException(30320, "update failed");
    Step([&] { inner->UpdateKey(cursor); });
  }

 private:
  // Runs one call of the inner index, then takes over its definition (its root may move).
  template <class F>
  void Step(F&& f) {
    f();
    IndexDef.Assign(inner->IndexDef);
  }

  std::unique_ptr<TACRIndex> inner;
  TestTableData& table;
};

inline std::unique_ptr<TACRIndex> TestTableData::CreateIndexObject(TACRIndexOwner& owner) {
  return std::make_unique<FaultyIndex>(makeIndex(*this, owner), *this);
}

// Reads the table's stored rows in order through the record manager, into its own buffer.
class StoreCursor : public StubCursor {
 public:
  StoreCursor(TestTableData& t, TACRBaseSession* session)
      : table(t), row(static_cast<size_t>(t.GetRecordSize())) {
    Session = session;
    TableName = t.TableName;
    RecordSize = t.GetRecordSize();
    CurrentRecordBuffer = row.data();
    TableFieldDefs.Assign(t.GetFieldDefs());
    FieldDefs.Assign(t.GetFieldDefs());
  }
  int32_t GetRecord(uint8_t getMode) override {
    TACRRecordReadRequest r;
    r.SessionID = CursorSessionID(this);
    r.GetMode = getMode;
    r.RecordID = CurrentRecordID;
    r.Buffer = CurrentRecordBuffer;
    r.BOF = BOF;
    r.EOF_ = EOF_;
    table.GetRecordManager().ReadRecord(r);
    if (r.Status == rrsRead) {
      CurrentRecordID = r.RecordID;
      BOF = EOF_ = false;
    }
    return r.Status;
  }

  TestTableData& table;
  Row row;
};

inline std::unique_ptr<TACRCursor> TestTableData::OpenTableCursor(TACRCursor& like) {
  return std::make_unique<StoreCursor>(*this, like.Session);
}

inline TestTableData::IndexFactory VectorIndexFactory() {
  return [](TestTableData& t, TACRIndexOwner&) { return std::make_unique<VectorIndex>(t); };
}

// The table data's own index kind: the B-tree every store keeps.
inline TestTableData::IndexFactory BTreeIndexFactory() {
  return [](TestTableData& t, TACRIndexOwner& owner) { return t.TACRTableData::CreateIndexObject(owner); };
}

// Both index kinds, for tests that run over each.
inline std::vector<std::pair<const char*, TestTableData::IndexFactory>> IndexFactories() {
  return {{"vector index", VectorIndexFactory()}, {"B-tree", BTreeIndexFactory()}};
}

class TestDatabase : public TACRDatabaseData {
 public:
  void LoadFromStream(TACRStream&) override {}
  void SaveToStream(TACRStream&) override {}
  std::shared_ptr<TACRTableData> CreateTableData(TACRCursor& cursor) override {
    auto t = std::make_shared<TestTableData>(this, VectorIndexFactory());
    t->SetTableName(cursor.TableName);
    AddTableData(t);
    return t;
  }
};

}  // namespace acr::test
