#include "BaseComponent.h"

#include <algorithm>

namespace brisvel {

BaseComponent::BaseComponent(BaseComponent* owner) : owner_(owner) {
    if (owner_ != nullptr) {
        owner_->owned_.push_back(this);
    }
}

BaseComponent::~BaseComponent() {
    // Newest first, as they were created on top of each other.
    while (!owned_.empty()) {
        BaseComponent* child = owned_.back();
        owned_.pop_back();
        child->owner_ = nullptr;
        delete child;
    }
    if (owner_ != nullptr) {
        auto& siblings = owner_->owned_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

} // namespace brisvel
