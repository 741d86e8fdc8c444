#include "app/CommandLine.h"
#include "app/KeychainPasswordStore.h"
#include "app/LoginWindow.h"
#include "gui/BrisvelApplication.h"
#include "mailbox/SessionWorker.h"

#include <iostream>
#include <memory>

int main(int argc, char** argv) {
    // Answered before the application object exists, so that no display is needed.
    if (const auto exitCode = brisvel::AnswerCommandLine(argc, argv, std::cout, std::cerr)) {
        return *exitCode;
    }
    brisvel::BrisvelApplication application(argc, argv);
    brisvel::LoginWindow window(std::make_shared<brisvel::KeychainPasswordStore>());
    window.show();
    const int exitCode = application.exec();
    // A closed mailbox window's session thread may still be saying "Quit"; it is given a moment,
    // never more.
    brisvel::SessionWorker::WaitForAll(2000);
    return exitCode;
}
