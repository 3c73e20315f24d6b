/*
 * Holds a dataset's index definitions and picks one that serves a given field list. The choice
 * compares the names split out of both ";"-separated lists, in order and ignoring ASCII case.
 * FindIndexForFields runs that search for case-sensitive and then case-insensitive indexes before
 * it raises.
 */
#include "platform/dataset/IndexDefs.h"

#include "platform/dataset/DBConsts.h"
#include "platform/dataset/DBError.h"
#include "platform/dataset/FieldDefs.h"

namespace db {

std::vector<std::string> SplitFieldNames(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view part = list.substr(start, end - start);
    while (!part.empty() && static_cast<unsigned char>(part.front()) <= ' ') part.remove_prefix(1);
    while (!part.empty() && static_cast<unsigned char>(part.back()) <= ' ') part.remove_suffix(1);
    if (!part.empty()) out.emplace_back(part);
    // After the last name end is list.size(), so start passes it and the loop stops. " A ;;B" is
    // cut into " A ", "" and "B", which gives "A" and "B".
    start = end + 1;
  }
  return out;
}

TIndexDef* TIndexDefs::AddIndexDef() {
  items_.push_back(std::make_unique<TIndexDef>());
  return items_.back().get();
}

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, {name});
  TIndexDef* d = AddIndexDef();
  d->Name = name;
  d->Fields = fields;
  d->Options = options;
  return d;
}

int32_t TIndexDefs::IndexOf(std::string_view name) const {
  return IndexOfName(items_, name, [](const TIndexDef& d) -> const std::string& { return d.Name; });
}

TIndexDef* TIndexDefs::Find(std::string_view name) const {
  int32_t i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(SIndexNotFound, {std::string(name)});
  return items_[static_cast<size_t>(i)].get();
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const {
  std::vector<std::string> wanted = SplitFieldNames(fields);
  // An empty list would count as a prefix of any index, so it is answered here.
  if (wanted.empty()) return nullptr;
  TIndexDef* found = nullptr;
  for (const auto& d : items_) {
    if (caseInsensitive != ((d->Options & ixCaseInsensitive) != 0)) continue;
    if (d->Options & ixExpression) continue;
    std::vector<std::string> have = SplitFieldNames(d->Fields);
    // Only leading fields count: "A;B" is served by an index on "a;b;c", but not by one on "B;A"
    // or on "A" alone.
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (size_t i = 0; i < wanted.size() && match; ++i) match = SameText(have[i], wanted[i]);
    if (!match) continue;
    if (d->Options & ixPrimary) return d.get();
    // Remembers the first match but keeps looking, because a matching primary index further on
    // still wins.
    if (found == nullptr) found = d.get();
  }
  return found;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields) const {
  TIndexDef* d = GetIndexForFields(fields, false);
  if (d == nullptr) d = GetIndexForFields(fields, true);
  if (d == nullptr) DatabaseErrorFmt(SNoIndexForFields, {std::string(fields)});
  return d;
}

void TIndexDefs::Clear() { items_.clear(); }

void TIndexDefs::Assign(const TIndexDefs& source) {
  if (&source == this) return;
  Clear();
  for (const auto& d : source.items_) items_.push_back(std::make_unique<TIndexDef>(*d));
}

}  // namespace db
