#include "net/CommandWindow.h"

#include "common/Text.h"
#include "net/NetExceptions.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <sys/socket.h>

namespace brisvel {

CommandWindow::CommandWindow(LineConnection& connection, std::size_t depth, std::size_t byteBudget) noexcept
    : connection_(connection), depth_(std::max<std::size_t>(depth, 1)), byteBudget_(byteBudget) {}

std::size_t CommandWindow::SendBudget(int descriptor) noexcept {
    // Linux reports twice the room it grants, and part of that room goes to bookkeeping: a
    // quarter of the figure is safe. Without a socket to ask, a modest fixed window.
    constexpr std::size_t kFallback = 4096;
    int size = 0;
    socklen_t length = sizeof size;
    if (descriptor < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0 || size <= 0) {
        return kFallback;
    }
    return std::max<std::size_t>(static_cast<std::size_t>(size) / 4, 256);
}

void CommandWindow::Run(std::size_t count, const std::function<std::string(std::size_t)>& command,
                        const std::function<bool(std::size_t)>& readReply) {
    // The bytes of each command whose reply has not been read yet, oldest first.
    std::deque<std::size_t> unanswered;
    std::size_t unansweredBytes = 0;
    std::size_t sent = 0;
    bool sending = true;
    std::string batch;
    for (std::size_t answered = 0; answered < sent || (sending && sent < count); ++answered) {
        // Topped up in batches once half the window has been answered: fewer, larger writes.
        if (sending && sent < count &&
            (unanswered.empty() || (unanswered.size() <= depth_ / 2 && unansweredBytes <= byteBudget_ / 2))) {
            if (unanswered.empty()) {
                RequireNothingUnread();
            }
            batch.clear();
            while (sent < count && unanswered.size() < depth_) {
                const std::string line = command(sent);
                if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
                    throw UnsafeArgumentError();
                }
                const std::size_t size = line.size() + 2;
                if (!unanswered.empty() && unansweredBytes + size > byteBudget_) {
                    break;
                }
                batch += line;
                batch += "\r\n";
                unanswered.push_back(size);
                unansweredBytes += size;
                ++sent;
            }
            if (connection_.Interrupted()) {
                throw InterruptedError();
            }
            connection_.WriteLines(batch);
        }
        sending = readReply(answered) && sending;
        unansweredBytes -= unanswered.front();
        unanswered.pop_front();
    }
    if (sent > 0) {
        RequireNothingUnread();
    }
}

void CommandWindow::RequireNothingUnread() {
    if (!connection_.InputWaiting()) {
        return;
    }
    if (connection_.Interrupted()) {
        throw InterruptedError();
    }
    std::string what = DescribeUnreadInput(connection_);
    connection_.Close();
    if (what.size() > kMaxQuotedLength) {
        what.resize(kMaxQuotedLength);
    }
    throw ProtocolReplyError(std::move(what));
}

std::string CommandWindow::DescribeUnreadInput(LineConnection& connection) {
    // The first unread line shows best what went wrong, when a whole one is there without
    // waiting; the connection is about to close, so whatever this read breaks does not matter.
    std::string line;
    const int readTimeoutMs = connection.readTimeoutMs;
    connection.readTimeoutMs = 0;
    try {
        line = Trim(connection.ReadLine());
    } catch (const Exception&) {
    }
    connection.readTimeoutMs = readTimeoutMs;
    if (line.empty()) {
        return "Сервер прислал данные, о которых его не спрашивали";
    }
    return "Сервер прислал строку, о которой его не спрашивали: " + line.substr(0, kMaxQuotedLength);
}

} // namespace brisvel
