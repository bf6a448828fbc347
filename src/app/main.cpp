#include "app/Application.h"
#include "app/MainWindow.h"

int main(int argc, char **argv)
{
    KvApplication app(argc, argv);
    TForm1 form(QCoreApplication::applicationDirPath());
    form.show();
    return app.exec();
}
