#pragma once

#include "mailbox/SessionSettings.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
class QTreeWidgetItem;

namespace brisvel {

class SessionContext;
class SessionWorker;
class MailMessage;
class Pop3Session;
class PreviewWindow;
struct MessageRow;
struct MessagePreview;

// The modal mailbox window: on its first activation it logs in with the session settings, lists
// every message by its header, and then deletes the checked or all messages on request, each
// deletion ending the POP3 session and listing the mailbox anew. The POP3 work runs on a thread
// of its own (SessionWorker); the window shows its progress and can always be stopped or closed.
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
    // The first lines of the message last opened (double-click or Enter on its row); made on
    // first use.
    PreviewWindow* previewWindow = nullptr;
    // The session and the message record; the session's thread uses them while work runs.
    Pop3Session* pop3;
    MailMessage* fetchedMessage;
    QTimer* closeTimer;

    // True while the window's POP3 session is in progress: a later activation then starts no
    // second session, and the close timer leaves the window open.
    bool SessionActive() const { return sessionActive_; }
    // Marks a session as running without one, so that the list can be filled by hand (the window
    // benchmark does) without the activation starting a session or the timer closing the window.
    void SetSessionActive(bool active) { sessionActive_ = active; }

    // True while a listing, a deletion or a preview runs on the session's thread.
    bool WorkRunning() const;

    // Logs the sender of the message and appends its row to messageList.
    void AddMessageRow(const MailMessage& message, std::int64_t size);

    // The per-message steps of a listing after the header of the row's message has been
    // fetched: its log line, the progress advance, the sender's log line and the row, which
    // remembers the message number. Public so that the window benchmark can list without a
    // server.
    void ShowListedMessage(const MessageRow& row);
    // Sets the progress bar's range to 0 .. total in octets; see the .cpp for totals that do not
    // fit the bar and for an unknown total (-1).
    void SetProgressRange(std::int64_t total);
    // Appends the log lines held back since the last refresh and shows the bar's position.
    void FlushLiveControls();
    // The bar's position in octets (clamped to the range, as the bar itself keeps it).
    std::int64_t ProgressPosition() const { return progressPosition_; }
    // How often the log and the progress bar were refreshed during listings.
    int LiveRepaintCount() const { return liveRepaints_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

public slots:
    void done(int result) override;

private:
    enum class Work { None, Listing, Deleting, Preview };

    void OnFirstActivation();
    void Stop();
    void DeleteChecked();
    void DeleteAll();
    void PreviewRow(QTreeWidgetItem* row);
    void OnClose();
    void OnCloseTimer();
    void OnLogFocus();

    // The jobs' steps, run on the session's thread. They reach the window only through the
    // calls they post, so that a window that has gone is never touched.
    static bool ConnectToServer(SessionContext& session, const SessionSettings& settings,
                                MailboxWindow* window, bool first);
    static void ListMailbox(SessionContext& session, MailboxWindow* window, bool first);
    static void DeleteAllOrNothing(SessionContext& session, const SessionSettings& settings,
                                   MailboxWindow* window,
                                   const std::function<void(Pop3Session& pop3)>& deletions);
    static void FetchPreview(SessionContext& session, MailboxWindow* window, std::int64_t number,
                             std::int64_t size);

    // What the steps show, on the window's thread.
    void ShowConnecting(const std::string& host);
    void ShowConnected(bool first);
    void ReportConnectionFailure(const std::string& reason);
    void ShowMessageCount(std::int32_t count, std::int64_t total);
    void FinishListing(std::int32_t count, bool first);
    void ClearListedSession();
    void ShowPreview(const MessagePreview& preview);
    // After a preview: the session goes on when it is still open, else its rows stay disabled.
    void EndPreview(bool sessionOpen);

    void StartWork(Work work, std::function<void(SessionContext& session)> job);
    void SetDeleteButtonsEnabled(bool enabled);
    // Both delete buttons: the deletions of one session, all or nothing, then a new session and
    // a new listing, or the failure box.
    bool SessionStillListed();
    void StartDeletion(std::function<void(Pop3Session& pop3)> deletions);
    // The rows stay, but nothing can be deleted from a session that has ended.
    void EndListedSession();

    void LogTimed(const QString& text);
    void AppendLog(const QString& line);
    void ClearLog();
    void AdvanceProgress(std::int64_t size);
    void SetProgressPosition(std::int64_t position);
    void PushProgress();
    void KeepLiveControlsCurrent();
    void FlushLiveControlsOnTimer();
    void ScrollListByRowCount();

    // Places the panels and their children for a client area of the given size: the log panel
    // (status line over the log) on top, the button panel along the bottom, the list panel (list
    // over the progress bar) filling the rest. Hidden controls take no room.
    void Realign(QSize client);
    void SetAlignedVisible(QWidget* control, bool visible);
    void FitOuterSize();

    const SessionSettings settings_;
    std::unique_ptr<SessionWorker> worker_;
    Work work_ = Work::None;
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
    QTimer* liveTimer_ = nullptr;
    int liveRepaints_ = 0;
};

} // namespace brisvel
