// The window's own traffic saved from the communication log's pop-up menu: the window on a
// simulated drive sends reads and a write through the user's command, the menu is opened
// with a right click and "Save capture..." chosen; the file must hold the frames the drive
// saw and sent, in order, and decode in a packet analyser to the same fields.

#include "modbus/FastPolling.h"
#include "modbus/ModbusFraming.h"
#include "modbus/window/CommLogView.h"
#include "drive/window/UserCommandGroup.h"
#include "SeenFrames.h"
#include "support/WaitUntil.h"
#include "support/WindowOnSimDriveTest.h"

#include <QFile>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <mutex>

namespace {

using Seen = SeenFrame;

class OwnCaptureWindow : public WindowOnSimDriveTest, public ::testing::WithParamInterface<bool>
{
protected:
    void StartTraced()
    {
        Rig rig;
        rig.window.framing = WindowOnLine::Framing::Rtu;
        rig.drive.trace = [this](const QString &text) {
            std::lock_guard lock(traceMutex);
            trace.append(text);
        };
        ASSERT_NO_FATAL_FAILURE(StartWindow(std::move(rig)));
        if (GetParam())
            form->fastPolling->Switch->trigger();
        ASSERT_EQ(form->engineState.fastPolling, GetParam());
    }

    // The frames the drive took in and sent, in the order of the line.
    QList<Seen> OnTheLine()
    {
        std::lock_guard lock(traceMutex);
        QList<Seen> seen;
        for (const QString &line : trace) {
            const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
            if (words.size() < 2 || (words[0] != "rx" && words[0] != "tx"))
                continue;
            QByteArray bytes;
            for (const QString &word : words.mid(1)) {
                if (word.size() != 2)
                    break;
                bytes += QByteArray::fromHex(word.toLatin1());
            }
            seen.append({words[0] == "rx", bytes});
        }
        return seen;
    }

    // One request of the user's command, answered by the drive before the next one goes.
    void SendUserCommand(int function, const QString &address, const QString &data)
    {
        UserCommandGroup *group = form->UserCommand;
        group->UdefineMachine->setEditText("1");
        group->RandW->setCurrentIndex(function);
        group->UdefineAddr->setText(address);
        group->Edit7->setText(data);
        const qsizetype before = OnTheLine().size();
        QTest::mouseClick(group->UserDefineSend, Qt::LeftButton);
        ASSERT_TRUE(kvtest::WaitUntil([&] { return OnTheLine().size() == before + 2; }, 10000)) << OnTheLine().size();
        // The reply is taken and logged.
        ASSERT_TRUE(kvtest::WaitUntil([&] { return form->commLog.Text().count(" R >") == replies + 1; }, 10000))
            << form->commLog.Text().toStdString();
        ++replies;
    }

    // Right-clicks the log and chooses `caption` from its pop-up menu.
    bool ChooseFromLogMenu(const QString &caption)
    {
        bool chosen = false;
        QTimer chooser;
        chooser.setInterval(20);
        QObject::connect(&chooser, &QTimer::timeout, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            chooser.stop();
            for (QAction *action : menu->actions()) {
                if (action->text() == caption) {
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                    chosen = true;
                    return;
                }
            }
            menu->close();
        });
        chooser.start();
        // Through the window, as the platform delivers a click: the press opens the menu.
        QWidget *log = form->SendRevHistory->viewport();
        const QPoint inside = log->mapTo(form, log->rect().center());
        QTest::mouseClick(form->windowHandle(), Qt::RightButton, {}, inside);
        QTest::qWait(50);
        return chosen;
    }

    std::mutex traceMutex;
    QStringList trace;
    int replies = 0;
    QTemporaryDir files;
};

TEST_P(OwnCaptureWindow, SavesWhatTheLogSentAndHeardSinceItWasLastCleared)
{
    ASSERT_NO_FATAL_FAILURE(StartTraced());
    ASSERT_TRUE(window->ShowActive(0));
    ASSERT_NO_FATAL_FAILURE(SendUserCommand(0, "1000", "6"));
    ASSERT_NO_FATAL_FAILURE(SendUserCommand(0, "010D", "1"));
    ASSERT_NO_FATAL_FAILURE(SendUserCommand(1, "2000", "1"));
    ASSERT_NO_FATAL_FAILURE(SendUserCommand(0, "0102", "3"));
    const QList<Seen> line = OnTheLine();
    ASSERT_EQ(line.size(), 8);

    const QString all = files.filePath("window.pcap");
    seam->fileNames = {all};
    ASSERT_TRUE(ChooseFromLogMenu("Save capture..."));
    EXPECT_EQ(SeenInCapture(all), line) << seam->texts().join('|').toStdString();
    // A file to hand on, not the owner-only temporary file it was copied from.
    EXPECT_TRUE(QFile::permissions(all) & QFile::ReadOther);

    // A packet analyser decodes the file to the slave, function and registers of each frame.
    const QString tshark = QStandardPaths::findExecutable("tshark");
    if (!tshark.isEmpty()) {
        QProcess decode;
        decode.start(tshark, {"-r", all, "-d", "udp.port==5020,mbrtu", "-T", "fields", "-e", "mbrtu.unit_id", "-e",
                              "modbus.func_code", "-e", "modbus.reference_num", "-e", "modbus.regval_uint16"});
        ASSERT_TRUE(decode.waitForFinished(60000));
        const QStringList rows = QString::fromUtf8(decode.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(rows.size(), line.size());
        for (int i = 0; i < line.size(); ++i) {
            SCOPED_TRACE(i);
            const QByteArray &frame = line[i].bytes;
            const QStringList fields = rows[i].split(u'\t');
            ASSERT_EQ(fields.size(), 4) << rows[i].toStdString();
            EXPECT_EQ(fields[0].toInt(), uint8_t(frame[0]));
            EXPECT_EQ(fields[1].toInt(), uint8_t(frame[1]));
            if (line[i].request && uint8_t(frame[1]) == 0x03) {
                EXPECT_EQ(fields[2].toInt(), uint8_t(frame[2]) << 8 | uint8_t(frame[3]));
            }
            if (!line[i].request && uint8_t(frame[1]) == 0x03) {
                QStringList words;
                for (int at = 3; at + 3 < frame.size(); at += 2)
                    words << QString::number(uint8_t(frame[at]) << 8 | uint8_t(frame[at + 1]));
                EXPECT_EQ(fields[3], words.join(u','));
            }
        }
    }

    // "Clear" starts a new capture: an empty one says so and asks for no file.
    ASSERT_TRUE(ChooseFromLogMenu("Clear"));
    EXPECT_EQ(form->commLog.LineCount(), 0);
    replies = 0;
    seam->shown.clear();
    ASSERT_TRUE(ChooseFromLogMenu("Save capture..."));
    ASSERT_EQ(seam->shown.size(), 1);
    EXPECT_TRUE(seam->shown[0].text.startsWith("Nothing was sent or received since the log was last cleared"));
    ASSERT_NO_FATAL_FAILURE(SendUserCommand(0, "1000", "6"));
    const QString later = files.filePath("later.pcap");
    seam->fileNames = {later};
    ASSERT_TRUE(ChooseFromLogMenu("Save capture..."));
    EXPECT_EQ(SeenInCapture(later), OnTheLine().mid(8));

    // A file that cannot be written is said in words, and the capture is kept for another try.
    seam->shown.clear();
    seam->fileNames = {files.filePath("no/such/folder/c.pcap")};
    ASSERT_TRUE(ChooseFromLogMenu("Save capture..."));
    ASSERT_EQ(seam->shown.size(), 1);
    EXPECT_TRUE(seam->shown[0].text.startsWith("The capture could not be saved as " + files.filePath("no/such/folder/c.pcap")))
        << seam->shown[0].text.toStdString();
    if (tshark.isEmpty())
        GTEST_SKIP() << "tshark is not installed: the decode was not checked";
}

INSTANTIATE_TEST_SUITE_P(Polling, OwnCaptureWindow, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Fast" : "ByTick"; });

} // namespace
