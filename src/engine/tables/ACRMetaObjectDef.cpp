/*
 * Implements named, numbered definitions and the list that owns them, with lookup, reordering,
 * copying and streaming. Loading and assigning both empty the list, then create each element
 * through InternalAddCreated, so the derived list chooses the concrete type and the element's own
 * virtual method fills it. Names match without regard to case throughout.
 */
#include "engine/tables/ACRMetaObjectDef.h"

#include <algorithm>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRStream.h"
#include "engine/tables/ACRMetaStreamIO.h"
#include "platform/Collation.h"

namespace acr {

std::string UpperCaseName(std::string_view name) { return platform::UpperCaseAnsi(name); }

namespace {

// Two ASCII texts that differ other than in the case of ASCII letters: their upper-case forms
// differ in every locale (an ASCII letter's upper case is one character that no other ASCII
// letter has), so no upper-casing is needed to tell them apart.
bool DifferBeyondAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    const auto ascii = [](std::string_view s) {
      return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    return ascii(a) && ascii(b);
  }
  bool differ = false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // The scan goes on after a difference because a later non-ASCII byte still makes the pair
    // undecided.
    if ((x | y) >= 0x80) return false;
    const auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : int{c}; };
    if (x != y && upper(x) != upper(y)) differ = true;
  }
  return differ;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (DifferBeyondAsciiCase(a, b)) return false;
  return UpperCaseName(a) == UpperCaseName(b);
}

void TACRMetaObjectDef::Assign(const TACRMetaObjectDef& source) {
  Name = source.Name;
  ObjectID = source.ObjectID;
}

void TACRMetaObjectDef::LoadFromStream(TACRStream& stream) {
  Name = metaio::GetByteName(stream, 10166, 10167);
  ObjectID = metaio::Get<int32_t>(stream, 10169);
}

void TACRMetaObjectDef::SaveToStream(TACRStream& stream) const {
  metaio::PutByteName(stream, Name, 10164, 10165);
  metaio::Put<int32_t>(stream, ObjectID, 10168);
}

TACRMetaObjectDef* TACRMetaObjectDefs::InternalAddCreated() {
  throw EACRException::CreateFmt(30339, "The method '%s' not overrided in class '%s'",
                                 {"InternalAddCreated", ClassName()});
}

void TACRMetaObjectDefs::LoadFromStream(TACRStream& stream) {
  Clear();
  int32_t count = metaio::Get<int32_t>(stream, 10159);
  if (count < 0) RaiseBadStreamItem(stream, 10159, count);
  // Each definition is read as it is created, so a count larger than the stream
  // ends at the first short read instead of creating empty definitions.
  for (int32_t i = 0; i < count; ++i) InternalAddCreated()->LoadFromStream(stream);
}

void TACRMetaObjectDefs::SaveToStream(TACRStream& stream) const {
  metaio::Put<int32_t>(stream, GetCount(), CountWriteCode());
  for (const auto& def : Items) def->SaveToStream(stream);
}

// The source must be another list, since this one is cleared before the source is read. Each name
// is looked up among those already copied, so a source holding both "Id" and "ID" raises 10424 at
// the second, with the earlier copies left in place.
void TACRMetaObjectDefs::Assign(const TACRMetaObjectDefs& source) {
  Clear();
  for (const auto& def : source.Items) {
    if (FindByName(def->Name.str()) >= 0)
      throw EACRException::CreateFmt(10424, "Duplicate field name %s", {def->Name.str()});
    InternalAddCreated()->Assign(*def);
  }
}

// With three items, 0 to 2 pass, and 3 passes only with allowEnd, as an insert position. An empty
// list has no valid index without it.
void TACRMetaObjectDefs::CheckIndex(int32_t index, bool allowEnd) const {
  if (index < 0 || index > GetCount() - (allowEnd ? 0 : 1)) throw ERangeError();
}

void TACRMetaObjectDefs::Delete(int32_t index) {
  CheckIndex(index, false);
  Items.erase(Items.begin() + index);
}

// newIndex is the position after the move: with A, B, C, Move(0, 2) first leaves B, C and then
// inserts A at 2, giving B, C, A.
void TACRMetaObjectDefs::Move(int32_t curIndex, int32_t newIndex) {
  CheckIndex(curIndex, false);
  CheckIndex(newIndex, false);
  auto def = std::move(Items[curIndex]);
  Items.erase(Items.begin() + curIndex);
  Items.insert(Items.begin() + newIndex, std::move(def));
}

void TACRMetaObjectDefs::Clear() {
  while (!Items.empty()) Delete(0);
}

int32_t TACRMetaObjectDefs::FindByName(std::string_view name) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (SameName(Items[i]->Name.str(), name)) return i;
  return -1;
}

// Returns a position in the list, which Move, Delete and inserts can change, not a lasting handle.
int32_t TACRMetaObjectDefs::FindByObjectID(int32_t id) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (Items[i]->ObjectID == id) return i;
  return -1;
}

void TACRMetaObjectDefs::RaiseBadIndex() { throw ERangeError(); }

// The list takes ownership. The returned pointer survives later growth and moves, because only the
// owning pointers are shifted, and it ends when the definition is deleted.
TACRMetaObjectDef* TACRMetaObjectDefs::AddOwned(std::unique_ptr<TACRMetaObjectDef> def) {
  Items.push_back(std::move(def));
  return Items.back().get();
}

void TACRMetaObjectDefs::InsertOwned(int32_t index, std::unique_ptr<TACRMetaObjectDef> def) {
  CheckIndex(index, true);
  Items.insert(Items.begin() + index, std::move(def));
}

}  // namespace acr
