#pragma once

#include "message/MessagePreview.h"

#include <QDialog>
#include <QString>

class QPlainTextEdit;

namespace brisvel {

// The text the preview window shows for a message: "Name: value" for each header field, an empty
// line, then the text; for a message without text, what it is ("Письмо не содержит текста:
// image/jpeg, 123 456 байт") in place of the text.
QString PreviewDisplayText(const MessagePreview& preview);

// A read-only, non-modal window with the preview of one message. Plain text only: nothing in a
// message is ever rendered or loaded.
class PreviewWindow : public QDialog {
    Q_OBJECT

public:
    explicit PreviewWindow(QWidget* parent = nullptr);

    void ShowPreview(const MessagePreview& preview);

    QPlainTextEdit* previewText;
};

} // namespace brisvel
