// A table's sequences: one per autoincrement field, shared by every session, while each
// session remembers the last number it took. No lock of its own: the table data serialises
// its use (a sequence's next value changes the shared definition).
#pragma once

#include <cstdint>
#include <string>

#include "engine/tables/ACRSequenceDefs.h"

namespace acr {

class TACRBaseSession;
class TACRTableData;

// A pseudo-random number in 0..65534: the suffix that makes a generated name free.
int32_t RandomNameSuffix();

// "$S_Autoinc$<table>$<field>" ("$S_Linked$..." when not autoincrement); when the
// definitions already hold that name (ignoring case), the base name plus a random number
// in 0..65534 until it is free.
std::string MakeSequenceName(bool isAutoinc, const std::string& fieldName, const std::string& tableName,
                             const TACRSequenceDefs& existing);

class TACRBaseSequenceManager {
 public:
  explicit TACRBaseSequenceManager(TACRTableData* tableData) : TableData(tableData) {}
  virtual ~TACRBaseSequenceManager() = default;
  TACRBaseSequenceManager(const TACRBaseSequenceManager&) = delete;
  TACRBaseSequenceManager& operator=(const TACRBaseSequenceManager&) = delete;

  // 30013 for an unknown ObjectID.
  virtual TACRSequenceDef& GetSequenceDef(int32_t objectID);
  // The sequence's next value (30010 unknown, 30009 overflow), remembered as the session's
  // last value for the sequence (a null session remembers nothing).
  virtual int64_t GetNextValue(TACRBaseSession* session, int32_t objectID);
  // The session's last value (30011 unknown; 30012 when the session took none yet).
  virtual int64_t GetCurrentValue(TACRBaseSession& session, int32_t objectID);

  TACRSequenceDefs SequenceDefs;
  TACRTableData* TableData;
};

}  // namespace acr
