// B-tree keys and positions: the key layout of an index (TACRBTreeKeyRef), a position in the
// tree as one item per level (TACRKeyPath) and the per-session cache of positions.
// A key layout belongs to one index object and is used by one thread at a time; the cache is
// shared by the sessions of that index under the table's serialisation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRTypes.h"
#include "engine/tables/ACRRecordID.h"

namespace acr {

class TACRFieldDefs;
class TACRIndexDef;
class TACRTableData;

// One key column. A key is, per column in order, a null byte (1: NULL) followed by the
// field's MemoryDataSize bytes; Size counts both.
struct TACRBTreeKeyColumn {
  int32_t KeyOffset = 0;
  int32_t MemoryOffset = 0;
  int32_t FieldNo = 0;
  int32_t Size = 0;
  TACRBaseFieldType BaseFieldType = bftUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TACRBTreeKeyRef {
 public:
  // Fills the columns from the index definition and the table's fields (20043 unknown field,
  // 20044 no table, 20045 no field definitions).
  void Build(const TACRIndexDef& indexDef, const TACRTableData* tableData);
  // The same over a table's field definitions, without a table (20045 when there are none).
  void BuildFromFields(const TACRIndexDef& indexDef, const TACRFieldDefs& fields);
  // A zero-filled KeySize block of the engine memory manager.
  TACRMemoryBlock AllocKey() const;
  // Writes the key of a record over the first ColumnCount columns. Every byte of those
  // columns is written: a NULL column's data and the bytes after a string's end are zeros,
  // so nothing stale reaches a page. A missing buffer raises 20082.
  void BuildIndexKey(const void* recordBuffer, void* key) const;
  // -1, 0 or 1 over the first ColumnCount columns; NULL first, descending columns reversed.
  int32_t CompareIndexKeys(const void* key1, const void* key2) const;
  static bool ValuesEqual(const void* value1, const void* value2, int32_t length);

  int32_t KeySize = 0;
  uint16_t ValueSize = sizeof(TACRRecordID);
  int32_t ColumnCount = 0;
  std::vector<TACRBTreeKeyColumn> Columns;
};

// Narrows a key layout to the leading `count` columns (a partial-key search) and restores the
// full count on every way out, also when the search raises.
class TACRKeyColumnScope {
 public:
  TACRKeyColumnScope(TACRBTreeKeyRef& keyRef, int32_t count);
  ~TACRKeyColumnScope() { keyRef_.ColumnCount = saved_; }
  TACRKeyColumnScope(const TACRKeyColumnScope&) = delete;
  TACRKeyColumnScope& operator=(const TACRKeyColumnScope&) = delete;

 private:
  TACRBTreeKeyRef& keyRef_;
  int32_t saved_;
};

inline constexpr int32_t kMaxKeyPathLevels = 32;

struct TACRKeyPathItem {
  int32_t PageNo = -1;
  int32_t EntryNo = 0;
  int32_t EntryCount = 0;
};

// A position in one index: level 0 is the root; a path taken down to a record ends with the
// leaf item whose EntryNo is the record's entry.
class TACRKeyPath {
 public:
  void Clear() { Count = ItemNo = Entered = LeafMoves = 0; }
  // 11660 when ItemNo is outside 0..31 (the tree never grows beyond 32 levels).
  void AddItem(int32_t pageNo, int32_t entryNo, int32_t entryCount);
  void RemoveLast();
  void LevelUp() { --ItemNo; }
  void LevelDown() { ++ItemNo; }
  int32_t CurrentPageNo() const;
  TACRKeyPathItem& Current();
  TACRKeyPathItem& Last();
  bool ContainsPage(int32_t pageNo) const;
  void Assign(const TACRKeyPath& source);
  // -1, 0 or 1 by the first level whose entries differ; paths of different shapes raise
  // 20051 (depth) or 20052 (pages).
  static int32_t Compare(const TACRKeyPath& a, const TACRKeyPath& b);
  // The position in [0, 1) as a fraction of the tree, computed in floating point from the
  // root down, so no depth or fan-out can overflow it.
  double ApproxPosition() const;

  std::array<TACRKeyPathItem, kMaxKeyPathLevels> Items{};
  int32_t Count = 0;
  int32_t ItemNo = 0;
  // Since the path was last placed: the pages its descents entered, and its leaf's moves
  // along the leaf level (forward less backward). A sound tree enters each page at most once
  // and has fewer leaves than pages, so neither passes the page count; a damaged one (a
  // subtree under two parents, leaves linked in a circle) would let them grow without end.
  int64_t Entered = 0;
  int64_t LeafMoves = 0;
};

// One cached path per session, kept with the record it leads to, so that a cursor moving to
// the next record continues from where it stopped.
class TACRKeyPathCache {
 public:
  // A new path: a copy of the cached one when the session's entry is for this record and
  // Reset is false; otherwise empty (and the session's cached path is emptied).
  std::unique_ptr<TACRKeyPath> GetKeyPath(int32_t sessionID, const TACRRecordID& recordID, bool reset);
  // Stores a copy; 11630 for a session that never asked for a path.
  void SetKeyPath(int32_t sessionID, const TACRRecordID& recordID, const TACRKeyPath& path);
  // Frees the session's entry; -1 frees every entry.
  void Clear(int32_t sessionID);
  int32_t EntryCount() const { return static_cast<int32_t>(entries_.size()); }

 private:
  struct Entry {
    int32_t SessionID;
    TACRRecordID RecordID;
    TACRKeyPath Path;
  };
  Entry* Find(int32_t sessionID);
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace acr
