// Noise that never stops on the line of a running period scan: nothing can be sent, and the
// window says why where the user looks until the line falls quiet again.
#include "drive/window/DrivePage.h"
#include "modbus/CommLog.h"
#include "serial/Comm.h"
#include "support/LineNoise.h"
#include "support/WaitFor.h"
#include "support/WindowOnPtyTest.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Grabs the widget as drawn and returns true at the first plainly red pixel. A pixel of (200, 40,
// 40) counts. A pixel of (200, 120, 40) does not, because its green is 90 or more.
bool DrawnInRed(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90)
                return true;
        }
    return false;
}
} // namespace

using LineBusyWindow = WindowOnPtyTest;

TEST_F(LineBusyWindow, APeriodScanOnANoisyLineSaysTheLineIsBusyUntilItFallsQuiet)
{
    form->show();
    const QString busy = QStringLiteral("The line is busy: bytes keep arriving and nothing can be sent. ")
                       + QStringLiteral("Check the wiring and that no other master is on the line.");
    QLabel *panel = form->StatusPanels[0];
    // The panel text from before the noise. Once the line falls quiet, the panel must return to
    // exactly this text.
    const QString settings = panel->text();
    DrivePage *page = form->TabSheet1;
    page->SeriesType->setChecked(true);
    page->SeriesStart->setText(QStringLiteral("1"));
    page->SeriesStop->setText(QStringLiteral("1"));

    // The noise is written on the master side of the pseudo-terminal whose other end the window
    // has open, and it keeps running until stop().
    LineNoise noise(pty.master);
    QTest::mouseClick(page->UPeriodScan, Qt::LeftButton);
    ASSERT_TRUE(form->engineState.periodScanRunning);
    ASSERT_WAIT_FOR(panel->text().contains(busy), 6000);
    // The busy text is appended after three spaces to the settings text, which stays in front.
    EXPECT_EQ(panel->text(), settings + QStringLiteral("   ") + busy);
    EXPECT_EQ(panel->toolTip(), busy);
    EXPECT_TRUE(DrawnInRed(panel)) << "the busy line is not shown in red";
    int busyLines = 0;
    for (int i = 0; i < form->commLog.LineCount(); ++i)
        busyLines += form->commLog.Line(i).contains(busy) ? 1 : 0;
    // The log says the line is busy once, although the line stays busy.
    EXPECT_EQ(busyLines, 1) << form->commLog.Text().toStdString();

    const int sent = form->engineState.totalCount;
    QTest::qWait(500);
    // Over 500 ms of noise, not one request went out.
    EXPECT_EQ(form->engineState.totalCount, sent) << "a poll went out on a line that never fell quiet";
    EXPECT_TRUE(panel->text().contains(busy));

    noise.stop();
    EXPECT_WAIT_EQ(panel->text(), settings, 2000);
    EXPECT_FALSE(DrawnInRed(panel));
    // Sending starts again once the noise stops. The click that follows stops the scan.
    EXPECT_WAIT_FOR(form->engineState.totalCount > sent, 2000);
    QTest::mouseClick(page->UPeriodScan, Qt::LeftButton);
}
