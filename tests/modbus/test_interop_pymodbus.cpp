#include "drive/UserCommandGroup.h"
#include "modbus/CommLog.h"
#include "modbus/FastPolling.h"
#include "serial/Comm.h"
#include "support/WindowOnLine.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// Our master against a Modbus slave nobody here wrote: python3-pymodbus serving holding
// registers on one end of a pseudo-terminal pair made by socat.
namespace {
class PymodbusSlave
{
public:
    explicit PymodbusSlave(const QString &mode)
    {
        masterEnd = dir.path() + QStringLiteral("/master");
        const QString slaveEnd = dir.path() + QStringLiteral("/slave");
        socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + masterEnd,
                                              QStringLiteral("pty,raw,echo=0,link=") + slaveEnd});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(masterEnd) && QFileInfo::exists(slaveEnd), 5000);
        slave.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        slave.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(KV_SOURCE_DIR "/tests/modbus/pymodbus_slave.py"), mode, slaveEnd});
        ready = slave.waitForReadyRead(15000) && slave.readAll().contains("serving");
        QTest::qWait(300); // the server opens the port after announcing itself
    }
    ~PymodbusSlave()
    {
        slave.kill();
        slave.waitForFinished();
        socat.kill();
        socat.waitForFinished();
    }

    QTemporaryDir dir;
    QProcess socat;
    QProcess slave;
    QString masterEnd;
    bool ready = false;
};

QString lastLine(const CommLog &log)
{
    return log.LineCount() ? log.Line(log.LineCount() - 1) : QString();
}

void send(UserCommandGroup *group, const QString &function, const QString &address, const QString &value)
{
    group->UdefineMachine->setEditText(QStringLiteral("1"));
    group->RandW->setCurrentIndex(group->RandW->findText(function));
    group->UdefineAddr->setText(address);
    group->Edit7->setText(value);
    group->UserDefineSendClick();
}
} // namespace

class PymodbusInterop : public ::testing::TestWithParam<const char *>
{
};

// Also with fast polling, where each reply is taken the moment its frame is whole.
TEST_P(PymodbusInterop, ReadsAndWritesAreAnsweredAndAccepted)
{
    const QString mode = QString::fromLatin1(GetParam()).section(QLatin1Char('-'), 0, 0);
    const bool fast = QString::fromLatin1(GetParam()).endsWith(QLatin1String("-fast"));
    PymodbusSlave peer(mode);
    ASSERT_TRUE(peer.ready);

    WindowOnLine window(peer.masterEnd, mode == QLatin1String("ascii") ? WindowOnLine::Framing::Ascii
                                                                         : WindowOnLine::Framing::Rtu,
                        7, 300);
    ASSERT_TRUE(window.started);
    TForm1 &form = *window.form;
    ASSERT_TRUE(form.Comm1->PortOpen()) << form.Comm1->PortOpenErrorReason().toStdString();
    form.fastPolling->Switch->setChecked(fast);

    send(form.UserCommand, QStringLiteral("Read"), QStringLiteral("1000"), QStringLiteral("2"));
    QTRY_VERIFY_WITH_TIMEOUT(lastLine(form.commLog).contains(QStringLiteral("R >")), 5000);
    EXPECT_TRUE(lastLine(form.commLog).contains(QStringLiteral("0103040100")))
        << lastLine(form.commLog).toStdString();
    EXPECT_FALSE(form.commLog.IsLineRed(form.commLog.LineCount() - 1)) << lastLine(form.commLog).toStdString();

    send(form.UserCommand, QStringLiteral("Write"), QStringLiteral("2000"), QStringLiteral("1234"));
    QTRY_VERIFY_WITH_TIMEOUT(form.commLog.LineCount() == 2 && lastLine(form.commLog).contains(QStringLiteral("R >")),
                             5000);
    const QString written = form.UserCommand->userCommandData;
    EXPECT_TRUE(lastLine(form.commLog).contains(QStringLiteral("R >   ") + (mode == QLatin1String("ascii") ? ":" : "")
                                                + QStringLiteral("01062000") + written))
        << lastLine(form.commLog).toStdString();

    send(form.UserCommand, QStringLiteral("Read"), QStringLiteral("2000"), QStringLiteral("1"));
    QTRY_VERIFY_WITH_TIMEOUT(form.commLog.LineCount() == 3 && lastLine(form.commLog).contains(QStringLiteral("R >")),
                             5000);
    EXPECT_TRUE(lastLine(form.commLog).contains(QStringLiteral("010302") + written))
        << lastLine(form.commLog).toStdString();
    EXPECT_EQ(form.engineState.errorCount, 0);
    EXPECT_EQ(form.engineState.timeoutCount, 0);
}

INSTANTIATE_TEST_SUITE_P(BothFramings, PymodbusInterop, ::testing::Values("ascii", "rtu", "ascii-fast", "rtu-fast"));
