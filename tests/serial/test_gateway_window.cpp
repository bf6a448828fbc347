// The main window on drives behind a gateway: the simulated drive serves the line as a
// serial server (raw bytes over TCP) or as a Modbus TCP gateway; the window connects with
// the typed port name, scans and walks the table, and survives a gateway that refuses,
// does not answer or drops the connection.
#include "SimDriveServer.h"
#include "SimParameterTable.h"
#include "ui/window/StringGrid.h"
#include "clone/CloneLine.h"
#include "clone/window/ClonePage.h"
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "ui/window/UiSeam.h"
#include "drive/window/DrivePage.h"
#include "modbus/CommLog.h"
#include "modbus/FrameCodec.h"
#include "params/window/ParamPage.h"
#include "params/window/ReadWriteAll.h"
#include "serial/Comm.h"
#include "serial/window/ProtocolSet.h"
#include "support/WindowOnLine.h"
#include "support/WindowOnSimDriveTest.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using simdrive::SimDriveServer;

// Fixture that runs a simulated drive server next to the window. Each test starts the server
// before the window, because startWindow builds its port name from server->port(). The members
// window, form and seam are not declared here, so they come from the base fixture.
class GatewayWindowTest : public WindowOnSimDriveTest
{
protected:
    void TearDown() override
    {
        // The window is reset before the server stops. Stopping a server that still has a live
        // window would drop its connection, and the window would report a loss during teardown, as
        // the drop test shows it does.
        window.reset();
        // The null check covers a test that ended before any server was made.
        if (server)
            server->stop();
        WindowOnSimDriveTest::TearDown();
    }

    // A failed ASSERT inside this void helper returns only from the helper, and the calling test
    // then goes on.
    void startServer(SimDriveServer::Protocol protocol, simdrive::LineMode mode)
    {
        SimDriveServer::Options options;
        options.protocol = protocol;
        options.mode = mode;
        options.realTime = false;
        // The bus answers at the single address 1, the same address that startWindow puts in
        // MachineID and that scan uses as its range.
        server = std::make_unique<SimDriveServer>(simdrive::SimDriveBus({1}, ShippedDriveParameters()), options);
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
    }

    // Starts the window on `portName` (9600 baud chosen) and waits for the connection.
    void startWindow(const QString &portName, WindowOnLine::Framing framing)
    {
        window = std::make_unique<WindowOnLine>(portName, framing, 3, 60);
        // On failure, the texts the seam recorded are printed. They hold whatever message kept the
        // window from starting.
        ASSERT_TRUE(window->started) << seam->texts().join('|').toStdString();
        form = window->form.get();
        form->TabSheet1->MachineID->setEditText(QStringLiteral("1"));
        // The connection is made in the background. The helper first waits until the attempt is
        // over, then requires the port to be open. The panel's tool tip carries the reason when it
        // is not, for example "Cannot connect: ...".
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Comm1->Connecting(); }, 4000));
        ASSERT_TRUE(form->Comm1->PortOpen()) << form->StatusPanels[0]->toolTip().toStdString();
    }

    QString serverName(const char *scheme) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server->port());
    }

    // Scans slave 1 until `count` more requests went out.
    void scan(int count)
    {
        DrivePage *page = form->TabSheet1;
        // SeriesType with start and stop both 1 keeps the period scan on slave 1 alone.
        page->SeriesType->setChecked(true);
        page->SeriesStart->setText(QStringLiteral("1"));
        page->SeriesStop->setText(QStringLiteral("1"));
        // The count is taken before the click, so `count` counts only requests sent by this scan.
        const int sent = form->engineState.totalCount;
        // UPeriodScan toggles: the first click starts the scan, and the second click below stops
        // it, as the asserts on periodScanRunning check.
        QTest::mouseClick(page->UPeriodScan, Qt::LeftButton);
        ASSERT_TRUE(form->engineState.periodScanRunning);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->engineState.totalCount >= sent + count; }, 10000));
        QTest::mouseClick(page->UPeriodScan, Qt::LeftButton);
        ASSERT_FALSE(form->engineState.periodScanRunning);
    }

    // Made fresh by each test, either through startServer or directly, and stopped in TearDown.
    std::unique_ptr<SimDriveServer> server;
};

// The first two kinds are the serial server in ASCII or RTU line mode. The third is the Modbus TCP
// server, whose line mode is always RTU here.
enum class Gateway { SerialAscii, SerialRtu, ModbusTcp };

class GatewayKindTest : public GatewayWindowTest, public ::testing::WithParamInterface<Gateway>
{
};

TEST_P(GatewayKindTest, ScansThroughTheGatewayAndKeepsItsNameForTheNextStart)
{
    const Gateway kind = GetParam();
    // The flag is true for ModbusTcp as well, since its server runs in RTU mode. It decides only
    // the reply text expected in the log.
    const bool rtu = kind != Gateway::SerialAscii;
    if (kind == Gateway::ModbusTcp)
        startServer(SimDriveServer::Protocol::ModbusTcp, simdrive::LineMode::Rtu);
    else
        startServer(SimDriveServer::Protocol::SerialBytes, rtu ? simdrive::LineMode::Rtu : simdrive::LineMode::Ascii);
    const QString name = serverName(kind == Gateway::ModbusTcp ? "tcp" : "serial+tcp");
    // Modbus TCP has no use for the mode; ASCII chosen shows that it does not matter.
    startWindow(name, kind == Gateway::SerialRtu ? WindowOnLine::Framing::Rtu : WindowOnLine::Framing::Ascii);
    // This flag differs from `rtu`. For ModbusTcp the window is given ASCII framing, so the panel
    // reads "ASCII" with 7 data bits although the server speaks RTU. SerialRtu gives "RTU" and
    // "8".
    const bool rtuChosen = kind == Gateway::SerialRtu;
    EXPECT_EQ(form->StatusPanels[0]->text(), QStringLiteral("          Protocol :  %1, %2, 9600, %3, N, 1")
                                                 .arg(name, rtuChosen ? "RTU" : "ASCII", rtuChosen ? "8" : "7"));
    // Both the engine tick and the UpcSend interval are expected at 20 ms for every gateway kind.
    EXPECT_EQ(form->engineState.tickMs, 20) << "a gateway is paced as the fastest line";
    EXPECT_EQ(form->UpcSend->interval(), 20);

    scan(5);
    // The scan can stop while one request still waits for its reply. Waiting for that reply keeps
    // the error counts and the last log line final.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->engineState.awaitingReply; }, 2000));
    EXPECT_EQ(form->engineState.timeoutCount, 0);
    EXPECT_EQ(form->engineState.errorCount, 0);
    EXPECT_GE(server->requestsHandled(), 5);
    const CommLog &log = form->commLog;
    // The last log line holds the last exchange, both what was sent and what came back.
    const QString last = log.Line(log.LineCount() - 1);
    // The serial replies are matched with the log's receive marker. RTU has no leading ':' and
    // ASCII has one. For Modbus TCP only the hex text itself is matched.
    const char *reply = kind == Gateway::ModbusTcp ? "0000000F01030C" : rtu ? "----- R >   01030C" : "----- R >   :01030C";
    EXPECT_TRUE(last.contains(reply)) << last.toStdString();
    if (kind == Gateway::ModbusTcp) {
        // The literal is split in two but reads as one string. The send and the reply must share
        // one log line.
        EXPECT_TRUE(last.contains(" Send  >   000") && last.contains("0000000601031000000" "6  ----- R >   000"))
            << last.toStdString();
    }

    form->close();
    // Restart replaces the form, so the pointer is fetched again before it is used.
    ASSERT_TRUE(window->Restart());
    form = window->form.get();
    // The typed gateway name was stored and comes back both in the dialog and on the port.
    EXPECT_EQ(form->ProtocolSet->ComPort->currentText(), name);
    EXPECT_EQ(form->Comm1->CommName(), name);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Comm1->PortOpen(); }, 4000));
    // One accepted connection per start, so the window did not reconnect during the scan.
    EXPECT_EQ(server->connectionsAccepted(), 2);
}

// The names turn the enum values into readable test names.
INSTANTIATE_TEST_SUITE_P(Kinds, GatewayKindTest,
                         ::testing::Values(Gateway::SerialAscii, Gateway::SerialRtu, Gateway::ModbusTcp),
                         [](const ::testing::TestParamInfo<Gateway> &info) {
                             switch (info.param) {
                             case Gateway::SerialAscii: return "SerialServerAscii";
                             case Gateway::SerialRtu: return "SerialServerRtu";
                             case Gateway::ModbusTcp: return "ModbusTcp";
                             }
                             // Reached only for a value outside the enum.
                             return "";
                         });

// A separate suite on the same fixture, so that it can be instantiated with its own kinds: the
// serial server and Modbus TCP.
class GatewayDropTest : public GatewayKindTest
{
};

TEST_P(GatewayDropTest, ConnectionDroppedDuringReadAllEndsTheWalkWithAMessage)
{
    const bool modbusTcp = GetParam() == Gateway::ModbusTcp;
    // Both kinds run the line in ASCII mode here, and the window uses ASCII framing to match.
    startServer(modbusTcp ? SimDriveServer::Protocol::ModbusTcp : SimDriveServer::Protocol::SerialBytes,
                simdrive::LineMode::Ascii);
    const QString name = serverName(modbusTcp ? "tcp" : "serial+tcp");
    startWindow(name, WindowOnLine::Framing::Ascii);
    form->show();
    form->PageControl1->setCurrentIndex(1);
    QTest::mouseClick(form->TabSheet2->ReadAll, Qt::LeftButton);
    // ReadAll starts a parameter walk. While it runs, reading() is true.
    ASSERT_TRUE(form->paramWalks->reading()) << seam->texts().join('|').toStdString();
    const int sent = form->engineState.totalCount;
    // Three more requests show that the walk is underway before the connection is dropped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->engineState.totalCount >= sent + 3; }, 5000));
    // Dropped while a request is on the line: the reply window is most of each transaction.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->engineState.awaitingReply; }, 1000));
    // This is the baseline. Exactly one more time-out is expected after the drop.
    const int timeouts = form->engineState.timeoutCount;

    // The clock starts just before the drop. The loss must be noticed within 1 s of it.
    QElapsedTimer clock;
    clock.start();
    server->dropConnections();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Comm1->PortOpen(); }, 3000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(form->paramWalks->reading());
    // UProtocol is disabled while a walk reads, and it is enabled again once the walk ends on the
    // loss.
    EXPECT_TRUE(form->UProtocol->isEnabled());
    ASSERT_FALSE(seam->shown.isEmpty());
    const QString message = seam->shown.last().text;
    EXPECT_TRUE(message.startsWith("The connection to " + name + " was lost: ")) << message.toStdString();
    // Closed, or reset when the gateway had unread bytes of ours as it closed.
    static const QRegularExpression lossReason(QStringLiteral(" lost: the gateway (closed|reset) the connection"));
    EXPECT_TRUE(message.contains(QRegularExpression(QStringLiteral("was lost: the gateway (closed|reset) the connection"))))
        << message.toStdString();
    EXPECT_TRUE(message.contains("Read all was stopped."));
    EXPECT_TRUE(message.contains("Check the gateway and the network"));
    EXPECT_TRUE(form->StatusPanels[0]->text().contains(lossReason));

    // The request that was on the line is a time-out on its own line; the loss follows.
    const CommLog &log = form->commLog;
    ASSERT_GE(log.LineCount(), 2);
    EXPECT_TRUE(log.Line(log.LineCount() - 2).endsWith("  -----> No response!   "))
        << log.Line(log.LineCount() - 2).toStdString();
    EXPECT_TRUE(log.Line(log.LineCount() - 1).contains(lossReason));
    // Exactly the one request that was in flight counts as a time-out.
    EXPECT_EQ(form->engineState.timeoutCount, timeouts + 1);
    EXPECT_FALSE(form->engineState.awaitingReply);

    // UProtocol opens the protocol dialog, and Button1 is its OK. With the name unchanged, this
    // reconnects to the same gateway.
    QTest::mouseClick(form->UProtocol, Qt::LeftButton);
    QTest::mouseClick(form->ProtocolSet->Button1, Qt::LeftButton);
    // Right after OK the panel already shows "connecting ...", so OK returns without waiting for
    // the connection.
    EXPECT_TRUE(form->StatusPanels[0]->text().endsWith("   connecting ..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Comm1->PortOpen(); }, 4000));
    EXPECT_FALSE(form->StatusPanels[0]->text().contains("connecting"));
    QTest::mouseClick(form->TabSheet2->ReadAll, Qt::LeftButton);
    ASSERT_TRUE(form->paramWalks->reading());
    const int again = form->engineState.totalCount;
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->engineState.totalCount >= again + 3; }, 5000));
    // The time-out count is unchanged, so the new walk gets its replies over the new connection.
    EXPECT_EQ(form->engineState.timeoutCount, timeouts + 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GatewayDropTest, ::testing::Values(Gateway::SerialAscii, Gateway::ModbusTcp),
                         [](const ::testing::TestParamInfo<Gateway> &info) {
                             return info.param == Gateway::ModbusTcp ? "ModbusTcp" : "SerialServer";
                         });

TEST_F(GatewayWindowTest, CloneUploadOverModbusTcpReadsEveryPacket)
{
    SimDriveServer::Options options;
    options.protocol = SimDriveServer::Protocol::ModbusTcp;
    options.realTime = false;
    // With 120 numbered parameters the grid's row n holds F(99+n). Row 1 is F100 and row 120 is
    // F219, as checked below.
    server = std::make_unique<SimDriveServer>(simdrive::SimDriveBus({1}, numberedDriveParameters(120)), options);
    ASSERT_TRUE(server->start());
    // RTU framing is chosen here, though for Modbus TCP the framing is not used, as the kind test
    // shows.
    startWindow(serverName("tcp"), WindowOnLine::Framing::Rtu);
    form->show();
    ClonePage &clonePage = *form->TabSheet4;
    // Button1 is clicked only after Button3's step has enabled it. Button2 becoming enabled is
    // taken as the end of the upload.
    QTest::mouseClick(clonePage.Button3, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clonePage.Button1->isEnabled(); }, 5000)) << seam->texts().join('|').toStdString();
    QTest::mouseClick(clonePage.Button1, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clonePage.Button2->isEnabled(); }, 15000)) << seam->texts().join('|').toStdString();
    EXPECT_EQ(clonePage.StringGrid2->Cells(0, 1), "F100");
    EXPECT_EQ(clonePage.StringGrid2->Cells(1, 1), "0");
    EXPECT_EQ(clonePage.StringGrid2->Cells(0, 120), "F219");
    EXPECT_EQ(form->engineState.errorCount, 0);
    EXPECT_EQ(form->engineState.timeoutCount, 0);
}

TEST_F(GatewayWindowTest, RefusedAndSilentGatewaysAreShownWithTheirReasonWhileTheWindowRuns)
{
    startServer(SimDriveServer::Protocol::SerialBytes, simdrive::LineMode::Ascii);
    // The port was just used by the server, and once the server stops nothing listens on it. The
    // connection is then refused.
    const uint16_t closedPort = server->port();
    server->stop();
    window = std::make_unique<WindowOnLine>(QStringLiteral("tcp://127.0.0.1:%1").arg(closedPort),
                                            WindowOnLine::Framing::Rtu);
    ASSERT_TRUE(window->started);
    form = window->form.get();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Comm1->Connecting(); }, 3000));
    // At start-up a refused connection shows only on the panel, with its reason and the port
    // number.
    EXPECT_TRUE(form->StatusPanels[0]->text().endsWith(
        QStringLiteral("   not connected: the connection was refused: nothing listens on port %1 of 127.0.0.1")
            .arg(closedPort)))
        << form->StatusPanels[0]->text().toStdString();
    EXPECT_TRUE(form->StatusPanels[0]->toolTip().startsWith("Cannot connect: "));
    // A failed connection at start-up shows no message box.
    EXPECT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();

    // A listener whose queue is full leaves a new connection unanswered.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // A backlog of 0 leaves room for a single queued connection, and the listener never calls
    // accept.
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t length = sizeof address;
    // bind was given port 0 from the zeroed address, so the kernel picked the port. getsockname
    // reads it back.
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    const int queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // `queued` fills the listener's queue, so the window's later connection gets no answer.
    ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    form->show();
    // 1500 ms is the connect limit that shows as "1.5 seconds" in the panel text checked below.
    form->Comm1->setConnectTimeoutMs(1500);
    QTest::mouseClick(form->UProtocol, Qt::LeftButton);
    form->ProtocolSet->ComPort->setEditText(QStringLiteral("tcp://127.0.0.1:%1").arg(ntohs(address.sin_port)));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(form->ProtocolSet->Button1, Qt::LeftButton);
    EXPECT_LT(clock.elapsed(), 200) << "OK waited for the gateway";
    EXPECT_TRUE(form->StatusPanels[0]->text().endsWith("   connecting ..."));
    // The window keeps working meanwhile: its requests go out and time out.
    form->engineState.replyTimeoutMs = 60;
    const int sent = form->engineState.totalCount;
    form->TabSheet1->MachineID->setEditText(QStringLiteral("1"));
    scan(3);
    EXPECT_GE(form->engineState.totalCount, sent + 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Comm1->Connecting(); }, 3000));
    // The pending connection must have lasted close to its full 1500 ms limit.
    EXPECT_GE(clock.elapsed(), 1350); // a coarse timer may fire 5% early
    EXPECT_TRUE(form->StatusPanels[0]->text().endsWith("   not connected: no answer from 127.0.0.1 within 1.5 seconds"))
        << form->StatusPanels[0]->text().toStdString();
    // Both sockets are closed only after the connect limit ran out, so the window's connection
    // stayed unanswered until then.
    close(queued);
    close(listener);
}

} // namespace
