#include "app/LoginWindow.h"
#include "gui/Application.h"

int main(int argc, char** argv) {
    brisvel::TBrisvelApplication application(argc, argv);
    brisvel::LoginWindow window;
    window.show();
    return application.exec();
}
