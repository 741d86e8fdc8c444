/*
 * Picks the server a login connects to and writes the log lines that go with the choice.
 * ChooseServer tries its sources in a fixed order and returns at the first that answers: the typed
 * field, the table's row for the address's domain, the domain's SRV records, then the bare domain.
 * ChoiceNeedsLookup repeats the tests that come before the DNS step without taking it, so the two
 * have to change together. ChoiceNotices works on the finished ServerChoice, whose provider points
 * into the table, so the table must outlive it.
 */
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

// The domain after the address's last "@", without blanks around it or one final dot.
std::string_view AddressDomain(std::string_view address) {
    const std::size_t at = address.rfind('@');
    std::string_view domain =
        at == std::string_view::npos ? std::string_view{} : TrimBlanks(address.substr(at + 1));
    if (!domain.empty() && domain.back() == '.') {
        domain.remove_suffix(1);
    }
    return domain;
}

// Only text is folded, so prefix has to be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool NamesImap(std::string_view server) {
    return StartsWithNoCase(server, "imap://") || StartsWithNoCase(server, "imaps://");
}

// The host of any form of the server field: without scheme, port, folder or IPv6 brackets.
std::string_view FieldHost(std::string_view server) {
    if (const std::size_t scheme = server.find("://"); scheme != std::string_view::npos) {
        server.remove_prefix(scheme + 3);
    }
    // A bracketed IPv6 address holds colons, so it is cut at "]" before the port search:
    // "[::1]:995" has "]" at 4 and gives the 3 characters "::1".
    if (server.starts_with('[')) {
        return server.substr(1, server.find(']') == std::string_view::npos ? std::string_view::npos
                                                                           : server.find(']') - 1);
    }
    return server.substr(0, server.find_first_of(":/"));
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
    const std::string_view domain = AddressDomain(address);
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
                // Each lookup gets what is left of the shared time: of 10000 ms, 4000 spent leaves
                // 6000. The floor of 0 matters, since a negative value means no limit and an
                // expired deadline would otherwise lift it.
                left = static_cast<int>(std::max(0LL, deadline - NowMs()));
            }
            for (const SrvRecord& record : lookup(service.prefix + std::string(domain), left)) {
                // A target of "." says the service is not offered, so the search goes on with the
                // next record and then the next service.
                if (record.target != ".") {
                    return {FieldForm(service, record), ServerSource::Srv,
                            table.ProviderForServerHost(record.target)};
                }
            }
        }
    }
    // Reached also by a domain that is not an ASCII host name, for which no lookup is made.
    return {std::string(domain), ServerSource::Domain, nullptr};
}

bool ChoiceNeedsLookup(std::string_view typedServer, std::string_view address, const ProviderTable& table) {
    const std::string_view domain = AddressDomain(address);
    // An empty domain gives false through IsAsciiHostName, in step with ChooseServer's early
    // return.
    return TrimBlanks(typedServer).empty() && table.ProviderForDomain(domain) == nullptr &&
           IsAsciiHostName(domain);
}

std::vector<std::string> ChoiceNotices(const ServerChoice& choice, std::string_view address,
                                       const ProviderTable& table) {
    std::vector<std::string> notices;
    const bool chosen = choice.source == ServerSource::Provider || choice.source == ServerSource::Srv;
    // The provider is null for an SRV host the table does not list.
    if (chosen && choice.provider != nullptr) {
        notices.push_back(choice.provider->hint);
    }
    if (choice.source == ServerSource::Srv) {
        // Nothing vouches for an unsigned answer: whoever can forge it picks the password's way.
        notices.push_back("Сервер " + choice.server + " назван записью SRV в DNS домена " +
                          std::string(AddressDomain(address)) +
                          "; такой ответ DNS не подписан, и пароль будет отправлен этому серверу.");
    }
    if (choice.source != ServerSource::None && !NamesImap(TrimBlanks(choice.server))) {
        // The host is looked up afresh because choice.provider is null for a typed server or a
        // bare domain, and either can still name a POP3 host of the table.
        const Provider* provider = table.ProviderForServerHost(FieldHost(TrimBlanks(choice.server)));
        if (provider != nullptr && !provider->popWarning.empty()) {
            notices.push_back(provider->popWarning);
        }
    }
    return notices;
}

} // namespace brisvel
