/*
 * Serves a SimDriveBus over a serial device or a newly created pseudo-terminal, on a thread of its
 * own. A start method configures the descriptor, then startServing launches serve(), which polls
 * the line and a stop event, assembles requests and calls answer() for each one in turn. answer()
 * passes the request to the bus and can imitate line trouble: a master whose baud, parity or stop
 * bits differ from the drive's settings, and dropped, late or doubled replies. It then writes the
 * reply paced at the line rate. stop() signals the event, joins the thread and closes every
 * descriptor.
 */
#include "SimDriveLine.h"

#include "modbus/FrameCodec.h"

#include <QStringList>

#include <algorithm>
#include <vector>
#include <utility>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace simdrive {

namespace {

// Formats errno, so it must run right after the failing call, before any other call can change
// errno.
QString systemError(const QString &what)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

// Callers may pass a null pointer when they want no message.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

speed_t speedOf(int baud)
{
    // Any rate not listed, 9600 included, falls back to B9600.
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
    }
}

// Characters a frame of `bytes` protocol bytes takes on the wire.
int wireCharacters(LineMode mode, int bytes)
{
    // ASCII is ':', two hex digits per byte, two for the LRC, then CR LF. RTU is the bytes plus a
    // two-byte CRC. A 6-byte request is 17 ASCII or 8 RTU characters.
    return mode == LineMode::Ascii ? 2 * bytes + 5 : bytes + 2;
}

// The slave side of a Unix 98 pseudo-terminal (/dev/pts/N), or of an old BSD-style one.
bool isPseudoTerminal(int fd)
{
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    const unsigned int deviceMajor = major(info.st_rdev);
    return (deviceMajor >= 136 && deviceMajor <= 143) || deviceMajor == 3;
}

int baudOf(speed_t speed)
{
    // Returns 0 for a rate not in this table, which callers treat as unknown.
    static const std::pair<speed_t, int> rates[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},
                                                    {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
                                                    {B57600, 57600},   {B115200, 115200}, {B230400, 230400},
                                                    {B460800, 460800}, {B921600, 921600}};
    for (const auto &[code, rate] : rates)
        if (code == speed)
            return rate;
    return 0;
}

bool parityBit(uint8_t value, int dataBits, char parity)
{
    // Returns the bit that makes the total count of ones odd for 'O', or even for any other
    // letter: 0x03 with 'E' has two ones and gives 0.
    int ones = 0;
    for (int bit = 0; bit < dataBits; ++bit)
        ones += (value >> bit) & 1;
    return parity == 'O' ? ones % 2 == 0 : ones % 2 == 1;
}

// What a receiver with `inParity` and `inStopBits` makes of characters sent with
// `outParity` and `outStopBits` at the same rate: it finds each start bit, takes its data
// bits, and delivers a character whose parity or stop bits it finds wrong as 0.
QByteArray heardAs(const QByteArray &bytes, int dataBits, char outParity, int outStopBits, char inParity, int inStopBits)
{
    // Lays out the sender's bit stream: a start bit of 0, data bits from the lowest, an optional
    // parity bit, then the stop bits as 1s.
    std::vector<bool> bits;
    for (const char c : bytes) {
        const auto value = uint8_t(c);
        bits.push_back(false);
        for (int bit = 0; bit < dataBits; ++bit)
            bits.push_back((value >> bit) & 1);
        if (outParity != 'N')
            bits.push_back(parityBit(value, dataBits, outParity));
        bits.insert(bits.end(), size_t(outStopBits), true);
    }
    // Reading past the end yields an idle line (1), so a receiver that expects more bits than were
    // sent sees the missing ones as high.
    const auto at = [&bits](size_t i) { return i < bits.size() ? bool(bits[i]) : true; };
    QByteArray heard;
    // Idle 1s are skipped until a start bit. Each character then consumes exactly the receiver's
    // bit count, so a framing mismatch can shift where the following characters begin.
    for (size_t i = 0; i < bits.size();) {
        if (at(i)) {
            ++i;
            continue;
        }
        uint8_t value = 0;
        size_t next = i + 1;
        for (int bit = 0; bit < dataBits; ++bit, ++next)
            value |= uint8_t(at(next) ? 1 : 0) << bit;
        bool error = false;
        // Example: sent 8E1 and received as 8N1, the parity bit is read as the stop bit. 0x03
        // (parity 0) arrives as 0 while 0x01 (parity 1) arrives intact, and the real stop bit then
        // counts as idle.
        if (inParity != 'N')
            error = at(next++) != parityBit(value, dataBits, inParity);
        for (int stop = 0; stop < inStopBits; ++stop)
            error = !at(next++) || error;
        heard.append(char(error ? 0 : value));
        i = next;
    }
    return heard;
}

} // namespace

SimDriveLine::SimDriveLine(SimDriveBus bus, Options options)
    : m_bus(std::move(bus), options.realTime)
    , m_options(std::move(options))
{
}

SimDriveLine::~SimDriveLine()
{
    // Joins the serving thread before the members it uses are destroyed.
    stop();
}

bool SimDriveLine::startOnPseudoTerminal(QString *error)
{
    if (isRunning()) {
        setError(error, QStringLiteral("The simulated line is already running on %1").arg(m_ttyPath));
        return false;
    }
    int master = -1;
    int slave = -1;
    // The external master opens the slave side's path; this process serves on the master side.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        setError(error, systemError(QStringLiteral("Cannot create a pseudo-terminal")));
        return false;
    }
    // Raw from the start: an echoing slave would hand every reply back as a request.
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    // Close-on-exec keeps child processes from inheriting either end.
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    m_ttyPath = QString::fromLocal8Bit(ttyname(slave));
    // The slave end stays open while the line runs. A descriptor of 0 or more also marks the line
    // as a pseudo-terminal for lineMismatch and requestTime.
    m_ptySlaveFd = slave;
    // startServing has already closed the master end on failure, so only the slave end is left to
    // close.
    if (!startServing(master, error)) {
        ::close(m_ptySlaveFd);
        m_ptySlaveFd = -1;
        return false;
    }
    return true;
}

bool SimDriveLine::startOnDevice(const QString &path, QString *error)
{
    if (isRunning()) {
        setError(error, QStringLiteral("The simulated line is already running on %1").arg(m_ttyPath));
        return false;
    }
    // O_NOCTTY keeps the device from becoming this process's controlling terminal.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, systemError(QStringLiteral("Cannot open %1").arg(path)));
        return false;
    }
    termios tio{};
    // tcgetattr fails on a file that is not a terminal, which serves here as the serial-device
    // check.
    if (tcgetattr(fd, &tio) != 0) {
        setError(error, systemError(QStringLiteral("%1 is not a serial device").arg(path)));
        ::close(fd);
        return false;
    }
    // ASCII on a real port uses 7 data bits with even parity, since PARODD is cleared below. A
    // pseudo-terminal gets 8 bits, no parity, and a notice instead.
    const bool sevenBits = m_options.mode == LineMode::Ascii && !isPseudoTerminal(fd);
    m_notice.clear();
    if (m_options.mode == LineMode::Ascii && !sevenBits)
        m_notice = QStringLiteral("%1 is a pseudo-terminal, which has no 7-bit framing: ASCII is served with 8 data "
                                  "bits and no parity.")
                       .arg(path);
    cfmakeraw(&tio);
    // Clears size, parity, stop-bit and hardware flow flags so that only the framing chosen here
    // remains, with a single stop bit in every case. CLOCAL ignores the modem lines and CREAD
    // enables the receiver.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | (sevenBits ? (CS7 | PARENB) : CS8);
    cfsetispeed(&tio, speedOf(m_options.baud));
    cfsetospeed(&tio, speedOf(m_options.baud));
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        setError(error, systemError(QStringLiteral("Cannot configure %1").arg(path)));
        ::close(fd);
        return false;
    }
    m_ttyPath = path;
    return startServing(fd, error);
}

bool SimDriveLine::startServing(int fd, QString *error)
{
    // Non-blocking, so a read after poll and the writes in writeAll return EAGAIN instead of
    // stalling the thread.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // This event wakes serve and every wait when stop writes to it.
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
        setError(error, systemError(QStringLiteral("Cannot create the line's stop event")));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    // The thread starts only after both m_fd and m_stopFd are valid.
    m_thread = std::thread([this] { serve(); });
    return true;
}

void SimDriveLine::stop()
{
    if (m_thread.joinable()) {
        // Writing 1 makes the eventfd readable, which ends serve's poll and any waitForStop
        // running inside answer.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
        m_thread.join();
    }
    // Resetting to -1 keeps a second stop, including the destructor's call after an explicit stop,
    // from closing a stale descriptor.
    for (int *fd : {&m_fd, &m_ptySlaveFd, &m_stopFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void SimDriveLine::serve()
{
    RequestAssembler assembler(m_options.mode, rtuSilentGap(m_options.baud));
    char buffer[512];
    while (true) {
        int timeoutMs = -1;
        // While a partial frame waits for its silence deadline, poll wakes when the deadline
        // passes, rounded up to whole milliseconds and never negative. Otherwise poll blocks until
        // data or the stop event arrives.
        if (const auto deadline = assembler.silenceDeadline()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            timeoutMs = int(std::max<long long>(left.count(), 0));
        }
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        // An interrupted poll simply loops. Any other poll error ends the thread silently.
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            return;
        // The stop event takes precedence over data that is waiting to be read.
        if (fds[1].revents)
            return;

        std::vector<QByteArray> requests;
        // A hangup or error without data counts as a broken line, as does a read that returns 0 or
        // fails with anything other than EAGAIN or EINTR.
        bool lineBroken = (fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN);
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0)
                requests = assembler.feed(QByteArray(buffer, int(n)), Clock::now());
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                lineBroken = true;
        }
        // The device went away or nobody holds the other end: wait instead of spinning.
        if (lineBroken && waitForStop(std::chrono::milliseconds(100)))
            return;
        // Frames closed by the passing silence are appended after the fed ones, which keeps
        // arrival order.
        for (QByteArray &late : assembler.silence(Clock::now()))
            requests.push_back(std::move(late));

        // The assembler's count is cumulative, so one trace line covers every frame rejected since
        // the previous check.
        const int rejected = assembler.rejectedFrames();
        if (rejected != m_framesRejected.load()) {
            m_framesRejected = rejected;
            if (m_options.trace)
                m_options.trace(QStringLiteral("dropped a frame with a wrong checksum or shape"));
        }
        // Requests are answered one after another on this thread, so the line is not read again
        // until the reply, with all its delays, has gone out.
        for (const QByteArray &request : requests)
            answer(request);
    }
}

void SimDriveLine::answer(const QByteArray &request)
{
    // A request counts as handled even when no reply is due.
    const std::optional<QByteArray> reply = m_bus.handleRequest(request);
    ++m_requestsHandled;
    trace("rx", frameReply(m_options.mode, request),
          reply ? QString() : QStringLiteral("(no reply: broadcast or no drive at this address)"));
    if (!reply)
        return;
    bool heard = true;
    int masterStopBits = 1;
    char masterParity = 'N';
    // The defaults stand whenever lineMismatch returns early: heard, one stop bit, no parity.
    const QString mismatch = lineMismatch(&heard, &masterStopBits, &masterParity);
    // A baud mismatch means the master hears nothing, so the reply is not written at all.
    if (!heard) {
        trace("tx", QByteArray(), QStringLiteral("(not heard: %1)").arg(mismatch));
        return;
    }
    QByteArray wire = frameReply(m_options.mode, *reply);
    if (!mismatch.isEmpty()) {
        const Options::DriveSettings &own = m_options.settings;
        // The framed reply is re-read bit by bit. It is sent with the drive's parity and stop
        // bits, or the master's where the drive sets none, and received with the master's. Data
        // bits are 8 for RTU and 7 for ASCII.
        wire = heardAs(wire, m_options.mode == LineMode::Rtu ? 8 : 7, own.parity.value_or(masterParity),
                       own.stopBits.value_or(masterStopBits), masterParity, masterStopBits);
        trace("tx", wire, QStringLiteral("(garbled: %1)").arg(mismatch));
    }
    // Only replies that pass the baud check are numbered. With dropEvery 3, the 3rd, 6th and 9th
    // are dropped; an interval of 0 or less never matches.
    const int number = ++m_replyNumber;
    const auto hits = [number](int every) { return every > 0 && number % every == 0; };
    if (hits(m_options.dropEvery)) {
        trace("tx", wire, QStringLiteral("(dropped: every %1. reply is not sent)").arg(m_options.dropEvery));
        return;
    }
    const bool late = m_options.late.count() > 0 && hits(m_options.lateEvery);
    // A pseudo-terminal hands the request over at once; on the line it would only now be whole.
    if (waitForStop(requestTime(wireCharacters(m_options.mode, int(request.size()))) + m_options.turnaround
                    + (late ? m_options.late : std::chrono::microseconds(0))))
        return;
    ++m_repliesSent;
    // Counts both the request's and the reply's characters for this exchange.
    m_answeredCharacters += wireCharacters(m_options.mode, int(request.size())) + wire.size();
    if (!writePaced(wire)) {
        trace("tx", wire, QStringLiteral("(not delivered: nobody reads the line)"));
        return;
    }
    // Garbled replies were already traced above, so they are not traced twice.
    if (mismatch.isEmpty())
        trace("tx", wire, late ? QStringLiteral("(late)") : QString());
    // The second copy shares the reply's number, so it is sent on every twiceEvery-th reply after
    // the twice delay.
    if (m_options.twice.count() >= 0 && hits(m_options.twiceEvery)) {
        if (waitForStop(m_options.twice) || !writePaced(wire))
            return;
        trace("tx", wire, QStringLiteral("(second copy)"));
    }
}

QString SimDriveLine::lineMismatch(bool *heard, int *masterStopBits, char *masterParity) const
{
    const Options::DriveSettings &own = m_options.settings;
    termios tio{};
    // Runs only on a pseudo-terminal whose drive settings fix at least one of baud, parity or stop
    // bits. tcgetattr on m_fd then reports the termios that the program on the tty path applied.
    if (m_ptySlaveFd < 0 || (!own.baud && !own.parity && !own.stopBits) || tcgetattr(m_fd, &tio) != 0)
        return QString();
    const int masterBaud = baudOf(cfgetospeed(&tio));
    *masterStopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    // No parity and even parity look alike here (see DriveSettings).
    const char ownParity = own.parity.value_or('N');
    *masterParity = (tio.c_cflag & PARODD) ? 'O' : (tio.c_cflag & PARENB) ? 'E' : ownParity == 'O' ? 'N' : ownParity;
    // A baud mismatch is reported first and alone, because nothing else would be heard.
    if (own.baud && *own.baud != masterBaud) {
        *heard = false;
        return QStringLiteral("the master is at %1 baud, the drive at %2").arg(masterBaud).arg(*own.baud);
    }
    QStringList differences;
    if (own.parity && *own.parity != *masterParity)
        differences << QStringLiteral("parity %1, the drive's %2").arg(QChar::fromLatin1(*masterParity), QChar::fromLatin1(*own.parity));
    if (own.stopBits && *own.stopBits != *masterStopBits)
        differences << QStringLiteral("%1 stop bits, the drive's %2").arg(*masterStopBits).arg(*own.stopBits);
    return differences.isEmpty() ? QString() : QStringLiteral("the master has ") + differences.join(QStringLiteral(", "));
}

// The time the request took on the line. A paced line knows its rate; on an unpaced
// pseudo-terminal the master's own settings tell it, so that the reply never begins
// before the master has finished sending, as on a real line.
std::chrono::microseconds SimDriveLine::requestTime(int characters) const
{
    // A paced line or a real device uses the configured rate. Only an unpaced pseudo-terminal
    // reads the rate and framing from the master's termios, and returns 0 when they are unknown.
    if (m_options.baud > 0 || m_ptySlaveFd < 0)
        return characterTime(characters);
    termios tio{};
    if (tcgetattr(m_fd, &tio) != 0)
        return std::chrono::microseconds(0);
    const int baud = baudOf(cfgetospeed(&tio));
    if (baud == 0)
        return std::chrono::microseconds(0);
    const int dataBits = (tio.c_cflag & CSIZE) == CS7 ? 7 : (tio.c_cflag & CSIZE) == CS6 ? 6 : 8;
    // Counts start, data, parity and stop bits, never fewer than 10. At 9600 baud with 8E1 that is
    // 11 bits, so 8 characters take 88,000,000 / 9600 rounded up = 9167 µs.
    const int bits = std::max(10, 1 + dataBits + ((tio.c_cflag & PARENB) ? 1 : 0) + ((tio.c_cflag & CSTOPB) ? 2 : 1));
    return std::chrono::microseconds((qint64(characters) * bits * 1000000 + baud - 1) / baud);
}

std::chrono::microseconds SimDriveLine::characterTime(int characters) const
{
    // A baud of 0 or less means an unpaced line, which adds no delay.
    if (m_options.baud <= 0)
        return std::chrono::microseconds(0);
    // The result is truncated: at 10 bits per character and 9600 baud, one character takes 1041
    // µs.
    return std::chrono::microseconds(characters * qint64(m_options.bitsPerCharacter) * 1000000 / m_options.baud);
}

bool SimDriveLine::waitForStop(std::chrono::microseconds duration)
{
    return waitForStopUntil(Clock::now() + duration);
}

bool SimDriveLine::waitForStopUntil(Clock::time_point until)
{
    // Returns true as soon as the stop event is readable and false once the deadline has passed. A
    // timeout or interrupted ppoll recomputes the remaining time and waits again.
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
        if (left.count() <= 0)
            return false;
        const timespec wait{time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
        pollfd fd{m_stopFd, POLLIN, 0};
        if (::ppoll(&fd, 1, &wait, nullptr) > 0)
            return true;
    }
}

// Each character is handed over when its last bit would have come in over the line.
bool SimDriveLine::writePaced(const QByteArray &bytes)
{
    if (m_options.baud <= 0)
        return writeAll(bytes);
    // Timing is measured from a single start, so each wait targets the end of the next character
    // and oversleeping is made up. If 3.4 character times have passed after sending one character,
    // the clamp gives 3 and two characters go out together.
    const Clock::time_point start = Clock::now();
    for (qsizetype sent = 0; sent < bytes.size();) {
        if (waitForStopUntil(start + characterTime(int(sent) + 1)))
            return false;
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        const qsizetype due = std::clamp<qsizetype>(elapsed / characterTime(1), sent + 1, bytes.size());
        if (!writeAll(bytes.mid(sent, due - sent)))
            return false;
        sent = due;
    }
    return true;
}

bool SimDriveLine::writeAll(const QByteArray &bytes)
{
    qsizetype done = 0;
    // A partial write continues from where it stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // The other side does not read: give it a second, then drop the reply.
        pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_stopFd, POLLIN, 0}};
        // One second without the line becoming writable, a poll error, or the stop event gives up
        // and reports the reply as undelivered.
        if (::poll(fds, 2, 1000) <= 0 || fds[1].revents)
            return false;
    }
    return true;
}

void SimDriveLine::trace(const char *direction, const QByteArray &wireBytes, const QString &note)
{
    if (!m_options.trace)
        return;
    QString text;
    // ASCII frames are shown as text with visible line endings, and RTU frames as upper-case hex
    // bytes separated by spaces.
    if (m_options.mode == LineMode::Ascii)
        text = QString::fromLatin1(wireBytes).replace("\r", "<CR>").replace("\n", "<LF>");
    else
        text = QString::fromLatin1(wireBytes.toHex(' ').toUpper());
    QString line = QStringLiteral("%1 %2").arg(QLatin1String(direction), text);
    if (!note.isEmpty())
        line += QLatin1Char(' ') + note;
    m_options.trace(line);
}

} // namespace simdrive
