/*
 * Enters a component in its owner's list on construction and cuts the links in both directions on
 * destruction, so that neither side keeps a pointer to a destroyed object.
 */
#include "platform/dataset/Component.h"

#include <algorithm>

namespace db {

TComponent::TComponent(TComponent* owner, std::string name) : Name(std::move(name)), owner_(owner) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  for (TComponent* c : components_) c->owner_ = nullptr;
  if (owner_ != nullptr) {
    auto& list = owner_->components_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

}  // namespace db
