#include "mailbox/SessionWorker.h"

#include "gui/BrisvelApplication.h"
#include "session/MailboxSessionFactory.h"

#include <QMetaObject>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

namespace brisvel {

namespace {

// Threads of every worker still running, for the program's exit. Never destroyed: a thread left
// to finish alone may still count itself out while the program's statics go.
struct LiveThreads {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

LiveThreads& Threads() {
    static LiveThreads* const threads = new LiveThreads;
    return *threads;
}

} // namespace

void SessionContext::Post(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (silenced_ || receiver_ == nullptr) {
        return;
    }
    calls_.push_back(std::move(call));
    if (drainPosted_) {
        return;
    }
    drainPosted_ = true;
    // The receiver cannot go while the lock is held: its worker clears it under the same lock.
    QMetaObject::invokeMethod(
        receiver_, [context = self_.lock()] { Drain(context); }, Qt::QueuedConnection);
}

void SessionContext::Drain(const std::shared_ptr<SessionContext>& context) {
    // One call at a time: a call that opens a message box runs an event loop, in which the next
    // drain must go on where this one is, not overtake it.
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(context->mutex_);
            if (context->silenced_ || context->calls_.empty()) {
                context->drainPosted_ = false;
                return;
            }
            call = std::move(context->calls_.front());
            context->calls_.pop_front();
        }
        try {
            call();
        } catch (...) {
            ShowException(std::current_exception());
        }
    }
}

bool SessionContext::StopRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopRequested_;
}

bool SessionContext::BeginCommit() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopRequested_) {
        return false;
    }
    commitStarted_ = true;
    return true;
}

SessionWorker::SessionWorker(QObject* window, const std::string& server)
    : context_(std::make_shared<SessionContext>()) {
    context_->receiver_ = window;
    context_->self_ = context_;
    context_->mailbox_ = MakeMailboxSession(server);
    context_->message_.SetName("Msg");
    {
        std::lock_guard<std::mutex> lock(Threads().mutex);
        ++Threads().count;
    }
    std::thread([context = context_] { RunJobs(context); }).detach();
}

void SessionWorker::RunJobs(const std::shared_ptr<SessionContext>& context) {
    for (;;) {
        std::function<void(SessionContext&)> job;
        {
            std::unique_lock<std::mutex> lock(context->mutex_);
            context->wake_.wait(lock, [&] { return context->exit_ || context->job_; });
            if (!context->job_) {
                break;
            }
            job = std::move(context->job_);
            context->job_ = nullptr;
        }
        job(*context);
    }
    LiveThreads& threads = Threads();
    std::lock_guard<std::mutex> lock(threads.mutex);
    --threads.count;
    threads.ended.notify_all();
}

SessionWorker::~SessionWorker() {
    {
        std::lock_guard<std::mutex> lock(context_->mutex_);
        context_->receiver_ = nullptr;
        context_->silenced_ = true;
        context_->calls_.clear();
        context_->exit_ = true;
        // A job still running must not wait on the network for a window that has gone.
        context_->stopRequested_ = true;
    }
    context_->mailbox_->Interrupt();
    context_->wake_.notify_all();
}

bool SessionWorker::Start(Job job, std::function<void()> finished) {
    if (running_) {
        return false;
    }
    // A silenced worker still runs a job (the goodbye of a closing window), unseen.
    running_ = !silenced_;
    {
        std::lock_guard<std::mutex> lock(context_->mutex_);
        context_->job_ = [this, job = std::move(job),
                          finished = std::move(finished)](SessionContext& context) {
            try {
                job(context);
            } catch (...) {
                // Jobs report the session's own failures; whatever else escapes still reaches the
                // window. The session may be out of step with the server: it ends without "Quit",
                // so that nothing asked of it is committed.
                context.Mailbox().Abort();
                // Runs only while the window (and so this worker) is there, as below.
                context.Post([this, error = std::current_exception()] {
                    if (escapeReport_) {
                        escapeReport_(error);
                    } else {
                        ShowException(error);
                    }
                });
            }
            // Runs only while the window (and so this worker) is there: silenced otherwise.
            context.Post([this, finished] {
                running_ = false;
                if (finished) {
                    finished();
                }
            });
        };
    }
    context_->wake_.notify_all();
    return true;
}

bool SessionWorker::RequestStop() {
    bool committed = false;
    {
        std::lock_guard<std::mutex> lock(context_->mutex_);
        context_->stopRequested_ = true;
        committed = context_->commitStarted_;
    }
    context_->mailbox_->Interrupt();
    return committed;
}

void SessionWorker::Silence() {
    std::lock_guard<std::mutex> lock(context_->mutex_);
    context_->silenced_ = true;
    context_->calls_.clear();
    running_ = false;
    silenced_ = true;
}

bool SessionWorker::WaitForAll(int timeoutMs) {
    LiveThreads& threads = Threads();
    std::unique_lock<std::mutex> lock(threads.mutex);
    return threads.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return threads.count == 0; });
}

} // namespace brisvel
