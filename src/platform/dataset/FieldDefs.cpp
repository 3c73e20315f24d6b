/*
 * Keeps a dataset's ordered field definitions, and the name comparison that field, index and
 * parameter lookups share through IndexOfName. Add checks for a duplicate name and then fills an
 * entry from AddFieldDef, which itself checks nothing. The list owns its entries as separate heap
 * objects, so pointers from Add or Find survive later additions but not Clear or Assign.
 */
#include "platform/dataset/FieldDefs.h"

#include "platform/dataset/DBConsts.h"
#include "platform/dataset/DBError.h"

namespace db {

namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

TFieldDef* TFieldDefs::AddFieldDef() {
  items_.push_back(std::make_unique<TFieldDef>());
  // Counted after the push, so the first definition gets 1.
  items_.back()->FieldNo = Count();
  return items_.back().get();
}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType type, int32_t size, bool required) {
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {name});
  TFieldDef* d = AddFieldDef();
  d->Name = name;
  d->DataType = type;
  d->Size = size;
  d->Required = required;
  return d;
}

int32_t TFieldDefs::IndexOf(std::string_view name) const {
  return IndexOfName(items_, name, [](const TFieldDef& d) -> const std::string& { return d.Name; });
}

TFieldDef* TFieldDefs::Find(std::string_view name) const {
  int32_t i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(SFieldNotFound, {std::string(name)});
  return items_[static_cast<size_t>(i)].get();
}

void TFieldDefs::Clear() { items_.clear(); }

void TFieldDefs::Assign(const TFieldDefs& source) {
  if (&source == this) return;
  Clear();
  // Copies the definitions, FieldNo included; this list's own Updated and OnUpdate stay as they
  // were.
  for (const auto& d : source.items_) items_.push_back(std::make_unique<TFieldDef>(*d));
}

}  // namespace db
