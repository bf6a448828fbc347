/*
 * Builds the menu actions for fast polling, its turnaround and its frame gap, and keeps them in
 * step with the engine state. A user's choice writes EngineState or the gap and calls Changed,
 * while Apply writes stored values and redraws the checks through ShowChoices without calling
 * Changed. The constructor also hands the engine a precise wake-up whose callback calls
 * ModbusEngine::Wake.
 */
#include "modbus/FastPolling.h"

#include "modbus/EngineState.h"
#include "modbus/ModbusEngine.h"
#include "modbus/PreciseWakeup.h"

#include <QAction>
#include <QActionGroup>

FastPolling::FastPolling(EngineState &state, ModbusEngine &engine, QObject *parent)
    : QObject(parent), state_(state),
      wakeup_(std::make_unique<PreciseWakeup>([&engine] { engine.Wake(); }, this))
{
    // The engine gets only a raw pointer; wakeup_ owns the object, which lives as long as this
    // FastPolling.
    engine.UseWakeup(wakeup_.get());
    Switch = new QAction(QStringLiteral("Fast polling (end of frame)"), this);
    Switch->setCheckable(true);
    connect(Switch, &QAction::toggled, this, [this](bool on) {
        // Apply sets state_ before ShowChoices checks the switch, so the toggled signal that check
        // fires returns here and Changed is not called for stored values.
        if (on == state_.fastPolling)
            return;
        state_.fastPolling = on;
        if (Changed)
            Changed();
    });
    turnaroundGroup_ = new QActionGroup(this);
    for (int ms : TurnaroundChoices) {
        QAction *choice = turnaroundGroup_->addAction(QStringLiteral("Turnaround %1 ms").arg(ms));
        choice->setCheckable(true);
        choice->setData(ms);
        TurnaroundActions.append(choice);
        // triggered fires on activation by the user or trigger(), not on setChecked, so
        // ShowChoices does not call Changed.
        connect(choice, &QAction::triggered, this, [this, ms] {
            state_.turnaroundMs = ms;
            if (Changed)
                Changed();
        });
    }
    auto *gapGroup = new QActionGroup(this);
    const auto addGap = [this, gapGroup](const QString &text, LineTiming::FrameGap gap) {
        QAction *choice = gapGroup->addAction(text);
        choice->setCheckable(true);
        connect(choice, &QAction::triggered, this, [this, gap] {
            // EngineState holds no frame gap; only gap_ changes, and the port's timing reads it
            // through Gap().
            gap_ = gap;
            if (Changed)
                Changed();
        });
        return choice;
    };
    RecommendedGap = addGap(QStringLiteral("Recommended (1.75 ms above 19200 baud)"), LineTiming::FrameGap::Recommended);
    MinimumGap = addGap(QStringLiteral("Minimum (3.5 characters)"), LineTiming::FrameGap::Minimum);
    ShowChoices();
}

FastPolling::~FastPolling() = default;

void FastPolling::Apply(bool on, int turnaroundMs, LineTiming::FrameGap gap)
{
    state_.fastPolling = on;
    // A stored turnaround outside 0 to MaxTurnaroundMs, such as -5 or 5000, falls back to
    // DefaultTurnaroundMs; 7 is kept although no menu item offers it.
    state_.turnaroundMs = turnaroundMs >= 0 && turnaroundMs <= MaxTurnaroundMs ? turnaroundMs : DefaultTurnaroundMs;
    gap_ = gap;
    ShowChoices();
}

void FastPolling::ShowChoices()
{
    Switch->setChecked(state_.fastPolling);
    // A stored turnaround that is no menu choice is used all the same, with no item checked.
    turnaroundGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    for (QAction *choice : TurnaroundActions)
        choice->setChecked(choice->data().toInt() == state_.turnaroundMs);
    // Exclusive again, so a later user click checks only one turnaround.
    turnaroundGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    (gap_ == LineTiming::FrameGap::Minimum ? MinimumGap : RecommendedGap)->setChecked(true);
}

QString FastPolling::StatusText(const EngineState &state)
{
    if (!state.fastPolling)
        return QString();
    // A turnaround of 5 gives ", fast polling + 5 ms"; with fast polling off the text is empty.
    if (state.turnaroundMs == 0)
        return QStringLiteral(", fast polling");
    return QStringLiteral(", fast polling + %1 ms").arg(state.turnaroundMs);
}
