#pragma once

#include <QStringList>

// The choices of the protocol settings, in the order their item indexes are stored.
namespace LineChoices {

inline const QStringList Modes = {QStringLiteral("ASCII"), QStringLiteral("RTU")};
inline const QStringList BaudRates = {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
inline const QStringList DataBits = {"7", "8"};
inline const QStringList Parities = {"N", "O", "E"};
inline const QStringList StopBits = {"1", "2"};

} // namespace LineChoices

// The send timer's tick for a baud-rate item (1200 .. 115200); -1 for no item.
int TickMsForBaudIndex(int index);
