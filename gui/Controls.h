#pragma once

#include <QRect>
#include <QString>

class QFrame;
class QLineEdit;
class QPushButton;
class QWidget;

namespace brisvel {

// The pieces both windows are built from. Each window places its controls itself when it is
// resized, so these set looks and behaviour, not geometry.

// A raised panel with a one-pixel edge.
QFrame* MakePanel(QWidget* parent, const char* name);

// A push button that is never a default button: Enter in an edit must not connect, and Enter in
// the mailbox window must never delete messages.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption);

// Makes a single-line edit keep only what comes before the first CR, LF or NUL of any text put
// into it (typed, pasted or set), as a single-line edit control does with a pasted line break.
// A line break in a login field would otherwise reach the server as further commands, and one
// in the server name would add lines to the settings file.
void KeepSingleLine(QLineEdit* edit);

// The text before the first CR, LF or NUL.
QString FirstLine(const QString& text);

// Sizes and places a top-level window so that its outer rectangle, frame included, is `outer`.
// The frame is known only once the window system has framed the shown window; until then the
// inner size is set to the outer one and false is returned, so that the caller can try again on
// a later move or activation. Returns true once the frame was known and taken into account.
bool FitOuterGeometry(QWidget& window, const QRect& outer);

} // namespace brisvel
