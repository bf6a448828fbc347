#pragma once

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

// The switch of fast polling (end of frame) and its turnaround, as menu actions, with the
// fine wake-up the engine needs while it is on.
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

    // Takes the stored choices (at start-up).
    void Apply(bool on, int turnaroundMs);
    // Appended to the protocol text of the status bar: empty while fast polling is off.
    static QString StatusText(const EngineState &state);

    // Called after the user changed either choice.
    std::function<void()> Changed;

    PreciseWakeup &Wakeup() { return *wakeup_; }

private:
    void ShowChoices();

    EngineState &state_;
    std::unique_ptr<PreciseWakeup> wakeup_;
    QActionGroup *turnaroundGroup_;
};
