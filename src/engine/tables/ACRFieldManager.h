// A table's field manager: owns the field definitions, streams them in the metadata version
// the store asks for, and fills a new record with default values and autoincrement numbers.
// No lock of its own: the table data serialises its use.
#pragma once

#include "engine/tables/ACRFieldDefs.h"

namespace acr {

class TACRBaseSequenceManager;
class TACRBaseSession;
class TACRStream;
class TACRTableData;

inline constexpr double kDefaultMetadataVersion = 4.97;

class TACRBaseFieldManager {
 public:
  TACRBaseFieldManager(TACRTableData* tableData, TACRBaseSequenceManager* sequenceManager)
      : TableData(tableData), SequenceManager(sequenceManager) {}
  virtual ~TACRBaseFieldManager() = default;
  TACRBaseFieldManager(const TACRBaseFieldManager&) = delete;
  TACRBaseFieldManager& operator=(const TACRBaseFieldManager&) = delete;

  // The definitions in the manager's Version.
  virtual void LoadFromStream(TACRStream& stream);
  virtual void SaveToStream(TACRStream& stream);

  // Default values into their fields (cut to the field's size; a BLOB field's default becomes
  // an in-memory value the buffer owns), then, with applyAutoinc,
  // every autoincrement field's next number; a number the field cannot hold raises 30009
  // like a sequence past its maximum. A number taken is spent whether or not the record is
  // posted.
  void SetDefaultValues(TACRBaseSession* session, void* recordBuffer, bool applyAutoinc);

  TACRFieldDefs FieldDefs;
  TACRTableData* TableData;
  TACRBaseSequenceManager* SequenceManager;
  double Version = kDefaultMetadataVersion;
};

}  // namespace acr
