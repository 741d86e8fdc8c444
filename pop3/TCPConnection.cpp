/*
 * Counts live network components to create and delete the shared socket stack, and turns a raw TCP
 * byte stream into lines, replies and captured text. Received bytes go from the socket through
 * ReceiveChunk into PendingInput, where ReadLine looks for a terminator; ReadReply and
 * CaptureLines are built on it. Commands leave through WriteLine, WriteText and WriteBlock.
 * CheckClosed ties both directions together: it closes the socket once PeerClosed is set and
 * decides whether the caller sees an exception. Bytes that arrived before the close stay readable.
 */
#include "pop3/TCPConnection.h"

#include "common/Convert.h"
#include "common/Text.h"

#include <algorithm>
#include <mutex>

// ---- TNetComponent ---------------------------------------------------------------------------

namespace {

// Guards both liveComponents and the creation and deletion of ActiveStack, so the count and the
// pointer change together.
std::mutex stackMutex;
int liveComponents = 0;

} // namespace

TNetComponent::TNetComponent(TBaseComponent* owner) : TBaseComponent(owner) {
    std::lock_guard<std::mutex> lock(stackMutex);
    if (ActiveStack == nullptr) {
        ActiveStack = CreateDefaultStack();
    }
    // Counted only after the stack exists, so a failed creation leaves the count unchanged.
    ++liveComponents;
}

// Members of derived classes, such as a connection's SocketHandle, are destroyed before this runs,
// so the stack still exists while they are torn down.
TNetComponent::~TNetComponent() {
    std::lock_guard<std::mutex> lock(stackMutex);
    if (--liveComponents == 0) {
        delete ActiveStack;
        ActiveStack = nullptr;
    }
}

int TNetComponent::InstanceCount() {
    std::lock_guard<std::mutex> lock(stackMutex);
    return liveComponents;
}

// ---- TByteBuffer -----------------------------------------------------------------------------

void TByteBuffer::SetSize(std::size_t size) {
    // The size is counted from head_, because bytes already dropped may still sit at the start of
    // the storage.
    data_.resize(head_ + size);
}

void TByteBuffer::Append(const void* bytes, std::size_t count) {
    if (count > 0) {
        data_.append(static_cast<const char*>(bytes), count);
    }
}

void TByteBuffer::Clear() {
    data_.clear();
    head_ = 0;
}

// With 10000 bytes, dropping 4096 leaves 5904 and moves nothing; dropping 1000 more gives head_
// 5096 against 4904 left, so the storage is compacted. Either way, pointers and views taken
// earlier no longer match the content.
void TByteBuffer::DropFront(std::size_t count) {
    const std::size_t size = Size();
    if (count > size) {
        throw ENotEnoughDataInBuffer();
    }
    if (count == size) {
        Clear();
        return;
    }
    head_ += count;
    // Move the rest to the front only when that costs no more than what has been dropped.
    if (head_ >= 4096 && head_ >= Size()) {
        data_.erase(0, head_);
        head_ = 0;
    }
}

// ---- TTCPConnection --------------------------------------------------------------------------

TTCPConnection::TTCPConnection(TBaseComponent* owner) : TNetComponent(owner) {}

TTCPConnection::~TTCPConnection() = default;

void TTCPConnection::SetRecvBufferSize(std::int32_t size) {
    ReceiveChunk.SetSize(size < 0 ? 0 : size);
}

void TTCPConnection::ResetState() {
    SocketHandle.ClearBinding(true);
    PendingInput.Clear();
    searchFrom_ = 0;
    PeerClosed = false;
}

// With ignorePending false, a closed connection raises only once PendingInput is empty, so
// buffered data can still be consumed. With it true, leftover bytes do not hold the exception
// back.
void TTCPConnection::CheckClosed(bool raiseIfClosed, bool ignorePending) {
    if (PeerClosed || !SocketHandle.SocketOpen) {
        if (SocketHandle.SocketOpen) {
            CloseConnection();
        }
        if (raiseIfClosed && (ignorePending || PendingInput.Size() == 0)) {
            throw EConnClosedGracefully();
        }
    }
}

// An empty list accepts every code. On a mismatch the exception carries the stored ReplyCode, not
// the argument, so ReadReply sets that field first.
std::int16_t TTCPConnection::CheckReplyCode(std::int16_t code, const TReplyCodes& allowed) {
    if (allowed.empty() || std::find(allowed.begin(), allowed.end(), code) != allowed.end()) {
        return code;
    }
    RaiseReplyError();
    return code; // not reached
}

// Not a pure query: it closes the socket if the peer has already ended the connection.
bool TTCPConnection::Connected() {
    CheckClosed(false, false);
    return SocketHandle.SocketOpen;
}

void TTCPConnection::Disconnect() {
    CloseConnection();
}

void TTCPConnection::CloseConnection() {
    if (SocketHandle.SocketOpen) {
        SocketHandle.ReleaseSocket(true);
        PeerClosed = true;
    }
}

std::string TTCPConnection::TakeBytes(std::int32_t count) {
    if (count < 0 || count > PendingCount()) {
        throw ENotEnoughDataInBuffer();
    }
    std::string bytes(PendingInput.Memory(), static_cast<std::size_t>(count));
    DiscardBytes(count);
    return bytes;
}

void TTCPConnection::DiscardBytes(std::int32_t count) {
    if (count < 0) {
        throw ENotEnoughDataInBuffer();
    }
    PendingInput.DropFront(static_cast<std::size_t>(count));
    // Offsets into the buffer shift when bytes leave the front, so an old search position could
    // skip a terminator.
    searchFrom_ = 0;
}

std::int16_t TTCPConnection::ReadReply(const TReplyCodes& allowed) {
    ReplyLines.clear();
    ReplyLines.push_back(ReadNonEmptyLine());
    const std::string& first = ReplyLines.front();
    if (first.size() > 3 && first[3] == '-') {
        // A copy, because the push_back calls below may reallocate ReplyLines and invalidate
        // `first`.
        const std::string endMark = first.substr(0, 3) + " ";
        for (;;) {
            ReplyLines.push_back(ReadNonEmptyLine());
            const std::string& line = ReplyLines.back();
            // After "220-Hello", a line starting with "220 " ends the reply. Lines arrive trimmed,
            // so a bare "220 " comes in as "220"; the length test catches it.
            if (line.size() < 4 || SameText(std::string_view(line).substr(0, 4), endMark)) {
                break;
            }
        }
    }
    // The last line alone decides the code: "+OK" gives 1, "-ERR" gives 0, otherwise the first
    // three characters are read as a number.
    const std::string last = ReplyText();
    const std::string_view head = std::string_view(last).substr(0, 3);
    if (SameText(head, "+OK")) {
        ReplyCode = 1;
    } else if (SameText(std::string_view(last).substr(0, 4), "-ERR")) {
        ReplyCode = 0;
    } else {
        ReplyCode = static_cast<std::int16_t>(StrToIntDef(head, 0));
    }
    return CheckReplyCode(ReplyCode, allowed);
}

void TTCPConnection::RaiseReplyError() {
    throw EProtocolReplyError(ReplyCode, ReplyText());
}

std::int32_t TTCPConnection::FillPendingInput(bool raiseIfClosed, std::int32_t timeoutMs) {
    CheckClosed(raiseIfClosed, false);
    if (!Connected()) {
        return 0;
    }
    if (!SocketHandle.WaitReadable(timeoutMs)) {
        return 0;
    }
    std::int32_t n = SocketHandle.ReceiveBytes(ReceiveChunk.Memory(), RecvBufferSize());
    PeerClosed = n == 0;
    // Errors other than Shutdown raise here. Shutdown closes the connection and raises only if
    // nothing is buffered; otherwise it counts as zero bytes received.
    if (n == -1) {
        ActiveStack->CheckSocketResult(-1, {SocketErrors::Shutdown});
        n = 0;
        if (SocketHandle.SocketOpen) {
            CloseConnection();
        }
        if (PendingInput.Size() == 0) {
            ActiveStack->RaiseSocketFailure(SocketErrors::Shutdown);
        }
    }
    PendingInput.Append(ReceiveChunk.Memory(), static_cast<std::size_t>(n));
    CheckClosed(raiseIfClosed, false);
    return n;
}

std::string TTCPConnection::ReadLine(const std::string& terminator, std::int32_t timeoutMs) {
    const std::string search = terminator.empty() ? std::string("\n") : terminator;
    LastReadTimedOut = false;
    // searchFrom_ is valid only for the text it was computed with, so a different terminator
    // restarts the search.
    if (search != searchText_) {
        searchText_ = search;
        searchFrom_ = 0;
    }
    std::size_t found = std::string_view::npos;
    for (;;) {
        const std::string_view pending = PendingInput.View();
        if (!pending.empty()) {
            found = pending.find(search, std::min(searchFrom_, pending.size()));
            if (found != std::string_view::npos) {
                break;
            }
            // Resume after the bytes that cannot start the search text, so a terminator split
            // across two receives is still found.
            searchFrom_ = pending.size() >= search.size() ? pending.size() - search.size() + 1 : 0;
        }
        // No complete line is buffered, and a closed connection cannot supply the rest, so this
        // raises even with bytes pending.
        CheckClosed(true, true);
        if (FillPendingInput(true, timeoutMs) == 0) {
            // The unfinished line stays in PendingInput for a later call; LastReadTimedOut tells
            // this empty result from a genuinely empty line.
            LastReadTimedOut = true;
            return {};
        }
    }
    // For "OK\r\n" with the default terminator, found is 3: four bytes are taken, the resize
    // leaves "OK\r", and the CR is then dropped.
    std::string line = TakeBytes(static_cast<std::int32_t>(found + search.size()));
    line.resize(found);
    if (terminator.empty() && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::string TTCPConnection::ReadNonEmptyLine() {
    std::string line;
    while (line.empty()) {
        line = Trim(ReadLine({}, WaitForever));
    }
    return line;
}

std::int16_t TTCPConnection::SendCommand(const std::string& command, const TReplyCodes& allowed) {
    // A command of one NUL character sends nothing and just reads the next reply. An empty command
    // still sends a line end.
    if (!(command.size() == 1 && command[0] == '\0')) {
        WriteLine(command);
    }
    return ReadReply(allowed);
}

void TTCPConnection::SendCommand(const std::string& command, std::int16_t allowedCode) {
    if (allowedCode == -1) {
        SendCommand(command, TReplyCodes{});
    } else {
        SendCommand(command, TReplyCodes{allowedCode});
    }
}

void TTCPConnection::CaptureLines(TStringList& destination, const std::string& terminator, bool dotStuffed) {
    for (;;) {
        std::string line = ReadLine({}, WaitForever);
        // Compared before unstuffing, so with "." as terminator a data line sent as ".." is stored
        // as "." and does not end the capture. Lines are appended to whatever the destination
        // already holds.
        if (line == terminator) {
            return;
        }
        if (dotStuffed && line.size() >= 2 && line[0] == '.' && line[1] == '.') {
            line.erase(0, 1);
        }
        destination.push_back(std::move(line));
    }
}

void TTCPConnection::WriteBlock(const void* block, std::int32_t count) {
    if (count <= 0 || block == nullptr) {
        return;
    }
    CheckClosed(true, true);
    const char* bytes = static_cast<const char*>(block);
    std::int32_t done = 0;
    // A send may accept only part of the block: if 600 of 1000 bytes go out, the next pass sends
    // the remaining 400.
    while (done < count) {
        const std::int32_t n = SocketHandle.SendBytes(bytes + done, count - done);
        PeerClosed = n == 0;
        CheckClosed(true, false);
        // Both outcomes raise: CheckSocketResult for other errors, the explicit call for Shutdown
        // after closing. So -1 is never added to `done`.
        if (n == -1) {
            if (ActiveStack->CheckSocketResult(-1, {SocketErrors::Shutdown})) {
                CloseConnection();
                ActiveStack->RaiseSocketFailure(SocketErrors::Shutdown);
            }
        }
        done += n;
    }
}

void TTCPConnection::WriteText(const std::string& text) {
    if (!text.empty()) {
        WriteBlock(text.data(), static_cast<std::int32_t>(text.size()));
    }
}

void TTCPConnection::WriteLine(const std::string& text) {
    // Text and line end are joined first, so they go to WriteBlock as one block.
    WriteText(text + "\r\n");
}
