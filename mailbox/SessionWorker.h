#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "message/MailMessage.h"
#include "session/MailboxSession.h"

#include <string>

namespace brisvel {

// What a job on the session thread works with: the mailbox session (POP3 or IMAP, as the server
// field names it), the message record, and the way back to the window. It outlives the window when a job is still running as the window
// goes: the job then finishes alone, and what it posts is dropped.
class SessionContext {
public:
    MailboxSession& Mailbox() noexcept { return *mailbox_; }
    MailMessage& Message() noexcept { return message_; }

    // Queues a call for the window's thread. The calls run there in the order they were posted,
    // as soon as its event loop turns: several at a time when the job is faster than the window.
    void Post(std::function<void()> call);

    // Whether the window asked the job to stop. Every wait on the network ends at once after
    // such a request, with an exception.
    bool StopRequested() const;
    // The point after which a stop no longer prevents a commit ("Quit" after deletions). False
    // when a stop came first: the job must then end without committing.
    bool BeginCommit();

private:
    friend class SessionWorker;

    static void Drain(const std::shared_ptr<SessionContext>& context);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void(SessionContext&)> job_;
    bool exit_ = false;

    // The window's side: where the calls go, those not yet run, and whether a drain is on its
    // way to the window's event loop.
    QObject* receiver_ = nullptr;
    std::weak_ptr<SessionContext> self_;
    std::deque<std::function<void()>> calls_;
    bool drainPosted_ = false;
    bool silenced_ = false;

    bool stopRequested_ = false;
    bool commitStarted_ = false;

    std::unique_ptr<MailboxSession> mailbox_;
    MailMessage message_;
};

// Runs a mailbox window's work with the server on a thread of its own, one job at a time, so that the
// window never waits for the network. A window that goes away while a job runs interrupts it
// and leaves the thread to finish alone, without waiting for it.
class SessionWorker {
public:
    using Job = std::function<void(SessionContext& session)>;

    // `window` receives the posted calls; `server` (the server field) chooses the protocol.
    explicit SessionWorker(QObject* window, const std::string& server = {});
    ~SessionWorker();
    SessionWorker(const SessionWorker&) = delete;
    SessionWorker& operator=(const SessionWorker&) = delete;

    // For setting up the session before the first job; afterwards only jobs use it.
    SessionContext& Context() noexcept { return *context_; }

    // Starts the job unless one is running (then false). `finished` runs on the window's thread
    // after every call the job posted, unless the worker was silenced first.
    bool Start(Job job, std::function<void()> finished = {});
    // What the window does, on its thread, with an exception that escapes a job (one that is not
    // the session's own: no memory, no thread); the default error handler's box when unset.
    void SetEscapeReport(std::function<void(const std::exception_ptr& error)> report) {
        escapeReport_ = std::move(report);
    }
    // True from Start until the job's `finished` has run (or Silence).
    bool Running() const noexcept { return running_; }

    // Asks the running job to stop: every wait on the network ends at once; nothing here waits.
    // Returns true when the job had already begun to commit, and so goes on with it.
    bool RequestStop();

    // Drops the calls not yet run and every later one, `finished` included, and counts the work
    // as over. For a window that is closing.
    void Silence();

    // Waits at most timeoutMs for the threads of every worker, those of closed windows too, to
    // end; true when none is left. For the program's exit.
    static bool WaitForAll(int timeoutMs);

private:
    static void RunJobs(const std::shared_ptr<SessionContext>& context);

    std::shared_ptr<SessionContext> context_;
    bool running_ = false;
    bool silenced_ = false;
    std::function<void(const std::exception_ptr& error)> escapeReport_;
};

} // namespace brisvel
