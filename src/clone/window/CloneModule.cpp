/*
 * Drives the clone page. Each button handler first checks that no transfer is running, then queues
 * a request from CloneTransfer through the engine's Clone or Clone2 slot with the module as owner.
 * The engine reports how each request ended to RequestEnded. Endings for anything but the last
 * queued request are dropped. Good replies go to a Reply handler chosen by their second byte, and
 * a failure ends the running transfer. Each Reply handler checks the step CloneTransfer awaits,
 * takes the next Step from it and hands that to TakeStep, which fills list rows, queues the next
 * request and shows any message. lastQueued_ links replies and the running check to the module's
 * own latest request.
 */
#include "clone/window/CloneModule.h"

#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "clone/window/ClonePage.h"
#include "clone/CloneProtocol.h"
#include "clone/window/SpreadsheetExchange.h"
#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Told by RefuseWhileRunning whenever a button that starts or changes a transfer is pressed during
// one.
const QString CloneModule::BusyMessage =
    QStringLiteral("A clone transfer is still running. Wait until it has finished, then try again.");

namespace {
// How a request of a transfer ended, for the message that ends the transfer.
QString FailureText(const RequestCompletion &completion, int replyTimeoutMs)
{
    using Outcome = RequestCompletion::Outcome;
    // Each text completes the sentence Stopped builds, e.g. "The upload stopped at its header: the
    // drive did not answer within the reply time-out of 1000 ms."
    switch (completion.outcome) {
    case Outcome::NoResponse:
        return QStringLiteral("the drive did not answer within the reply time-out of %1 ms").arg(replyTimeoutMs);
    case Outcome::BadReply:
        return QStringLiteral("the drive's reply was not a valid answer (%1)").arg(completion.reason);
    case Outcome::ExceptionReply:
        return QStringLiteral("the drive refused the request (%1)").arg(completion.reason);
    case Outcome::NotSent:
        return QStringLiteral("the request was not sent (%1)").arg(completion.reason);
    // These outcomes use the completion's own reason text as it stands.
    case Outcome::LateReply:
    case Outcome::PortLost:
    case Outcome::GoodReply:
    case Outcome::BroadcastSent:
        break;
    }
    return completion.reason;
}
} // namespace

// Page and engine are held by reference and must outlive the module; its destructor still calls
// into the engine.
CloneModule::CloneModule(ClonePage &page, EngineState &engine, Context context)
    : page_(page), engine_(engine), context_(std::move(context))
{
}

// Nothing the module queued may reach it once it is gone.
CloneModule::~CloneModule()
{
    engine_.Withdraw(this);
}

// A request of the module that waits in either clone slot always counts as running. Otherwise a
// transfer runs only while a step is awaited, something is on the line (a reply awaited or bytes
// received) and the engine's last request is this module's last one. Once the engine has sent
// another request, a transfer still marked as awaiting no longer blocks a new start.
bool CloneModule::TransferRunning() const
{
    if (engine_.cloneQueued == 1 || engine_.cloneQueued2 == 1)
        return true;
    const bool onTheLine = engine_.awaitingReply || !engine_.rxBuffer.isEmpty();
    return transfer_.awaiting() != CloneTransfer::Awaiting::Nothing && onTheLine && engine_.lastRequest == lastQueued_;
}

// lastQueued_ is set before queueing, so RequestEnded and TransferRunning compare against the body
// just handed to the engine. Passing this as owner makes the engine report the ending back here.
void CloneModule::Queue(const QString &body, EngineState::Slot slot)
{
    lastQueued_ = body;
    engine_.Queue(slot, body, this);
}

void CloneModule::RequestEnded(const RequestCompletion &completion)
{
    // One request of the module is out at a time: while the next one waits in its slot, an
    // ending request belongs to a transfer that was given up (its reply window passed and
    // the user started anew).
    const bool nextWaits = engine_.cloneOwner == this && (engine_.cloneQueued == 1 || engine_.cloneQueued2 == 1);
    // A completion whose request body differs from lastQueued_ is dropped as well.
    if (nextWaits || completion.request != lastQueued_)
        return;
    if (completion.good()) {
        // A reply shorter than two bytes has nothing to route on and is dropped.
        if (completion.reply.size() < 2)
            return;
        // The second byte of the reply selects the handler; 0x64 and 0xC4 both go to the download
        // packet handler.
        switch (uint8_t(completion.reply[1])) {
        case 0x0A: Reply0A(); break;
        case 0x52: Reply52(); break;
        case 0x54: Reply54(); break;
        case 0x62: Reply62(); break;
        case 0x64:
        case 0xC4: Reply64(); break;
        default: break; // the drive confirms the switch off or the end of an upload
        }
        return;
    }
    // A failed switch or upload end is shown by the log; a transfer ends here.
    if (transfer_.awaiting() == CloneTransfer::Awaiting::Nothing)
        return;
    // The window tells of a lost port once, for every job it stopped.
    Stopped(FailureText(completion, engine_.replyTimeoutMs),
            completion.outcome != RequestCompletion::Outcome::PortLost);
}

// Returns true without asking when no line speed is known or when Shortfall returns an empty text.
// Otherwise Ok lets the transfer start anyway and Cancel stops it.
bool CloneModule::TimeoutHoldsPackets(const QString &transfer, int requestBytes, int replyBytes)
{
    if (!context_.lineSpeed)
        return true;
    const QString shortfall = ReplyWindowFit::Shortfall(context_.lineSpeed(), engine_.replyTimeoutMs,
                                                        QStringLiteral("a clone packet"), requestBytes, replyBytes);
    if (shortfall.isEmpty())
        return true;
    const QString text = shortfall
                         + QStringLiteral(" Raise it under Timeout (on the User's Define page): with this time-out "
                                          "every packet ends as a bad reply.\nStart the %1 all the same?")
                               .arg(transfer);
    return UiSeam::instance().messageBox(&page_, text, QStringLiteral("Reply time-out"),
                                         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning)
           == QMessageBox::Ok;
}

// Until the header reply has filled the package number, the note says the header is being read.
// The due count is the header's text as received.
void CloneModule::ShowUploadProgress()
{
    const QString &due = transfer_.uploadedHeader.packageNumber;
    page_.TransferNote->setText(due.isEmpty() ? QStringLiteral("Uploading: reading the header")
                                              : QStringLiteral("Uploading: %1 of %2 packets")
                                                    .arg(transfer_.packetsRead)
                                                    .arg(due));
}

// packetsSent less one, never below 0, is shown as done: packetsSent 3 shows "2 of" whatever Edit1
// holds.
void CloneModule::ShowDownloadProgress()
{
    const QString due = page_.Edit1->text();
    page_.TransferNote->setText(transfer_.awaiting() == CloneTransfer::Awaiting::DownloadHeader
                                    ? QStringLiteral("Downloading: sending the header")
                                    : QStringLiteral("Downloading: %1 of %2 packets")
                                          .arg(std::max(0, transfer_.packetsSent - 1))
                                          .arg(due));
}

// The same text goes to the note and to a message box.
void CloneModule::Finished(const QString &text)
{
    page_.TransferNote->setText(text);
    UiSeam::instance().information(&page_, text);
}

// The awaited step is read before Stop so the text names the step the transfer was in. The
// download texts count done packets as ShowDownloadProgress does. withBox false, which
// RequestEnded passes for a lost port, leaves only the note.
void CloneModule::Stopped(const QString &why, bool withBox)
{
    const CloneTransfer::Awaiting awaiting = transfer_.awaiting();
    transfer_.Stop();
    QString text;
    if (awaiting == CloneTransfer::Awaiting::UploadHeader)
        text = QStringLiteral("The upload stopped at its header: %1.").arg(why);
    else if (awaiting == CloneTransfer::Awaiting::UploadPacket)
        text = QStringLiteral("The upload stopped after %1 of %2 packets: %3.")
                   .arg(transfer_.packetsRead)
                   .arg(transfer_.uploadedHeader.packageNumber, why);
    else if (awaiting == CloneTransfer::Awaiting::DownloadHeader)
        text = QStringLiteral("The download stopped at its header: %1. Nothing was written.").arg(why);
    else
        text = QStringLiteral("The download stopped after %1 of %2 packets: %3.")
                   .arg(std::max(0, transfer_.packetsSent - 1))
                   .arg(page_.Edit1->text(), why);
    page_.TransferNote->setText(text);
    if (withBox)
        UiSeam::instance().information(&page_, text);
}

// Returns true after telling the user when a transfer runs; callers return at once on true.
bool CloneModule::RefuseWhileRunning()
{
    if (!TransferRunning())
        return false;
    UiSeam::instance().information(&page_, BusyMessage);
    return true;
}

// Entries fill the list from step.firstRow down, code in column 0 and value in column 1, and the
// row count only grows so one row follows the last filled one. Three entries from row 1 leave
// RowCount at least 5. The next request is queued before any message is shown.
void CloneModule::TakeStep(const CloneTransfer::Step &step, EngineState::Slot slot)
{
    StringGrid &list = *page_.StringGrid2;
    for (int i = 0; i < step.entries.size(); ++i) {
        const int row = step.firstRow + i;
        list.setCells(0, row, step.entries[i].code);
        list.setCells(1, row, step.entries[i].value);
        if (list.RowCount() < row + 2)
            list.setRowCount(row + 2);
    }
    if (!step.request.isEmpty())
        Queue(step.request, slot);
    if (!step.message.isEmpty()) {
        page_.TransferNote->setText(step.message);
        UiSeam::instance().information(&page_, step.message);
    }
}

// The engine's reply PDU length, passed to CloneTransfer next to the raw reply bytes.
int CloneModule::ReplyDataLength() const
{
    return int(engine_.replyPdu.size());
}

// -1 when no series callback was given, which Context reads as no series selected.
int CloneModule::SeriesIndex() const
{
    return context_.seriesIndex ? context_.seriesIndex() : -1;
}

void CloneModule::Button3Click()
{
    if (!RefuseWhileRunning())
        Queue(CloneProtocol::EnableRequest, EngineState::Slot::Clone);
}

void CloneModule::Button7Click()
{
    if (!RefuseWhileRunning())
        Queue(CloneProtocol::DisableRequest, EngineState::Slot::Clone);
}

// Any good reply routed here turns on the Upload button; nothing in this file turns it off.
void CloneModule::Reply0A()
{
    page_.Button1->setEnabled(true);
}

// ---- Upload

void CloneModule::Button1Click()
{
    if (RefuseWhileRunning())
        return;
    // For an upload the short request goes out and a full packet of EntriesPerPacket entries comes
    // back.
    if (!TimeoutHoldsPackets(QStringLiteral("upload"), CloneProtocol::PacketShortPduBytes,
                             CloneProtocol::PacketPduBytes(CloneProtocol::EntriesPerPacket)))
        return;
    StringGrid &list = *page_.StringGrid2;
    // The list is cut to its heading row and one empty row, which TakeStep then grows as packets
    // arrive.
    list.setRowCount(2);
    list.setCells(0, 1, QString());
    list.setCells(1, 1, QString());
    // Until the upload is complete the list is not a parameter set to write to a drive.
    page_.Button2->setEnabled(false);
    Queue(transfer_.StartUpload(), EngineState::Slot::Clone);
    ShowUploadProgress();
}

void CloneModule::Reply52()
{
    if (transfer_.awaiting() != CloneTransfer::Awaiting::UploadHeader)
        return; // a late reply to a transfer that was given up
    const CloneTransfer::Step step = transfer_.UploadHeaderReply(engine_.replyBytes, ReplyDataLength());
    // The header fields reach the page only once UploadHeaderReply has filled the package number.
    if (!transfer_.uploadedHeader.packageNumber.isEmpty()) {
        const CloneTransfer::Header &header = transfer_.uploadedHeader;
        page_.Edit1->setText(header.packageNumber);
        page_.Edit2->setText(header.copyCode);
        page_.Edit3->setText(header.voltage);
        page_.Edit4->setText(header.power);
    }
    TakeStep(step, EngineState::Slot::Clone);
    // When the step carries a message, TakeStep has already put it in the note, so progress is not
    // written over it.
    if (step.message.isEmpty())
        ShowUploadProgress();
}

void CloneModule::Reply62()
{
    if (transfer_.awaiting() != CloneTransfer::Awaiting::UploadPacket)
        return; // a late reply to a transfer that was given up
    const CloneTransfer::Step step = transfer_.UploadPacketReply(engine_.replyBytes, ReplyDataLength(), SeriesIndex(),
                                                                 DecimalSeparator::ReadDecimalSeparator());
    TakeStep(step, EngineState::Slot::Clone);
    // The parameter count leaves out the heading row and the trailing empty row: RowCount 12
    // reports 10.
    if (step.complete) {
        page_.Button2->setEnabled(true);
        Finished(QStringLiteral("Upload finished: %1 parameters in %2 packets.")
                     .arg(std::max(0, page_.StringGrid2->RowCount() - 2))
                     .arg(transfer_.packetsRead));
    } else if (step.message.isEmpty()) {
        ShowUploadProgress();
    }
}

// ---- Download

void CloneModule::Button2Click()
{
    if (RefuseWhileRunning())
        return;
    const StringGrid &list = *page_.StringGrid2;
    // Rows 1 .. RowCount - 2 hold the parameters; the last row stays empty.
    QList<CloneTransfer::Entry> rows;
    for (int row = 1; row <= list.RowCount() - 2; ++row)
        rows.append({list.Cells(0, row), list.Cells(1, row)});
    CloneTransfer::Header header{page_.Edit1->text(), page_.Edit2->text(), page_.Edit3->text(), page_.Edit4->text()};
    // An empty refusal means the list and header can be sent; on refusal nothing is queued and the
    // fields stay as they are.
    const QString refusal =
        transfer_.PrepareDownload(rows, header, SeriesIndex(), DecimalSeparator::ReadDecimalSeparator());
    if (!refusal.isEmpty()) {
        UiSeam::instance().information(&page_, refusal);
        return;
    }
    // For a download the long exchange is outgoing: a packet of up to EntriesPerPacket rows, fewer
    // when the list is shorter, with a short reply.
    if (!TimeoutHoldsPackets(QStringLiteral("download"),
                             CloneProtocol::PacketPduBytes(std::min(int(rows.size()), CloneProtocol::EntriesPerPacket)),
                             CloneProtocol::PacketShortPduBytes))
        return;
    // Kept for the message Reply64 shows at the end.
    downloadRows_ = int(rows.size());
    // The fields are written back from header after PrepareDownload, so they show the header as it
    // goes out.
    page_.Edit1->setText(header.packageNumber);
    page_.Edit2->setText(header.copyCode);
    page_.Edit3->setText(header.voltage);
    page_.Edit4->setText(header.power);
    // Downloads use the Clone2 slot; uploads and the enable and disable requests use Clone.
    Queue(transfer_.StartDownload(), EngineState::Slot::Clone2);
    ShowDownloadProgress();
}

void CloneModule::Reply54()
{
    // Replies that do not match the awaited step are ignored, as in the upload handlers.
    if (transfer_.awaiting() != CloneTransfer::Awaiting::DownloadHeader)
        return;
    TakeStep(transfer_.DownloadHeaderReply(), EngineState::Slot::Clone2);
    ShowDownloadProgress();
}

void CloneModule::Reply64()
{
    if (transfer_.awaiting() != CloneTransfer::Awaiting::DownloadPacket)
        return;
    // The final message counts packetsSent in full, while the progress note takes one off.
    const CloneTransfer::Step step = transfer_.DownloadPacketReply();
    TakeStep(step, EngineState::Slot::Clone2);
    if (step.complete)
        Finished(QStringLiteral("Download finished: %1 parameters in %2 packets.")
                     .arg(downloadRows_)
                     .arg(transfer_.packetsSent));
    else
        ShowDownloadProgress();
}

// ---- Workbooks

void CloneModule::Button5Click()
{
    // An upload still running would go on writing into the imported list.
    if (RefuseWhileRunning())
        return;
    // On success the imported list can be downloaded at once, so Download is enabled.
    if (SpreadsheetExchange::ImportCloneList(&page_, *page_.StringGrid2)) {
        page_.Button2->setEnabled(true);
        UiSeam::instance().information(&page_, SpreadsheetExchange::ImportedMessage);
    }
}

void CloneModule::Button6Click()
{
    // Export reads the list as it stands and is not refused while a transfer runs.
    if (SpreadsheetExchange::ExportList(&page_, *page_.StringGrid2, QStringLiteral("StringGrid2")))
        UiSeam::instance().information(&page_, SpreadsheetExchange::ExportedMessage);
}
