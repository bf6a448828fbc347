// kvt monitor on a pseudo-terminal, played a conversation that kvt's own engine held with
// the simulated drive: status read, parameter reads and a write, run and stop commands (one
// broadcast), a refused write and a clone upload, recorded by a relay between the two. The
// conversation is played again with noise, a cut frame, a reply that never comes, a damaged
// reply and (in ASCII) frames without gaps; the monitor's list must match it frame by frame,
// its capture must decode to the same frames again and in tshark, and it must never send a
// byte.

#include "KvtProcess.h"
#include "SimDriveLine.h"
#include "modbus/ModbusFraming.h"
#include "support/PtyPair.h"
#include "support/ShippedDriveParameters.h"
#include "support/TempDataFolder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <termios.h>
#include <thread>

namespace {
using ModbusFraming::Framing;
using Clock = std::chrono::steady_clock;

// Passes the line both ways between a master's pseudo-terminal (its far end, `masterFd`) and
// the drive's line at `drivePath`, and keeps what went which way, with when it came.
class LineRelay
{
public:
    struct Piece
    {
        bool fromMaster = false;
        Clock::time_point at;
        QByteArray bytes;
    };

    LineRelay(int masterFd, const QString &drivePath) : m_masterFd(masterFd)
    {
        m_driveFd = open(drivePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (m_driveFd < 0 || tcgetattr(m_driveFd, &tio) != 0)
            return;
        cfmakeraw(&tio);
        cfsetspeed(&tio, B115200);
        tcsetattr(m_driveFd, TCSANOW, &tio);
        m_thread = std::thread([this] { Run(); });
    }
    ~LineRelay()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_driveFd >= 0)
            close(m_driveFd);
    }
    bool running() const { return m_thread.joinable(); }

    // What came since the last call.
    QList<Piece> Take()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_pieces, {});
    }

private:
    void Run()
    {
        pollfd ends[2] = {{m_masterFd, POLLIN, 0}, {m_driveFd, POLLIN, 0}};
        char buffer[4096];
        while (!m_stop) {
            if (poll(ends, 2, 10) <= 0)
                continue;
            for (int side = 0; side < 2; ++side) {
                if (!(ends[side].revents & POLLIN))
                    continue;
                const ssize_t got = read(ends[side].fd, buffer, sizeof buffer);
                if (got <= 0)
                    continue;
                const Clock::time_point at = Clock::now();
                for (ssize_t done = 0; done < got;) {
                    const ssize_t n = write(ends[1 - side].fd, buffer + done, size_t(got - done));
                    if (n <= 0)
                        break;
                    done += n;
                }
                const std::lock_guard lock(m_mutex);
                m_pieces.append({side == 0, at, QByteArray(buffer, got)});
            }
        }
    }

    int m_masterFd;
    int m_driveFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    QList<Piece> m_pieces;
};

// A frame as the monitor must list it.
struct Played
{
    QByteArray pdu;       // of a good frame; empty for a bad one
    QByteArray wire;
    QString direction;
    QString fault;
    QString outcome;
    QString meaning;      // a part of the meaning it must show (empty: not checked)
    Clock::time_point at; // when it was heard on the recorded line
    int pauseAfterMs = 0;
};

QByteArray Hex(const char *hex) { return QByteArray::fromHex(hex); }

// The pieces the relay passed, as frames: pieces that went the same way in a row make a frame
// (ASCII: one per CR LF); each must be a whole good frame.
QList<Played> FramesOf(const QList<LineRelay::Piece> &pieces, Framing framing)
{
    QList<Played> frames;
    for (qsizetype i = 0; i < pieces.size();) {
        const bool fromMaster = pieces[i].fromMaster;
        const Clock::time_point at = pieces[i].at;
        QByteArray run;
        for (; i < pieces.size() && pieces[i].fromMaster == fromMaster; ++i)
            run += pieces[i].bytes;
        QList<QByteArray> wires;
        if (framing == Framing::Ascii) {
            for (qsizetype end; (end = run.indexOf("\r\n")) >= 0; run.remove(0, end + 2))
                wires << run.left(end + 2);
            if (!run.isEmpty())
                wires << run;
        } else {
            wires << run;
        }
        for (const QByteArray &wire : wires) {
            const auto direction = fromMaster ? ModbusFraming::Direction::Request : ModbusFraming::Direction::Reply;
            const auto decoded = ModbusFraming::Decode(framing, direction, wire, true);
            Played frame;
            frame.wire = wire;
            frame.at = at;
            frame.direction = fromMaster ? "request" : "reply";
            if (decoded.status == ModbusFraming::Decoded::Status::Frame && decoded.length == wire.size())
                frame.pdu = decoded.pdu;
            frames << frame;
        }
    }
    return frames;
}

QString Dump(const QList<Played> &frames)
{
    QString text;
    for (const Played &frame : frames)
        text += frame.direction + u' ' + QString::fromLatin1(frame.wire.toHex()) + u'\n';
    return text;
}

QList<QJsonObject> JsonLines(const QString &out)
{
    QList<QJsonObject> lines;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts))
        lines << QJsonDocument::fromJson(line.toUtf8()).object();
    return lines;
}

// One kvt command on the recorded line, and a part of the meaning each of its frames must
// show, in order.
struct Step
{
    QStringList command;
    QStringList meanings;
};

QList<Step> Steps(const QString &cloneFile)
{
    QStringList clone = {"clone: enable module", "clone: module enabled", "clone: ask for the upload header",
                         "clone: upload header"};
    for (int packet = 1; packet <= 10; ++packet)
        clone << QStringLiteral("clone: ask for upload packet %1").arg(packet) << "clone: upload packet";
    clone << "clone: end the upload" << "clone: upload ended" << "clone: disable module" << "clone: module disabled";
    return {
        {{"status", "1"}, {"read status 1000H-1005H", "status: 0.00 Hz"}},
        // The write is checked against its limits F112 and F111, read first, and read back.
        {{"set", "F113", "45", "--address", "1"},
         {"read F112", "F112", "read F111", "F111", "write F113 Target frequency = 45.00",
          "written F113 Target frequency = 45.00", "read F113", "F113 Target frequency \u2192 45.00"}},
        {{"command", "1", "fwd"}, {"write 2000H = 0001: FWD START", "written 2000H = 0001: FWD START"}},
        {{"command", "0", "dec-stop"}, {"write 2000H = 0003: DEC STOP"}},
        {{"raw", "1", "write", "010D", "65535"}, {"write F113", "exception to 06: Invalid data"}},
        {{"clone", "upload", "--out", cloneFile, "--address", "1"}, clone},
    };
}

class KvtMonitor : public ::testing::TestWithParam<Framing>
{
protected:
    bool Rtu() const { return GetParam() == Framing::Rtu; }
    QStringList LineArgs(const QString &port) const
    {
        return {"--port", port, "--mode", Rtu() ? "rtu" : "ascii", "--baud", "115200", "--parity", "N", "--stop-bits", "1",
                "--timeout", "100", "--series", "L", "--data-folder", folder.dataFolder()};
    }

    // kvt's engine talks to the simulated drive through the relay; every frame it heard, with
    // the meaning its step gives it.
    void Record(QList<Played> &recorded)
    {
        simdrive::SimDriveLine::Options options;
        options.mode = Rtu() ? simdrive::LineMode::Rtu : simdrive::LineMode::Ascii;
        options.baud = 115200;
        options.turnaround = std::chrono::milliseconds(2);
        simdrive::SimDriveLine drive(simdrive::SimDriveBus({1}, ShippedDriveParameters()), options);
        QString error;
        ASSERT_TRUE(drive.startOnPseudoTerminal(&error)) << error.toStdString();
        PtyPair masterLine;
        LineRelay relay(masterLine.master, drive.ttyPath());
        ASSERT_TRUE(relay.running());
        for (const Step &step : Steps(files.filePath("clone.xls"))) {
            SCOPED_TRACE(step.command.join(u' ').toStdString());
            const KvtResult result = Kvt(step.command + LineArgs(masterLine.slavePath) + QStringList{"--fast"});
            EXPECT_TRUE(result.status == 0 || step.command.first() == "raw") << result;
            QThread::msleep(20); // the last reply has passed the relay
            QList<Played> frames = FramesOf(relay.Take(), GetParam());
            ASSERT_EQ(frames.size(), step.meanings.size()) << Dump(frames).toStdString();
            for (int i = 0; i < frames.size(); ++i) {
                ASSERT_FALSE(frames[i].pdu.isEmpty()) << "a damaged frame on the recorded line: " << Dump(frames).toStdString();
                frames[i].meaning = step.meanings[i];
                if (frames[i].direction == "request" && frames[i].pdu[0] == 0)
                    frames[i].outcome = "broadcast";
            }
            recorded += frames;
        }
    }

    // The recorded conversation with the line's faults added: noise after the first reply, a
    // cut request before the write, the reply to the F112 read dropped, the one to the F111
    // read damaged. Pauses follow the recording, kept short; in ASCII the frames from the
    // command on follow each other without any gap.
    QList<Played> WithFaults(QList<Played> recorded) const
    {
        QList<Played> played;
        for (int i = 0; i < recorded.size(); ++i) {
            Played frame = recorded[i];
            const auto sinceUs = [&](int j) {
                return j < recorded.size() ? std::chrono::duration_cast<std::chrono::microseconds>(recorded[j].at - frame.at).count() : 0;
            };
            frame.pauseAfterMs = int(std::clamp<qint64>(sinceUs(i + 1) / 1000, 3, 15));
            if (!Rtu() && frame.meaning.startsWith("write 2000H = 0001"))
                break;
            played << frame;
        }
        const qsizetype gapless = played.size();
        for (qsizetype i = gapless; i < recorded.size(); ++i) {
            played << recorded[i];
            played.last().pauseAfterMs = 0;
        }

        // The F111 read's reply comes back with one character changed.
        const auto at = [&](const QString &meaning) {
            for (qsizetype i = 0; i < played.size(); ++i)
                if (played[i].meaning == meaning)
                    return i;
            ADD_FAILURE() << "no frame means " << meaning.toStdString();
            return qsizetype(0);
        };
        const qsizetype damaged = at("F111");
        QByteArray &wire = played[damaged].wire;
        const qsizetype flip = wire.size() - 4;
        wire[flip] = Rtu() ? char(wire[flip] ^ 0x40) : (wire[flip] == '0' ? '1' : '0');
        played[damaged].pdu.clear();
        played[damaged].fault = Rtu() ? "bad CRC" : "bad LRC";
        played[damaged].meaning.clear();
        played[damaged - 1].outcome = "bad reply";

        // The F112 read is never answered.
        const qsizetype dropped = at("F112");
        played[dropped - 1].outcome = "no reply";
        played.remove(dropped);

        // A cut request ahead of the write: in ASCII the write's ":" runs straight into it.
        const qsizetype write = at("write F113 Target frequency = 45.00");
        Played cut;
        cut.wire = played[write].wire.left(played[write].wire.size() / 2);
        cut.direction = "request";
        cut.fault = "cut";
        cut.pauseAfterMs = Rtu() ? 5 : 0;
        played.insert(write, cut);

        Played noise;
        noise.wire = Rtu() ? Hex("FFFF") : QByteArray("\x13\x7F", 2);
        noise.direction = "-";
        noise.fault = "noise";
        noise.pauseAfterMs = 5;
        played.insert(2, noise);
        return played;
    }

    void ExpectMatches(const QList<QJsonObject> &heard, const QList<Played> &played, bool timesToo = true) const
    {
        QString heardText;
        for (const QJsonObject &frame : heard)
            heardText += frame.value("direction").toString() + u' ' + frame.value("hex").toString() + u' ' + frame.value("fault").toString() + u'\n';
        ASSERT_EQ(heard.size(), played.size()) << "played:\n" << Dump(played).toStdString() << "heard:\n" << heardText.toStdString();
        for (int i = 0; i < played.size(); ++i) {
            SCOPED_TRACE(i);
            const Played &p = played[i];
            EXPECT_EQ(heard[i].value("direction").toString(), p.direction);
            EXPECT_EQ(heard[i].value("fault").toString(), p.fault);
            EXPECT_EQ(heard[i].value("outcome").toString(), p.outcome);
            EXPECT_TRUE(heard[i].value("meaning").toString().contains(p.meaning))
                << heard[i].value("meaning").toString().toStdString() << " lacks " << p.meaning.toStdString();
            if (!p.pdu.isEmpty()) {
                EXPECT_EQ(heard[i].value("hex").toString(), QString::fromLatin1(p.pdu.toHex().toUpper()));
                EXPECT_EQ(heard[i].value("slave").toInt(), uint8_t(p.pdu[0]));
                EXPECT_EQ(heard[i].value("function").toInt(), uint8_t(p.pdu[1]));
            }
            if (timesToo && p.direction == "reply" && p.fault.isEmpty()) {
                EXPECT_GE(heard[i].value("response_ms").toDouble(-1), 0.0) << "an answered request has a response time";
            }
        }
    }

    PtyPair pty;
    TempProgramFolder folder;
    QTemporaryDir files;
};

TEST_P(KvtMonitor, ListsARecordedConversationFrameByFrameCapturesItAndNeverSends)
{
    QList<Played> recorded;
    ASSERT_NO_FATAL_FAILURE(Record(recorded));
    const QList<Played> played = WithFaults(recorded);

    const QString capture = files.filePath("line.pcap");
    QProcess kvt;
    kvt.start(QStringLiteral(KV_BIN_DIR "/kvt"), QStringList{"monitor"} + LineArgs(pty.slavePath)
                                                     + QStringList{"--json", "--seconds", "3", "--capture", capture});
    ASSERT_TRUE(kvt.waitForStarted());
    // Listening begins when kvt says so on stderr.
    kvt.setReadChannel(QProcess::StandardError);
    ASSERT_TRUE(kvt.waitForReadyRead(10000));
    kvt.setReadChannel(QProcess::StandardOutput);
    QThread::msleep(100);
    for (const Played &p : played) {
        pty.send(p.wire);
        if (p.pauseAfterMs > 0)
            QThread::msleep(p.pauseAfterMs);
    }
    ASSERT_TRUE(kvt.waitForFinished(20000));
    const QString out = QString::fromUtf8(kvt.readAllStandardOutput());
    const QString err = QString::fromUtf8(kvt.readAllStandardError());
    EXPECT_EQ(kvt.exitCode(), 0) << err.toStdString();
    ExpectMatches(JsonLines(out), played);
    EXPECT_TRUE(err.contains(QStringLiteral("%1 frames heard").arg(played.size()))) << err.toStdString();
    EXPECT_TRUE(pty.receive(1, 300).isEmpty()) << "the monitor sent bytes onto the line";

    // The capture heard again: the good frames alike (an ASCII line's damage is kept as
    // heard, so only RTU compares the bad frames too).
    const KvtResult again = Kvt(QStringList{"monitor", "--read", capture, "--mode", Rtu() ? "rtu" : "ascii",
                                            "--series", "L", "--data-folder", folder.dataFolder(), "--json"});
    ASSERT_EQ(again.status, 0) << again;
    const QList<QJsonObject> reread = JsonLines(again.out);
    if (Rtu()) {
        ExpectMatches(reread, played, false);
    } else {
        ASSERT_GE(reread.size(), 2);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(reread[i].value("hex"), JsonLines(out)[i].value("hex")) << i;
    }

    // A packet analyser decodes the capture to the same slaves, functions, registers and values.
    const QString tshark = QStandardPaths::findExecutable("tshark");
    if (tshark.isEmpty())
        GTEST_SKIP() << "tshark is not installed";
    QProcess decode;
    decode.start(tshark, {"-r", capture, "-d", "udp.port==5020,mbrtu", "-T", "fields", "-e", "mbrtu.unit_id",
                          "-e", "modbus.func_code", "-e", "modbus.reference_num", "-e", "modbus.regval_uint16"});
    ASSERT_TRUE(decode.waitForFinished(60000));
    const QStringList rows = QString::fromUtf8(decode.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), played.size());
    for (int i = 0; i < played.size(); ++i) {
        const Played &p = played[i];
        if (p.pdu.isEmpty())
            continue;
        SCOPED_TRACE(i);
        const QStringList fields = rows[i].split(u'\t');
        ASSERT_EQ(fields.size(), 4) << rows[i].toStdString();
        EXPECT_EQ(fields[0].toInt(), uint8_t(p.pdu[0]));
        const int function = uint8_t(p.pdu[1]);
        if (function != 0x03 && function != 0x06 && function != 0x86)
            continue; // the clone module's own functions
        EXPECT_EQ(fields[1].toInt(), function & 0x7F);
        if (p.direction == "request" && function == 0x03) {
            EXPECT_EQ(fields[2].toInt(), uint8_t(p.pdu[2]) << 8 | uint8_t(p.pdu[3]));
        }
        if (p.direction == "reply" && function == 0x03) {
            QStringList words;
            for (int at = 3; at + 1 < p.pdu.size(); at += 2)
                words << QString::number(uint8_t(p.pdu[at]) << 8 | uint8_t(p.pdu[at + 1]));
            EXPECT_EQ(fields[3], words.join(u','));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, KvtMonitor, ::testing::Values(Framing::Rtu, Framing::Ascii),
                         [](const auto &info) { return info.param == Framing::Rtu ? "Rtu" : "Ascii"; });
} // namespace
