#pragma once

#include "app/IniFile.h"
#include "rules/SenderListStore.h"

namespace brisvel {

// The block and allow lists in the settings file, each in a section of its own ("Blocked
// senders", "Allowed senders"), one entry a line, so that a person can read and edit them there.
class IniSenderListStore : public SenderListStore {
public:
    static constexpr const char* kBlockedSection = "Blocked senders";
    static constexpr const char* kAllowedSection = "Allowed senders";

    explicit IniSenderListStore(IniFile file) : file_(std::move(file)) {}

    SenderLists Load() const override;
    // Both sections, each by the file's atomic write.
    void Save(const SenderLists& lists) override;

private:
    IniFile file_;
};

} // namespace brisvel
