#include "app/window/Application.h"

#include <gtest/gtest.h>

// Every test program runs inside the program's own application object (offscreen when
// no display is set), so widget, event-loop and error-handler tests behave as in use.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    KvApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
