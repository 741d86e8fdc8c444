#include "app/Unit1.h"
#include "mailbox/Application.h"

int main(int argc, char** argv) {
    TBrisvelApplication application(argc, argv);
    TForm1 form;
    form.show();
    return application.exec();
}
