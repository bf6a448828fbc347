#pragma once

#include "modbus/RequestCompletion.h"

#include <QString>
#include <array>
#include <functional>

struct EngineState;

// Reads the parameters that the limits of the parameter being edited name ("F112" as MIN),
// so that the modify dialog can show the limits as the drive holds them. The reads go one
// after the other through the dialog's read slot and are served by the send timer like any
// other request; nothing waits for them. A read that fails, or a parameter the drive does
// not allow to be read, leaves the values unknown: `resolved` is then never called. So does
// a read the user asks for before the limits are all read: it goes first, in their place.
class LimitReads : public RequestOwner
{
public:
    explicit LimitReads(EngineState &engine);
    ~LimitReads() override;
    LimitReads(const LimitReads &) = delete;
    LimitReads &operator=(const LimitReads &) = delete;

    // Drops the reads of an earlier Start and reads the limits of `min` and `max` (as the row
    // holds them, with the locale separator) from the drive `machineIdText`. False, with
    // nothing queued, when neither limit names a parameter or the address is no single drive.
    bool Start(const QString &min, const QString &max, const QString &machineIdText, int seriesIndex,
               const QString &separator);
    // Takes back the read in the slot; one on the line ends unheard.
    void Stop();
    bool running() const { return m_running; }

    // Both limits as numbers: the values read, or the limit itself where it is a number.
    std::function<void(const QString &minValue, const QString &maxValue)> resolved;

    void RequestEnded(const RequestCompletion &completion) override;

private:
    void QueueNext();
    void Fill(const QString &codeChars, const QString &value);

    EngineState &m_engine;
    bool m_running = false;
    QString m_machineId;
    int m_series = -1;
    QString m_separator;
    // Index 0 the lower limit, 1 the upper: the code it names (empty for a number), and its value.
    std::array<QString, 2> m_codes;
    std::array<QString, 2> m_values;
    QString m_request;
};
