#include "mailbox/Recv.h"

#include "gui/Controls.h"
#include "gui/Dialogs.h"
#include "gui/DisplayText.h"
#include "mailbox/MessageList.h"
#include "mailbox/SessionSettings.h"
#include "message/DateTime.h"
#include "message/MailMessage.h"
#include "pop3/POP3.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <string>
#include <vector>

using namespace brisvel;

bool SessionActive = false;

namespace {

constexpr int kOuterWidth = 592;
constexpr int kOuterHeight = 310;
constexpr int kLeft = 245;
constexpr int kTop = 117;
constexpr int kPanel1Height = 73;
constexpr int kPanel3Height = 35;
constexpr int kStatusHeight = 13;
constexpr int kProgressHeight = 17;
constexpr int kButtonWidth = 124;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 8;
constexpr int kTimerInterval = 4000;
// The log and the progress bar redraw themselves while a mailbox is listed, at most this often
// (about 30 times a second), so that painting never dominates a long listing.
constexpr qint64 kLiveRepaintMs = 33;
const QString kNineSpaces = QStringLiteral("         ");
// A log line keeps at most this many characters, however long a server's text.
constexpr qsizetype kMaxLogLine = 4096;
// Where a row keeps the number its message was listed under.
constexpr int kMessageNumberRole = Qt::UserRole;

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

TFrmRECV::TFrmRECV(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmRECV"));
    setWindowTitle(QStringLiteral("Проверка почтового ящика"));
    setWindowIcon(EnvelopeIcon());
    // Where the described face is missing, a face of about its width keeps the captions and the
    // dates within their columns; the generic sans-serif substitute is much wider.
    QFont windowFont;
    windowFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                            QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                            QStringLiteral("Nimbus Sans")});
    windowFont.setStyleHint(QFont::SansSerif);
    windowFont.setPointSize(8);
    setFont(windowFont);

    Panel1 = MakePanel(this, "Panel1");
    LblStatus = new QLabel(QString(30, QLatin1Char(' ')), Panel1);
    LblStatus->setObjectName(QStringLiteral("LblStatus"));
    LblStatus->setAutoFillBackground(false);
    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The log only grows and is cleared; an undo history would cost memory per line.
    Memo1->setUndoRedoEnabled(false);
    QFont logFont(QStringLiteral("Courier New"));
    logFont.setPointSize(8);
    logFont.setStyleHint(QFont::TypeWriter);
    Memo1->setFont(logFont);
    QPalette logPalette = Memo1->palette();
    // The classic grey of an active window border.
    logPalette.setColor(QPalette::Base, QColor(212, 208, 200));
    Memo1->setPalette(logPalette);
    Memo1->installEventFilter(this);

    Panel2 = MakePanel(this, "Panel2");
    LView1 = new QTreeWidget(Panel2);
    LView1->setObjectName(QStringLiteral("LView1"));
    LView1->setColumnCount(0);
    LView1->setRootIsDecorated(false);
    LView1->setItemsExpandable(false);
    LView1->setUniformRowHeights(true);
    LView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    LView1->setAllColumnsShowFocus(true);
    LView1->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    Progress1 = new QProgressBar(Panel2);
    Progress1->setObjectName(QStringLiteral("Progress1"));
    Progress1->setRange(0, 100);
    Progress1->setValue(0);
    Progress1->setTextVisible(false);

    Panel3 = MakePanel(this, "Panel3");
    Button2 = MakeButton(Panel3, "Button2", QStringLiteral("Удалить помеченные"));
    Button3 = MakeButton(Panel3, "Button3", QStringLiteral("Удалить все"));
    Button1 = MakeButton(Panel3, "Button1", QStringLiteral("Прервать"));
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    POP3 = new brisvel::TPOP3(&components_);
    POP3->SetName("POP3");
    POP3->OnNotice = [this](const std::string& text) { LogTimed(BytesToDisplay(text)); };
    Msg = new TMailMessage(&components_);
    Msg->SetName("Msg");

    // Until the window has a frame, its frame is taken to be nothing; the first activation
    // corrects the client size so that the outer size, frame included, is the described one.
    move(kLeft, kTop);
    resize(kOuterWidth, kOuterHeight);
    Realign(size());

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTimerInterval);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();
}

TFrmRECV::~TFrmRECV() = default;

bool TFrmRECV::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::WindowActivate) {
        // The frame is known once the window has been shown and activated.
        if (!outerSizeFitted_) {
            outerSizeFitted_ = true;
            FitOuterSize();
        }
        FormActivate();
    }
    return handled;
}

bool TFrmRECV::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Memo1 && event->type() == QEvent::FocusIn)
        Memo1Enter();
    return QDialog::eventFilter(watched, event);
}

void TFrmRECV::closeEvent(QCloseEvent* event) {
    // Stays open when FormClose raises (the default error handler shows why).
    event->ignore();
    QDialog::closeEvent(event);
    if (!isVisible())
        event->accept();
}

void TFrmRECV::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TFrmRECV::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Realign(event->size());
}

void TFrmRECV::FormActivate() {
    // The session starts on the window's first activation only: the activation that follows a
    // closed message box must not start another one, even when SessionActive is clear by then.
    if (SessionActive || sessionStarted_)
        return;
    sessionStarted_ = true;

    panel2Height_ = Panel2->height();
    const QSize shrunk(width(), height() - panel2Height_);
    LView1->hide();
    Panel2->hide();
    resize(shrunk);
    Realign(shrunk);

    SessionActive = true;
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    repaint();

    if (POP3Connection()) {
        const QSize grown(shrunk.width(), shrunk.height() + panel2Height_);
        resize(grown);
        Panel2->show();
        LView1->show();
        Realign(grown);
        SetupListColumns(LView1, "in");
        ListMailbox();
        SetAlignedVisible(Progress1, false);
        ScrollListByRowCount();
    } else {
        ReportConnectionFailure();
    }
}

bool TFrmRECV::POP3Connection() {
    try {
        POP3->UserId = SessionUser;
        POP3->Password = SessionPassword;
        POP3->Host = SessionServer;
        POP3->Port = SessionPort;
        SetProgressPosition(0);
        LblStatus->setText(QStringLiteral("Соединение с сервером ") + BytesToDisplay(POP3->Host) +
                           QStringLiteral("..."));
        LblStatus->repaint();
        Msg->Clear();
        POP3->Connect();
        SetAlignedVisible(Progress1, true);
        return true;
    } catch (...) {
        // Reported by the caller as one box naming the server; the log says why.
        if (!POP3->FailureReason().empty())
            LogTimed(BytesToDisplay(POP3->FailureReason()));
        return false;
    }
}

namespace {

// Shows the log lines still held back when a listing ends, also when an error ends it early.
class TLiveControlsFlush {
public:
    explicit TLiveControlsFlush(TFrmRECV& window) : window_(window) {}
    ~TLiveControlsFlush() { window_.FlushLiveControls(); }
    TLiveControlsFlush(const TLiveControlsFlush&) = delete;
    TLiveControlsFlush& operator=(const TLiveControlsFlush&) = delete;

private:
    TFrmRECV& window_;
};

} // namespace

void TFrmRECV::ListMailbox() {
    if (!POP3->Connected())
        return;
    TLiveControlsFlush flush(*this);
    LogTimed(QStringLiteral("Запрос количества писем..."));
    std::int32_t count = 0;
    try {
        listedSession_ = true;
        count = POP3->CountMessages();
        const std::optional<brisvel::TScanListing> listing = POP3->ScanListing();
        SetProgressRange(listing ? listing->total : -1);
        const QString found = QStringLiteral("Обнаружено писем: ") + QString::number(count);
        LblStatus->setText(found);
        LogTimed(found);
        if (count > 0) {
            Button2->setEnabled(true);
            Button3->setEnabled(true);
            // Rows only for messages the listing named, and only while the session lasts.
            const std::int64_t last = listing ? std::min<std::int64_t>(count, listing->entries) : count;
            for (std::int64_t number = 1; number <= last && POP3->Connected(); ++number) {
                const std::int64_t size = POP3->MessageSize(number);
                Msg->Clear();
                POP3->FetchHeader(number, *Msg);
                ShowFetchedHeader(number, size);
            }
            if (!POP3->Connected())
                EndListedSession();
        }
    } catch (const std::exception&) {
        // The error reaches the default handler; the rows listed so far stay.
        EndListedSession();
        throw;
    }
    if (count <= 0) {
        FlushLiveControls();
        SessionActive = false;
        close();
    }
}

void TFrmRECV::ShowFetchedHeader(std::int64_t number, std::int64_t size) {
    LogTimed(QStringLiteral("[") + QString::number(number) +
             QStringLiteral("] Получение заголовка письма..."));
    AdvanceProgress(size);
    AddMessageRow(*Msg, size);
    LView1->topLevelItem(LView1->topLevelItemCount() - 1)
        ->setData(0, kMessageNumberRole, QVariant::fromValue<qint64>(number));
}

void TFrmRECV::AddMessageRow(const TMailMessage& message, std::int64_t size) {
    MessageRow row;
    row.FromText = message.From.Text();
    AppendLog(kNineSpaces + RowTextToDisplay(row.FromText));
    row.SubjectText = message.Subject;
    row.MessageOctets = size;
    if (message.HasWrittenDate())
        row.DateText = FormatDateTime("dd.mm.yyyy hh:mm:ss", message.Date);
    AddListRow(LView1, row);
}

void TFrmRECV::Button2Click() {
    LblStatus->setText(QString());
    if (!SessionStillListed())
        return;
    std::vector<qint64> numbers;
    for (int k = 0; k < LView1->topLevelItemCount(); ++k) {
        const QTreeWidgetItem* row = LView1->topLevelItem(k);
        if (row->checkState(0) == Qt::Checked)
            numbers.push_back(row->data(0, kMessageNumberRole).toLongLong());
    }
    std::sort(numbers.begin(), numbers.end());
    DeleteAllOrNothing([this, &numbers] {
        for (qint64 number : numbers)
            POP3->DeleteMessage(number);
    });
    ListAfterDeletion();
}

void TFrmRECV::Button3Click() {
    LblStatus->setText(QString());
    if (!SessionStillListed())
        return;
    DeleteAllOrNothing([this] {
        const std::int64_t count = POP3->CountMessages();
        for (std::int64_t number = 1; number <= count; ++number)
            POP3->DeleteMessage(number);
    });
    ListAfterDeletion();
}

bool TFrmRECV::SessionStillListed() {
    if (listedSession_ && POP3->Connected())
        return true;
    EndListedSession();
    LogTimed(QStringLiteral("Сеанс связи с сервером завершён, ничего не удалено. Подключитесь заново."));
    FlushLiveControls();
    return false;
}

// The server deletes only at "Quit": after any failure the session ends without it, so that
// either every deletion asked for happens or none.
void TFrmRECV::DeleteAllOrNothing(const std::function<void()>& deletions) {
    try {
        deletions();
    } catch (const std::exception&) {
        POP3->Abort();
        EndListedSession();
        LogTimed(QStringLiteral("Удаление не удалось, ни одно письмо не удалено. Подключитесь заново."));
        FlushLiveControls();
        throw;
    }
}

void TFrmRECV::EndListedSession() {
    listedSession_ = false;
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    for (int k = 0; k < LView1->topLevelItemCount(); ++k) {
        QTreeWidgetItem* row = LView1->topLevelItem(k);
        row->setFlags(row->flags() & ~Qt::ItemIsUserCheckable);
    }
}

void TFrmRECV::ListAfterDeletion() {
    ClearLog();
    LView1->clear();
    listedSession_ = false;
    repaint();
    // "Quit" makes the server carry out the deletions; a refusal means it did not.
    const brisvel::TQuitOutcome quit = POP3->Quit();
    if (!quit.confirmed) {
        LogTimed(QStringLiteral("Сервер не подтвердил удаление: ") +
                 BytesToDisplay(quit.text).replace(QLatin1String("\r\n"), QLatin1String(" ")));
        FlushLiveControls();
    }
    if (POP3Connection()) {
        ListMailbox();
        SetAlignedVisible(Progress1, false);
    } else {
        ReportConnectionFailure();
    }
}

void TFrmRECV::ReportConnectionFailure() {
    // The box runs its own event loop: the session stays marked as active until it has been
    // closed, so that the timer cannot close the window behind it.
    ShowMessage(QStringLiteral("Не могу подключиться к ") + BytesToDisplay(SessionServer));
    SessionActive = false;
}

void TFrmRECV::Button1Click() {
    close();
}

void TFrmRECV::FormClose() {
    if (POP3->Connected())
        POP3->Disconnect();
    SessionActive = false;
    ClearLog();
    LView1->clear();
}

void TFrmRECV::Timer1Timer() {
    if (!SessionActive)
        close();
}

void TFrmRECV::Memo1Enter() {
    if (LView1->isVisible())
        LView1->setFocus();
}

void TFrmRECV::LogTimed(const QString& text) {
    AppendLog(TimeNow() + QLatin1Char(' ') + text);
}

// Lines reach the log in batches, at most as often as it is repainted: appending to a shown
// text box lays the new line out at once, which costs more than the rest of a row together.
void TFrmRECV::AppendLog(const QString& line) {
    pendingLog_ << line.left(kMaxLogLine);
    KeepLiveControlsCurrent();
}

void TFrmRECV::ClearLog() {
    pendingLog_.clear();
    Memo1->clear();
}

void TFrmRECV::FlushLiveControls() {
    if (!pendingLog_.isEmpty()) {
        Memo1->appendPlainText(pendingLog_.join(QLatin1Char('\n')));
        pendingLog_.clear();
    }
    PushProgress();
}

// A total that does not fit the bar's int range is shown in units of a power of two octets; an
// unknown total (-1) shows the bar's busy state, and the position stays at 0.
void TFrmRECV::SetProgressRange(std::int64_t total) {
    progressMaximum_ = total;
    progressShift_ = 0;
    if (total < 0) {
        Progress1->setRange(0, 0);
    } else {
        while ((total >> progressShift_) > INT_MAX)
            ++progressShift_;
        Progress1->setRange(0, static_cast<int>(total >> progressShift_));
    }
    SetProgressPosition(progressPosition_);
}

void TFrmRECV::SetProgressPosition(std::int64_t position) {
    progressPosition_ = std::clamp<std::int64_t>(position, 0, std::max<std::int64_t>(progressMaximum_, 0));
    PushProgress();
}

void TFrmRECV::AdvanceProgress(std::int64_t size) {
    // Kept within the range like the bar keeps its position; -1 for an unknown size lowers it.
    const std::int64_t top = std::max<std::int64_t>(progressMaximum_, 0);
    if (size > top - progressPosition_)
        progressPosition_ = top;
    else
        progressPosition_ = std::max<std::int64_t>(progressPosition_ + size, 0);
    KeepLiveControlsCurrent();
}

void TFrmRECV::PushProgress() {
    // setValue repaints the bar at once when the change shows.
    Progress1->setValue(static_cast<int>(progressPosition_ >> progressShift_));
}

void TFrmRECV::KeepLiveControlsCurrent() {
    if (liveRepaint_.isValid() && liveRepaint_.elapsed() < kLiveRepaintMs)
        return;
    liveRepaint_.start();
    ++liveRepaints_;
    FlushLiveControls();
    Memo1->repaint();
}

void TFrmRECV::ScrollListByRowCount() {
    // The rows were added without a layout pass; the scroll range needs one.
    LView1->doItemsLayout();
    QScrollBar* bar = LView1->verticalScrollBar();
    bar->setValue(bar->value() + LView1->topLevelItemCount());
}

void TFrmRECV::SetAlignedVisible(QWidget* control, bool visible) {
    control->setVisible(visible);
    Realign(size());
}

void TFrmRECV::FitOuterSize() {
    FitOuterGeometry(*this, QRect(kLeft, kTop, kOuterWidth, kOuterHeight));
    Realign(size());
}

void TFrmRECV::Realign(QSize client) {
    const int width = client.width();
    const int height = client.height();
    Panel1->setGeometry(0, 0, width, kPanel1Height);
    Panel3->setGeometry(0, std::max(height - kPanel3Height, kPanel1Height), width, kPanel3Height);
    if (!Panel2->isHidden())
        Panel2->setGeometry(0, kPanel1Height, width, std::max(height - kPanel1Height - kPanel3Height, 0));

    const QRect inside1 = Panel1->contentsRect();
    LblStatus->setGeometry(inside1.left(), inside1.top(), inside1.width(), kStatusHeight);
    Memo1->setGeometry(inside1.left(), inside1.top() + kStatusHeight, inside1.width(),
                       std::max(inside1.height() - kStatusHeight, 0));

    const QRect inside2 = Panel2->contentsRect();
    int listBottom = inside2.bottom() + 1;
    if (!Progress1->isHidden()) {
        listBottom -= kProgressHeight;
        Progress1->setGeometry(inside2.left(), listBottom, inside2.width(), kProgressHeight);
    }
    LView1->setGeometry(inside2.left(), inside2.top(), inside2.width(),
                        std::max(listBottom - inside2.top(), 0));

    const QRect inside3 = Panel3->contentsRect();
    const int top = inside3.top() + (inside3.height() - kButtonHeight) / 2;
    int left = inside3.left() + kButtonGap;
    for (QPushButton* button : {Button2, Button3, Button1}) {
        button->setGeometry(left, top, kButtonWidth, kButtonHeight);
        left += kButtonWidth + kButtonGap;
    }
}
