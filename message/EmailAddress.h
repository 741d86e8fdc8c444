#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brisvel {

class BaseComponent;

// One e-mail address: a display name and the address proper. Text is the header form.
class EmailAddress {
public:
    std::string address;
    std::string name;

    // Address alone when Name is empty or equals the upper-cased address; otherwise
    // "Name <Address>", the name neither quoted nor escaped.
    std::string Text() const;
    // Parses "Name <Address>", "Address (Name)" or a bare address into the two fields.
    void SetText(std::string_view value);
};

// An ordered collection of addresses, indexed from 0, that creates and destroys its items.
class EmailAddressList {
public:
    explicit EmailAddressList(BaseComponent* owner = nullptr) : owner_(owner) {}
    EmailAddressList(const EmailAddressList&) = delete;
    EmailAddressList& operator=(const EmailAddressList&) = delete;

    BaseComponent* Owner() const { return owner_; }

    // A new empty item at the end; the reference stays valid until the item is removed.
    EmailAddress& Add();
    int Count() const { return static_cast<int>(items_.size()); }
    EmailAddress& Items(int index) { return *items_.at(static_cast<std::size_t>(index)); }
    const EmailAddress& Items(int index) const { return *items_.at(static_cast<std::size_t>(index)); }
    void Clear() { items_.clear(); }

    // Replaces all items by the addresses of a comma-separated text.
    void ParseList(std::string_view text);

private:
    BaseComponent* owner_;
    std::vector<std::unique_ptr<EmailAddress>> items_;
};

// Replaces all lines by the items of a comma-separated text (a comma inside an open double
// quote does not split; items are trimmed, empty ones dropped, quotes kept).
void SplitCommaList(std::vector<std::string>& lines, std::string_view text);

} // namespace brisvel
