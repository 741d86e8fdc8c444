#pragma once

#include "accounts/ProviderTable.h"
#include "net/SrvLookup.h"

#include <string>
#include <string_view>
#include <vector>

namespace brisvel {

// Where a server to connect to came from.
enum class ServerSource {
    None,     // neither a typed server nor a domain in the address: nothing to connect to
    Typed,    // the server field, as typed
    Provider, // the provider table's row for the address's domain
    Srv,      // the domain's SRV records (RFC 6186)
    Domain,   // the address's domain itself, as before there was a table
};

struct ServerChoice {
    // As the server field takes it: "imaps://host", "pop3s://host:port", "host:port", a domain.
    std::string server;
    ServerSource source = ServerSource::None;
    // The table's row for the address's domain, or for the host an SRV record named (a domain of
    // Google Workspace whose records name imap.gmail.com finds Gmail's row); null otherwise, and
    // for a typed server, whose host the caller reads from the field's own forms.
    const Provider* provider = nullptr;
};

// The server for a login: a typed server (after blanks are cut) wins; else the provider table's
// first server for the domain after the address's last "@"; else the first target of the
// domain's SRV records, asked in the order _imaps._tcp, _pop3s._tcp, _imap._tcp, _pop3._tcp (a
// service whose only target is "." is not offered); else the domain itself, which the
// connection tries secure first. A domain that is not an ASCII host name (an internationalized
// one included) is not asked about. The lookups share timeoutMs (negative: no limit), the
// connection's own deadline, and raise what `lookup` raises: SocketError 10060 when the time is
// out, InterruptedError after a stop. Whoever takes an SRV answer takes a server the domain's DNS
// named: unless the answer was signed, it should say so in the log before the password goes
// there. The window's thread must not call this while a lookup can take long.
ServerChoice ChooseServer(std::string_view typedServer, std::string_view address, const ProviderTable& table,
                          const SrvLookup& lookup, int timeoutMs);

// Whether ChooseServer would ask the DNS for this login, so that a caller on the window's thread
// knows when to run it elsewhere: no server typed, and a domain the table does not know.
bool ChoiceNeedsLookup(std::string_view typedServer, std::string_view address, const ProviderTable& table);

// The lines (Russian, one each) the log gets before a session to a chosen server, in this order:
// the provider's hint when the table chose the server or an SRV record named a provider's
// server; for a server from SRV records, that the password goes where an unsigned DNS answer
// pointed; and for a POP3 session (any form of the field but imap:// and imaps://) to a
// provider's server, typed or chosen, the provider's warning about deleting over POP.
std::vector<std::string> ChoiceNotices(const ServerChoice& choice, std::string_view address,
                                       const ProviderTable& table);

} // namespace brisvel
