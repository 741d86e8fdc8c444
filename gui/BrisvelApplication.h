#pragma once

#include <QApplication>
#include <exception>

namespace brisvel {

// The GUI application with the program's default error handler: an exception that escapes an
// event handler is shown in an error box, the event counts as not handled, and the program goes
// on.
class BrisvelApplication : public QApplication {
    Q_OBJECT

public:
    BrisvelApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// What the default error handler does with an exception, for handlers that catch at their own
// edge rather than let the exception unwind through the toolkit (closeEvent, for one).
void ShowException(const std::exception_ptr& error);

// The text the default error handler shows for an exception.
QString ExceptionText(const std::exception_ptr& error);

// The text shown for an exception that is not a std::exception.
QString UnknownExceptionText();

} // namespace brisvel
