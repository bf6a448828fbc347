#pragma once

#include <QApplication>

// The program's application object. It is the general error handler: an error of the
// table layer or a conversion of malformed input thrown by any event handler is shown
// in a message box, and the rest of that handler does not run.
class KvApplication : public QApplication
{
public:
    KvApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

// Runs one handler under the general error handler's rule, for code that is not
// reached through an event (start-up steps called directly, tests).
template<typename Handler>
bool RunHandler(Handler &&handler);

#include "ui/window/UiSeam.h"
#include <exception>

template<typename Handler>
bool RunHandler(Handler &&handler)
{
    try {
        handler();
        return true;
    } catch (const std::exception &error) {
        UiSeam::instance().reportError(QApplication::activeWindow(), QString::fromLocal8Bit(error.what()));
        return false;
    }
}
