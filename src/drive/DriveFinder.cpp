/*
 * Searches a serial port for drives by sending a status read to each chosen address under each
 * candidate line setting, one probe at a time, through a ModbusEngine of its own. The DriveSearch
 * helpers parse the user's address, baud and framing lists and put the probes in order. Start
 * swaps in its own receive callback. NextProbe applies the probe's line and queues the read, and
 * RequestEnded records a find or a hint and then defers the next probe. Finish puts back the
 * callback and the port's earlier settings. The probe list, the index done_, the finds and the
 * last applied line are shared across these calls.
 */
#include "drive/DriveFinder.h"

#include "drive/StatusScan.h"
#include "modbus/LineTiming.h"
#include "modbus/ModbusEngine.h"
#include "modbus/PortTiming.h"
#include "modbus/PreciseWakeup.h"
#include "modbus/ReplyWindowFit.h"
#include "modbus/SlaveAddress.h"
#include "serial/Comm.h"
#include "serial/LineChoices.h"
#include "serial/PortSetup.h"

#include <QSet>
#include <algorithm>

namespace {

// A status read: address, 03, register 1000H, six registers; its reply carries twelve bytes.
constexpr int StatusRequestBytes = 6;
// Both counts leave out the check field: 6 is address, function, register and count, and 15 is
// address, function, byte count and twelve data bytes.
constexpr int StatusReplyBytes = 15;

int BitsOf(const SearchLine &line)
{
    // RTU uses 8 data bits and ASCII uses 7. Any parity index but 0 adds a parity bit, and
    // stop-bit index 1 means two stop bits. For example, RTU with parity 2 and stop 0 passes (8,
    // true, 1).
    return LineTiming::BitsPerCharacter(line.rtu ? 8 : 7, line.parityIndex != 0, line.stopBitIndex == 1 ? 2 : 1);
}

ReplyWindowFit::LineSpeed SpeedOf(const SearchLine &line)
{
    ReplyWindowFit::LineSpeed speed;
    speed.baud = line.baud;
    speed.rtu = line.rtu;
    speed.bitsPerCharacter = BitsOf(line);
    return speed;
}

QStringList Items(const QString &text)
{
    QStringList items;
    // Items are trimmed, and blank or whitespace-only ones are dropped: " 9600, ,19200" gives
    // "9600" and "19200".
    for (const QString &item : text.split(u',', Qt::SkipEmptyParts))
        if (!item.trimmed().isEmpty())
            items << item.trimmed();
    return items;
}

} // namespace

QString SearchLine::ModeText() const
{
    return LineChoices::Modes[rtu ? 1 : 0];
}

QString SearchLine::ParityText() const
{
    // value() gives an empty string for an index outside the list.
    return LineChoices::Parities.value(parityIndex);
}

QString SearchLine::StopBitText() const
{
    return LineChoices::StopBits.value(stopBitIndex);
}

QString SearchLine::Text() const
{
    return QStringLiteral("%1 %2 %3%4%5")
        .arg(ModeText())
        .arg(baud)
        .arg(rtu ? 8 : 7)
        .arg(ParityText(), StopBitText());
}

namespace DriveSearch {

QList<int> ParseAddresses(const QString &text, QString *error)
{
    QList<int> addresses;
    QSet<int> seen;
    const QStringList parts = Items(text);
    for (const QString &part : parts) {
        // "5" splits into one part, so first and last are both 5, and "3-7" gives 3 and 7. "1-2-3"
        // fails the size test, "7-3" fails first > last, and "-5" leaves an empty first end that
        // does not parse.
        const QStringList ends = part.split(u'-');
        bool firstOk = false;
        bool lastOk = false;
        const int first = ends.first().trimmed().toInt(&firstOk);
        const int last = ends.last().trimmed().toInt(&lastOk);
        if (ends.size() > 2 || !firstOk || !lastOk || first < 1 || last > HighestSlaveAddress || first > last) {
            *error = QStringLiteral("\"%1\" is no address from 1 to %2 nor a range of them such as 1-10.")
                         .arg(part)
                         .arg(HighestSlaveAddress);
            // One bad item discards the whole list, including addresses already taken from earlier
            // items.
            return {};
        }
        // Overlapping items keep each address once, in first-seen order: "1-3,2-5" gives 1, 2, 3,
        // 4, 5.
        for (int a = first; a <= last; ++a)
            if (!seen.contains(a)) {
                seen.insert(a);
                addresses.append(a);
            }
    }
    // Reached with an empty list only when the text held no items at all; callers tell failure by
    // the empty result.
    if (addresses.isEmpty())
        *error = QStringLiteral("Name at least one address, such as 1-247 or 1-10,17.");
    return addresses;
}

QList<int> ParseBauds(const QString &text, QString *error)
{
    QList<int> bauds;
    for (const QString &item : Items(text)) {
        // Membership is an exact text match against the offered rates, so "09600" is refused even
        // though it parses as 9600.
        if (!LineChoices::BaudRates.contains(item)) {
            *error = QStringLiteral("\"%1\" is not one of the baud rates %2.").arg(item, LineChoices::BaudRates.join(u' '));
            return {};
        }
        // A repeated rate is kept once, at its first position.
        if (!bauds.contains(item.toInt()))
            bauds.append(item.toInt());
    }
    if (bauds.isEmpty())
        *error = QStringLiteral("Name at least one baud rate.");
    return bauds;
}

QList<bool> ParseFramings(const QString &text, QString *error)
{
    QList<bool> framings;
    for (const QString &item : Items(text)) {
        const QString lower = item.toLower();
        if (lower != QLatin1String("ascii") && lower != QLatin1String("rtu")) {
            *error = QStringLiteral("\"%1\" is no framing: ascii or rtu.").arg(item);
            return {};
        }
        // The list holds at most two entries, false for ASCII and true for RTU, in first-named
        // order.
        if (!framings.contains(lower == QLatin1String("rtu")))
            framings.append(lower == QLatin1String("rtu"));
    }
    if (framings.isEmpty())
        *error = QStringLiteral("Name at least one framing: ascii, rtu.");
    return framings;
}

QList<SearchLine> LineOrder(const SearchChoices &choices)
{
    // Explicit lines skip all ordering and filtering below, including putting the shipped line
    // first.
    if (!choices.lines.isEmpty())
        return choices.lines;
    // Only baud rates in this list produce lines, in this order. Each pair is (parity index,
    // stop-bit index): even, none, odd with one stop bit, then the same with two.
    static const QList<int> likelyBauds = {9600, 19200, 38400, 115200, 57600, 4800, 2400, 1200};
    static const QList<std::pair<int, int>> parityAndStop = {{2, 0}, {0, 0}, {1, 0}, {2, 1}, {0, 1}, {1, 1}};
    QList<bool> framings = choices.framings;
    // The shipped framing moves to the front, if it was chosen.
    if (framings.contains(choices.shipped.rtu)) {
        framings.removeAll(choices.shipped.rtu);
        framings.prepend(choices.shipped.rtu);
    }
    QList<SearchLine> lines;
    // The shipped line leads only when both its baud rate and its framing were chosen.
    if (choices.bauds.contains(choices.shipped.baud) && choices.framings.contains(choices.shipped.rtu))
        lines.append(choices.shipped);
    for (int baud : likelyBauds) {
        if (!choices.bauds.contains(baud))
            continue;
        for (bool rtu : framings)
            for (const auto &[parity, stop] : parityAndStop) {
                const SearchLine line{rtu, baud, parity, stop};
                // Skips the shipped line when the loop meets it again. With bauds {9600}, both
                // framings and shipped RTU 9600 even/1, the result is the shipped line, five more
                // RTU lines and six ASCII lines: 12 in all.
                if (!lines.contains(line))
                    lines.append(line);
            }
    }
    return lines;
}

QList<SearchProbe> ProbeOrder(const SearchChoices &choices)
{
    const QList<SearchLine> lines = LineOrder(choices);
    QList<int> addresses = choices.addresses;
    QList<SearchProbe> probes;
    // Address 1 goes on every line first. With lines L1, L2 and addresses {1, 2, 3}, the order is
    // (L1,1), (L2,1), (L1,2), (L1,3), (L2,2), (L2,3).
    if (addresses.contains(1)) {
        addresses.removeAll(1);
        for (const SearchLine &line : lines)
            probes.append({line, 1});
    }
    for (const SearchLine &line : lines)
        for (int address : addresses)
            probes.append({line, address});
    return probes;
}

int ProbeWaitMs(const SearchLine &line)
{
    return ReplyWindowFit::ExchangeMs(SpeedOf(line), StatusRequestBytes, StatusReplyBytes) + SlowDriveMarginMs;
}

qint64 ProbeLimitUs(const SearchLine &line, bool answered)
{
    const int bits = BitsOf(line);
    const qint64 gapUs = LineTiming::InterFrameGapUs(line.baud, bits);
    // An unanswered probe lasts its full wait, converted to microseconds, plus the gap.
    if (!answered)
        return qint64(ProbeWaitMs(line)) * 1000 + gapUs;
    const qint64 characters = ReplyWindowFit::WireCharacters(line.rtu, StatusRequestBytes)
                              + ReplyWindowFit::WireCharacters(line.rtu, StatusReplyBytes);
    // The multiplication happens in qint64 before the division, so rounding comes only at the end.
    // If the wire held 21 characters of 10 bits at 9600 baud, this gives 21 * 10 * 1000000 / 9600
    // = 21875 µs before the gap.
    return characters * bits * 1000000 / line.baud + gapUs;
}

QString GarbledHint(const SearchLine &line)
{
    // Only the baud rate is named, since the other settings are what failed to match.
    return QStringLiteral("answers at %1 baud, but not in this framing").arg(line.baud);
}

} // namespace DriveSearch

DriveFinder::DriveFinder(TComm &comm) : comm_(comm)
{
    port_ = std::make_unique<CommPortAdapter<TComm>>(comm_);
    WindowlessEngineHost &host = *this;
    engine_ = std::make_unique<ModbusEngine>(state_, *port_, host, host, host, host);
    // Engine messages land in problem_; a non-empty problem_ ends the search once the current
    // probe ends.
    engine_->hooks.ShowMessage = [this](const QString &text) { problem_ = text; };
    // The wakeup drives the engine's Wake, which NextProbe triggers at once through WakeAt(Now()).
    wakeup_ = std::make_unique<PreciseWakeup>([this] { engine_->Wake(); });
    engine_->UseWakeup(wakeup_.get());
    // Replies are taken when whole and the line is free after its gap: the tick only has to
    // close the window of a probe nobody answered, to the millisecond.
    state_.fastPolling = true;
    state_.tickMs = 1;
    // A drive that has not answered within a probe's wait counts as absent. What it sends
    // later answers an address no longer asked and is dropped by its address, so the next
    // probe needs only the line's gap.
    state_.quietAfterSilenceMs = 0;
    // A precise 1 ms timer runs the engine's send timer; a coarse timer could stretch the close of
    // a silent probe's window.
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(state_.tickMs);
    QObject::connect(&tick_, &QTimer::timeout, [this] { engine_->UpcSendTimer(); });
}

DriveFinder::~DriveFinder()
{
    // Finished is cleared first, so destroying a running finder still restores the port but calls
    // no handler.
    Finished = nullptr;
    Finish();
}

bool DriveFinder::Start(const SearchChoices &choices, QString *error)
{
    // A second Start while a search runs returns false and leaves `error` untouched.
    if (running_)
        return false;
    if (!comm_.PortOpen()) {
        *error = QStringLiteral("The port %1 is not open.").arg(comm_.CommName());
        return false;
    }
    probes_ = DriveSearch::ProbeOrder(choices);
    if (probes_.isEmpty()) {
        *error = QStringLiteral("There is nothing to try.");
        return false;
    }
    stopAtFirst_ = choices.stopAtFirst;
    done_ = 0;
    finds_.clear();
    problem_.clear();
    cancelled_ = false;
    lineSet_.reset();
    const TParity parity = comm_.Parity();
    // Captures the port's settings so Finish can restore them: 8 data bits count as RTU, odd
    // parity maps to 1, even to 2, anything else to 0, and two stop bits map to index 1.
    portLine_ = {comm_.DataBits() == 8, int(comm_.BaudRate()),
                 parity == TParity::Odd ? 1 : parity == TParity::Even ? 2 : 0,
                 comm_.StopBits() == TStopBits::_2 ? 1 : 0};
    savedReceive_ = comm_.OnReceiveData;
    // Every received byte is counted before the engine sees it, so a probe whose bytes made no
    // frame can still be told apart from silence.
    comm_.OnReceiveData = [this](TComm *, const uint8_t *buffer, uint16_t length) {
        bytesThisProbe_ += length;
        engine_->Comm1ReceiveData(buffer, length);
    };
    // running_ must be set before NextProbe, which returns at once otherwise.
    running_ = true;
    tick_.start();
    NextProbe();
    return true;
}

void DriveFinder::Cancel()
{
    cancelled_ = true;
}

void DriveFinder::UseTrafficObserver(EngineTraffic *traffic)
{
    engine_->UseTrafficObserver(traffic);
}

qint64 DriveFinder::MsLeft() const
{
    qint64 us = 0;
    // Adds up the unanswered limit of each probe not yet done, then rounds up to whole
    // milliseconds: 12500 µs gives 13 ms.
    for (qsizetype i = done_; i < probes_.size(); ++i)
        us += DriveSearch::ProbeLimitUs(probes_[i].line, false);
    return (us + 999) / 1000;
}

void DriveFinder::SetLine(const SearchLine &line)
{
    // Consecutive probes on one line, address after address, leave the port as it is.
    if (lineSet_ == line)
        return;
    ApplyPortSetup(comm_, {comm_.CommName(), line.rtu, uint32_t(line.baud), line.parityIndex, line.stopBitIndex});
    ApplyPortTiming(state_, comm_, LineTiming::FrameGap::Recommended);
    // The engine's reply timeout becomes this line's probe wait.
    state_.replyTimeoutMs = DriveSearch::ProbeWaitMs(line);
    lineSet_ = line;
}

void DriveFinder::NextProbe()
{
    if (!running_)
        return;
    // Only real finds stop the search early; hints never do.
    const bool firstFound = stopAtFirst_ && std::any_of(finds_.begin(), finds_.end(), [](const SearchFind &f) { return !f.hint; });
    if (cancelled_ || firstFound || done_ >= probes_.size()) {
        Finish();
        return;
    }
    // The port is checked before each probe, so losing it ends the search with a reason.
    if (!comm_.PortOpen()) {
        problem_ = QStringLiteral("The port %1 was lost.").arg(comm_.CommName());
        Finish();
        return;
    }
    const SearchProbe &probe = probes_[done_];
    SetLine(probe.line);
    address_ = probe.address;
    // The byte count restarts for each probe, because RequestEnded uses it to judge only this
    // probe.
    bytesThisProbe_ = 0;
    // Queued with this finder as owner: its completion comes back through RequestEnded, and Finish
    // can withdraw it.
    state_.Queue(EngineState::Slot::ParamRead, StatusScan::StatusRequestBody(probe.address), this);
    wakeup_->WakeAt(wakeup_->Now());
}

void DriveFinder::RequestEnded(const RequestCompletion &completion)
{
    using Outcome = RequestCompletion::Outcome;
    // value() yields a default probe if done_ is past the end.
    const SearchProbe probe = probes_.value(done_);
    SearchFind find;
    find.address = probe.address;
    find.line = probe.line;
    switch (completion.outcome) {
    case Outcome::GoodReply: {
        // The reply is copied into a fixed-size, zero-filled buffer and cut at ReplyBufferSize,
        // the shape the decoder takes.
        std::array<uint8_t, EngineState::ReplyBufferSize> bytes{};
        std::copy_n(completion.reply.constData(), std::min<qsizetype>(completion.reply.size(), bytes.size()),
                    bytes.begin());
        const auto reading = StatusScan::DecodeStatusReply(bytes, QStringLiteral("."));
        // A reply that does not decode still counts as a drive found, shown as "answers".
        find.statusText = reading ? reading->machineStatus : QStringLiteral("answers");
        AddFind(find);
        break;
    }
    case Outcome::ExceptionReply:
        find.statusText = QStringLiteral("answers, but refuses the status read (exception %1)")
                              .arg(completion.exceptionCode);
        AddFind(find);
        break;
    case Outcome::LateReply:
        find.statusText = QStringLiteral("answers, but only %1 ms after the request").arg(completion.lateByMs);
        AddFind(find);
        break;
    case Outcome::BadReply:
    case Outcome::NoResponse:
        // Bytes that make no frame (the framing may drop them unseen) are a drive talking
        // at this baud rate with other settings.
        if ((completion.outcome == Outcome::BadReply || bytesThisProbe_ > 0)
            && !HasFindAt(probe.address, probe.line.baud)) {
            find.hint = true;
            find.statusText = DriveSearch::GarbledHint(probe.line);
            AddFind(find);
        }
        break;
    // The deferred step below sees problem_ set and finishes instead of probing on.
    case Outcome::PortLost: problem_ = completion.reason; break;
    case Outcome::BroadcastSent:
    case Outcome::NotSent: break;
    }
    // Every outcome advances done_, including port loss, so progress counts every probe that
    // ended.
    ++done_;
    if (Progress)
        Progress();
    // Not from inside the engine's dispatch: the next probe may change the line's settings.
    QTimer::singleShot(0, &tick_, [this] {
        if (!problem_.isEmpty())
            Finish();
        else
            NextProbe();
    });
}

bool DriveFinder::HasFindAt(int address, int baud) const
{
    return std::any_of(finds_.begin(), finds_.end(),
                       [&](const SearchFind &f) { return f.address == address && f.line.baud == baud; });
}

void DriveFinder::AddFind(const SearchFind &find)
{
    finds_.append(find);
    if (Found)
        Found(find);
}

void DriveFinder::Finish()
{
    // A guard makes repeated calls harmless, from the destructor or after an earlier end.
    if (!running_)
        return;
    running_ = false;
    tick_.stop();
    // Drops any request of this finder still queued in the engine.
    state_.Withdraw(this);
    comm_.OnReceiveData = savedReceive_;
    HandOnLogLine();
    ForgetLogLine();
    // Restores the settings captured in Start. lineSet_ is not cleared here, but Start resets it.
    ApplyPortSetup(comm_, {comm_.CommName(), portLine_.rtu, uint32_t(portLine_.baud), portLine_.parityIndex,
                               portLine_.stopBitIndex});
    if (Finished)
        Finished();
}

