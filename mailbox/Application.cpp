/*
 * Exceptions that escape an event handler are caught in notify and shown in an error box, so the
 * event loop goes on.
 */
#include "mailbox/Application.h"

#include "mailbox/Dialogs.h"
#include "mailbox/DisplayText.h"

TBrisvelApplication::TBrisvelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TBrisvelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception());
        // Reports the event as not handled.
        return false;
    }
}

QString UnknownExceptionText() {
    return QStringLiteral("Unknown error.");
}

void ShowException(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined behaviour.
    if (!error)
        return;
    // Rethrowing is how the stored exception gets its type back for the handlers below.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Exception texts are bytes: server replies, paths, our own English messages.
        ShowErrorBox(BytesToDisplay(e.what()));
    } catch (...) {
        ShowErrorBox(UnknownExceptionText());
    }
}
