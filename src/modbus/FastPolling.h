#pragma once

#include "modbus/LineTiming.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class ModbusEngine;
class PreciseWakeup;
class QAction;
class QActionGroup;
struct EngineState;

// The switch of fast polling (end of frame), its turnaround and its frame gap, as menu
// actions, with the fine wake-up the engine needs while it is on.
class FastPolling : public QObject
{
public:
    FastPolling(EngineState &state, ModbusEngine &engine, QObject *parent = nullptr);
    ~FastPolling() override;

    // "Fast polling (end of frame)", checkable.
    QAction *Switch;
    // One checkable action per turnaround the user may choose, in milliseconds.
    QList<QAction *> TurnaroundActions;
    static constexpr int TurnaroundChoices[] = {0, 2, 5, 10, 20, 50, 100};
    // What a stored turnaround may be; anything outside is damage and gives the default.
    static constexpr int MaxTurnaroundMs = 1000;
    static constexpr int DefaultTurnaroundMs = 0;
    // "Recommended (1.75 ms above 19200 baud)" and "Minimum (3.5 characters)", checkable,
    // one of them checked.
    QAction *RecommendedGap;
    QAction *MinimumGap;

    // Takes the stored choices (at start-up).
    void Apply(bool on, int turnaroundMs, LineTiming::FrameGap gap);
    // The frame gap chosen; the port's timing is worked out with it.
    LineTiming::FrameGap Gap() const { return gap_; }
    // Appended to the protocol text of the status bar: empty while fast polling is off.
    static QString StatusText(const EngineState &state);

    // Called after the user changed any choice.
    std::function<void()> Changed;

    PreciseWakeup &Wakeup() { return *wakeup_; }

private:
    void ShowChoices();

    EngineState &state_;
    std::unique_ptr<PreciseWakeup> wakeup_;
    QActionGroup *turnaroundGroup_;
    LineTiming::FrameGap gap_ = LineTiming::FrameGap::Recommended;
};
