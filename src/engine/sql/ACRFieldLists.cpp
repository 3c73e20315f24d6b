#include "engine/sql/ACRFieldLists.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/sql/ACRLexer.h"
#include "engine/sql/ACRSQLParams.h"
#include "platform/Collation.h"

namespace acr {

namespace {

// Writes the bytes that identify a value for duplicate search into `out`
// (reusing its storage): type, null flag and the data its hash covers (text up
// to its terminator).
void ValueBytes(const TACRVariant& v, std::string& out) {
  out.assign(1, static_cast<char>(v.DataType()));
  if (v.IsNull()) {
    out += '\1';
    return;
  }
  out += '\0';
  const std::string_view bytes = HashedValueBytes(v);
  const auto len = static_cast<uint32_t>(bytes.size());
  out.append(reinterpret_cast<const char*>(&len), 4);
  out.append(bytes);
}

}  // namespace

TACRRecordComparison::TACRRecordComparison(int32_t fieldCount, int64_t expectedRowCount)
    : field_count_(fieldCount < 0 ? 0 : fieldCount),
      field_hashes_(static_cast<size_t>(field_count_)),
      field_bytes_(static_cast<size_t>(field_count_)) {
  const int64_t step = expectedRowCount < 100 ? 100 : expectedRowCount / 100;
  seen_rows_ =
      std::make_unique<TACRHashArray>(4, static_cast<int32_t>(std::min<int64_t>(step, 1 << 20)), 0, 8);
  row_starts_.push_back(0);
}

void TACRRecordComparison::SetFieldValue(const TACRVariant& value, int32_t index) {
  if (index < 0 || index >= field_count_) RaiseACR(11661, index, field_count_);
  field_hashes_[index] = value.GetHashValue();
  ValueBytes(value, field_bytes_[index]);
}

void TACRRecordComparison::ComputeRowHash() {
  if (field_count_ > 0) row_hash_ = UpdateCRC32(kACRHashSeed, field_hashes_.data(), field_count_ * 4);
}

std::string TACRRecordComparison::CurrentRowBytes() const {
  std::string row;
  for (const auto& f : field_bytes_) row += f;
  return row;
}

bool TACRRecordComparison::IsNewRow() {
  // The row goes to the end of the kept bytes; it stays there only when new.
  const size_t start = kept_.size();
  for (const auto& f : field_bytes_) kept_ += f;
  const std::string_view row(kept_.data() + start, kept_.size() - start);
  const auto index = static_cast<uint32_t>(row_starts_.size() - 1);
  const bool added = seen_rows_->AddDistinct(row_hash_, &index, [&](const void* stored) {
    uint32_t i;
    std::memcpy(&i, stored, 4);
    return std::string_view(kept_.data() + row_starts_[i], row_starts_[i + 1] - row_starts_[i]) == row;
  });
  if (added) {
    row_starts_.push_back(kept_.size());
  } else {
    kept_.resize(start);
  }
  return added;
}

std::vector<std::string> SplitFieldNames(const std::string& text) {
  std::vector<std::string> list;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    size_t a = start, b = end;
    while (a < b && static_cast<unsigned char>(text[a]) <= 32) ++a;
    while (b > a && static_cast<unsigned char>(text[b - 1]) <= 32) --b;
    list.push_back(platform::UpperCaseAnsi(text.substr(a, b - a)));
    start = end + 1;
  }
  return list;
}

void BuildSortSpec(const std::string& fields, const std::string& descFields, const std::string& noCaseFields,
                   std::vector<std::string>& fieldList, std::vector<std::string>& directionList,
                   std::vector<std::string>& caseList) {
  fieldList = SplitFieldNames(fields);
  const auto desc = SplitFieldNames(descFields);
  const auto noCase = SplitFieldNames(noCaseFields);
  auto contains = [](const std::vector<std::string>& list, const std::string& name) {
    for (const auto& s : list)
      if (s == name) return true;
    return false;
  };
  directionList.clear();
  caseList.clear();
  for (const auto& f : fieldList) {
    directionList.push_back(contains(desc, f) ? "DESC" : "ASC");
    caseList.push_back(contains(noCase, f) ? "NO_CASE" : "CASE");
  }
}

void BuildIndexSpec(std::string& fields, std::string& descFields, std::string& noCaseFields,
                    const std::vector<std::string>& caseList, const std::vector<std::string>& directionList,
                    const std::vector<std::string>& fieldList) {
  fields.clear(), descFields.clear(), noCaseFields.clear();
  auto append = [](std::string& list, const std::string& name) {
    if (!list.empty()) list += ';';
    list += name;
  };
  for (size_t i = 0; i < fieldList.size(); ++i) {
    append(fields, fieldList[i]);
    if (i < directionList.size() && directionList[i] == "DESC") append(descFields, fieldList[i]);
    if (i < caseList.size() && caseList[i] == "NO_CASE") append(noCaseFields, fieldList[i]);
  }
}

void CheckSubQueryAlias(const std::string& subQuerySQL, const std::string& alias) {
  if (!subQuerySQL.empty() && alias.empty())
    throw EACRException(
        11655, std::string("Every table in sub-query must have its own alias. Sub-query SQL: ") + "\r\n" +
                   RedactSQLText(subQuerySQL));
}

}  // namespace acr
