/*
 * Sends every message box and question through a replaceable function, with a modal QMessageBox as
 * the fallback. ShowMessage and ShowErrorBox meet in Show, while AskYesNo tries the question
 * presenter, then the box presenter, then AskModal. Both paths cut the text with BoxText first.
 * The installed presenters are state shared by the whole program, so a replacement applies to
 * every later box.
 */
#include "gui/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

namespace brisvel {

namespace {

// Built empty on first use. Returning a reference lets SetBoxPresenter swap the stored function in
// place, and an empty function tests false, which selects the modal box.
BoxPresenter& Presenter() {
    static BoxPresenter presenter;
    return presenter;
}

QuestionPresenter& Questions() {
    static QuestionPresenter presenter;
    return presenter;
}

void ShowModalBox(BoxKind kind, const QString& text) {
    QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QStringLiteral("Brisvel"), QString(), QMessageBox::Ok, QApplication::activeWindow());
    // QMessageBox takes a text holding "<" for rich text by default; a server's text is not.
    box.setTextFormat(Qt::PlainText);
    // The constructor was given an empty text, so the real one arrives only after the plain format
    // is set.
    box.setText(text);
    box.exec();
}

void Show(BoxKind kind, const QString& text) {
    const QString shown = BoxText(text);
    // A copy, so that a presenter may replace itself while it runs.
    const BoxPresenter presenter = Presenter();
    if (presenter) {
        presenter(kind, shown);
    } else {
        ShowModalBox(kind, shown);
    }
}

bool AskModal(const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Brisvel"), QString(), QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

} // namespace

QString BoxText(const QString& text) {
    // Most texts are far shorter than the limit even in UTF-16 units.
    if (text.size() <= kBoxTextLimit) {
        return text;
    }
    // Counts code points but advances in UTF-16 units. With 600 surrogate pairs the text has 1200
    // units, yet the loop ends after 600 characters with end at 1200, so it is returned whole.
    qsizetype end = 0;
    for (qsizetype characters = 0; characters < kBoxTextLimit && end < text.size(); ++characters) {
        // The bound is tested before the second unit is read; an unpaired surrogate counts as one
        // character.
        const bool pair =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
    }
    if (end == text.size()) {
        return text;
    }
    return text.left(end) + QChar(0x2026);
}

BoxPresenter SetBoxPresenter(BoxPresenter presenter) {
    return std::exchange(Presenter(), std::move(presenter));
}

QuestionPresenter SetQuestionPresenter(QuestionPresenter presenter) {
    return std::exchange(Questions(), std::move(presenter));
}

bool AskYesNo(const QString& text) {
    const QString shown = BoxText(text);
    // Copies, so that a presenter may replace itself while it runs.
    const QuestionPresenter question = Questions();
    if (question) {
        return question(shown);
    }
    const BoxPresenter presenter = Presenter();
    if (presenter) {
        presenter(BoxKind::Question, shown);
        return false;
    }
    return AskModal(shown);
}

void ShowMessage(const QString& text) {
    Show(BoxKind::Information, text);
}

void ShowErrorBox(const QString& text) {
    Show(BoxKind::Error, text);
}

} // namespace brisvel
