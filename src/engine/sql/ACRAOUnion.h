// TACRAOUnion: the set operator of UNION, EXCEPT (MINUS) and INTERSECT, with
// or without ALL and CORRESPONDING [BY]. It pairs the columns of its two
// operands, reads the left result and then the right one (UNION), or scans
// the left result and keeps the rows found (INTERSECT) or not found (EXCEPT)
// among the right result's rows. Rows are compared as duplicate removal
// compares them: value for value, NULL equal to NULL. One thread, like the tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/ACRRelationalAlgebra.h"

namespace acr {

class TACRAOUnion : public TACRAO {
 public:
  enum Kinds : uint8_t { ukUnion = 0, ukIntersect = 1, ukExcept = 2 };

  // Pairs the operands' columns: by position, or by name with CORRESPONDING
  // (only the names of `byList` when given; 10337 for an empty list). Raises
  // 10338 when the operands have different column counts (by position),
  // 30044 when a pair's types have no common type, 10339 when no pair is left.
  TACRAOUnion(std::unique_ptr<TACRAO> left, std::unique_ptr<TACRAO> right, uint8_t kind, bool corresponding,
              bool distinct, const std::vector<std::string>* byList);

  // A result column: the paired value of the side being read, in the column's type.
  void GetFieldValue(int32_t fieldNo, TACRVariant& value, bool allowHidden) override;
  bool GetFieldInteger(int32_t, int64_t&, bool&) override { return false; }
  bool GetIntegerFieldPlace(int32_t, TACRIntegerFieldPlace&) override { return false; }
  int64_t RowCountHint() override;

  uint8_t Kind;
  std::vector<int32_t> LeftFieldNos, RightFieldNos;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  int64_t InternalRecordCount() override;
  const TACRFieldPlace* ColumnPlace(size_t i) override;

 private:
  // Where result column `fieldNo` lies in the current row of a side (0 left, 1 right) when
  // that side stores it as an integer of the column's own type; nullptr otherwise.
  const TACRFieldPlace* SidePlace(int32_t side, int32_t fieldNo);
  void ReadPair(TACRAO& side, int32_t fieldNo, int32_t sideFieldNo, TACRVariant& value);
  // Puts the side's current row into `rows` as its current row, with its hash.
  void SetRow(TACRAO& side, const std::vector<int32_t>& fieldNos, TACRRecordComparison& rows);
  void SkipToQualifying();

  bool reading_left_ = true;
  // EXCEPT and INTERSECT: the right side's rows, to look the left side's rows up in.
  std::unique_ptr<TACRRecordComparison> right_rows_;
  TACRVariant scratch_;
  // Per side and result column: 0 not looked up in this run, 1 found in places_, 2 none.
  std::vector<uint8_t> place_state_[2];
  std::vector<TACRFieldPlace> places_[2];
};

}  // namespace acr
