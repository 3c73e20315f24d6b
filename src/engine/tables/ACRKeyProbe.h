// TACRKeyProbe: the records of one key of a cursor's index after another, read into the
// cursor's current record buffer (a join looks up its inner table this way, one outer row's
// key at a time). The probe keeps its place in the index from one read to the next. It is
// used by the cursor's thread only, and must be reset before the cursor's table closes.
#pragma once

#include <cstdint>

namespace acr {

class TACRIndex;
class TACRTableData;
struct TACRScanPosition;

class TACRKeyProbe {
 public:
  TACRKeyProbe() = default;
  ~TACRKeyProbe() { Reset(); }
  TACRKeyProbe(const TACRKeyProbe&) = delete;
  TACRKeyProbe& operator=(const TACRKeyProbe&) = delete;

  // Gives the place in the index back.
  void Reset();

  // The key: a record buffer of the table's layout whose first KeyFieldCount index columns
  // are set. Not owned.
  const void* Key = nullptr;
  int32_t KeyFieldCount = 1;

 private:
  friend class TACRTableData;
  TACRIndex* index_ = nullptr;
  TACRScanPosition* position_ = nullptr;
};

}  // namespace acr
