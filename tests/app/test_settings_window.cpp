#include "app/Application.h"
#include "dbf/DbfQuery.h"
#include "app/MainWindow.h"
#include "ui/StringGrid.h"
#include "ui/UiSeam.h"
#include "clone/WorkbookReader.h"
#include "drive/DrivePage.h"
#include "modbus/FrameCodec.h"
#include "serial/Comm.h"
#include "serial/ProtocolSet.h"
#include "support/TempDataFolder.h"
#include "usercmd/UserDefinePage.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMap>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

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
    const QByteArray head = file.read(12);
    const int headerLength = uchar(head[8]) | uchar(head[9]) << 8;
    const int recordLength = uchar(head[10]) | uchar(head[11]) << 8;
    int offset = 1; // the deletion mark
    int width = 0;
    for (int pos = 32; pos + 32 <= headerLength; pos += 32) {
        file.seek(pos);
        const QByteArray entry = file.read(32);
        if (entry[0] == '\x0D')
            break;
        if (QByteArray(entry.constData(), int(qstrnlen(entry.constData(), 11))) == field) {
            width = uchar(entry[16]);
            break;
        }
        offset += uchar(entry[16]);
    }
    ASSERT_GT(width, 0) << field.constData();
    file.seek(headerLength + qint64(record - 1) * recordLength + offset);
    file.write(text.rightJustified(width, ' '));
}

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
        DecimalSeparator::OverrideForTests(QStringLiteral("."));
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        linePath = QString::fromLocal8Bit(name);
        folder.setComProField(1, QStringLiteral("RX310"), QStringLiteral("-1"));
        folder.setComProField(1, QStringLiteral("PORTPATH"), linePath);
    }
    void TearDown() override
    {
        DecimalSeparator::OverrideForTests(QString());
        UiSeam::setInstance(nullptr);
        ::close(master);
        ::close(slave);
    }

    // A list stored by an earlier run: each row with its parameter code.
    void storeUserCommands(const QList<StoredRow> &rows)
    {
        DbfQuery q;
        q.setFolder(folder.dataFolder());
        q.setSql(QStringLiteral("select * from usercmd.dbf"));
        q.open();
        q.edit();
        q.setValue(QStringLiteral("COUNTNUM"), int(rows.size()));
        for (int i = 0; i < rows.size(); ++i) {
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
        RunHandler([&] { form->FormActivate(); });
        return form;
    }

    void closeAnswering(TForm1 &form, QMessageBox::StandardButton answer)
    {
        seam->shown.clear();
        seam->answers = {answer};
        form.close();
    }

    void showActive(TForm1 &form)
    {
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    static StringGrid &commandList(TForm1 &form) { return *form.TabSheet3->StringGrid1; }

    TempProgramFolder folder;
    ScriptedUiSeam *seam = nullptr;
    int master = -1;
    int slave = -1;
    QString linePath;
};

} // namespace

TEST_F(SettingsAcrossARun, DamagedComProKeepsWhatPrecedesTheDamageAndIsNotWrittenAtClose)
{
    folder.setComProField(3, QStringLiteral("RX310"), QStringLiteral("5"));
    folder.setComProField(7, QStringLiteral("RX310"), QStringLiteral("1o0"));
    storeUserCommands({{4, QStringLiteral("F104")}});
    const QByteArray comProBefore = folder.bytes(QStringLiteral("com_pro.dbf"));
    {
        auto form = start();
        ASSERT_EQ(seam->shown.size(), 1) << seam->texts().join('|').toStdString();
        const QString message = seam->shown[0].text;
        EXPECT_TRUE(message.startsWith("'1o0' is not a valid integer value")) << message.toStdString();
        EXPECT_TRUE(message.contains("com_pro.dbf") && message.contains("record 7")) << message.toStdString();
        // Records 1 to 6 came before the damage and are in force.
        EXPECT_EQ(form->ProtocolSet->ComPort->currentText(), linePath);
        EXPECT_EQ(form->ProtocolSet->UserBaud->currentIndex(), 5);
        // The settings are incomplete, so the port is not opened; the rest of start-up ran.
        EXPECT_FALSE(form->Comm1->PortOpen());
        EXPECT_EQ(commandList(*form).Cells(1, 4), "F104");

        form->ProtocolSet->UserBaud->setCurrentIndex(0);
        form->TabSheet1->SeriesStop->setText(QStringLiteral("12"));
        commandList(*form).setCells(1, 6, QStringLiteral("F106"));
        closeAnswering(*form, QMessageBox::Ok);
        ASSERT_EQ(seam->shown.size(), 2) << seam->texts().join('|').toStdString();
        EXPECT_EQ(seam->shown[0].text, "Do you want to save changes?");
        EXPECT_TRUE(seam->shown[1].text.contains("com_pro.dbf was not loaded")) << seam->shown[1].text.toStdString();
        EXPECT_TRUE(seam->shown[1].text.contains("untouched"));
    }
    EXPECT_EQ(folder.bytes(QStringLiteral("com_pro.dbf")), comProBefore);
    EXPECT_EQ(storedUserCommands(), (QMap<int, QString>{{4, "F104"}, {6, "F106"}}));
}

TEST_F(SettingsAcrossARun, DamagedUserCommandListIsKeptUpToTheDamageAndNotWipedAtClose)
{
    storeUserCommands({{2, QStringLiteral("F102")}, {5, QStringLiteral("F105")}, {9, QStringLiteral("F109")}});
    writeRawField(folder.table(QStringLiteral("usercmd.dbf")), 2, "VALIDNUM", "1o0");
    const QByteArray userCmdBefore = folder.bytes(QStringLiteral("usercmd.dbf"));
    const QByteArray comProBefore = folder.bytes(QStringLiteral("com_pro.dbf"));
    {
        auto form = start();
        ASSERT_EQ(seam->shown.size(), 1) << seam->texts().join('|').toStdString();
        EXPECT_TRUE(seam->shown[0].text.contains("usercmd.dbf")) << seam->shown[0].text.toStdString();
        EXPECT_TRUE(seam->shown[0].text.contains("record 2")) << seam->shown[0].text.toStdString();
        EXPECT_EQ(commandList(*form).Cells(1, 2), "F102");
        EXPECT_EQ(commandList(*form).Cells(1, 5), "");
        EXPECT_TRUE(form->Comm1->PortOpen());

        commandList(*form).setCells(1, 3, QStringLiteral("F199"));
        form->TabSheet1->SeriesStop->setText(QStringLiteral("12"));
        closeAnswering(*form, QMessageBox::Cancel);
        ASSERT_EQ(seam->shown.size(), 2) << seam->texts().join('|').toStdString();
        EXPECT_TRUE(seam->shown[1].text.contains("usercmd.dbf was not loaded")) << seam->shown[1].text.toStdString();
    }
    EXPECT_EQ(folder.bytes(QStringLiteral("usercmd.dbf")), userCmdBefore);
    // The other settings are stored as usual.
    EXPECT_NE(folder.bytes(QStringLiteral("com_pro.dbf")), comProBefore);
}

TEST_F(SettingsAcrossARun, DamagedDsparaStopsNeitherTheListNorTheParameterTableAndIsNotWritten)
{
    storeUserCommands({{3, QStringLiteral("F103")}});
    {
        DbfQuery q;
        q.setFolder(folder.dataFolder());
        q.setSql(QStringLiteral("select * from dspara.dbf"));
        q.open();
        q.edit();
        q.setValue(QStringLiteral("SLAVE_ADR"), QStringLiteral("x"));
        q.post();
    }
    const QByteArray dsparaBefore = folder.bytes(QStringLiteral("dspara.dbf"));
    {
        auto form = start();
        ASSERT_EQ(seam->shown.size(), 1) << seam->texts().join('|').toStdString();
        EXPECT_TRUE(seam->shown[0].text.contains("dspara.dbf")) << seam->shown[0].text.toStdString();
        EXPECT_EQ(commandList(*form).Cells(1, 3), "F103");
        EXPECT_TRUE(form->ADOQuery1.tablePath().endsWith("QX70_L.DBF", Qt::CaseInsensitive))
            << form->ADOQuery1.tablePath().toStdString();

        form->TabSheet1->MachineID->setEditText(QStringLiteral("23"));
        closeAnswering(*form, QMessageBox::Ok);
        ASSERT_EQ(seam->shown.size(), 2) << seam->texts().join('|').toStdString();
        EXPECT_TRUE(seam->shown[1].text.contains("dspara.dbf was not loaded")) << seam->shown[1].text.toStdString();
    }
    EXPECT_EQ(folder.bytes(QStringLiteral("dspara.dbf")), dsparaBefore);
    EXPECT_EQ(storedUserCommands(), (QMap<int, QString>{{3, "F103"}}));
}

TEST_F(SettingsAcrossARun, ARowNumberBeyondAnyRealListIsRefusedAndTheRestLoads)
{
    storeUserCommands({{3, QStringLiteral("F103")}, {20000000, QStringLiteral("F120")}, {7, QStringLiteral("F107")}});
    QElapsedTimer clock;
    clock.start();
    auto form = start();
    EXPECT_LT(clock.elapsed(), 5000);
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
        ASSERT_EQ(QApplication::focusWidget(), list);
        list->selectAll();
        QString typed;
        for (int address = 1; typed.size() < 300; ++address)
            typed += QString::number(address % 247 + 1) + QLatin1Char(',');
        typed.chop(1);
        QTest::keyClicks(list, typed);
        EXPECT_EQ(list->text(), typed.left(254));
        form->ProtocolSet->UserBaud->setCurrentIndex(6);
        form->ProtocolSet->ModbusMode->setCurrentIndex(1);
        closeAnswering(*form, QMessageBox::Cancel);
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
        const QRect cell = grid.visualRect(grid.model()->index(4, 5));
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
        // The first key opens the cell's editor; the rest is typed into it. No Enter.
        QTest::keyClick(QApplication::focusWidget(), 'p');
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, QStringLiteral("ump two"));
        ASSERT_EQ(editor->text(), "pump two");

        seam->fileNames = {workbook};
        form->Export1->trigger();
        const Workbook::ReadResult sheet = Workbook::ReadFirstWorksheet(workbook, 10, 6, QStringLiteral("."));
        ASSERT_EQ(sheet.status, Workbook::ReadResult::Ok) << sheet.reason.toStdString();
        EXPECT_EQ(sheet.cell(4, 5), "pump two");

        // Typed again after the export, still without Enter, then closed.
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(grid.model()->index(6, 5)).center());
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
    folder.setComProField(1, QStringLiteral("RX880"), QStringLiteral("."));

    DecimalSeparator::OverrideForTests(QStringLiteral(","));
    {
        auto form = start();
        EXPECT_EQ(form->shared.storedDecimalSeparator, ".");
        EXPECT_EQ(fieldTexts(*form), (QStringList{"40,00", "30,0", "30,0", "5,00", "10,0", "10,0"}));
        closeAnswering(*form, QMessageBox::Cancel);
    }
    EXPECT_EQ(storedSeparator(), ",");

    // Any other separator keeps the fields' design texts.
    DecimalSeparator::OverrideForTests(QStringLiteral("'"));
    {
        auto form = start();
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
    setDspara(1, QStringLiteral("1"));
    setDspara(2, QStringLiteral("5"));
    setDspara(3, QStringLiteral("17"));
    {
        auto form = start();
        EXPECT_EQ(form->TabSheet1->MachineID->currentText(), "17");
        EXPECT_EQ(form->shared.slaveRecordOffset, 2);
        EXPECT_EQ(form->TabSheet1->DriveSeries->currentIndex(), 0) << "the first series is shown at every start";
        form->TabSheet1->MachineID->setEditText(QStringLiteral("23"));
        closeAnswering(*form, QMessageBox::Ok);
    }
    EXPECT_EQ(dspara(1, QStringLiteral("SLAVE_ADR")), "1");
    EXPECT_EQ(dspara(2, QStringLiteral("SLAVE_ADR")), "5");
    EXPECT_EQ(dspara(3, QStringLiteral("SLAVE_ADR")), "23");
    EXPECT_EQ(dspara(3, QStringLiteral("FREQ")), "40.00");
    EXPECT_EQ(dspara(3, QStringLiteral("JOG_DEC")), "10.0");
}
