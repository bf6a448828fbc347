#include "serial/CommNotice.h"

#include <QCoreApplication>

#include <cstring>

QEvent::Type TCommNotice::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

TCommNotice::TCommNotice(Kind kind, uint32_t value)
    : QEvent(EventType()), kind(kind), value(value)
{
}

TCommNotice::TCommNotice(std::unique_ptr<uint8_t[]> block, uint16_t length)
    : QEvent(EventType()), kind(Kind::ReceivedData), value(0), block(std::move(block)), length(length)
{
}

void PostNotice(QObject *notifyWindow, TCommNotice::Kind kind, uint32_t value)
{
    QCoreApplication::postEvent(notifyWindow, new TCommNotice(kind, value));
}

void PostReceivedBlock(QObject *notifyWindow, const uint8_t *bytes, uint16_t length)
{
    auto block = std::make_unique<uint8_t[]>(length + 1); // zero-filled: the trailing 0 byte
    std::memcpy(block.get(), bytes, length);
    QCoreApplication::postEvent(notifyWindow, new TCommNotice(std::move(block), length));
}
