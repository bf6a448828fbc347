/*
 * Copies all parameter values between the drive and a value file through the drive's clone module.
 * Upload asks the module for its header, then requests packets and collects their entries until
 * CloneTransfer returns an end step or a message; the file is written after that. Download reads
 * the file, lets CloneTransfer build a header and packets, and sends them in order. Each run
 * enables the module first and disables it on the normal path. Every exchange goes through
 * CloneRequest, which turns an unanswered request into an error carrying its exit status, and
 * results are printed as a one-row table.
 */
#include "kvt/Commands.h"

#include "clone/CloneProtocol.h"
#include "clone/CloneTransfer.h"
#include "kvt/CommandContext.h"
#include "kvt/ValueFiles.h"

#include <QFileInfo>
#include <algorithm>

namespace {

// Only answered transactions come back. Refused or unanswered ones throw, with the status that
// StatusOf derives.
Transaction CloneRequest(CommandContext &context, const QString &body)
{
    const Transaction t = context.Line().Transact(LineSession::Slot::Clone, body);
    if (!t.answered())
        throw KvtError(StatusOf(t), QStringLiteral("The clone module: %1").arg(t.failureText()));
    return t;
}

} // namespace

int RunClone(CommandContext &context)
{
    const KvtArguments &args = context.args();
    const Setup &setup = context.setup();
    // Exactly one word is needed: the direction.
    context.RequireWords(1, 1);
    const QString direction = args.words[0];
    const bool upload = direction == QLatin1String("upload");
    if (!upload && direction != QLatin1String("download"))
        throw KvtError(ExitBadInput, UsageText(QStringLiteral("clone")));
    // Upload writes to --out; download reads from --in. A missing one gives the usage text.
    const QString file = upload ? args.out : args.in;
    if (file.isEmpty())
        throw KvtError(ExitBadInput, UsageText(QStringLiteral("clone")));
    if (setup.seriesIndex < 0)
        throw KvtError(ExitBadInput, QStringLiteral("No drive series is chosen: give --series L or --series H."));
    const QString &sep = setup.separator;
    CloneTransfer transfer;
    // Copies the reply into the fixed-size buffer CloneTransfer reads. The reply is cut to the
    // buffer's size, the rest is left zero, and the real length is passed separately.
    const auto bytesOf = [](const Transaction &t) {
        CloneTransfer::ReplyBytes bytes{};
        std::copy_n(t.reply.constData(), std::min<qsizetype>(t.reply.size(), qsizetype(bytes.size())), bytes.begin());
        return bytes;
    };

    if (upload) {
        // Called only for its checks of the file name, before any exchange with the drive.
        ValueFiles::KindOf(file);
        if (QFileInfo::exists(file) && !args.force)
            throw KvtError(ExitBadInput, QStringLiteral("%1 exists: give --force to replace it.").arg(file));
        ValueFiles::CheckWritable(file);
        // While uploading, the requests are short and the replies carry full packets, so the reply
        // size is the larger one.
        context.WarnIfTimeoutShort(QStringLiteral("a clone packet"), CloneProtocol::PacketShortPduBytes,
                                   CloneProtocol::PacketPduBytes(CloneProtocol::EntriesPerPacket));
        CloneRequest(context, CloneProtocol::EnableRequest);
        Transaction t = CloneRequest(context, transfer.StartUpload());
        CloneTransfer::Step step = transfer.UploadHeaderReply(bytesOf(t), int(t.reply.size()));
        QList<ValueFiles::Entry> entries;
        std::optional<Progress> progress;
        // Loops while CloneTransfer reports no message and still has a request to send. The
        // progress display is created once the header has given a package count.
        while (step.message.isEmpty() && !step.request.isEmpty()) {
            if (!progress && !transfer.uploadedHeader.packageNumber.isEmpty())
                progress.emplace(QStringLiteral("Uploading"), transfer.uploadedHeader.packageNumber.toInt());
            if (LineSession::Interrupted())
                throw KvtError(ExitNoAnswer, QStringLiteral("The upload was interrupted; %1 was not written.").arg(file));
            // ended is read before sending, because the step marked complete carries the end
            // request. The reply to that request is only checked for an answer, not parsed.
            const bool ended = step.complete;
            t = CloneRequest(context, step.request);
            if (ended)
                break; // the upload's end request was answered
            step = transfer.UploadPacketReply(bytesOf(t), int(t.reply.size()), setup.seriesIndex, sep);
            for (const CloneTransfer::Entry &e : step.entries)
                entries.append({e.code, e.value});
            if (progress)
                progress->step(transfer.packetsRead);
        }
        if (progress)
            progress->finish();
        // The module is disabled before any transfer message is reported. An error thrown by
        // CloneRequest inside the loop leaves this step out.
        CloneRequest(context, CloneProtocol::DisableRequest);
        if (!step.message.isEmpty())
            throw KvtError(ExitNoAnswer, step.message);
        // The file is written only after the whole upload has been received.
        ValueFiles::Write(file, context.Series().path, entries, context.Series(), sep);
        OutputTable table({{QStringLiteral("file"), QStringLiteral("File")},
                           {QStringLiteral("parameters"), QStringLiteral("Parameters")},
                           {QStringLiteral("copy_code"), QStringLiteral("Copy code")},
                           {QStringLiteral("voltage"), QStringLiteral("Voltage")},
                           {QStringLiteral("power"), QStringLiteral("Power")}});
        const CloneTransfer::Header &h = transfer.uploadedHeader;
        table.addRow({file, QString::number(entries.size()), h.copyCode, h.voltage, h.power});
        WriteOut(table.render(setup.format));
        return ExitOk;
    }

    const ParameterTable list = ValueFiles::Read(file, sep);
    QList<CloneTransfer::Entry> rows;
    for (const ParameterRow &row : list.rows)
        rows.append({row.code, row.nowData});
    CloneTransfer::Header header;
    // A non-empty refusal stops the command before anything is sent to the drive.
    const QString refusal = transfer.PrepareDownload(rows, header, setup.seriesIndex, sep);
    if (!refusal.isEmpty())
        throw KvtError(ExitBadInput, QStringLiteral("%1: %2").arg(file, refusal));
    const int packets = header.packageNumber.toInt();
    // While downloading, the requests carry the packets: the smaller of the row count and the
    // entries per packet. The replies are short.
    context.WarnIfTimeoutShort(QStringLiteral("a clone packet"),
                               CloneProtocol::PacketPduBytes(std::min(int(rows.size()), CloneProtocol::EntriesPerPacket)),
                               CloneProtocol::PacketShortPduBytes);
    CloneRequest(context, CloneProtocol::EnableRequest);
    CloneTransfer::Step step;
    step.request = transfer.StartDownload();
    Progress progress(QStringLiteral("Downloading"), packets);
    bool headerSent = false;
    // The first pass sends the start request and handles the header reply. After that, each
    // answered request moves to the next packet until a step is marked complete. Reply bytes are
    // not examined here; only the answer counts.
    while (!step.complete) {
        if (LineSession::Interrupted())
            throw KvtError(ExitNoAnswer, QStringLiteral("The download was interrupted after %1 of %2 packets.")
                                             .arg(transfer.packetsSent)
                                             .arg(packets));
        CloneRequest(context, step.request);
        step = headerSent ? transfer.DownloadPacketReply() : transfer.DownloadHeaderReply();
        headerSent = true;
        progress.step(transfer.packetsSent);
    }
    progress.finish();
    CloneRequest(context, CloneProtocol::DisableRequest);
    OutputTable table({{QStringLiteral("file"), QStringLiteral("File")},
                       {QStringLiteral("parameters"), QStringLiteral("Parameters")},
                       {QStringLiteral("packets"), QStringLiteral("Packets")}});
    table.addRow({file, QString::number(rows.size()), QString::number(packets)});
    WriteOut(table.render(setup.format));
    return ExitOk;
}
