#pragma once

#include "drive/TrendHistory.h"

#include <QMap>
#include <QPair>
#include <QWidget>

class QCheckBox;
class QChart;
class QLineSeries;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTimer;
class QValueAxis;
class QChartView;

// "Trend": the status values of the scanned slaves against time, live while the scan
// runs. One colour per slave, one line style per value. The chart is redrawn at most ten
// times a second and only when the history changed; pausing freezes the view while the
// history goes on filling. Dragging a rectangle zooms in, the wheel zooms, dragging with
// the right button pans; "Reset Zoom" follows the latest values again.
class TrendWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int RefreshIntervalMs = 100;

    TrendWindow(TrendHistory &history, QWidget *parent);
    ~TrendWindow() override;

    std::array<QCheckBox *, TrendValueCount> valueBoxes;
    QListWidget *slaveList;
    QSpinBox *spanMinutes;
    QPushButton *pauseButton;
    QPushButton *resetZoomButton;
    QPushButton *exportCsvButton;
    QPushButton *exportPngButton;
    QChartView *chartView;

    TrendSelection Selection() const;
    bool paused() const { return m_paused; }
    // The time the view ends at: now, or when the view was paused.
    qint64 ShownUntilMs() const;
    // How often the chart's lines were replaced, for tests and the benchmark.
    int redrawCount() const { return m_redraws; }
    // Lines now in the chart, keyed by slave and value.
    int lineCount() const { return m_lines.size(); }
    QList<QPointF> LinePoints(int slave, TrendValue value) const;

    void PauseClick();
    void ResetZoomClick();
    void ExportCsvClick();
    void ExportPngClick();

private:
    void Refresh();
    void AddNewSlaves();
    void RebuildLines();
    // Each true when a line changed.
    bool DrawAll();
    bool DrawNewAndDropped();
    void FollowLatest();

    TrendHistory &m_history;
    QChart *m_chart;
    QValueAxis *m_timeAxis;
    QValueAxis *m_valueAxis;
    QTimer *m_refreshTimer;
    QMap<QPair<int, int>, QLineSeries *> m_lines;
    bool m_paused = false;
    qint64 m_pausedAtMs = 0;
    bool m_following = true;
    bool m_settingRange = false;
    bool m_linesChanged = true;
    // The lines must be drawn again even though the history did not change.
    bool m_stale = true;
    // The axes must be fitted to the lines again.
    bool m_rangeStale = true;
    // Number (as the history counts them) of the first sample kept when the lines were
    // last changed, and of the sample after the last one drawn.
    quint64 m_firstSampleIndex = 0;
    quint64 m_drawnCount = 0;
    int m_redraws = 0;
};
