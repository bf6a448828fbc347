/*
 * Runs the main window through whole sessions on a temporary program folder: a start, real mouse
 * and key input, a close with scripted answers, then a fresh start that reads back what was
 * stored. Fixture helpers write and read usercmd.dbf directly, and writeRawField overwrites one
 * field in place. This lets tests damage a table and check exactly which rows and files survive.
 * Damaged tables are followed from the start-up message to the repair question at close, and yes
 * there keeps the damaged file beside under a time-stamped name. The tests also cover locale
 * separators, port names, the Note cell's character limits, fast polling and the workbook and
 * table exports.
 */
#include "app/window/Application.h"
#include "dbf/DbfQuery.h"
#include "app/window/MainWindow.h"
#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "modbus/FastPolling.h"
#include "clone/WorkbookReader.h"
#include "drive/window/DrivePage.h"
#include "modbus/FrameCodec.h"
#include "serial/Comm.h"
#include "serial/window/ProtocolSet.h"
#include "support/PtyPair.h"
#include "support/ContextMenuPaste.h"
#include "support/TempDataFolder.h"
#include "clone/window/ClonePage.h"
#include "clone/WorkbookWriter.h"
#include "usercmd/window/UserDefinePage.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QToolButton>
#include <QComboBox>
#include <QDir>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

// Lets gtest print QString values in quotes when an expectation on them fails.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Overwrites the stored characters of one field of one record (counted from 1), as a
// damaged or hand-edited file holds them; the text is right-aligned like a number.
void writeRawField(const QString &path, int record, const QByteArray &field, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    // The dBase header keeps the header length in bytes 8 and 9 and the record length in bytes 10
    // and 11, low byte first.
    const QByteArray head = file.read(12);
    const int headerLength = uchar(head[8]) | uchar(head[9]) << 8;
    const int recordLength = uchar(head[10]) | uchar(head[11]) << 8;
    int offset = 1; // the deletion mark
    int width = 0;
    // Field descriptors are 32 bytes each, from offset 32 up to a 0x0D terminator. The name takes
    // up to 11 zero-padded bytes, and byte 16 holds the field's width.
    for (int pos = 32; pos + 32 <= headerLength; pos += 32) {
        file.seek(pos);
        const QByteArray entry = file.read(32);
        if (entry[0] == '\x0D')
            break;
        if (QByteArray(entry.constData(), int(qstrnlen(entry.constData(), 11))) == field) {
            width = uchar(entry[16]);
            break;
        }
        // The widths of the fields before the target add up to its offset: after fields of widths
        // 3 and 10, the third field starts at 1 + 3 + 10 = 14.
        offset += uchar(entry[16]);
    }
    // A width still at 0 means no descriptor carried the requested name.
    ASSERT_GT(width, 0) << field.constData();
    // Records start right after the header, one record length apart, with record 1 first.
    file.seek(headerLength + qint64(record - 1) * recordLength + offset);
    file.write(text.rightJustified(width, ' '));
}

// Types `text` into the focused `widget` key by key, also characters no key of a US
// keyboard has (as a keyboard layout or an input method delivers them).
void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        // ASCII goes through keyClick. Any other character is sent as a key event carrying only
        // its text, so the widget's input checks see it as typed.
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// One row of a list stored by an earlier run: its grid row number and its function code.
struct StoredRow
{
    int row;
    QString function;
};

class SettingsAcrossARun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
        // A fixed separator keeps the numbers in the fields the same whatever locale runs the
        // tests.
        DecimalSeparator::OverrideForTests(QStringLiteral("."));
        linePath = line.slavePath;
        // RX310 at -1, with PORTPATH naming the pseudo-terminal, makes the window open the typed
        // path instead of a list item.
        folder.setComProField(1, QStringLiteral("RX310"), QStringLiteral("-1"));
        folder.setComProField(1, QStringLiteral("PORTPATH"), linePath);
    }
    void TearDown() override
    {
        DecimalSeparator::OverrideForTests(QString());
        UiSeam::setInstance(nullptr);
    }

    // A list stored by an earlier run: each row with its parameter code.
    void storeUserCommands(const QList<StoredRow> &rows)
    {
        DbfQuery q;
        q.setFolder(folder.dataFolder());
        q.setSql(QStringLiteral("select * from usercmd.dbf"));
        q.open();
        q.edit();
        // COUNTNUM in the first record tells how many records the list uses; row i goes into
        // record i + 1.
        q.setValue(QStringLiteral("COUNTNUM"), int(rows.size()));
        for (int i = 0; i < rows.size(); ++i) {
            // The first record is already being edited. Each later one is reached with next() and
            // put into edit mode before its fields are set.
            if (i > 0) {
                q.next();
                q.edit();
            }
            q.setValue(QStringLiteral("VALIDNUM"), rows[i].row);
            q.setValue(QStringLiteral("YESORNO"), QStringLiteral("Yes"));
            q.setValue(QStringLiteral("FUNC"), rows[i].function);
        }
        q.post();
    }

    // What usercmd.dbf holds now: grid row -> FUNC (or NOTE when FUNC is empty).
    QMap<int, QString> storedUserCommands()
    {
        QMap<int, QString> stored;
        DbfQuery q;
        q.setFolder(folder.dataFolder());
        q.setSql(QStringLiteral("select * from usercmd.dbf"));
        q.open();
        // Only the first COUNTNUM records are read. A row with no function is mapped to its note,
        // which the Note-cell tests rely on.
        const int count = q.asInteger(QStringLiteral("COUNTNUM"));
        for (int i = 0; i < count; ++i, q.next()) {
            const QString function = q.asText(QStringLiteral("FUNC"));
            stored.insert(q.asInteger(QStringLiteral("VALIDNUM")),
                          function.isEmpty() ? q.asText(QStringLiteral("NOTE")) : function);
        }
        return stored;
    }

    std::unique_ptr<TForm1> start()
    {
        auto form = std::make_unique<TForm1>(folder.path());
        // The RunHandler result is ignored, since the damaged-table tests expect start-ups that
        // report errors.
        RunHandler([&] { form->FormActivate(); });
        return form;
    }

    void closeAnswering(TForm1 &form, QMessageBox::StandardButton answer)
    {
        // Earlier messages are cleared, so afterwards seam->shown holds only what the close
        // raised.
        seam->shown.clear();
        seam->answers = {answer};
        form.close();
    }

    void showActive(TForm1 &form)
    {
        form.show();
        form.activateWindow();
        // Mouse clicks and focus checks need a window that really is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    static StringGrid &commandList(TForm1 &form) { return *form.TabSheet3->StringGrid1; }

    // Opens the File menu with the mouse and clicks `item` in it.
    static void clickMenuItem(TForm1 &form, QAction *item)
    {
        QMenuBar *bar = form.menuBar();
        // The File menu is taken to be the menu bar's first action.
        QAction *fileMenu = bar->actions().at(0);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(fileMenu).center());
        QMenu *menu = fileMenu->menu();
        // The popup appears asynchronously, and a click before it is exposed would miss the item.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    }

    TempProgramFolder folder;
    ScriptedUiSeam *seam = nullptr;
    PtyPair line;
    QString linePath;
};

} // namespace

TEST_F(SettingsAcrossARun, DamagedComProIsInForceWithShippedSettingsAndStoredOverOnlyOnYes)
{
    // Record 3's RX310 holds 5, and record 7's holds the non-number 1o0, so loading stops at
    // record 7.
    folder.setComProField(3, QStringLiteral("RX310"), QStringLiteral("5"));
    folder.setComProField(7, QStringLiteral("RX310"), QStringLiteral("1o0"));
    // A stored list shows that the command list still loads beside a damaged com_pro.dbf.
    storeUserCommands({{4, QStringLiteral("F104")}});
    const QByteArray comProBefore = folder.bytes(QStringLiteral("com_pro.dbf"));
    // Kept as it is when the user says no; the next start reports it again.
    {
        auto form = start();
        ASSERT_EQ(seam->shown.size(), 1) << seam->texts().join('|').toStdString();
        const QString message = seam->shown[0].text;
        EXPECT_TRUE(message.startsWith("'1o0' is not a valid integer value")) << message.toStdString();
        EXPECT_TRUE(message.contains("com_pro.dbf") && message.contains("record 7")) << message.toStdString();
        // Records 1 to 6 came before the damage and are in force, the shipped settings for
        // the rest; the port opens with them and panel 0 shows them.
        EXPECT_EQ(form->ProtocolSet->ComPort->currentText(), linePath);
        // Baud index 5, read from record 3 before the damage, is 38400, as panel 0 shows.
        EXPECT_EQ(form->ProtocolSet->UserBaud->currentIndex(), 5);
        EXPECT_TRUE(form->Comm1->PortOpen());
        EXPECT_TRUE(form->StatusPanels[0]->text().contains(linePath + QStringLiteral(", ASCII, 38400")))
            << form->StatusPanels[0]->text().toStdString();
        // The packet interval and reply timeout are the shipped 100 and 500 ms.
        EXPECT_EQ(form->engineState.packetIntervalMs, 100);
        EXPECT_EQ(form->engineState.replyTimeoutMs, 500);
        EXPECT_TRUE(form->UAddChecksum->isChecked());
        EXPECT_EQ(commandList(*form).Cells(1, 4), "F104");

        form->TabSheet1->SeriesStop->setText(QStringLiteral("12"));
        seam->shown.clear();
        // No answers the repair question and Cancel the save question. Three messages follow: the
        // Yes/No repair question, the save question, and a notice that com_pro.dbf was not loaded
        // and so was not stored.
        seam->answers = {QMessageBox::No, QMessageBox::Cancel};
        form->close();
        ASSERT_EQ(seam->shown.size(), 3) << seam->texts().join('|').toStdString();
        EXPECT_TRUE(seam->shown[0].text.startsWith("com_pro.dbf could not be loaded at start-up."))
            << seam->shown[0].text.toStdString();
        EXPECT_TRUE(seam->shown[0].text.contains("com_pro.dbf.damaged-")) << seam->shown[0].text.toStdString();
        EXPECT_EQ(seam->shown[0].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(seam->shown[1].text, "Do you want to save changes?");
        EXPECT_TRUE(seam->shown[2].text.contains("com_pro.dbf was not loaded")) << seam->shown[2].text.toStdString();
    }
    // After No, the file is unchanged byte for byte, and no backup exists, hidden files included.
    EXPECT_EQ(folder.bytes(QStringLiteral("com_pro.dbf")), comProBefore);
    EXPECT_TRUE(QDir(folder.dataFolder()).entryList({"*damaged*"}, QDir::Files | QDir::Hidden).isEmpty());

    // On yes the damaged file is kept beside, and the settings in use are stored over it.
    seam->shown.clear();
    {
        auto form = start();
        // The next start reports the same damage again.
        ASSERT_EQ(seam->shown.size(), 1) << seam->texts().join('|').toStdString();
        form->ProtocolSet->UserBaud->setCurrentIndex(0);
        form->TabSheet1->SeriesStop->setText(QStringLiteral("12"));
        commandList(*form).setCells(1, 6, QStringLiteral("F106"));
        seam->shown.clear();
        // Yes repairs and Ok saves, with exactly two messages shown.
        seam->answers = {QMessageBox::Yes, QMessageBox::Ok};
        form->close();
        EXPECT_EQ(seam->texts().size(), 2) << seam->texts().join('|').toStdString();
    }
    const QStringList kept = QDir(folder.dataFolder()).entryList({"com_pro.dbf.damaged-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    // The kept copy is named com_pro.dbf.damaged- followed by 8 digits, a dash and 6 digits, and
    // it holds the damaged bytes.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^com_pro\\.dbf\\.damaged-\\d{8}-\\d{6}$")).match(kept[0]).hasMatch())
        << kept[0].toStdString();
    EXPECT_EQ(folder.bytes(kept[0]), comProBefore);
    // The list stored at that close holds the loaded row 4 and the newly typed row 6.
    EXPECT_EQ(storedUserCommands(), (QMap<int, QString>{{4, "F104"}, {6, "F106"}}));

    seam->shown.clear();
    auto form = start();
    // After the repair, the start is clean and the values chosen in that session are back.
    EXPECT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();
    EXPECT_EQ(form->ProtocolSet->UserBaud->currentIndex(), 0);
    EXPECT_EQ(form->TabSheet1->SeriesStop->text(), "12");
    EXPECT_EQ(form->engineState.packetIntervalMs, 100);
}

TEST_F(SettingsAcrossARun, DamagedUserCommandListIsKeptUpToTheDamageAndStoredOverOnYes)
{
    storeUserCommands({{2, QStringLiteral("F102")}, {5, QStringLiteral("F105")}, {9, QStringLiteral("F109")}});
    // The rows go into records 1 to 3 in the order given, so record 2 holds row 5. Its VALIDNUM is
    // overwritten with the non-number 1o0.
    writeRawField(folder.table(QStringLiteral("usercmd.dbf")), 2, "VALIDNUM", "1o0");
    const QByteArray userCmdBefore = folder.bytes(QStringLiteral("usercmd.dbf"));
    const QByteArray comProBefore = folder.bytes(QStringLiteral("com_pro.dbf"));
    {
        auto form = start();
        ASSERT_EQ(seam->shown.size(), 1) << seam->texts().join('|').toStdString();
        EXPECT_TRUE(seam->shown[0].text.contains("usercmd.dbf")) << seam->shown[0].text.toStdString();
        EXPECT_TRUE(seam->shown[0].text.contains("record 2")) << seam->shown[0].text.toStdString();
        // Row 2, from record 1, loads; row 5, from the damaged record, does not.
        EXPECT_EQ(commandList(*form).Cells(1, 2), "F102");
        EXPECT_EQ(commandList(*form).Cells(1, 5), "");
        EXPECT_TRUE(form->Comm1->PortOpen());

        commandList(*form).setCells(1, 3, QStringLiteral("F199"));
        form->TabSheet1->SeriesStop->setText(QStringLiteral("12"));
        seam->shown.clear();
        // The repair question comes first and gets Yes; Cancel at the save question does not stop
        // the list being stored over the damaged file.
        seam->answers = {QMessageBox::Yes, QMessageBox::Cancel};
        form->close();
        ASSERT_EQ(seam->shown.size(), 2) << seam->texts().join('|').toStdString();
        EXPECT_TRUE(seam->shown[0].text.startsWith("usercmd.dbf could not be loaded")) << seam->shown[0].text.toStdString();
    }
    const QStringList kept = QDir(folder.dataFolder()).entryList({"usercmd.dbf.damaged-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(folder.bytes(kept[0]), userCmdBefore);
    // Only the rows in the grid at close are stored: row 2 as loaded and row 3 as typed, while
    // rows 5 and 9 are gone.
    EXPECT_EQ(storedUserCommands(), (QMap<int, QString>{{2, "F102"}, {3, "F199"}}));
    // The other settings are stored as usual.
    EXPECT_NE(folder.bytes(QStringLiteral("com_pro.dbf")), comProBefore);
}

TEST_F(SettingsAcrossARun, DamagedDsparaStopsNeitherTheListNorTheParameterTableAndIsStoredOverOnlyOnYes)
{
    storeUserCommands({{3, QStringLiteral("F103")}});
    {
        DbfQuery q;
        q.setFolder(folder.dataFolder());
        q.setSql(QStringLiteral("select * from dspara.dbf"));
        q.open();
        q.edit();
        // SLAVE_ADR in the first dspara.dbf record gets the non-number x.
        q.setValue(QStringLiteral("SLAVE_ADR"), QStringLiteral("x"));
        q.post();
    }
    const QByteArray dsparaBefore = folder.bytes(QStringLiteral("dspara.dbf"));
    // The same damaged table is started twice, answering No to the repair question the first time
    // and Yes the second.
    for (const QMessageBox::StandardButton repair : {QMessageBox::No, QMessageBox::Yes}) {
        seam->shown.clear();
        auto form = start();
        ASSERT_EQ(seam->shown.size(), 1) << seam->texts().join('|').toStdString();
        EXPECT_TRUE(seam->shown[0].text.contains("dspara.dbf")) << seam->shown[0].text.toStdString();
        EXPECT_EQ(commandList(*form).Cells(1, 3), "F103");
        // The drive's parameter table is still opened despite the damaged dspara.dbf.
        EXPECT_TRUE(form->ADOQuery1.tablePath().endsWith("QX70_L.DBF", Qt::CaseInsensitive))
            << form->ADOQuery1.tablePath().toStdString();

        form->TabSheet1->MachineID->setEditText(QStringLiteral("23"));
        seam->shown.clear();
        // For dspara.dbf the save question comes first and the repair question second, unlike
        // com_pro.dbf and usercmd.dbf, where repair is asked first.
        seam->answers = {QMessageBox::Ok, repair};
        form->close();
        ASSERT_GE(seam->shown.size(), 2) << seam->texts().join('|').toStdString();
        EXPECT_EQ(seam->shown[0].text, "Do you want to save changes?");
        EXPECT_TRUE(seam->shown[1].text.startsWith("dspara.dbf could not be loaded")) << seam->shown[1].text.toStdString();
        // After No, the damaged file stays as it was. The Yes round replaces it, which is checked
        // after the loop.
        if (repair == QMessageBox::No) {
            EXPECT_EQ(folder.bytes(QStringLiteral("dspara.dbf")), dsparaBefore);
        }
    }
    const QStringList kept = QDir(folder.dataFolder()).entryList({"dspara.dbf.damaged-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    // Only the Yes round made a backup, and it holds the original damaged bytes.
    EXPECT_EQ(folder.bytes(kept[0]), dsparaBefore);
    EXPECT_EQ(storedUserCommands(), (QMap<int, QString>{{3, "F103"}}));
    seam->shown.clear();
    auto form = start();
    EXPECT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();
    // The address typed in the Yes round was stored, so this start finds nothing to report.
    EXPECT_EQ(form->TabSheet1->MachineID->currentText(), "23");
}

// A table whose header is damaged cannot take a save; on yes the installed shipped table
// takes its place, with the settings in use stored in it.
TEST_F(SettingsAcrossARun, AComProWithADamagedHeaderIsReplacedFromTheShippedTableOnYes)
{
    // An installed layout: a program folder bin holding its database1 tables, and a shipped copy
    // of each table under share beside it.
    QTemporaryDir installed;
    const QDir root(installed.path());
    root.mkpath(QStringLiteral("bin/database1"));
    root.mkpath(QStringLiteral("share/korvan-veltaro/database1"));
    const QDir seed(QStringLiteral(KV_SEED_DATA_DIR));
    for (const QString &name : seed.entryList(QDir::Files)) {
        // The working copies take the test folder's tables, and the shipped copies take those of
        // the seed data.
        QFile::copy(folder.table(name), root.filePath(QStringLiteral("bin/database1/") + name));
        QFile::copy(seed.filePath(name), root.filePath(QStringLiteral("share/korvan-veltaro/database1/") + name));
    }
    const QString comPro = root.filePath(QStringLiteral("bin/database1/com_pro.dbf"));
    // Truncated to 100 bytes; the content is kept to compare with the backup later.
    QFile::resize(comPro, 100);
    const QByteArray damaged = [&] {
        QFile f(comPro);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const auto run = [&] {
        auto form = std::make_unique<TForm1>(root.filePath(QStringLiteral("bin")));
        RunHandler([&] { form->FormActivate(); });
        return form;
    };
    {
        auto form = run();
        ASSERT_EQ(seam->shown.size(), 1) << seam->texts().join('|').toStdString();
        // With nothing loaded from the damaged table, the shipped baud index 3 is in force.
        EXPECT_EQ(form->ProtocolSet->UserBaud->currentIndex(), 3) << "the shipped 9600";
        form->ProtocolSet->UserBaud->setCurrentIndex(6);
        seam->shown.clear();
        // Yes to the repair question replaces the table from the shipped one and stores the baud
        // chosen here into it.
        seam->answers = {QMessageBox::Yes, QMessageBox::Cancel};
        form->close();
        EXPECT_EQ(seam->texts().size(), 2) << seam->texts().join('|').toStdString();
    }
    const QDir data(root.filePath(QStringLiteral("bin/database1")));
    const QStringList kept = data.entryList({"com_pro.dbf.damaged-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile keptFile(data.filePath(kept[0]));
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), damaged);
    seam->shown.clear();
    auto form = run();
    EXPECT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();
    EXPECT_EQ(form->ProtocolSet->UserBaud->currentIndex(), 6);
}

TEST_F(SettingsAcrossARun, ARowNumberBeyondAnyRealListIsRefusedAndTheRestLoads)
{
    // Record 2 claims grid row 20000000, which must be refused rather than grow the grid that far.
    storeUserCommands({{3, QStringLiteral("F103")}, {20000000, QStringLiteral("F120")}, {7, QStringLiteral("F107")}});
    QElapsedTimer clock;
    clock.start();
    auto form = start();
    // The 5 s bound catches a start that tries to grow the grid toward the bad row.
    EXPECT_LT(clock.elapsed(), 5000);
    // The grid keeps its 30 rows, and the good records on either side of the refused one load.
    EXPECT_EQ(commandList(*form).RowCount(), 30);
    EXPECT_EQ(commandList(*form).Cells(1, 3), "F103");
    EXPECT_EQ(commandList(*form).Cells(1, 7), "F107");
    ASSERT_EQ(seam->shown.size(), 1) << seam->texts().join('|').toStdString();
    EXPECT_TRUE(seam->shown[0].text.contains("Record 2 of usercmd.dbf")) << seam->shown[0].text.toStdString();
    EXPECT_TRUE(seam->shown[0].text.contains("20000000"));

    // A list with refused records still loaded, so it is stored at close.
    closeAnswering(*form, QMessageBox::Cancel);
    EXPECT_EQ(storedUserCommands(), (QMap<int, QString>{{3, "F103"}, {7, "F107"}}));
}

TEST_F(SettingsAcrossARun, ATypedScanListIsHeldToWhatTheTableKeepsAndTheOtherSettingsAreStored)
{
    {
        auto form = start();
        showActive(*form);
        QLineEdit *list = form->TabSheet1->ArbitraryNum;
        QTest::mouseClick(list, Qt::LeftButton);
        // The click must give the line edit focus, or the typed keys would go elsewhere.
        ASSERT_EQ(QApplication::focusWidget(), list);
        list->selectAll();
        QString typed;
        // The addresses run address % 247 + 1, that is 2, 3, ..., 247, then 1, joined by commas
        // until the text reaches 300 characters.
        for (int address = 1; typed.size() < 300; ++address)
            typed += QString::number(address % 247 + 1) + QLatin1Char(',');
        typed.chop(1);
        QTest::keyClicks(list, typed);
        // The edit keeps the first 254 characters and drops the rest.
        EXPECT_EQ(list->text(), typed.left(254));
        form->ProtocolSet->UserBaud->setCurrentIndex(6);
        form->ProtocolSet->ModbusMode->setCurrentIndex(1);
        closeAnswering(*form, QMessageBox::Cancel);
        // Cancel at the save question raises no other message, yet the list and the protocol
        // settings are stored, as the next start shows.
        EXPECT_EQ(seam->texts(), QStringList{"Do you want to save changes?"});
    }
    seam->shown.clear();
    auto form = start();
    EXPECT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();
    EXPECT_EQ(form->ProtocolSet->UserBaud->currentIndex(), 6);
    EXPECT_EQ(form->ProtocolSet->ModbusMode->currentIndex(), 1);
    EXPECT_EQ(form->TabSheet1->ArbitraryNum->text().size(), 254);
}

TEST_F(SettingsAcrossARun, TextTypedIntoACellWithoutEnterIsExportedAndStoredAtClose)
{
    const QString workbook = folder.path() + QStringLiteral("/commands.xls");
    {
        auto form = start();
        showActive(*form);
        form->PageControl1->setCurrentIndex(2);
        StringGrid &grid = commandList(*form);
        // Row 4, column 5 is a Note cell of the command list.
        const QRect cell = grid.visualRect(grid.model()->index(4, 5));
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
        // The first key opens the cell's editor; the rest is typed into it. No Enter.
        QTest::keyClick(QApplication::focusWidget(), 'p');
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, QStringLiteral("ump two"));
        ASSERT_EQ(editor->text(), "pump two");

        // The export asks the seam for a file name and gets this one.
        seam->fileNames = {workbook};
        form->Export1->trigger();
        // Reading the written workbook back shows that the editor's uncommitted text went into the
        // export.
        const Workbook::ReadResult sheet = Workbook::ReadFirstWorksheet(workbook, 10, 6, QStringLiteral("."));
        ASSERT_EQ(sheet.status, Workbook::ReadResult::Ok) << sheet.reason.toStdString();
        EXPECT_EQ(sheet.cell(4, 5), "pump two");

        // Typed again after the export, still without Enter, then closed.
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(grid.model()->index(6, 5)).center());
        // Row 6 is typed into and left open, so the close must take its text before storing.
        QTest::keyClick(QApplication::focusWidget(), 'f');
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("an"));
        closeAnswering(*form, QMessageBox::Cancel);
    }
    EXPECT_EQ(storedUserCommands(), (QMap<int, QString>{{4, "pump two"}, {6, "fan"}}));
}

// The common-parameter fields start in the locale's own notation, and the separator in
// force is what the close stores, for the next start to convert values saved under it.
TEST_F(SettingsAcrossARun, CommonFieldsFollowTheLocaleSeparatorWhichIsStoredAtClose)
{
    const auto storedSeparator = [&] {
        DbfQuery q;
        q.setFolder(folder.dataFolder());
        q.setSql(QStringLiteral("select * from com_pro.dbf"));
        q.open();
        return q.asText(QStringLiteral("RX880"));
    };
    const auto fieldTexts = [](TForm1 &form) {
        QStringList texts;
        for (QLineEdit *edit : form.TabSheet1->commonParameterEdits())
            texts << edit->text();
        return texts;
    };
    // The separator stored before the first start is a full stop.
    folder.setComProField(1, QStringLiteral("RX880"), QStringLiteral("."));

    // A comma locale turns design values such as 40.00 into 40,00.
    DecimalSeparator::OverrideForTests(QStringLiteral(","));
    {
        auto form = start();
        // storedDecimalSeparator holds what the previous close stored, not the locale's separator.
        EXPECT_EQ(form->shared.storedDecimalSeparator, ".");
        EXPECT_EQ(fieldTexts(*form), (QStringList{"40,00", "30,0", "30,0", "5,00", "10,0", "10,0"}));
        closeAnswering(*form, QMessageBox::Cancel);
    }
    EXPECT_EQ(storedSeparator(), ",");

    // Any other separator keeps the fields' design texts.
    DecimalSeparator::OverrideForTests(QStringLiteral("'"));
    {
        auto form = start();
        // This start sees the comma that the first session's close stored.
        EXPECT_EQ(form->shared.storedDecimalSeparator, ",");
        EXPECT_EQ(fieldTexts(*form), (QStringList{"40.00", "30.0", "30.0", "5.00", "10.0", "10.0"}));
        closeAnswering(*form, QMessageBox::Cancel);
    }
    EXPECT_EQ(storedSeparator(), "'");
}

// dspara.dbf keeps one slave address record per drive series: record 1 names the series,
// and the second series' address lives in record 3, which the close writes back.
TEST_F(SettingsAcrossARun, TheSecondSeriesKeepsItsSlaveAddressInRecordThree)
{
    // Reads one field of a given record, counting records from 1.
    const auto dspara = [&](int record, const QString &field) {
        DbfQuery q;
        q.setFolder(folder.dataFolder());
        q.setSql(QStringLiteral("select * from dspara.dbf"));
        q.open();
        q.moveBy(record - 1);
        return q.asText(field);
    };
    const auto setDspara = [&](int record, const QString &value) {
        DbfQuery q;
        q.setFolder(folder.dataFolder());
        q.setSql(QStringLiteral("select * from dspara.dbf"));
        q.open();
        q.moveBy(record - 1);
        q.edit();
        q.setValue(QStringLiteral("SLAVE_ADR"), value);
        q.post();
    };
    // Record 1 names the series, and records 2 and 3 hold different addresses, so the address
    // shown tells which record was read.
    setDspara(1, QStringLiteral("1"));
    setDspara(2, QStringLiteral("5"));
    setDspara(3, QStringLiteral("17"));
    {
        auto form = start();
        EXPECT_EQ(form->TabSheet1->MachineID->currentText(), "17");
        // Offset 2 from the first record is record 3.
        EXPECT_EQ(form->shared.slaveRecordOffset, 2);
        EXPECT_EQ(form->TabSheet1->DriveSeries->currentIndex(), 0) << "the first series is shown at every start";
        form->TabSheet1->MachineID->setEditText(QStringLiteral("23"));
        closeAnswering(*form, QMessageBox::Ok);
    }
    EXPECT_EQ(dspara(1, QStringLiteral("SLAVE_ADR")), "1");
    EXPECT_EQ(dspara(2, QStringLiteral("SLAVE_ADR")), "5");
    EXPECT_EQ(dspara(3, QStringLiteral("SLAVE_ADR")), "23");
    // The close also writes the common parameters into that record, here their design values.
    EXPECT_EQ(dspara(3, QStringLiteral("FREQ")), "40.00");
    EXPECT_EQ(dspara(3, QStringLiteral("JOG_DEC")), "10.0");
}

// The Tool menu's switch acts at once and shows in the protocol text of the status bar;
// switch, turnaround and frame gap are there again at the next start.
TEST_F(SettingsAcrossARun, FastPollingIsSwitchedFromTheToolMenuAndKeptAcrossARestart)
{
    {
        auto form = start();
        showActive(*form);
        EXPECT_FALSE(form->engineState.fastPolling);
        // The protocol text before the switch; the fast-polling suffix is appended to it.
        const QString plain = form->StatusPanels[0]->text();
        ASSERT_TRUE(plain.startsWith(QStringLiteral("          Protocol :  ")));

        QMenuBar *bar = form->menuBar();
        // The Tool menu is opened with a real click, so the switch is reached as a user reaches
        // it.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(form->Tool1->menuAction()).center());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Tool1));
        QTest::mouseClick(form->Tool1, Qt::LeftButton, {},
                          form->Tool1->actionGeometry(form->fastPolling->Switch).center());
        EXPECT_TRUE(form->engineState.fastPolling);
        EXPECT_EQ(form->StatusPanels[0]->text(), plain + QStringLiteral(", fast polling"));

        // The third turnaround action is the 5 ms one.
        QAction *fiveMs = form->fastPolling->TurnaroundActions.at(2);
        ASSERT_EQ(fiveMs->text(), QStringLiteral("Turnaround 5 ms"));
        fiveMs->trigger();
        EXPECT_EQ(form->engineState.turnaroundMs, 5);
        EXPECT_EQ(form->StatusPanels[0]->text(), plain + QStringLiteral(", fast polling + 5 ms"));
        // Choosing the minimum gap unchecks the recommended one, as the restart shows.
        form->fastPolling->MinimumGap->trigger();
        closeAnswering(*form, QMessageBox::Ok);
    }
    auto again = start();
    EXPECT_TRUE(again->fastPolling->MinimumGap->isChecked());
    EXPECT_FALSE(again->fastPolling->RecommendedGap->isChecked());
    EXPECT_TRUE(again->engineState.fastPolling);
    EXPECT_TRUE(again->fastPolling->Switch->isChecked());
    EXPECT_EQ(again->engineState.turnaroundMs, 5);
    EXPECT_TRUE(again->fastPolling->TurnaroundActions.at(2)->isChecked());
    EXPECT_TRUE(again->StatusPanels[0]->text().endsWith(QStringLiteral(", fast polling + 5 ms")));
}

// "Com Port": a COM name typed over the chosen one is the item it names, stored as that
// item's index, whether OK confirmed it or the program was closed with the text still being
// typed; a text naming no item is stored as typed.
TEST_F(SettingsAcrossARun, AComNameTypedWithoutEnterIsStoredAsItsItemAndOpenedAtTheNextStart)
{
    // A second pseudo-terminal, linked in the ports folder as both COM3 and COM4, so either name
    // opens it.
    const PtyPair line3;
    for (const char *com : {"COM3", "COM4"})
        ASSERT_TRUE(QFile::link(line3.slavePath, folder.dataFolder() + QStringLiteral("/ports/") + com));
    // The start uses item 0 with no typed path.
    folder.setComProField(1, QStringLiteral("RX310"), QStringLiteral("0"));
    folder.setComProField(1, QStringLiteral("PORTPATH"), QString());
    const auto typeIntoPortBox = [&](TForm1 &form, const QString &text) {
        QTest::mouseClick(form.UProtocol, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.ProtocolSet));
        QLineEdit *edit = form.ProtocolSet->ComPort->lineEdit();
        QTest::mouseClick(edit, Qt::LeftButton);
        // Ctrl+A selects the box's text, so the typed name replaces it.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, text);
    };
    // Reads RX310 and PORTPATH joined as index|path.
    const auto storedPort = [&] {
        DbfQuery q;
        q.setFolder(folder.dataFolder());
        q.setSql(QStringLiteral("select * from com_pro.dbf"));
        q.open();
        return q.asText(QStringLiteral("RX310")) + QLatin1Char('|') + q.asText(QStringLiteral("PORTPATH"));
    };
    {
        auto form = start();
        showActive(*form);
        EXPECT_EQ(form->ProtocolSet->ComPort->currentText(), "COM1");
        ASSERT_NO_FATAL_FAILURE(typeIntoPortBox(*form, QStringLiteral("COM3")));
        // OK applies the typed COM3 at once.
        QTest::mouseClick(form->ProtocolSet->Button1, Qt::LeftButton);
        EXPECT_TRUE(form->Comm1->PortOpen());
        EXPECT_TRUE(form->StatusPanels[0]->text().contains(QStringLiteral("Protocol :  COM3, ")))
            << form->StatusPanels[0]->text().toStdString();
        // Typed again, and the program closed (the close box, the end of the session) while
        // the text is still being typed: the dialog's selection is stored as it stands.
        ASSERT_NO_FATAL_FAILURE(typeIntoPortBox(*form, QStringLiteral("COM4")));
        closeAnswering(*form, QMessageBox::Cancel);
    }
    // COM4 is item 3 of the list, COM1 being item 0, so it is stored as index 3 with no path.
    EXPECT_EQ(storedPort(), "3|");
    {
        auto form = start();
        showActive(*form);
        EXPECT_EQ(form->ProtocolSet->ComPort->currentIndex(), 3);
        EXPECT_TRUE(form->Comm1->PortOpen());
        EXPECT_TRUE(form->StatusPanels[0]->text().contains(QStringLiteral("Protocol :  COM4, ")));
        // A name that is no item survives as typed.
        ASSERT_NO_FATAL_FAILURE(typeIntoPortBox(*form, QStringLiteral("COM12")));
        closeAnswering(*form, QMessageBox::Cancel);
    }
    // COM12 matches no item, so it is stored as index -1 with the name as typed.
    EXPECT_EQ(storedPort(), "-1|COM12");
    auto form = start();
    EXPECT_EQ(form->ProtocolSet->ComPort->currentText(), "COM12");
    EXPECT_EQ(form->ProtocolSet->ComPort->currentIndex(), -1);
    form.reset();
}

// The stored list keeps the characters of its table's code page (Windows-1252 in the shipped
// one): a Note cell takes those and no other, typed or pasted, and keeps them across a restart.
TEST_F(SettingsAcrossARun, ANoteCellTakesOnlyWhatTheTableCanKeepTypedOrPasted)
{
    {
        auto form = start();
        showActive(*form);
        form->PageControl1->setCurrentIndex(2);
        StringGrid &grid = commandList(*form);
        // Clicks a row's Note cell and opens its editor by typing M.
        const auto typeInto = [&](int row) -> QLineEdit * {
            QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(grid.model()->index(row, 5)).center());
            QTest::keyClick(QApplication::focusWidget(), 'M');
            return qobject_cast<QLineEdit *>(QApplication::focusWidget());
        };
        QLineEdit *editor = typeInto(4);
        ASSERT_NE(editor, nullptr);
        typeText(editor, QStringLiteral("otor \u20AC test \u03A9 ok"));
        // The table cannot keep Ω, so it is dropped and leaves two spaces, while € is kept.
        EXPECT_EQ(editor->text(), QStringLiteral("Motor \u20AC test  ok"));

        editor = typeInto(6);
        ASSERT_NE(editor, nullptr);
        // A paste through the context menu is filtered the same way: Ω goes, é and … stay, and the
        // text lands after the M already typed.
        ASSERT_TRUE(PasteFromContextMenu(editor, QStringLiteral("\u03A9-pump \u00E9t\u00E9 \u2026")));
        EXPECT_EQ(editor->text(), QStringLiteral("M-pump \u00E9t\u00E9 \u2026"));
        closeAnswering(*form, QMessageBox::Cancel);
        EXPECT_EQ(seam->texts(), QStringList{"Do you want to save changes?"});
    }
    EXPECT_EQ(storedUserCommands(), (QMap<int, QString>{{4, QStringLiteral("Motor \u20AC test  ok")},
                                                        {6, QStringLiteral("M-pump \u00E9t\u00E9 \u2026")}}));
    seam->shown.clear();
    auto form = start();
    // Cells takes the column first, then the row: column 5 of row 4.
    EXPECT_EQ(commandList(*form).Cells(5, 4), QStringLiteral("Motor \u20AC test  ok"));
}

// A workbook may hold any character: the import puts "?" where the list cannot keep one and
// names those cells as the worksheet does.
TEST_F(SettingsAcrossARun, AWorkbookImportNamesTheCellsWhoseCharactersItHadToReplace)
{
    const QString workbook = folder.path() + QStringLiteral("/commands.xls");
    {
        // A header row, then three rows: a Note with € and Ω, a plain one, and one made only of a
        // character the table cannot keep.
        SheetCells cells = {{"Select", "Function", "Data", "Command to Send", "Reply", "Note"},
                            {"Yes", "F104", "5", "", "", QStringLiteral("Motor \u20AC test \u03A9")},
                            {"No", "F105", "", "", "", "plain"},
                            {"Yes", "F106", "", "", "", QStringLiteral("\u4E2D")}};
        QFile file(workbook);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Workbook::BuildXlsFile(QStringLiteral("StringGrid1"), cells));
    }
    {
        auto form = start();
        showActive(*form);
        form->PageControl1->setCurrentIndex(2);
        seam->shown.clear();
        seam->fileNames = {workbook};
        // The import runs from the File menu, with the seam giving the file name.
        clickMenuItem(*form, form->Import);
        ASSERT_EQ(seam->shown.size(), 1) << seam->texts().join('|').toStdString();
        const QString note = seam->shown[0].text;
        // Cells are named as the worksheet names them: the column letter, then the row counted
        // with the header as row 1, giving F2 and F4.
        EXPECT_TRUE(note.contains(QStringLiteral("F2, F4"))) << note.toStdString();
        // The message shows the replaced Ω but not the € that was kept.
        EXPECT_TRUE(note.contains(QStringLiteral("\u03A9")) && !note.contains(QStringLiteral("\u20AC")))
            << note.toStdString();
        EXPECT_EQ(commandList(*form).Cells(5, 1), QStringLiteral("Motor \u20AC test ?"));
        EXPECT_EQ(commandList(*form).Cells(5, 2), "plain");
        // Each character the table cannot keep becomes ?, even when that is the whole cell.
        EXPECT_EQ(commandList(*form).Cells(5, 3), "?");
        closeAnswering(*form, QMessageBox::Cancel);
        EXPECT_EQ(seam->texts(), QStringList{"Do you want to save changes?"});
    }
    // Workbook rows 2 to 4 fill grid rows 1 to 3.
    EXPECT_EQ(storedUserCommands(),
              (QMap<int, QString>{{1, "F104"}, {2, "F105"}, {3, "F106"}}));
}

// The worksheet names of the two list exports, as a reader nobody here wrote sees them in
// files made by the File menu item and the clone page's button.
TEST_F(SettingsAcrossARun, TheListExportsNameTheirWorksheetsAfterTheirLists)
{
    const QString commands = folder.path() + QStringLiteral("/commands.xls");
    const QString clone = folder.path() + QStringLiteral("/clone.xls");
    {
        auto form = start();
        showActive(*form);
        form->PageControl1->setCurrentIndex(2);
        seam->fileNames = {commands};
        clickMenuItem(*form, form->Export1);
        form->PageControl1->setCurrentIndex(3);
        seam->fileNames = {clone};
        // Button6 on the clone page writes the clone list workbook to the file the seam gives.
        QTest::mouseClick(form->TabSheet4->Button6, Qt::LeftButton);
        closeAnswering(*form, QMessageBox::Cancel);
    }
    // Python's xlrd, an outside reader, prints each file's worksheet names, one line per file
    // given as an argument.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import sys, xlrd\n"
                                                       "for path in sys.argv[1:]:\n"
                                                       "    print(','.join(xlrd.open_workbook(path).sheet_names()))\n"),
                  commands, clone});
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // StringGrid1 names the command list's worksheet, and StringGrid2 names the clone list's.
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()), QStringLiteral("StringGrid1\nStringGrid2\n"));
}

// File → Export Functions (Ctrl+E) to a file that exists asks as the workbook export does,
// replaces it only on yes, and says when the export is done.
TEST_F(SettingsAcrossARun, ExportFunctionsAsksBeforeReplacingAFileAndSaysWhenItIsDone)
{
    const QString exported = folder.path() + QStringLiteral("/drive1.dbf");
    // Opens the table exported beside the program and returns F113's NOWDATA, or a marker if F113
    // is absent.
    const auto storedF113 = [&] {
        DbfQuery q;
        q.setFolder(folder.path());
        q.setSql(QStringLiteral("select * from drive1.dbf"));
        q.open();
        for (int row = 0; row < q.recordCount(); ++row)
            if (q.textAt(row, QStringLiteral("CODE")) == QLatin1String("F113"))
                return q.textAt(row, QStringLiteral("NOWDATA"));
        return QStringLiteral("(no F113)");
    };
    auto form = start();
    showActive(*form);
    form->PageControl1->setCurrentIndex(1);
    // Edits F113 in the window's own parameter table, which the export copies.
    const auto writeF113 = [&](const QString &value) {
        DbfQuery &table = form->ADOQuery1;
        table.first();
        while (table.asText(QStringLiteral("CODE")) != QLatin1String("F113") && !table.eof())
            table.next();
        table.edit();
        table.setValue(QStringLiteral("NOWDATA"), value);
        table.post();
    };
    writeF113(QStringLiteral("40.00"));
    seam->shown.clear();
    seam->fileNames = {exported};
    // Ctrl+E reaches the item through its shortcut. The file does not exist yet, so only the done
    // message follows.
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(seam->texts(), QStringList{"Have finished exported"});
    EXPECT_EQ(storedF113(), "40.00");

    writeF113(QStringLiteral("45.00"));
    // No keeps the earlier export and shows nothing more; Yes replaces it and then reports that
    // the export is done.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        seam->shown.clear();
        seam->fileNames = {exported};
        seam->answers = {answer};
        QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
        ASSERT_GE(seam->shown.size(), 1);
        EXPECT_EQ(seam->shown[0].text, QStringLiteral("Are you sure to verride existing file\uFF1F"));
        if (answer == QMessageBox::No) {
            EXPECT_EQ(seam->shown.size(), 1);
            EXPECT_EQ(storedF113(), "40.00");
        } else {
            EXPECT_EQ(seam->texts(), (QStringList{QStringLiteral("Are you sure to verride existing file\uFF1F"),
                                                  "Have finished exported"}));
            EXPECT_EQ(storedF113(), "45.00");
        }
    }
}
