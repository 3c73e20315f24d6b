// Test kit of the B-tree tests: a table of records over the memory page store at a chosen
// page size that serves as the index's owner, a cursor over its records in store order, and
// row builders for its fields.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../cursorbase/StubCursor.h"
#include "../sessionbases/StubSession.h"
#include "engine/tables/ACRBTreeIndex.h"
#include "engine/tables/ACRIndexOwner.h"
#include "engine/tables/ACRMemoryPageManager.h"
#include "engine/tables/ACRRecordBuffer.h"

namespace acr::test {

inline uint64_t RidKey(const TACRRecordID& id) { return (uint64_t{id.PageNo} << 16) | id.PageItemNo; }
inline TACRRecordID RidOf(uint32_t n) { return {n / 5 + 1, static_cast<uint16_t>(n % 5)}; }

using Row = std::vector<uint8_t>;

class TestTable;

// Reads the table's rows in store order (record identifier order).
class TableCursor : public StubCursor {
 public:
  TableCursor(TestTable& table, TACRBaseSession* session);
  int32_t GetRecord(uint8_t getMode) override;

 private:
  TestTable& table_;
  std::optional<uint64_t> at_;
  Row row_;
};

struct FieldSpec {
  std::string name;
  TACRAdvancedFieldType type;
  int32_t size = 0;
};

class TestTable : public TACRIndexOwner {
 public:
  explicit TestTable(std::vector<FieldSpec> fields, uint16_t pageSize = 256) {
    for (const FieldSpec& f : fields) {
      TACRFieldDef* d = data.defs.AddDef();
      d->Name = f.name;
      d->SetFieldType(f.type, f.size);
    }
    data.defs.CalcRecordLayout();
    pages.PageSize = pageSize;
    pages.PageDataSize = pageSize;
    session.SessionID = 7;
  }
  ~TestTable() override = default;

  TACRTableData* GetTableData() override { return &data; }
  TACRPageManager* GetPageManager() override { return &pages; }
  void ReadRecord(TACRRecordReadRequest& request) override {
    ++reads;
    auto it = rows.find(RidKey(request.RecordID));
    if (request.GetMode != rgmCurrent || it == rows.end()) {
      request.Status = rrsError;
      return;
    }
    std::memcpy(request.Buffer, it->second.data(), it->second.size());
    request.Status = rrsRead;
  }
  std::unique_ptr<TACRCursor> OpenTableCursor(TACRCursor& like) override {
    return std::make_unique<TableCursor>(*this, like.Session);
  }

  // A row with every field NULL.
  Row NewRow() const {
    Row r(GetRecordSize(data.defs), 0);
    for (int32_t i = 0; i < data.defs.GetCount(); ++i) SetFieldNull(i, r.data(), true);
    return r;
  }
  template <class T>
  void Set(Row& r, int32_t field, T value) const {
    SetFieldData(field, data.defs, &value, r.data());
  }
  void SetText(Row& r, int32_t field, const std::string& text) const {
    SetFieldData(field, data.defs, text.c_str(), r.data());
  }
  void SetWide(Row& r, int32_t field, const std::u16string& text) const {
    const char16_t* p = text.c_str();
    SetFieldData(field, data.defs, &p, r.data());
  }
  void SetNull(Row& r, int32_t field) const { SetFieldNull(field, r.data(), true); }

  // An index definition over the named fields: "name" ascending, "-name" descending, a
  // trailing "~" case-insensitive.
  static std::unique_ptr<TACRIndexDef> IndexOn(std::vector<std::string> columns, bool unique = false) {
    auto def = std::make_unique<TACRIndexDef>();
    def->Name = "IX";
    def->Unique = unique;
    def->SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
      std::string c = columns[i];
      TACRIndexColumn& col = *def->GetColumn(static_cast<int32_t>(i));
      if (!c.empty() && c.front() == '-') col.Descending = true, c.erase(0, 1);
      if (!c.empty() && c.back() == '~') col.CaseInsensitive = true, c.pop_back();
      col.FieldName = c;
    }
    return def;
  }

  StubTableData data;
  TACRMemoryPageManager pages;
  StubSession session;
  std::map<uint64_t, Row> rows;
  int reads = 0;
};

inline TableCursor::TableCursor(TestTable& table, TACRBaseSession* session) : table_(table) {
  Session = session;
}

inline int32_t TableCursor::GetRecord(uint8_t getMode) {
  if (getMode != rgmNext) return rrsError;
  auto it = at_ ? table_.rows.upper_bound(*at_) : table_.rows.begin();
  if (it == table_.rows.end()) return rrsEOF;
  at_ = it->first;
  row_ = it->second;
  CurrentRecordBuffer = row_.data();
  CurrentRecordID = {static_cast<uint32_t>(it->first >> 16), static_cast<uint16_t>(it->first & 0xFFFF)};
  return rrsRead;
}

// The cursor through which tests write keys: its session, buffers and record identifier.
struct WriteCursor : StubCursor {
  explicit WriteCursor(TestTable& t) { Session = &t.session; }
  void Point(Row& current, const TACRRecordID& id, Row* old = nullptr) {
    CurrentRecordBuffer = current.data();
    OldRecordBuffer = old != nullptr ? old->data() : nullptr;
    CurrentRecordID = id;
  }
};

// Every record identifier of the index in key order, read with First/Next (forward) or
// Last/Prior (backward).
inline std::vector<TACRRecordID> ScanIndex(TACRBTreeIndex& index, int32_t sessionID, bool forward) {
  std::vector<TACRRecordID> ids;
  TACRKeyPath path;
  bool more = forward ? index.First(sessionID, path) : index.Last(sessionID, path);
  while (more) {
    ids.push_back(index.RecordIDAt(sessionID, path));
    more = forward ? index.Next(sessionID, path) : index.Prior(sessionID, path);
  }
  return ids;
}

}  // namespace acr::test
