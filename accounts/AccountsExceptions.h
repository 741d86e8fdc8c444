#pragma once

#include "common/Exceptions.h"

#include <string>

namespace brisvel {

// The exceptions of the accounts layer (common/Exceptions.h holds the policy).

// The provider table cannot be read, or breaks its format; the message says where and why, in
// Russian, with the file's name and the line.
class ProviderTableError : public Exception {
public:
    using Exception::Exception;
};

} // namespace brisvel
