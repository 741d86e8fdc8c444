/*
 * Loads and saves each sender list as the text of its own section.
 */
#include "app/IniSenderListStore.h"

namespace brisvel {

SenderLists IniSenderListStore::Load() const {
    SenderLists lists;
    lists.blocked.SetText(file_.ReadSectionText(kBlockedSection));
    lists.allowed.SetText(file_.ReadSectionText(kAllowedSection));
    return lists;
}

void IniSenderListStore::Save(const SenderLists& lists) {
    file_.WriteSectionText(kBlockedSection, lists.blocked.Text());
    // If this write raises, the blocked list is already replaced on disk.
    file_.WriteSectionText(kAllowedSection, lists.allowed.Text());
}

} // namespace brisvel
