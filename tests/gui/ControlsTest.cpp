#include "gui/Controls.h"
#include "gui/BrisvelApplication.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QtTest>

using namespace brisvel;

// A single-line edit keeps what comes before the first CR, LF or NUL, however the text arrives.
class ControlsTest : public QObject {
    Q_OBJECT

private slots:
    void singleLineEdit_data() {
        QTest::addColumn<QString>("before"); // already in the edit, cursor at its end
        QTest::addColumn<QString>("incoming");
        QTest::addColumn<QString>("kept");

        QTest::newRow("plain text") << QString() << QStringLiteral("pop.example.com")
                                    << QStringLiteral("pop.example.com");
        QTest::newRow("CR LF and a command")
            << QString() << QStringLiteral("alice\r\nNOOP") << QStringLiteral("alice");
        QTest::newRow("LF and a settings section")
            << QString() << QStringLiteral("evil\n[x]\nPOP3=other") << QStringLiteral("evil");
        QTest::newRow("lone CR") << QString() << QStringLiteral("a\rb") << QStringLiteral("a");
        QTest::newRow("NUL") << QString() << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")
                             << QStringLiteral("a");
        QTest::newRow("break first leaves nothing") << QString() << QStringLiteral("\nx") << QString();
        QTest::newRow("tab and blanks stay")
            << QString() << QStringLiteral(" a\tb ") << QStringLiteral(" a\tb ");
        // A paste into text already there keeps the text before the cursor and the pasted text
        // up to its break.
        QTest::newRow("pasted after text")
            << QStringLiteral("ali") << QStringLiteral("ce\r\nNOOP") << QStringLiteral("alice");
    }

    void singleLineEdit() {
        QFETCH(QString, before);
        QFETCH(QString, incoming);
        QFETCH(QString, kept);

        QLineEdit setEdit;
        KeepSingleLine(&setEdit);
        setEdit.setText(before + incoming);
        QCOMPARE(setEdit.text(), kept);

        QLineEdit pasteEdit;
        KeepSingleLine(&pasteEdit);
        pasteEdit.setText(before);
        pasteEdit.end(false);
        QGuiApplication::clipboard()->setText(incoming);
        pasteEdit.paste();
        QCOMPARE(pasteEdit.text(), kept);
        QVERIFY(pasteEdit.cursorPosition() <= pasteEdit.text().size());
    }
};

int main(int argc, char** argv) {
    BrisvelApplication app(argc, argv);
    ControlsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ControlsTest.moc"
