#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisvel {

// What a provider accepts in place of its mailbox password.
enum class SignIn {
    Password,    // the account's own password
    AppPassword, // a password made in the account's settings for one mail program
    OAuth2,      // a token from the provider's sign-in page
};

// One section of the provider table (data/providers.conf): the facts Brisvel keeps about a mail
// provider, with the day and the page they were checked against.
struct Provider {
    std::string id;                   // the section's name
    std::string name;                 // as a person knows it
    std::vector<std::string> domains; // ASCII, lower case
    std::vector<std::string> servers; // "imaps://host[:port]" or "pop3s://host[:port]", best first
    std::vector<SignIn> signIn;
    std::string hint;       // Russian, one line, for the log when the provider is chosen
    std::string popWarning; // Russian, one line, for the log of a POP3 session; empty for most
    // OAuth2 (set exactly when signIn holds SignIn::OAuth2): the authorization and token
    // endpoints (https://) and the scopes to ask for, separated by blanks.
    std::string oauth2Authorize;
    std::string oauth2Token;
    std::string oauth2Scope;
    std::string checked;    // YYYY-MM-DD
    std::string source;     // https://...
};

// The provider table, read once and then only looked up: any thread may look up at once.
class ProviderTable {
public:
    // Reads the table's text; `origin` names it in the errors (a path). Raises ProviderTableError
    // with the origin, the line and the fault: a line that is neither a comment, a section nor
    // "key = value"; a key outside a section, unknown, repeated or empty; a section missing a
    // required key or repeated; a domain that is not lower-case ASCII or belongs to two sections;
    // a server that is not "imaps://host" or "pop3s://host", with ":port" (1 to 65535) or
    // without; an unknown sign-in; OAuth2 endpoints that are not https:// addresses, or that are
    // missing from a row whose sign-in lists oauth2 or given in one that does not; a date that is
    // not YYYY-MM-DD; a source that is not an https:// address; text that is not UTF-8; more
    // than 1 MiB.
    static ProviderTable Parse(std::string_view text, const std::string& origin);
    // Reads the file at `path` (at most 1 MiB) and parses it. Raises ProviderTableError when the
    // file cannot be read, with the system's reason, or when Parse does.
    static ProviderTable Load(const std::string& path);

    // The provider serving a domain; ASCII letters compare without case, any other byte as it is
    // (an internationalized domain matches only as sent); one final dot is allowed. Null when
    // the table does not know it.
    const Provider* ProviderForDomain(std::string_view domain) const;
    // The provider of the domain after the last "@" of an address; null without "@" or when the
    // table does not know the domain.
    const Provider* ProviderForAddress(std::string_view address) const;
    // The provider one of whose servers has this host name (letters compared as in
    // ProviderForDomain), so that a typed server or one an SRV record names finds its row.
    const Provider* ProviderForServerHost(std::string_view host) const;

    const std::vector<Provider>& Providers() const { return providers_; }

private:
    std::vector<Provider> providers_;
};

// The host of a table's server string: "imaps://imap.gmail.com" and "imaps://imap.gmail.com:993"
// give "imap.gmail.com".
std::string ServerHost(std::string_view server);

// The first POP3 server of a provider (what the POP3 session can use), empty when it has none.
std::string PopServer(const Provider& provider);

// Where the table is installed for a program at `executable`: the same way from the program's
// folder as from the install's bin to its share folder ("/usr/bin/brisvel" gives
// "/usr/share/brisvel/providers.conf"), so that a package for /usr, an install under ~/.local and
// a build tree (which copies the table to build/share/brisvel) each find their own.
std::string ProviderTablePathBeside(const std::string& executable);
// The table beside the running program (/proc/self/exe); empty when that cannot be read.
std::string InstalledProviderTablePath();

} // namespace brisvel
