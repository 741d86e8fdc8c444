#pragma once

#include "app/IniFile.h"

#include <string>
#include <string_view>

namespace brisvel {

// The client a provider knows this program by, for its OAuth2 sign-in. Brisvel ships none of its
// own: a distributor builds one in (the CMake cache variables BRISVEL_OAUTH2_GMAIL_CLIENT_ID,
// BRISVEL_OAUTH2_GMAIL_CLIENT_SECRET and BRISVEL_OAUTH2_OUTLOOK_CLIENT_ID), or a person registers
// their own and writes it into Brisvel.ini, in a section per provider:
//
//   [OAuth2 gmail]
//   client-id = 1234-abc.apps.googleusercontent.com
//   client-secret = GOCSPX-...      ; Google's desktop clients only; not a secret for them
//
// Any thread.
struct OAuthClientId {
    std::string id;     // empty: none known, the sign-in cannot start
    std::string secret; // empty for most
};

// The one built in for a provider (the provider table's section name); empty when none.
OAuthClientId BuiltInClientId(std::string_view provider);
// Brisvel.ini's client id for the provider when its section names one (with the secret beside it,
// or none), else `builtIn`. Never raises: an unreadable file counts as no section.
OAuthClientId ChooseClientId(std::string_view provider, const IniFile& settings,
                             const OAuthClientId& builtIn);
// The section of Brisvel.ini for a provider: "OAuth2 gmail".
std::string ClientIdSection(std::string_view provider);

} // namespace brisvel
