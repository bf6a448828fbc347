#include "app/window/Application.h"
#include "datafolder/DataFolder.h"
#include "datafolder/DataFolderLock.h"
#include "app/window/MainWindow.h"
#include "ui/window/UiSeam.h"

#include <QTimer>
#include <cstdio>
#include <optional>

int main(int argc, char **argv)
{
    KvApplication app(argc, argv);
    // For installation checks: with KV_EXIT_AFTER_START set the program starts, runs its
    // first activation and ends; messages go to the error output instead of boxes, and
    // the exit status is 1 when there were any.
    const bool exitAfterStart = qEnvironmentVariableIsSet("KV_EXIT_AFTER_START");
    ScriptedUiSeam *startupMessages = nullptr;
    if (exitAfterStart) {
        startupMessages = ScriptedUiSeam::Install();
    }

    // A missing data folder is reported by the window's start-up, which names the folder.
    QString dataFolderError;
    const QString dataFolder = DataFolder::locate(QCoreApplication::applicationDirPath(), &dataFolderError);
    std::optional<DataFolderLock> dataFolderLock;
    if (!dataFolder.isEmpty())
        dataFolderLock.emplace(dataFolder);
    if (dataFolderLock && dataFolderLock->refused()) {
        UiSeam::instance().reportError(nullptr, dataFolderLock->refusal());
        if (startupMessages)
            std::fprintf(stderr, "%s\n", qPrintable(dataFolderLock->refusal()));
        return 1;
    }

    TForm1 form(QCoreApplication::applicationDirPath());
    form.show();
    if (exitAfterStart) {
        QTimer::singleShot(0, &app, [&] {
            if (!form.startupDone)
                RunHandler([&] { form.FormActivate(); });
            for (const QString &text : startupMessages->texts())
                std::fprintf(stderr, "%s\n", qPrintable(text));
            app.exit(startupMessages->texts().isEmpty() ? 0 : 1);
        });
    }
    return app.exec();
}
