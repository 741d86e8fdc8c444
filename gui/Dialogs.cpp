#include "gui/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <utility>

namespace brisvel {

namespace {

BoxPresenter& Presenter() {
    static BoxPresenter presenter;
    return presenter;
}

void ShowModalBox(BoxKind kind, const QString& text) {
    QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QStringLiteral("Brisvel"), text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void Show(BoxKind kind, const QString& text) {
    // A copy, so that a presenter may replace itself while it runs.
    const BoxPresenter presenter = Presenter();
    if (presenter)
        presenter(kind, text);
    else
        ShowModalBox(kind, text);
}

} // namespace

BoxPresenter SetBoxPresenter(BoxPresenter presenter) {
    return std::exchange(Presenter(), std::move(presenter));
}

void ShowMessage(const QString& text) {
    Show(BoxKind::Information, text);
}

void ShowErrorBox(const QString& text) {
    Show(BoxKind::Error, text);
}

} // namespace brisvel
