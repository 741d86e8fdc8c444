#pragma once

#include "net/NetExceptions.h"

#include <cstdint>
#include <string>

namespace brisvel {

constexpr std::uint16_t kImplicitTlsPort = 995;
constexpr std::uint16_t kPlainPop3Port = 110;
constexpr std::uint16_t kImplicitTlsImapPort = 993;
constexpr std::uint16_t kPlainImapPort = 143;

// The protocol the server field names: POP3 unless an IMAP scheme is typed.
enum class MailProtocol {
    Pop3,
    Imap,
};

// How the session reaches the server, chosen by what the user typed.
enum class ServerForm {
    // "host": implicit TLS on the session's secure port; when nothing accepts there, its plain
    // port with STLS when offered, else plaintext with a warning.
    Secure,
    // "pop3s://host[:port]", "host:995" and "imaps://host[:port][/folder]": implicit TLS only.
    ImplicitTls,
    // "pop3://host[:port]": plaintext only, no CAPA and no STLS.
    Plain,
    // "host:port" and "imap://host[:port][/folder]": that port, STLS (STARTTLS) when offered,
    // else plaintext with a warning.
    Port,
};

struct ServerAddress {
    MailProtocol protocol = MailProtocol::Pop3;
    ServerForm form = ServerForm::Secure;
    // A name, or an IPv4 or IPv6 address (without brackets).
    std::string host;
    // The port to use; 0 for ServerForm::Secure, whose two ports belong to the session.
    std::uint16_t port = 0;
    // True when host is an IPv6 address.
    bool ipv6 = false;
    // IMAP: the folder to list, as UTF-8 ("INBOX" when none is typed); POP3: empty.
    std::string folder;

    bool operator==(const ServerAddress&) const = default;
};

// Reads the server field as typed (blanks and control characters at its ends are ignored).
// An IMAP form's folder follows the host and port after "/", percent-encoded UTF-8 ("%20" for a
// blank); a single "/" at the very end of the field is ignored. Raises ServerAddressError for an
// empty host, a bad port, an unknown scheme, a broken IPv6 address, a folder that is not
// percent-encoded UTF-8 or holds a line break or NUL, or anything else after the host and port.
// A pure function: any thread.
ServerAddress ParseServerAddress(const std::string& typed);

} // namespace brisvel
