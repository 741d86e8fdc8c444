#pragma once

#include "pop3/Pop3Session.h"
#include "session/MailboxSession.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace brisvel {

// The mailbox session over POP3: it drives a Pop3Session that its caller owns and has set up
// (limits; server, user and password there or by Configure). Ids are message numbers, with the
// "UIDL" ids when the server listed UIDL in "CAPA" and SetUidsAsked left them asked (then the
// listing asks "UIDL" once after "LIST"). Deleting is
// "DELE" for each number in ascending order and the "Quit" that commits them only when every
// one was accepted.
class Pop3MailboxSession final : public MailboxSession {
public:
    // Without "LIST", a listing stops after this many numbers in a row that the server refused
    // both "LIST n" and "TOP n 0": a false "STAT" count must not make rows without end.
    static constexpr std::int64_t kMostRefusedInARow = 1000;

    explicit Pop3MailboxSession(Pop3Session& pop3) noexcept : pop3_(pop3) {}
    // Over a POP3 session of its own.
    explicit Pop3MailboxSession(std::unique_ptr<Pop3Session> owned) noexcept
        : owned_(std::move(owned)), pop3_(*owned_) {}

    // Whether a listing asks "UIDL" when "CAPA" lists it; without, the ids are the numbers alone.
    void SetUidsAsked(bool asked) noexcept { uidsAsked_ = asked; }

    void Configure(const SessionSettings& settings) override;
    void SetNoticeHandler(std::function<void(const std::string& text)> onNotice) override {
        pop3_.onNotice = std::move(onNotice);
    }
    void Open() override;
    const std::string& FailureReason() const noexcept override { return pop3_.FailureReason(); }
    bool IsOpen() const noexcept override { return pop3_.Connected(); }
    // "STAT" and "LIST" for the count, "UIDL" when listed, then "LIST n" and "TOP n 0" for each
    // message the listing named (every number up to the count without one: then refused
    // numbers make no rows).
    ListingEnd List(const std::function<void(const MailboxCount&)>& onCount,
                    const std::function<bool(const ListedMessage&, const MailMessage&)>& onMessage) override;
    std::string Preview(const MessageId& id, int lines) override { return pop3_.FetchTop(id.number, lines); }
    DeletionOutcome Delete(const std::vector<MessageId>& ids, bool countFirst,
                           const std::function<bool()>& mayCommit) override;
    // "Quit" without waiting for its reply, when a session is open; never raises.
    void Close() noexcept override;
    void Abort() noexcept override { pop3_.Abort(); }
    void Interrupt() noexcept override { pop3_.Interrupt(); }
    bool Interrupted() const noexcept override { return pop3_.Interrupted(); }

private:
    // Once the server offered TLS, every later session to it must find it offered too.
    void NoteTlsOffered();

    std::unique_ptr<Pop3Session> owned_;
    Pop3Session& pop3_;
    bool uidsAsked_ = true;
    std::shared_ptr<std::atomic<bool>> tlsOffered_;
};

} // namespace brisvel
