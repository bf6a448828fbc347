#pragma once

#include "modbus/BusMonitor.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

// What a heard frame means in the drive's terms: "write 2000H = 0001: FWD START",
// "read F113 Target frequency", "F113 Target frequency = 45.00", a status reply as the
// status panel shows it, the clone module's steps by name, exceptions with their meaning.
namespace FrameMeaning {

struct Drive
{
    int seriesIndex = 0;               // decides the parameters' decimals
    QHash<QString, QString> names;     // parameter names by code ("F113")
    QString separator = QStringLiteral(".");
};

// The names of the series' parameters from its table in the data folder; empty when the
// table cannot be read, so that frames are still told by code.
QHash<QString, QString> LoadParameterNames(const QString &dataFolder, int seriesIndex);

QString Describe(const BusMonitor::Frame &frame, const Drive &drive);

// Frame faults and request outcomes in words: "bad CRC", "no reply", ...
QString FaultText(const BusMonitor::Frame &frame, BusMonitor::Framing framing);
QString OutcomeText(const BusMonitor::Frame &frame);

// The meaning of an exception code: 2 gives "Invalid address".
QString ExceptionText(int code);

// "FWD START" for control word 1; empty for a word that is no command.
QString ControlWordText(uint16_t word);


// One line of a frame list as text: time, direction, slave, function, meaning, and what
// went wrong: "12:00:01.250  request  1  03  read status 1000H-1005H  no reply".
// `wallUs`: microseconds since 1970 of its first byte.
QString TextLine(const BusMonitor::Frame &frame, qint64 wallUs, const Drive &drive, BusMonitor::Framing framing);

// The same as an object for programs: index, time, direction, slave, function, hex, meaning,
// fault, outcome and response_ms.
QJsonObject JsonOf(const BusMonitor::Frame &frame, qint64 wallUs, const Drive &drive, BusMonitor::Framing framing);

// A frame pasted by the user: ASCII text from ":" (CR LF may be left out) or RTU bytes as
// hex digits, blanks allowed. One line a frame found, with its meaning and whether its
// checksum is right.
QStringList DecodePasted(const QString &text, const Drive &drive);

// The figures per slave as text lines: requests, replies, no reply, bad frames and the
// response time's minimum, median and maximum.
QStringList FigureLines(const std::map<int, BusMonitor::SlaveFigures> &figures);

} // namespace FrameMeaning
