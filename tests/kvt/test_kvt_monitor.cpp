// kvt monitor on a pseudo-terminal: a generator plays a conversation between a master and
// drives, with noise, a cut reply, a slave that does not answer and (in ASCII) frames
// without gaps; the monitor's list must match it frame by frame, its capture must decode
// to the same frames again and in tshark, and it must never send a byte.

#include "KvtProcess.h"
#include "modbus/ModbusFraming.h"
#include "support/PtyPair.h"
#include "support/TempDataFolder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {
using ModbusFraming::Framing;

struct Played
{
    QByteArray pdu;       // empty: `wire` is sent as it stands
    QByteArray wire;
    QString direction;
    QString fault;
    QString outcome;
    bool pauseAfter = true;
};

QByteArray Hex(const char *hex) { return QByteArray::fromHex(hex); }

Played Good(const char *pdu, const char *direction, const char *outcome = "")
{
    return {Hex(pdu), {}, direction, "", outcome};
}

QList<Played> Conversation(Framing framing)
{
    const bool ascii = framing == Framing::Ascii;
    QList<Played> played = {
        Good("010310000006", "request"),
        Good("01030C1388017C02530400021C1901", "reply"),
        Good("010620000001", "request"),
        Good("010620000001", "reply"),
        Good("0103010D0001", "request"),
        Good("0103021194", "reply"),
        Good("020310000006", "request", "no reply"),
        {{}, ascii ? QByteArray("\x13\x7F", 2) : Hex("FFFF"), "-", "noise", ""},
        Good("010310000006", "request", "bad reply"),
        {{}, ascii ? QByteArray(":01030C13") : ModbusFraming::Encode(framing, Hex("01030C1388017C02530400021C1901")).left(7),
         "reply", "cut", ""},
        Good("000620000003", "request", "broadcast"),
        Good("010300FF0001", "request"),
        Good("018302", "reply"),
    };
    if (ascii) {
        // The cut frame runs straight into the next one: only its ":" tells.
        played[9].pauseAfter = false;
    }
    for (Played &p : played) {
        if (!p.pdu.isEmpty())
            p.wire = ModbusFraming::Encode(framing, p.pdu);
    }
    return played;
}

QList<QJsonObject> JsonLines(const QString &out)
{
    QList<QJsonObject> lines;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts))
        lines << QJsonDocument::fromJson(line.toUtf8()).object();
    return lines;
}

class KvtMonitor : public ::testing::TestWithParam<Framing>
{
protected:
    QStringList Args(const QStringList &words) const
    {
        return QStringList{"monitor", "--port", pty.slavePath, "--mode", GetParam() == Framing::Rtu ? "rtu" : "ascii",
                           "--baud", "115200", "--parity", "N", "--stop-bits", "1", "--timeout", "100", "--series", "L", "--data-folder", folder.dataFolder(), "--json"}
               + words;
    }
    void ExpectMatches(const QList<QJsonObject> &heard, const QList<Played> &played, bool timesToo = true) const
    {
        ASSERT_EQ(heard.size(), played.size());
        for (int i = 0; i < played.size(); ++i) {
            SCOPED_TRACE(i);
            const Played &p = played[i];
            EXPECT_EQ(heard[i].value("direction").toString(), p.direction);
            EXPECT_EQ(heard[i].value("fault").toString(), p.fault);
            EXPECT_EQ(heard[i].value("outcome").toString(), p.outcome);
            if (!p.pdu.isEmpty()) {
                EXPECT_EQ(heard[i].value("hex").toString(), QString::fromLatin1(p.pdu.toHex().toUpper()));
                EXPECT_EQ(heard[i].value("slave").toInt(), uint8_t(p.pdu[0]));
            }
            if (timesToo && p.direction == "reply" && p.fault.isEmpty())
                EXPECT_GT(heard[i].value("response_ms").toDouble(), 5.0);
        }
    }

    PtyPair pty;
    TempProgramFolder folder;
    QTemporaryDir files;
};

TEST_P(KvtMonitor, ListsTheConversationFrameByFrameCapturesItAndNeverSends)
{
    const QString capture = files.filePath("line.pcap");
    QProcess kvt;
    kvt.start(QStringLiteral(KV_BIN_DIR "/kvt"), Args({"--seconds", "4", "--capture", capture}));
    ASSERT_TRUE(kvt.waitForStarted());
    // Listening begins when kvt says so on stderr.
    kvt.setReadChannel(QProcess::StandardError);
    ASSERT_TRUE(kvt.waitForReadyRead(10000));
    kvt.setReadChannel(QProcess::StandardOutput);
    QThread::msleep(300);
    const QList<Played> played = Conversation(GetParam());
    for (const Played &p : played) {
        pty.send(p.wire);
        if (p.pauseAfter)
            QThread::msleep(15);
    }
    ASSERT_TRUE(kvt.waitForFinished(20000));
    const QString out = QString::fromUtf8(kvt.readAllStandardOutput());
    const QString err = QString::fromUtf8(kvt.readAllStandardError());
    EXPECT_EQ(kvt.exitCode(), 0) << err.toStdString();
    ExpectMatches(JsonLines(out), played);
    EXPECT_TRUE(err.contains("13 frames heard")) << err.toStdString();
    EXPECT_TRUE(pty.receive(1, 300).isEmpty()) << "the monitor sent bytes onto the line";

    // The capture heard again: the good frames alike (an ASCII line's damage is kept as
    // heard, so only RTU compares the bad frames too).
    const KvtResult again = Kvt(QStringList{"monitor", "--read", capture, "--mode", GetParam() == Framing::Rtu ? "rtu" : "ascii",
                                            "--series", "L", "--data-folder", folder.dataFolder(), "--json"});
    ASSERT_EQ(again.status, 0) << again;
    const QList<QJsonObject> reread = JsonLines(again.out);
    if (GetParam() == Framing::Rtu) {
        ExpectMatches(reread, played, false);
    } else {
        ASSERT_GE(reread.size(), 6);
        for (int i = 0; i < 6; ++i)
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
        EXPECT_EQ(fields[1].toInt(), uint8_t(p.pdu[1]) & 0x7F);
        if (p.direction == "request" && uint8_t(p.pdu[1]) == 0x03)
            EXPECT_EQ(fields[2].toInt(), uint8_t(p.pdu[2]) << 8 | uint8_t(p.pdu[3]));
        if (p.direction == "reply" && uint8_t(p.pdu[1]) == 0x03) {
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
