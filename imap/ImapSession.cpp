/*
 * Runs one IMAP session over a single LineConnection: lookup, TCP, TLS and login, then folder
 * lists, selection, header listing and previews. Open has to succeed first, and List needs a
 * folder from Select. Commands made by builder_ go through Run, which reads responses until the
 * tagged reply arrives and shows tagged and untagged ones to Observe. Observe keeps capabilities_,
 * selection_, uids_ and expunged_ in step with the server, so methods often find their answer
 * there rather than in Run's result. Failures leave as exceptions, and those that end Open also
 * leave a text in failureReason_.
 */
#include "imap/ImapSession.h"

#include "common/OnUnwind.h"
#include "common/Text.h"
#include "imap/FolderName.h"
#include "imap/ImapExceptions.h"
#include "message/MailMessage.h"
#include "net/ConnectionFailure.h"
#include "net/NetExceptions.h"
#include "net/OAuthSasl.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace brisvel {

namespace {

// Closes the connection when the scope is left by an exception; a stop request leaves it open
// for a parting word (the flags a stopped deletion set, LOGOUT), the reader emptied either way.
auto CloseOnFailure(LineConnection& connection, ImapResponseReader& reader, bool keepWhenStopped) noexcept {
    // The lambda holds references, so the connection and the reader must outlive the guard.
    // Whether a stop was requested is asked at unwinding, not when the guard is made, so a stop
    // that arrives in the middle of a command still counts.
    return OnUnwind([&connection, &reader, keepWhenStopped] {
        reader.Reset();
        if (!(keepWhenStopped && connection.Interrupted())) {
            connection.Close();
        }
    });
}

// Turns an absolute deadline into a wait: negative means no limit and gives -1, a deadline already
// passed gives 0 and not a negative number, which would read as no limit. With a deadline of
// 10000, the time 7500 gives 2500 and the time 10400 gives 0. The upper clamp keeps the cast to
// int in range.
int MillisecondsLeft(long long deadline) {
    return deadline < 0 ? -1 : static_cast<int>(std::clamp<long long>(deadline - NowMs(), 0, 1 << 30));
}

bool Listed(const std::vector<std::string>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(), [name](const std::string& n) { return SameText(n, name); });
}

// The outer loop runs over the server's flags, so when a folder carries several known uses, the
// one the server names first wins, whatever the order of the table: "\All \Trash" gives All.
ImapSpecialUse SpecialUseOf(const std::vector<std::string>& flags) {
    static constexpr std::pair<std::string_view, ImapSpecialUse> kUses[] = {
        {"\\Trash", ImapSpecialUse::Trash}, {"\\Junk", ImapSpecialUse::Junk},
        {"\\Sent", ImapSpecialUse::Sent},   {"\\Drafts", ImapSpecialUse::Drafts},
        {"\\All", ImapSpecialUse::All},     {"\\Archive", ImapSpecialUse::Archive},
    };
    for (const std::string& flag : flags) {
        for (const auto& [name, use] : kUses) {
            if (SameText(flag, name)) {
                return use;
            }
        }
    }
    return ImapSpecialUse::None;
}

// Whether a refused login refused the user name or password (RFC 5530): "NO" without a code or
// with AUTHENTICATIONFAILED or EXPIRED; UNAVAILABLE, INUSE and the like are of the moment.
bool RefusesCredentials(const ImapResponse& reply) {
    // BAD is excluded here as well: it complains about the command, which says nothing about the
    // user name or password.
    if (reply.status != ImapStatus::No) {
        return false;
    }
    return !reply.code || reply.code->name == "AUTHENTICATIONFAILED" || reply.code->name == "EXPIRED";
}

// The line a status response stood for, for a refusal's message.
std::string StatusLine(const ImapResponse& response) {
    // A tagged NO with tag "a7", code AUTHENTICATIONFAILED without text and the text "Wrong"
    // becomes "a7 NO [AUTHENTICATIONFAILED] Wrong"; an untagged response starts with "*". The line
    // is put together from the parsed parts, so its spacing may differ from what the server sent.
    std::string line = response.kind == ImapResponseKind::Tagged ? response.tag : "*";
    switch (response.status) {
    case ImapStatus::Ok:
        line += " OK";
        break;
    case ImapStatus::No:
        line += " NO";
        break;
    case ImapStatus::Bad:
        line += " BAD";
        break;
    case ImapStatus::Bye:
        line += " BYE";
        break;
    case ImapStatus::Preauth:
        line += " PREAUTH";
        break;
    case ImapStatus::None:
        break;
    }
    if (response.code) {
        line += " [" + response.code->name + (response.code->text.empty() ? "" : " " + response.code->text) + "]";
    }
    if (!response.text.empty()) {
        line += " " + response.text;
    }
    // The cut is made on the finished line, so the tag, status and code at its front outlast a
    // long server text.
    return line.substr(0, ImapSession::kMaxErrorText);
}

// Why a connection failed, for the log.
std::string DescribeFailure(const Exception& e) {
    // The connection's own description comes first; the protocol error gets its prefix only when
    // there is none.
    if (std::optional<std::string> reason = DescribeConnectionFailure(e)) {
        return *reason;
    }
    if (dynamic_cast<const ImapProtocolError*>(&e) != nullptr) {
        return "Сервер ответил не по протоколу IMAP: " + e.Message();
    }
    return e.Message();
}

const char* const kNoTokenReason = "Вход через OAuth2 невозможен: нет токена доступа";
const char* const kNoMechanismReason =
    "Вход отменён, токен не отправлен: сервер не поддерживает вход через OAuth2 (нет AUTH=XOAUTH2 "
    "и AUTH=OAUTHBEARER)";

} // namespace

// The way to the server as far as the greeting: the lookup, the TCP connection and TLS, implicit
// or after STARTTLS, all before the connect deadline.
class ImapSession::Road {
public:
    explicit Road(ImapSession& session) : session_(session) {}

    // Connects and, with implicit TLS, completes the handshake before the transport is attached,
    // so in that mode no IMAP byte can travel over the plain transport. The Interrupter is handed
    // on because a stop request has to reach a transport the connection does not hold yet.
    void Open() {
        LineConnection& connection = session_.connection_;
        const Addresses found = Resolve();
        auto transport = session_.transports_->Connect(found, session_.port, session_.connectDeadline_,
                                                       session_.readTimeoutMs, &connection.Interrupter());
        if (session_.implicitTls) {
            // From here on every failure is a TLS failure: there is no fallback to plaintext.
            transport = Handshake(std::move(transport));
        }
        connection.Attach(std::move(transport));
    }

    // Swaps the plain transport for the encrypted one after STARTTLS. If the handshake throws, the
    // connection is left with no transport attached, so nothing can go on in plaintext by mistake.
    void Secure() {
        LineConnection& connection = session_.connection_;
        connection.Attach(Handshake(connection.Detach()));
    }

private:
    Addresses Resolve() {
        const std::string& host = session_.host;
        const int leftMs = MillisecondsLeft(session_.connectDeadline_);
        // A dotted or IPv6 address and localhost are resolved on the calling thread; other names
        // go through RunAside below.
        if (SameText(host, "LOCALHOST") || IsDottedAddress(host) || IsIpv6Address(host)) {
            return HostToAddresses(host, leftMs, session_.lookup);
        }
        // The lookup cannot be woken, so nobody waits for it after a stop request or past the
        // deadline; it keeps its own time limit.
        return RunAside([lookup = session_.lookup, host, leftMs] { return lookup(host, leftMs); }, leftMs,
                        [this] { return session_.connection_.Interrupted(); });
    }

    // Takes over the plain transport and returns the encrypted one. The time allowed is what is
    // left of the connect deadline: with a timeout of 15000 ms, 4000 of them spent on lookup and
    // connecting leave the handshake 11000.
    std::unique_ptr<Transport> Handshake(std::unique_ptr<Transport> plain) {
        LineConnection& connection = session_.connection_;
        TransportFactory::Secured tls;
        try {
            tls = session_.transports_->Secure(std::move(plain), session_.host,
                                               MillisecondsLeft(session_.connectDeadline_), session_.readTimeoutMs,
                                               &connection.Interrupter());
        } catch (const SocketError& e) {
            // A stop request breaks the transport under the handshake and shows up as a socket or
            // TLS error, so both handlers ask for it first; otherwise the user's own stop would be
            // reported as a TLS failure.
            if (connection.Interrupted()) {
                throw InterruptedError();
            }
            throw TlsError(TlsFailure::Handshake, "Сервер не завершил установление TLS", OneLine(e.Message()));
        } catch (const TlsError&) {
            if (connection.Interrupted()) {
                throw InterruptedError();
            }
            throw;
        }
        // Set only once the handshake has succeeded. Greet reads it right after an implicit TLS
        // connect, and Open clears it again if a later step fails.
        session_.protected_ = true;
        session_.Notice("Соединение защищено (" + tls.version + ")");
        return std::move(tls.transport);
    }

    ImapSession& session_;
};

ImapSession::ImapSession() : transports_(std::make_shared<TransportFactory>()) {}

ImapSession::~ImapSession() = default;

// Null brings back the default factory, so transports_ is never null and Road can use it
// unchecked.
void ImapSession::UseTransports(std::shared_ptr<TransportFactory> transports) {
    transports_ = transports != nullptr ? std::move(transports) : std::make_shared<TransportFactory>();
}

bool ImapSession::HasCapability(std::string_view name) const {
    return Listed(capabilities_, name);
}

// Brings the session from closed to logged in, or throws with the connection closed and
// failureReason_ filled in. One connect deadline spans lookup, TCP, TLS and greeting.
void ImapSession::Open() {
    // Checked before the fields are cleared, so a second Open leaves the running session's state
    // untouched.
    if (IsOpen()) {
        throw AlreadyConnectedError();
    }
    // Nothing learned from an earlier connection may carry over: capabilities decide how to log
    // in, and UIDs belong to a selection that no longer exists. tlsOffered_ is reset here but not
    // in the failure handler, so after a failed Open it still tells what this attempt found.
    failureReason_.clear();
    protected_ = false;
    tlsOffered_ = false;
    capabilities_.clear();
    folders_.clear();
    selection_.reset();
    uids_.Clear();
    expunged_.clear();
    reader_.Reset();
    builder_ = ImapCommandBuilder();
    try {
        // Refused before anything reaches the network (CR and LF go as a literal).
        for (const std::string* text : {&userId, &password}) {
            if (text->find('\0') != std::string::npos) {
                throw UnsafeArgumentError();
            }
        }
        if (oauth2) {
            if (accessToken.empty()) {
                failureReason_ = kNoTokenReason;
                throw TokenRefusedError(kNoTokenReason, {});
            }
            CheckOAuthCredentials(userId, accessToken);
        }
        if (Interrupted()) {
            throw InterruptedError();
        }
        connectDeadline_ = connectTimeoutMs < 0 ? -1 : NowMs() + connectTimeoutMs;
        connection_.readTimeoutMs = readTimeoutMs;
        Road road(*this);
        road.Open();
        Greet(road);
        connectDeadline_ = -1;
    } catch (const Exception& e) {
        // Both deadlines are lifted before closing; left in place, they would be long past by the
        // time of a later use.
        connectDeadline_ = -1;
        connection_.deadline = -1;
        Close();
        protected_ = false;
        // Whatever a stop request broke on its way out, the stop is the reason.
        if (Interrupted()) {
            failureReason_ = InterruptedError().Message();
            throw InterruptedError();
        }
        // Fail, LogIn and Greet set a more exact reason before they throw; the general description
        // only fills a gap.
        if (failureReason_.empty()) {
            failureReason_ = DescribeFailure(e);
        }
        throw;
    }
}

// Reads the greeting, learns the capabilities, moves to TLS where STARTTLS is used, and logs in
// unless the server says PREAUTH. The order matters: the capabilities decide about STARTTLS, and
// they must be learned again over TLS before LogIn chooses its command.
void ImapSession::Greet(Road& road) {
    // With implicit TLS the handshake is already done here, which counts as TLS offered.
    tlsOffered_ = protected_;
    // The deadline on the connection covers the greeting alone and is lifted afterwards;
    // connectDeadline_ itself stays set, and a STARTTLS handshake later in this method is still
    // measured against it.
    connection_.deadline = connectDeadline_;
    ImapResponse greeting;
    {
        // False: before the greeting there is no session to say goodbye to, so a stop closes the
        // connection too.
        const auto guard = CloseOnFailure(connection_, reader_, false);
        greeting = ReadImapResponse(reader_, connection_);
    }
    connection_.deadline = -1;
    if (greeting.kind != ImapResponseKind::Untagged || greeting.data != ImapData::Status ||
        (greeting.status != ImapStatus::Ok && greeting.status != ImapStatus::Preauth &&
         greeting.status != ImapStatus::Bye)) {
        throw ImapProtocolError("The greeting is not OK, PREAUTH or BYE: " + StatusLine(greeting));
    }
    if (greeting.status == ImapStatus::Bye) {
        failureReason_ = "Сервер отказал в обслуживании: " + StatusLine(greeting);
        throw ProtocolReplyError(StatusLine(greeting));
    }
    // A greeting may carry the capabilities in its code, which saves asking.
    if (greeting.code && greeting.code->name == "CAPABILITY") {
        SetCapabilities(greeting.code->atoms);
    } else {
        AskCapabilities();
    }
    const bool preauth = greeting.status == ImapStatus::Preauth;
    if (!implicitTls && !preauth) {
        if (HasCapability("STARTTLS")) {
            tlsOffered_ = true;
            StartTls(road);
            // What the server said before TLS is not to be trusted.
            AskCapabilities();
        } else if (tlsOfferedBefore) {
            // Fail throws, so LogIn is not reached and the password or token stays unsent.
            Fail("Вход отменён, " + std::string(SentCredential(oauth2)) +
                     " не отправлен: сервер раньше поддерживал шифрование, а теперь "
                     "не предлагает TLS. Возможно, кто-то на пути к серверу убрал его из ответа. Чтобы "
                     "требовать шифрования, укажите сервер как imaps://" +
                     host,
                 {});
        } else if (HasCapability("LOGINDISABLED")) {
            Fail("Вход отменён, " + std::string(SentCredential(oauth2)) +
                     " не отправлен: сервер не предлагает TLS и не принимает вход без "
                     "шифрования (LOGINDISABLED)",
                 {});
        } else {
            Notice("Сервер не предлагает TLS: " + std::string(SentCredential(oauth2)) +
                   " передан по сети незашифрованным. "
                   "Чтобы требовать шифрования, укажите сервер как imaps://" +
                   host);
        }
    }
    if (!preauth) {
        LogIn();
    }
}

void ImapSession::StartTls(Road& road) {
    const ImapResponse reply = Run(builder_.Start("STARTTLS").Finish(), {});
    if (reply.status != ImapStatus::Ok) {
        Fail("Сервер отказал в переходе на TLS (STARTTLS)", StatusLine(reply));
    }
    // Bytes that came before the handshake did not come through TLS: taking them for a reply
    // after it would let anyone on the path answer for the server.
    if (connection_.PendingBytes() > 0) {
        Fail("Сервер прислал незашифрованные данные после согласия на STARTTLS", {});
    }
    road.Secure();
}

// Logs in by token, by AUTHENTICATE PLAIN or by LOGIN, then refreshes the capabilities. On a
// refusal it fills failureReason_, closes the connection and throws TokenRefusedError,
// LoginRefusedError or ProtocolReplyError, so callers can tell bad credentials from a passing
// trouble.
void ImapSession::LogIn() {
    ImapCommandText command;
    if (oauth2) {
        command = AuthenticateByToken();
    } else if (HasCapability("LOGINDISABLED")) {
        // LOGINDISABLED forbids only the LOGIN command, so PLAIN is used instead. Greet has
        // already ended a session that has LOGINDISABLED and no STARTTLS to use, so this branch
        // runs over TLS.
        std::string credentials;
        credentials.reserve(userId.size() + password.size() + 2);
        // PLAIN is an empty authorization identity, the user and the password, parted by NUL:
        // "ann" and "pw" make 3 + 2 + 2 = 7 bytes. Open refuses a NUL inside either field, which
        // would shift these borders. Reserving the exact size first keeps the string from
        // reallocating and leaving a copy that the wipe below misses.
        credentials.append(1, '\0').append(userId).append(1, '\0').append(password);
        const std::string response = Base64Encode(credentials);
        std::fill(credentials.begin(), credentials.end(), '\0');
        if (HasCapability("SASL-IR")) {
            command = builder_.Start("AUTHENTICATE PLAIN").Secret(response).Finish();
        } else {
            command = builder_.Start("AUTHENTICATE PLAIN").Finish();
            // Without SASL-IR the response may not travel with the command. As a second piece it
            // waits until Run sees the server's continuation request. The log gets "***" in its
            // place.
            command.pieces.push_back(response + "\r\n");
            command.logText += " ***";
        }
    } else {
        command = builder_.Start("LOGIN").String(userId).Secret(password).Finish();
    }
    // Emptied so that a continuation from an earlier command is not taken for a token's error.
    challenge_.clear();
    const ImapResponse reply = Run(command, {});
    if (reply.status != ImapStatus::Ok) {
        // A refused token's error came in the last continuation.
        const std::string status = oauth2 ? OAuthErrorStatus(challenge_) : std::string();
        // A status in the server's error continuation marks the token as refused even where the
        // final reply carries a code, such as UNAVAILABLE, that would not count as refused
        // credentials by itself.
        const bool tokenRefused = oauth2 && (RefusesCredentials(reply) || !status.empty());
        failureReason_ = tokenRefused ? DescribeTokenRefusal(status, StatusLine(reply))
                                      : "Сервер отказал во входе: " + StatusLine(reply);
        // A goodbye that fails changes nothing: the refusal is the news.
        try {
            // Sent without waiting for an answer, since the connection is closed right after.
            Send(builder_.Start("LOGOUT").Finish());
        } catch (const Exception&) {
        }
        Close();
        if (tokenRefused) {
            throw TokenRefusedError(StatusLine(reply), status);
        }
        if (RefusesCredentials(reply)) {
            throw LoginRefusedError(StatusLine(reply));
        }
        throw ProtocolReplyError(StatusLine(reply));
    }
    // Servers name some capabilities only to a user who has logged in.
    if (reply.code && reply.code->name == "CAPABILITY") {
        SetCapabilities(reply.code->atoms);
    } else {
        AskCapabilities();
    }
}

// Prefers XOAUTH2 and falls back to OAUTHBEARER; with neither offered it fails before the token
// goes into any command. The pieces that follow the command are sent by Run one for each
// continuation request, so their order is the order of the exchange: the response, if it was not
// sent at once, then the answer to an error.
ImapCommandText ImapSession::AuthenticateByToken() {
    OAuthMechanism mechanism = OAuthMechanism::XOAuth2;
    if (!HasCapability("AUTH=XOAUTH2")) {
        if (!HasCapability("AUTH=OAUTHBEARER")) {
            Fail(kNoMechanismReason, {});
        }
        mechanism = OAuthMechanism::OAuthBearer;
    }
    std::string response = OAuthInitialResponse(mechanism, userId, accessToken);
    const std::string verb = "AUTHENTICATE " + std::string(MechanismName(mechanism));
    ImapCommandText command;
    if (HasCapability("SASL-IR")) {
        command = builder_.Start(verb).Secret(response).Finish();
    } else {
        command = builder_.Start(verb).Finish();
        command.pieces.push_back(response + "\r\n");
        command.logText += " ***";
    }
    std::fill(response.begin(), response.end(), '\0');
    // A refused token comes back as a continuation carrying the error; the client's answer ends
    // the exchange and the server's NO follows. XOAUTH2 answers with an empty response,
    // OAUTHBEARER with a lone 0x01 (RFC 7628 3.2.3).
    command.pieces.push_back(std::string(OAuthErrorAnswer(mechanism)) + "\r\n");
    return command;
}

// The list is not in the reply to Require: it arrives as untagged data, which Observe stores.
// Clearing first means that a server which names nothing leaves an empty list and not the one from
// before TLS or login.
void ImapSession::AskCapabilities() {
    capabilities_.clear();
    Require(builder_.Start("CAPABILITY").Finish());
}

// Sets the list and the builder's facts together, so the form of the next command fits what the
// server now supports.
void ImapSession::SetCapabilities(std::vector<std::string> names) {
    capabilities_ = std::move(names);
    builder_.SetFacts(ImapServerFacts::FromCapabilities(capabilities_));
}

// Sends a command and reads until its tagged reply, which is returned whatever its status; Require
// is the variant that throws unless it is OK. Untagged responses go to Observe first and then to
// onUntagged, so the callback sees state already brought up to date. An exception from the
// callback also closes the connection, unless a stop was requested.
ImapResponse ImapSession::Run(const ImapCommandText& command,
                              const std::function<void(const ImapResponse&)>& onUntagged) {
    if (command.pieces.empty()) {
        throw std::logic_error("A command without bytes");
    }
    // Asked before IsOpen, so a stop is reported as a stop even when the connection is gone as
    // well.
    if (Interrupted()) {
        throw InterruptedError();
    }
    if (!IsOpen()) {
        throw ConnectionClosedError();
    }
    const auto guard = CloseOnFailure(connection_, reader_, true);
    connection_.WriteLines(command.pieces[0]);
    std::size_t next = 1;
    std::size_t untagged = 0;
    for (;;) {
        ImapResponse response = ReadImapResponse(reader_, connection_);
        switch (response.kind) {
        case ImapResponseKind::Continuation:
            // Kept for LogIn, which looks for a refused token's error in the last one.
            challenge_ = response.text;
            if (next >= command.pieces.size()) {
                throw ImapProtocolError("A continuation request came with nothing left to send: + " +
                                        response.text.substr(0, kMaxErrorText));
            }
            connection_.WriteLines(command.pieces[next++]);
            break;
        case ImapResponseKind::Tagged:
            // Commands go one at a time, so any other tag means that replies and commands are out
            // of step and nothing later could be matched.
            if (response.tag != command.tag) {
                throw ImapProtocolError("A tagged reply came for \"" + response.tag.substr(0, 100) + "\" while \"" +
                                        command.tag + "\" was awaited: " + StatusLine(response));
            }
            Observe(response);
            return response;
        case ImapResponseKind::Untagged:
            // Each response is bounded; this bounds how long a server can keep a command going.
            if (++untagged > kMaxUntaggedBase + 2 * std::max<std::size_t>(uids_.Count(), Exists())) {
                throw LimitExceededError(TooManyUntaggedMessage);
            }
            Observe(response);
            if (onUntagged) {
                onUntagged(response);
            }
            break;
        }
    }
}

// Writes without reading a reply. A command in several pieces would need the server's continuation
// requests in between, hence the check.
void ImapSession::Send(const ImapCommandText& command) {
    if (command.pieces.size() != 1) {
        throw std::logic_error("Only a command in one piece is sent without waiting");
    }
    connection_.WriteLines(command.pieces[0]);
}

ImapResponse ImapSession::Require(const ImapCommandText& command,
                                  const std::function<void(const ImapResponse&)>& onUntagged) {
    ImapResponse reply = Run(command, onUntagged);
    if (reply.status != ImapStatus::Ok) {
        throw ProtocolReplyError(StatusLine(reply));
    }
    return reply;
}

std::uint32_t ImapSession::Exists() const noexcept {
    return selection_ ? selection_->exists : 0;
}

// Applies what a response says about the session, whichever command was running when it came.
// Message counts and UIDs are followed only while a selection exists. It may throw, which ends the
// running command.
void ImapSession::Observe(const ImapResponse& response) {
    if (response.code) {
        const ImapResponseCode& code = *response.code;
        if (code.name == "ALERT") {
            Notice("Сообщение сервера: " + OneLine(response.text));
        } else if (code.name == "UIDVALIDITY" && selection_) {
            // During SELECT the value is the folder's and is stored. Later a different value means
            // that the known UIDs no longer name the same messages, so the session ends before one
            // of them is used on a wrong message.
            if (selecting_) {
                selection_->uidValidity = static_cast<std::uint32_t>(code.number);
            } else if (code.number != selection_->uidValidity) {
                Close();
                throw UidValidityChangedError();
            }
        } else if (code.name == "CAPABILITY" && response.kind == ImapResponseKind::Untagged) {
            // Only untagged ones are taken here; the code in a tagged login reply is handled by
            // LogIn.
            SetCapabilities(code.atoms);
        }
    }
    if (response.kind != ImapResponseKind::Untagged) {
        return;
    }
    switch (response.data) {
    case ImapData::Status:
        // BYE is the expected answer to LOGOUT; at any other time the server is hanging up.
        if (response.status == ImapStatus::Bye && !loggingOut_) {
            Close();
            throw ConnectionClosedError();
        }
        break;
    case ImapData::Capability:
        SetCapabilities(response.atoms);
        break;
    case ImapData::Exists:
        if (selection_) {
            if (response.number > kMaxMessages) {
                throw LimitExceededError(TooManyMessagesMessage);
            }
            selection_->exists = response.number;
            // With 10 UIDs known, an EXISTS of 8 cannot be matched to particular messages, so all
            // are forgotten; an EXISTS of 12 leaves them as they are.
            if (uids_.Count() > response.number) {
                // A count below what is known without an EXPUNGE: nothing known is trusted.
                uids_.Clear();
            }
        }
        break;
    case ImapData::Expunge:
        // The number is a position, valid from 1 to the current count; one outside it is ignored,
        // which also keeps the count from going below zero. The count drops even if the message's
        // UID was not known, but only a known one is noted in expunged_.
        if (selection_ && response.number >= 1 && response.number <= selection_->exists) {
            --selection_->exists;
            if (const std::uint32_t uid = uids_.Expunge(response.number); uid != 0) {
                expunged_.push_back(uid);
            }
        }
        break;
    case ImapData::Vanished:
        // The EARLIER form reports messages that had gone before and are not part of the current
        // count, so subtracting them would make it wrong.
        if (selection_ && !response.earlier) {
            for (const std::uint32_t uid : uids_.Vanished(response.vanished)) {
                expunged_.push_back(uid);
                --selection_->exists;
            }
        }
        break;
    case ImapData::Fetch:
        // The bound keeps a FETCH with a bad sequence number from stretching uids_ beyond the
        // folder.
        if (selection_ && response.fetch->uid && response.fetch->sequence >= 1 &&
            response.fetch->sequence <= selection_->exists) {
            uids_.Extend(response.fetch->sequence);
            uids_.Fetched(response.fetch->sequence, *response.fetch->uid);
        }
        break;
    default:
        break;
    }
}

// Lists all folders and keeps a copy in folders_, from which Select learns whether a folder is the
// trash. Select called before this finds no trash.
std::vector<ImapFolder> ImapSession::Folders() {
    ImapCommandBuilder& command = builder_.Start("LIST").Raw("\"\" \"*\"");
    if (HasCapability("SPECIAL-USE")) {
        command.Raw("RETURN (SPECIAL-USE)");
    }
    std::vector<ImapFolder> folders;
    Require(command.Finish(), [&folders](const ImapResponse& response) {
        if (response.data != ImapData::List || !response.list) {
            return;
        }
        const ImapListEntry& entry = *response.list;
        ImapFolder folder;
        folder.wireName = entry.name;
        // A name that is not valid modified UTF-7 is shown as it came. Commands must use wireName,
        // which is the server's own spelling.
        folder.name = DecodeModifiedUtf7(entry.name).value_or(entry.name);
        folder.delimiter = entry.delimiter;
        folder.specialUse = SpecialUseOf(entry.flags);
        folder.selectable = !Listed(entry.flags, "\\Noselect") && !Listed(entry.flags, "\\NonExistent");
        folders.push_back(std::move(folder));
    });
    folders_ = folders;
    return folders;
}

// Selects a folder and returns the selection as filled in by Observe. The reference is to
// selection_, so it stays valid only until the next Select or Open.
const ImapSelection& ImapSession::Select(const std::string& wireName) {
    ImapSelection selection;
    selection.folder = wireName;
    selection.trash = std::any_of(folders_.begin(), folders_.end(), [&wireName](const ImapFolder& folder) {
        return folder.specialUse == ImapSpecialUse::Trash && folder.wireName == wireName;
    });
    // Set before the command is sent: Observe writes the count and UIDVALIDITY into selection_ as
    // the replies arrive and ignores them without one.
    selection_ = selection;
    uids_.Clear();
    expunged_.clear();
    selecting_ = true;
    {
        // A refused or failed selection leaves no folder selected.
        const OnUnwind unselect([this] {
            selecting_ = false;
            selection_.reset();
            uids_.Clear();
        });
        Require(builder_.Start("SELECT").String(wireName).Finish());
    }
    selecting_ = false;
    return *selection_;
}

// Reports the count, then one row for each message, as the responses arrive. Row and message
// objects are reused, so a callback that wants to keep them must copy. When onMessage returns
// false, no more rows are given, but the remaining replies are still read, which leaves the
// connection usable for the next command.
void ImapSession::List(const std::function<void(std::uint32_t)>& onCount,
                       const std::function<bool(const ImapListedMessage&, const MailMessage&)>& onMessage) {
    if (!selection_) {
        throw std::logic_error("List before Select");
    }
    if (onCount) {
        onCount(selection_->exists);
    }
    // Some servers refuse "1:*" in an empty folder; there is nothing to ask for.
    if (selection_->exists == 0) {
        return;
    }
    std::unordered_set<std::uint32_t> listed;
    MailMessage message;
    ImapListedMessage row;
    bool going = true;
    ImapResponse reply;
    {
        // Nothing has changed on the server; replies may still be in flight.
        const OnUnwind close([this] { Close(); });
        reply =
            Run(builder_
                    .Start("UID FETCH")
                    // The spam filters' fields too, for the row's verdict.
                    .Raw("1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (DATE FROM SUBJECT X-SPAM-FLAG "
                         "X-SPAM-STATUS X-SPAM AUTHENTICATION-RESULTS)])")
                    .Finish(),
                [&](const ImapResponse& response) {
                    if (response.data != ImapData::Fetch || !response.fetch->uid) {
                        return;
                    }
                    const ImapFetch& fetch = *response.fetch;
                    const auto section = std::find_if(fetch.sections.begin(), fetch.sections.end(),
                                                      [](const ImapBodySection& s) {
                                                          return s.item == "BODY" && s.section.starts_with("HEADER.FIELDS");
                                                      });
                    // A flag change the server reports while the listing runs is no row.
                    if (section == fetch.sections.end() || !listed.insert(*fetch.uid).second || !going) {
                        return;
                    }
                    row.uid = *fetch.uid;
                    row.size = fetch.size ? static_cast<std::int64_t>(*fetch.size) : -1;
                    ++row.position;
                    message.Clear();
                    // A header sent as NIL is applied as empty and still makes a row, with
                    // headerOk false.
                    row.headerOk = ApplyHeader(section->bytes.value_or(std::string()), message) && section->bytes;
                    going = onMessage(row, message);
                });
    }
    // Outside the guarded block: by now the tagged reply has been read, so a refusal leaves the
    // connection open.
    if (reply.status != ImapStatus::Ok) {
        throw ProtocolReplyError(StatusLine(reply));
    }
}

// Adds the raw lines to the message and decodes them; false means the decoding failed. Too many
// lines is not a false but an exception, raised outside the try below, and it ends the whole
// listing.
bool ImapSession::ApplyHeader(std::string_view bytes, MailMessage& message) {
    std::size_t lines = 0;
    while (!bytes.empty()) {
        const std::string_view line = TakeLine(bytes);
        if (line.empty()) {
            continue;
        }
        if (++lines > kMaxHeaderLines) {
            throw LimitExceededError(TooManyHeaderLinesMessage);
        }
        message.rawHeaders.Add(std::string(line));
    }
    try {
        message.ApplyHeaders();
    } catch (const Exception&) {
        // A header that cannot be decoded still makes a row from what was applied before it.
        return false;
    }
    return true;
}

// Returns the header and the first kPreviewBodyBytes of the body as one message text. PEEK keeps
// the server from marking the message as read.
std::string ImapSession::Preview(std::uint32_t uid) {
    std::optional<std::string> header;
    std::string body;
    Require(builder_.Start("UID FETCH")
                .Raw(std::to_string(uid) + " (BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0." +
                     std::to_string(kPreviewBodyBytes) + ">)")
                .Finish(),
            [&](const ImapResponse& response) {
                // The server may mix in FETCH responses for other messages, such as flag changes;
                // without this test their sections could replace the wanted ones.
                if (response.data != ImapData::Fetch || response.fetch->uid != uid) {
                    return;
                }
                for (const ImapBodySection& section : response.fetch->sections) {
                    if (section.item != "BODY") {
                        continue;
                    }
                    if (section.section == "HEADER") {
                        header = section.bytes.value_or(std::string());
                    } else if (section.section == "TEXT") {
                        body = section.bytes.value_or(std::string());
                    }
                }
            });
    // Only a missing header section counts as no message. One sent as NIL has become an empty
    // string above and passes.
    if (!header) {
        throw ProtocolReplyError("Сервер не прислал письмо (UID " + std::to_string(uid) +
                                 "): возможно, оно уже удалено");
    }
    std::string text = std::move(*header);
    // The header section ends with its blank line; a server that leaves it out still gets one.
    if (!text.ends_with("\r\n\r\n") && !text.ends_with("\n\n")) {
        // "A: b" gets two line ends, one for its own line and one for the blank line; "A: b\r\n"
        // and an empty header get one. Without the blank line the body would read as more header.
        text += text.empty() || text.ends_with('\n') ? "\r\n" : "\r\n\r\n";
    }
    text += body;
    return text;
}

std::vector<std::uint32_t> ImapSession::TakeExpunged() {
    // Leaves the list empty, so each noted UID is handed out once.
    return std::exchange(expunged_, {});
}

void ImapSession::Logout() noexcept {
    if (!IsOpen()) {
        return;
    }
    // Set while LOGOUT runs, so that Observe lets the server's BYE pass and Run can go on to the
    // tagged reply.
    loggingOut_ = true;
    try {
        Run(builder_.Start("LOGOUT").Finish(), {});
    } catch (const std::exception&) {
        // The server's goodbye, or its silence, changes nothing now.
    }
    loggingOut_ = false;
    Close();
}

// The reader is emptied along with the connection, or a half-read response would swallow the start
// of the next connection's greeting.
void ImapSession::Close() noexcept {
    connection_.Close();
    reader_.Reset();
}

void ImapSession::Notice(const std::string& text) {
    if (onNotice) {
        onNotice(text);
    }
}

void ImapSession::Fail(const std::string& reason, const std::string& line) {
    // failureReason_ gets both the reason and the server's line, while the exception carries the
    // line alone if there is one. It is set before the throw, so Open keeps it and does not
    // replace it with a general description.
    failureReason_ = line.empty() ? reason : reason + ": " + line.substr(0, kMaxErrorText);
    Close();
    throw ProtocolReplyError(line.empty() ? reason : line.substr(0, kMaxErrorText));
}

} // namespace brisvel
