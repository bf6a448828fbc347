/*
 * Charts the trend history live. A timer calls Refresh every RefreshIntervalMs. Refresh adds newly
 * seen slaves to the list and rebuilds the set of line series when the selection changed. It then
 * either redraws every line from the history (DrawAll) or appends only the samples added since the
 * last draw and drops the points the history no longer keeps (DrawNewAndDropped), and while
 * following it moves the axes with FollowLatest. m_settingRange tells axis changes made here from
 * user zooms and pans, which stop the following; m_firstSampleIndex and m_drawnCount track the
 * draw position in the history's running sample count.
 */
#include "drive/window/TrendWindow.h"

#include "ui/window/UiSeam.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

// The chart with the mouse: a dragged rectangle zooms in (the chart view's rubber band),
// the wheel zooms around the middle, the right button drags the view.
class TrendChartView : public QChartView
{
public:
    using QChartView::QChartView;

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        // angleDelta is in eighths of a degree and 120 is one usual wheel notch, so a turn of less
        // than a notch gives zero steps and no zoom; only the sign is used, one notch or many
        // zooming by 1.25 or 0.8.
        const int steps = event->angleDelta().y() / 120;
        if (steps != 0)
            chart()->zoom(steps > 0 ? 1.25 : 0.8);
        event->accept();
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::RightButton) {
            // A right press starts a pan and is not passed on, so the base view does not begin a
            // rubber band for it.
            m_panFrom = event->position();
            m_panning = true;
            event->accept();
            return;
        }
        QChartView::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_panning) {
            const QPointF moved = event->position() - m_panFrom;
            // The x distance is negated so the plot follows the pointer sideways; y keeps its sign
            // because screen y grows downward while values grow upward.
            chart()->scroll(-moved.x(), moved.y());
            // Moving the origin on each event makes each scroll use only the distance since the
            // previous event, not since the press.
            m_panFrom = event->position();
            event->accept();
            return;
        }
        QChartView::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Only a right release ends a pan; any other release goes to the base view.
        if (event->button() == Qt::RightButton && m_panning) {
            m_panning = false;
            event->accept();
            return;
        }
        QChartView::mouseReleaseEvent(event);
    }

private:
    QPointF m_panFrom;
    bool m_panning = false;
};

namespace {
// Ten colours that tell ten slaves apart; the eleventh slave takes the first again.
const QColor SlaveColours[] = {QColor(31, 119, 180), QColor(255, 127, 14), QColor(44, 160, 44), QColor(214, 39, 40),
                               QColor(148, 103, 189), QColor(140, 86, 75),  QColor(227, 119, 194), QColor(127, 127, 127),
                               QColor(188, 189, 34),  QColor(23, 190, 207)};
// One pen style per value, indexed by the value's number, so the same value looks alike for every
// slave.
const Qt::PenStyle ValueStyles[TrendValueCount] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                                   Qt::DashDotDotLine};

QColor SlaveColour(int slave)
{
    // Subtracting one gives slave 1 the first colour; slave 11 gives index 0 and takes the first
    // colour again.
    return SlaveColours[(slave - 1) % int(std::size(SlaveColours))];
}

// Ticks at round numbers (1, 2 or 5 times a power of ten) about five to ten to the axis,
// labelled with as many decimals as the step needs, so that no two labels read the same.
void PlaceTicks(QValueAxis *axis)
{
    const double span = axis->max() - axis->min();
    // An empty, inverted, NaN or infinite range leaves the ticks as they were; the negated test
    // also catches NaN, since every comparison with NaN is false.
    if (!(span > 0) || !std::isfinite(span))
        return;
    // Span 0.8 gives rough 0.133 and power 0.1; step rises to 0.2 and stops, as 0.2 is not below
    // rough, so the labels get one decimal. Span 37 gives rough 6.17 and step 1, 2, 5, then 10,
    // with no decimals.
    const double rough = span / 6;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (double factor : {2.0, 5.0, 10.0})
        if (step < rough)
            step = power * factor;
    // The small addition keeps log10 of an exact power, such as 0.1, from landing just below the
    // integer and adding a decimal.
    const int decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    axis->setTickType(QValueAxis::TicksDynamic);
    // Anchoring at zero puts the ticks on multiples of the step rather than counting them from the
    // axis minimum.
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
    axis->setLabelFormat(QStringLiteral("%.") + QString::number(decimals) + QStringLiteral("f"));
}
} // namespace

TrendWindow::TrendWindow(TrendHistory &history, QWidget *parent) : QWidget(parent, Qt::Window), m_history(history)
{
    setAttribute(Qt::WA_WindowPropagation);
    setWindowTitle(QStringLiteral("Trend"));
    resize(1000, 600);

    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_timeAxis = new QValueAxis;
    m_timeAxis->setTitleText(QStringLiteral("Time (s)"));
    m_valueAxis = new QValueAxis;
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_valueAxis, Qt::AlignLeft);
    // A range the program did not set is the user zooming or panning: the view stays there.
    const auto userMoved = [this] {
        if (!m_settingRange)
            m_following = false;
    };
    connect(m_timeAxis, &QValueAxis::rangeChanged, this, userMoved);
    connect(m_valueAxis, &QValueAxis::rangeChanged, this, userMoved);
    for (QValueAxis *axis : {m_timeAxis, m_valueAxis}) {
        PlaceTicks(axis);
        // Ticks are placed again on every range change, whether the user or FollowLatest made it.
        connect(axis, &QValueAxis::rangeChanged, this, [axis] { PlaceTicks(axis); });
    }

    chartView = new TrendChartView(m_chart, this);
    chartView->setRubberBand(QChartView::RectangleRubberBand);
    chartView->setRenderHint(QPainter::Antialiasing, false);

    auto *side = new QVBoxLayout;
    side->addWidget(new QLabel(QStringLiteral("Values"), this));
    for (int v = 0; v < TrendValueCount; ++v) {
        const auto value = TrendValue(v);
        valueBoxes[v] = new QCheckBox(TrendHistory::ValueName(value) + QStringLiteral(" (")
                                          + TrendHistory::ValueUnit(value) + ')',
                                      this);
        // Only Frequency starts checked.
        valueBoxes[v]->setChecked(value == TrendValue::Frequency);
        // A toggle refreshes at once instead of waiting for the timer, so the lines appear or go
        // away immediately.
        connect(valueBoxes[v], &QCheckBox::toggled, this, [this] {
            m_linesChanged = true;
            Refresh();
        });
        side->addWidget(valueBoxes[v]);
    }
    side->addWidget(new QLabel(QStringLiteral("Slaves"), this));
    slaveList = new QListWidget(this);
    connect(slaveList, &QListWidget::itemChanged, this, [this] {
        m_linesChanged = true;
        Refresh();
    });
    side->addWidget(slaveList, 1);
    side->addWidget(new QLabel(QStringLiteral("History (minutes)"), this));
    spanMinutes = new QSpinBox(this);
    spanMinutes->setRange(TrendHistory::MinSpanMinutes, TrendHistory::MaxSpanMinutes);
    spanMinutes->setValue(m_history.spanMinutes());
    // A new span changes what the history keeps, so every line is drawn again from it.
    connect(spanMinutes, &QSpinBox::valueChanged, this, [this](int minutes) {
        m_history.setSpanMinutes(minutes);
        m_stale = true;
        Refresh();
    });
    side->addWidget(spanMinutes);
    pauseButton = new QPushButton(QStringLiteral("Pause"), this);
    resetZoomButton = new QPushButton(QStringLiteral("Reset Zoom"), this);
    exportCsvButton = new QPushButton(QStringLiteral("Export CSV..."), this);
    exportPngButton = new QPushButton(QStringLiteral("Export Picture..."), this);
    for (QPushButton *button : {pauseButton, resetZoomButton, exportCsvButton, exportPngButton})
        side->addWidget(button);
    connect(pauseButton, &QPushButton::clicked, this, &TrendWindow::PauseClick);
    connect(resetZoomButton, &QPushButton::clicked, this, &TrendWindow::ResetZoomClick);
    connect(exportCsvButton, &QPushButton::clicked, this, &TrendWindow::ExportCsvClick);
    connect(exportPngButton, &QPushButton::clicked, this, &TrendWindow::ExportPngClick);

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(chartView, 1);
    layout->addLayout(side);

    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(RefreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &TrendWindow::Refresh);
    m_refreshTimer->start();
    Refresh();
}

TrendWindow::~TrendWindow() = default;

TrendSelection TrendWindow::Selection() const
{
    TrendSelection selection;
    for (int v = 0; v < TrendValueCount; ++v)
        selection.values[v] = valueBoxes[v]->isChecked();
    for (int row = 0; row < slaveList->count(); ++row) {
        const QListWidgetItem *item = slaveList->item(row);
        if (item->checkState() == Qt::Checked)
            selection.slaves.set(item->data(Qt::UserRole).toInt());
    }
    return selection;
}

qint64 TrendWindow::ShownUntilMs() const
{
    // While paused, everything is drawn up to the moment of the pause, however far the history has
    // grown since.
    return m_paused ? m_pausedAtMs : m_history.NowMs();
}

QList<QPointF> TrendWindow::LinePoints(int slave, TrendValue value) const
{
    // A slave and value without a line give a null pointer here and so an empty list.
    const QLineSeries *line = m_lines.value({slave, int(value)});
    return line ? line->points() : QList<QPointF>();
}

void TrendWindow::AddNewSlaves()
{
    QList<int> listed;
    for (int row = 0; row < slaveList->count(); ++row)
        listed << slaveList->item(row)->data(Qt::UserRole).toInt();
    for (int slave : m_history.Slaves()) {
        if (listed.contains(slave))
            continue;
        int row = 0;
        // The list stays sorted by slave number: with slaves 2 and 5 listed, a new slave 3 stops
        // at row 1 and goes between them.
        while (row < listed.size() && listed[row] < slave)
            ++row;
        auto *item = new QListWidgetItem(QStringLiteral("Slave %1").arg(slave));
        item->setData(Qt::UserRole, slave);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setForeground(SlaveColour(slave));
        // Signals are blocked while the item is checked and inserted, so itemChanged does not
        // start a nested Refresh; m_linesChanged asks for the rebuild instead.
        const QSignalBlocker quiet(slaveList);
        item->setCheckState(Qt::Checked);
        slaveList->insertItem(row, item);
        listed.insert(row, slave);
        m_linesChanged = true;
    }
}

void TrendWindow::RebuildLines()
{
    // Adding and attaching lines fits the axes to them; that is no move of the user's.
    const QScopedValueRollback<bool> programMoves(m_settingRange, true);
    const TrendSelection selection = Selection();
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        // A line whose slave or value is unchecked is taken out of the chart and deleted; erase
        // returns the next entry.
        if (!selection.slaves.test(it.key().first) || !selection.values[it.key().second]) {
            m_chart->removeSeries(it.value());
            delete it.value();
            it = m_lines.erase(it);
        } else {
            ++it;
        }
    }
    // New lines are made in list order, which is slave order.
    for (int row = 0; row < slaveList->count(); ++row) {
        const int slave = slaveList->item(row)->data(Qt::UserRole).toInt();
        if (!selection.slaves.test(slave))
            continue;
        for (int v = 0; v < TrendValueCount; ++v) {
            if (!selection.values[v] || m_lines.contains({slave, v}))
                continue;
            auto *line = new QLineSeries;
            line->setName(QStringLiteral("%1 %2").arg(slave).arg(TrendHistory::ValueName(TrendValue(v))));
            QPen pen(SlaveColour(slave));
            pen.setStyle(ValueStyles[v]);
            pen.setWidthF(1.5);
            line->setPen(pen);
            m_chart->addSeries(line);
            line->attachAxis(m_timeAxis);
            line->attachAxis(m_valueAxis);
            m_lines.insert({slave, v}, line);
        }
    }
    // New lines start empty; m_stale makes the Refresh that follows fill every line through
    // DrawAll.
    m_linesChanged = false;
    m_stale = true;
}

void TrendWindow::Refresh()
{
    // While paused no slave is added to the list, so the chart's choices stay as they were.
    if (!m_paused)
        AddNewSlaves();
    if (m_linesChanged)
        RebuildLines();
    // Paused with nothing forcing a full redraw, nothing is drawn; new samples lie after the pause
    // time anyway.
    if (m_paused && !m_stale)
        return;
    const bool changed = m_stale ? DrawAll() : DrawNewAndDropped();
    if (!changed)
        return;
    ++m_redraws;
    // Following stops once the user zooms or pans, and Reset Zoom turns it on again.
    if (m_following)
        FollowLatest();
}

bool TrendWindow::DrawAll()
{
    const qint64 until = ShownUntilMs();
    for (auto it = m_lines.begin(); it != m_lines.end(); ++it)
        it.value()->replace(m_history.Points(it.key().first, TrendValue(it.key().second), until));
    const std::deque<TrendSample> &samples = m_history.samples();
    size_t shown = 0;
    // The count stops at the first sample after the end time, so the samples are taken to be in
    // time order.
    while (shown < samples.size() && samples[shown].timeMs <= until)
        ++shown;
    // addedCount counts every sample ever added, so subtracting those still kept gives the number
    // of the oldest kept one: with 1000 added, 600 kept and 550 shown, the first is 400 and
    // m_drawnCount becomes 950.
    m_firstSampleIndex = m_history.addedCount() - samples.size();
    m_drawnCount = m_firstSampleIndex + shown;
    m_stale = false;
    m_rangeStale = true;
    return true;
}

// Only the lines that gained or lost points change, so the chart lays out no more than
// those: a scan reply adds one point to the lines of one slave.
bool TrendWindow::DrawNewAndDropped()
{
    const std::deque<TrendSample> &samples = m_history.samples();
    const quint64 firstIndex = m_history.addedCount() - samples.size();
    bool changed = false;
    if (firstIndex != m_firstSampleIndex) {
        // An empty history drops every point, since every time is below the largest double.
        const double oldestSeconds = samples.empty() ? std::numeric_limits<double>::max()
                                                     : samples.front().timeMs / 1000.0;
        for (QLineSeries *line : std::as_const(m_lines)) {
            int dropped = 0;
            // Points in a line are in time order, so the leading ones older than the oldest kept
            // sample are counted and removed in one call.
            while (dropped < line->count() && line->at(dropped).x() < oldestSeconds)
                ++dropped;
            if (dropped > 0)
                line->removePoints(0, dropped);
        }
        m_firstSampleIndex = firstIndex;
        changed = true;
    }
    const qint64 until = ShownUntilMs();
    QMap<QLineSeries *, QList<QPointF>> added;
    // Drawing starts at the first sample not drawn yet, or at the front if the history has dropped
    // it: with m_drawnCount 950 and first 400, i starts at 550.
    for (size_t i = m_drawnCount > firstIndex ? m_drawnCount - firstIndex : 0; i < samples.size(); ++i) {
        const TrendSample &sample = samples[i];
        // Samples after the end time are left for a later refresh.
        if (sample.timeMs > until)
            break;
        // The count moves on sample by sample, so a break leaves it at the first sample not drawn.
        m_drawnCount = firstIndex + i + 1;
        for (int v = 0; v < TrendValueCount; ++v) {
            QLineSeries *line = m_lines.value({sample.slave, v});
            // A NaN value, or a slave or value with no line, adds no point, but the sample still
            // counts as drawn.
            if (!line || std::isnan(sample.values[v]))
                continue;
            const QPointF point(sample.timeMs / 1000.0, sample.values[v]);
            added[line].append(point);
            // A point outside the value axis asks FollowLatest to fit the axes again.
            if (point.y() < m_valueAxis->min() || point.y() > m_valueAxis->max())
                m_rangeStale = true;
        }
    }
    // Points are gathered per line and appended in one call each, so each changed line is laid out
    // once.
    for (auto it = added.begin(); it != added.end(); ++it)
        it.key()->append(it.value());
    return changed || !added.isEmpty();
}

// The time axis moves in steps of a twentieth of the span, and only when the latest
// values reach its end; the value axis changes when a value leaves it or at such a step.
// Between steps no axis changes, so the lines that did not change are not laid out again.
void TrendWindow::FollowLatest()
{
    const double spanSeconds = m_history.spanMinutes() * 60.0;
    const double latest = ShownUntilMs() / 1000.0;
    // Nothing moves while the latest time is still on the axis and no refit is asked for.
    if (!m_rangeStale && latest <= m_timeAxis->max())
        return;
    const double step = spanSeconds / 20;
    // With a 10-minute span the step is 30 s; latest 95 s gives end 120, and latest exactly 120
    // gives 150, the small addition keeping the end ahead of the latest value.
    const double end = std::ceil((latest + 1e-9) / step) * step;
    double minY = std::numeric_limits<double>::max();
    double maxY = std::numeric_limits<double>::lowest();
    for (const QLineSeries *line : std::as_const(m_lines))
        for (const QPointF &p : line->points()) {
            minY = std::min(minY, p.y());
            maxY = std::max(maxY, p.y());
        }
    // With no points at all the value range falls back to 0 to 1.
    if (minY > maxY) {
        minY = 0;
        maxY = 1;
    }
    // The margin is 5% of the spread but at least 0.5: values from 10 to 50 give margin 2 and a
    // range of 0 to 52, as the lower bound never goes above zero.
    const double margin = std::max((maxY - minY) * 0.05, 0.5);
    // Set around the two setRange calls so the rangeChanged handlers do not take them for a user
    // move.
    m_settingRange = true;
    // The time axis never starts below zero and is at least one step wide.
    m_timeAxis->setRange(std::max(0.0, end - spanSeconds), std::max(end, step));
    m_valueAxis->setRange(std::min(0.0, minY - margin), maxY + margin);
    m_settingRange = false;
    m_rangeStale = false;
}

void TrendWindow::PauseClick()
{
    m_paused = !m_paused;
    pauseButton->setText(m_paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    if (m_paused) {
        m_pausedAtMs = m_history.NowMs();
    } else {
        // Resuming redraws everything up to now at once, including what arrived while paused.
        m_stale = true;
        Refresh();
    }
}

void TrendWindow::ResetZoomClick()
{
    // A full redraw follows, and DrawAll's refit request makes FollowLatest fit both axes again.
    m_chart->zoomReset();
    m_following = true;
    m_stale = true;
    Refresh();
}

void TrendWindow::ExportCsvClick()
{
    const QString fileName = UiSeam::instance().saveFileName(this, QString(), QStringLiteral("trend.csv"),
                                                             QStringLiteral("CSV file(*.csv)"));
    // An empty name ends the export without writing anything.
    if (fileName.isEmpty())
        return;
    QString error;
    // The file gets the same slaves, values and end time as the chart shows.
    if (!m_history.WriteCsv(fileName, Selection(), ShownUntilMs(), &error))
        UiSeam::instance().information(this, QStringLiteral("The trend could not be saved to %1: %2").arg(fileName, error));
}

void TrendWindow::ExportPngClick()
{
    const QString fileName = UiSeam::instance().saveFileName(this, QString(), QStringLiteral("trend.png"),
                                                             QStringLiteral("PNG picture(*.png)"));
    if (fileName.isEmpty())
        return;
    // The picture is the chart view as it stands, with the current zoom and pan.
    if (!chartView->grab().save(fileName, "PNG"))
        UiSeam::instance().information(this, QStringLiteral("The trend picture could not be saved to %1.").arg(fileName));
}
