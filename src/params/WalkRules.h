#pragma once

#include <QString>
#include <QStringList>

// Rules of the walks over a parameter table (read all, write all), shared by the window's
// walks and the command line's.
namespace WalkRules {

// How often one row's request is sent before the walk leaves the row behind: a code the
// drive keeps refusing must not hold the walk for ever.
constexpr int TriesPerRow = 4;

// A reserved code is neither read nor written.
bool IsReserved(const QString &name);

// Whether write all writes a row: a row marked False never, nor a reserved one; a row
// without the mark unless the shipped tables' marks say it cannot be: no name (a hidden
// record) or "--" limits (a read-only parameter).
bool RowIsWritten(const QString &name, bool nameBlank, bool writeableBlank, bool writeable, const QString &min,
                  const QString &max);

// The codes of a walk's result: the first twenty by name, the rest counted.
QString NamedCodes(const QStringList &codes);

// The line a walk looked for the drive on, as its messages name it: "COM1, ASCII 9600 7 N 1".
// The framing follows from the data bits (7 ASCII, 8 RTU); parity is 'N', 'O' or 'E'.
// What a walk says when the drive's replies came after the reply window: how late the
// latest came and the time-out that did not hold it ("the drive answers about 330 ms after
// each request; the reply time-out is 100 ms").
QString LateReplyNote(int lateByMs, int replyTimeoutMs);

QString LineDescription(const QString &port, int baud, int dataBits, char parity, int stopBits);

// A time for a progress line, rounded up to the second: "40 s", "6 min 5 s".
QString DurationText(qint64 ms);

} // namespace WalkRules
