// The "Com Port" list of the protocol dialog follows adapters plugged in and pulled out
// while it is open; a stored adapter that is missing at start-up is named so, and found
// again once plugged, whichever device name it gets.
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "modbus/CommLog.h"
#include "serial/Comm.h"
#include "serial/window/ProtocolSet.h"
#include "support/FakeSerialTree.h"
#include "support/PtyPair.h"
#include "support/TempDataFolder.h"
#include "support/WaitFor.h"
#include "ui/window/UiSeam.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// The time allowed for each plug or unplug to show in the open list.
constexpr int PlugMs = 5000;

class PortListWindow : public ::testing::Test
{
protected:
    // COM1 is a link in the data folder's ports directory that leads to the onCom1
    // pseudo-terminal. Each adapter's line is the slave end of its own pair, so plugging one in
    // exposes a device that opens.
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
        ASSERT_TRUE(QFile::link(onCom1.slavePath, folder.dataFolder() + QStringLiteral("/ports/COM1")));
        folder.setComProField(1, QStringLiteral("RX310"), QStringLiteral("0"));
        rs485.line = adapterLine.slavePath;
        second.line = secondLine.slavePath;
    }
    // Clears the seam instance that SetUp installed, so it does not outlive the test.
    void TearDown() override { UiSeam::setInstance(nullptr); }

    // The dialog looks for ports under the fake tree's roots, so only the adapters plugged into
    // `tree` appear in the list. FormActivate runs through RunHandler and must succeed.
    std::unique_ptr<TForm1> startedWindow()
    {
        auto form = std::make_unique<TForm1>(folder.path());
        form->ProtocolSet->setPortRoots(tree.roots(folder.dataFolder()));
        EXPECT_TRUE(RunHandler([&] { form->FormActivate(); })) << seam->texts().join('|').toStdString();
        form->show();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == form.get(); }));
        return form;
    }

    static void OpenProtocol(TForm1 &form)
    {
        QTest::mouseClick(form.UProtocol, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.ProtocolSet));
    }

    static QStringList Items(const QComboBox *box)
    {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    }

    // Picks the item with the keyboard, as a user steps through the list.
    static void PickWithKeys(TForm1 &form, const QString &text)
    {
        // The bound on the loop ends the key presses when the text is not in the list, and the
        // assert that follows then fails.
        QComboBox *box = form.ProtocolSet->ComPort;
        QTest::mouseClick(box->lineEdit(), Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), box);
        QTest::keyClick(box, Qt::Key_Home);
        for (int i = 0; i < box->count() && box->currentText() != text; ++i)
            QTest::keyClick(box, Qt::Key_Down);
        ASSERT_EQ(box->currentText(), text);
    }

    static int LinesContaining(const CommLog &log, const QString &text)
    {
        // Counts the log lines that contain `text`. The tests use it to check that a message was
        // logged exactly once.
        int n = 0;
        for (int i = 0; i < log.LineCount(); ++i)
            n += log.Line(i).contains(text) ? 1 : 0;
        return n;
    }

    TempProgramFolder folder;
    FakeSerialTree tree;
    PtyPair onCom1;
    PtyPair adapterLine;
    PtyPair secondLine;
    // The fields are the tty name, the by-id name, and three strings that make up the list item.
    // The second adapter adds three more fields, among them the USB socket.
    FakeSerialTree::Adapter rs485{QStringLiteral("ttyUSB0"), QStringLiteral("usb-FTDI_USB-RS485_A10KQ3ZX-if00-port0"),
                                  QStringLiteral("FTDI"), QStringLiteral("USB-RS485"), QStringLiteral("A10KQ3ZX")};
    FakeSerialTree::Adapter second{QStringLiteral("ttyUSB1"), QStringLiteral("usb-Prolific_PL2303_0001-if00-port0"),
                                   QStringLiteral("Prolific"), QStringLiteral("PL2303"), QStringLiteral("0001"),
                                   QStringLiteral("067b"), QStringLiteral("2303"), QStringLiteral("1-3")};
    ScriptedUiSeam *seam = nullptr;
};

} // namespace

TEST_F(PortListWindow, TheListFollowsPluggingWhileOpenAndTheAdapterChosenIsStoredByItsStableName)
{
    // An item is the tty name and two spaces, followed by the third and fourth fields, with the
    // fifth in parentheses.
    const QString adapterItem = QStringLiteral("ttyUSB0  FTDI USB-RS485 (A10KQ3ZX)");
    const QString secondItem = QStringLiteral("ttyUSB1  Prolific PL2303 (0001)");
    {
        auto form = startedWindow();
        ASSERT_TRUE(form->Comm1->PortOpen());
        ASSERT_NO_FATAL_FAILURE(OpenProtocol(*form));
        QComboBox *box = form->ProtocolSet->ComPort;
        const QString com1Link = QStringLiteral("COM1  -> ") + onCom1.slavePath;
        // COM1's link is told on COM1 itself, not listed a second time.
        EXPECT_EQ(Items(box).mid(9), QStringList());
        EXPECT_EQ(box->itemData(0, Qt::ToolTipRole).toString(), com1Link);
        EXPECT_EQ(box->currentText(), "COM1");

        tree.plug(rs485);
        EXPECT_WAIT_EQ(Items(box).mid(9), QStringList({adapterItem}), PlugMs);
        tree.plug(second);
        EXPECT_WAIT_EQ(Items(box).mid(9), QStringList({adapterItem, secondItem}), PlugMs);
        // Adding items must not change the current choice.
        EXPECT_EQ(box->currentText(), "COM1") << "a plug-in changed the choice";

        ASSERT_NO_FATAL_FAILURE(PickWithKeys(*form, adapterItem));
        tree.unplug(second);
        EXPECT_WAIT_EQ(Items(box).mid(9), QStringList({adapterItem}), PlugMs);
        // Removing an item that was not chosen leaves the chosen adapter chosen.
        EXPECT_EQ(box->currentText(), adapterItem) << "the adapter chosen was let go when another was pulled out";

        // Pulled out and plugged in again while chosen: chosen by its by-id name meanwhile,
        // under its description again once back.
        tree.unplug(rs485);
        EXPECT_WAIT_EQ(Items(box).mid(9), QStringList(), PlugMs);
        EXPECT_EQ(box->currentText(), tree.byIdPath(rs485.byId));
        tree.plug(rs485);
        EXPECT_WAIT_EQ(box->currentText(), adapterItem, PlugMs);

        QTest::mouseClick(form->ProtocolSet->Button1, Qt::LeftButton);
        ASSERT_FALSE(form->ProtocolSet->isVisible());
        // The port gets the by-id name, not ttyUSB0. This name still finds the adapter when it
        // returns under another tty.
        EXPECT_EQ(form->Comm1->CommName(), tree.byIdPath(rs485.byId));
        ASSERT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenErrorReason().toStdString();
        EXPECT_TRUE(form->StatusPanels[0]->text().contains("Protocol :  " + tree.byIdPath(rs485.byId) + ", "))
            << form->StatusPanels[0]->text().toStdString();

        // Pulled out while the dialog is closed: nothing watches, and the open port stays.
        tree.unplug(rs485);
        QTest::qWait(300);
        // With the dialog closed, the list keeps the adapter that was pulled out.
        EXPECT_EQ(Items(box).mid(9), QStringList({adapterItem}));
        form->close();
    }

    // Missing at the next start: the panel and the log name the adapter as not plugged in.
    const QString absent = QStringLiteral("the adapter usb-FTDI_USB-RS485_A10KQ3ZX-if00-port0 is not plugged in");
    auto form = startedWindow();
    EXPECT_FALSE(form->Comm1->PortOpen());
    EXPECT_TRUE(form->StatusPanels[0]->text().contains(QStringLiteral("   not open: ")))
        << form->StatusPanels[0]->text().toStdString();
    EXPECT_TRUE(form->StatusPanels[0]->text().contains(absent)) << form->StatusPanels[0]->text().toStdString();
    EXPECT_EQ(LinesContaining(form->commLog, absent), 1) << form->commLog.Text().toStdString();
    // While the adapter is missing, the dialog can only show its by-id path.
    EXPECT_EQ(form->ProtocolSet->ComPort->currentText(), tree.byIdPath(rs485.byId));

    // Plugged into another socket, it comes back as ttyUSB1; the dialog shows it chosen and
    // OK opens it.
    FakeSerialTree::Adapter replugged = rs485;
    replugged.tty = QStringLiteral("ttyUSB1");
    // Both the tty and the USB socket change. Only the by-id name stays the same.
    replugged.usbPort = QStringLiteral("1-4");
    tree.plug(replugged);
    ASSERT_NO_FATAL_FAILURE(OpenProtocol(*form));
    // The stored by-id name matches the replugged adapter, so its new item is the one chosen.
    EXPECT_EQ(form->ProtocolSet->ComPort->currentText(), QStringLiteral("ttyUSB1  FTDI USB-RS485 (A10KQ3ZX)"));
    QTest::mouseClick(form->ProtocolSet->Button1, Qt::LeftButton);
    ASSERT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenErrorReason().toStdString();
    EXPECT_FALSE(form->StatusPanels[0]->text().contains(absent));
    // Bytes sent from the adapter's far end reach the window only if the opened port is this
    // adapter's line.
    adapterLine.send(":0103020001F9\r\n");
    EXPECT_WAIT_FOR(form->commLog.Text().contains(QStringLiteral(":0103020001F9")) || !form->engineState.rxBuffer.isEmpty(),
                    3000);
}
