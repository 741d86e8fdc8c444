/*
 * Turns a typed server field into protocol, connection form, host, port and folder, or throws
 * ServerAddressError with a message in Russian. The text is trimmed, a scheme sets the protocol,
 * form and default port, an IMAP folder is cut off, and what remains is split into host and port.
 * That order matters, since each step looks only at what the earlier ones left. An explicit port
 * is applied last and replaces the scheme's default. Host names are not looked up here, and
 * nothing is kept between calls.
 */
#include "pop3/ServerAddress.h"

#include "common/Exceptions.h"
#include "common/TypedFolder.h"

#include <arpa/inet.h>

namespace brisvel {

namespace {

// The casts keep UTF-8 bytes, which are negative where char is signed, from counting as blanks.
std::string Trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Changes ASCII letters only, so the result does not depend on the locale and "POP3S" matches
// "pop3s".
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool IsIpv6(const std::string& text) {
    unsigned char address[16];
    return ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

[[noreturn]] void Refuse(const std::string& message) {
    throw ServerAddressError(message);
}

std::uint16_t ParsePort(const std::string& text) {
    const std::string bad = "Неверный порт «" + text + "»: нужно число от 1 до 65535";
    // The length limit comes before the conversion so that std::stoul cannot overflow. "99999"
    // passes here and fails the range test below, while "00995" gives 995.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        Refuse(bad);
    }
    const unsigned long value = std::stoul(text);
    if (value < 1 || value > 65535) {
        Refuse(bad);
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

ServerAddress ParseServerAddress(const std::string& typed) {
    const std::string text = Trimmed(typed);
    ServerAddress result;
    std::string rest = text;
    bool schemed = false;
    if (const auto at = text.find("://"); at != std::string::npos) {
        const std::string scheme = Lower(text.substr(0, at));
        if (scheme == "pop3s") {
            result.form = ServerForm::ImplicitTls;
            result.port = kImplicitTlsPort;
        } else if (scheme == "pop3") {
            result.form = ServerForm::Plain;
            result.port = kPlainPop3Port;
        } else if (scheme == "imaps") {
            result.protocol = MailProtocol::Imap;
            result.form = ServerForm::ImplicitTls;
            result.port = kImplicitTlsImapPort;
        } else if (scheme == "imap") {
            result.protocol = MailProtocol::Imap;
            result.form = ServerForm::Port;
            result.port = kPlainImapPort;
        } else {
            Refuse("Неизвестная схема «" + text.substr(0, at + 3) +
                   "»: можно pop3s://, pop3://, imaps:// или imap://");
        }
        schemed = true;
        rest = text.substr(at + 3);
        // "pop3s://host/" as copied from a browser-like field.
        if (!rest.empty() && rest.back() == '/') {
            rest.pop_back();
        }
        if (result.protocol == MailProtocol::Imap) {
            result.folder = "INBOX";
            if (const auto slash = rest.find('/'); slash != std::string::npos) {
                try {
                    result.folder = DecodeTypedFolder(rest.substr(slash + 1));
                } catch (const FolderNameError& e) {
                    Refuse(e.Message());
                }
                if (result.folder.empty()) {
                    Refuse("Не указано имя папки после «/» в адресе сервера «" + text + "»");
                }
                // Cutting the folder off keeps a colon in it from being read as a port separator,
                // and its slash from failing the check below.
                rest.erase(slash);
            }
        }
    }
    if (rest.empty()) {
        Refuse("Не указан сервер");
    }
    if (rest.find_first_of("/?#@") != std::string::npos) {
        Refuse("Лишний текст в адресе сервера «" + text +
               "»: нужно имя или адрес сервера и, если надо, порт");
    }

    std::string host;
    std::string port;
    bool hasPort = false;
    if (rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            Refuse("Не закрыта скобка в адресе IPv6 «" + text + "»");
        }
        // For "[::1]:995" close is 4, so the host is "::1" and the port text is "995".
        host = rest.substr(1, close - 1);
        if (!IsIpv6(host)) {
            Refuse("Неверный адрес IPv6 «" + host + "»");
        }
        result.ipv6 = true;
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                Refuse("Лишний текст в адресе сервера «" + text +
                       "»: нужно имя или адрес сервера и, если надо, порт");
            }
            hasPort = true;
            port = after.substr(1);
        }
    } else {
        // One colon separates host and port; two or more can only be a bare IPv6 address. So
        // "mail:110" splits, while "::1:995" is taken whole as an address with no port.
        const auto colon = rest.find(':');
        if (colon == std::string::npos) {
            host = rest;
        } else if (rest.find(':', colon + 1) == std::string::npos) {
            host = rest.substr(0, colon);
            hasPort = true;
            port = rest.substr(colon + 1);
        } else if (IsIpv6(rest)) {
            host = rest;
            result.ipv6 = true;
        } else {
            Refuse("Неверный адрес сервера «" + text + "»: адрес IPv6 с портом пишется так: [адрес]:порт");
        }
        if (host.empty()) {
            Refuse("Не указан сервер");
        }
        for (unsigned char c : host) {
            if (c <= 32 || c == 127 || c == '[' || c == ']' || c == '\\') {
                Refuse("Недопустимый символ в имени сервера «" + host + "»");
            }
        }
    }

    result.host = host;
    if (hasPort) {
        result.port = ParsePort(port);
        if (!schemed) {
            result.form = result.port == kImplicitTlsPort ? ServerForm::ImplicitTls : ServerForm::Port;
        }
    }
    return result;
}

} // namespace brisvel
