#include "clone/CloneModule.h"

#include "ui/StringGrid.h"
#include "ui/UiSeam.h"
#include "clone/ClonePage.h"
#include "clone/CloneProtocol.h"
#include "clone/SpreadsheetExchange.h"
#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"
#include "params/ParamRules.h"

#include <QLineEdit>
#include <QPushButton>

using namespace CloneProtocol;

const QString CloneModule::BusyMessage =
    QStringLiteral("A clone transfer is still running. Wait until it has finished, then try again.");

namespace {
// Offsets in a reply (byte 0 the slave address, byte 1 the function code).
constexpr int HeaderWordsAt = 5;   // reply 52: package number, copy code, voltage, power
constexpr int ByteCountAt = 4;     // reply 62: 4 x entries + 1
constexpr int PacketNumberAt = 5;  // reply 62: the packet's number
constexpr int EntriesAt = 6;       // reply 62: the first entry
} // namespace

CloneModule::CloneModule(ClonePage &page, EngineState &engine, Context context)
    : page_(page), engine_(engine), context_(std::move(context))
{
}

bool CloneModule::TransferRunning() const
{
    if (engine_.cloneQueued == 1 || engine_.cloneQueued2 == 1)
        return true;
    const bool onTheLine = engine_.awaitingReply || !engine_.rxBuffer.isEmpty();
    return awaiting_ != Awaiting::Nothing && onTheLine && engine_.lastRequest == lastQueued_;
}

void CloneModule::Queue(const QString &body, int &slotFlag)
{
    engine_.cloneRequest = body;
    slotFlag = 1;
    lastQueued_ = body;
}

bool CloneModule::RefuseWhileRunning()
{
    if (!TransferRunning())
        return false;
    UiSeam::instance().information(&page_, BusyMessage);
    return true;
}

void CloneModule::StopTransfer(const QString &message)
{
    awaiting_ = Awaiting::Nothing;
    UiSeam::instance().information(&page_, message);
}

int CloneModule::ReplyDataLength() const
{
    const int checksumBytes = context_.rtuMode && context_.rtuMode() ? 2 : 1;
    return std::max(0, int(engine_.replyBody.size() / 2) - checksumBytes);
}

int CloneModule::ReplyWord(int at) const
{
    return engine_.replyBytes[size_t(at)] * 256 + engine_.replyBytes[size_t(at + 1)];
}

int CloneModule::SeriesIndex() const
{
    return context_.seriesIndex ? context_.seriesIndex() : -1;
}

void CloneModule::Button3Click()
{
    if (!RefuseWhileRunning())
        Queue(EnableRequest, engine_.cloneQueued);
}

void CloneModule::Button7Click()
{
    if (!RefuseWhileRunning())
        Queue(DisableRequest, engine_.cloneQueued);
}

void CloneModule::Reply0A()
{
    page_.Button1->setEnabled(true);
}

// ---- Upload

void CloneModule::Button1Click()
{
    if (RefuseWhileRunning())
        return;
    StringGrid &list = *page_.StringGrid2;
    list.setRowCount(2);
    list.setCells(0, 1, QString());
    list.setCells(1, 1, QString());
    // Until the upload is complete the list is not a parameter set to write to a drive.
    page_.Button2->setEnabled(false);
    clonePacketsRead = 0;
    awaiting_ = Awaiting::UploadHeader;
    Queue(UploadHeaderRequest, engine_.cloneQueued);
}

void CloneModule::Reply52()
{
    if (awaiting_ != Awaiting::UploadHeader)
        return; // a late reply to a transfer that was given up
    if (ReplyDataLength() < HeaderWordsAt + 8) {
        StopTransfer(QStringLiteral("The drive's upload header is too short. The upload stopped."));
        return;
    }
    QLineEdit *fields[] = {page_.Edit1, page_.Edit2, page_.Edit3, page_.Edit4};
    for (int i = 0; i < 4; ++i)
        fields[i]->setText(QString::number(ReplyWord(HeaderWordsAt + 2 * i)));
    packageCount_ = ReplyWord(HeaderWordsAt);
    if (packageCount_ > MaxPackets) {
        StopTransfer(QStringLiteral("The drive announces %1 packets; one upload reads at most %2. The upload stopped.")
                         .arg(packageCount_)
                         .arg(MaxPackets));
        return;
    }
    awaiting_ = Awaiting::UploadPacket;
    Queue(UploadPacketRequest(1), engine_.cloneQueued);
}

void CloneModule::Reply62()
{
    if (awaiting_ != Awaiting::UploadPacket)
        return; // a late reply to a transfer that was given up
    const int packet = clonePacketsRead + 1;
    if (packageCount_ == 0) {
        // Packet 01 is asked for even when the header announces none; what comes back is
        // no parameter set to keep.
        awaiting_ = Awaiting::Nothing;
        ++clonePacketsRead;
        UiSeam::instance().information(
            &page_, QStringLiteral("The drive reports no parameters to upload (package number 0). Nothing was read."));
        return;
    }
    // Another packet's entries would land in this packet's rows.
    if (ReplyDataLength() > PacketNumberAt && engine_.replyBytes[PacketNumberAt] != packet) {
        StopTransfer(QStringLiteral("The drive answered the request for packet %1 with packet %2. "
                                    "The upload stopped after row %3.")
                         .arg(packet)
                         .arg(engine_.replyBytes[PacketNumberAt])
                         .arg(EntriesPerPacket * clonePacketsRead));
        return;
    }
    const bool last = packageCount_ == packet;
    const int entries = last ? std::clamp((engine_.replyBytes[ByteCountAt] - 1) / BytesPerEntry, 0, EntriesPerPacket)
                             : EntriesPerPacket;
    if (EntriesAt + BytesPerEntry * entries > ReplyDataLength()) {
        StopTransfer(QStringLiteral("The drive's reply to packet %1 holds fewer entries than it should. "
                                    "The upload stopped after row %2.")
                         .arg(packet)
                         .arg(EntriesPerPacket * clonePacketsRead));
        return;
    }

    StringGrid &list = *page_.StringGrid2;
    const int series = SeriesIndex();
    const QString separator = DecimalSeparator::ReadDecimalSeparator();
    for (int i = 0; i < entries; ++i) {
        const int at = EntriesAt + BytesPerEntry * i;
        const ParamCode code{engine_.replyBytes[size_t(at)], engine_.replyBytes[size_t(at + 1)]};
        const int row = EntriesPerPacket * clonePacketsRead + i + 1;
        list.setCells(0, row, code.text());
        list.setCells(1, row,
                      RegisterToValue(unsigned(ReplyWord(at + 2)), ParamDecimalPlaces(code.codeNumber(), series),
                                      separator));
        if (list.RowCount() < row + 2)
            list.setRowCount(row + 2);
    }
    ++clonePacketsRead;
    if (last) {
        awaiting_ = Awaiting::Nothing;
        Queue(UploadEndRequest, engine_.cloneQueued);
        page_.Button2->setEnabled(true);
    } else {
        Queue(UploadPacketRequest(clonePacketsRead + 1), engine_.cloneQueued);
    }
}

// ---- Download

void CloneModule::Button2Click()
{
    if (RefuseWhileRunning() || !PrepareDownload())
        return;
    clonePacketsSent = 0;
    awaiting_ = Awaiting::DownloadHeader;
    Queue(downloadHeader_, engine_.cloneQueued2);
}

bool CloneModule::TakeHeaderValue(int row, const QString &valueText, int decimals, QString &field)
{
    QString problem;
    const auto raw = ValueToRaw(valueText, decimals, DecimalSeparator::ReadDecimalSeparator(), &problem);
    if (!raw) {
        UiSeam::instance().information(
            &page_, QStringLiteral("Row %1 of the list (%2): %3. Nothing was downloaded.")
                        .arg(row)
                        .arg(page_.StringGrid2->Cells(0, row), problem));
        return false;
    }
    field = QString::number(*raw);
    return true;
}

bool CloneModule::PrepareDownload()
{
    const StringGrid &list = *page_.StringGrid2;
    const QString separator = DecimalSeparator::ReadDecimalSeparator();
    const int rowCount = list.RowCount();
    const int parameters = rowCount - 2; // rows 1 .. rowCount - 2; the last row stays empty
    auto refuse = [&](const QString &message) {
        UiSeam::instance().information(&page_, message);
        return false;
    };
    if (parameters < 1)
        return refuse(QStringLiteral("The list holds no parameters to download."));
    const int packages = DownloadPackageCount(rowCount);
    if (packages > MaxPackets)
        return refuse(QStringLiteral("The list holds %1 parameters; one download carries at most %2.")
                          .arg(parameters)
                          .arg(MaxPackets * EntriesPerPacket - 1));

    // The header values come from the list when it has their parameters; otherwise the
    // last upload's header stands.
    QString copyCode = page_.Edit2->text();
    QString voltage = page_.Edit3->text();
    QString power = page_.Edit4->text();
    const int series = SeriesIndex();
    QStringList entries;
    for (int row = 1; row <= parameters; ++row) {
        const QString codeText = list.Cells(0, row);
        const auto code = ParseCode(codeText);
        if (!code)
            return refuse(QStringLiteral("Row %1 of the list: \"%2\" is not a parameter code such as F103. "
                                         "Nothing was downloaded.")
                              .arg(row)
                              .arg(codeText));
        const QString valueText = list.Cells(1, row);
        QString problem;
        const auto raw = ValueToRaw(valueText, ParamDecimalPlaces(code->codeNumber(), series), separator, &problem);
        if (!raw)
            return refuse(QStringLiteral("Row %1 of the list (%2): %3. Nothing was downloaded.")
                              .arg(row)
                              .arg(code->text(), problem));
        entries.append(ParamRegisterAddress(code->digits()) + FrameCodec::HexField(*raw, 4));

        const int number = code->codeNumber();
        if (number == 103 && !TakeHeaderValue(row, valueText, 2, power))
            return false;
        if (number == 104 && !TakeHeaderValue(row, valueText, 0, voltage))
            return false;
        if (number == 639 && !TakeHeaderValue(row, valueText, 0, copyCode))
            return false;
    }

    struct HeaderField { const QString &text; const char *name; const char *code; };
    const HeaderField headerFields[] = {{copyCode, "copy code", "F639"}, {voltage, "voltage", "F104"}, {power, "power", "F103"}};
    for (const HeaderField &f : headerFields) {
        if (!ValueToRaw(f.text, 0, separator, nullptr))
            return refuse(QStringLiteral("The %1 of the download header is unknown: the list has no %2 row and no "
                                         "upload has filled it in. Nothing was downloaded.")
                              .arg(QLatin1String(f.name), QLatin1String(f.code)));
    }
    page_.Edit1->setText(QString::number(packages));
    page_.Edit2->setText(copyCode);
    page_.Edit3->setText(voltage);
    page_.Edit4->setText(power);
    packageCount_ = packages;
    downloadHeader_ = DownloadHeaderRequest(packages, copyCode.toInt(), voltage.toInt(), power.toInt());
    downloadPackets_.clear();
    for (int packet = 1; packet <= packages; ++packet) {
        const QStringList slice = entries.mid((packet - 1) * EntriesPerPacket, EntriesPerPacket);
        downloadPackets_.append(DownloadPacketRequest(packet, int(slice.size()), slice.join(QString())));
    }
    return true;
}

void CloneModule::Reply54()
{
    if (awaiting_ != Awaiting::DownloadHeader)
        return;
    awaiting_ = Awaiting::DownloadPacket;
    clonePacketsSent = 1;
    Queue(downloadPackets_.first(), engine_.cloneQueued2);
}

void CloneModule::Reply64()
{
    if (awaiting_ != Awaiting::DownloadPacket)
        return;
    if (clonePacketsSent < packageCount_) {
        Queue(downloadPackets_.at(clonePacketsSent), engine_.cloneQueued2);
        ++clonePacketsSent;
    } else {
        awaiting_ = Awaiting::Nothing; // the drive has every packet
    }
}

// ---- Workbooks

void CloneModule::Button5Click()
{
    // An upload still running would go on writing into the imported list.
    if (RefuseWhileRunning())
        return;
    if (SpreadsheetExchange::ImportCloneList(&page_, *page_.StringGrid2)) {
        page_.Button2->setEnabled(true);
        UiSeam::instance().information(&page_, SpreadsheetExchange::ImportedMessage);
    }
}

void CloneModule::Button6Click()
{
    if (SpreadsheetExchange::ExportList(&page_, *page_.StringGrid2, QStringLiteral("StringGrid2")))
        UiSeam::instance().information(&page_, SpreadsheetExchange::ExportedMessage);
}
