#include "pop3/POP3.h"

#include "common/Convert.h"

#include <limits>

namespace {

// The text after "+OK" and its blank.
std::string AfterStatus(const std::string& reply) {
    return reply.size() > 4 ? reply.substr(4) : std::string();
}

} // namespace

TPOP3::TPOP3(TBaseComponent* owner) : TMessageClient(owner) {
    Port = 110;
}

void TPOP3::Connect() {
    TMessageClient::Connect();
    try {
        ReadReply({1});
        SendCommand("USER " + UserId, std::int16_t{1});
        SendCommand("PASS " + Password, std::int16_t{1});
    } catch (...) {
        // A failure of this goodbye replaces the login failure.
        Disconnect();
        throw;
    }
}

void TPOP3::Disconnect() {
    try {
        WriteLine("Quit");
    } catch (...) {
        TTCPConnection::Disconnect();
        throw;
    }
    TTCPConnection::Disconnect();
}

std::int32_t TPOP3::CountMessages() {
    SendCommand("STAT", std::int16_t{1});
    const std::string reply = ReplyText();
    if (reply.empty()) {
        return 0;
    }
    const std::string rest = AfterStatus(reply);
    const std::size_t space = rest.find(' ');
    // Without a space after the count there is no count to read: the empty text.
    return StrToInt(space == std::string::npos ? std::string() : rest.substr(0, space));
}

std::int64_t TPOP3::MailboxSize() {
    try {
        SendCommand("LIST", std::int16_t{1});
        std::int64_t total = 0;
        for (;;) {
            const std::string line = ReadLine({}, WaitForever);
            if (line == "." || line.empty()) {
                break;
            }
            const std::size_t space = line.find(' ');
            const std::int64_t size =
                StrToInt64Def(space == std::string::npos ? line : line.substr(space + 1), 0);
            if (__builtin_add_overflow(total, size, &total)) {
                // Only a hostile listing gets here; the total stays at the end of the range.
                total = size > 0 ? std::numeric_limits<std::int64_t>::max()
                                 : std::numeric_limits<std::int64_t>::min();
            }
        }
        return total;
    } catch (...) {
        return -1;
    }
}

std::int64_t TPOP3::MessageSize(std::int32_t number) {
    try {
        SendCommand("LIST " + std::to_string(number), std::int16_t{1});
        const std::string reply = ReplyText();
        if (reply.empty()) {
            return -1;
        }
        const std::string rest = AfterStatus(reply);
        const std::size_t space = rest.find(' ');
        return StrToInt64Def(space == std::string::npos ? rest : rest.substr(space + 1), -1);
    } catch (...) {
        return -1;
    }
}

bool TPOP3::FetchHeader(std::int32_t number, TMailMessage& message) {
    try {
        SendCommand("TOP " + std::to_string(number) + " 0", std::int16_t{1});
        HeaderCaptureComplete = false;
        HeaderCaptureEndedReply = false;
        try {
            if (ReadHeaderBlock(message, {})) {
                return true;
            }
        } catch (...) {
            if (!HeaderCaptureComplete) {
                throw;
            }
            // Every header line arrived and only applying them failed: finish reading this reply
            // so that the next request reads its own.
            if (!HeaderCaptureEndedReply) {
                while (ReadLine({}, WaitForever) != ".") {
                }
            }
            return false;
        }
        std::string line;
        do {
            line = ReadLine({}, WaitForever);
        } while (line.empty());
        return line == ".";
    } catch (...) {
        return false;
    }
}

bool TPOP3::DeleteMessage(std::int32_t number) {
    SendCommand("DELE " + std::to_string(number), std::int16_t{1});
    return ReplyCode == 1;
}
