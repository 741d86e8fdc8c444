#include "mailbox/PreviewWindow.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace brisvel {

namespace {

// 1234567 as "1 234 567", the way Russian writes large numbers.
QString GroupedNumber(std::int64_t number) {
    QString digits = QString::number(number);
    const qsizetype first = number < 0 ? 1 : 0;
    for (qsizetype at = digits.size() - 3; at > first; at -= 3)
        digits.insert(at, QLatin1Char(' '));
    return digits;
}

} // namespace

QString PreviewDisplayText(const MessagePreview& preview) {
    QString text;
    for (const auto& [name, value] : preview.Fields)
        text += QString::fromUtf8(name) + QStringLiteral(": ") + QString::fromUtf8(value) + QLatin1Char('\n');
    text += QLatin1Char('\n');
    if (preview.IsText) {
        text += QString::fromUtf8(preview.Text);
    } else {
        text += QStringLiteral("Письмо не содержит текста: ") + QString::fromUtf8(preview.ContentType);
        if (preview.MessageSize >= 0)
            text += QStringLiteral(", ") + GroupedNumber(preview.MessageSize) + QStringLiteral(" байт");
    }
    return text;
}

PreviewWindow::PreviewWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("previewWindow"));
    setWindowTitle(QStringLiteral("Просмотр письма"));
    setModal(false);
    previewText = new QPlainTextEdit(this);
    previewText->setObjectName(QStringLiteral("previewText"));
    previewText->setReadOnly(true);
    previewText->setUndoRedoEnabled(false);
    previewText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(previewText);
    resize(560, 420);
}

void PreviewWindow::ShowPreview(const MessagePreview& preview) {
    previewText->setPlainText(PreviewDisplayText(preview));
}

} // namespace brisvel
