#include "app/CommandLine.h"
#include "app/LoginWindow.h"
#include "gui/Application.h"

#include <iostream>

int main(int argc, char** argv) {
    // Answered before the application object exists, so that no display is needed.
    if (const auto exitCode = brisvel::AnswerCommandLine(argc, argv, std::cout, std::cerr))
        return *exitCode;
    brisvel::TBrisvelApplication application(argc, argv);
    brisvel::LoginWindow window;
    window.show();
    return application.exec();
}
