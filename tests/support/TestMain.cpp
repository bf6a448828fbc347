#include <QApplication>
#include <gtest/gtest.h>

// Every test program gets one QApplication (offscreen in CTest), so widget and
// event-loop tests can run beside pure-logic tests.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
