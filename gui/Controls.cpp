#include "gui/Controls.h"

#include <QFrame>
#include <QMargins>
#include <QPushButton>
#include <QWindow>

namespace brisvel {

QFrame* MakePanel(QWidget* parent, const char* name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

bool FitOuterGeometry(QWidget& window, const QRect& outer) {
    const QWindow* handle = window.windowHandle();
    const QMargins frame = handle != nullptr ? handle->frameMargins() : QMargins();
    // Margins are trusted only when they are plausible for a frame.
    if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0)
        return false;
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    if (frameWidth >= outer.width() / 2 || frameHeight >= outer.height() / 2)
        return false;
    window.resize(outer.width() - frameWidth, outer.height() - frameHeight);
    // Without a frame (no window manager, or not framed yet) the outer size is the inner one.
    if (frameWidth == 0 && frameHeight == 0)
        return false;
    // A window manager may have placed the frame elsewhere while it framed the window.
    window.move(outer.topLeft());
    return true;
}

} // namespace brisvel
