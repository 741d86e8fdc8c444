#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QPlainTextEdit;
class QTimer;

namespace brisvel {

// The window's log and whatever else a listing keeps changing (the progress bar), brought up to
// date at most every 33 ms (about 30 times a second): appending to a shown text box lays the new
// line out at once, which would cost more than the rest of a listed row together. On the window's
// thread only.
class BatchedLog : public QObject {
public:
    // `refresh` brings the other live controls up to date; it runs at each flush.
    BatchedLog(QPlainTextEdit* view, std::function<void()> refresh, QObject* parent);

    // Queues a line, cut to kMaxLine characters however long a server's text; a character that
    // would break the line (CR, LF, U+2028, …) or a control character shows as a blank.
    void Append(const QString& line);
    static constexpr qsizetype kMaxLine = 4096;
    // Something else shown changed: a flush comes within the interval.
    void Touch();
    // Appends the queued lines and refreshes now.
    void Flush();
    // Empties the log and drops the queued lines.
    void Clear();

private:
    QPlainTextEdit* view_;
    std::function<void()> refresh_;
    QStringList pending_;
    QTimer* timer_;
};

} // namespace brisvel
