#pragma once

#include "mailbox/ProgressScale.h"
#include "rules/SenderLists.h"
#include "session/SessionSettings.h"

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCloseEvent;
class QComboBox;
class QEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QResizeEvent;
class QTimer;
class QTreeView;

namespace brisvel {

class BatchedLog;
class MessageListModel;
class SessionContext;
class SessionWorker;
class PreviewWindow;
struct DeletionOutcome;
struct MailFolder;
struct MessagePreview;
struct MessageId;
struct MessageRow;

// The modal mailbox window: on its first activation it logs in with the session settings, lists
// every message by its header, and then deletes the checked or all messages on request. A POP3
// deletion ends the mailbox session and lists the mailbox anew; an IMAP one keeps the session and
// drops the rows of the messages the server reported gone. An IMAP session's folders are offered
// in a drop-down above the log (folderBox); choosing one lists it. A filter line above the list
// (filterEdit) shows only the rows whose sender or subject contains its text; Escape in it clears
// it, and the delete buttons still act on the hidden rows too. The work with the server
// runs on a thread of its own (SessionWorker) through the MailboxSession; the window shows its progress and can always be stopped or closed.
// An OAuth2 access token the server refuses is refreshed once through the settings'
// tokenRefresher, without blocking the window, and the window connects again with the new one;
// only a second refusal, or a failed refresh, is reported as a failed connection.
// Its controls are reached by their object names (folderBox, logPanel, statusLabel, logView, filterEdit, listPanel,
// messageList with its MessageListModel, progressBar, buttonPanel, deleteCheckedButton,
// deleteAllButton, stopButton, closeTimer, and previewWindow once a preview was shown).
class MailboxWindow : public QDialog {
    Q_OBJECT

public:
    explicit MailboxWindow(SessionSettings settings, QWidget* parent = nullptr);
    ~MailboxWindow() override;

    // True while the window's mailbox session is in progress: a later activation then starts no
    // second session, and the close timer leaves the window open.
    bool SessionActive() const { return sessionActive_; }

    // True while a listing, a deletion or a preview runs on the session's thread.
    bool WorkRunning() const;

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
    void PreviewRow(const QModelIndex& row);
    void OnClose();
    void OnCloseTimer();
    void OnLogFocus();
    // The list's context menu items of the window's own (ExtendListContextMenu).
    void AddListMenuItems(QMenu* menu, int rowUnderCursor);
    // Opens the rule dialog; on "Отметить" checks the rows shown that the rule picks and logs
    // how many.
    void CheckByRule();
    // Puts the entry on the block list (or the allow list), off the other, keeps both lists and
    // applies them to the rows.
    void ListSender(const std::string& entry, bool block);
    // Checks the rows of blocked senders and unchecks those of allowed ones; logs how many were
    // blocked when any was.
    void ApplySenderLists();

    // The jobs' steps, run on the session's thread. They reach the window only through the
    // calls they post, so that a window that has gone is never touched.
    // A refused access token is refreshed once, when the settings have a refresher and
    // `mayRefresh`, and the connection and the listing after it (`first`, `chosen`: as
    // ListMailbox's) run again in a new job; false then too.
    static bool ConnectToServer(SessionContext& session, const SessionSettings& settings,
                                MailboxWindow* window, bool first, bool chosen = false,
                                bool mayRefresh = true);
    // `chosen`: a folder chosen from the drop-down, whose emptiness closes neither the session
    // nor the window.
    static void ListMailbox(SessionContext& session, MailboxWindow* window, bool first, bool chosen = false);
    // `countFirst`: the server must still count every listed message (delete all).
    static void DeleteAllOrNothing(SessionContext& session, const SessionSettings& settings,
                                   MailboxWindow* window, const std::vector<MessageId>& ids,
                                   bool countFirst);
    static void FetchPreview(SessionContext& session, MailboxWindow* window, const MessageId& id,
                             std::int64_t size);

    // What the steps show, on the window's thread.
    void ShowConnecting(const std::string& host);
    void ShowConnected(bool first, const std::vector<MailFolder>& folders, const std::string& selected);
    void ChooseFolder(int index);
    void ShowFolderSelected();
    void ReportConnectionFailure(const std::string& reason);
    // The server refused the access token: asks the settings' refresher for another without
    // waiting, then connects again with it (or reports the failure).
    void RefreshAccessToken(const std::string& reason, bool first, bool chosen);
    void OnAccessTokenRefreshed(const std::string& token, const std::string& failure, bool first,
                                bool chosen);
    void ShowMessageCount(std::int32_t count, std::int64_t total);
    // The per-message steps of a listing after the header of the row's message has been
    // fetched: its log line, the progress advance, the sender's log line and the row, which
    // remembers the message number.
    void ShowListedMessage(const MessageRow& row, std::int64_t position);
    // The rows listed since the last refresh of the live controls join the list.
    void AddPendingRows();
    void FinishListing(std::int32_t count, bool first, bool chosen);
    // A deletion that left the session open (IMAP): the rows reported gone leave the list.
    void ShowDeletion(const DeletionOutcome& outcome);
    void ClearListedSession();
    void ShowPreview(const MessagePreview& preview);
    // After a preview: the session goes on when it is still open, else its rows stay disabled.
    void EndPreview(bool sessionOpen);

    void StartWork(Work work, std::function<void(SessionContext& session)> job);
    void SetDeleteButtonsEnabled(bool enabled);
    // Both delete buttons: the deletions of one session, all or nothing, then a new session and
    // a new listing, or the failure box.
    bool SessionStillListed();
    void StartDeletion(const std::vector<std::int64_t>& numbers, bool countFirst);
    // The rows stay, but nothing can be deleted from a session that has ended.
    void EndListedSession();

    void LogTimed(const QString& text);
    void AppendLog(const QString& line);
    // Appends the log lines held back since the last refresh and shows the bar's position.
    void FlushLiveControls();
    void SetProgressRange(std::int64_t total);
    void SetProgressPosition(std::int64_t position);
    void AdvanceProgress(std::int64_t size);
    void PushProgress();
    void ScrollListByRowCount();
    bool SessionConnected();

    // Places the panels and their children for a client area of the given size: the log panel
    // (status line over the log) on top, the filter line under it, the button panel along the
    // bottom, the list panel (list over the progress bar) filling the rest. Hidden controls take
    // no room.
    void Realign(QSize client);
    void SetAlignedVisible(QWidget* control, bool visible);
    void FitOuterSize();

    QComboBox* folderBox_ = nullptr;
    // The folder whose rows are shown (wire name).
    std::string shownFolder_;
    QFrame* logPanel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPlainTextEdit* logView_ = nullptr;
    // Shown with the list.
    QLineEdit* filterEdit_ = nullptr;
    QFrame* listPanel_ = nullptr;
    QTreeView* messageList_ = nullptr;
    MessageListModel* rows_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QFrame* buttonPanel_ = nullptr;
    QPushButton* deleteCheckedButton_ = nullptr;
    QPushButton* deleteAllButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    // The first lines of the message last opened (double-click or Enter on its row); made on
    // first use.
    PreviewWindow* previewWindow_ = nullptr;
    QTimer* closeTimer_ = nullptr;

    // Constant but for the access token, which a refresh replaces for the sessions after it.
    SessionSettings settings_;
    // The settings' refresher is at work.
    bool refreshingToken_ = false;
    SenderLists senderLists_;
    std::unique_ptr<SessionWorker> worker_;
    Work work_ = Work::None;
    bool sessionActive_ = false;
    bool outerSizeFitted_ = false;
    bool sessionStarted_ = false;
    // The shown rows belong to the open session: only then may they be deleted.
    bool listedSession_ = false;
    // The list panel with the filter strip above it, which the window gives up until it connects.
    int listPanelHeight_ = 0;

    ProgressScale progress_;
    BatchedLog* log_ = nullptr;
    std::vector<MessageRow> pendingRows_;
    // The message number listed at each place of the listing (place 1 first), so that a preview's
    // log line names a row as the listing's did: over IMAP the number is a UID.
    std::vector<std::int64_t> listedNumbers_;
};

} // namespace brisvel
