/*
 * Defines the notice as a posted QEvent. A single event type is registered once and shared, and
 * there are three constructors: one for a plain value, one for a batch of received reads, and one
 * for a connection outcome. The post helpers queue a new notice with Qt, which takes ownership and
 * deletes it after delivery. The destructor closes a socket the notice still holds, for example
 * the outcome of a cancelled attempt.
 */
#include "serial/CommNotice.h"

#include <QCoreApplication>

#include <unistd.h>

QEvent::Type TCommNotice::EventType()
{
    // The function-local static is initialized only once, even across threads, so every thread
    // posts notices under the same type.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

TCommNotice::TCommNotice(Kind kind, uint32_t value)
    : QEvent(EventType()), kind(kind), value(value)
{
}

TCommNotice::TCommNotice(std::vector<uint8_t> bytes, std::vector<uint16_t> readLengths,
                         std::vector<int64_t> readTimesUs)
    : QEvent(EventType()), kind(Kind::ReceivedData), value(0), bytes(std::move(bytes)),
      readLengths(std::move(readLengths)), readTimesUs(std::move(readTimesUs))
{
}

TCommNotice::TCommNotice(uint32_t attempt, int socketHandle, QString reason)
    : QEvent(EventType()), kind(Kind::ConnectDone), value(attempt), socketHandle(socketHandle),
      reason(std::move(reason))
{
}

TCommNotice::~TCommNotice()
{
    // Only a socket the component never took is still held here; ConnectDone sets the handle to -1
    // when it takes one.
    if (socketHandle >= 0)
        close(socketHandle);
}

void PostConnectDone(QObject *notifyWindow, uint32_t attempt, int socketHandle, const QString &reason)
{
    // postEvent may be called from the port threads; the event loop of the receiver's thread
    // delivers the notice there.
    QCoreApplication::postEvent(notifyWindow, new TCommNotice(attempt, socketHandle, reason));
}

void PostNotice(QObject *notifyWindow, TCommNotice::Kind kind, uint32_t value)
{
    QCoreApplication::postEvent(notifyWindow, new TCommNotice(kind, value));
}

void PostReceivedReads(QObject *notifyWindow, std::vector<uint8_t> bytes, std::vector<uint16_t> readLengths,
                       std::vector<int64_t> readTimesUs)
{
    QCoreApplication::postEvent(notifyWindow,
                                new TCommNotice(std::move(bytes), std::move(readLengths), std::move(readTimesUs)));
}

