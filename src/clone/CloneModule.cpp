/*
 * Connects the clone page's buttons and the engine's clone replies to transfer_, which holds the
 * protocol's state. A button first checks that no transfer is running, then queues a request.
 * Queuing puts the body in the engine's cloneRequest and raises a slot flag: cloneQueued for
 * enable, disable and upload, cloneQueued2 for download. Each reply handler acts only while
 * transfer_ awaits that reply. TakeStep then writes the step's rows into the list, queues the next
 * request and shows any message.
 */
#include "clone/CloneModule.h"

#include "ui/StringGrid.h"
#include "ui/UiSeam.h"
#include "clone/ClonePage.h"
#include "clone/CloneProtocol.h"
#include "clone/SpreadsheetExchange.h"
#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"

#include <QLineEdit>
#include <QPushButton>

const QString CloneModule::BusyMessage =
    QStringLiteral("A clone transfer is still running. Wait until it has finished, then try again.");

CloneModule::CloneModule(ClonePage &page, EngineState &engine, Context context)
    : page_(page), engine_(engine), context_(std::move(context))
{
}

bool CloneModule::TransferRunning() const
{
    // A flag of 1 is a request still waiting in its slot.
    if (engine_.cloneQueued == 1 || engine_.cloneQueued2 == 1)
        return true;
    const bool onTheLine = engine_.awaitingReply || !engine_.rxBuffer.isEmpty();
    // Otherwise a transfer counts as running only while it awaits a reply, the line is busy and
    // the request on it is the one queued here; after a time-out the line is idle, so the user can
    // start again.
    return transfer_.awaiting() != CloneTransfer::Awaiting::Nothing && onTheLine && engine_.lastRequest == lastQueued_;
}

void CloneModule::Queue(const QString &body, int &slotFlag)
{
    engine_.cloneRequest = body;
    slotFlag = 1;
    // Remembered so that TransferRunning can tell this module's request from others on the line.
    lastQueued_ = body;
}

bool CloneModule::RefuseWhileRunning()
{
    if (!TransferRunning())
        return false;
    UiSeam::instance().information(&page_, BusyMessage);
    return true;
}

void CloneModule::TakeStep(const CloneTransfer::Step &step, int &slotFlag)
{
    StringGrid &list = *page_.StringGrid2;
    for (int i = 0; i < step.entries.size(); ++i) {
        const int row = step.firstRow + i;
        list.setCells(0, row, step.entries[i].code);
        list.setCells(1, row, step.entries[i].value);
        // Keeps one empty row below the last one written: an entry at row 5 makes at least 7 rows,
        // so row 6 stays empty.
        if (list.RowCount() < row + 2)
            list.setRowCount(row + 2);
    }
    if (!step.request.isEmpty())
        Queue(step.request, slotFlag);
    if (!step.message.isEmpty())
        UiSeam::instance().information(&page_, step.message);
}

int CloneModule::ReplyDataLength() const
{
    // Half the reply body's size less the checksum bytes: a size of 20 over RTU gives 10 - 2 = 8,
    // and the result is never below 0.
    const int checksumBytes = context_.replyChecksumBytes ? context_.replyChecksumBytes() : 1;
    return std::max(0, int(engine_.replyBody.size() / 2) - checksumBytes);
}

int CloneModule::SeriesIndex() const
{
    // With no series callback set, the result is -1, the same as no series selected.
    return context_.seriesIndex ? context_.seriesIndex() : -1;
}

void CloneModule::Button3Click()
{
    if (!RefuseWhileRunning())
        Queue(CloneProtocol::EnableRequest, engine_.cloneQueued);
}

void CloneModule::Button7Click()
{
    if (!RefuseWhileRunning())
        Queue(CloneProtocol::DisableRequest, engine_.cloneQueued);
}

void CloneModule::Reply0A()
{
    // The reply to the enable request makes Upload available.
    page_.Button1->setEnabled(true);
}

// ---- Upload

void CloneModule::Button1Click()
{
    if (RefuseWhileRunning())
        return;
    StringGrid &list = *page_.StringGrid2;
    // Leaves the heading row and one empty row.
    list.setRowCount(2);
    list.setCells(0, 1, QString());
    list.setCells(1, 1, QString());
    // Until the upload is complete the list is not a parameter set to write to a drive.
    page_.Button2->setEnabled(false);
    Queue(transfer_.StartUpload(), engine_.cloneQueued);
}

void CloneModule::Reply52()
{
    if (transfer_.awaiting() != CloneTransfer::Awaiting::UploadHeader)
        return; // a late reply to a transfer that was given up
    const CloneTransfer::Step step = transfer_.UploadHeaderReply(engine_.replyBytes, ReplyDataLength());
    // The header boxes change only when the reply gave a package number.
    if (!transfer_.uploadedHeader.packageNumber.isEmpty()) {
        const CloneTransfer::Header &header = transfer_.uploadedHeader;
        page_.Edit1->setText(header.packageNumber);
        page_.Edit2->setText(header.copyCode);
        page_.Edit3->setText(header.voltage);
        page_.Edit4->setText(header.power);
    }
    TakeStep(step, engine_.cloneQueued);
}

void CloneModule::Reply62()
{
    if (transfer_.awaiting() != CloneTransfer::Awaiting::UploadPacket)
        return; // a late reply to a transfer that was given up
    const CloneTransfer::Step step = transfer_.UploadPacketReply(engine_.replyBytes, ReplyDataLength(), SeriesIndex(),
                                                                 DecimalSeparator::ReadDecimalSeparator());
    TakeStep(step, engine_.cloneQueued);
    // Only a finished upload makes the list a set that Download may send.
    if (step.complete)
        page_.Button2->setEnabled(true);
}

// ---- Download

void CloneModule::Button2Click()
{
    if (RefuseWhileRunning())
        return;
    const StringGrid &list = *page_.StringGrid2;
    // Rows 1 .. RowCount - 2 hold the parameters; the last row stays empty.
    QList<CloneTransfer::Entry> rows;
    // With RowCount 5, rows 1 to 3 are sent and row 4 is the empty last row.
    for (int row = 1; row <= list.RowCount() - 2; ++row)
        rows.append({list.Cells(0, row), list.Cells(1, row)});
    CloneTransfer::Header header{page_.Edit1->text(), page_.Edit2->text(), page_.Edit3->text(), page_.Edit4->text()};
    const QString refusal =
        transfer_.PrepareDownload(rows, header, SeriesIndex(), DecimalSeparator::ReadDecimalSeparator());
    if (!refusal.isEmpty()) {
        UiSeam::instance().information(&page_, refusal);
        return;
    }
    // The header goes back into the edit boxes as PrepareDownload left it.
    page_.Edit1->setText(header.packageNumber);
    page_.Edit2->setText(header.copyCode);
    page_.Edit3->setText(header.voltage);
    page_.Edit4->setText(header.power);
    Queue(transfer_.StartDownload(), engine_.cloneQueued2);
}

void CloneModule::Reply54()
{
    // A reply that comes while transfer_ awaits something else is dropped without a message.
    if (transfer_.awaiting() == CloneTransfer::Awaiting::DownloadHeader)
        TakeStep(transfer_.DownloadHeaderReply(), engine_.cloneQueued2);
}

void CloneModule::Reply64()
{
    if (transfer_.awaiting() == CloneTransfer::Awaiting::DownloadPacket)
        TakeStep(transfer_.DownloadPacketReply(), engine_.cloneQueued2);
}

// ---- Workbooks

void CloneModule::Button5Click()
{
    // An upload still running would go on writing into the imported list.
    if (RefuseWhileRunning())
        return;
    if (SpreadsheetExchange::ImportCloneList(&page_, *page_.StringGrid2)) {
        // An imported list counts as a full parameter set, so Download is enabled.
        page_.Button2->setEnabled(true);
        UiSeam::instance().information(&page_, SpreadsheetExchange::ImportedMessage);
    }
}

void CloneModule::Button6Click()
{
    // Export only reads the list, so it is not refused while a transfer runs.
    if (SpreadsheetExchange::ExportList(&page_, *page_.StringGrid2, QStringLiteral("StringGrid2")))
        UiSeam::instance().information(&page_, SpreadsheetExchange::ExportedMessage);
}
