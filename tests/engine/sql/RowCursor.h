// Test double: a cursor over rows held as record buffers in a vector, for the
// SQL layer's tests, its benchmark and the sqlexpr tool. MoveTo copies a row
// into the cursor's current record buffer, as a real cursor's read would.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "../cursorbase/StubCursor.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/tables/ACRRecordBuffer.h"

namespace acr::test {

struct Column {
  std::string Name;
  TACRAdvancedFieldType Type;
  int32_t Size = 0;
};

class RowCursor : public StubCursor {
 public:
  explicit RowCursor(const std::vector<Column>& columns, std::string tableName = "T") {
    TableName = std::move(tableName);
    for (int32_t i = 0; i < static_cast<int32_t>(columns.size()); ++i) {
      TACRFieldDef* f = TableFieldDefs.AddDef();
      f->Name = columns[i].Name;
      f->ObjectID = 100 + i;
      f->SetFieldType(columns[i].Type, columns[i].Size);
    }
    TableFieldDefs.CalcRecordLayout();
    for (int32_t i = 0; i < TableFieldDefs.GetCount(); ++i) {
      TACRFieldDef* f = FieldDefs.AddDef();
      f->Assign(*TableFieldDefs.GetItem(i));
      f->FieldNo = i;
    }
    RecordSize = GetRecordSize(TableFieldDefs);
    current_ = AllocRecordBuffer();
    CurrentRecordBuffer = current_;
    for (int32_t i = 0; i < TableFieldDefs.GetCount(); ++i) SetFieldNull(i, current_, true);
  }
  ~RowCursor() override {
    for (void*& r : Rows) FreeRecordBuffer(r);
    FreeRecordBuffer(current_);
  }

  // A new row with every field NULL.
  void* AddRow() {
    void* row = AllocRecordBuffer();
    for (int32_t i = 0; i < TableFieldDefs.GetCount(); ++i) SetFieldNull(i, row, true);
    Rows.push_back(row);
    return row;
  }
  void Set(void* row, const std::string& field, const TACRVariant& value) {
    const int32_t i = TableFieldDefs.FindByName(field);
    if (i < 0) throw std::invalid_argument("no field " + field);
    SetFieldFromVariant(i, value, row, true);
  }
  void MoveTo(size_t i) { std::memcpy(current_, Rows.at(i), static_cast<size_t>(RecordSize)); }

  std::vector<void*> Rows;

 private:
  void* current_ = nullptr;
};

}  // namespace acr::test
