// Field definitions: the name, type, size and required flag of each column a
// dataset shows, from which its default fields are made.
// Plain data: one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/DBTypes.h"

namespace db {

// Case-insensitive name equality (ASCII letters; other bytes exactly), the
// rule every name lookup of the framework uses.
bool SameText(std::string_view a, std::string_view b);

// Position of the first item (held by pointer) whose `name` is `name`, or -1.
template <class Items, class NameOf>
int32_t IndexOfName(const Items& items, std::string_view name, NameOf nameOf) {
  for (size_t i = 0; i < items.size(); ++i)
    if (SameText(nameOf(*items[i]), name)) return static_cast<int32_t>(i);
  return -1;
}

// The up-to-date flag of a definition list: Update asks the owner (OnUpdate)
// to refresh the list unless it is up to date.
class TUpdatableDefs {
 public:
  bool Updated = false;
  std::function<void()> OnUpdate;
  void Update() {
    if (!Updated && OnUpdate) OnUpdate();
    Updated = true;
  }
};

class TFieldDef {
 public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
  int32_t FieldNo = 0;  // 1-based position
};

class TFieldDefs : public TUpdatableDefs {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TFieldDef& operator[](int32_t i) const { return *items_.at(static_cast<size_t>(i)); }
  TFieldDef* AddFieldDef();
  // Adds a definition; a name already present raises "Duplicate field name".
  TFieldDef* Add(const std::string& name, TFieldType type, int32_t size = 0, bool required = false);
  int32_t IndexOf(std::string_view name) const;
  TFieldDef* Find(std::string_view name) const;  // raises "Field '%s' not found"
  void Clear();
  void Assign(const TFieldDefs& source);

 private:
  std::vector<std::unique_ptr<TFieldDef>> items_;
};

}  // namespace db
