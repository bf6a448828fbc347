// The first minutes after set-up: scripts/run.sh starts the window through
// scripts/simulated-drives.sh, which is run here on its own against a copy of the seed
// data folder. The README's first kvt example must answer as written while the window
// holds COM1, and the first scan with the shipped settings must find a drive at every
// address it polls.

#include "KvtProcess.h"
#include "datafolder/Settings.h"
#include "dbf/DbfQuery.h"
#include "support/TempDataFolder.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString Script = QStringLiteral(KV_SOURCE_DIR "/scripts/simulated-drives.sh");

// The script on a copy of the seed data folder, with the build's simulated drive.
void StartScript(QProcess &script, const TempProgramFolder &folder, const QStringList &command)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KV_BIN"), QStringLiteral(KV_BIN_DIR));
    environment.insert(QStringLiteral("KV_DATA_FOLDER"), folder.dataFolder());
    script.setProcessEnvironment(environment);
    script.start(QStringLiteral("/bin/bash"), QStringList{Script} + command);
}

bool WaitForOutput(QProcess &script, QByteArray &out, const QByteArray &text)
{
    kvtest::WaitUntil(
        [&] {
            out += script.readAllStandardOutput();
            return out.contains(text) || script.state() == QProcess::NotRunning;
        },
        10000);
    out += script.readAllStandardOutput();
    return out.contains(text);
}

// kvt as the README's examples run it: from the program folder, so that it takes the data
// folder beside it and the window's saved settings.
QString KvtInProgramFolder(const TempProgramFolder &folder)
{
    const QString copy = folder.path() + QStringLiteral("/kvt");
    if (!QFileInfo::exists(copy))
        QFile::copy(QStringLiteral(KV_BIN_DIR "/kvt"), copy);
    return copy;
}

KvtResult RunProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    KvtResult r;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

// The addresses the first scan polls with the shipped settings: the series range, and the
// arbitrary list for those who switch to it.
QStringList ShippedScanAddresses(const TempProgramFolder &folder)
{
    DbfQuery query;
    query.setFolder(folder.dataFolder() + QLatin1Char('/'));
    ComProSettings settings;
    EXPECT_EQ(LoadSettingsTable(query, QStringLiteral("com_pro.dbf"), [&] { LoadComPro(query, settings); }), QString());
    QStringList addresses;
    for (int a = settings.seriesStart.toInt(); a <= settings.seriesStop.toInt(); ++a)
        addresses << QString::number(a);
    for (const QString &a : settings.arbitraryNum.split(u',', Qt::SkipEmptyParts))
        if (!addresses.contains(a.trimmed()))
            addresses << a.trimmed();
    return addresses;
}

} // namespace

TEST(FirstMinutes, TheReadmesFirstKvtExampleAnswersWhileTheWindowHoldsCom1AndTheFirstScanFindsEveryDrive)
{
    TempProgramFolder folder;
    const QString kvt = KvtInProgramFolder(folder);
    QProcess script;
    StartScript(script, folder, {});
    QByteArray out;
    ASSERT_TRUE(WaitForOutput(script, out, "Stop them with Ctrl+C.")) << out.toStdString()
                                                                       << script.readAllStandardError().toStdString();
    for (const QString com : {"COM1", "COM2"})
        EXPECT_TRUE(QFileInfo(folder.dataFolder() + QStringLiteral("/ports/") + com).isSymLink()) << com.toStdString();

    // The window's stand-in holds COM1 as the window does.
    QProcess window;
    window.start(kvt, {"status", "1", "--watch", "200", "--port", "COM1"});
    QByteArray polled;
    while (polled.count('\n') < 2 && window.waitForReadyRead(10000))
        polled += window.readAllStandardOutput();
    ASSERT_GE(polled.count('\n'), 2) << polled.toStdString() << window.readAllStandardError().toStdString();
    KvtResult r = RunProgram(kvt, {"get", "F113", "--port", "COM1"});
    EXPECT_NE(r.status, 0) << r << "COM1 is in use while the window runs";

    r = RunProgram(kvt, {"--port", "COM2", "get", "F113", "F114"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("F113 +Target frequency +50\\.00 ")))) << r;
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("F114 +1st acceleration time +5\\.0 ")))) << r;
    window.terminate();
    ASSERT_TRUE(window.waitForFinished(5000));

    // The window's first scan: every address of the shipped settings answers on COM1.
    const QStringList addresses = ShippedScanAddresses(folder);
    ASSERT_FALSE(addresses.isEmpty());
    r = RunProgram(kvt, {"scan", addresses.join(u','), "--port", "COM1", "--csv"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out.count(u'\n'), addresses.size() + 1) << r << "answering: " << addresses.join(u',').toStdString();

    // Ctrl+C stops the drives and removes their links.
    script.terminate();
    ASSERT_TRUE(script.waitForFinished(10000));
    for (const QString com : {"COM1", "COM2"})
        EXPECT_FALSE(QFileInfo(folder.dataFolder() + QStringLiteral("/ports/") + com).isSymLink()) << com.toStdString();
}

// With a command (the window, in scripts/run.sh), the drives answer while it runs, its exit
// status is the script's, and the drives stop with it.
TEST(FirstMinutes, TheSimulatedDrivesLiveAsLongAsTheCommandTheyServe)
{
    TempProgramFolder folder;
    const QString kvt = KvtInProgramFolder(folder);
    QProcess script;
    StartScript(script, folder, {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                 QStringLiteral("\"$0\" --port COM2 get F113 --csv && exit 7"), kvt});
    ASSERT_TRUE(script.waitForFinished(30000));
    const QString out = QString::fromUtf8(script.readAllStandardOutput());
    EXPECT_EQ(script.exitCode(), 7) << out.toStdString() << script.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("F113,Target frequency,50.00,"))) << out.toStdString();
    for (const QString com : {"COM1", "COM2"})
        EXPECT_FALSE(QFileInfo(folder.dataFolder() + QStringLiteral("/ports/") + com).isSymLink()) << com.toStdString();

    // Without the simulated drive there is nothing to start, and the script says so.
    QProcess missing;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KV_BIN"), folder.path());
    environment.insert(QStringLiteral("KV_DATA_FOLDER"), folder.dataFolder());
    missing.setProcessEnvironment(environment);
    missing.start(QStringLiteral("/bin/bash"), {Script, QStringLiteral("/bin/true")});
    ASSERT_TRUE(missing.waitForFinished(10000));
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_TRUE(missing.readAllStandardError().contains("korvan-veltaro-simdrive is missing"));
}
