/*
 * Chooses the log text by the exception's dynamic type. TLS and address errors already carry a
 * finished sentence, while socket errors and a closed connection get a Russian reason with the
 * original message in brackets.
 */
#include "net/ConnectionFailure.h"

#include "common/Text.h"
#include "net/NetExceptions.h"
#include "net/SocketLayer.h"

namespace brisvel {

std::optional<std::string> DescribeConnectionFailure(const Exception& e) {
    if (dynamic_cast<const TlsError*>(&e) != nullptr ||
        dynamic_cast<const ServerAddressError*>(&e) != nullptr) {
        return e.Message();
    }
    if (const auto* socket = dynamic_cast<const SocketError*>(&e)) {
        std::string reason;
        switch (socket->errorNumber) {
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
        // SocketErrorText puts CR LF between the number and the text, which would split the log
        // entry without OneLine.
        return reason + " (" + OneLine(e.Message()) + ")";
    }
    if (dynamic_cast<const ConnectionClosedError*>(&e) != nullptr) {
        return "Сервер закрыл соединение (" + e.Message() + ")";
    }
    // InterruptedError, LimitExceededError and ProtocolReplyError, among others, end up here.
    return std::nullopt;
}

} // namespace brisvel
