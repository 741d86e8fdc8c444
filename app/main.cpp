#include "app/CommandLine.h"
#include "app/Unit1.h"
#include "mailbox/Application.h"

#include <iostream>

int main(int argc, char** argv) {
    // Answered before the application object exists, so that no display is needed.
    if (const auto exitCode = brisvel::AnswerCommandLine(argc, argv, std::cout, std::cerr))
        return *exitCode;
    TBrisvelApplication application(argc, argv);
    TForm1 form;
    form.show();
    return application.exec();
}
