#pragma once

#include "net/NetExceptions.h"

#include <cstdint>
#include <string>

namespace brisvel {

constexpr std::uint16_t kImplicitTlsPort = 995;
constexpr std::uint16_t kPlainPop3Port = 110;

// How the session reaches the server, chosen by what the user typed.
enum class ServerForm {
    // "host": implicit TLS on the session's secure port; when nothing accepts there, its plain
    // port with STLS when offered, else plaintext with a warning.
    Secure,
    // "pop3s://host[:port]", and "host:995": implicit TLS only.
    ImplicitTls,
    // "pop3://host[:port]": plaintext only, no CAPA and no STLS.
    Plain,
    // "host:port": that port, STLS when offered, else plaintext with a warning.
    Port,
};

struct ServerAddress {
    ServerForm form = ServerForm::Secure;
    // A name, or an IPv4 or IPv6 address (without brackets).
    std::string host;
    // The port to use; 0 for ServerForm::Secure, whose two ports belong to the session.
    std::uint16_t port = 0;
    // True when host is an IPv6 address.
    bool ipv6 = false;

    bool operator==(const ServerAddress&) const = default;
};

// Reads the server field as typed (blanks and control characters at its ends are ignored).
// Raises ServerAddressError for an empty host, a bad port, an unknown scheme, a broken IPv6
// address or anything after the host and port.
ServerAddress ParseServerAddress(const std::string& typed);

} // namespace brisvel
