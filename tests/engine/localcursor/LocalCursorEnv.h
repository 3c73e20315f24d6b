// Fixture of the session and cursor suites: one connected local session on a database of one
// of the three stores (a disk file in a scratch folder, an in-memory database of its own
// name, the "TEMP" database), a table made through a cursor, and helpers that write and read
// a row's fields. The same cases run over every store through the factory below.
// Threading: one test thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../storage/StorageTestUtil.h"
#include "../tablehelpers/ExpectCode.h"
#include "engine/components/ACRDatabaseDataRegistry.h"
#include "engine/components/ACRLocalBLOBStream.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRDatabaseData.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRRecordReadRequest.h"

namespace acr::test {

enum class StoreKind { Disk, Memory, Temporary };

inline const char* StoreName(StoreKind kind) {
  switch (kind) {
    case StoreKind::Disk: return "Disk";
    case StoreKind::Memory: return "Memory";
    default: return "Temporary";
  }
}

struct FieldSpec {
  const char* Name;
  TACRAdvancedFieldType Type;
  int32_t Size = 0;
};

// Definition collections cannot be copied: the helpers hand them out owned.
inline std::unique_ptr<TACRFieldDefs> Fields(const std::vector<FieldSpec>& specs) {
  auto defs = std::make_unique<TACRFieldDefs>();
  for (const FieldSpec& s : specs) {
    TACRFieldDef* f = defs->AddDef();
    f->Name = s.Name;
    f->SetFieldType(s.Type, s.Size);
  }
  return defs;
}

inline void AddIndex(TACRIndexDefs& defs, const std::string& name, const std::vector<std::string>& columns,
                     bool unique = false) {
  TACRIndexDef* d = defs.AddDef();
  d->Name = name;
  d->Unique = unique;
  d->SetColumnCount(static_cast<int32_t>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) d->GetColumn(static_cast<int32_t>(i))->FieldName = columns[i];
}

// Fills the session's fields for a database of the store. Disk: the file `path`, created.
inline void PrepareSession(TACRLocalSession& s, StoreKind kind, const std::string& path) {
  s.RetryCount = 3;
  s.Delay = 1;
  s.MaxSessionCount = 8;
  s.PageSize = 4096;
  s.ExtentPageCount = 8;
  switch (kind) {
    case StoreKind::Disk:
      s.DatabaseName = "Library";
      s.DatabaseFileName = path;
      break;
    case StoreKind::Memory:
      s.InMemory = true;
      s.DatabaseName = s.DatabaseFileName = path;
      break;
    case StoreKind::Temporary:
      s.Temporary = true;
      s.DatabaseName = s.DatabaseFileName = "TEMP";
      break;
  }
}

// A further session on the disk file `path`, connected, and a cursor of it on `table` with a
// record buffer of its own.
inline void OpenElsewhere(TACRLocalSession& s, TACRLocalCursor& cursor, const std::string& path,
                          const std::string& table) {
  PrepareSession(s, StoreKind::Disk, path);
  s.SetConnected(true);
  cursor.Session = &s;
  cursor.TableName = table;
  cursor.Open();
  cursor.UseOwnRecordBuffer();
}

class StoreEnv {
 public:
  explicit StoreEnv(StoreKind kind) : Kind(kind) {
    static std::atomic<int> serial{0};
    Path = kind == StoreKind::Disk ? Dir.File("cursor.db") : "MEM_CURSOR_" + std::to_string(++serial);
    PrepareSession(Session, kind, Path);
    if (kind == StoreKind::Disk) Session.CreateDatabase();
    Session.SetConnected(true);
  }
  ~StoreEnv() {
    std::shared_ptr<TACRDatabaseData> db = Session.GetDatabaseData();
    Cursors.clear();
    try {
      Session.SetConnected(false);
    } catch (...) {
    }
    if (Kind == StoreKind::Memory && db != nullptr) ReleaseRegisteredDatabaseData(db.get());
  }

  bool Disk() const { return Kind == StoreKind::Disk; }
  bool Temporary() const { return Kind == StoreKind::Temporary; }

  // A closed cursor of the session on table `name` of this store.
  TACRLocalCursor& NewCursor(const std::string& name) {
    Cursors.push_back(std::make_unique<TACRLocalCursor>());
    TACRLocalCursor& c = *Cursors.back();
    c.Session = &Session;
    c.TableName = name;
    c.InMemory = Kind == StoreKind::Memory;
    c.Temporary = Kind == StoreKind::Temporary;
    return c;
  }
  // Creates the table and opens a cursor on it with its own record buffer as current buffer.
  // A temporary table takes a generated name (the cursor's TableName tells it).
  TACRLocalCursor& CreateAndOpen(const std::string& name, const TACRFieldDefs& fields,
                                 const TACRIndexDefs& indexes = TACRIndexDefs(),
                                 const TACRConstraintDefs& constraints = TACRConstraintDefs()) {
    TACRLocalCursor& c = NewCursor(name);
    c.CreateTable(fields, indexes, constraints);
    c.Open();
    c.UseOwnRecordBuffer();
    return c;
  }
  // A second cursor of the session on the same table, opened, with its own buffer.
  TACRLocalCursor& OpenAgain(const TACRLocalCursor& like) {
    TACRLocalCursor& c = NewCursor(like.TableName);
    c.Open();
    c.UseOwnRecordBuffer();
    return c;
  }

  StoreKind Kind;
  ScratchDir Dir;
  std::string Path;
  TACRLocalSession Session;
  std::vector<std::unique_ptr<TACRLocalCursor>> Cursors;
};

// --- Field values of the cursor's current record buffer, by visible field name ---

inline int32_t FieldIndex(TACRCursor& c, const std::string& name) {
  const int32_t i = c.FieldDefs.FindByName(name);
  EXPECT_GE(i, 0) << name;
  return i;
}
inline void SetInt(TACRCursor& c, const std::string& field, int32_t v) {
  TACRVariant value;
  value.SetAsInteger(v);
  c.SetFieldFromVariant(FieldIndex(c, field), value, nullptr, false);
}
inline void SetText(TACRCursor& c, const std::string& field, const std::string& v) {
  TACRVariant value;
  value.SetAsString(v);
  c.SetFieldFromVariant(FieldIndex(c, field), value, nullptr, false);
}
inline void SetNullField(TACRCursor& c, const std::string& field) {
  TACRVariant value;
  c.SetFieldFromVariant(FieldIndex(c, field), value, nullptr, false);
}
inline TACRVariant Get(TACRCursor& c, const std::string& field) {
  TACRVariant value;
  c.GetFieldAsVariant(FieldIndex(c, field), value, c.CurrentRecordBuffer, false);
  return value;
}
inline int32_t GetInt(TACRCursor& c, const std::string& field) { return Get(c, field).GetAsInteger(); }
inline std::string GetText(TACRCursor& c, const std::string& field) { return Get(c, field).GetAsString(); }

// Writes a BLOB field's bytes through a write stream of the cursor (the field's value in
// the current buffer).
inline void SetBlob(TACRCursor& c, const std::string& field, const std::string& bytes, bool newRecord) {
  TACRStream* s = c.OpenBlob(newRecord, FieldIndex(c, field), bomWrite);
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  c.CloseBlob(s);
}
inline std::string ReadStream(TACRStream& s) {
  std::string out(static_cast<size_t>(s.GetSize()), '\0');
  s.SetPosition(0);
  if (!out.empty()) s.Read(out.data(), static_cast<int32_t>(out.size()));
  return out;
}
// A BLOB field's bytes read through a read stream of the cursor.
inline std::string GetBlob(TACRCursor& c, const std::string& field) {
  TACRStream* s = c.OpenBlob(false, FieldIndex(c, field), bomRead);
  std::string bytes = ReadStream(*s);
  c.CloseBlob(s);
  return bytes;
}

// Inserts a row of (ID, Name) and, when the table has it, a memo Note.
inline void InsertRow(TACRLocalCursor& c, int32_t id, const std::string& name, const std::string* note = nullptr) {
  c.InitRecordBuffer(c.CurrentRecordBuffer, true);
  SetInt(c, "ID", id);
  if (!name.empty()) SetText(c, "Name", name);
  if (note != nullptr) SetBlob(c, "Note", *note, true);
  ASSERT_TRUE(c.PostRecord(true)) << c.StatusMessage;
  // The buffer's own BLOB values went into the table: let them go before the next row.
  ReleaseRecordBlobs(c.TableFieldDefs, c.CurrentRecordBuffer);
}

// The IDs read from the first to the last record.
inline std::vector<int32_t> ReadIDs(TACRLocalCursor& c) {
  std::vector<int32_t> ids;
  c.SetBOF();
  while (c.GetRecord(rgmNext) == 0) ids.push_back(GetInt(c, "ID"));
  return ids;
}
inline std::vector<int32_t> ReadIDsBackwards(TACRLocalCursor& c) {
  std::vector<int32_t> ids;
  c.SetEOF();
  while (c.GetRecord(rgmPrior) == 0) ids.push_back(GetInt(c, "ID"));
  return ids;
}

// n bytes of word-like text, different for each seed.
inline std::string Text(size_t n, uint32_t seed) {
  static const char* kWords[] = {"forum ", "reply ", "topic ", "page ", "quote ", "author ", "2026 "};
  std::string s;
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 16) % 7];
  }
  s.resize(n);
  return s;
}

inline std::vector<StoreKind> AllStores() { return {StoreKind::Disk, StoreKind::Memory, StoreKind::Temporary}; }

}  // namespace acr::test
