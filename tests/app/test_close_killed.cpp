// File → Exit stores the user command list and the settings. A kill at any moment of that
// (a crash, a power cut, a technician pulling the plug) must leave each table as it was or
// as the close stores it, whole: the next start loads what it finds without a word.

#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "base/AtomicFile.h"
#include "datafolder/Settings.h"
#include "modbus/FrameCodec.h"
#include "dbf/DbfQuery.h"
#include "serial/window/ProtocolSet.h"
#include "support/TempDataFolder.h"
#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "usercmd/window/UserDefinePage.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

const char *const kChildVariable = "KV_CLOSE_KILL_CHILD";
constexpr int kRows = 100;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// "old" or "new" when every stored row holds that list's text, else what was found.
QString storedList(const QString &dataFolder)
{
    DbfQuery query;
    query.setFolder(dataFolder);
    UserCommandList list;
    const QString failure = LoadSettingsTable(query, QStringLiteral("usercmd.dbf"), [&] { LoadUserCommands(query, list); });
    if (!failure.isEmpty())
        return failure;
    int oldRows = 0, newRows = 0;
    for (const UserCommandRow &row : std::as_const(list.rows)) {
        oldRows += row.cells[1] == QStringLiteral("old%1").arg(row.row);
        newRows += row.cells[1] == QStringLiteral("new%1").arg(row.row);
    }
    if (oldRows == kRows && list.rows.size() == kRows)
        return QStringLiteral("old");
    if (newRows == kRows && list.rows.size() == kRows)
        return QStringLiteral("new");
    return QStringLiteral("a mix: %1 rows, %2 old, %3 new").arg(list.rows.size()).arg(oldRows).arg(newRows);
}

} // namespace

// The window whose close the test below kills; it runs only in the process that test starts.
TEST(CloseKilledDuringItsSave, ChildStartsEditsAndExits)
{
    const QString programFolder = qEnvironmentVariable(kChildVariable);
    if (programFolder.isEmpty())
        GTEST_SKIP() << "run by EveryKillLeavesEachTableOldOrNewAndWhole in a process of its own";
    ScriptedUiSeam *seam = ScriptedUiSeam::Install();
    seam->answers = {QMessageBox::Cancel};
    DecimalSeparator::OverrideForTests(QStringLiteral("."));
    TForm1 form(programFolder);
    RunHandler([&] { form.FormActivate(); });
    StringGrid &grid = *form.TabSheet3->StringGrid1;
    for (int r = 1; r <= kRows; ++r)
        grid.setCells(1, r, QStringLiteral("new%1").arg(r));
    form.ProtocolSet->UserBaud->setCurrentIndex(6);
    std::fputs("closing\n", stdout);
    std::fflush(stdout);
    form.Exit2->trigger();
    std::fputs("closed\n", stdout);
    std::fflush(stdout);
}

TEST(CloseKilledDuringItsSave, EveryKillLeavesEachTableOldOrNewAndWhole)
{
    if (!qEnvironmentVariableIsEmpty(kChildVariable))
        GTEST_SKIP();
    TempProgramFolder folder;
    folder.setComProField(1, QStringLiteral("RX310"), QStringLiteral("-1"));
    {
        DbfQuery q;
        q.setFolder(folder.dataFolder());
        q.setSql(QStringLiteral("select * from usercmd.dbf"));
        q.open();
        q.edit();
        q.setValue(QStringLiteral("COUNTNUM"), kRows);
        for (int r = 1; r <= kRows; ++r) {
            if (r > 1) {
                q.next();
                q.edit();
            }
            q.setValue(QStringLiteral("VALIDNUM"), r);
            q.setValue(QStringLiteral("FUNC"), QStringLiteral("old%1").arg(r));
        }
        q.postLeavingSync();
        q.sync();
    }
    ASSERT_EQ(storedList(folder.dataFolder()), "old");
    const QByteArray oldList = folder.bytes(QStringLiteral("usercmd.dbf"));
    const QByteArray oldComPro = folder.bytes(QStringLiteral("com_pro.dbf"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildVariable), folder.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    QStringList seen;
    QElapsedTimer total;
    total.start();
    for (int attempt = 0; attempt < 20; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(writeFile(folder.table(QStringLiteral("usercmd.dbf")), oldList));
        ASSERT_NO_FATAL_FAILURE(writeFile(folder.table(QStringLiteral("com_pro.dbf")), oldComPro));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(self, {QStringLiteral("--gtest_filter=CloseKilledDuringItsSave.ChildStartsEditsAndExits")});
        QByteArray out;
        while (!out.contains("closing\n") && child.waitForReadyRead(20000))
            out += child.readAllStandardOutput();
        ASSERT_TRUE(out.contains("closing\n")) << out.toStdString() << child.readAllStandardError().toStdString();
        // The list takes a few milliseconds to store; the kill falls before, in or after it.
        const int delayMs = int(QRandomGenerator::global()->bounded(30));
        QThread::msleep(delayMs);
        child.kill();
        child.waitForFinished();

        const QString list = storedList(folder.dataFolder());
        EXPECT_TRUE(list == "old" || list == "new") << "killed " << delayMs << " ms into the close: " << list.toStdString();
        seen << QStringLiteral("%1 ms: %2").arg(delayMs).arg(list);
        ComProSettings comPro;
        DbfQuery query;
        query.setFolder(folder.dataFolder());
        EXPECT_EQ(LoadSettingsTable(query, QStringLiteral("com_pro.dbf"), [&] { LoadComPro(query, comPro); }), QString());
        EXPECT_TRUE(comPro.baudIndex == 3 || comPro.baudIndex == 6) << comPro.baudIndex;
        // Only a kill in the instant between naming the new table and renaming it may leave
        // a file beside; the next save in the folder removes it (checked below).
        const QStringList hidden = QDir(folder.dataFolder()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
        for (const QString &name : hidden)
            EXPECT_TRUE(AtomicFile::IsLeftOver(name)) << name.toStdString();
    }
    {
        auto form = std::make_unique<TForm1>(folder.path());
        ScriptedUiSeam::Install();
        RunHandler([&] { form->FormActivate(); });
        form->close();
    }
    UiSeam::setInstance(nullptr);
    EXPECT_TRUE(QDir(folder.dataFolder()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden).isEmpty());
    RecordProperty("tries", seen.join(QStringLiteral("; ")).toStdString());
    std::printf("%lld ms for 20 tries: %s\n", qint64(total.elapsed()), qPrintable(seen.join(QStringLiteral("; "))));
}
