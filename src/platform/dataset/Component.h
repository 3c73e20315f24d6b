// Components: named objects that an owner (a form, a data module, a session)
// keeps in a list, so that a component can find the others of its owner. An
// owner does not free the components it lists: each one leaves the list when
// it goes, and the ones still listed when the owner goes lose their owner.
// One thread at a time (the owner's and its components').
#pragma once

#include <string>
#include <vector>

namespace db {

class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr, std::string name = {});
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // Assigning Name renames quietly; SetName lets the component react.
  std::string Name;
  virtual void SetName(const std::string& newName) { Name = newName; }

  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return components_; }

 private:
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
};

}  // namespace db
