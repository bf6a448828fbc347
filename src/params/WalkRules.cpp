/*
 * Helpers for the table walks: which rows a walk reads or writes, how long code lists and
 * durations are shown, and how a walk's messages describe the line and late replies.
 */
#include "params/WalkRules.h"

#include <algorithm>

namespace WalkRules {

namespace {
constexpr int CodesNamed = 20;
} // namespace

bool IsReserved(const QString &name)
{
    return name == QLatin1String("Reserved");
}

bool RowIsWritten(const QString &name, bool nameBlank, bool writeableBlank, bool writeable, const QString &min,
                  const QString &max)
{
    if (IsReserved(name))
        return false;
    // A row with a WRITEABLE mark is decided by that mark alone; only an unmarked row falls back
    // to its name and its limits.
    if (!writeableBlank)
        return writeable;
    return !nameBlank && min != QLatin1String("--") && max != QLatin1String("--");
}

QString NamedCodes(const QStringList &codes)
{
    if (codes.size() <= CodesNamed)
        return codes.join(QStringLiteral(", "));
    // With 25 codes, the first 20 are joined by commas and " and 5 more" follows.
    return codes.mid(0, CodesNamed).join(QStringLiteral(", ")) + QStringLiteral(" and %1 more").arg(codes.size() - CodesNamed);
}

QString LateReplyNote(int lateByMs, int replyTimeoutMs)
{
    return QStringLiteral("the drive answers about %1 ms after each request; the reply time-out is %2 ms")
        .arg(lateByMs)
        .arg(replyTimeoutMs);
}

QString LineDescription(const QString &port, int baud, int dataBits, char parity, int stopBits)
{
    return QStringLiteral("%1, %2 %3 %4 %5 %6")
        .arg(port, dataBits == 7 ? QStringLiteral("ASCII") : QStringLiteral("RTU"))
        .arg(baud)
        .arg(dataBits)
        .arg(QChar::fromLatin1(parity))
        .arg(stopBits);
}

QString DurationText(qint64 ms)
{
    // Rounds up and never shows less than one second: 0 ms gives "1 s", 1001 ms gives "2 s", and
    // 365000 ms gives "6 min 5 s".
    const qint64 seconds = std::max<qint64>(1, (ms + 999) / 1000);
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
}

} // namespace WalkRules
