// The trend: its history (bound, points, CSV) on a simulated clock, and the trend window
// fed by the period scan against simulated drives on a pseudo-terminal.
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "drive/window/DrivePage.h"
#include "drive/TrendHistory.h"
#include "drive/window/TrendWindow.h"
#include "drive/window/UmotorPara.h"
#include "support/WaitFor.h"
#include "support/WindowOnSimDriveTest.h"

#include <QCheckBox>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QApplication>
#include <QChartView>
#include <QValueAxis>
#include <QElapsedTimer>
#include <QImage>
#include <QSet>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Builds a reading with fixed voltages and current, so tests vary only the slave, the frequency
// and the speed. The speed defaults to 1500, and nullopt stands for a speed that was not
// available.
StatusScan::StatusReading Reading(int slave, double hertz, std::optional<int> speed = 1500)
{
    StatusScan::StatusReading reading;
    reading.slave = slave;
    reading.frequencyHz = hertz;
    reading.outputVoltageV = 380;
    reading.outputCurrentA = 2.5;
    reading.speedRpm = speed;
    reading.dcVoltageV = 540;
    return reading;
}

// Gives TrendHistory a clock that the test advances by hand. The lambda captures this, so the
// clock has to outlive the history that holds the function.
struct SimulatedClock
{
    qint64 ms = 5000;
    std::function<qint64()> function()
    {
        return [this] { return ms; };
    }
};

} // namespace

TEST(TrendHistoryTest, KeepsTheSpanAndDropsTheOldestFirst)
{
    SimulatedClock clock;
    TrendHistory history(clock.function());
    EXPECT_EQ(history.spanMinutes(), 10);
    // Two slaves, one reply each a second, for eleven minutes.
    for (int second = 0; second < 660; ++second) {
        clock.ms += 1000;
        // Slaves 1 and 2 alternate, and the frequency equals the second, so the newest sample is
        // easy to recognise.
        history.Add(Reading(1 + second % 2, second));
    }
    const auto &samples = history.samples();
    ASSERT_FALSE(samples.empty());
    // After eleven minutes only the last ten are kept: about 600 one-second samples, the oldest no
    // older than the span.
    EXPECT_GE(samples.front().timeMs, history.NowMs() - 600 * 1000);
    EXPECT_EQ(samples.back().values[int(TrendValue::Frequency)], 659.0f);
    EXPECT_NEAR(double(samples.size()), 600, 1);
    EXPECT_EQ(history.Slaves(), (QList<int>{1, 2}));

    // A shorter span drops what is now too old at once.
    history.setSpanMinutes(1);
    // At one sample a second, a one-minute span holds at most 61 samples, both ends counted.
    EXPECT_LE(samples.size(), 61u);
    EXPECT_GE(samples.front().timeMs, history.NowMs() - 60 * 1000);
    // Out of range spans are brought into range.
    history.setSpanMinutes(0);
    EXPECT_EQ(history.spanMinutes(), TrendHistory::MinSpanMinutes);
    history.setSpanMinutes(1000);
    EXPECT_EQ(history.spanMinutes(), TrendHistory::MaxSpanMinutes);
}

TEST(TrendHistoryTest, NeverHoldsMoreThanItsBoundHoweverFastTheRepliesCome)
{
    SimulatedClock clock;
    TrendHistory history(clock.function());
    // All these samples come at the same simulated moment, so the MaxSamples bound drops them
    // rather than the span does.
    for (int i = 0; i < TrendHistory::MaxSamples + 500; ++i)
        history.Add(Reading(3, i % 50));
    EXPECT_EQ(history.samples().size(), size_t(TrendHistory::MaxSamples));
    // A slave whose last sample was dropped is no longer listed.
    history.Add(Reading(4, 1));
    for (int i = 0; i < TrendHistory::MaxSamples; ++i)
        history.Add(Reading(3, 1));
    EXPECT_EQ(history.Slaves(), QList<int>{3});
    // Replies of addresses no scan polls are not kept.
    history.Add(Reading(0, 1));
    history.Add(Reading(248, 1));
    EXPECT_EQ(history.Slaves(), QList<int>{3});
}

TEST(TrendHistoryTest, PointsAndCsvOfTheChosenSlavesAndValues)
{
    SimulatedClock clock;
    TrendHistory history(clock.function());
    history.Add(Reading(1, 49.99));
    clock.ms += 250;
    history.Add(Reading(2, 10.5, std::nullopt)); // no speed factor: no speed
    clock.ms += 250;
    history.Add(Reading(1, 50));
    clock.ms += 250;

    // x counts seconds from the first sample's time of 5000 ms, giving 0 and 0.5 here. y is stored
    // as a float, hence double(49.99f).
    EXPECT_EQ(history.Points(1, TrendValue::Frequency, history.NowMs()),
              (QList<QPointF>{{0.0, double(49.99f)}, {0.5, 50.0}}));
    // Slave 2's only reading has no speed, so it gives no point at all rather than a zero.
    EXPECT_TRUE(history.Points(2, TrendValue::Speed, history.NowMs()).isEmpty());
    // Up to a time: what came later is not shown.
    EXPECT_EQ(history.Points(1, TrendValue::Frequency, 400).size(), 1);

    // Only slave 2 and the frequency and speed columns are chosen, so the CSV has one row, for the
    // sample at 0.250 s.
    TrendSelection selection;
    selection.slaves.set(2);
    selection.values[int(TrendValue::Frequency)] = true;
    selection.values[int(TrendValue::Speed)] = true;
    // Lines end in CR LF, so splitting on LF leaves a CR at the end of each line and an empty last
    // piece.
    const QList<QByteArray> lines = history.Csv(selection, history.NowMs()).split('\n');
    ASSERT_EQ(lines.size(), 3); // header, one sample, the empty rest after the last line end
    EXPECT_EQ(lines[0], "Time (s),Time of day,Slave,Frequency (Hz),Current Speed (r/min)\r");
    const QList<QByteArray> cells = lines[1].chopped(1).split(',');
    ASSERT_EQ(cells.size(), 5);
    EXPECT_EQ(cells[0], "0.250");
    EXPECT_TRUE(QDateTime::fromString(QString::fromLatin1(cells[1]), "yyyy-MM-dd hh:mm:ss.zzz").isValid()) << cells[1].data();
    EXPECT_EQ(cells[2], "2");
    EXPECT_EQ(cells[3], "10.5");
    EXPECT_EQ(cells[4], ""); // the speed was not available

    // Both slaves and all five values give one row per sample, three in all. The float frequency
    // 49.99f is printed as 49.99.
    selection.slaves.set(1);
    selection.values = {true, true, true, true, true};
    const QList<QByteArray> all = history.Csv(selection, history.NowMs()).split('\n');
    ASSERT_EQ(all.size(), 5);
    EXPECT_EQ(all[1].chopped(1).split(',').mid(2), (QList<QByteArray>{"1", "49.99", "2.5", "380", "540", "1500"}));

    QString error;
    // A path in a folder that does not exist makes WriteCsv return false and fill error.
    EXPECT_FALSE(history.WriteCsv(QStringLiteral("/nonexistent/folder/trend.csv"), selection, history.NowMs(), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(TrendWindowTest, FollowsTheLatestValuesUntilTheUserZoomsAndAgainAfterReset)
{
    SimulatedClock clock;
    TrendHistory history(clock.function());
    TrendWindow trend(history, nullptr);
    trend.resize(900, 500);
    trend.show();
    // Each added second advances the clock and adds one sample for slave 1. Then it waits two
    // refresh intervals so the window redraws.
    const auto addSeconds = [&](int seconds) {
        for (int s = 0; s < seconds; ++s) {
            clock.ms += 1000;
            history.Add(Reading(1, 10 + s % 7));
        }
        QTest::qWait(2 * TrendWindow::RefreshIntervalMs);
    };
    auto *timeAxis = qobject_cast<QValueAxis *>(trend.chartView->chart()->axes(Qt::Horizontal).first());
    addSeconds(100);
    EXPECT_EQ(trend.LinePoints(1, TrendValue::Frequency).size(), 100);
    EXPECT_GE(timeAxis->max(), 100.0);
    EXPECT_LE(timeAxis->max(), 130.0); // steps of a twentieth of the ten minutes

    // The wheel zooms in; the view then stays put while values come in.
    QWidget *view = trend.chartView->viewport();
    const QPointF middle = QRectF(view->rect()).center();
    // One wheel notch forward (angle delta 120) at the centre of the view.
    QWheelEvent wheel(middle, view->mapToGlobal(middle), {}, {0, 120}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    const double zoomedMax = timeAxis->max();
    EXPECT_LT(timeAxis->max() - timeAxis->min(), 130.0);
    addSeconds(100);
    EXPECT_EQ(trend.LinePoints(1, TrendValue::Frequency).size(), 200);
    // Exact equality: while zoomed, the refresh does not move the axis at all.
    EXPECT_EQ(timeAxis->max(), zoomedMax);

    // Reset brings following back, so the axis end again covers the 200th second.
    QTest::mouseClick(trend.resetZoomButton, Qt::LeftButton);
    EXPECT_GE(timeAxis->max(), 200.0);
    EXPECT_LE(timeAxis->max(), 230.0);
}

namespace {

// Starts the main window on simulated drives 1 and 2 and sets a series scan from 1 to 2 running,
// so each test begins with scan replies flowing into the form's trend history.
class TrendOnSimulatedDrives : public WindowOnSimDriveTest
{
protected:
    void SetUp() override
    {
        WindowOnSimDriveTest::SetUp();
        // Drives 1 and 2 on COM1, ASCII at 38400 baud (20 ms ticks), 60 ms reply windows.
        Rig rig;
        rig.window.baudIndex = 5;
        rig.window.replyTimeoutMs = 60;
        rig.window.comLink = 1;
        rig.addresses = {1, 2};
        ASSERT_NO_FATAL_FAILURE(StartWindow(std::move(rig)));
        page = form->TabSheet1;
        page->SeriesType->setChecked(true);
        page->SeriesStart->setText(QStringLiteral("1"));
        page->SeriesStop->setText(QStringLiteral("2"));
        page->UPeriodScan->click();
        // If the scan did not start, the seam's messages are printed to show why.
        ASSERT_TRUE(form->engineState.periodScanRunning) << seam->texts().join('|').toStdString();
    }
    // Triggers the tool-menu action and returns the window the form then holds, or null.
    TrendWindow *OpenFromToolMenu()
    {
        form->Trend1->trigger();
        return form->trendWindow.data();
    }

    // Finds a slave's row by the slave number in its UserRole data, not by its text, and returns
    // null if no row has it.
    QListWidgetItem *SlaveItem(TrendWindow *trend, int slave)
    {
        for (int row = 0; row < trend->slaveList->count(); ++row)
            if (trend->slaveList->item(row)->data(Qt::UserRole).toInt() == slave)
                return trend->slaveList->item(row);
        return nullptr;
    }

    void ClickCheckOf(TrendWindow *trend, QListWidgetItem *item)
    {
        // A point half the row height in from the left edge lands on the check box, so the click
        // toggles the check instead of only selecting the row.
        const QRect rect = trend->slaveList->visualItemRect(item);
        // The check box sits at the item's left end.
        QTest::mouseClick(trend->slaveList->viewport(), Qt::LeftButton, {},
                          QPoint(rect.left() + rect.height() / 2, rect.center().y()));
    }

    DrivePage *page = nullptr;
};

} // namespace

TEST_F(TrendOnSimulatedDrives, ScanRepliesReachTheOpenWindowAndARunningDriveRises)
{
    TrendWindow *trend = OpenFromToolMenu();
    ASSERT_NE(trend, nullptr);
    EXPECT_TRUE(trend->isVisible());
    // The list fills as replies arrive, with one row for each of the two slaves.
    ASSERT_WAIT_EQ(trend->slaveList->count(), 2, 5000);
    EXPECT_EQ(trend->slaveList->item(0)->text(), "Slave 1");
    EXPECT_EQ(trend->lineCount(), 2); // frequency of each slave
    ASSERT_WAIT_FOR(trend->LinePoints(1, TrendValue::Frequency).size() >= 3, 5000);

    // Starting drive 1 forward makes its simulated frequency rise above 0.5 Hz.
    page->UFwdStart->click();
    const auto latestHertz = [&] {
        const QList<QPointF> points = trend->LinePoints(1, TrendValue::Frequency);
        return points.isEmpty() ? 0.0 : points.last().y();
    };
    ASSERT_WAIT_FOR(latestHertz() > 0.5, 5000);
    const QList<QPointF> points = trend->LinePoints(1, TrendValue::Frequency);
    // The points of one slave come in strictly rising time.
    for (int i = 1; i < points.size(); ++i)
        EXPECT_LT(points[i - 1].x(), points[i].x());
    // Slave 2 was not started.
    for (const QPointF &p : trend->LinePoints(2, TrendValue::Frequency))
        EXPECT_EQ(p.y(), 0.0);
    // The engine counted no errors during the whole run.
    EXPECT_EQ(form->engineState.errorCount, 0);
}

TEST_F(TrendOnSimulatedDrives, PauseFreezesTheViewWhileTheHistoryFillsOn)
{
    TrendWindow *trend = OpenFromToolMenu();
    ASSERT_WAIT_FOR(trend->LinePoints(1, TrendValue::Frequency).size() >= 2, 5000);
    // Pause stops only the redraws. The history grows by six samples while redrawCount and the
    // shown points stay put, and the scan keeps running.
    QTest::mouseClick(trend->pauseButton, Qt::LeftButton);
    EXPECT_EQ(trend->pauseButton->text(), "Resume");
    const int redraws = trend->redrawCount();
    const qsizetype shown = trend->LinePoints(1, TrendValue::Frequency).size();
    const size_t kept = form->trendHistory.samples().size();
    ASSERT_WAIT_FOR(form->trendHistory.samples().size() >= kept + 6, 5000);
    QTest::qWait(3 * TrendWindow::RefreshIntervalMs);
    EXPECT_EQ(trend->redrawCount(), redraws);
    EXPECT_EQ(trend->LinePoints(1, TrendValue::Frequency).size(), shown);
    EXPECT_TRUE(form->engineState.periodScanRunning);

    QTest::mouseClick(trend->pauseButton, Qt::LeftButton);
    EXPECT_EQ(trend->pauseButton->text(), "Pause");
    // Resume redraws at once, taking in the samples gathered meanwhile.
    EXPECT_GT(trend->LinePoints(1, TrendValue::Frequency).size(), shown);
}

TEST_F(TrendOnSimulatedDrives, RedrawsAtMostTenTimesASecond)
{
    TrendWindow *trend = OpenFromToolMenu();
    ASSERT_WAIT_FOR(trend->redrawCount() >= 1, 5000);
    const int before = trend->redrawCount();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(2000);
    const int redraws = trend->redrawCount() - before;
    EXPECT_GT(redraws, 3);
    // At most one redraw per RefreshIntervalMs of elapsed time, plus one, is allowed. More than
    // three in two seconds shows that redraws keep coming while replies do.
    EXPECT_LE(redraws, int(clock.elapsed() / TrendWindow::RefreshIntervalMs) + 1);
}

TEST_F(TrendOnSimulatedDrives, ExportsTheShownSlavesAndValuesAsCsvAndPicture)
{
    TrendWindow *trend = OpenFromToolMenu();
    ASSERT_WAIT_EQ(trend->slaveList->count(), 2, 5000);
    // Unchecking slave 2 and checking the output voltage leaves two lines, and the exports follow
    // what is shown.
    ClickCheckOf(trend, SlaveItem(trend, 2));
    EXPECT_EQ(SlaveItem(trend, 2)->checkState(), Qt::Unchecked);
    QCheckBox *voltage = trend->valueBoxes[int(TrendValue::OutputVoltage)];
    QTest::mouseClick(voltage, Qt::LeftButton, {}, QPoint(voltage->height() / 2, voltage->height() / 2));
    EXPECT_EQ(trend->lineCount(), 2); // slave 1: frequency and output voltage
    ASSERT_WAIT_FOR(form->trendHistory.samples().size() >= 6, 5000);

    QTemporaryDir out;
    const QString csv = out.filePath(QStringLiteral("trend.csv"));
    // Queues the name the seam hands out when the export asks for a file name.
    seam->fileNames << csv;
    QTest::mouseClick(trend->exportCsvButton, Qt::LeftButton);
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // trimmed drops the final line end. Every other line keeps its CR, so the header is compared
    // with it and the cells are trimmed.
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "Time (s),Time of day,Slave,Frequency (Hz),Output Voltage (V)\r");
    for (const QByteArray &line : lines.mid(1)) {
        const QList<QByteArray> cells = line.trimmed().split(',');
        ASSERT_EQ(cells.size(), 5) << line.data();
        EXPECT_EQ(cells[2], "1");
        EXPECT_EQ(cells[3], "0"); // the drive stands
    }

    const QString png = out.filePath(QStringLiteral("trend.png"));
    seam->fileNames << png;
    QTest::mouseClick(trend->exportPngButton, Qt::LeftButton);
    const QImage picture(png);
    EXPECT_FALSE(picture.isNull());
    // The picture is the chart view grabbed at its own size.
    EXPECT_EQ(picture.size(), trend->chartView->size());

    // Saving into a folder that does not exist fails, and the failure is reported once through the
    // seam.
    seam->fileNames << out.filePath(QStringLiteral("no/such/folder/trend.csv"));
    QTest::mouseClick(trend->exportCsvButton, Qt::LeftButton);
    ASSERT_EQ(seam->shown.size(), 1);
    EXPECT_TRUE(seam->shown[0].text.startsWith("The trend could not be saved to ")) << seam->texts().join('|').toStdString();
}

TEST_F(TrendOnSimulatedDrives, ZoomWithTheMouseHoldsTheViewUntilReset)
{
    TrendWindow *trend = OpenFromToolMenu();
    ASSERT_WAIT_FOR(trend->LinePoints(1, TrendValue::Frequency).size() >= 2, 5000);
    auto *timeAxis = qobject_cast<QValueAxis *>(trend->chartView->chart()->axes(Qt::Horizontal).first());
    ASSERT_NE(timeAxis, nullptr);
    const double spanBefore = timeAxis->max() - timeAxis->min();

    QWidget *view = trend->chartView->viewport();
    const QRect plot = trend->chartView->chart()->plotArea().toRect();
    // The drag runs from a quarter of the plot up-left of its centre to an eighth down-right, a
    // smaller rectangle than the plot.
    QTest::mousePress(view, Qt::LeftButton, {}, plot.center() - QPoint(plot.width() / 4, plot.height() / 4));
    QTest::mouseMove(view, plot.center());
    QTest::mouseRelease(view, Qt::LeftButton, {}, plot.center() + QPoint(plot.width() / 8, plot.height() / 8));
    const double zoomedMin = timeAxis->min();
    const double zoomedMax = timeAxis->max();
    EXPECT_LT(zoomedMax - zoomedMin, spanBefore);
    const int redraws = trend->redrawCount();
    // Three more redraws pass without moving either end of the zoomed axis.
    ASSERT_WAIT_FOR(trend->redrawCount() >= redraws + 3, 5000);
    EXPECT_EQ(timeAxis->min(), zoomedMin);
    EXPECT_EQ(timeAxis->max(), zoomedMax);

    QTest::mouseClick(trend->resetZoomButton, Qt::LeftButton);
    // Reset gives back the span from before the zoom.
    EXPECT_DOUBLE_EQ(timeAxis->max() - timeAxis->min(), spanBefore);
}

TEST_F(TrendOnSimulatedDrives, OpensFromTheResultsWindowAndKeepsTheHistoryWhenClosed)
{
    // The results window's trend action opens the same form-held window.
    form->UmotorPara->trend1->trigger();
    QPointer<TrendWindow> trend = form->trendWindow.data();
    ASSERT_NE(trend, nullptr);
    EXPECT_TRUE(trend->isVisible());
    ASSERT_WAIT_FOR(form->trendHistory.samples().size() >= 4, 5000);
    // Closing destroys the window, which the QPointer sees as null, while the form's history
    // stays. Reopening then draws the samples kept meanwhile.
    trend->close();
    ASSERT_WAIT_FOR(trend.isNull(), 5000);
    TrendWindow *again = OpenFromToolMenu();
    ASSERT_NE(again, nullptr);
    EXPECT_GE(again->LinePoints(1, TrendValue::Frequency).size(), 2);
}

namespace {
// The labels the axis shows: its ticks from the anchor in steps of the interval, or its
// tick count spread over the range, each written with the axis' label format.
QStringList AxisLabels(const QValueAxis *axis)
{
    QList<double> ticks;
    // For dynamic ticks, the first tick is the anchor plus the fewest whole steps that reach min.
    // The slack on max keeps a last tick that rounding puts just past it. Anchor 0, step 30 and
    // range 10 to 100 give 30, 60 and 90.
    if (axis->tickType() == QValueAxis::TicksDynamic && axis->tickInterval() > 0) {
        const double step = axis->tickInterval();
        for (double t = axis->tickAnchor() + std::ceil((axis->min() - axis->tickAnchor()) / step) * step;
             t <= axis->max() + step * 1e-9; t += step)
            ticks << t;
    } else {
        // Fixed ticks spread tickCount labels evenly over the range with both ends included: 5
        // ticks over 0 to 100 give 0, 25, 50, 75 and 100.
        for (int i = 0; i < axis->tickCount(); ++i)
            ticks << axis->min() + (axis->max() - axis->min()) * i / (axis->tickCount() - 1);
    }
    QStringList labels;
    for (double t : ticks)
        labels << QString::asprintf(qPrintable(axis->labelFormat()), t);
    return labels;
}
} // namespace

// Opened while the scan runs, the chart follows the samples at once: the axes hold them, the
// line is drawn in the slave's colour, and no two axis labels read the same.
TEST_F(TrendOnSimulatedDrives, OpenedDuringTheScanItShowsTheSamplesWithoutResetZoom)
{
    // Samples older than the one second a fresh axis spans.
    ASSERT_WAIT_FOR(!form->trendHistory.samples().empty() && form->trendHistory.samples().back().timeMs > 1500, 8000);
    // The drive is started before the window opens, so the chart is first built from a flat
    // history that then rises.
    page->UFwdStart->click();
    TrendWindow *trend = OpenFromToolMenu();
    ASSERT_NE(trend, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(trend));
    const auto latestHertz = [&] {
        const QList<QPointF> points = trend->LinePoints(1, TrendValue::Frequency);
        return points.isEmpty() ? 0.0 : points.last().y();
    };
    ASSERT_WAIT_FOR(latestHertz() > 1.0, 8000);
    // A few refresh intervals let the axes take in the latest points before they are read.
    QTest::qWait(3 * TrendWindow::RefreshIntervalMs);

    QChart *chart = trend->chartView->chart();
    auto *timeAxis = qobject_cast<QValueAxis *>(chart->axes(Qt::Horizontal).first());
    auto *valueAxis = qobject_cast<QValueAxis *>(chart->axes(Qt::Vertical).first());
    ASSERT_TRUE(timeAxis && valueAxis);
    const QList<QPointF> points = trend->LinePoints(1, TrendValue::Frequency);
    ASSERT_GE(points.size(), 3);
    // Every point lies inside both axis ranges.
    for (const QPointF &p : points) {
        EXPECT_GE(p.x(), timeAxis->min());
        EXPECT_LE(p.x(), timeAxis->max());
        EXPECT_GE(p.y(), valueAxis->min());
        EXPECT_LE(p.y(), valueAxis->max());
    }
    for (const QValueAxis *axis : {timeAxis, valueAxis}) {
        const QStringList labels = AxisLabels(axis);
        EXPECT_GE(labels.size(), 3) << labels.join(' ').toStdString();
        EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), labels.size()) << labels.join(' ').toStdString();
    }

    // Slave 1's line, in its colour, inside the plot area of what was drawn.
    const QImage drawn = trend->chartView->grab().toImage();
    const QRect plot = chart->plotArea().toRect().intersected(drawn.rect());
    // The colour expected for slave 1's line.
    const QRgb slave1 = QColor(31, 119, 180).rgb();
    int linePixels = 0;
    // Counts pixels of exactly that RGB, masking off alpha, inside the plot area clipped to the
    // grabbed image.
    for (int y = plot.top(); y <= plot.bottom(); ++y)
        for (int x = plot.left(); x <= plot.right(); ++x)
            linePixels += (drawn.pixel(x, y) & 0xFFFFFF) == (slave1 & 0xFFFFFF);
    EXPECT_GT(linePixels, 20);
}
