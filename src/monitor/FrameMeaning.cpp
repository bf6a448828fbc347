/*
 * Turns a heard Modbus frame into words in the drive's terms. It names registers as parameter
 * codes with names from the series table, control words as commands, status replies as the status
 * panel reads them, clone steps by name, and exceptions by their meaning. Describe chooses the
 * wording from the function code. TextLine and JsonOf wrap that wording with the time, direction,
 * slave, response time and faults for a frame list or for programs. DecodePasted runs pasted text
 * through a BusMonitor::Listener and describes each frame that it finds.
 */
#include "monitor/FrameMeaning.h"

#include "dbf/DbfQuery.h"
#include "drive/ControlWords.h"
#include "drive/StatusScan.h"
#include "params/ParamRules.h"
#include "params/ParamTables.h"
#include "datafolder/SeriesCatalogue.h"

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <limits>

namespace FrameMeaning {

namespace {
using BusMonitor::Frame;
using Direction = FunctionLengths::Direction;

// A read of exactly these six registers from this address is treated as a status poll.
constexpr uint16_t StatusRegister = 0x1000;
constexpr int StatusRegisterCount = 6;
constexpr int ParameterIndexes = 100;

uint16_t WordAt(const QByteArray &pdu, qsizetype at)
{
    // Reads a big-endian 16-bit word; the caller makes sure that at + 1 lies inside pdu.
    return uint16_t(uint8_t(pdu[at]) << 8 | uint8_t(pdu[at + 1]));
}

QString Hex4(uint16_t value)
{
    // Always four upper-case hex digits: 0x2a gives "002A".
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

// A parameter's register: its group in the high byte, its index (below 100) in the low one.
std::optional<QString> ParameterCodeOf(uint16_t address)
{
    // Example: 0x010D gives group 1 and index 13, so "F113". 0x0A05 gives "FA05". Addresses from
    // 0x1000 upwards, and indexes of 100 or more, are not parameters.
    const int group = address >> 8;
    const int index = address & 0xFF;
    if (group > 15 || index >= ParameterIndexes)
        return std::nullopt;
    return QStringLiteral("F%1%2").arg(QString::number(group, 16).toUpper()).arg(index, 2, 10, QLatin1Char('0'));
}

QString RegisterName(uint16_t address, const Drive &drive)
{
    if (address == ControlWord::Register)
        return QStringLiteral("2000H");
    if (address >= StatusRegister && address < StatusRegister + StatusRegisterCount)
        return Hex4(address) + u'H';
    if (const auto code = ParameterCodeOf(address)) {
        const QString name = drive.names.value(*code).trimmed();
        // When the table has no name, or only blanks, the bare code stands for the register.
        return name.isEmpty() ? *code : *code + u' ' + name;
    }
    return Hex4(address) + u'H';
}

QString RegisterValue(uint16_t address, uint16_t raw, const Drive &drive)
{
    if (address == ControlWord::Register) {
        const QString word = ControlWordText(raw);
        // A word that is not a known command is shown as hex alone.
        return word.isEmpty() ? Hex4(raw) : Hex4(raw) + QStringLiteral(": ") + word;
    }
    if (const auto code = ParameterCodeOf(address)) {
        if (raw == NotReadableWord)
            return QStringLiteral("FFFF (not readable)");
        // The decimal parameter number: 0x010D gives 1 * 100 + 13 = 113, which decides the number
        // of decimals for that series.
        const int number = (address >> 8) * 100 + (address & 0xFF);
        return RegisterToValue(raw, ParamDecimalPlaces(number, drive.seriesIndex), drive.separator);
    }
    return Hex4(raw);
}

QString StatusText(const QByteArray &pdu, const Drive &drive)
{
    std::array<uint8_t, EngineState::ReplyBufferSize> bytes{};
    // A short reply leaves the rest of the buffer zero, and a long one is cut to the buffer's
    // size.
    std::copy_n(pdu.constData(), std::min<qsizetype>(pdu.size(), qsizetype(bytes.size())), bytes.begin());
    const auto reading = StatusScan::DecodeStatusReply(bytes, drive.separator);
    // An empty result makes DescribeRead list the registers one by one instead.
    if (!reading)
        return {};
    return QStringLiteral("status: %1 Hz, %2 V, %3 A, %4 r/min, DC %5 V, %6")
        .arg(reading->frequency, reading->outputVoltage, reading->outputCurrent, reading->speed,
             reading->dcVoltage, reading->machineStatus);
}

QString DescribeRead(const Frame &frame, const Drive &drive)
{
    if (frame.direction == Direction::Request) {
        // Request layout: slave, function, then the start address at bytes 2 and 3 and the count
        // at bytes 4 and 5.
        if (frame.pdu.size() < 6)
            return QStringLiteral("read");
        const uint16_t address = WordAt(frame.pdu, 2);
        const uint16_t count = WordAt(frame.pdu, 4);
        if (address == StatusRegister && count == StatusRegisterCount)
            return QStringLiteral("read status 1000H-1005H");
        return count == 1 ? QStringLiteral("read %1").arg(RegisterName(address, drive))
                          : QStringLiteral("read %1 registers from %2").arg(count).arg(RegisterName(address, drive));
    }
    // A reply carries only a byte count and data, so the register addresses come from the request
    // that it answers, when that is known.
    if (frame.requestPdu.size() >= 6) {
        const uint16_t address = WordAt(frame.requestPdu, 2);
        if (address == StatusRegister && WordAt(frame.requestPdu, 4) == StatusRegisterCount) {
            const QString status = StatusText(frame.pdu, drive);
            if (!status.isEmpty())
                return status;
        }
        QStringList values;
        // The data words start at byte 3, after slave, function and byte count. A reply with 4
        // data bytes gives words at 3 and 5, for address and address + 1. An odd trailing byte is
        // skipped.
        for (qsizetype at = 3; at + 1 < frame.pdu.size(); at += 2) {
            const auto n = uint16_t(address + (at - 3) / 2);
            values << RegisterName(n, drive) + QStringLiteral(" \u2192 ") + RegisterValue(n, WordAt(frame.pdu, at), drive);
        }
        return values.join(QStringLiteral(", "));
    }
    // With no request to go by, only the raw words can be given.
    QStringList words;
    for (qsizetype at = 3; at + 1 < frame.pdu.size(); at += 2)
        words << Hex4(WordAt(frame.pdu, at));
    return QStringLiteral("registers ") + words.join(u' ');
}

QString DescribeWrite(const Frame &frame, const Drive &drive)
{
    // Both the request and its echoed reply carry the address at bytes 2 and 3 and the value at
    // bytes 4 and 5.
    if (frame.pdu.size() < 6)
        return QStringLiteral("write");
    const uint16_t address = WordAt(frame.pdu, 2);
    const QString what = RegisterName(address, drive) + QStringLiteral(" = ") + RegisterValue(address, WordAt(frame.pdu, 4), drive);
    return frame.direction == Direction::Request ? QStringLiteral("write ") + what : QStringLiteral("written ") + what;
}

QString DescribeClone(const Frame &frame)
{
    const bool request = frame.direction == Direction::Request;
    // The packet number is byte 5; "?" is shown when the frame is too short.
    const auto packet = [&frame]() { return frame.pdu.size() > 5 ? QString::number(uint8_t(frame.pdu[5])) : QStringLiteral("?"); };
    switch (frame.function) {
    case 0x0A: return request ? QStringLiteral("clone: enable module") : QStringLiteral("clone: module enabled");
    case 0x0B: return request ? QStringLiteral("clone: disable module") : QStringLiteral("clone: module disabled");
    case 0x52: return request ? QStringLiteral("clone: ask for the upload header") : QStringLiteral("clone: upload header");
    case 0x62: return request ? QStringLiteral("clone: ask for upload packet ") + packet()
                              : QStringLiteral("clone: upload packet");
    case 0x72: return request ? QStringLiteral("clone: end the upload") : QStringLiteral("clone: upload ended");
    case 0x54: return request ? QStringLiteral("clone: download header") : QStringLiteral("clone: download header accepted");
    case 0x64: return request ? QStringLiteral("clone: download packet ") + (frame.pdu.size() > 4 ? QString::number(uint8_t(frame.pdu[5])) : QStringLiteral("?"))
                              : QStringLiteral("clone: download packet accepted");
    // Unlike the other exception replies, this one is described as a clone step; Describe lets it
    // through to here.
    case 0xC4: return QStringLiteral("clone: download packet refused");
    }
    // An empty result tells Describe to fall back to the bare function code.
    return {};
}
} // namespace

QHash<QString, QString> LoadParameterNames(const QString &dataFolder, int seriesIndex)
{
    QHash<QString, QString> names;
    const auto &series = KnownDriveSeries();
    // A series index that is out of range gives an empty table, just as an unreadable one does.
    if (seriesIndex < 0 || seriesIndex >= series.size())
        return names;
    try {
        DbfQuery query;
        query.setFolder(dataFolder);
        query.setSql(ParamTableStatement(series[seriesIndex].tableFile));
        query.open();
        for (int row = 0; row < query.recordCount(); ++row)
            names.insert(query.textAt(row, QStringLiteral("CODE")).trimmed().toUpper(), query.textAt(row, QStringLiteral("NAME")).trimmed());
    } catch (const std::exception &) {
        // Without the table the frames are told by their codes alone.
    }
    return names;
}

QString ControlWordText(uint16_t word)
{
    switch (word) {
    case ControlWord::FwdStart: return QStringLiteral("FWD START");
    case ControlWord::RevStart: return QStringLiteral("REV START");
    case ControlWord::DecStop: return QStringLiteral("DEC STOP");
    case ControlWord::FreeStop: return QStringLiteral("FREE STOP");
    case ControlWord::FwdJogPress: return QStringLiteral("FWD JOG pressed");
    case ControlWord::FwdJogRelease: return QStringLiteral("FWD JOG released");
    case ControlWord::Start: return QStringLiteral("START");
    case ControlWord::Reset: return QStringLiteral("RESET");
    case ControlWord::RevJogPress: return QStringLiteral("REV JOG pressed");
    case ControlWord::RevJogRelease: return QStringLiteral("REV JOG released");
    }
    return {};
}

QString ExceptionText(int code)
{
    switch (code) {
    case 1: return QStringLiteral("Invalid function code");
    case 2: return QStringLiteral("Invalid address");
    case 3: return QStringLiteral("Invalid data");
    case 4: return QStringLiteral("Slave inverter is in fault status");
    }
    // Codes without a meaning are shown as their number, such as "exception 7".
    return QStringLiteral("exception %1").arg(code);
}

QString FaultText(const Frame &frame, BusMonitor::Framing framing)
{
    switch (frame.fault) {
    case Frame::Fault::None: return {};
    // The checksum is named after the framing: LRC for ASCII, CRC otherwise.
    case Frame::Fault::BadChecksum: return framing == BusMonitor::Framing::Ascii ? QStringLiteral("bad LRC") : QStringLiteral("bad CRC");
    case Frame::Fault::Cut: return QStringLiteral("cut");
    case Frame::Fault::Noise: return QStringLiteral("noise");
    }
    return {};
}

QString OutcomeText(const Frame &frame)
{
    switch (frame.outcome) {
    case Frame::Outcome::NotARequest: return {};
    case Frame::Outcome::Answered: return {};
    case Frame::Outcome::Broadcast: return QStringLiteral("broadcast");
    case Frame::Outcome::NoReply: return QStringLiteral("no reply");
    case Frame::Outcome::BadReply: return QStringLiteral("bad reply");
    }
    return {};
}

QString Describe(const Frame &frame, const Drive &drive)
{
    // A bad frame has no meaning to give; callers show its wire bytes instead.
    if (frame.bad())
        return QString();
    if (frame.function >= 0x80 && frame.function != 0xC4) {
        // The exception code is byte 2, or 0 when the frame is too short to hold it.
        const int code = frame.pdu.size() > 2 ? uint8_t(frame.pdu[2]) : 0;
        // The function that was refused is written as two hex digits: 0x83 gives 0x03, "0003",
        // then "03".
        return QStringLiteral("exception to %1: %2").arg(Hex4(uint16_t(frame.function & 0x7F)).right(2), ExceptionText(code));
    }
    switch (frame.function) {
    case 0x03: return DescribeRead(frame, drive);
    case 0x06: return DescribeWrite(frame, drive);
    }
    const QString clone = DescribeClone(frame);
    return clone.isEmpty() ? QStringLiteral("function %1").arg(Hex4(uint16_t(frame.function)).right(2)) : clone;
}


namespace {
// Local time takes a look at the time zone for every moment, which a busy line asks for a
// thousand times a second: the text of the second is kept and the milliseconds added to it.
QString TimeText(qint64 wallUs)
{
    thread_local qint64 keptSecond = std::numeric_limits<qint64>::min();
    thread_local QString keptText;
    const qint64 ms = wallUs / 1000;
    // This floors toward minus infinity, so times before 1970 still give a remainder from 0 to
    // 999. For example, ms = -1 gives second -1 and remainder 999, while ms = 1250 gives second 1
    // and "250".
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != keptSecond) {
        keptSecond = second;
        keptText = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("HH:mm:ss."));
    }
    return keptText + QString::number(ms - second * 1000).rightJustified(3, QLatin1Char('0'));
}

QString DirectionText(const BusMonitor::Frame &frame)
{
    // Noise has no direction.
    if (frame.fault == BusMonitor::Frame::Fault::Noise)
        return QStringLiteral("-");
    return frame.direction == FunctionLengths::Direction::Request ? QStringLiteral("request") : QStringLiteral("reply");
}

QString Milliseconds(qint64 us)
{
    // A negative time means that none was measured. 1234 µs gives "1.2".
    return us < 0 ? QStringLiteral("-") : QString::number(double(us) / 1000.0, 'f', 1);
}

// The bytes of a bad frame as heard: an ASCII frame's text where it is printable, else hex.
QString WireText(const BusMonitor::Frame &frame, BusMonitor::Framing framing)
{
    QByteArray text = frame.wire;
    // The ending CR LF is left out only for the printable test and the ASCII text; the hex form
    // shows every byte heard.
    if (text.endsWith("\r\n"))
        text.chop(2);
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (framing == BusMonitor::Framing::Ascii && printable && !text.isEmpty())
        return QString::fromLatin1(text);
    return QString::fromLatin1(frame.wire.toHex(' ').toUpper());
}

QString WhatWentWrong(const BusMonitor::Frame &frame, BusMonitor::Framing framing)
{
    QStringList words;
    if (const QString fault = FaultText(frame, framing); !fault.isEmpty())
        words << fault;
    if (const QString outcome = OutcomeText(frame); !outcome.isEmpty())
        words << outcome;
    return words.join(QStringLiteral(", "));
}
} // namespace

QString TextLine(const BusMonitor::Frame &frame, qint64 wallUs, const Drive &drive, BusMonitor::Framing framing)
{
    // A negative function or slave, meaning none was read, is shown as a dash. The fields are
    // padded so that the columns line up from line to line.
    const QString function = frame.function < 0 ? QStringLiteral("--") : QStringLiteral("%1").arg(frame.function, 2, 16, QLatin1Char('0')).toUpper();
    QString line = QStringLiteral("%1  %2  %3  %4  ")
                       .arg(TimeText(wallUs), DirectionText(frame).leftJustified(7),
                            (frame.slave < 0 ? QStringLiteral("-") : QString::number(frame.slave)).rightJustified(3), function);
    line += frame.bad() ? WireText(frame, framing) : Describe(frame, drive);
    if (frame.responseUs >= 0)
        line += QStringLiteral("  (%1 ms)").arg(Milliseconds(frame.responseUs));
    if (const QString wrong = WhatWentWrong(frame, framing); !wrong.isEmpty())
        line += QStringLiteral("  ") + wrong;
    return line;
}

QJsonObject JsonOf(const BusMonitor::Frame &frame, qint64 wallUs, const Drive &drive, BusMonitor::Framing framing)
{
    QJsonObject object;
    object.insert(QStringLiteral("index"), frame.index);
    // Millisecond precision, as an ISO date and time.
    object.insert(QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(wallUs / 1000).toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("direction"), DirectionText(frame));
    object.insert(QStringLiteral("slave"), frame.slave);
    object.insert(QStringLiteral("function"), frame.function);
    // The hex comes from the frame's PDU, or from its raw wire bytes when the PDU is empty, as for
    // a bad frame.
    object.insert(QStringLiteral("hex"), QString::fromLatin1((frame.pdu.isEmpty() ? frame.wire : frame.pdu).toHex().toUpper()));
    object.insert(QStringLiteral("meaning"), Describe(frame, drive));
    object.insert(QStringLiteral("fault"), FaultText(frame, framing));
    object.insert(QStringLiteral("outcome"), OutcomeText(frame));
    if (frame.responseUs >= 0)
        object.insert(QStringLiteral("response_ms"), double(frame.responseUs) / 1000.0);
    return object;
}

QStringList FigureLines(const std::map<int, BusMonitor::SlaveFigures> &figures)
{
    // The column widths below match the header words: 5, 8, 7, 8 and 10 characters.
    QStringList lines{QStringLiteral("slave  requests  replies  no reply  bad frames  response ms min/median/max")};
    // std::map gives the rows in ascending slave order, and a negative slave is shown as "-".
    for (const auto &[slave, f] : figures) {
        lines << QStringLiteral("%1  %2  %3  %4  %5  %6/%7/%8")
                     .arg((slave < 0 ? QStringLiteral("-") : QString::number(slave)).rightJustified(5))
                     .arg(f.requests, 8).arg(f.replies, 7).arg(f.noReply, 8).arg(f.badFrames, 10)
                     .arg(Milliseconds(f.minResponseUs), Milliseconds(f.medianResponseUs()), Milliseconds(f.maxResponseUs));
    }
    return lines;
}

QStringList DecodePasted(const QString &text, const Drive &drive)
{
    const QString trimmed = text.trimmed();
    const bool ascii = trimmed.startsWith(u':');
    QByteArray wire;
    if (ascii) {
        wire = trimmed.toLatin1();
        // The CR LF is added so that the listener sees where the frame ends.
        if (!wire.endsWith("\r\n"))
            wire += "\r\n";
    } else {
        QString digits = trimmed;
        // Blanks, commas and "0x" prefixes are removed, so "01 03, 0x10" and "010310" give the
        // same bytes.
        digits.remove(QRegularExpression(QStringLiteral("[\\s,]|0x")));
        // An odd number of digits, or any non-hex character, gives a single line of advice instead
        // of frames.
        if (digits.size() % 2 != 0 || !QRegularExpression(QStringLiteral("^[0-9A-Fa-f]*$")).match(digits).hasMatch())
            return {QStringLiteral("Paste hex digits, two a byte, or an ASCII frame from \":\".")};
        wire = QByteArray::fromHex(digits.toLatin1());
    }
    const BusMonitor::Framing framing = ascii ? BusMonitor::Framing::Ascii : BusMonitor::Framing::Rtu;
    QStringList lines;
    BusMonitor::Listener listener(framing, 1, 4);
    listener.onFrame = [&](const Frame &frame) {
        const QString checksum = frame.bad() ? FaultText(frame, framing)
                                             : (ascii ? QStringLiteral("LRC right") : QStringLiteral("CRC right"));
        const QString direction = frame.direction == Direction::Request ? QStringLiteral("request") : QStringLiteral("reply");
        lines << QStringLiteral("%1, %2: %3").arg(checksum, direction,
                                                  frame.bad() ? WireText(frame, framing) : Describe(frame, drive));
    };
    listener.Feed(wire, 0);
    // Finish hands over a frame still being gathered at the end of the text. Text with no frame in
    // it gives an empty list.
    listener.Finish();
    return lines;
}

} // namespace FrameMeaning
