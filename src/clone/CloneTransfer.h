#pragma once

#include "modbus/EngineState.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <array>

// The steps of the clone module's transfers, apart from any page: an upload reads the
// header and the packets of a drive's parameter set, a download writes a list back. Each
// reply gives the next request to queue, or why the transfer stopped.
class CloneTransfer
{
public:
    using ReplyBytes = std::array<uint8_t, EngineState::ReplyBufferSize>;

    struct Entry
    {
        QString code;  // "F103"
        QString value; // with the parameter's decimals
    };

    // The four words of the header, as texts.
    struct Header
    {
        QString packageNumber;
        QString copyCode;
        QString voltage;
        QString power;
    };

    struct Step
    {
        QString request;      // queue this next; empty: nothing more to send
        QString message;      // for the user: the transfer stopped, or ended without data
        QList<Entry> entries; // an upload packet's parameters, for list rows from firstRow on
        int firstRow = 0;
        bool complete = false; // every packet of the transfer has been answered
    };

    enum class Awaiting { Nothing, UploadHeader, UploadPacket, DownloadHeader, DownloadPacket };

    // Upload: the header request; the list and the header are read anew.
    QString StartUpload();
    // Reply 52; `dataLength` counts the reply's bytes without the checksum.
    Step UploadHeaderReply(const ReplyBytes &reply, int dataLength);
    // Reply 62, its values with the decimals of `seriesIndex` and `separator`.
    Step UploadPacketReply(const ReplyBytes &reply, int dataLength, int seriesIndex, const QString &separator);

    // Download: builds the header and packets from the list's parameters. The header
    // values come from the list when it has their parameters (F103, F104, F639), else
    // from `header` as the last upload left it. Empty text when the list can be sent,
    // otherwise why not; `header` then holds what the download announces.
    QString PrepareDownload(const QList<Entry> &rows, Header &header, int seriesIndex, const QString &separator);
    QString StartDownload();
    Step DownloadHeaderReply();
    Step DownloadPacketReply();

    Awaiting awaiting() const { return m_awaiting; }
    void Stop() { m_awaiting = Awaiting::Nothing; }
    Header uploadedHeader;
    int packetsRead = 0;
    int packetsSent = 0;

private:
    static int Word(const ReplyBytes &reply, int at) { return reply[size_t(at)] * 256 + reply[size_t(at + 1)]; }
    Step StopWith(const QString &message);

    Awaiting m_awaiting = Awaiting::Nothing;
    int m_packageCount = 0;
    QString m_downloadHeader;
    QStringList m_downloadPackets;
};
