#pragma once

#include "monitor/PcapCapture.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <gtest/gtest.h>
#include <ostream>

// A frame of a capture as a test compares it: whether it went to the slave, and its bytes.
struct SeenFrame
{
    bool request;
    QByteArray bytes;
    bool operator==(const SeenFrame &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const SeenFrame &seen)
{
    return os << (seen.request ? "request " : "reply ") << seen.bytes.toHex().toStdString();
}

inline QList<PcapCapture::Packet> CapturePackets(const QString &path)
{
    QList<PcapCapture::Packet> packets;
    QString error;
    EXPECT_TRUE(PcapCapture::Read(path, &packets, &error)) << error.toStdString();
    return packets;
}

inline QList<SeenFrame> SeenInCapture(const QString &path)
{
    QList<SeenFrame> seen;
    for (const PcapCapture::Packet &packet : CapturePackets(path))
        seen.append({packet.request, packet.bytes});
    return seen;
}
