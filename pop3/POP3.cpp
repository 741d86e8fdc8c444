/*
 * Runs a POP3 session over one line connection: it connects in the clear, by TLS or by an STLS
 * upgrade, logs in, then handles one request and its reply at a time. Connect picks the road in
 * ConnectAsTyped, and Converse takes the greeting, capabilities and login. Requests go through
 * Command, which writes a line and reads the status line; after a multi-line reply's "+OK" the
 * caller must read up to the "." line before the next command. A refused mailbox request leaves
 * the connection open, while a malformed reply closes it, because the two sides may be out of
 * step.
 */
#include "pop3/POP3.h"

#include "common/Text.h"
#include "message/MailMessage.h"
#include "pop3/NetExceptions.h"
#include "pop3/ServerAddress.h"
#include "pop3/SocketTransport.h"
#include "pop3/TlsTransport.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

namespace brisvel {

namespace {

// True when the line begins with the status word, in any letter case, followed by its end or a
// blank.
bool HasStatus(std::string_view line, std::string_view status) {
    // The length is tested first, so the index after the status word is valid: "+ok 3" matches
    // "+OK", while "+OKAY" fails on the "A" at index 3.
    return line.size() >= status.size() && SameText(line.substr(0, status.size()), status) &&
           (line.size() == status.size() || line[status.size()] == ' ');
}

// The words of a text separated by blanks.
std::vector<std::string_view> Words(std::string_view text) {
    // The results are views into the text, so the string behind it must outlive them. Runs of
    // blanks give no empty words: " 3  4120" gives "3" and "4120".
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ') {
            ++i;
        }
        if (i > start) {
            words.push_back(text.substr(start, i - start));
        }
    }
    return words;
}

// Decimal digits only, at most `limit`. The integer reader's "$" and "0x" forms and signs are
// not numbers on the POP3 wire.
std::optional<std::int64_t> Decimal(std::string_view text, std::int64_t limit) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Tests before multiplying, so the value cannot overflow. With limit 2147483647 and value
        // 214748364, a digit 7 gives the bound 214748364 and passes; a digit 8 gives 214748363 and
        // is rejected.
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Puts a message of several lines on one log line: "Socket Error # 10060\r\ntext" becomes "Socket
// Error # 10060 text". The "\r" supplies the blank, so a "\n" on its own disappears without one.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\r', ' ');
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

// Why a connection failed, for the log.
std::string DescribeFailure(const Exception& e) {
    if (dynamic_cast<const ETlsError*>(&e) != nullptr ||
        dynamic_cast<const EServerAddressError*>(&e) != nullptr) {
        return e.Message();
    }
    if (const auto* socket = dynamic_cast<const ESocketError*>(&e)) {
        std::string reason;
        switch (socket->ErrorNumber) {
        case SocketErrors::HostNotFound:
        case SocketErrors::TryAgain:
            reason = "Сервер не найден";
            break;
        case SocketErrors::Refused:
            reason = "Сервер отказал в соединении";
            break;
        case SocketErrors::TimedOut:
            reason = "Сервер не ответил вовремя";
            break;
        default:
            reason = "Сбой соединения с сервером";
            break;
        }
        return reason + " (" + OneLine(e.Message()) + ")";
    }
    if (dynamic_cast<const EConnClosedGracefully*>(&e) != nullptr) {
        return "Сервер закрыл соединение (" + e.Message() + ")";
    }
    if (dynamic_cast<const EProtocolReplyError*>(&e) != nullptr) {
        return "Сервер ответил не по протоколу POP3: " + e.Message();
    }
    return e.Message();
}

} // namespace

TPOP3::TPOP3(TBaseComponent* owner) : TBaseComponent(owner) {}

// A line break inside an argument would reach the server as the start of another command. The
// explicit length 3 keeps the NUL in the searched set; without it the literal would end there.
void TPOP3::CheckArgument(std::string_view argument) {
    if (argument.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        throw EUnsafeCommandArgument();
    }
}

void TPOP3::Connect() {
    if (Connected()) {
        throw EAlreadyConnected();
    }
    // Reset after the Connected check, so a second Connect on an open session leaves that
    // session's reason and protection flag as they were.
    failureReason_.clear();
    protected_ = false;
    try {
        // Refused before anything reaches the network.
        CheckArgument(UserId);
        CheckArgument(Password);
        ConnectAsTyped();
    } catch (const Exception& e) {
        // Converse and Fail set a more precise reason before they throw; the general description
        // fills in just when they have not. The original exception still goes on to the caller.
        if (failureReason_.empty()) {
            failureReason_ = DescribeFailure(e);
        }
        connection_.Close();
        protected_ = false;
        throw;
    }
}

void TPOP3::ConnectAsTyped() {
    const ServerAddress address = ParseServerAddress(Host);
    // Swaps the two standard ports for the configured Port and ImplicitTlsPort; another typed
    // number is used as it stands. A standard port typed explicitly is swapped too.
    const auto port = [this](int standard) {
        return standard == kPlainPop3Port ? Port : standard == kImplicitTlsPort ? ImplicitTlsPort : standard;
    };
    // One lookup for every road, so that a missing host is not taken for a silent port.
    const std::string ip = HostToAddress(address.host, ConnectTimeoutMs, Lookup);
    // The two flags of Converse follow from the form: the first asks for CAPA, the second allows
    // the STLS upgrade. Plain uses neither, and a connection already under TLS asks for CAPA
    // without upgrading.
    switch (address.form) {
    case ServerForm::Plain:
        connection_.Attach(
            SocketTransport::Connect(ip, port(address.port), ConnectTimeoutMs, ReadTimeoutMs, Lookup));
        Converse(address.host, false, false);
        return;
    case ServerForm::ImplicitTls:
        connection_.Attach(ImplicitTls(ip, address.host, port(address.port), ConnectTimeoutMs));
        Converse(address.host, true, false);
        return;
    case ServerForm::Port:
        connection_.Attach(
            SocketTransport::Connect(ip, port(address.port), ConnectTimeoutMs, ReadTimeoutMs, Lookup));
        Converse(address.host, true, true);
        return;
    case ServerForm::Secure: {
        // A negative ConnectTimeoutMs is handled apart because min would choose it over the probe
        // limit. Otherwise the shorter wins: a probe of 4000 with a connect limit of 3000 probes
        // for 3000.
        const int probeMs =
            ConnectTimeoutMs < 0 ? ImplicitTlsProbeMs : std::min(ImplicitTlsProbeMs, ConnectTimeoutMs);
        std::unique_ptr<Transport> tls;
        // A TLS failure is let through on purpose: falling back to the plain port after a failed
        // handshake or certificate check would send the password over a weaker road.
        try {
            tls = ImplicitTls(ip, address.host, ImplicitTlsPort, probeMs);
        } catch (const ESocketError&) {
            // Nothing accepted a connection there: the plain port decides.
        }
        if (tls != nullptr) {
            connection_.Attach(std::move(tls));
            Converse(address.host, true, false);
        } else {
            connection_.Attach(SocketTransport::Connect(ip, Port, ConnectTimeoutMs, ReadTimeoutMs, Lookup));
            Converse(address.host, true, true);
        }
        return;
    }
    }
}

// The connect limit covers the TCP connection alone. Handshake applies ConnectTimeoutMs afresh, so
// a short probe does not shorten the handshake once the port has answered.
std::unique_ptr<Transport> TPOP3::ImplicitTls(const std::string& address, const std::string& host, int port,
                                              int connectTimeoutMs) {
    // Only the TCP connection may fail with ESocketError here; from the handshake on, a
    // failure is a TLS failure and ends the attempt.
    auto socket = SocketTransport::Connect(address, port, connectTimeoutMs, ReadTimeoutMs, Lookup);
    return Handshake(socket->Release(), host);
}

// Shared by implicit TLS and STLS. The descriptor belongs to a TlsTransport from the start, and
// the caller attaches the result after the handshake has succeeded.
std::unique_ptr<Transport> TPOP3::Handshake(int descriptor, const std::string& host) {
    auto tls = std::make_unique<TlsTransport>(descriptor);
    tls->SetWriteTimeout(ReadTimeoutMs);
    try {
        tls->Handshake(host, ConnectTimeoutMs);
    } catch (const ESocketError& e) {
        throw ETlsError(TlsFailure::Handshake, "Сервер не завершил установление TLS", OneLine(e.Message()));
    }
    protected_ = true;
    Notice("Соединение защищено (" + tls->ProtocolVersion() + ")");
    return tls;
}

// Expects a freshly attached transport whose greeting is still unread. Returning means that the
// server accepted both USER and PASS; a refusal at any step leaves by exception.
void TPOP3::Converse(const std::string& host, bool capabilities, bool upgrade) {
    connection_.ReadTimeoutMs = ReadTimeoutMs;
    const Reply greeting = ReadReply();
    if (!greeting.ok) {
        // Set before RefuseLogin, whose goodbye may fail and raise a different exception; the log
        // reason then still names the refusal.
        failureReason_ = "Сервер отказал в обслуживании: " + greeting.line.substr(0, kMaxErrorText);
        RefuseLogin(greeting.line);
    }
    if (capabilities) {
        const auto names = Capabilities();
        if (upgrade) {
            // A refused CAPA gives an empty list and so counts as no STLS. The login then goes on
            // over the plain connection after the notice.
            if (std::find(names.begin(), names.end(), "STLS") != names.end()) {
                StartTls(host);
                // What the server said before TLS is not to be trusted.
                Capabilities();
            } else {
                Notice("Сервер не предлагает TLS: пароль передан по сети незашифрованным. "
                       "Чтобы требовать шифрования, укажите сервер как pop3s://" +
                       host);
            }
        }
    }
    // PASS is sent after USER has been accepted, since a refused reply leaves the loop through the
    // exception in RefuseLogin.
    for (const std::string& command : {"USER " + UserId, "PASS " + Password}) {
        const Reply reply = Command(command);
        if (!reply.ok) {
            failureReason_ = "Сервер отказал во входе: " + reply.line.substr(0, kMaxErrorText);
            RefuseLogin(reply.line);
        }
    }
}

// Keeps the first word of each capability line, so "SASL PLAIN" gives "SASL". A refusal is no
// error here, as a server need not know CAPA; the list is then empty.
std::vector<std::string> TPOP3::Capabilities() {
    std::vector<std::string> names;
    if (!Command("CAPA").ok) {
        return names;
    }
    for (;;) {
        const std::string line = connection_.ReadLine();
        if (line == ".") {
            return names;
        }
        const auto words = Words(line);
        if (!words.empty()) {
            std::string name(words[0]);
            for (char& c : name) {
                // Raises ASCII letters without regard to the locale, so that "stls" is found by
                // the exact comparison with "STLS" in Converse.
                if (c >= 'a' && c <= 'z') {
                    c = static_cast<char>(c - 'a' + 'A');
                }
            }
            names.push_back(std::move(name));
        }
    }
}

// The order is fixed: the server's consent, the check for early bytes, then the handshake on the
// same descriptor. The names read before the upgrade are dropped, and Converse asks again under
// TLS.
void TPOP3::StartTls(const std::string& host) {
    const Reply reply = Command("STLS");
    if (!reply.ok) {
        Fail("Сервер отказал в переходе на TLS (STLS)", reply.line);
    }
    // Bytes that came before the handshake did not come through TLS: taking them for a reply
    // after it would let anyone on the path answer for the server.
    if (connection_.PendingBytes() > 0) {
        Fail("Сервер прислал незашифрованные данные после согласия на STLS", {});
    }
    // From here until Attach the connection has no transport. If the handshake throws, the catch
    // in Connect ends the attempt.
    auto plain = connection_.Detach();
    const int descriptor = plain->Release();
    plain.reset();
    connection_.Attach(Handshake(descriptor, host));
}

void TPOP3::Notice(const std::string& text) {
    if (OnNotice) {
        OnNotice(text);
    }
}

// Keeps two texts: failureReason_ gets the reason with the server's line, the exception gets the
// line alone, or the reason when there is no line. Unlike RefuseLogin it closes without sending
// "Quit".
void TPOP3::Fail(const std::string& reason, const std::string& line) {
    failureReason_ = line.empty() ? reason : reason + ": " + line.substr(0, kMaxErrorText);
    connection_.Close();
    throw EProtocolReplyError(line.empty() ? reason : line.substr(0, kMaxErrorText));
}

// Logs in over a transport that is already connected, with no CAPA or STLS and no change to
// failureReason_ or protected_. The arguments are checked before Attach, so a rejected name or
// password leaves nothing attached.
void TPOP3::Connect(std::unique_ptr<Transport> transport) {
    if (Connected()) {
        throw EAlreadyConnected();
    }
    CheckArgument(UserId);
    CheckArgument(Password);
    connection_.Attach(std::move(transport));
    connection_.ReadTimeoutMs = ReadTimeoutMs;
    const Reply greeting = ReadReply();
    if (!greeting.ok) {
        RefuseLogin(greeting.line);
    }
    for (const std::string& command : {"USER " + UserId, "PASS " + Password}) {
        const Reply reply = Command(command);
        if (!reply.ok) {
            RefuseLogin(reply.line);
        }
    }
}

// Does not return: either Disconnect throws or the line after it does. The login loops rely on
// this to stop at a refusal.
void TPOP3::RefuseLogin(const std::string& line) {
    // A failure of this goodbye replaces the refusal.
    Disconnect();
    throw EProtocolReplyError(line);
}

// Does not wait for the answer to "Quit". Where it matters whether the server carried out the
// deletions, Quit reads that answer.
void TPOP3::Disconnect() {
    if (!Connected()) {
        throw EConnClosedGracefully();
    }
    // A failed write has closed the connection already.
    connection_.WriteLine("Quit");
    connection_.Close();
}

// Turns network failures into an outcome instead of raising them. A server removes messages marked
// by DELE when it handles QUIT, so a false outcome means the deletions are not confirmed.
TQuitOutcome TPOP3::Quit(int timeoutMs) {
    TQuitOutcome outcome;
    try {
        if (!Connected()) {
            // Thrown to the catch below, so that a session already closed is reported in the
            // outcome like the other failures.
            throw EConnClosedGracefully();
        }
        connection_.WriteLine("Quit");
        connection_.ReadTimeoutMs = timeoutMs;
        const Reply reply = ReadReply();
        outcome = {reply.ok, reply.line};
    } catch (const ENetException& e) {
        outcome = {false, e.Message()};
    }
    // Also runs after ProtocolError has closed the connection, so Close has to accept a second
    // call. The normal read limit comes back for the next session.
    connection_.Close();
    connection_.ReadTimeoutMs = ReadTimeoutMs;
    return outcome;
}

// Lines that are blank after trimming are skipped before the status line. Since ProtocolError does
// not return, a caller gets a Reply just for "+OK" or "-ERR".
TPOP3::Reply TPOP3::ReadReply() {
    std::string line;
    while (line.empty()) {
        line = Trim(connection_.ReadLine());
    }
    if (HasStatus(line, "+OK")) {
        return {true, std::move(line)};
    }
    if (HasStatus(line, "-ERR")) {
        return {false, std::move(line)};
    }
    ProtocolError(line);
}

// The whole line is checked, which covers whatever the caller joined into it. The preceding reply
// must have been read to its end, or its remains would be taken for this answer.
TPOP3::Reply TPOP3::Command(const std::string& command) {
    CheckArgument(command);
    connection_.WriteLine(command);
    return ReadReply();
}

// For requests where a refusal is an error. The connection stays open, because "-ERR" is a
// complete reply and the next command can follow.
std::string TPOP3::Require(const std::string& command) {
    Reply reply = Command(command);
    if (!reply.ok) {
        throw EProtocolReplyError(reply.line);
    }
    return std::move(reply.line);
}

void TPOP3::ProtocolError(const std::string& line) {
    connection_.Close();
    throw EProtocolReplyError(line.substr(0, kMaxErrorText));
}

std::int32_t TPOP3::CountMessages() {
    const std::string line = Require("STAT");
    // The line begins with "+OK", so dropping three characters is in range. From "+OK 3 4120" the
    // words are "3" and "4120"; they point into the line, which must stay alive.
    const auto words = Words(std::string_view(line).substr(3));
    const auto count =
        words.size() >= 2 ? Decimal(words[0], std::numeric_limits<std::int32_t>::max()) : std::nullopt;
    // A count implies at least two words, so words[1] exists when it is read. The mailbox size is
    // checked for form and then dropped.
    if (!count || !Decimal(words[1], kInt64Max)) {
        ProtocolError(line);
    }
    return static_cast<std::int32_t>(*count);
}

// Nothing is returned for a refused LIST, whereas a malformed entry closes the connection and
// raises. Lines "1 120" and "2 200" add two entries and 320 to the total; words after the size are
// ignored.
std::optional<TScanListing> TPOP3::ScanListing() {
    if (!Command("LIST").ok) {
        return std::nullopt;
    }
    TScanListing listing;
    for (;;) {
        const std::string line = connection_.ReadLine();
        if (line == ".") {
            return listing;
        }
        if (Trim(line).empty()) {
            continue;
        }
        const auto words = Words(line);
        const auto size =
            words.size() >= 2 && Decimal(words[0], kInt64Max) ? Decimal(words[1], kInt64Max) : std::nullopt;
        if (!size) {
            ProtocolError(line);
        }
        ++listing.entries;
        // Only a hostile listing gets past the end of the range; the total stays there.
        listing.total = *size > kInt64Max - listing.total ? kInt64Max : listing.total + *size;
    }
}

// Gives -1 for a refusal; a malformed listing or a lost connection still raises.
std::int64_t TPOP3::MailboxSize() {
    const auto listing = ScanListing();
    return listing ? listing->total : -1;
}

std::int64_t TPOP3::MessageSize(std::int64_t number) {
    const Reply reply = Command("LIST " + std::to_string(number));
    if (!reply.ok) {
        return -1;
    }
    const auto words = Words(std::string_view(reply.line).substr(3));
    const auto named = words.size() >= 2 ? Decimal(words[0], kInt64Max) : std::nullopt;
    // The reply must name the message asked for: after "LIST 2", "+OK 2 200" gives 200, while "+OK
    // 3 200" is a protocol error, as it may answer something else.
    const auto size = named && *named == number ? Decimal(words[1], kInt64Max) : std::nullopt;
    if (!size) {
        ProtocolError(reply.line);
    }
    return *size;
}

// Reads the reply through to its "." line even when body lines follow, so the next command finds
// its own answer. False covers a refusal, body text and a header that cannot be applied, so it
// does not tell them apart.
bool TPOP3::FetchHeader(std::int64_t number, TMailMessage& message) {
    if (!Command("TOP " + std::to_string(number) + " 0").ok) {
        return false;
    }
    bool inHeader = true;
    bool bodyFollowed = false;
    std::size_t headerBytes = 0;
    std::size_t headerLines = 0;
    for (;;) {
        std::string line = connection_.ReadLine();
        // Compared before unstuffing: a ".." line is a line that begins with a dot.
        if (line == ".") {
            break;
        }
        if (!inHeader) {
            // Empty lines after the header do not count as a body; one line with text is enough.
            bodyFollowed = bodyFollowed || !line.empty();
            continue;
        }
        if (line.empty()) {
            inHeader = false;
            continue;
        }
        if (line.size() >= 2 && line[0] == '.' && line[1] == '.') {
            line.erase(0, 1);
        }
        headerBytes += line.size();
        // Both limits are tested before the line is stored, so the line that exceeds one is not
        // added. Closing is needed because the rest of the reply is still unread.
        if (++headerLines > kMaxHeaderLines) {
            connection_.Close();
            throw ELimitExceeded(TooManyHeaderLinesMessage);
        }
        if (headerBytes > kMaxHeaderBytes) {
            connection_.Close();
            throw ELimitExceeded(HeaderTooLargeMessage);
        }
        message.RawHeaders.Add(std::move(line));
    }
    // Applied after the whole reply has been read, so an exception here leaves the connection
    // ready for the next command.
    try {
        message.ApplyHeaders();
    } catch (const Exception&) {
        // A header that cannot be decoded still makes a row from what was applied before it.
        return false;
    }
    return !bodyFollowed;
}

// Marks the message; the server removes it when the session ends with QUIT. A refusal raises and
// leaves the session open.
void TPOP3::DeleteMessage(std::int64_t number) {
    Require("DELE " + std::to_string(number));
}

} // namespace brisvel
