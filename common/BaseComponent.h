#pragma once

#include <string>
#include <vector>

namespace brisvel {

// A component with an owner and a name. The owner destroys the components it owns when it is
// destroyed itself; a component destroyed earlier leaves its owner's list by itself.
class TBaseComponent {
public:
    explicit TBaseComponent(TBaseComponent* owner = nullptr);
    virtual ~TBaseComponent();

    TBaseComponent(const TBaseComponent&) = delete;
    TBaseComponent& operator=(const TBaseComponent&) = delete;

    TBaseComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    int ComponentCount() const { return static_cast<int>(owned_.size()); }

private:
    TBaseComponent* owner_;
    std::vector<TBaseComponent*> owned_;
    std::string name_;
};

} // namespace brisvel
