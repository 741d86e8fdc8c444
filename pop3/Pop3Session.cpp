/*
 * Carries one POP3 session over a line connection, from login through mailbox requests to the
 * parting. Connect checks the credentials, has a Pop3Road reach the server, then Converse reads
 * the greeting, asks for capabilities, upgrades to TLS where the road allows it, and logs in.
 * Later requests send a command and parse its reply, while batches go through RunCommands, which
 * may write ahead of the replies. Nothing in a reply says which command it answers, except by
 * order, so a multi-line reply has to be read to its end before the next status line is taken. A
 * refusal comes back as a value or an exception, whereas a malformed reply goes to
 * Pop3Reply::Malformed, after which the code counts on not continuing.
 */
#include "pop3/Pop3Session.h"

#include "common/OnUnwind.h"
#include "common/Text.h"
#include "message/MailMessage.h"
#include "net/CommandWindow.h"
#include "net/ConnectionFailure.h"
#include "net/NetExceptions.h"
#include "net/OAuthSasl.h"
#include "pop3/ServerAddress.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string_view>
#include <vector>

namespace brisvel {

namespace {

// The ceiling given to Decimal for message numbers and sizes, and the value a listing's total
// stops at. Comparing a size with kInt64Max minus the total detects an overflow without performing
// the addition that would cause it.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Whether a "-ERR" to USER or PASS refuses the user name or password: no response code, or
// [AUTH]; the codes of a refusal for the moment or of the system (RFC 2449, RFC 3206) do not.
bool RefusesCredentials(std::string_view line) {
    // Steps over the four characters of "-ERR"; the min keeps substr from throwing on a shorter
    // line.
    std::string_view text = line.substr(std::min<std::size_t>(4, line.size()));
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    if (!text.starts_with('[')) {
        return true;
    }
    // For "-ERR [IN-USE] busy" the text is "[IN-USE] busy", the bracket is found at 7 and the code
    // is the 6 characters "IN-USE", so the answer is false. "-ERR no such user" has no bracket and
    // was already answered with true. Without a closing bracket the rest of the line is taken as
    // the code.
    const std::string_view code = text.substr(1, text.find(']') - 1);
    return SameText(code, "AUTH");
}

// Both bounds are needed: bytes are counted without line ends, so a flood of empty lines would
// never reach the byte limit, and a few huge lines would not reach the line limit.
constexpr Pop3Reply::Limits kCapabilityLimits{Pop3Session::kMaxCapabilityLines,
                                              Pop3Session::kMaxCapabilityBytes, TooManyCapabilityLinesMessage,
                                              CapabilitiesTooLargeMessage};
constexpr Pop3Reply::Limits kHeaderLimits{Pop3Session::kMaxHeaderLines, Pop3Session::kMaxHeaderBytes,
                                          TooManyHeaderLinesMessage, HeaderTooLargeMessage};
constexpr Pop3Reply::Limits kTopLimits{Pop3Session::kMaxTopLines, Pop3Session::kMaxTopBytes,
                                       TooManyTopLinesMessage, TopTooLargeMessage};

// Why a connection failed, for the log.
std::string DescribeFailure(const Exception& e) {
    // The order matters: a description of the connection failure wins, then the wording for a
    // reply outside the protocol, and the exception's own message is the last resort.
    if (std::optional<std::string> reason = DescribeConnectionFailure(e)) {
        return *reason;
    }
    if (dynamic_cast<const ProtocolReplyError*>(&e) != nullptr) {
        return "Сервер ответил не по протоколу POP3: " + e.Message();
    }
    return e.Message();
}

} // namespace

Pop3Session::Pop3Session(BaseComponent* owner) : BaseComponent(owner) {}

void Pop3Session::CheckArgument(std::string_view argument) {
    // The length 3 is spelled out because a string_view made from the bare literal would end at
    // the NUL and leave it out of the search.
    if (argument.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        throw UnsafeArgumentError();
    }
}

void Pop3Session::Connect() {
    if (Connected()) {
        throw AlreadyConnectedError();
    }
    // Clears what the previous attempt left, so the getters describe this one even when it fails
    // before reaching the server.
    failureReason_.clear();
    protected_ = false;
    pipelining_ = false;
    uids_ = false;
    tlsOffered_ = false;
    try {
        // Refused before anything reaches the network.
        CheckArgument(userId);
        CheckArgument(password);
        if (oauth2) {
            if (accessToken.empty()) {
                failureReason_ = "Вход через OAuth2 невозможен: нет токена доступа";
                throw TokenRefusedError(failureReason_, {});
            }
            CheckOAuthCredentials(userId, accessToken);
        }
        // A stop may have been requested before Connect; it then ends here, before the lookup
        // starts.
        if (Interrupted()) {
            throw InterruptedError();
        }
        ConnectAsTyped();
        connectDeadline_ = -1;
    } catch (const Exception& e) {
        connectDeadline_ = -1;
        // A failure while the greeting is read leaves Converse's deadline on the connection, so it
        // is taken off here as well.
        connection_.deadline = -1;
        connection_.Close();
        protected_ = false;
        pipelining_ = false;
        // tlsOffered_ is deliberately absent from this reset: a failed upgrade must still tell the
        // caller that the server listed STLS.
        uids_ = false;
        // Whatever a stop request broke on its way out, the stop is the reason.
        if (Interrupted()) {
            failureReason_ = InterruptedError().Message();
            throw InterruptedError();
        }
        // Fail and the refusal paths have already stored a fuller reason; the exception is
        // described only when none of them did.
        if (failureReason_.empty()) {
            failureReason_ = DescribeFailure(e);
        }
        throw;
    }
}

void Pop3Session::UseTransports(std::shared_ptr<TransportFactory> transports) {
    // A null argument becomes the default factory, so transports_ can be dereferenced in
    // ConnectAsTyped without a check.
    transports_ = transports != nullptr ? std::move(transports) : std::make_shared<TransportFactory>();
}

void Pop3Session::ConnectAsTyped() {
    const ServerAddress address = ParseServerAddress(host);
    if (address.protocol != MailProtocol::Pop3) {
        throw ServerAddressError("Адрес «" + Trim(host) + "» ведёт к серверу IMAP, а не POP3");
    }
    // One deadline for the lookup, the TCP connection, the TLS handshake and the greeting.
    connectDeadline_ = connectTimeoutMs < 0 ? -1 : NowMs() + connectTimeoutMs;
    Pop3Road::Settings settings;
    settings.plainPort = port;
    settings.implicitTlsPort = implicitTlsPort;
    settings.implicitTlsProbeMs = implicitTlsProbeMs;
    // The session has no write limit of its own, so readTimeoutMs bounds waits in both directions.
    settings.writeTimeoutMs = readTimeoutMs;
    settings.lookup = lookup;
    // The road has to outlive the conversation: a later STLS handshake uses the host and deadline
    // it remembers from Open.
    Pop3Road road(connection_, *transports_, [this](const std::string& text) { Notice(text); });
    const Pop3Road::Conversation conversation = road.Open(address, settings, connectDeadline_);
    // Implicit TLS is set up before the conversation.
    protected_ = road.Protected();
    Converse(road, address.host, conversation);
}

void Pop3Session::Converse(Pop3Road& road, const std::string& serverHost, Pop3Road::Conversation conversation) {
    const bool capabilities = conversation != Pop3Road::Conversation::Classic;
    const bool upgrade = conversation == Pop3Road::Conversation::MayUpgrade;
    // Implicit TLS counts as an offer at once; on a plaintext road the flag stays false until STLS
    // is seen in the capabilities.
    tlsOffered_ = protected_;
    connection_.readTimeoutMs = readTimeoutMs;
    connection_.deadline = connectDeadline_;
    const Pop3Reply greeting = Pop3Reply::Read(connection_);
    // From here each reply is bounded by readTimeoutMs alone. The connect deadline still applies
    // to an STLS handshake, through the road.
    connection_.deadline = -1;
    if (!greeting.ok) {
        failureReason_ = "Сервер отказал в обслуживании: " + greeting.line.substr(0, kMaxErrorText);
        RefuseLogin(greeting.line);
    }
    std::vector<std::string> names;
    std::vector<std::string> sasl;
    if (capabilities) {
        names = Capabilities(&sasl);
        if (upgrade) {
            if (std::find(names.begin(), names.end(), "STLS") != names.end()) {
                // Set before the upgrade is tried, so that it holds even if StartTls throws.
                tlsOffered_ = true;
                StartTls(road);
                // What the server said before TLS is not to be trusted.
                names = Capabilities(&sasl);
            } else if (tlsOfferedBefore) {
                // A refused "CAPA" gives an empty list and so lands here too. Fail throws before
                // LogIn, which is why no credential has gone out.
                Fail("Вход отменён, " + std::string(SentCredential(oauth2)) +
                         " не отправлен: сервер раньше поддерживал шифрование, а теперь "
                         "не предлагает TLS. Возможно, кто-то на пути к серверу убрал его из ответа. Чтобы "
                         "намеренно войти без шифрования, впишите pop3:// перед именем сервера",
                     {});
            } else {
                Notice("Сервер не предлагает TLS: " + std::string(SentCredential(oauth2)) +
                       " передан по сети незашифрованным. "
                       "Чтобы требовать шифрования, укажите сервер как pop3s://" +
                       serverHost);
            }
        }
    }
    // An empty "CAPA" (or a refused one) tells nothing of the mechanisms.
    LogIn(capabilities ? &names : nullptr, capabilities && !names.empty() ? &sasl : nullptr);
}

// A null `capabilities` means "CAPA" was not asked (the Classic conversation): the method returns
// right after the login and both feature flags stay false. An empty list is different, as it leads
// to a second "CAPA".
void Pop3Session::LogIn(const std::vector<std::string>* capabilities, const std::vector<std::string>* sasl) {
    if (oauth2) {
        AuthenticateByToken(sasl);
    } else {
        // "PASS" goes out only after "+OK" to "USER", because RefuseLogin does not return.
        for (const std::string& command : {"USER " + userId, "PASS " + password}) {
            const Pop3Reply reply = Command(command);
            if (!reply.ok) {
                failureReason_ = "Сервер отказал во входе: " + reply.line.substr(0, kMaxErrorText);
                RefuseLogin(reply.line, RefusesCredentials(reply.line));
            }
        }
    }
    if (capabilities == nullptr) {
        return;
    }
    const auto listed = [](const std::vector<std::string>& names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    uids_ = listed(*capabilities, "UIDL");
    // Some servers name their capabilities in full only to a user who has logged in.
    // behaviour: "CAPA" twice.
    pipelining_ = listed(*capabilities, "PIPELINING");
    // When the first answer listed PIPELINING there is no second question, and uids_ rests on that
    // answer alone. Otherwise UIDL may come from either answer, for example from the second after
    // the first was refused.
    if (!pipelining_) {
        const std::vector<std::string> after = Capabilities();
        pipelining_ = listed(after, "PIPELINING");
        uids_ = uids_ || listed(after, "UIDL");
    }
}

void Pop3Session::AuthenticateByToken(const std::vector<std::string>* sasl) {
    // Dereferences `sasl`, so it may be called only behind the null check below.
    const auto listed = [sasl](std::string_view name) {
        return std::find(sasl->begin(), sasl->end(), name) != sasl->end();
    };
    // XOAUTH2 stands when `sasl` is null. With {"PLAIN", "OAUTHBEARER"} the choice moves to
    // OAUTHBEARER; with {"PLAIN"}, or a list left empty by an answer without a SASL line, Fail
    // ends the attempt before "AUTH" is written.
    OAuthMechanism mechanism = OAuthMechanism::XOAuth2;
    if (sasl != nullptr && !listed("XOAUTH2")) {
        if (!listed("OAUTHBEARER")) {
            Fail("Вход отменён, токен не отправлен: сервер не поддерживает вход через OAuth2 (в ответе "
                 "на CAPA нет SASL XOAUTH2 и OAUTHBEARER)",
                 {});
        }
        mechanism = OAuthMechanism::OAuthBearer;
    }
    // A continuation is "+" alone or "+ " and its text; trimmed, the blank may be gone too.
    const auto continuation = [](const std::string& line) { return line == "+" || line.starts_with("+ "); };
    const auto nextLine = [this] { return Pop3Reply::FirstLine(connection_); };
    // Written directly rather than through Command, since the expected answer is a continuation
    // and not a "+OK" or "-ERR" status.
    connection_.WriteLine("AUTH " + std::string(MechanismName(mechanism)));
    std::string line = nextLine();
    // The token is sent only after a continuation. A "-ERR" here refuses the mechanism before the
    // token was seen, so it is not reported as a refused token; even "+OK" is malformed at this
    // point.
    if (!continuation(line)) {
        if (Pop3Reply::HasStatus(line, "-ERR")) {
            failureReason_ = "Сервер отказал во входе: " + line.substr(0, kMaxErrorText);
            RefuseLogin(line);
        }
        Pop3Reply::Malformed(connection_, line);
    }
    std::string response = OAuthInitialResponse(mechanism, userId, accessToken);
    connection_.WriteLine(response);
    // This copy of the response contains the access token, so it is overwritten once written.
    std::fill(response.begin(), response.end(), '\0');
    line = nextLine();
    std::string status;
    if (continuation(line)) {
        // The server's error; the client's answer ends the exchange.
        status = OAuthErrorStatus(line.substr(1));
        connection_.WriteLine(OAuthErrorAnswer(mechanism));
        // The error continuation is not the final verdict: the status line that follows the
        // client's answer still has to be read.
        line = Pop3Reply::Read(connection_).line;
    }
    if (Pop3Reply::HasStatus(line, "+OK")) {
        return;
    }
    if (!Pop3Reply::HasStatus(line, "-ERR")) {
        Pop3Reply::Malformed(connection_, line);
    }
    // Without an error status, a code such as [IN-USE] speaks of the moment and not of the token,
    // so it raises ProtocolReplyError. A status from the server makes it a token refusal whatever
    // the final line's code is.
    if (status.empty() && !RefusesCredentials(line)) {
        failureReason_ = "Сервер отказал во входе: " + line.substr(0, kMaxErrorText);
        RefuseLogin(line);
    }
    failureReason_ = DescribeTokenRefusal(status, line.substr(0, kMaxErrorText));
    // A failure of this goodbye replaces the refusal.
    Disconnect();
    throw TokenRefusedError(line.substr(0, kMaxErrorText), status);
}

std::vector<std::string> Pop3Session::Capabilities(std::vector<std::string>* sasl) {
    std::vector<std::string> names;
    if (sasl != nullptr) {
        // Emptied before the command, so that a refused "CAPA" after STLS cannot leave the
        // mechanisms heard in plaintext.
        sasl->clear();
    }
    if (!Command("CAPA").ok) {
        return names;
    }
    std::size_t bytes = 0;
    std::string line;
    for (std::size_t lines = 1; Pop3Reply::NextLine(connection_, line); ++lines) {
        // Asked before the login, on the plain port too, where anyone on the path can answer.
        bytes += line.size();
        // Checked before the line is stored, which keeps the limits a bound on memory too.
        Pop3Reply::Within(connection_, kCapabilityLimits, lines, bytes);
        const auto words = Pop3Reply::Words(line);
        if (!words.empty()) {
            // Capitals here let callers compare names exactly. "sasl plain XOAuth2" adds "SASL" to
            // the names and gives the mechanisms {"PLAIN", "XOAUTH2"}.
            std::string name = UpperCase(words[0]);
            if (sasl != nullptr && name == "SASL") {
                // If several SASL lines come, the last one replaces the others.
                sasl->clear();
                for (std::size_t i = 1; i < words.size(); ++i) {
                    sasl->push_back(UpperCase(words[i]));
                }
            }
            names.push_back(std::move(name));
        }
    }
    return names;
}

void Pop3Session::StartTls(Pop3Road& road) {
    const Pop3Reply reply = Command("STLS");
    if (!reply.ok) {
        Fail("Сервер отказал в переходе на TLS (STLS)", reply.line);
    }
    // Bytes that came before the handshake did not come through TLS: taking them for a reply
    // after it would let anyone on the path answer for the server.
    if (connection_.PendingBytes() > 0) {
        Fail("Сервер прислал незашифрованные данные после согласия на STLS", {});
    }
    // Raises when the handshake fails, so protected_ becomes true only after it has succeeded.
    road.Secure();
    protected_ = true;
}

void Pop3Session::Notice(const std::string& text) {
    // The callback is optional, and calling an empty std::function would throw
    // std::bad_function_call.
    if (onNotice) {
        onNotice(text);
    }
}

void Pop3Session::Fail(const std::string& reason, const std::string& line) {
    // The reason joins both parts while the exception carries the server's line alone: reason "X"
    // with line "-ERR no" gives "X: -ERR no" and "-ERR no". Being stored before the throw, the
    // reason survives Connect's handler. The close sends no "Quit".
    failureReason_ = line.empty() ? reason : reason + ": " + line.substr(0, kMaxErrorText);
    connection_.Close();
    throw ProtocolReplyError(line.empty() ? reason : line.substr(0, kMaxErrorText));
}

// Callers store failureReason_ first: if the goodbye throws instead, Connect still reports the
// server's refusal.
void Pop3Session::RefuseLogin(const std::string& line, bool credentials) {
    // A failure of this goodbye replaces the refusal.
    Disconnect();
    if (credentials) {
        throw LoginRefusedError(line);
    }
    throw ProtocolReplyError(line);
}

void Pop3Session::Disconnect() {
    // behaviour: Disconnect after a stop request.
    if (Interrupted()) {
        // The transport writes only what needs no wait now; the reading side is shut.
        try {
            if (Connected()) {
                connection_.WriteLine("Quit");
            }
        } catch (const Exception&) {
        }
        connection_.Close();
        return;
    }
    if (!Connected()) {
        throw ConnectionClosedError();
    }
    // A failed write has closed the connection already.
    connection_.WriteLine("Quit");
    connection_.Close();
}

QuitOutcome Pop3Session::Quit(int timeoutMs) {
    QuitOutcome outcome;
    try {
        if (!Connected()) {
            throw ConnectionClosedError();
        }
        // Input nobody asked for means replies and commands no longer pair up: an "+OK" taken
        // for one "DELE" may have been sent for another, whose refusal is still unread.
        if (connection_.InputWaiting()) {
            outcome.text = CommandWindow::DescribeUnreadInput(connection_);
        } else {
            connection_.WriteLine("Quit");
            // Set only after the write returned. A failure while reading then leaves sent true and
            // confirmed false: the server may or may not have committed the deletions.
            outcome.sent = true;
            connection_.readTimeoutMs = timeoutMs;
            const Pop3Reply reply = Pop3Reply::Read(connection_);
            outcome.confirmed = reply.ok;
            outcome.text = reply.line;
        }
    } catch (const NetError& e) {
        outcome.text = e.Message();
    }
    connection_.Close();
    // Undoes the shorter limit set for the goodbye, so that it does not stay on the connection.
    connection_.readTimeoutMs = readTimeoutMs;
    return outcome;
}

Pop3Reply Pop3Session::Command(const std::string& command) {
    // An embedded line end would make the server see two commands and answer twice, putting every
    // later reply one command off. Only the status line is read below; after "+OK" to a multi-line
    // command the caller must read the rest before sending again.
    CheckArgument(command);
    connection_.WriteLine(command);
    return Pop3Reply::Read(connection_);
}

std::string Pop3Session::Require(const std::string& command) {
    Pop3Reply reply = Command(command);
    if (!reply.ok) {
        throw ProtocolReplyError(reply.line);
    }
    // reply.line is a member, which a plain return would copy; hence the explicit move.
    return std::move(reply.line);
}

std::int32_t Pop3Session::CountMessages() {
    const std::string line = Require("STAT");
    // Skips "+OK": "+OK 3 1200" leaves the words "3" and "1200", and the count is 3.
    const auto words = Pop3Reply::Words(std::string_view(line).substr(3));
    const auto count = words.size() >= 2
                           ? Pop3Reply::Decimal(words[0], std::numeric_limits<std::int32_t>::max())
                           : std::nullopt;
    // The test of count comes first because it also proves that words[1] exists. The total size
    // must be a number though it is not used; the int32 ceiling above makes the cast below
    // lossless.
    if (!count || !Pop3Reply::Decimal(words[1], kInt64Max)) {
        Pop3Reply::Malformed(connection_, line);
    }
    return static_cast<std::int32_t>(*count);
}

std::optional<ScanTotals> Pop3Session::ScanListing() {
    if (!Command("LIST").ok) {
        return std::nullopt;
    }
    ScanTotals listing;
    for (std::string line; Pop3Reply::NextLine(connection_, line);) {
        if (Trim(line).empty()) {
            continue;
        }
        const auto words = Pop3Reply::Words(line);
        // The message number only has to be decimal. It is not checked for order or repetition, so
        // a number listed twice counts as two entries.
        const auto size = words.size() >= 2 && Pop3Reply::Decimal(words[0], kInt64Max)
                              ? Pop3Reply::Decimal(words[1], kInt64Max)
                              : std::nullopt;
        if (!size) {
            Pop3Reply::Malformed(connection_, line);
        }
        ++listing.entries;
        // Only a hostile listing gets past the end of the range; the total stays there.
        listing.total = *size > kInt64Max - listing.total ? kInt64Max : listing.total + *size;
    }
    return listing;
}

std::int64_t Pop3Session::MailboxSize() {
    const auto listing = ScanListing();
    // An empty mailbox gives 0, which keeps it apart from the -1 of a refusal.
    return listing ? listing->total : -1;
}

std::optional<std::vector<std::string>> Pop3Session::UniqueIds(std::int64_t last) {
    if (!Command("UIDL").ok) {
        return std::nullopt;
    }
    // Sized by the caller's `last`, with a negative one taken as 0. For last = 3 and the single
    // entry "2 abc" the result is {"", "abc", ""}.
    std::vector<std::string> ids(static_cast<std::size_t>(std::max<std::int64_t>(last, 0)));
    for (std::string line; Pop3Reply::NextLine(connection_, line);) {
        if (Trim(line).empty()) {
            continue;
        }
        const auto words = Pop3Reply::Words(line);
        const auto number = words.size() >= 2 ? Pop3Reply::Decimal(words[0], kInt64Max) : std::nullopt;
        // Words are never empty, so an element that is still empty has not been filled yet; that
        // is how the first id for a repeated number is kept below.
        if (!number || words[1].size() > kMaxUidLength) {
            Pop3Reply::Malformed(connection_, line);
        }
        // Only the numbers asked for are kept, so a server cannot make the list grow.
        if (*number >= 1 && *number <= last && ids[static_cast<std::size_t>(*number - 1)].empty()) {
            ids[static_cast<std::size_t>(*number - 1)] = words[1];
        }
    }
    return ids;
}

std::int64_t Pop3Session::MessageSize(std::int64_t number) {
    return SizeFrom(Command("LIST " + std::to_string(number)), number);
}

std::int64_t Pop3Session::SizeFrom(const Pop3Reply& reply, std::int64_t number) {
    if (!reply.ok) {
        return -1;
    }
    const auto words = Pop3Reply::Words(std::string_view(reply.line).substr(3));
    const auto named = words.size() >= 2 ? Pop3Reply::Decimal(words[0], kInt64Max) : std::nullopt;
    // For message 7, "+OK 7 1200" gives 1200, while "+OK 8 1200" is malformed: an answer about
    // another message means replies and commands have slipped apart.
    const auto size = named && *named == number ? Pop3Reply::Decimal(words[1], kInt64Max) : std::nullopt;
    if (!size) {
        Pop3Reply::Malformed(connection_, reply.line);
    }
    return *size;
}

bool Pop3Session::FetchHeader(std::int64_t number, MailMessage& message) {
    return HeaderFrom(Command("TOP " + std::to_string(number) + " 0"), message);
}

bool Pop3Session::HeaderFrom(const Pop3Reply& reply, MailMessage& message) {
    if (!reply.ok) {
        return false;
    }
    bool inHeader = true;
    bool bodyFollowed = false;
    std::size_t headerBytes = 0;
    std::size_t headerLines = 0;
    for (std::string line; Pop3Reply::NextLine(connection_, line);) {
        // Lines after the header are read only to reach the end of the reply and are not stored,
        // so the header limits do not count them. Blank ones do not make a body: a header followed
        // by two empty lines still counts as header only.
        if (!inHeader) {
            bodyFollowed = bodyFollowed || !line.empty();
            continue;
        }
        if (line.empty()) {
            inHeader = false;
            continue;
        }
        Pop3Reply::Unstuff(line);
        headerBytes += line.size();
        Pop3Reply::Within(connection_, kHeaderLimits, ++headerLines, headerBytes);
        message.rawHeaders.Add(std::move(line));
    }
    try {
        // Runs after the whole reply has been read, so a failure here leaves the connection at the
        // start of the next reply.
        message.ApplyHeaders();
    } catch (const Exception&) {
        // A header that cannot be decoded still makes a row from what was applied before it.
        return false;
    }
    return !bodyFollowed;
}

void Pop3Session::DeleteMessage(std::int64_t number) {
    Require("DELE " + std::to_string(number));
}

void Pop3Session::RunCommands(std::size_t count, const std::function<std::string(std::size_t)>& command,
                              const std::function<bool(std::size_t)>& readReply) {
    // Without pipelining the window is one command deep, so each command waits for the previous
    // reply. With it, commands may already be under way when readReply runs, and readReply must
    // therefore consume its whole reply, body included, on every call.
    CommandWindow window(connection_, pipelining_ ? pipelineDepth : 1,
                         pipelining_ ? CommandWindow::SendBudget(connection_.Descriptor()) : 0);
    window.Run(count, command, readReply);
}

void Pop3Session::FetchHeaders(std::int64_t first, std::int64_t last,
                         const std::function<void(std::int64_t, std::int64_t, const MailMessage&, bool)>& onHeader) {
    ListHeaders(first, last, [&onHeader](const ListedHeader& listed, const MailMessage& message) {
        // The caller's callback has no way to stop the listing, so the answer is constantly true.
        onHeader(listed.number, listed.size, message, listed.headerOk);
        return true;
    });
}

void Pop3Session::ListHeaders(std::int64_t first, std::int64_t last,
                        const std::function<bool(const ListedHeader&, const MailMessage&)>& onHeader) {
    // Must come before the count: for first = 5 and last = 3 the negative difference would turn
    // into an enormous unsigned number.
    if (last < first) {
        return;
    }
    // Two commands per message, even indexes for "LIST" and odd ones for "TOP". With first = 10
    // and last = 12 there are 6, and index 3 is "TOP 11 0", since 3 / 2 = 1.
    const auto count = static_cast<std::size_t>(last - first + 1) * 2;
    MailMessage message;
    // Shared by all calls of the reply handler: the "LIST" reply fills the number and size, the
    // "TOP" reply the rest. This works because replies are handled in command order.
    ListedHeader listed;
    bool going = true;
    RunCommands(
        count,
        [first](std::size_t i) {
            const std::string number = std::to_string(first + static_cast<std::int64_t>(i / 2));
            return i % 2 == 0 ? "LIST " + number : "TOP " + number + " 0";
        },
        [&](std::size_t i) {
            const std::int64_t number = first + static_cast<std::int64_t>(i / 2);
            const Pop3Reply reply = Pop3Reply::Read(connection_);
            if (i % 2 == 0) {
                listed.number = number;
                listed.size = SizeFrom(reply, number);
                return going;
            }
            // HeaderFrom appends, so the previous message's lines have to go first.
            message.Clear();
            listed.headerSent = reply.ok;
            // Called even after the callback has asked to stop, because the header lines of a
            // "TOP" already sent must still be read off the connection.
            listed.headerOk = HeaderFrom(reply, message);
            if (going) {
                // Whatever the callback raises leaves replies in flight: the connection closes.
                const OnUnwind abortOnUnwind([this] { Abort(); });
                going = onHeader(listed, message);
            }
            return going;
        });
}

// behaviour: A refused "DELE" fails the whole batch.
void Pop3Session::DeleteMessages(const std::vector<std::int64_t>& numbers) {
    std::string refusal;
    bool refused = false;
    RunCommands(
        numbers.size(), [&numbers](std::size_t i) { return "DELE " + std::to_string(numbers[i]); },
        [&](std::size_t) {
            Pop3Reply reply = Pop3Reply::Read(connection_);
            // Later refusals are read but do not replace the first, which is the one reported.
            if (!reply.ok && !refused) {
                refused = true;
                refusal = std::move(reply.line);
            }
            return !refused;
        });
    // Thrown after the run and not inside the handler, so the replies to commands already sent
    // have been read and the session stays in step.
    if (refused) {
        throw ProtocolReplyError(refusal);
    }
}

std::string Pop3Session::FetchTop(std::int64_t number, int lines) {
    Require("TOP " + std::to_string(number) + " " + std::to_string(std::max(lines, 0)));
    std::string text;
    std::size_t count = 0;
    for (std::string next; Pop3Reply::NextLine(connection_, next);) {
        Pop3Reply::Unstuff(next);
        // Checked before appending, with 2 for the CR LF: 10 bytes of text and a 5-byte line are
        // tested as 17, the length the text then has. The first line gets no separator, so its
        // check is 2 bytes stricter.
        Pop3Reply::Within(connection_, kTopLimits, ++count, text.size() + next.size() + 2);
        // Tests the line count and not whether the text is empty, since the first line may itself
        // be empty: "" and "b" must give "\r\nb". No line end follows the last line.
        if (count > 1) {
            text += "\r\n";
        }
        text += next;
    }
    return text;
}

} // namespace brisvel
