#pragma once

#include "common/BaseComponent.h"
#include "pop3/NetExceptions.h"
#include "pop3/SocketStack.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Base of every network component: keeps the process-wide socket stack alive while any
// network component exists.
class TNetComponent : public TBaseComponent {
public:
    explicit TNetComponent(TBaseComponent* owner = nullptr);
    ~TNetComponent() override;
    // Live network components in the process.
    static int InstanceCount();
};

// A growable byte buffer. Dropping bytes from the front only advances a read offset; the
// storage is compacted once the dropped part outweighs what is left, so consuming a buffer
// piece by piece costs time in proportion to its size, not to its size squared.
class TByteBuffer {
public:
    explicit TByteBuffer(std::size_t size = 0) { SetSize(size); }

    std::size_t Size() const { return data_.size() - head_; }
    // Grows (with zero bytes) or shrinks the content from its end.
    void SetSize(std::size_t size);
    char* Memory() { return data_.data() + head_; }
    const char* Memory() const { return data_.data() + head_; }
    std::string_view View() const { return {Memory(), Size()}; }
    void Append(const void* bytes, std::size_t count);
    void Clear();
    // Removes the first `count` bytes; ENotEnoughDataInBuffer when there are fewer.
    void DropFront(std::size_t count);

private:
    std::string data_;
    std::size_t head_ = 0;
};

using TReplyCodes = std::vector<std::int16_t>;
using TStringList = std::vector<std::string>;

// A connected TCP socket with a buffer of received bytes: reads lines, reads and classifies
// command replies, sends commands and captures multi-line data.
class TTCPConnection : public TNetComponent {
public:
    explicit TTCPConnection(TBaseComponent* owner = nullptr);
    ~TTCPConnection() override;

    virtual void ResetState();
    virtual void CheckClosed(bool raiseIfClosed, bool ignorePending);
    virtual std::int16_t CheckReplyCode(std::int16_t code, const TReplyCodes& allowed);
    virtual bool Connected();
    virtual void Disconnect();
    virtual void CloseConnection();
    virtual std::string TakeBytes(std::int32_t count);
    virtual std::int16_t ReadReply(const TReplyCodes& allowed);
    [[noreturn]] virtual void RaiseReplyError();
    virtual std::int32_t FillPendingInput(bool raiseIfClosed, std::int32_t timeoutMs);
    // The terminator's empty text stands for a line feed (and then one trailing CR is dropped).
    virtual std::string ReadLine(const std::string& terminator = {}, std::int32_t timeoutMs = WaitForever);
    virtual void DiscardBytes(std::int32_t count);
    virtual std::int16_t SendCommand(const std::string& command, const TReplyCodes& allowed);
    virtual void WriteText(const std::string& text);
    virtual void WriteLine(const std::string& text);

    // Single-code form: -1 accepts any reply. For the list form pass a TReplyCodes: a bare {}
    // selects this form with the code 0.
    void SendCommand(const std::string& command, std::int16_t allowedCode);
    std::string ReadNonEmptyLine();
    void CaptureLines(TStringList& destination, const std::string& terminator, bool dotStuffed);
    void WriteBlock(const void* block, std::int32_t count);
    std::int32_t PendingCount() const { return static_cast<std::int32_t>(PendingInput.Size()); }
    std::string ReplyText() const { return ReplyLines.empty() ? std::string() : ReplyLines.back(); }
    std::int32_t RecvBufferSize() const { return static_cast<std::int32_t>(ReceiveChunk.Size()); }
    void SetRecvBufferSize(std::int32_t size);

    TSocketHandle SocketHandle;
    TByteBuffer PendingInput;
    bool PeerClosed = false;
    TStringList ReplyLines;
    bool LastReadTimedOut = false;
    TByteBuffer ReceiveChunk{32768};
    std::int16_t ReplyCode = 0;

private:
    // Where the next search for a line end may start in PendingInput: every byte before it is
    // known not to begin `searchText_`. Reset whenever bytes leave the buffer.
    std::string searchText_;
    std::size_t searchFrom_ = 0;
};
