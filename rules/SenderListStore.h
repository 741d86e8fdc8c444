#pragma once

#include "rules/SenderLists.h"

namespace brisvel {

// Where the block and allow lists are kept between sessions (the settings file, for the
// program). Load gives empty lists for a store that holds none; Save raises brisvel::Exception
// with the reason when it cannot keep them, leaving what was kept before.
class SenderListStore {
public:
    virtual ~SenderListStore() = default;
    virtual SenderLists Load() const = 0;
    virtual void Save(const SenderLists& lists) = 0;
};

} // namespace brisvel
