/*
 * Finds the OAuth2 client id for a provider, preferring the one in the settings over the one
 * compiled in.
 */
#include "app/OAuthClientId.h"

#ifndef BRISVEL_OAUTH2_GMAIL_CLIENT_ID
#error "The build names the built-in client ids, empty when there are none"
#endif

namespace brisvel {

OAuthClientId BuiltInClientId(std::string_view provider) {
    if (provider == "gmail") {
        return {BRISVEL_OAUTH2_GMAIL_CLIENT_ID, BRISVEL_OAUTH2_GMAIL_CLIENT_SECRET};
    }
    if (provider == "outlook") {
        return {BRISVEL_OAUTH2_OUTLOOK_CLIENT_ID, ""};
    }
    return {};
}

std::string ClientIdSection(std::string_view provider) {
    return "OAuth2 " + std::string(provider);
}

OAuthClientId ChooseClientId(std::string_view provider, const IniFile& settings,
                             const OAuthClientId& builtIn) {
    const std::string section = ClientIdSection(provider);
    OAuthClientId own{settings.ReadString(section, "client-id", ""),
                      settings.ReadString(section, "client-secret", "")};
    // The id alone decides, and id and secret come from the same source: a section with only a
    // client-secret is passed over, and the built-in pair is returned whole.
    if (own.id.empty()) {
        return builtIn;
    }
    return own;
}

} // namespace brisvel
