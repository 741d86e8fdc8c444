#pragma once

#include "message/MessagePreview.h"

#include <QDialog>
#include <QString>

class QPlainTextEdit;

namespace brisvel {

// The text the preview window shows for a message: "Name: value" for each header field, an empty
// line, then the text; for a message without text, what it is ("Письмо не содержит текста:
// image/jpeg, 123 456 байт") in place of the text. Within the preview's bounds whatever the
// preview holds (kPreviewMaxBytes of UTF-8, no line longer than kPreviewMaxLine characters);
// when text was cut, by PreviewMessage or here, an empty line and "[Текст обрезан: окно
// просмотра показывает не больше 64 КБ и 1000 строк.]" end it.
QString PreviewDisplayText(const MessagePreview& preview);

// A read-only, non-modal window with the preview of one message. Plain text only: nothing in a
// message is ever rendered or loaded. Its text is reached by its object name (previewText).
class PreviewWindow : public QDialog {
    Q_OBJECT

public:
    explicit PreviewWindow(QWidget* parent = nullptr);

    void ShowPreview(const MessagePreview& preview);

private:
    QPlainTextEdit* previewText_ = nullptr;
};

} // namespace brisvel
