#pragma once

#include "clone/CloneTransfer.h"
#include "modbus/EngineState.h"
#include "modbus/ReplyWindowFit.h"
#include "modbus/RequestCompletion.h"

#include <QString>
#include <functional>

class ClonePage;
class QWidget;

// Copies a drive's parameter set through its clone module into the clone list
// ("Upload") and writes the list back to a drive ("Download"). Requests go out through
// the engine's clone slots; each reply handler queues the next step, so a time-out or a
// bad reply ends a transfer where it stands and the user starts it again. The page's note
// shows the packets done of the packets due, and a transfer ends with a message that says
// what it moved or why it stopped.
class CloneModule : public RequestOwner
{
public:
    struct Context
    {
        // Index of the selected drive series (0 or 1; anything else: none selected).
        std::function<int()> seriesIndex;
        // The line's speed, to tell before a transfer whether the reply time-out holds a
        // packet. Unset: not checked.
        std::function<ReplyWindowFit::LineSpeed()> lineSpeed;
    };

    CloneModule(ClonePage &page, EngineState &engine, Context context);
    ~CloneModule() override;
    CloneModule(const CloneModule &) = delete;
    CloneModule &operator=(const CloneModule &) = delete;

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
    // Packets the upload has read so far.
    int PacketsRead() const { return transfer_.packetsRead; }

    // How each request of the module ended; a good reply goes to its reply handler.
    void RequestEnded(const RequestCompletion &completion) override;

    static const QString BusyMessage;

private:
    void Queue(const QString &body, EngineState::Slot slot);
    bool RefuseWhileRunning();
    // Asks whether to go on when the reply time-out is too short for a packet of the
    // transfer: its longest exchange is `requestBytes` out and `replyBytes` back.
    bool TimeoutHoldsPackets(const QString &transfer, int requestBytes, int replyBytes);
    // Queues the step's request, fills the list rows it brings and shows its message.
    void TakeStep(const CloneTransfer::Step &step, EngineState::Slot slot);
    void ShowUploadProgress();
    void ShowDownloadProgress();
    void Finished(const QString &text);
    void Stopped(const QString &why, bool withBox = true);
    int ReplyDataLength() const;
    int SeriesIndex() const;

    ClonePage &page_;
    EngineState &engine_;
    Context context_;
    CloneTransfer transfer_;
    QString lastQueued_;
    int downloadRows_ = 0;
};
