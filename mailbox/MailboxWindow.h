#pragma once

#include "common/BaseComponent.h"
#include "mailbox/SessionSettings.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class QCloseEvent;
class QEvent;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QResizeEvent;
class QTimer;
class QTreeWidget;

namespace brisvel {

class TMailMessage;
class TPOP3;

// The modal mailbox window: on its first activation it logs in with the session settings, lists
// every message by its header, and then deletes the checked or all messages on request, each
// deletion ending the POP3 session and listing the mailbox anew.
class MailboxWindow : public QDialog {
    Q_OBJECT

public:
    explicit MailboxWindow(SessionSettings settings, QWidget* parent = nullptr);
    ~MailboxWindow() override;

    QFrame* logPanel;
    QLabel* statusLabel;
    QPlainTextEdit* logView;
    QFrame* listPanel;
    QTreeWidget* messageList;
    QProgressBar* progressBar;
    QFrame* buttonPanel;
    QPushButton* deleteCheckedButton;
    QPushButton* deleteAllButton;
    QPushButton* stopButton;
    TPOP3* pop3;
    TMailMessage* fetchedMessage;
    QTimer* closeTimer;

    // True while the window's POP3 session is in progress: a later activation then starts no
    // second session, and the close timer leaves the window open.
    bool SessionActive() const { return sessionActive_; }
    // Marks a session as running without one, so that the list can be filled by hand (the window
    // benchmark does) without the activation starting a session or the timer closing the window.
    void SetSessionActive(bool active) { sessionActive_ = active; }

    // Logs the sender of the message just fetched and appends its row to messageList.
    void AddMessageRow(const TMailMessage& message, std::int64_t size);

    // The per-message steps of a listing after the header of message `number` has been fetched:
    // its log line, the progress advance and the row, which remembers the number. Public so
    // that the window benchmark can list without a server.
    void ShowFetchedHeader(std::int64_t number, std::int64_t size);
    // Sets the progress bar's range to 0 .. total in octets; see the .cpp for totals that do not
    // fit the bar and for an unknown total (-1).
    void SetProgressRange(std::int64_t total);
    // Appends the log lines held back since the last repaint and shows the bar's position.
    void FlushLiveControls();
    // The bar's position in octets (clamped to the range, as the bar itself keeps it).
    std::int64_t ProgressPosition() const { return progressPosition_; }
    // How often the log and the progress bar were repainted during listings.
    int LiveRepaintCount() const { return liveRepaints_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

public slots:
    void done(int result) override;

private:
    void OnFirstActivation();
    bool ConnectToServer();
    void ListMailbox();
    void Stop();
    void DeleteChecked();
    void DeleteAll();
    void OnClose();
    void OnCloseTimer();
    void OnLogFocus();

    // Both delete buttons: the deletions of one session, all or nothing, then a new session and
    // a new listing, or the failure box.
    bool SessionStillListed();
    void DeleteAllOrNothing(const std::function<void()>& deletions);
    void ListAfterDeletion();
    // The rows stay, but nothing can be deleted from a session that has ended.
    void EndListedSession();
    void ReportConnectionFailure();

    void LogTimed(const QString& text);
    void AppendLog(const QString& line);
    void ClearLog();
    void AdvanceProgress(std::int64_t size);
    void SetProgressPosition(std::int64_t position);
    void PushProgress();
    void KeepLiveControlsCurrent();
    void ScrollListByRowCount();

    // Places the panels and their children for a client area of the given size: the log panel
    // (status line over the log) on top, the button panel along the bottom, the list panel (list
    // over the progress bar) filling the rest. Hidden controls take no room.
    void Realign(QSize client);
    void SetAlignedVisible(QWidget* control, bool visible);
    void FitOuterSize();

    const SessionSettings settings_;
    TBaseComponent components_;
    bool sessionActive_ = false;
    bool outerSizeFitted_ = false;
    bool sessionStarted_ = false;
    // The shown rows belong to the open session: only then may they be deleted.
    bool listedSession_ = false;
    int listPanelHeight_ = 0;

    std::int64_t progressMaximum_ = 100;
    std::int64_t progressPosition_ = 0;
    int progressShift_ = 0;

    QStringList pendingLog_;
    QElapsedTimer liveRepaint_;
    int liveRepaints_ = 0;
};

} // namespace brisvel
