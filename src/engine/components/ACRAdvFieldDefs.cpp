/*
 * Keeps the lists of column and foreign-key definitions and finds, adds and copies them. Each
 * definition is a heap object of its own, owned by its list, so a pointer handed out survives
 * later additions but ends when that definition is deleted or the list is cleared or assigned to.
 * Copying a list makes new definitions, so two lists share none.
 */
#include "engine/components/ACRAdvFieldDefs.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/tables/ACRMetaObjectDef.h"

namespace acr {

void TACRAdvFieldDef::Assign(const TACRAdvFieldDef& source) {
  if (&source == this) return;
  Name = source.Name;
  FieldType = source.FieldType;
  Required = source.Required;
  Size = source.Size;
  DefaultValue.Assign(source.DefaultValue);
  MinValue.Assign(source.MinValue);
  MaxValue.Assign(source.MaxValue);
  AutoincIncrement = source.AutoincIncrement;
  AutoincInitialValue = source.AutoincInitialValue;
  AutoincMinValue = source.AutoincMinValue;
  AutoincMaxValue = source.AutoincMaxValue;
  AutoincCycled = source.AutoincCycled;
  BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  BlobCompressionMode = source.BlobCompressionMode;
  BlobBlockSize = source.BlobBlockSize;
}

TACRAdvFieldDef* TACRAdvFieldDefs::AddFieldDef() {
  // The new definition has an empty name and is not checked against the others; with duplicates,
  // lookups return the first.
  items_.push_back(std::make_unique<TACRAdvFieldDef>());
  return items_.back().get();
}

TACRAdvFieldDef* TACRAdvFieldDefs::Find(std::string_view name) const {
  for (const auto& d : items_)
    if (SameName(d->Name, name)) return d.get();
  return nullptr;
}

void TACRAdvFieldDefs::DeleteFieldDef(std::string_view name) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (SameName((*it)->Name, name)) {
      // Erasing invalidates the iterator, so the loop must end here.
      items_.erase(it);
      return;
    }
  RaiseACR(30349, name);
}

bool TACRAdvFieldDefs::HasStringFields() const {
  for (const auto& d : items_)
    if (IsVarcharAdvancedType(d->FieldType)) return true;
  return false;
}

void TACRAdvFieldDefs::Assign(const TACRAdvFieldDefs& source) {
  // Without this check, Clear would empty the source before it is copied.
  if (&source == this) return;
  Clear();
  for (const auto& d : source.items_) AddFieldDef()->Assign(*d);
}

TACRForeignKeyDef* TACRForeignKeyDefs::GetItem(int32_t index) const {
  // Find relies on this: IndexOf gives -1 for an unknown name, which becomes nullptr here.
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

TACRForeignKeyDef* TACRForeignKeyDefs::AddForeignKeyDef() {
  items_.push_back(std::make_unique<TACRForeignKeyDef>());
  return items_.back().get();
}

int32_t TACRForeignKeyDefs::IndexOf(std::string_view name) const {
  // The sought name is converted once, before the loop; each item's name is converted as it is
  // compared.
  std::string upper = UpperCaseName(name);
  for (size_t i = 0; i < items_.size(); ++i)
    if (UpperCaseName(items_[i]->Name) == upper) return static_cast<int32_t>(i);
  return -1;
}

TACRForeignKeyDef* TACRForeignKeyDefs::Find(std::string_view name) const { return GetItem(IndexOf(name)); }

void TACRForeignKeyDefs::Assign(const TACRForeignKeyDefs& source) {
  if (&source == this) return;
  Clear();
  for (const auto& d : source.items_) AddForeignKeyDef()->Assign(*d);
}

}  // namespace acr
