#include "gui/Controls.h"

#include <QFrame>
#include <QLineEdit>
#include <QMargins>
#include <QPushButton>
#include <QValidator>
#include <QWindow>
#include <algorithm>

namespace brisvel {

namespace {

// A validator may change the text it is given; the edit then takes the changed text. That is
// the one hook that sees every change, whether typed, pasted, dropped or set.
class SingleLineValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override {
        const QString line = FirstLine(input);
        if (line.size() != input.size()) {
            input = line;
            pos = std::min(pos, static_cast<int>(line.size()));
        }
        return Acceptable;
    }
};

} // namespace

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

QString FirstLine(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' || c == u'\n' || c == u'\0') {
            return text.left(i);
        }
    }
    return text;
}

void KeepSingleLine(QLineEdit* edit) {
    edit->setValidator(new SingleLineValidator(edit));
}

bool FitOuterGeometry(QWidget& window, const QRect& outer) {
    const QWindow* handle = window.windowHandle();
    const QMargins frame = handle != nullptr ? handle->frameMargins() : QMargins();
    // Margins are trusted only when they are plausible for a frame.
    if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0) {
        return false;
    }
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    if (frameWidth >= outer.width() / 2 || frameHeight >= outer.height() / 2) {
        return false;
    }
    window.resize(outer.width() - frameWidth, outer.height() - frameHeight);
    // Without a frame (no window manager, or not framed yet) the outer size is the inner one.
    if (frameWidth == 0 && frameHeight == 0) {
        return false;
    }
    // A window manager may have placed the frame elsewhere while it framed the window.
    window.move(outer.topLeft());
    return true;
}

} // namespace brisvel
