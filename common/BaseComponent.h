#pragma once

#include <string>
#include <vector>

namespace brisvel {

// A component with an owner and a name. The owner destroys the components it owns when it is
// destroyed itself; a component destroyed earlier leaves its owner's list by itself.
class BaseComponent {
public:
    explicit BaseComponent(BaseComponent* owner = nullptr);
    virtual ~BaseComponent();

    BaseComponent(const BaseComponent&) = delete;
    BaseComponent& operator=(const BaseComponent&) = delete;

    BaseComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    int ComponentCount() const { return static_cast<int>(owned_.size()); }

private:
    BaseComponent* owner_;
    std::vector<BaseComponent*> owned_;
    std::string name_;
};

} // namespace brisvel
