#pragma once

#include <QString>
#include <functional>

namespace brisvel {

// The program's message boxes. By default each is a modal QMessageBox over the active window;
// tests replace the presenter to record each box's text (and to look at the program's state
// while the box would be open) without showing anything, and the question presenter to answer
// a question.
//
// A box's text often comes from a server (a "-ERR" reply, an error line), so every box shows it
// as plain text, never as rich text, and shows at most its first kBoxTextLimit characters
// followed by "…". The presenter receives the text as the box shows it.

enum class BoxKind {
    Information, // ShowMessage: a simple box with an OK button
    Error,       // ShowErrorBox: what the default error handler shows
    Question,    // AskYesNo: Yes and No, No the default
};

using BoxPresenter = std::function<void(BoxKind kind, const QString& text)>;
// Answers a question: true for Yes.
using QuestionPresenter = std::function<bool(const QString& text)>;

// Installs a presenter (an empty one restores the modal boxes) and returns the one it replaced.
BoxPresenter SetBoxPresenter(BoxPresenter presenter);
// Installs a question presenter and returns the one it replaced. Without one, a question goes to
// the box presenter when there is one (as BoxKind::Question, answered No, the default answer),
// else to a modal box.
QuestionPresenter SetQuestionPresenter(QuestionPresenter presenter);

void ShowMessage(const QString& text);
void ShowErrorBox(const QString& text);
// Asks a question with the buttons "Да" and "Нет"; "Нет" is the default (Enter) and the answer
// when the box is closed (Escape). True when the answer is "Да".
bool AskYesNo(const QString& text);

// Characters (code points) a box shows before it cuts the text.
inline constexpr qsizetype kBoxTextLimit = 1000;

// The text as a box shows it: whole up to kBoxTextLimit characters, else the first
// kBoxTextLimit characters and "…". A character outside the BMP counts once and is never split.
QString BoxText(const QString& text);

} // namespace brisvel
