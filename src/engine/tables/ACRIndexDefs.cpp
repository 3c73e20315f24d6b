/*
 * Holds index definitions in memory, copies and compares them, moves them to and from a metadata
 * stream, and picks an index that suits a list of fields. A definition owns its column objects, so
 * copying one fills separate columns and shares no pointers. SaveToStream and LoadFromStream must
 * keep the same field order, since the column count read early on drives the loop over the
 * columns. The list class searches its definitions in list order, and its lookups return the first
 * one that fits.
 */
#include "engine/tables/ACRIndexDefs.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRStream.h"
#include "engine/tables/ACRMetaStreamIO.h"

namespace acr {

using namespace metaio;

TACRIndexColumn* TACRIndexDef::GetColumn(int32_t index) const {
  if (index < 0 || index >= GetColumnCount()) throw ERangeError();
  return Columns[index].get();
}

void TACRIndexDef::SetColumnCount(int32_t n) {
  if (n < 0) throw ERangeError();
  while (GetColumnCount() < n) Columns.push_back(std::make_unique<TACRIndexColumn>());
  // Growth was done above with real objects, because resize alone would add null pointers that
  // Assign and the searches dereference. Here it only trims: going from 3 columns to 1 destroys
  // the last two.
  Columns.resize(static_cast<size_t>(n));
}

void TACRIndexDef::Assign(const TACRMetaObjectDef& source) {
  TACRMetaObjectDef::Assign(source);
  const auto* d = dynamic_cast<const TACRIndexDef*>(&source);
  // A source of another kind still hands over its base part; the index fields and columns here
  // then keep their old values.
  if (d == nullptr) return;
  IndexKind = d->IndexKind;
  Unique = d->Unique;
  Primary = d->Primary;
  RootPageNo = d->RootPageNo;
  SetColumnCount(d->GetColumnCount());
  for (int32_t i = 0; i < GetColumnCount(); ++i) *Columns[i] = *d->Columns[i];
}

// Definitions are compared position by position, so the same indexes in a different order count as
// different, as does a changed root page.
bool TACRIndexDefs::SameDefs(const TACRIndexDefs& other) const {
  if (GetCount() != other.GetCount()) return false;
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TACRIndexDef& a = *GetItem(i);
    const TACRIndexDef& b = *other.GetItem(i);
    if (a.Name.str() != b.Name.str() || a.ObjectID != b.ObjectID || a.IndexKind != b.IndexKind ||
        a.Unique != b.Unique || a.Primary != b.Primary || a.RootPageNo != b.RootPageNo ||
        a.GetColumnCount() != b.GetColumnCount())
      return false;
    for (int32_t k = 0; k < a.GetColumnCount(); ++k) {
      const TACRIndexColumn& x = *a.Columns[static_cast<size_t>(k)];
      const TACRIndexColumn& y = *b.Columns[static_cast<size_t>(k)];
      if (x.FieldName.str() != y.FieldName.str() || x.Descending != y.Descending ||
          x.CaseInsensitive != y.CaseInsensitive)
        return false;
    }
  }
  return true;
}

void TACRIndexDef::SaveToStream(TACRStream& s) const {
  TACRMetaObjectDef::SaveToStream(s);
  Put<uint8_t>(s, IndexKind, 10344);
  PutBool(s, Unique, 10345);
  PutBool(s, Primary, 10346);
  Put<int32_t>(s, GetColumnCount(), 10347);
  Put<int32_t>(s, RootPageNo, 10348);
  for (const auto& c : Columns) {
    // The check comes after the header and any earlier columns are written, so a throw here leaves
    // a partial definition in the stream.
    if (c->FieldName.empty()) throw ERangeError();
    PutByteName(s, c->FieldName, 10354, 10355);
    PutBool(s, c->Descending, 10356);
    PutBool(s, c->CaseInsensitive, 10357);
  }
}

void TACRIndexDef::LoadFromStream(TACRStream& s) {
  TACRMetaObjectDef::LoadFromStream(s);
  IndexKind = Get<uint8_t>(s, 10349);
  Unique = GetBool(s, 10350);
  Primary = GetBool(s, 10351);
  int32_t count = Get<int32_t>(s, 10352);
  RootPageNo = Get<int32_t>(s, 10353);
  if (count < 0) RaiseBadStreamItem(s, 10352, count);
  Columns.clear();
  // Columns are created as they are read: a count larger than the stream ends at the first
  // short read.
  for (int32_t i = 0; i < count; ++i) {
    auto c = std::make_unique<TACRIndexColumn>();
    c->FieldName = GetNonEmptyByteName(s, 10358, 10359);
    c->Descending = GetBool(s, 10360);
    c->CaseInsensitive = GetBool(s, 10361);
    Columns.push_back(std::move(c));
  }
}

TACRIndexDef* TACRIndexDefs::InternalAddCreated() { return Add(std::make_unique<TACRIndexDef>()); }

TACRIndexDef* TACRIndexDefs::GetPrimaryIndex() const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetItem(i)->Primary) return GetItem(i);
  return nullptr;
}

namespace {

// Whether an index column satisfies one order or case requirement.
bool Accepts(const std::string& wanted, const char* yes, const char* no, bool flag) {
  // A column is ascending when its flag is false, so "ASC" against a descending column gives false
  // and "DESC" gives true. A string that is neither word, such as an empty one, sets no
  // requirement.
  if (wanted == yes) return !flag;
  if (wanted == no) return flag;
  return true;
}

}  // namespace

int32_t TACRIndexDefs::FindIndexForFields(const std::vector<std::string>* fieldNames,
                                          const std::vector<std::string>* orders,
                                          const std::vector<std::string>* cases) const {
  const struct {
    const void* list;
    int32_t code;
  } nilChecks[] = {{fieldNames, 10389}, {orders, 10390}, {cases, 10391}};
  for (const auto& c : nilChecks)
    if (c.list == nullptr) throw EACRException::CreateFmt(c.code, "Nil pointer occured", {});
  const char* lengths = "Error - different lists length. L1 = %d, L2 = %d";
  auto n = static_cast<int32_t>(fieldNames->size());
  if (static_cast<int32_t>(orders->size()) != n)
    throw EACRException::CreateFmt(10276, lengths, {fieldNames->size(), orders->size()});
  if (static_cast<int32_t>(cases->size()) != n)
    throw EACRException::CreateFmt(10277, lengths, {fieldNames->size(), cases->size()});
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TACRIndexDef* def = GetItem(i);
    // Only the leading columns are matched, in the order asked: a request for A, B fits an index
    // on A, B, C but not one on B, A. With n = 0 the first index matches.
    if (def->GetColumnCount() < n) continue;
    bool match = true;
    for (int32_t j = 0; j < n && match; ++j) {
      const TACRIndexColumn* col = def->Columns[j].get();
      match = SameName(col->FieldName.str(), (*fieldNames)[j]) &&
              Accepts((*orders)[j], "ASC", "DESC", col->Descending) &&
              Accepts((*cases)[j], "CASE", "NO_CASE", col->CaseInsensitive);
    }
    // The result is the index's object ID, not its position in the list; -1 below means none fits.
    if (match) return def->ObjectID;
  }
  return -1;
}

}  // namespace acr
