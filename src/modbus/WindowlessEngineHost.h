#pragma once

#include "modbus/EngineInterfaces.h"

#include <QString>
#include <functional>

// What the engine needs around it where no window is: the command line and the drive
// search. Lamps are remembered, panels and hints go nowhere, the controls stand as a window
// fresh on its first page would leave them, and each communication log line is handed on
// whole: when the next one starts, or when the owner hands it on itself.
class WindowlessEngineHost : public EngineLog, public LampIndicators, public EngineView, public EngineContext
{
public:
    // Every communication log line once it is whole (empty: kept quiet).
    std::function<void(const QString &line)> onLogLine;

protected:
    // The log line as far as it has come.
    const QString &LogLineSoFar() const { return logLine_; }
    void ForgetLogLine() { logLine_.clear(); }
    void HandOnLogLine() const
    {
        if (onLogLine && !logLine_.isEmpty())
            onLogLine(logLine_);
    }

    // EngineLog
    void AppendSendLine(const QString &line) override
    {
        HandOnLogLine();
        logLine_ = line;
    }
    void AppendToLastLine(const QString &suffix, bool) override { logLine_ += suffix; }
    void Clear() override {}
    // LampIndicators
    void SetLampColour(Lamp lamp, LampColour colour) override { lamps_[int(lamp)] = colour; }
    LampColour LampColourOf(Lamp lamp) const override { return lamps_[int(lamp)]; }
    // EngineView
    void SetStatusPanelText(int, const QString &) override {}
    void SetInputboxHint(const QString &) override {}
    // EngineContext, but for the slave address, which each owner knows
    int CurrentPageIndex() const override { return 0; }
    bool AddChecksumChecked() const override { return false; }
    bool ErrorCheckChecked() const override { return false; }
    bool TimeoutCheckChecked() const override { return false; }
    bool DriveSeriesSelected() const override { return true; }
    bool SeriesTypeChecked() const override { return false; }
    bool ArbitraryTypeChecked() const override { return false; }
    int ParameterRecordCount() const override { return 0; }

private:
    LampColour lamps_[7] = {};
    QString logLine_;
};
