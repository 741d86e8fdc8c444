#include "mailbox/PreviewWindow.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <string>
#include <string_view>

namespace brisvel {

namespace {

// 1234567 as "1 234 567", the way Russian writes large numbers.
QString GroupedNumber(std::int64_t number) {
    QString digits = QString::number(number);
    const qsizetype first = number < 0 ? 1 : 0;
    for (qsizetype at = digits.size() - 3; at > first; at -= 3) {
        digits.insert(at, QLatin1Char(' '));
    }
    return digits;
}

// The last line of a preview that had to leave text out.
constexpr char kCutNotice[] = "[Текст обрезан: окно просмотра показывает не больше 64 КБ и 1000 строк.]";

} // namespace

QString PreviewDisplayText(const MessagePreview& preview) {
    // Composed as UTF-8 and fitted like the preview itself, so that however a preview was made
    // the widget never gets more than the bounds. A preview made by PreviewMessage fits already;
    // this pass then changes nothing and costs a copy of 64 KiB at most.
    constexpr std::size_t kRoom = kPreviewMaxBytes - kPreviewNoticeRoom;
    static_assert(sizeof(kCutNotice) + 2 <= kPreviewNoticeRoom);
    std::string text;
    // Past the room by more than a character's bytes, the rest is cut in any case.
    const auto append = [&text](std::string_view part) {
        if (text.size() <= kRoom + 4) {
            text.append(part.substr(0, kRoom + 5 - text.size()));
        }
    };
    for (const auto& [name, value] : preview.fields) {
        append(name);
        append(": ");
        append(value);
        append("\n");
    }
    append("\n");
    if (preview.isText) {
        append(preview.text);
    } else {
        append("Письмо не содержит текста: ");
        append(preview.contentType);
        if (preview.messageSize >= 0) {
            append(", " + GroupedNumber(preview.messageSize).toStdString() + " байт");
        }
    }
    if (FitPreviewText(text, kRoom, kPreviewMaxLines - kPreviewNoticeLines) || preview.cut) {
        text += "\n\n";
        text += kCutNotice;
    }
    return QString::fromUtf8(text);
}

PreviewWindow::PreviewWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("previewWindow"));
    setWindowTitle(QStringLiteral("Просмотр письма"));
    setModal(false);
    previewText_ = new QPlainTextEdit(this);
    previewText_->setObjectName(QStringLiteral("previewText"));
    previewText_->setReadOnly(true);
    previewText_->setUndoRedoEnabled(false);
    previewText_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(previewText_);
    resize(560, 420);
}

void PreviewWindow::ShowPreview(const MessagePreview& preview) {
    previewText_->setPlainText(PreviewDisplayText(preview));
}

} // namespace brisvel
