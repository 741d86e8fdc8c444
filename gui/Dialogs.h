#pragma once

#include <QString>
#include <functional>

namespace brisvel {

// The program's message boxes. By default each is a modal QMessageBox over the active window;
// tests replace the presenter to record each box's text (and to look at the program's state
// while the box would be open) without showing anything.
//
// A box's text often comes from a server (a "-ERR" reply, an error line), so every box shows it
// as plain text, never as rich text, and shows at most its first kBoxTextLimit characters
// followed by "…". The presenter receives the text as the box shows it.

enum class BoxKind {
    Information, // ShowMessage: a simple box with an OK button
    Error,       // ShowErrorBox: what the default error handler shows
};

using BoxPresenter = std::function<void(BoxKind kind, const QString& text)>;

// Installs a presenter (an empty one restores the modal boxes) and returns the one it replaced.
BoxPresenter SetBoxPresenter(BoxPresenter presenter);

void ShowMessage(const QString& text);
void ShowErrorBox(const QString& text);

// Characters (code points) a box shows before it cuts the text.
inline constexpr qsizetype kBoxTextLimit = 1000;

// The text as a box shows it: whole up to kBoxTextLimit characters, else the first
// kBoxTextLimit characters and "…". A character outside the BMP counts once and is never split.
QString BoxText(const QString& text);

} // namespace brisvel
