#include "accounts/ServerChoice.h"

#include "net/SocketLayer.h"

#include <algorithm>

namespace brisvel {

namespace {

// RFC 6186's services, implicit TLS first, with the form the server field takes for each and the
// port that form implies without one.
struct Service {
    const char* prefix;
    const char* scheme;
    std::uint16_t defaultPort;
};
constexpr Service kServices[] = {
    {"_imaps._tcp.", "imaps://", 993},
    {"_pop3s._tcp.", "pop3s://", 995},
    // The plain ports, where the server is to offer STARTTLS or STLS.
    {"_imap._tcp.", "imap://", 143},
    // "host:port" is the field's plain-port road: STLS when "CAPA" lists it.
    {"_pop3._tcp.", "", 0},
};

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') {
        text.remove_suffix(1);
    }
    return text;
}

bool IsAsciiHostName(std::string_view name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.' ||
        name.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

std::string FieldForm(const Service& service, const SrvRecord& record) {
    std::string server = service.scheme + record.target;
    if (service.defaultPort == 0 || record.port != service.defaultPort) {
        server += ':' + std::to_string(record.port);
    }
    return server;
}

} // namespace

ServerChoice ChooseServer(std::string_view typedServer, std::string_view address, const ProviderTable& table,
                          const SrvLookup& lookup, int timeoutMs) {
    const std::string_view typed = TrimBlanks(typedServer);
    if (!typed.empty()) {
        return {std::string(typed), ServerSource::Typed, nullptr};
    }
    const std::size_t at = address.rfind('@');
    std::string_view domain =
        at == std::string_view::npos ? std::string_view{} : TrimBlanks(address.substr(at + 1));
    if (!domain.empty() && domain.back() == '.') {
        domain.remove_suffix(1);
    }
    if (domain.empty()) {
        return {};
    }
    if (const Provider* provider = table.ProviderForDomain(domain)) {
        return {provider->servers.front(), ServerSource::Provider, provider};
    }
    if (IsAsciiHostName(domain)) {
        const long long deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
        for (const Service& service : kServices) {
            int left = -1;
            if (deadline >= 0) {
                left = static_cast<int>(std::max(0LL, deadline - NowMs()));
            }
            for (const SrvRecord& record : lookup(service.prefix + std::string(domain), left)) {
                if (record.target != ".") {
                    return {FieldForm(service, record), ServerSource::Srv,
                            table.ProviderForServerHost(record.target)};
                }
            }
        }
    }
    return {std::string(domain), ServerSource::Domain, nullptr};
}

} // namespace brisvel
