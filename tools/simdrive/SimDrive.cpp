/*
 * Simulates one drive answering requests: handle takes the function byte and its data, dispatches
 * on the function code and returns either reply bytes or an exception code. Parameters sit in
 * m_parameters, keyed by register address, and writes are checked against their limits. Writes to
 * the command register set a run state that advance ramps over simulated seconds, and
 * statusRegisters derives frequency, voltage, current and bus voltage from that state. Clone
 * functions upload a snapshot of every non-reserved parameter in numbered packets, and they accept
 * downloaded packets in strict sequence after a header. Time passes only through calls to advance.
 */
#include "SimDrive.h"

#include "params/ParamRules.h"
#include "params/ParameterCode.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace simdrive {

namespace {

// Frequency that the acceleration and deceleration times refer to.
constexpr double rampReferenceHz = 50.0;

// Reads a big-endian word at byte offset `at`; bytes 01 0D give 0x010D. Callers check the length
// before calling.
uint16_t word(const QByteArray &bytes, int at)
{
    return uint16_t(uint8_t(bytes[at]) << 8 | uint8_t(bytes[at + 1]));
}

void appendWord(QByteArray &bytes, uint16_t value)
{
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xFF));
}

// Rounds to the nearest integer and clamps it, so -3.2 gives 0 and 70000.4 gives 65535.
uint16_t clampToWord(double value)
{
    return uint16_t(std::clamp(std::lround(value), 0L, 65535L));
}

QByteArray functionAnd(uint8_t function, const QByteArray &fields)
{
    return QByteArray(1, char(function)) + fields;
}

// Ceiling division, so a count just one above a multiple of cloneEntriesPerPacket needs one extra
// packet, and zero entries give zero packets.
int packetCount(size_t entries)
{
    return int((entries + cloneEntriesPerPacket - 1) / cloneEntriesPerPacket);
}

} // namespace

// After trimming, only four characters that start with F or f are accepted; the three after the F
// go to SplitCodeCharacters, and a failure there gives no register.
std::optional<uint16_t> registerOfCode(const QString &code)
{
    const QString c = code.trimmed();
    if (c.size() != 4 || !c.startsWith(u'F', Qt::CaseInsensitive))
        return std::nullopt;
    const std::optional<CodeCharacters> parts = SplitCodeCharacters(c.mid(1));
    return parts ? std::optional<uint16_t>(parts->registerAddress()) : std::nullopt;
}

// The high byte becomes the group in uppercase hex and the low byte becomes a two-digit decimal
// index, so 0x010D gives "F113".
QString codeOfRegister(uint16_t registerAddress)
{
    return QStringLiteral("F%1%2")
        .arg(QString::number(registerAddress >> 8, 16).toUpper())
        .arg(registerAddress & 0xFF, 2, 10, QChar('0'));
}

ParameterLimit parseLimit(const QString &text)
{
    ParameterLimit limit;
    const QString t = text.trimmed();
    if (t.isEmpty() || t == QLatin1String("--"))
        return limit;
    // Only the first four characters are parsed. A code that does not resolve to a register leaves
    // the limit as default-constructed rather than reading it as a number.
    if (t.startsWith('F', Qt::CaseInsensitive)) {
        // Only the code matters; tables may write it "F111" or with a suffix "F1..".
        if (const auto reg = registerOfCode(t.left(4))) {
            limit.kind = ParameterLimit::OtherParameter;
            limit.register_ = *reg;
        }
        return limit;
    }
    bool ok = false;
    // The comma is swapped for a dot under the C locale, so "2,5" reads as 2.5; text that is
    // neither a code nor a number leaves the limit as constructed.
    const double number = QLocale::c().toDouble(QString(t).replace(',', '.'), &ok);
    if (ok) {
        limit.kind = ParameterLimit::Number;
        limit.number = number;
    }
    return limit;
}

std::optional<uint16_t> scaleToRaw(const QString &text, int decimals)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed().replace(',', '.'), &ok);
    if (!ok)
        return std::nullopt;
    // Scales and rounds, so "12.34" with 2 decimals gives 1234; a negative value or one above
    // 65535 after scaling gives no value.
    const long long raw = std::llround(value * std::pow(10.0, decimals));
    if (raw < 0 || raw > 0xFFFF)
        return std::nullopt;
    return uint16_t(raw);
}

SimDrive::SimDrive(std::vector<SimParameter> parameters)
{
    setParameters(std::move(parameters));
}

SimDrive::Reply SimDrive::handle(const QByteArray &functionAndData)
{
    if (functionAndData.isEmpty())
        return ExceptionCode::IllegalFunction;
    const uint8_t function = uint8_t(functionAndData[0]);
    const QByteArray fields = functionAndData.mid(1);
    // Reads and writes receive only the data after the function byte, while the clone handlers
    // receive the whole request because they check fixed bytes in it and echo parts of it.
    switch (function) {
    case 0x03: return readRegisters(fields);
    case 0x06: return writeRegister(fields);
    case 0x0A: return cloneSwitch(functionAndData, true);
    case 0x0B: return cloneSwitch(functionAndData, false);
    case 0x52: return cloneUploadHeaderReply(functionAndData);
    case 0x62: return cloneUploadPacket(functionAndData);
    case 0x72: return cloneUploadEnd(functionAndData);
    case 0x54: return cloneDownloadHeader(functionAndData);
    case 0x64: return cloneDownloadPacket(functionAndData);
    default: return ExceptionCode::IllegalFunction;
    }
}

// --- Parameters

void SimDrive::setParameters(std::vector<SimParameter> parameters)
{
    m_parameters.clear();
    // Keyed by register address, so when two parameters share a register the later one in the list
    // replaces the earlier one.
    for (SimParameter &p : parameters)
        m_parameters[p.registerAddress] = std::move(p);
}

std::vector<SimParameter> SimDrive::parameters() const
{
    std::vector<SimParameter> list;
    list.reserve(m_parameters.size());
    for (const auto &[reg, p] : m_parameters)
        list.push_back(p);
    return list;
}

const SimParameter *SimDrive::parameter(uint16_t registerAddress) const
{
    const auto it = m_parameters.find(registerAddress);
    return it == m_parameters.end() ? nullptr : &it->second;
}

const SimParameter *SimDrive::parameter(const QString &code) const
{
    const auto reg = registerOfCode(code);
    return reg ? parameter(*reg) : nullptr;
}

bool SimDrive::setParameterRaw(uint16_t registerAddress, uint16_t raw)
{
    const auto it = m_parameters.find(registerAddress);
    if (it == m_parameters.end())
        return false;
    it->second.raw = raw;
    return true;
}

double SimDrive::parameterValue(const char *code, double fallback) const
{
    const SimParameter *p = parameter(QString::fromLatin1(code));
    if (!p || p->reserved)
        return fallback;
    // Converts raw to engineering units, so raw 500 with 1 decimal gives 50.0; a missing or
    // reserved parameter gives `fallback`.
    return p->raw / std::pow(10.0, p->decimals);
}

std::optional<uint16_t> SimDrive::limitRaw(const ParameterLimit &limit, int decimals) const
{
    switch (limit.kind) {
    case ParameterLimit::Number:
        // A number limit of 50 with 2 decimals becomes raw 5000.
        return clampToWord(limit.number * std::pow(10.0, decimals));
    case ParameterLimit::OtherParameter:
        if (const SimParameter *other = parameter(limit.register_); other && !other->reserved)
            return clampToWord(other->raw * std::pow(10.0, decimals - other->decimals));
        return std::nullopt;
    case ParameterLimit::None:
        break;
    }
    return std::nullopt;
}

std::optional<ExceptionCode> SimDrive::writeParameter(SimParameter &parameter, uint16_t raw)
{
    if (parameter.reserved || parameter.readOnly)
        return ExceptionCode::IllegalAddress;
    const auto low = limitRaw(parameter.min, parameter.decimals);
    const auto high = limitRaw(parameter.max, parameter.decimals);
    // Either bound may be absent, and the comparison is between unsigned raw words, so a value is
    // never below a bound of 0.
    if ((low && raw < *low) || (high && raw > *high))
        return ExceptionCode::IllegalValue;
    parameter.raw = raw;
    return std::nullopt;
}

SimDrive::Reply SimDrive::readRegisters(const QByteArray &fields)
{
    if (fields.size() != 4)
        return ExceptionCode::IllegalValue;
    const uint16_t start = word(fields, 0);
    const uint16_t count = word(fields, 2);
    // Counts from 1 to 125 are accepted; the byte count count*2 then fits in one byte.
    if (count < 1 || count > 125)
        return ExceptionCode::IllegalValue;
    // The status words are computed once, so every status register in one read comes from the same
    // state.
    const auto status = statusRegisters();
    QByteArray reply = functionAnd(0x03, QByteArray(1, char(count * 2)));
    // The loop counts in 32 bits so that a range ending past register 0xFFFF stops instead of
    // wrapping to 0.
    for (uint32_t reg = start; reg < uint32_t(start) + count; ++reg) {
        if (reg >= statusFirstRegister && reg < statusFirstRegister + statusRegisterCount) {
            appendWord(reply, status[reg - statusFirstRegister]);
        } else if (reg == commandRegister) {
            appendWord(reply, m_lastCommand);
        } else if (const SimParameter *p = parameter(uint16_t(reg))) {
            // A reserved parameter, and every parameter while the drive is in a fault
            // state, reads as FFFF: the master's sign for "may not be read".
            appendWord(reply, p->reserved || faulted() ? NotReadableWord : p->raw);
        } else {
            // Any register in the range that is not known fails the whole read, and nothing of the
            // partial reply is sent.
            return ExceptionCode::IllegalAddress;
        }
    }
    return reply;
}

SimDrive::Reply SimDrive::writeRegister(const QByteArray &fields)
{
    if (fields.size() != 4)
        return ExceptionCode::IllegalValue;
    const uint16_t reg = word(fields, 0);
    const uint16_t value = word(fields, 2);
    std::optional<ExceptionCode> refused;
    if (reg == commandRegister) {
        refused = executeCommand(value);
    } else if (const auto it = m_parameters.find(reg); it != m_parameters.end()) {
        refused = writeParameter(it->second, value);
    } else {
        refused = ExceptionCode::IllegalAddress; // unknown, or a status register
    }
    if (refused)
        return *refused;
    // On success the request data are echoed back unchanged under function 06.
    return functionAnd(0x06, fields);
}

// --- Status and commands

std::optional<ExceptionCode> SimDrive::executeCommand(uint16_t code)
{
    const auto run = [&](bool reverse, bool jog) -> std::optional<ExceptionCode> {
        if (faulted())
            return ExceptionCode::DeviceFailure;
        // An ignored jog still returns no refusal, so m_lastCommand takes the jog code.
        if (jog && m_running && !m_jogging)
            return std::nullopt; // a jog is ignored while the drive runs normally
        m_running = true;
        m_jogging = jog;
        m_wantReverse = reverse;
        // The direction of rotation changes here only at standstill; while the drive is turning,
        // advance ramps down to 0 Hz before it turns the other way.
        if (m_frequencyHz == 0)
            m_turningReverse = reverse;
        return std::nullopt;
    };
    const auto releaseJog = [&] {
        if (m_jogging)
            m_running = false; // ramps down by the jog deceleration time
    };

    std::optional<ExceptionCode> refused;
    switch (code) {
    case CommandForwardStart: refused = run(false, false); break;
    case CommandReverseStart: refused = run(true, false); break;
    // Start keeps the direction last asked for.
    case CommandStart: refused = run(m_wantReverse, false); break;
    case CommandForwardJog: refused = run(false, true); break;
    case CommandReverseJog: refused = run(true, true); break;
    case CommandForwardJogRelease:
    // A release stops the drive only when it is jogging, so releasing during a normal run does
    // nothing.
    case CommandReverseJogRelease: releaseJog(); break;
    case CommandDecelerateStop:
        m_running = false;
        m_jogging = false;
        break;
    // A free stop drops the frequency to 0 at once, while a decelerating stop leaves advance to
    // ramp it down.
    case CommandFreeStop:
        m_running = false;
        m_jogging = false;
        m_frequencyHz = 0;
        break;
    // A reset clears only a fault, and it is accepted without effect otherwise.
    case CommandReset:
        if (faulted()) {
            m_faultCode = 0;
            m_frequencyHz = 0;
        }
        break;
    default:
        return ExceptionCode::IllegalValue;
    }
    // m_lastCommand changes only on an accepted command, and reads of the command register return
    // it.
    if (!refused)
        m_lastCommand = code;
    return refused;
}

double SimDrive::wantedFrequencyHz() const
{
    if (!m_running)
        return 0;
    // Jogging aims at F124 (5 Hz when it is missing) and a normal run aims at F113 (50 Hz when it
    // is missing).
    return m_jogging ? parameterValue("F124", 5.0) : parameterValue("F113", 50.0);
}

void SimDrive::advance(double seconds)
{
    if (faulted()) {
        m_frequencyHz = 0;
        return;
    }
    // Two phases at most: a reversal first ramps down to 0 Hz, then up the other way.
    for (int phase = 0; phase < 2 && seconds > 0; ++phase) {
        // m_frequencyHz holds only the magnitude, while m_turningReverse holds the actual
        // direction and m_wantReverse the requested one.
        const bool reversing = m_running && m_wantReverse != m_turningReverse;
        const double target = reversing ? 0 : wantedFrequencyHz();
        const double rampSeconds = m_frequencyHz < target
            ? parameterValue(m_jogging ? "F125" : "F114", 10.0)
            : parameterValue(m_jogging ? "F126" : "F115", 10.0);
        // The ramp time is the time for 50 Hz, so an F114 of 10 s gives 5 Hz/s. A ramp time of 0
        // gives an infinite rate, and the target is then reached at once.
        const double rate = rampSeconds > 0 ? rampReferenceHz / rampSeconds : INFINITY;
        const double distance = std::abs(target - m_frequencyHz);
        const double needed = distance / rate;
        m_rampingUp = m_frequencyHz < target && needed > seconds;
        // Starting at 0 Hz towards 50 Hz at 5 Hz/s for 4 s: 10 s would be needed, so the frequency
        // ends at 20 Hz and m_rampingUp is set.
        if (needed > seconds) {
            m_frequencyHz += (target > m_frequencyHz ? 1 : -1) * rate * seconds;
            seconds = 0;
        } else {
            m_frequencyHz = target;
            seconds -= needed;
        }
        // Reaching 0 Hz is where a reversal takes effect, and a stopped jog ends.
        if (m_frequencyHz == 0) {
            m_turningReverse = m_wantReverse;
            if (!m_running)
                m_jogging = false;
        }
        // For a reversal from 20 Hz at 5 Hz/s given 6 s, the first phase uses 4 s to reach 0 Hz
        // and the second ramps the other way for 2 s to 10 Hz.
        if (!reversing)
            break;
    }
}

void SimDrive::injectFault(uint8_t statusCode)
{
    // Codes below StatusUnpredictableFault are raised to it. The drive then stands still at once,
    // with no ramp.
    m_faultCode = std::max<uint8_t>(statusCode, StatusUnpredictableFault);
    m_running = false;
    m_jogging = false;
    m_rampingUp = false;
    m_frequencyHz = 0;
}

uint8_t SimDrive::statusCode() const
{
    if (faulted())
        return m_faultCode;
    // A drive that was told to stop still reports its direction while it coasts down.
    if (m_running || m_frequencyHz > 0)
        return m_turningReverse ? StatusReverse : StatusForward;
    return StatusStop;
}

double SimDrive::ratedCurrentA() const
{
    if (const double nameplate = parameterValue("F102", 0); nameplate > 0)
        return nameplate;
    // Else from rated power (kW) and voltage, at a power factor of 0.85 and an
    // efficiency of 0.9.
    const double powerKw = parameterValue("F103", 7.5);
    const double volts = parameterValue("F104", 380);
    // Worked value: 7.5 kW at 380 V gives 7500 / (1.732 × 380 × 0.765), about 14.9 A.
    return volts > 0 ? powerKw * 1000 / (std::sqrt(3.0) * volts * 0.85 * 0.9) : 0;
}

std::array<uint16_t, statusRegisterCount> SimDrive::statusRegisters() const
{
    const double ratedVolts = parameterValue("F104", 380);
    const double load = std::min(m_frequencyHz / rampReferenceHz, 1.0);
    const bool turning = m_frequencyHz > 0;
    // Volts per hertz up to the rated voltage; no-load current plus a share that grows
    // with the speed, and an extra quarter of the rated current while accelerating.
    const double volts = turning ? ratedVolts * load : 0;
    const double amps = turning ? ratedCurrentA() * (0.35 + 0.45 * load + (m_rampingUp ? 0.25 : 0)) : 0;
    // At 25 Hz and 380 V the load is 0.5, giving 190 V, 0.575 of the rated current, and a bus
    // voltage of 537.4 − 4, about 533 V.
    const double busVolts = ratedVolts * std::sqrt(2.0) - (turning ? 8 * load : 0);
    // The words in order are frequency × 100, volts, amps × 100, poleCount in the high byte, bus
    // volts, and speedScale in the high byte with the status code in the low byte.
    return {
        clampToWord(m_frequencyHz * 100),
        clampToWord(volts),
        clampToWord(amps * 100),
        uint16_t(poleCount << 8),
        clampToWord(busVolts),
        uint16_t(speedScale << 8 | statusCode()),
    };
}

// --- Clone module

std::vector<CloneEntry> SimDrive::cloneUploadEntries() const
{
    std::vector<CloneEntry> entries;
    for (const auto &[reg, p] : m_parameters) {
        if (!p.reserved)
            entries.push_back({uint8_t(reg >> 8), uint8_t(reg & 0xFF), p.raw});
    }
    return entries;
}

CloneHeader SimDrive::cloneUploadHeader() const
{
    // Power goes out × 100, so 7.5 becomes 750; a missing parameter gives 0.
    return {
        uint16_t(packetCount(cloneUploadEntries().size())),
        clampToWord(parameterValue("F639", 0)),
        clampToWord(parameterValue("F104", 0)),
        clampToWord(parameterValue("F103", 0) * 100),
    };
}

SimDrive::Reply SimDrive::cloneSwitch(const QByteArray &request, bool enable)
{
    // The request must be exactly the function byte followed by word 0F00, and it is echoed back
    // whole.
    if (request.size() != 3 || word(request, 1) != 0x0F00)
        return ExceptionCode::IllegalValue;
    m_cloneEnabled = enable;
    return request;
}

SimDrive::Reply SimDrive::cloneUploadHeaderReply(const QByteArray &request)
{
    if (request.size() != 5)
        return ExceptionCode::IllegalValue;
    if (word(request, 1) != 0x2300)
        return ExceptionCode::IllegalAddress;
    if (request[3] != 0 || request[4] != 0x0A)
        return ExceptionCode::IllegalValue;
    // The snapshot is taken here so that the packets that follow carry the values as they stood at
    // the header, even if parameters change in between.
    m_uploadSnapshot = cloneUploadEntries();
    const CloneHeader header = cloneUploadHeader();
    // After the 4 leading bytes come 20 data bytes (14H): four header words and 12 zeros.
    QByteArray reply = QByteArray::fromHex("52230014");
    appendWord(reply, header.packageCount);
    appendWord(reply, header.copyCode);
    appendWord(reply, header.voltage);
    appendWord(reply, header.power);
    reply.append(12, '\0');
    return reply;
}

SimDrive::Reply SimDrive::cloneUploadPacket(const QByteArray &request)
{
    if (request.size() != 5)
        return ExceptionCode::IllegalValue;
    if (word(request, 1) != 0x2310)
        return ExceptionCode::IllegalAddress;
    const int packet = word(request, 3);
    if (m_uploadSnapshot.empty())
        m_uploadSnapshot = cloneUploadEntries(); // packets asked for without a header
    // The master asks for packet 1 even when the header announced none; it gets an
    // empty packet then.
    const int packets = std::max(packetCount(m_uploadSnapshot.size()), 1);
    // The packet number starts at 1; any packet up to the snapshot's count may be asked for, in
    // any order.
    if (packet < 1 || packet > packets)
        return ExceptionCode::IllegalValue;
    const size_t first = size_t(packet - 1) * cloneEntriesPerPacket;
    const size_t last = std::min(first + cloneEntriesPerPacket, m_uploadSnapshot.size());
    QByteArray reply = QByteArray::fromHex("622310");
    // The byte count is 4 per entry plus 1 for the packet number, which is sent in a single byte.
    reply.append(char(4 * (last - first) + 1));
    reply.append(char(packet));
    for (size_t i = first; i < last; ++i) {
        const CloneEntry &e = m_uploadSnapshot[i];
        reply.append(char(e.group));
        reply.append(char(e.index));
        appendWord(reply, e.value);
    }
    return reply;
}

SimDrive::Reply SimDrive::cloneUploadEnd(const QByteArray &request)
{
    if (request.size() != 5)
        return ExceptionCode::IllegalValue;
    if (word(request, 1) != 0x2350)
        return ExceptionCode::IllegalAddress;
    // Clearing the snapshot makes the next upload, or the next packet asked for without a header,
    // take fresh values.
    m_uploadSnapshot.clear();
    return request;
}

SimDrive::Reply SimDrive::cloneDownloadHeader(const QByteArray &request)
{
    // 54, register 2400, byte count 14H, then 20 data bytes: four words and 12 zeros.
    if (request.size() < 4)
        return ExceptionCode::IllegalValue;
    if (word(request, 1) != 0x2400)
        return ExceptionCode::IllegalAddress;
    if (uint8_t(request[3]) != 0x14 || request.size() != 4 + 0x14)
        return ExceptionCode::IllegalValue;
    // A new header drops any download in progress, so the packet count and the applied and skipped
    // counters start again from zero.
    m_download = CloneDownload{};
    m_download.header = CloneHeader{word(request, 4), word(request, 6), word(request, 8), word(request, 10)};
    return request.left(4);
}

SimDrive::Reply SimDrive::cloneDownloadPacket(const QByteArray &request)
{
    // 64, register 2410, LL = 4 x entries + 1, packet number, entries.
    if (request.size() < 5)
        return ExceptionCode::IllegalValue;
    if (word(request, 1) != 0x2410)
        return ExceptionCode::IllegalAddress;
    const int byteCount = uint8_t(request[3]);
    const int packet = uint8_t(request[4]);
    // A byte count of 9 gives 2 entries and a request of 13 bytes; a byte count that is not 4n+1
    // is refused.
    const int entryCount = (byteCount - 1) / 4;
    if (byteCount < 1 || (byteCount - 1) % 4 != 0 || entryCount > cloneEntriesPerPacket
        || request.size() != 4 + byteCount)
        return ExceptionCode::IllegalValue;
    // Packets come one after the other, after a header that announced them.
    if (!m_download.header || packet != m_download.packetsReceived + 1
        || packet > m_download.header->packageCount)
        return ExceptionCode::IllegalValue;

    std::vector<CloneEntry> entries;
    for (int i = 0; i < entryCount; ++i) {
        const int at = 5 + 4 * i;
        entries.push_back({uint8_t(request[at]), uint8_t(request[at + 1]), word(request, at + 2)});
    }
    // A value outside its limits refuses the whole packet, so that a transfer that
    // stops leaves no half-written packet behind.
    for (const CloneEntry &e : entries) {
        const SimParameter *p = parameter(uint16_t(e.group << 8 | e.index));
        if (!p || p->reserved || p->readOnly)
            continue;
        // Only numeric limits are checked here; a limit that refers to another parameter counts as
        // no bound in a download.
        const ParameterLimit numericMin = p->min.kind == ParameterLimit::Number ? p->min : ParameterLimit{};
        const ParameterLimit numericMax = p->max.kind == ParameterLimit::Number ? p->max : ParameterLimit{};
        const auto low = limitRaw(numericMin, p->decimals);
        const auto high = limitRaw(numericMax, p->decimals);
        if ((low && e.value < *low) || (high && e.value > *high))
            return ExceptionCode::IllegalValue;
    }
    // The apply pass runs only after every entry has passed its check. Unknown, reserved and
    // read-only entries are counted as skipped, and every entry is recorded in m_download.entries
    // either way.
    for (const CloneEntry &e : entries) {
        auto it = m_parameters.find(uint16_t(e.group << 8 | e.index));
        if (it == m_parameters.end() || it->second.reserved || it->second.readOnly) {
            ++m_download.entriesSkipped;
        } else {
            it->second.raw = e.value;
            ++m_download.entriesApplied;
        }
        m_download.entries.push_back(e);
    }
    m_download.packetsReceived = packet;
    QByteArray answer = request.left(5);
    // The answer echoes the first five bytes, with the function byte replaced by C4 when
    // m_downloadAnsweredWithC4 is set.
    if (m_downloadAnsweredWithC4)
        answer[0] = char(0xC4);
    return answer;
}

} // namespace simdrive
