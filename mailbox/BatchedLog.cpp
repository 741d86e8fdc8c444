#include "mailbox/BatchedLog.h"

#include <QPlainTextEdit>
#include <QTimer>
#include <utility>

namespace brisvel {

namespace {

constexpr int kRefreshMs = 33;

} // namespace

BatchedLog::BatchedLog(QPlainTextEdit* view, std::function<void()> refresh, QObject* parent)
    : QObject(parent), view_(view), refresh_(std::move(refresh)), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, [this] { Flush(); });
}

void BatchedLog::Append(const QString& line) {
    QString shown = line.left(kMaxLine);
    // A server's text must not start a line of its own in the log, which would look like the
    // program's: whatever breaks a line (or is no text) shows as a blank.
    for (QChar& c : shown) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7F || u == 0x85 || u == 0x2028 || u == 0x2029) {
            c = QLatin1Char(' ');
        }
    }
    pending_ << shown;
    Touch();
}

void BatchedLog::Touch() {
    if (!timer_->isActive()) {
        timer_->start();
    }
}

void BatchedLog::Flush() {
    if (!pending_.isEmpty()) {
        view_->appendPlainText(pending_.join(QLatin1Char('\n')));
        pending_.clear();
        // A backlog's room is not kept for the log's life.
        pending_.squeeze();
    }
    if (refresh_) {
        refresh_();
    }
}

void BatchedLog::Clear() {
    pending_.clear();
    view_->clear();
}

} // namespace brisvel
