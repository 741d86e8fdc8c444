#include "gui/BrisvelApplication.h"

#include "gui/Dialogs.h"
#include "gui/DisplayText.h"

namespace brisvel {

BrisvelApplication::BrisvelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool BrisvelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

// English like the other error texts.
// behaviour: English error texts in a Russian program.
QString UnknownExceptionText() {
    return QStringLiteral("Unknown error.");
}

QString ExceptionText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Exception texts are bytes: server replies, paths, our own English messages.
        return BytesToDisplay(e.what());
    } catch (...) {
        return UnknownExceptionText();
    }
}

void ShowException(const std::exception_ptr& error) {
    if (!error) {
        return;
    }
    ShowErrorBox(ExceptionText(error));
}

} // namespace brisvel
