/*
 * Drives the login window as a person would, with real clicks, key presses and pastes, and checks
 * what it shows, what it hands to a session and which bytes it leaves in the settings file. Before
 * each test or data row, init() enters a fresh folder and swaps the message box presenter for one
 * that records into boxes_; cleanup() undoes both. A settings file must be put in place before the
 * window is built, since start-up fills the fields from it. Most Connect tests replace
 * openMailboxWindow to capture the SessionSettings; one leaves it alone and runs a real modal
 * MailboxWindow. Data rows use File and Field, where an absent value and an empty one mean
 * different things.
 */
#include "app/LoginWindow.h"
#include "gui/BrisvelApplication.h"
#include "gui/Dialogs.h"
#include "mailbox/MailboxWindow.h"
#include "session/SessionSettings.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace brisvel;

namespace {

using File = std::optional<QByteArray>; // nullopt: no settings file

// A field's text; nullopt leaves it as it is.
struct Field : std::optional<QString> {
    // Field() holds no value, so the test leaves the edit as start-up filled it.
    Field() = default;
    // Field("") does hold a value, an empty text, so the test empties the edit. Being explicit, it
    // keeps a bare string literal from turning into a Field unnoticed.
    explicit Field(const char* utf8) : std::optional<QString>(QString::fromUtf8(utf8)) {}
};

// One entry for each call of the presenter. Visibility is sampled during that call, because the
// window may already have closed by the time a test looks at the entry.
struct RecordedBox {
    BoxKind kind;
    QString text;
    bool windowVisible; // whether the login window was open while the box was up
};

// Gives nullopt for a file that cannot be opened, so a comparison with a File tells a missing file
// from an empty one. The bytes come back untranslated, which lets the rows check \r\n against \n.
std::optional<QByteArray> Contents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

// QVERIFY and QCOMPARE return from this helper only: after a failure here the test is marked as
// failed, but its next line still runs.
void Put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The window's controls, found by their object names.
template <typename Control> Control* Find(const LoginWindow& window, const char* name) {
    // findChild searches nested children too, so controls inside the panels are found from the
    // window itself.
    Control* control = window.findChild<Control*>(QString::fromLatin1(name));
    if (control == nullptr) {
        // Ends the whole test program, which is why callers use the result without a null check.
        qFatal("the login window has no %s", name);
    }
    return control;
}
QLineEdit* Edit(const LoginWindow& window, const char* name) {
    return Find<QLineEdit>(window, name);
}
QPushButton* Button(const LoginWindow& window, const char* name) {
    return Find<QPushButton>(window, name);
}

} // namespace

// QTest keeps the cells of a data table as QVariants, so a type used with addColumn and QFETCH has
// to be known to the meta-type system.
Q_DECLARE_METATYPE(File)
Q_DECLARE_METATYPE(Field)

// Every test runs in a fresh working directory of its own, as the window reads and writes
// "Brisvel.ini" there.
class LoginWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Taken before init() changes folder, for cleanup() to go back to.
    QString oldCwd_;
    std::vector<RecordedBox> boxes_;
    // The presenter that was in place before init(), held so that cleanup() can restore it.
    BoxPresenter oldPresenter_;
    // Not owned. A test that cares about windowVisible points this at its local window and sets it
    // back to null before that window is destroyed; while it is null, boxes are recorded with
    // windowVisible false.
    LoginWindow* watched_ = nullptr;

    // The absolute path of the file that the window reaches as "Brisvel.ini" through the working
    // directory.
    QString IniPath() const { return dir_->path() + QStringLiteral("/Brisvel.ini"); }

    // The window over the row's settings file (none when the row has none), shown and active as
    // a person finds it; null when it did not become active.
    std::unique_ptr<LoginWindow> OpenOver(const File& file) {
        // A File with no value writes nothing, which is the first run of the program.
        if (file) {
            Put(IniPath(), *file);
        }
        auto window = std::make_unique<LoginWindow>();
        window->show();
        // QVERIFY cannot be used here because it expands to a plain return, and this function
        // returns a value. The null result carries the failure to the caller's own QVERIFY.
        if (!QTest::qWaitForWindowActive(window.get())) {
            return nullptr;
        }
        return window;
    }

private slots:
    // QTest runs this before each test function and again before each data row, so no row sees
    // another row's file or boxes.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        oldCwd_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_->path()));
        boxes_.clear();
        watched_ = nullptr;
        // With a recorder in place no real box opens, so nothing waits for a person to dismiss it.
        oldPresenter_ = SetBoxPresenter([this](BoxKind kind, const QString& text) {
            boxes_.push_back({kind, text, watched_ != nullptr && watched_->isVisible()});
        });
    }

    // Also runs after a failed test, so the presenter, which captures this object, does not stay
    // installed.
    void cleanup() {
        SetBoxPresenter(std::move(oldPresenter_));
        // Leaves the temporary folder before it is deleted, so the process never stands in a
        // removed directory.
        QDir::setCurrent(oldCwd_);
        dir_.reset();
    }

    void startUp_data() {
        QTest::addColumn<File>("file");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("user");

        // The two defaults that other rows rely on whenever a key is absent.
        QTest::newRow("no file") << File() << QStringLiteral("pop.example.com") << QStringLiteral("UserName");
        QTest::newRow("both keys") << File("[]\r\nPOP3=mail.example.ru\r\nPOP3User=ivan\r\n")
                                   << QStringLiteral("mail.example.ru") << QStringLiteral("ivan");
        // Each key falls back separately: the server comes from the file and the user name from
        // the default.
        QTest::newRow("user missing")
            << File("[]\nPOP3=h\n") << QStringLiteral("h") << QStringLiteral("UserName");
        // The keys count only in the section with the empty name, so the same keys under [Old] are
        // ignored and both defaults show.
        QTest::newRow("keys in another section")
            << File("[Old]\nPOP3=h\nPOP3User=u\n") << QStringLiteral("pop.example.com")
            << QStringLiteral("UserName");
        // Two bytes for each Cyrillic letter; the next row stores the same name in one byte each,
        // and both must show as the same text.
        QTest::newRow("user in UTF-8") << File("[]\nPOP3User=\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\n")
                                       << QStringLiteral("pop.example.com") << QStringLiteral("Иван");
        // These bytes are not valid UTF-8: C8 opens a two-byte sequence, but E2 is no continuation
        // byte. The name must therefore be read as Windows-1251.
        QTest::newRow("user in Windows-1251") << File("[]\nPOP3User=\xC8\xE2\xE0\xED\n")
                                              << QStringLiteral("pop.example.com") << QStringLiteral("Иван");
    }

    void startUp() {
        QFETCH(File, file);
        QFETCH(QString, server);
        QFETCH(QString, user);
        const auto opened = OpenOver(file);
        QVERIFY(opened);
        LoginWindow& window = *opened;
        QCOMPARE(Edit(window, "serverEdit")->text(), server);
        QCOMPARE(Edit(window, "userEdit")->text(), user);
        QCOMPARE(Edit(window, "passwordEdit")->text(), QString());
        QCOMPARE(window.settingsFile->FileName(), IniPath().toStdString());
        // Opening must only read. The bytes are unchanged afterwards, and in the "no file" row the
        // file still does not exist.
        QCOMPARE(Contents(IniPath()), file);
        QCOMPARE(boxes_.size(), std::size_t{0});
    }

    void windowDescription() {
        LoginWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QCOMPARE(window.windowTitle(), QStringLiteral("Brisvel v1.0"));
        // frameGeometry() includes the window frame, so this is the outer size and not that of the
        // client area.
        QCOMPARE(window.frameGeometry().size(), QSize(277, 183));
        QCOMPARE(window.frameGeometry().topLeft(), QPoint(372, 115));
        QCOMPARE(window.font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(window.font().pointSize(), 8);

        const std::pair<QLabel*, QString> labels[] = {
            {Find<QLabel>(window, "serverLabel"), QStringLiteral("POP3-сервер:")},
            {Find<QLabel>(window, "userLabel"), QStringLiteral("Пользователь:")},
            {Find<QLabel>(window, "passwordLabel"), QStringLiteral("Пароль:")}};
        // In the same order as labels, because the loop below pairs the two arrays by index.
        const QLineEdit* edits[] = {Edit(window, "serverEdit"), Edit(window, "userEdit"),
                                    Edit(window, "passwordEdit")};
        for (std::size_t row = 0; row < 3; ++row) {
            const auto& [label, caption] = labels[row];
            QCOMPARE(label->text(), caption);
            QCOMPARE(label->font().family(), QStringLiteral("MS Sans Serif"));
            QCOMPARE(label->font().pointSize(), 10);
            QCOMPARE(edits[row]->width(), 121);
            // Each label sits left of its edit, on the same row, and is not cut off.
            QVERIFY(label->geometry().right() < edits[row]->geometry().left());
            QVERIFY(label->width() >= label->sizeHint().width());
            // Together with the next check this says that the two vertical spans overlap: each one
            // starts above the point where the other ends.
            QVERIFY(label->geometry().top() < edits[row]->geometry().bottom());
            QVERIFY(label->geometry().bottom() > edits[row]->geometry().top());
            if (row > 0) {
                // Rows must not touch or overlap: an edit starts below the last pixel line of the
                // one before it.
                QVERIFY(edits[row]->y() > edits[row - 1]->geometry().bottom());
            }
        }
        // «Запомнить пароль» under the password field, ending where it ends, its text not cut off.
        const QCheckBox* remember = Find<QCheckBox>(window, "rememberPasswordBox");
        QCOMPARE(remember->text(), QStringLiteral("Запомнить пароль"));
        QVERIFY(!remember->isChecked());
        QVERIFY(remember->y() > edits[2]->geometry().bottom());
        QCOMPARE(remember->geometry().right(), edits[2]->geometry().right());
        QVERIFY(remember->width() >= remember->sizeHint().width());
        // geometry() is in the parent's coordinates and contentsRect() in the panel's own, so the
        // two compare only while the check box is a direct child of the panel.
        QVERIFY(remember->geometry().bottom() <=
                Find<QFrame>(window, "fieldsPanel")->contentsRect().bottom());
        const QFrame* buttonPanel = Find<QFrame>(window, "buttonPanel");
        QCOMPARE(buttonPanel->height(), 41);
        QCOMPARE(buttonPanel->geometry().bottom(), window.rect().bottom());
        // QRect::bottom() is the last line inside the rectangle, y + height - 1, hence the + 1. A
        // panel with y 0 and height 100 has bottom 99, and the next one must start at 100, with
        // neither gap nor overlap.
        QCOMPARE(Find<QFrame>(window, "fieldsPanel")->geometry().bottom() + 1, buttonPanel->y());

        const std::pair<QPushButton*, QString> buttons[] = {
            {Button(window, "connectButton"), QStringLiteral("Подключить")},
            {Button(window, "exitButton"), QStringLiteral("Выход")}};
        for (const auto& [button, caption] : buttons) {
            QCOMPARE(button->text(), caption);
            QCOMPARE(button->size(), QSize(91, 21));
            // Both flags matter: an auto-default button in a dialog becomes the default one when
            // it gets the focus, and Enter would then press it.
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
        }
        QVERIFY(Button(window, "connectButton")->x() < Button(window, "exitButton")->x());

        // The password shows one "*" per character.
        Edit(window, "passwordEdit")->setText(QStringLiteral("pw1"));
        QCOMPARE(Edit(window, "passwordEdit")->displayText(), QStringLiteral("***"));
    }

    // Needs an active window, since focusWidget() is null while no window of the program has the
    // focus.
    void focusAndTabOrder() {
        LoginWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(QApplication::focusWidget(), Edit(window, "serverEdit"));
        // The first edit is listed again at the end to check that Tab wraps round. Six entries
        // make five key presses, and the loop starts at 1 because entry 0 is where the focus
        // begins.
        const QWidget* order[] = {Edit(window, "serverEdit"),   Edit(window, "userEdit"),
                                  Edit(window, "passwordEdit"), Button(window, "connectButton"),
                                  Button(window, "exitButton"), Edit(window, "serverEdit")};
        for (std::size_t i = 1; i < std::size(order); ++i) {
            // Sent to whichever widget has the focus now, so each step builds on the one before.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), order[i]);
        }
        // No default button: Enter in an edit presses nothing.
        int presses = 0;
        connect(Button(window, "connectButton"), &QPushButton::clicked, [&presses] { ++presses; });
        connect(Button(window, "exitButton"), &QPushButton::clicked, [&presses] { ++presses; });
        // Key_Return is the main key and Key_Enter the one on the keypad; Qt reports them
        // separately, so both are tried.
        QTest::keyClick(Edit(window, "serverEdit"), Qt::Key_Return);
        QTest::keyClick(Edit(window, "passwordEdit"), Qt::Key_Enter);
        QCOMPARE(presses, 0);
        QVERIFY(window.isVisible());
    }

    // Each row gives the file before, what is typed, the way of closing and the exact bytes
    // expected after.
    void closing_data() {
        QTest::addColumn<File>("before");
        QTest::addColumn<Field>("server"); // nullopt: left as start-up filled it
        QTest::addColumn<Field>("user");
        QTest::addColumn<bool>("byExit"); // else by the close box
        QTest::addColumn<File>("after");

        // The comment, the blank line and the second POP3User under [Other] are there to show that
        // a save changes only the values in the unnamed section and keeps everything else.
        const QByteArray stored = "; mine\n[]\nPOP3=old.host\nPOP3User=old\n\n[Other]\nPOP3User=x\n";
        // Nothing is typed, yet the file appears: the defaults stand in the fields and are saved
        // like typed text.
        QTest::newRow("first run keeps the shown defaults")
            << File() << Field() << Field() << true << File("[]\nPOP3=pop.example.com\nPOP3User=UserName\n");
        QTest::newRow("both changed")
            << File(stored) << Field("new.host") << Field("new") << false
            << File("; mine\n[]\nPOP3=new.host\nPOP3User=new\n\n[Other]\nPOP3User=x\n");
        // A field of spaces and tabs counts as blank, just like an empty one, and a blank field is
        // not written.
        QTest::newRow("blank fields keep stored values")
            << File(stored) << Field(" \t ") << Field("") << true << File(stored);
        QTest::newRow("blank fields and no file write nothing")
            << File() << Field("  ") << Field("") << false << File();
        // The fields are judged one by one: the blank server keeps old.host while the user name is
        // replaced.
        QTest::newRow("blank server, new user")
            << File(stored) << Field("") << Field("ann") << false
            << File("; mine\n[]\nPOP3=old.host\nPOP3User=ann\n\n[Other]\nPOP3User=x\n");
        // Blanks are not trimmed when there is something between them. Only a field made of
        // nothing else is skipped.
        QTest::newRow("blanks around a name are written")
            << File() << Field(" pop.x ") << Field("\tbob") << true
            << File("[]\nPOP3= pop.x \nPOP3User=\tbob\n");
        QTest::newRow("typed Cyrillic goes out as UTF-8")
            << File() << Field("почта.рф") << Field("Иван") << false
            << File("[]\nPOP3=\xD0\xBF\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0.\xD1\x80\xD1\x84\n"
                    "POP3User=\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\n");
    }

    void closing() {
        QFETCH(File, before);
        QFETCH(Field, server);
        QFETCH(Field, user);
        QFETCH(bool, byExit);
        QFETCH(File, after);
        const auto opened = OpenOver(before);
        QVERIFY(opened);
        LoginWindow& window = *opened;
        // Tests whether the row gives a text at all, not whether that text is empty: Field("")
        // enters here and empties the edit.
        if (server) {
            Edit(window, "serverEdit")->setText(*server);
        }
        if (user) {
            Edit(window, "userEdit")->setText(*user);
        }
        // Typed in every row so that the check below can prove that no way of closing puts the
        // password into the file.
        QTest::keyClicks(Edit(window, "passwordEdit"), QStringLiteral("Pa55-secret"));
        if (byExit) {
            QTest::mouseClick(Button(window, "exitButton"), Qt::LeftButton);
        } else {
            // close() returns false when the window refuses its close event, so this also checks
            // that the save did not hold it open.
            QVERIFY(window.close());
        }

        QVERIFY(!window.isVisible());
        QCOMPARE(Contents(IniPath()), after);
        // Searches for a part of the password, so a partly written one is caught too. A missing
        // file counts as empty.
        QVERIFY(!Contents(IniPath()).value_or(QByteArray()).contains("Pa55"));
        QCOMPARE(boxes_.size(), std::size_t{0});
    }

    void failedWriteKeepsTheWindowOpen_data() {
        QTest::addColumn<File>("before");
        QTest::addColumn<QString>("folder"); // made where a file would go

        // The file can be neither read nor written.
        QTest::newRow("folder in place of the file") << File() << QStringLiteral("Brisvel.ini");
        // The new file cannot be written beside the old one, which stays whole.
        QTest::newRow("folder in place of the new file")
            << File("[]\r\nPOP3=old.host\r\n") << QStringLiteral("Brisvel.ini.tmp");
    }

    void failedWriteKeepsTheWindowOpen() {
        QFETCH(File, before);
        QFETCH(QString, folder);
        if (before) {
            Put(IniPath(), *before);
        }
        // A directory cannot be opened for writing as a file, so it blocks that path even for a
        // user whom file permissions would not stop.
        QVERIFY(QDir(dir_->path()).mkdir(folder));
        LoginWindow window;
        // Set before anything can raise a box, so that windowVisible shows whether the window was
        // still open behind it.
        watched_ = &window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Edit(window, "serverEdit")->setText(QStringLiteral("new.host"));

        QTest::mouseClick(Button(window, "exitButton"), Qt::LeftButton);
        QVERIFY(window.isVisible());
        // One box: the user name is not attempted once the server name failed.
        QCOMPARE(boxes_.size(), std::size_t{1});
        QCOMPARE(boxes_[0].kind, BoxKind::Error);
        QCOMPARE(boxes_[0].text, QStringLiteral("Unable to write to ") + IniPath());
        QVERIFY(boxes_[0].windowVisible);
        // Only the second row has an old file. It must be whole, as the failure came while writing
        // beside it.
        if (before) {
            QCOMPARE(Contents(IniPath()), before);
        }

        // A refused close leaves the window usable, and another attempt tries the write again:
        // hence a second box and not silence.
        QVERIFY(!window.close());
        QCOMPARE(boxes_.size(), std::size_t{2});
        QVERIFY(window.isVisible());

        // Emptying both edits lets the window close without writing.
        Edit(window, "serverEdit")->clear();
        Edit(window, "userEdit")->clear();
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        // Still two: with both fields blank no write is attempted, so there is nothing to fail.
        QCOMPARE(boxes_.size(), std::size_t{2});
        if (before) {
            QCOMPARE(Contents(IniPath()), before);
        }
        watched_ = nullptr;
    }

    // A settings file that is not to be used: the window starts with the defaults and leaves the
    // file as it is; a file over 1 MiB gets a box on closing and the window closes, anything but
    // a regular file is unwritable and keeps the window open, as any failed write does.
    void unusableSettingsFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("box");
        // %1 stands for the path of the settings file, which is known only once the row's
        // temporary folder exists.
        QTest::newRow("over 1 MiB") << QStringLiteral("large") << true
                                    << QStringLiteral("Настройки не сохранены: файл %1 больше 1 МиБ, а такой "
                                                      "файл Brisvel не читает и не перезаписывает. Уменьшите "
                                                      "его или удалите.");
        QTest::newRow("FIFO") << QStringLiteral("fifo") << false << QStringLiteral("Unable to write to %1");
    }

    void unusableSettingsFile() {
        QFETCH(QString, kind);
        QFETCH(bool, closes);
        QFETCH(QString, box);
        QByteArray large = "[]\nPOP3=big.host\nPOP3User=big\n";
        // One byte over the limit, the smallest size that must be refused. The padding is line
        // feeds, so the content stays a well-formed file with big.host in front; if it were read,
        // the fields would show that name instead of the defaults.
        large.resize(static_cast<qsizetype>(IniFile::kMaxFileBytes) + 1, '\n');
        if (kind == QStringLiteral("large")) {
            Put(IniPath(), large);
        } else {
            // An ordinary open of a FIFO for reading waits until something writes to it. The
            // window coming up at all therefore shows that start-up does not wait on it.
            QCOMPARE(::mkfifo(IniPath().toLocal8Bit().constData(), 0600), 0);
        }

        LoginWindow window;
        watched_ = &window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(Edit(window, "serverEdit")->text(), QStringLiteral("pop.example.com"));
        QCOMPARE(Edit(window, "userEdit")->text(), QStringLiteral("UserName"));
        Edit(window, "serverEdit")->setText(QStringLiteral("new.host"));

        QTest::mouseClick(Button(window, "exitButton"), Qt::LeftButton);
        QCOMPARE(window.isVisible(), !closes);
        QCOMPARE(boxes_.size(), std::size_t{1});
        QCOMPARE(boxes_[0].kind, closes ? BoxKind::Information : BoxKind::Error);
        QCOMPARE(boxes_[0].text, box.arg(IniPath()));
        if (closes) {
            QCOMPARE(Contents(IniPath()), File(large));
        } else {
            // Checks the kind of the file only. Reading it through Contents() could block, since
            // nobody writes to the FIFO.
            QVERIFY(QFileInfo(IniPath()).isFile() == false && QFileInfo::exists(IniPath()));
        }
        // No half-made replacement may be left beside the settings file, whichever way the attempt
        // ended.
        QVERIFY(!QFile::exists(IniPath() + QStringLiteral(".tmp")));
        // In the FIFO row the window is still open at this point; blank fields give it nothing to
        // write, so it can close.
        Edit(window, "serverEdit")->clear();
        Edit(window, "userEdit")->clear();
        QVERIFY(window.close());
        watched_ = nullptr;
    }

    // Dotfiles kept as links into a repository: the file at the end is read and replaced in its
    // own folder, and the link stays.
    void linkedSettingsFile() {
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("dotfiles")));
        const QString real = dir_->path() + QStringLiteral("/dotfiles/brisvel.ini");
        Put(real, "; mine\n[]\nPOP3=old.host\nPOP3User=ann\n");
        // The target is relative, and the system resolves it from the folder that holds the link,
        // here the test's own folder.
        QVERIFY(QFile::link(QStringLiteral("dotfiles/brisvel.ini"), IniPath()));
        LoginWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(Edit(window, "serverEdit")->text(), QStringLiteral("old.host"));
        Edit(window, "serverEdit")->setText(QStringLiteral("new.host"));
        QVERIFY(window.close());
        QCOMPARE(Contents(real), File("; mine\n[]\nPOP3=new.host\nPOP3User=ann\n"));
        // Had the save replaced the link itself with a regular file, symLinkTarget() would be
        // empty.
        QCOMPARE(QFileInfo(IniPath()).symLinkTarget(), real);
        QCOMPARE(boxes_.size(), std::size_t{0});
    }

    // The servers found offering TLS: a later Connect to one of them tells the session, and the
    // file remembers them (one line each) when the window closes. Without any, the file is
    // written as before, byte for byte.
    void tlsMemory_data() {
        QTest::addColumn<File>("before");
        QTest::addColumn<QStringList>("servers");       // typed for each press of Connect
        QTest::addColumn<QList<bool>>("offered");       // what each mailbox window found
        QTest::addColumn<QList<bool>>("offeredBefore"); // what each was told
        QTest::addColumn<File>("after");

        // The first three spellings differ in case, port and scheme but name one server. The first
        // window finds TLS, so the second and third are told true. Those two report false
        // themselves, and that does not erase the memory: the file still gets a single yes line.
        QTest::newRow("found, then required of any form of the name")
            << File()
            << QStringList{"pop.example.org", "POP.Example.ORG:110", "pop3://pop.example.org", "other.host"}
            << QList<bool>{true, false, false, false} << QList<bool>{false, true, true, false}
            << File("[]\nPOP3=other.host\nPOP3User=UserName\n[Servers offering TLS]\npop.example.org=yes\n");
        // The server is saved as typed, while the remembered name stays in its plain form.
        // POP3User is added after POP3 and before the blank line, inside its own section.
        QTest::newRow("remembered in the file, not written twice")
            << File("[]\nPOP3=mail.x\n\n[Servers offering TLS]\nmail.x=yes\n")
            << QStringList{"pop3s://MAIL.x:995"} << QList<bool>{true} << QList<bool>{true}
            << File("[]\nPOP3=pop3s://MAIL.x:995\nPOP3User=UserName\n\n[Servers offering TLS]\nmail.x=yes\n");
        QTest::newRow("an IPv6 address without brackets; a field naming no server is not remembered")
            << File() << QStringList{"[::1]:110", "ftp://x"} << QList<bool>{true, true}
            << QList<bool>{false, false}
            << File("[]\nPOP3=ftp://x\nPOP3User=UserName\n[Servers offering TLS]\n::1=yes\n");
        // The POP3User line that is added takes the \r\n ending the file already uses, and no
        // section for TLS servers appears.
        QTest::newRow("no TLS found, the file as before")
            << File("[]\r\nPOP3=old\r\n") << QStringList{"pop.example.org"} << QList<bool>{false}
            << QList<bool>{false} << File("[]\r\nPOP3=pop.example.org\r\nPOP3User=UserName\r\n");
    }

    void tlsMemory() {
        QFETCH(File, before);
        QFETCH(QStringList, servers);
        QFETCH(QList<bool>, offered);
        QFETCH(QList<bool>, offeredBefore);
        QFETCH(File, after);
        const auto opened = OpenOver(before);
        QVERIFY(opened);
        LoginWindow& window = *opened;
        QList<bool> told;
        window.openMailboxWindow = [&](const SessionSettings& settings) {
            told.append(settings.tlsOfferedBefore);
            // Inside the lambda a failed QVERIFY returns from the lambda only, which is enough to
            // avoid using the null pointer on the next line.
            QVERIFY(settings.tlsOffered != nullptr);
            // told has already grown by this press, so its size less one is the index of this
            // window in offered: 0 for the first press, 1 for the second.
            settings.tlsOffered->store(offered.value(told.size() - 1));
        };
        for (const QString& server : servers) {
            Edit(window, "serverEdit")->setText(server);
            QTest::mouseClick(Button(window, "connectButton"), Qt::LeftButton);
        }
        QCOMPARE(told, offeredBefore);
        // Connect writes nothing: what was found lives in the window until it closes.
        QCOMPARE(Contents(IniPath()), before);
        QVERIFY(window.close());
        QCOMPARE(Contents(IniPath()), after);
        QCOMPARE(boxes_.size(), std::size_t{0});
    }

    // A pasted line break neither adds commands on the wire nor lines to the settings file: each
    // field keeps what came before the break.
    void pastedLineBreaksStayOutOfSessionAndFile() {
        Put(IniPath(), "[]\nPOP3=old.host\nPOP3User=old\n");
        LoginWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Goes through the clipboard and paste() to take the same way in as a person's text. The
        // edit is emptied first because paste() inserts at the cursor and would otherwise add to
        // the old text.
        const auto paste = [](QLineEdit* edit, const char* utf8) {
            edit->clear();
            QGuiApplication::clipboard()->setText(QString::fromUtf8(utf8));
            edit->paste();
        };
        paste(Edit(window, "serverEdit"), "evil\n[x]\nPOP3=other");
        paste(Edit(window, "userEdit"), "alice\r\nNOOP");
        paste(Edit(window, "passwordEdit"), "pw\r\nDELE 1");
        std::vector<std::string> opened;
        window.openMailboxWindow = [&opened](const SessionSettings& settings) {
            opened = {settings.server, settings.user, settings.password};
        };
        QTest::mouseClick(Button(window, "connectButton"), Qt::LeftButton);
        // In the order server, user, password: each one stops before its first \n or \r\n.
        QCOMPARE(opened, (std::vector<std::string>{"evil", "alice", "pw"}));

        QVERIFY(window.close());
        QCOMPARE(Contents(IniPath()), File("[]\nPOP3=evil\nPOP3User=alice\n"));
        QCOMPARE(boxes_.size(), std::size_t{0});
    }

    // Records the settings instead of opening a mailbox, and presses Connect twice on one window
    // to show that a press leaves it ready for the next.
    void connectHandsOnTheFieldsAsTyped() {
        LoginWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        struct Opened {
            std::string server, user, password;
            std::int32_t port;
        };
        std::vector<Opened> opened;
        window.openMailboxWindow = [&opened](const SessionSettings& settings) {
            opened.push_back({settings.server, settings.user, settings.password, settings.port});
        };
        // The expected strings are the UTF-8 bytes of the typed text, with outer and inner blanks
        // kept. No port is typed, so 110 is expected.
        const struct {
            QString server, user, password;
            Opened expected;
        } presses[] = {
            {QStringLiteral(" pop.x "),
             QStringLiteral("Иван"),
             QStringLiteral("p w"),
             {" pop.x ", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "p w", 110}},
            // Empty fields still open the window.
            {QString(), QString(), QString(), {"", "", "", 110}},
        };
        for (const auto& press : presses) {
            Edit(window, "serverEdit")->setText(press.server);
            Edit(window, "userEdit")->setText(press.user);
            Edit(window, "passwordEdit")->setText(press.password);
            QTest::mouseClick(Button(window, "connectButton"), Qt::LeftButton);
            // The pointer difference is the index of the row: 0 + 1 after the first press and 1 +
            // 1 after the second, so each press opens exactly one window.
            QCOMPARE(opened.size(), std::size_t(&press - presses + 1));
            const Opened& got = opened.back();
            QCOMPARE(got.server, press.expected.server);
            QCOMPARE(got.user, press.expected.user);
            QCOMPARE(got.password, press.expected.password);
            QCOMPARE(got.port, 110);
            // The fields, the password included, stay filled after Connect, so a person can try
            // again without retyping.
            QCOMPARE(Edit(window, "serverEdit")->text(), press.server);
            QCOMPARE(Edit(window, "passwordEdit")->text(), press.password);
        }
        QCOMPARE(boxes_.size(), std::size_t{0});
        // Connect writes nothing to the settings file.
        QVERIFY(!QFile::exists(IniPath()));
    }

    // The real road with a server that cannot be reached: a modal mailbox window opens, reports
    // the server as typed, and its timer closes it; the login window is as it was.
    void connectOpensAModalMailboxWindow() {
        LoginWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Edit(window, "serverEdit")->setText(QString());
        Edit(window, "userEdit")->setText(QStringLiteral("u"));
        // A QPointer turns null when its widget is destroyed, so it can be checked after the
        // mailbox window is gone.
        QPointer<QWidget> modal;
        bool wasModalMailbox = false;
        // Queued before the click, because the click returns only once the modal window has
        // closed. The timer fires inside that window's own event loop, when it is the active modal
        // widget.
        QTimer::singleShot(0, [&] {
            modal = QApplication::activeModalWidget();
            wasModalMailbox = qobject_cast<MailboxWindow*>(modal.data()) != nullptr;
        });
        // Never hang the suite on a window that does not go away.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                w->close();
            }
        });
        guard.start(20000);
        QTest::mouseClick(Button(window, "connectButton"), Qt::LeftButton);
        // A single-shot timer is inactive once it has fired. Still active, it proves that the
        // mailbox window closed by itself within the 20 seconds and was not closed by the guard.
        QVERIFY(guard.isActive());
        QVERIFY(wasModalMailbox);
        QVERIFY(modal.isNull()); // destroyed once closed
        QCOMPARE(boxes_.size(), std::size_t{1});
        QCOMPARE(boxes_[0].kind, BoxKind::Information);
        // Ends with a space because the server name that follows it is empty here.
        QCOMPARE(boxes_[0].text, QStringLiteral("Не могу подключиться к "));
        QCOMPARE(Edit(window, "userEdit")->text(), QStringLiteral("u"));
        QVERIFY(window.isVisible());
    }

    void connectFailureShowsExclamation() {
        LoginWindow window;
        watched_ = &window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Edit(window, "serverEdit")->setText(QStringLiteral("h"));
        // Stands for any failure to open the mailbox window. The exception must not leave the
        // click handler, as Qt does not support exceptions passing through its event loop.
        window.openMailboxWindow = [](const SessionSettings&) { throw std::runtime_error("no window"); };
        QTest::mouseClick(Button(window, "connectButton"), Qt::LeftButton);
        QCOMPARE(boxes_.size(), std::size_t{1});
        QCOMPARE(boxes_[0].kind, BoxKind::Information);
        // The text of the exception is not shown; the person sees only this mark.
        QCOMPARE(boxes_[0].text, QStringLiteral("!"));
        QVERIFY(boxes_[0].windowVisible);
        QCOMPARE(Edit(window, "serverEdit")->text(), QStringLiteral("h"));
        watched_ = nullptr;
    }
};

// The application object must exist before any widget is made. qExec() returns the number of
// failed tests, so the exit code is 0 only when all of them passed.
int main(int argc, char** argv) {
    BrisvelApplication app(argc, argv);
    LoginWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LoginWindowTest.moc"
