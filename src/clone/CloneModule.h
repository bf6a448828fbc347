#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class ClonePage;
class QWidget;
struct EngineState;

// Copies a drive's parameter set through its clone module into the clone list
// ("Upload") and writes the list back to a drive ("Download"). Requests go out through
// the engine's clone slots; each reply handler queues the next step, so a time-out or a
// bad reply ends a transfer where it stands and the user starts it again.
class CloneModule
{
public:
    struct Context
    {
        // Index of the selected drive series (0 or 1; anything else: none selected).
        std::function<int()> seriesIndex;
        // Bytes of checksum that end a reply: a CRC (RTU, 2), an LRC (ASCII, 1) or none
        // (Modbus TCP). Unset: 1.
        std::function<int()> replyChecksumBytes;
    };

    CloneModule(ClonePage &page, EngineState &engine, Context context);

    // Buttons of the page.
    void Button3Click(); // "Enable Clone Module"
    void Button7Click(); // "Disable Clone Module"
    void Button1Click(); // "Upload"
    void Button2Click(); // "Download"
    void Button5Click(); // "Import": the list from a workbook
    void Button6Click(); // "Export": the list to a workbook

    // Handlers of the clone reply routes.
    void Reply0A();
    void Reply52();
    void Reply54();
    void Reply62();
    void Reply64();

    // A request of a transfer waits in a clone slot or is on the line.
    bool TransferRunning() const;

    int clonePacketsRead = 0;
    int clonePacketsSent = 0;

    static const QString BusyMessage;

private:
    enum class Awaiting { Nothing, UploadHeader, UploadPacket, DownloadHeader, DownloadPacket };

    void Queue(const QString &body, int &slotFlag);
    bool RefuseWhileRunning();
    void StopTransfer(const QString &message);
    int ReplyDataLength() const;
    int ReplyWord(int at) const;
    int SeriesIndex() const;
    // Builds the header and every packet of a download from the list; false (with the
    // message shown) when a row cannot be sent.
    bool PrepareDownload();
    bool TakeHeaderValue(int row, const QString &valueText, int decimals, QString &field);

    ClonePage &page_;
    EngineState &engine_;
    Context context_;
    Awaiting awaiting_ = Awaiting::Nothing;
    QString lastQueued_;
    int packageCount_ = 0;
    QString downloadHeader_;
    QStringList downloadPackets_;
};
