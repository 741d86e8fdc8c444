#pragma once

#include <QString>
#include <functional>

namespace brisvel {

// The program's message boxes. By default each is a modal QMessageBox over the active window;
// tests replace the presenter to record each box's text (and to look at the program's state
// while the box would be open) without showing anything.

enum class BoxKind {
    Information, // ShowMessage: a simple box with an OK button
    Error,       // ShowErrorBox: what the default error handler shows
};

using BoxPresenter = std::function<void(BoxKind kind, const QString& text)>;

// Installs a presenter (an empty one restores the modal boxes) and returns the one it replaced.
BoxPresenter SetBoxPresenter(BoxPresenter presenter);

void ShowMessage(const QString& text);
void ShowErrorBox(const QString& text);

} // namespace brisvel
