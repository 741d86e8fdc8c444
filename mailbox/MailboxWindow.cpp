#include "mailbox/MailboxWindow.h"

#include "common/Exceptions.h"
#include "gui/BrisvelApplication.h"
#include "gui/Controls.h"
#include "gui/Dialogs.h"
#include "gui/DisplayText.h"
#include "mailbox/BatchedLog.h"
#include "mailbox/MessageList.h"
#include "mailbox/MessageListModel.h"
#include "mailbox/PreviewWindow.h"
#include "mailbox/RuleDialog.h"
#include "mailbox/SessionWorker.h"
#include "message/DateTime.h"
#include "message/MailMessage.h"
#include "message/MessagePreview.h"
#include "net/NetExceptions.h"
#include "rules/Rule.h"
#include "rules/RuleRow.h"
#include "session/MailboxSession.h"
#include "session/SessionExceptions.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <chrono>
#include <utility>
#include <vector>

namespace brisvel {

namespace {

constexpr int kOuterWidth = 592;
constexpr int kOuterHeight = 310;
constexpr int kLeft = 245;
constexpr int kTop = 117;
constexpr int kLogPanelHeight = 73;
// The folder drop-down's strip above the log panel, shown for a session with folders only.
constexpr int kFolderBarHeight = 27;
constexpr int kFolderBoxWidth = 260;
constexpr int kFolderBoxHeight = 21;
// The filter line's strip between the log panel and the list, shown with the list: the window is
// this much taller than its designed 592 x 310, and everything below the strip this much lower.
constexpr int kFilterBarHeight = 27;
constexpr int kFilterEditHeight = 21;
constexpr int kButtonPanelHeight = 35;
constexpr int kStatusHeight = 13;
constexpr int kProgressHeight = 17;
constexpr int kButtonWidth = 124;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 8;
constexpr int kTimerInterval = 4000;
const QString kNineSpaces = QStringLiteral("         ");
// How many lines of a message's body its preview shows.
constexpr int kPreviewLines = 20;

// How the drop-down names a folder: the inbox, junk and trash folders in the person's language.
QString FolderTitle(const MailFolder& folder) {
    switch (folder.use) {
    case FolderUse::Inbox:
        return QStringLiteral("Входящие");
    case FolderUse::Junk:
        return QStringLiteral("Спам");
    case FolderUse::Trash:
        return QStringLiteral("Корзина");
    case FolderUse::Other:
        break;
    }
    return BytesToDisplay(folder.name);
}

QString TimeNow() {
    return QString::fromStdString(FormatDateTime("hh:mm:ss", NowLocal()));
}

// A small envelope, the window's own icon.
QIcon EnvelopeIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body(2.5, 7.5, 27, 18);
    painter.setPen(QPen(QColor(60, 60, 90), 1.5));
    painter.setBrush(QColor(250, 246, 225));
    painter.drawRect(body);
    painter.drawLine(body.topLeft(), QPointF(16, 18));
    painter.drawLine(QPointF(16, 18), body.topRight());
    painter.end();
    return QIcon(pixmap);
}

} // namespace

MailboxWindow::MailboxWindow(SessionSettings settings, QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)) {
    setObjectName(QStringLiteral("mailboxWindow"));
    if (settings_.senderLists != nullptr) {
        senderLists_ = settings_.senderLists->Load();
    }
    setWindowTitle(QStringLiteral("Проверка почтового ящика"));
    setWindowIcon(EnvelopeIcon());
    // The column widths and captions are sized for MS Sans Serif at 8 points; where it is missing,
    // a face of about its width keeps the captions and dates within their columns, which the
    // generic sans-serif substitute, much wider, would not.
    QFont windowFont;
    windowFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                            QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                            QStringLiteral("Nimbus Sans")});
    windowFont.setStyleHint(QFont::SansSerif);
    windowFont.setPointSize(8);
    setFont(windowFont);

    folderBox_ = new QComboBox(this);
    folderBox_->setObjectName(QStringLiteral("folderBox"));
    folderBox_->hide();
    connect(folderBox_, &QComboBox::activated, this, [this](int index) { ChooseFolder(index); });

    logPanel_ = MakePanel(this, "logPanel");
    statusLabel_ = new QLabel(QString(30, QLatin1Char(' ')), logPanel_);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setAutoFillBackground(false);
    logView_ = new QPlainTextEdit(logPanel_);
    logView_->setObjectName(QStringLiteral("logView"));
    logView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The log only grows and is cleared; an undo history would cost memory per line.
    logView_->setUndoRedoEnabled(false);
    QFont logFont(QStringLiteral("Courier New"));
    logFont.setPointSize(8);
    logFont.setStyleHint(QFont::TypeWriter);
    logView_->setFont(logFont);
    QPalette logPalette = logView_->palette();
    // A grey log reads as the window's own report, apart from the white list below it.
    logPalette.setColor(QPalette::Base, QColor(212, 208, 200));
    logView_->setPalette(logPalette);
    logView_->installEventFilter(this);

    filterEdit_ = new QLineEdit(this);
    filterEdit_->setObjectName(QStringLiteral("filterEdit"));
    filterEdit_->setPlaceholderText(QStringLiteral("Фильтр"));
    filterEdit_->setClearButtonEnabled(true);
    filterEdit_->installEventFilter(this);

    listPanel_ = MakePanel(this, "listPanel");
    messageList_ = new QTreeView(listPanel_);
    messageList_->setObjectName(QStringLiteral("messageList"));
    messageList_->viewport()->installEventFilter(this);
    rows_ = &ListModel(messageList_);
    connect(filterEdit_, &QLineEdit::textChanged, this,
            [this](const QString& text) { rows_->SetFilter(text); });
    messageList_->setRootIsDecorated(false);
    messageList_->setItemsExpandable(false);
    messageList_->setUniformRowHeights(true);
    messageList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    messageList_->setAllColumnsShowFocus(true);
    messageList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Sorting by a column, quick selection and checking, and the count of checked rows in the
    // status line.
    AttachListConveniences(messageList_, statusLabel_);
    ExtendListContextMenu(messageList_, [this](QMenu* menu, int row) { AddListMenuItems(menu, row); });
    auto* byRule = new QAction(this);
    byRule->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(byRule, &QAction::triggered, this, &MailboxWindow::CheckByRule);
    addAction(byRule);
    progressBar_ = new QProgressBar(listPanel_);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);

    buttonPanel_ = MakePanel(this, "buttonPanel");
    deleteCheckedButton_ =
        MakeButton(buttonPanel_, "deleteCheckedButton", QStringLiteral("Удалить помеченные"));
    deleteAllButton_ = MakeButton(buttonPanel_, "deleteAllButton", QStringLiteral("Удалить все"));
    stopButton_ = MakeButton(buttonPanel_, "stopButton", QStringLiteral("Прервать"));
    connect(deleteCheckedButton_, &QPushButton::clicked, this, [this] { DeleteChecked(); });
    connect(deleteAllButton_, &QPushButton::clicked, this, [this] { DeleteAll(); });
    connect(stopButton_, &QPushButton::clicked, this, [this] { Stop(); });
    // Double-click or Enter on a row.
    connect(messageList_, &QTreeView::activated, this, [this](const QModelIndex& row) { PreviewRow(row); });

    worker_ = std::make_unique<SessionWorker>(this, settings_.server);
    worker_->Context().Mailbox().SetNoticeHandler(
        [window = this, &session = worker_->Context()](const std::string& text) {
            session.Post([window, text] { window->LogTimed(BytesToDisplay(text)); });
        });
    // The jobs handle the session's own exceptions; anything else reaches the worker's boundary,
    // which has ended the session. The log says why, as it does for a failed connection.
    worker_->SetEscapeReport([this](const std::exception_ptr& error) {
        LogTimed(ExceptionText(error));
        FlushLiveControls();
        ShowException(error);
    });

    // The rows join the list with the log's lines: each insertion makes the list lay out all its
    // rows again at the next pass of the event loop, so they come in batches too.
    log_ = new BatchedLog(
        logView_,
        [this] {
            AddPendingRows();
            PushProgress();
        },
        this);

    // Until the window has a frame, its frame is taken to be nothing; the first activation
    // corrects the client size so that the outer size, frame included, is 592 x 310.
    move(kLeft, kTop);
    resize(kOuterWidth, kOuterHeight + kFilterBarHeight);
    Realign(size());

    closeTimer_ = new QTimer(this);
    closeTimer_->setObjectName(QStringLiteral("closeTimer"));
    closeTimer_->setInterval(kTimerInterval);
    connect(closeTimer_, &QTimer::timeout, this, [this] { OnCloseTimer(); });
    closeTimer_->start();
}

MailboxWindow::~MailboxWindow() {
    // A window that goes unclosed drops its refresh too (a browser step may be waiting).
    if (refreshingToken_) {
        settings_.tokenRefresher->Stop();
    }
}

bool MailboxWindow::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::WindowActivate) {
        // The frame is known once the window has been shown and activated.
        if (!outerSizeFitted_) {
            outerSizeFitted_ = true;
            FitOuterSize();
        }
        OnFirstActivation();
    }
    return handled;
}

bool MailboxWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == logView_ && event->type() == QEvent::FocusIn) {
        OnLogFocus();
    }
    // Escape clears a filter; in an empty one it closes the window, as everywhere else.
    // behaviour: «Прервать» during a deletion.
    if (watched == filterEdit_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !filterEdit_->text().isEmpty()) {
        filterEdit_->clear();
        return true;
    }
    // A tooltip quotes header text from the mail: shown as plain text, never read as markup.
    if (watched == messageList_->viewport() && event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = messageList_->indexAt(help->pos());
        const QString text = index.data(Qt::ToolTipRole).toString();
        if (text.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(text), messageList_->viewport(),
                               messageList_->visualRect(index));
        }
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void MailboxWindow::closeEvent(QCloseEvent* event) {
    // Stays open when OnClose raises (the default error handler shows why).
    event->ignore();
    QDialog::closeEvent(event);
    if (!isVisible()) {
        event->accept();
    }
}

void MailboxWindow::done(int result) {
    OnClose();
    QDialog::done(result);
}

void MailboxWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Realign(event->size());
}

void MailboxWindow::OnFirstActivation() {
    // The session starts on the window's first activation only: the activation that follows a
    // closed message box must not start another one, even when the session has ended by then.
    // behaviour: One session per window, on the first activation.
    if (sessionActive_ || sessionStarted_) {
        return;
    }
    sessionStarted_ = true;

    listPanelHeight_ = listPanel_->height() + kFilterBarHeight;
    const QSize shrunk(width(), height() - listPanelHeight_);
    messageList_->hide();
    listPanel_->hide();
    filterEdit_->hide();
    resize(shrunk);
    Realign(shrunk);

    sessionActive_ = true;
    SetDeleteButtonsEnabled(false);
    for (const std::string& notice : settings_.notices) {
        LogTimed(BytesToDisplay(notice));
    }
    StartWork(Work::Listing, [settings = settings_, window = this](SessionContext& session) {
        if (ConnectToServer(session, settings, window, true)) {
            ListMailbox(session, window, true);
        }
    });
}

void MailboxWindow::StartWork(Work work, std::function<void(SessionContext& session)> job) {
    if (worker_->Start(std::move(job), [this] {
            work_ = Work::None;
            folderBox_->setEnabled(true);
        })) {
        work_ = work;
        folderBox_->setEnabled(false);
    }
}

bool MailboxWindow::WorkRunning() const {
    return worker_->Running();
}

namespace {

// The row a listed message shows, made on the session's thread.
MessageRow RowOf(const MailMessage& message, std::int64_t size, std::int64_t number = 0) {
    MessageRow row;
    row.messageNumber = number;
    row.fromText = message.from.Text();
    row.fromAddress = message.from.address;
    row.subjectText = message.subject;
    row.messageOctets = size;
    if (message.HasWrittenDate()) {
        row.dateText = FormatDateTime("dd.mm.yyyy hh:mm:ss", message.date);
    }
    row.writtenUtc = WrittenTimeUtc(message.rawHeaders.HeaderValue("Date"));
    row.spam = ReadSpamVerdict(message.rawHeaders);
    return row;
}

// The session's ids of the listed rows: their numbers (the window's listing asks no other ids).
std::vector<MessageId> IdsOf(const std::vector<std::int64_t>& numbers) {
    std::vector<MessageId> ids;
    ids.reserve(numbers.size());
    for (const std::int64_t number : numbers) {
        ids.push_back(MessageId{number, {}});
    }
    return ids;
}

} // namespace

bool MailboxWindow::ConnectToServer(SessionContext& session, const SessionSettings& settings,
                                    MailboxWindow* window, bool first, bool chosen, bool mayRefresh) {
    MailboxSession& mailbox = session.Mailbox();
    // Every session of a window goes to the same server: what an earlier one found of its TLS
    // counts too.
    mailbox.Configure(settings);
    session.Post([window, host = settings.server] { window->ShowConnecting(host); });
    session.Message().Clear();
    try {
        mailbox.Open();
        if (settings.loginOutcome) {
            settings.loginOutcome->store(LoginOutcome::LoggedIn);
        }
    } catch (const Exception& error) {
        // Expired or revoked on the server's side: a fresh token once, before the person is asked.
        // behaviour: A refused token is refreshed once, in the same window.
        if (mayRefresh && settings.tokenRefresher != nullptr &&
            dynamic_cast<const TokenRefusedError*>(&error) != nullptr) {
            if (!session.StopRequested()) {
                session.Post([window, reason = mailbox.FailureReason(), first, chosen] {
                    window->RefreshAccessToken(reason, first, chosen);
                });
            }
            return false;
        }
        if (settings.loginOutcome && dynamic_cast<const LoginRefusedError*>(&error) != nullptr) {
            settings.loginOutcome->store(LoginOutcome::Refused);
        } else if (settings.loginOutcome && dynamic_cast<const TokenRefusedError*>(&error) != nullptr) {
            settings.loginOutcome->store(LoginOutcome::TokenRefused);
        }
        // Reported as one box naming the server; the log says why.
        if (!session.StopRequested()) {
            session.Post(
                [window, reason = mailbox.FailureReason()] { window->ReportConnectionFailure(reason); });
        }
        return false;
    }
    session.Post([window, first, folders = mailbox.Folders(), selected = mailbox.SelectedFolder()] {
        window->ShowConnected(first, folders, selected);
    });
    return true;
}

void MailboxWindow::ShowConnecting(const std::string& host) {
    SetProgressPosition(0);
    statusLabel_->setText(QStringLiteral("Соединение с сервером ") + BytesToDisplay(host) +
                          QStringLiteral("..."));
}

void MailboxWindow::ShowConnected(bool first, const std::vector<MailFolder>& folders, const std::string& selected) {
    if (!folders.empty()) {
        folderBox_->clear();
        for (const MailFolder& folder : folders) {
            folderBox_->addItem(FolderTitle(folder), QByteArray::fromStdString(folder.wireName));
        }
        shownFolder_ = selected;
        ShowFolderSelected();
        if (folderBox_->isHidden()) {
            folderBox_->show();
            const QSize grown(width(), height() + kFolderBarHeight);
            resize(grown);
            Realign(grown);
        }
    }
    if (first) {
        const QSize grown(width(), height() + listPanelHeight_);
        resize(grown);
        filterEdit_->show();
        listPanel_->show();
        messageList_->show();
        Realign(grown);
        SetupListColumns(messageList_, "in");
        // The log took the focus while it was the only control; it hands it on as always.
        if (logView_->hasFocus()) {
            OnLogFocus();
        }
    }
    SetAlignedVisible(progressBar_, true);
}

void MailboxWindow::ReportConnectionFailure(const std::string& reason) {
    if (!reason.empty()) {
        LogTimed(BytesToDisplay(reason));
    }
    FlushLiveControls();
    // The box runs its own event loop: the session stays marked as active until it has been
    // closed, so that the timer cannot close the window behind it.
    ShowMessage(QStringLiteral("Не могу подключиться к ") + BytesToDisplay(settings_.server));
    sessionActive_ = false;
}

void MailboxWindow::RefreshAccessToken(const std::string& reason, bool first, bool chosen) {
    if (!reason.empty()) {
        LogTimed(BytesToDisplay(reason));
    }
    LogTimed(QStringLiteral("Обновление токена доступа…"));
    FlushLiveControls();
    // The session stays marked as active meanwhile, so that the timer leaves the window open.
    refreshingToken_ = true;
    settings_.tokenRefresher->Start(
        [window = QPointer<MailboxWindow>(this)](const std::string& text) {
            if (window != nullptr) {
                window->LogTimed(BytesToDisplay(text));
                window->FlushLiveControls();
            }
        },
        [window = QPointer<MailboxWindow>(this), first, chosen](const std::string& token,
                                                                const std::string& failure) {
            if (window != nullptr) {
                window->OnAccessTokenRefreshed(token, failure, first, chosen);
            }
        });
}

void MailboxWindow::OnAccessTokenRefreshed(const std::string& token, const std::string& failure, bool first,
                                           bool chosen) {
    if (!refreshingToken_) {
        return;
    }
    refreshingToken_ = false;
    if (token.empty()) {
        if (settings_.loginOutcome) {
            settings_.loginOutcome->store(LoginOutcome::TokenRefused);
        }
        ReportConnectionFailure("Токен доступа не обновлён. " + failure);
        return;
    }
    settings_.accessToken = token;
    LogTimed(QStringLiteral("Токен доступа обновлён."));
    StartWork(Work::Listing, [settings = settings_, window = this, first, chosen](SessionContext& session) {
        if (ConnectToServer(session, settings, window, first, chosen, false)) {
            ListMailbox(session, window, first, chosen);
        }
    });
}

void MailboxWindow::ShowFolderSelected() {
    const int index = folderBox_->findData(QByteArray::fromStdString(shownFolder_));
    if (index >= 0) {
        folderBox_->setCurrentIndex(index);
    } else {
        // A typed folder the server did not list (one it hides from "LIST") still shows.
        folderBox_->addItem(BytesToDisplay(shownFolder_), QByteArray::fromStdString(shownFolder_));
        folderBox_->setCurrentIndex(folderBox_->count() - 1);
    }
}

void MailboxWindow::ChooseFolder(int index) {
    const std::string wireName = folderBox_->itemData(index).toByteArray().toStdString();
    if (wireName == shownFolder_) {
        return;
    }
    // A refresh of the access token is part of the connection under way.
    if (WorkRunning() || refreshingToken_) {
        ShowFolderSelected();
        return;
    }
    if (previewWindow_ != nullptr) {
        previewWindow_->close();
    }
    SetDeleteButtonsEnabled(false);
    ClearListedSession();
    shownFolder_ = wireName;
    SetProgressPosition(0);
    SetAlignedVisible(progressBar_, true);
    StartWork(Work::Listing, [settings = settings_, window = this, wireName,
                              open = SessionConnected()](SessionContext& session) {
        MailboxSession& mailbox = session.Mailbox();
        if (!open) {
            // Remembered for the new session, which selects it.
            mailbox.SelectFolder(wireName);
            if (ConnectToServer(session, settings, window, false, true)) {
                ListMailbox(session, window, false, true);
            }
            return;
        }
        try {
            mailbox.SelectFolder(wireName);
        } catch (const Exception&) {
            if (session.StopRequested()) {
                mailbox.Close();
                return;
            }
            session.Post([window, error = std::current_exception()] {
                window->EndListedSession();
                window->SetAlignedVisible(window->progressBar_, false);
                window->FlushLiveControls();
                ShowException(error);
            });
            return;
        }
        ListMailbox(session, window, false, true);
    });
}

void MailboxWindow::ListMailbox(SessionContext& session, MailboxWindow* window, bool first, bool chosen) {
    MailboxSession& mailbox = session.Mailbox();
    if (!mailbox.IsOpen()) {
        return;
    }
    session.Post([window] {
        window->listedSession_ = true;
        window->LogTimed(QStringLiteral("Запрос количества писем..."));
    });
    std::int32_t count = 0;
    try {
        const ListingEnd end = mailbox.List(
            [&](const MailboxCount& found) {
                count = static_cast<std::int32_t>(found.messages);
                session.Post(
                    [window, count, total = found.totalSize] { window->ShowMessageCount(count, total); });
            },
            [&](const ListedMessage& listed, const MailMessage& message) {
                session.Post([window, row = RowOf(message, listed.size, listed.id.number),
                              position = listed.position] { window->ShowListedMessage(row, position); });
                return true;
            });
        if (end.refusedTo > 0) {
            session.Post([window, from = end.refusedFrom, to = end.refusedTo] {
                window->LogTimed(QStringLiteral("Получение списка остановлено: сервер отказал в %1 "
                                                "письмах подряд (с %2 по %3).")
                                     .arg(to - from + 1)
                                     .arg(from)
                                     .arg(to));
            });
        }
        if (count > 0 && !mailbox.IsOpen()) {
            session.Post([window] { window->EndListedSession(); });
        }
    } catch (const Exception&) {
        if (session.StopRequested()) {
            mailbox.Close();
            return;
        }
        // The error reaches the default handler's box; the rows listed so far stay.
        session.Post([window, error = std::current_exception()] {
            window->EndListedSession();
            window->FlushLiveControls();
            ShowException(error);
        });
        return;
    }
    if (session.StopRequested() || (count <= 0 && !chosen)) {
        // An empty mailbox ends the session as the window closes.
        mailbox.Close();
        if (session.StopRequested()) {
            return;
        }
    }
    session.Post([window, count, first, chosen] { window->FinishListing(count, first, chosen); });
}

void MailboxWindow::ShowMessageCount(std::int32_t count, std::int64_t total) {
    SetProgressRange(total);
    const QString found = QStringLiteral("Обнаружено писем: ") + QString::number(count);
    statusLabel_->setText(found);
    LogTimed(found);
}

void MailboxWindow::FinishListing(std::int32_t count, bool first, bool chosen) {
    FlushLiveControls();
    // The lists grew by doubling while rows came; no room is reserved by the server's count
    // beforehand, since a false count would cost memory for rows that never come.
    rows_->ShrinkToFit();
    listedNumbers_.shrink_to_fit();
    if (count <= 0 && !chosen) {
        sessionActive_ = false;
        close();
        return;
    }
    SetAlignedVisible(progressBar_, false);
    if (first) {
        ScrollListByRowCount();
    }
    if (listedSession_ && rows_->RowTotal() > 0) {
        SetDeleteButtonsEnabled(true);
    }
    ApplySenderLists();
}

// behaviour: The log line for message i.
void MailboxWindow::ShowListedMessage(const MessageRow& row, std::int64_t position) {
    LogTimed(QStringLiteral("[") + QString::number(position) +
             QStringLiteral("] Получение заголовка письма..."));
    if (position >= 1) {
        if (static_cast<std::uint64_t>(position) > listedNumbers_.size()) {
            listedNumbers_.resize(static_cast<std::size_t>(position), 0);
        }
        listedNumbers_[static_cast<std::size_t>(position - 1)] = row.messageNumber;
    }
    AdvanceProgress(row.messageOctets);
    AppendLog(kNineSpaces + RowTextToDisplay(row.fromText));
    // The row goes where the list's sort puts it and keeps its number: deletion goes by it.
    pendingRows_.push_back(row);
}

void MailboxWindow::AddPendingRows() {
    for (const MessageRow& row : pendingRows_) {
        rows_->AddRow(row);
    }
    pendingRows_.clear();
    // A pending row takes about 1 KB: the room a backlog needed (when this thread fell behind the
    // session's) is given back rather than kept for the window's life.
    constexpr std::size_t kPendingRoomKept = 1024;
    if (pendingRows_.capacity() > kPendingRoomKept) {
        pendingRows_.shrink_to_fit();
    }
}

void MailboxWindow::DeleteChecked() {
    // Checked rows the filter hides go too: the person is asked first, as «Удалить все» asks.
    // behaviour: The filter hides, it does not uncheck.
    const std::int64_t hidden = rows_->HiddenCheckedCount();
    if (hidden > 0 && !WorkRunning() && listedSession_ && SessionConnected() &&
        !AskYesNo(QStringLiteral("Удалить отмеченные письма (%1) с сервера? Из них скрыто фильтром: %2.")
                      .arg(rows_->CheckedCount())
                      .arg(hidden))) {
        return;
    }
    statusLabel_->setText(QString());
    if (WorkRunning() || !SessionStillListed()) {
        return;
    }
    // With nothing checked this deletes nothing and lists anew.
    // behaviour: Delete checked with nothing checked.
    StartDeletion(rows_->CheckedNumbers(), false);
}

void MailboxWindow::DeleteAll() {
    if (WorkRunning()) {
        return;
    }
    // One misclick must not empty a mailbox. A "No" leaves everything as it was, the status line
    // too; a session that has ended is not asked about.
    if (listedSession_ && SessionConnected()) {
        QString question = QStringLiteral("Удалить все письма (%1) с сервера?").arg(rows_->RowTotal());
        if (const int hidden = rows_->RowTotal() - rows_->rowCount(); hidden > 0) {
            question += QStringLiteral(" Из них скрыто фильтром: %1.").arg(hidden);
        }
        if (!AskYesNo(question)) {
            return;
        }
    }
    statusLabel_->setText(QString());
    if (!SessionStillListed()) {
        return;
    }
    // The messages the person saw: the listed rows, by their numbers, never a count the server
    // gives now (it may name messages the listing did not, or billions of them).
    // A server that now counts fewer messages than were listed has lost some of them, and its
    // numbers may stand for other messages than the rows: nothing is deleted then.
    StartDeletion(rows_->AllNumbers(), true);
}

// No work runs while the window asks: the session's thread leaves the session alone then.
bool MailboxWindow::SessionConnected() {
    return worker_->Context().Mailbox().IsOpen();
}

void MailboxWindow::PreviewRow(const QModelIndex& row) {
    // Only the idle session of the listed rows can fetch a message's first lines.
    if (!row.isValid() || WorkRunning() || !listedSession_ || !SessionConnected()) {
        return;
    }
    const std::int64_t number = rows_->MessageNumber(row.row());
    const std::int64_t size = rows_->Octets(row.row());
    SetDeleteButtonsEnabled(false);
    const auto listedAt =
        number > 0 ? std::find(listedNumbers_.begin(), listedNumbers_.end(), number) : listedNumbers_.end();
    const std::int64_t position =
        listedAt != listedNumbers_.end() ? listedAt - listedNumbers_.begin() + 1 : number;
    LogTimed(QStringLiteral("[") + QString::number(position) +
             QStringLiteral("] Получение начала письма..."));
    FlushLiveControls();
    StartWork(Work::Preview, [window = this, id = MessageId{number, {}}, size](SessionContext& session) {
        FetchPreview(session, window, id, size);
    });
}

void MailboxWindow::FetchPreview(SessionContext& session, MailboxWindow* window, const MessageId& id,
                                 std::int64_t size) {
    MailboxSession& mailbox = session.Mailbox();
    try {
        const std::string raw = mailbox.Preview(id, kPreviewLines);
        session.Post([window, preview = PreviewMessage(raw, size)] { window->ShowPreview(preview); });
    } catch (const Exception&) {
        if (session.StopRequested()) {
            mailbox.Close();
            return;
        }
        // A refusal leaves the session open; anything else has ended it.
        session.Post([window, open = mailbox.IsOpen(), error = std::current_exception()] {
            window->EndPreview(open);
            ShowException(error);
        });
    }
}

void MailboxWindow::ShowPreview(const MessagePreview& preview) {
    if (previewWindow_ == nullptr) {
        previewWindow_ = new PreviewWindow(this);
    }
    previewWindow_->ShowPreview(preview);
    previewWindow_->show();
    previewWindow_->raise();
    previewWindow_->activateWindow();
    EndPreview(true);
}

void MailboxWindow::EndPreview(bool sessionOpen) {
    FlushLiveControls();
    if (sessionOpen) {
        SetDeleteButtonsEnabled(listedSession_ && rows_->RowTotal() > 0);
    } else {
        EndListedSession();
    }
}

bool MailboxWindow::SessionStillListed() {
    if (listedSession_ && SessionConnected()) {
        return true;
    }
    EndListedSession();
    LogTimed(QStringLiteral("Сеанс связи с сервером завершён, ничего не удалено. Подключитесь заново."));
    FlushLiveControls();
    return false;
}

void MailboxWindow::StartDeletion(const std::vector<std::int64_t>& numbers, bool countFirst) {
    SetDeleteButtonsEnabled(false);
    // The message shown may be about to go; its preview must not outlive it.
    if (previewWindow_ != nullptr) {
        previewWindow_->close();
    }
    StartWork(Work::Deleting, [settings = settings_, window = this, ids = IdsOf(numbers),
                               countFirst](SessionContext& session) {
        DeleteAllOrNothing(session, settings, window, ids, countFirst);
    });
}

// The server deletes only at its commit: after any failure the session ends without it, so that
// either every deletion asked for happens or none. A stop before the commit ends it the same way.
void MailboxWindow::DeleteAllOrNothing(SessionContext& session, const SessionSettings& settings,
                                       MailboxWindow* window, const std::vector<MessageId>& ids,
                                       bool countFirst) {
    MailboxSession& mailbox = session.Mailbox();
    // IMAP keeps the session and its rows after deleting; POP3 lists anew after its "Quit".
    const bool staysOpen = mailbox.StaysOpenAfterDeletion();
    bool committing = false;
    DeletionOutcome outcome;
    try {
        outcome = mailbox.Delete(ids, countFirst, [&] {
            if (!session.BeginCommit()) {
                return false;
            }
            committing = true;
            if (!staysOpen) {
                session.Post([window] { window->ClearListedSession(); });
            }
            return true;
        });
    } catch (const StaleListingError& e) {
        // Nothing was sent to delete: the log line says why and what to do, no box is needed.
        if (session.StopRequested()) {
            return;
        }
        session.Post([window, count = e.ServerCount(), listed = e.Listed()] {
            window->EndListedSession();
            window->LogTimed(QStringLiteral("Сервер насчитывает писем: %1, а в списке их %2. Ничего не "
                                            "удалено: получите список заново.")
                                 .arg(count)
                                 .arg(listed));
            window->FlushLiveControls();
        });
        return;
    } catch (const Exception&) {
        if (session.StopRequested()) {
            return; // the window has said so
        }
        session.Post([window, error = std::current_exception()] {
            window->EndListedSession();
            window->LogTimed(
                QStringLiteral("Удаление не удалось, ни одно письмо не удалено. Подключитесь заново."));
            window->FlushLiveControls();
            ShowException(error);
        });
        return;
    }
    if (staysOpen) {
        // A stop before the move or expunge has been reported by the window; one after it has
        // closed the window.
        if (!session.StopRequested()) {
            session.Post([window, outcome] { window->ShowDeletion(outcome); });
        }
        return;
    }
    // A stop came before the commit: the session has ended without it.
    if (!committing) {
        return;
    }
    if (session.StopRequested()) {
        return;
    }
    if (!outcome.commitAsked) {
        // Closed without the commit: the server keeps every message, as the new listing shows.
        session.Post([window, text = outcome.text] {
            window->LogTimed(QStringLiteral("Удаление отменено, ни одно письмо не удалено. ") +
                             BytesToDisplay(text));
            window->FlushLiveControls();
        });
    } else if (!outcome.committed) {
        session.Post([window, text = outcome.text] {
            window->LogTimed(QStringLiteral("Сервер не подтвердил удаление: ") +
                             BytesToDisplay(text).replace(QLatin1String("\r\n"), QLatin1String(" ")));
            window->FlushLiveControls();
        });
    }
    if (ConnectToServer(session, settings, window, false)) {
        ListMailbox(session, window, false);
    }
}

void MailboxWindow::ShowDeletion(const DeletionOutcome& outcome) {
    AddPendingRows();
    std::vector<std::int64_t> gone;
    gone.reserve(outcome.gone.size());
    for (const MessageId& id : outcome.gone) {
        gone.push_back(id.number);
    }
    rows_->RemoveNumbers(gone);
    if (!outcome.report.empty()) {
        LogTimed(BytesToDisplay(outcome.report));
    }
    FlushLiveControls();
    if (outcome.staysOpen) {
        // What a new listing would have said, without one.
        statusLabel_->setText(QStringLiteral("Обнаружено писем: ") + QString::number(rows_->RowTotal()));
        SetDeleteButtonsEnabled(listedSession_ && rows_->RowTotal() > 0);
    } else {
        EndListedSession();
    }
}

void MailboxWindow::ClearListedSession() {
    log_->Clear();
    pendingRows_.clear();
    listedNumbers_.clear();
    rows_->Clear();
    listedSession_ = false;
}

void MailboxWindow::EndListedSession() {
    AddPendingRows();
    listedSession_ = false;
    SetDeleteButtonsEnabled(false);
    rows_->EndChecking();
}

void MailboxWindow::SetDeleteButtonsEnabled(bool enabled) {
    deleteCheckedButton_->setEnabled(enabled);
    deleteAllButton_->setEnabled(enabled);
}

void MailboxWindow::Stop() {
    // A deletion stopped before "Quit" deletes nothing; the window stays to say so, with the
    // rows of the session that has ended. Otherwise «Прервать» closes the window.
    // behaviour: «Прервать» during a deletion.
    if (WorkRunning() && work_ == Work::Deleting && !worker_->RequestStop()) {
        worker_->Silence();
        work_ = Work::None;
        EndListedSession();
        LogTimed(QStringLiteral("Удаление прервано, ни одно письмо не удалено. Подключитесь заново."));
        FlushLiveControls();
        return;
    }
    close();
}

void MailboxWindow::OnClose() {
    // Nothing here waits for the server: a running job is stopped (a listing ends with "Quit",
    // a deletion not yet committed without it), an idle session says "Quit" on its own thread.
    // behaviour: Stopping never waits for the server.
    const bool working = WorkRunning();
    if (working) {
        worker_->RequestStop();
    }
    worker_->Silence();
    work_ = Work::None;
    if (refreshingToken_) {
        refreshingToken_ = false;
        settings_.tokenRefresher->Stop();
    }
    if (!working) {
        worker_->Start([](SessionContext& session) { session.Mailbox().Close(); });
    }
    sessionActive_ = false;
    log_->Clear();
    pendingRows_.clear();
    listedNumbers_.clear();
    rows_->Clear();
    if (previewWindow_ != nullptr) {
        previewWindow_->close();
    }
}

// behaviour: The 4-second timer.
void MailboxWindow::OnCloseTimer() {
    if (!sessionActive_) {
        close();
    }
}

void MailboxWindow::OnLogFocus() {
    if (messageList_->isVisible()) {
        messageList_->setFocus();
    }
}

void MailboxWindow::AddListMenuItems(QMenu* menu, int rowUnderCursor) {
    const std::string address = rowUnderCursor >= 0 && rowUnderCursor < rows_->rowCount()
                                    ? rows_->Address(rowUnderCursor).toStdString()
                                    : std::string();
    for (const bool block : {true, false}) {
        const QString lead = block ? QStringLiteral("Всегда отмечать письма от ")
                                   : QStringLiteral("Никогда не отмечать письма от ");
        const std::string entries[] = {SenderList::AddressEntry(address), SenderList::DomainEntry(address)};
        if (entries[0].empty() && entries[1].empty()) {
            menu->addAction(lead + QStringLiteral("…"))->setEnabled(false);
            continue;
        }
        for (const std::string& entry : entries) {
            if (entry.empty()) {
                continue;
            }
            QAction* item = menu->addAction(lead + BytesToDisplay(entry));
            connect(item, &QAction::triggered, this, [this, entry, block] { ListSender(entry, block); });
        }
    }
    QAction* byRule = menu->addAction(QStringLiteral("Отметить по правилу…"));
    // Shown for the reader; the window's own action takes the key.
    byRule->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    byRule->setShortcutContext(Qt::WidgetShortcut);
    byRule->setEnabled(rows_->RowTotal() > 0);
    connect(byRule, &QAction::triggered, this, &MailboxWindow::CheckByRule);
}

void MailboxWindow::ListSender(const std::string& entry, bool block) {
    SenderList& to = block ? senderLists_.blocked : senderLists_.allowed;
    SenderList& from = block ? senderLists_.allowed : senderLists_.blocked;
    from.Remove(entry);
    to.Add(entry);
    LogTimed((block ? QStringLiteral("Письма от %1 отмечаются всегда") : QStringLiteral("Письма от %1 не отмечаются никогда"))
                 .arg(BytesToDisplay(entry)));
    if (settings_.senderLists != nullptr) {
        try {
            settings_.senderLists->Save(senderLists_);
        } catch (const std::exception& error) {
            LogTimed(QStringLiteral("Списки отправителей не сохранены: ") + BytesToDisplay(std::string(error.what())));
        }
    }
    // Only the new entry acts on the rows listed: a row the person unchecked by hand stays so,
    // though the block list checked it (the next listing applies both lists whole).
    SenderLists change;
    (block ? change.blocked : change.allowed).Add(entry);
    if (block) {
        change.allowed = senderLists_.allowed;
    }
    const std::int64_t blocked = rows_->ApplySenderLists(change);
    if (blocked > 0) {
        LogTimed(QStringLiteral("Отмечено по списку блокировки писем: %1").arg(blocked));
    }
    FlushLiveControls();
}

// behaviour: Block and allow lists.
void MailboxWindow::ApplySenderLists() {
    if (senderLists_.blocked.Lines().empty() && senderLists_.allowed.Lines().empty()) {
        return;
    }
    const std::int64_t blocked = rows_->ApplySenderLists(senderLists_);
    if (blocked > 0) {
        LogTimed(QStringLiteral("Отмечено по списку блокировки писем: %1").arg(blocked));
    }
    FlushLiveControls();
}

// behaviour: Checking by rule.
void MailboxWindow::CheckByRule() {
    if (!rows_->HasCheckBoxes() || rows_->RowTotal() == 0 || findChild<QDialog*>(QStringLiteral("ruleDialog"), Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    auto* dialog = new RuleDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const Rule rule = dialog->ToRule();
        if (rule.Empty()) {
            return;
        }
        const std::vector<int> places =
            rows_->RowsMatching(rule, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
        rows_->SetChecked(places, true);
        // The rule reads only the rows shown, as the rest of the menu does.
        QString line = QStringLiteral("Отмечено по правилу писем: %1").arg(places.size());
        if (rows_->rowCount() < rows_->RowTotal()) {
            line += QStringLiteral(" (среди показанных фильтром)");
        }
        LogTimed(line);
        FlushLiveControls();
    });
    dialog->open();
}

void MailboxWindow::LogTimed(const QString& text) {
    AppendLog(TimeNow() + QLatin1Char(' ') + text);
}

void MailboxWindow::AppendLog(const QString& line) {
    log_->Append(line);
}

void MailboxWindow::FlushLiveControls() {
    log_->Flush();
}

void MailboxWindow::SetProgressRange(std::int64_t total) {
    progress_.SetTotal(total);
    progressBar_->setRange(0, progress_.BarMaximum());
    PushProgress();
}

void MailboxWindow::SetProgressPosition(std::int64_t position) {
    progress_.SetPosition(position);
    PushProgress();
}

void MailboxWindow::AdvanceProgress(std::int64_t size) {
    progress_.Advance(size);
    log_->Touch();
}

void MailboxWindow::PushProgress() {
    // setValue repaints the bar at once when the change shows.
    progressBar_->setValue(progress_.BarValue());
}

// behaviour: Scrolling after a listing.
void MailboxWindow::ScrollListByRowCount() {
    // The rows were added without a layout pass; the scroll range needs one.
    messageList_->doItemsLayout();
    QScrollBar* bar = messageList_->verticalScrollBar();
    bar->setValue(bar->value() + rows_->rowCount());
}

void MailboxWindow::SetAlignedVisible(QWidget* control, bool visible) {
    control->setVisible(visible);
    Realign(size());
}

void MailboxWindow::FitOuterSize() {
    FitOuterGeometry(*this, QRect(kLeft, kTop, kOuterWidth, kOuterHeight + kFilterBarHeight));
    Realign(size());
}

void MailboxWindow::Realign(QSize client) {
    const int width = client.width();
    const int height = client.height();
    // The folder strip, when there is one, pushes everything below it down.
    const int folderBar = folderBox_->isHidden() ? 0 : kFolderBarHeight;
    if (folderBar > 0) {
        folderBox_->setGeometry(kButtonGap, (kFolderBarHeight - kFolderBoxHeight) / 2,
                                std::min(kFolderBoxWidth, std::max(width - 2 * kButtonGap, 0)), kFolderBoxHeight);
    }
    logPanel_->setGeometry(0, folderBar, width, kLogPanelHeight);
    // The filter strip, with the list, pushes the list and the buttons down.
    const int filterBar = filterEdit_->isHidden() ? 0 : kFilterBarHeight;
    const int listTop = folderBar + kLogPanelHeight + filterBar;
    if (filterBar > 0) {
        filterEdit_->setGeometry(kButtonGap,
                                 folderBar + kLogPanelHeight + (kFilterBarHeight - kFilterEditHeight) / 2,
                                 std::max(width - 2 * kButtonGap, 0), kFilterEditHeight);
    }
    buttonPanel_->setGeometry(0, std::max(height - kButtonPanelHeight, listTop), width, kButtonPanelHeight);
    if (!listPanel_->isHidden()) {
        listPanel_->setGeometry(0, listTop, width, std::max(height - listTop - kButtonPanelHeight, 0));
    }

    const QRect inside1 = logPanel_->contentsRect();
    statusLabel_->setGeometry(inside1.left(), inside1.top(), inside1.width(), kStatusHeight);
    logView_->setGeometry(inside1.left(), inside1.top() + kStatusHeight, inside1.width(),
                          std::max(inside1.height() - kStatusHeight, 0));

    const QRect inside2 = listPanel_->contentsRect();
    int listBottom = inside2.bottom() + 1;
    if (!progressBar_->isHidden()) {
        listBottom -= kProgressHeight;
        progressBar_->setGeometry(inside2.left(), listBottom, inside2.width(), kProgressHeight);
    }
    messageList_->setGeometry(inside2.left(), inside2.top(), inside2.width(),
                              std::max(listBottom - inside2.top(), 0));

    const QRect inside3 = buttonPanel_->contentsRect();
    const int top = inside3.top() + (inside3.height() - kButtonHeight) / 2;
    int left = inside3.left() + kButtonGap;
    for (QPushButton* button : {deleteCheckedButton_, deleteAllButton_, stopButton_}) {
        button->setGeometry(left, top, kButtonWidth, kButtonHeight);
        left += kButtonWidth + kButtonGap;
    }
}

} // namespace brisvel
