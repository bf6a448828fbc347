/*
 * Sorts the Com Port text into a serial device or one of two network transports by its prefix,
 * then splits HOST[:PORT] with a regular expression. Results are reported through the returned
 * TPortAddress: a filled-in host and port, or an error in words with no port.
 */
#include "serial/PortName.h"

#include <QRegularExpression>

namespace {
// The longest host name DNS allows.
constexpr int LongestHostName = 253;

// "PORT" of HOST:PORT; 0 when it is not a number from 1 to 65535.
uint16_t PortNumber(const QString &text)
{
    // At most five digits, so toInt cannot overflow; "65536" passes here and is caught by the
    // range check.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return 0;
    const int value = text.toInt();
    return value >= 1 && value <= 65535 ? uint16_t(value) : 0;
}
} // namespace

TPortAddress ParsePortName(const QString &name)
{
    TPortAddress address;
    const QString text = name.trimmed();
    QString rest;
    if (text.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive)) {
        address.transport = TPortAddress::Transport::ModbusTcp;
        rest = text.mid(6);
    } else if (text.startsWith(QLatin1String("serial+tcp://"), Qt::CaseInsensitive)) {
        address.transport = TPortAddress::Transport::SerialOverTcp;
        rest = text.mid(13);
    } else {
        // Any other text is a serial device name: transport stays SerialDevice and error stays
        // empty.
        return address;
    }

    // [v6 address] or a name / v4 address, then an optional :PORT.
    static const QRegularExpression hostAndPort(
        QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([A-Za-z0-9.\\-_]+))(?::([^:]*))?$"));
    const QRegularExpressionMatch match = hostAndPort.match(rest);
    if (rest.isEmpty() || rest.startsWith(QLatin1Char(':'))) {
        address.error = QStringLiteral("no host is given after %1").arg(text.left(text.indexOf(QLatin1String("//")) + 2));
        return address;
    }
    if (!match.hasMatch()) {
        address.error = QStringLiteral("\"%1\" is not a host name or address with an optional :PORT").arg(rest);
        return address;
    }
    // Capture 1 is the bracketed IPv6 form, stored without its brackets; otherwise capture 2 is
    // the name or IPv4 address.
    address.host = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    if (address.host.size() > LongestHostName) {
        address.error = QStringLiteral("the host name is longer than %1 characters").arg(LongestHostName);
        address.host.clear();
        return address;
    }
    // "host:" with nothing after the colon counts as a port given, so PortNumber("") yields 0 and
    // the range error.
    const bool hasPort = match.capturedLength(3) > 0 || rest.endsWith(QLatin1Char(':'));
    if (!hasPort) {
        if (address.transport == TPortAddress::Transport::SerialOverTcp)
            address.error = QStringLiteral("a serial server needs its port number: serial+tcp://HOST:PORT");
        else
            address.port = ModbusTcpDefaultPort;
        return address;
    }
    address.port = PortNumber(match.captured(3));
    if (address.port == 0)
        address.error = QStringLiteral("the port number must be a whole number from 1 to 65535");
    return address;
}
