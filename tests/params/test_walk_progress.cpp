// Read all and write all as the user follows them: the time left on the progress line from
// the pace so far, what fast polling would make of it and where that switch is (also in the
// protocol dialog), and a warning before a walk whose reply time-out cannot hold a row.
#include "ParamLine.h"

#include "modbus/FastPolling.h"
#include "serial/Comm.h"
#include "serial/window/ProtocolSet.h"
#include "support/WaitFor.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
constexpr int Rows = 40;

std::vector<ParamRow> LongTable()
{
    return PlainParameters(Rows);
}

// Every progress text shown until `done`, each once, in order.
QStringList ProgressUntil(ParamWindowOnLine &t, const std::function<bool()> &done, int ms = 15000)
{
    QStringList texts;
    // The texts are the result; whether `done` came in time the caller's checks tell.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            const QString text = t.page->WalkProgress->text();
            if (texts.isEmpty() || texts.last() != text)
                texts.append(text);
            return done();
        },
        ms));
    return texts;
}
} // namespace

TEST(WalkProgress, ReadAllTellsTheTimeLeftAndWhatFastPollingWouldTake)
{
    // 115200 baud, 20 ms ticks: a 200 ms time-out holds each row for 260 ms.
    ParamWindowOnLine t(LongTable(), 200);
    ASSERT_TRUE(t.started && t.exposed);
    QTest::mouseClick(t.page->ReadAll, Qt::LeftButton);
    const QRegularExpression withTimeLeft(
        QStringLiteral("^Reading row (\\d+) of 40, about (\\d+) s left \\(with fast polling, Tool menu: about 1 s\\)$"));
    QRegularExpressionMatch match;
    const QStringList texts = ProgressUntil(t, [&] {
        match = withTimeLeft.match(t.page->WalkProgress->text());
        return match.hasMatch() && match.captured(1).toInt() >= 6;
    });
    ASSERT_TRUE(match.hasMatch()) << texts.join('|').toStdString();
    // The first rows tell no time: too few are done to know the pace.
    EXPECT_EQ(texts.first(), "Reading row 1 of 40");
    const int row = match.captured(1).toInt();
    const double expected = (Rows - row + 1) * 0.26;
    const int left = match.captured(2).toInt();
    EXPECT_GE(left, expected * 0.6) << match.captured(0).toStdString();
    EXPECT_LE(left, expected * 1.6) << match.captured(0).toStdString();
    QTest::mouseClick(t.page->ReadAll, Qt::LeftButton);
    ASSERT_TRUE(t.WalkEnded());

    // The protocol dialog shows the Tool menu's switch; OK takes it.
    QTest::mouseClick(t.form->UProtocol, Qt::LeftButton);
    TProtocolSet *dialog = t.form->ProtocolSet;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QCheckBox *box = dialog->FastPollingCheck;
    ASSERT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isChecked());
    const QRect boxArea(box->mapTo(dialog, QPoint(0, 0)), box->size());
    EXPECT_TRUE(dialog->rect().contains(boxArea)) << "the box fits the dialog's fixed size";
    EXPECT_FALSE(boxArea.intersects(QRect(dialog->Button1->mapTo(dialog, QPoint(0, 0)), dialog->Button1->size())));
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(t.form->engineState.fastPolling) << "taken with OK, as the other choices";
    QTest::mouseClick(dialog->Button1, Qt::LeftButton);
    EXPECT_TRUE(t.form->engineState.fastPolling);
    EXPECT_TRUE(t.form->fastPolling->Switch->isChecked());
    ASSERT_TRUE(t.form->Comm1->PortOpen());

    // With fast polling on, the line tells the time left and nothing more.
    t.page->WalkProgress->clear();
    QTest::mouseClick(t.page->ReadAll, Qt::LeftButton);
    const QStringList fastTexts = ProgressUntil(t, [&] {
        return t.page->WalkProgress->text().startsWith(QStringLiteral("Read all finished"));
    });
    EXPECT_EQ(t.seam->texts(), QStringList{"Have finished reading all codes!"});
    bool timeLeftShown = false;
    for (const QString &text : fastTexts) {
        EXPECT_FALSE(text.contains(QStringLiteral("fast polling"))) << text.toStdString();
        timeLeftShown |= text.contains(QStringLiteral(" left"));
    }
    EXPECT_TRUE(timeLeftShown) << fastTexts.join('|').toStdString();

    // The switch turned off in the Tool menu shows so in the dialog.
    t.form->fastPolling->Switch->trigger();
    EXPECT_FALSE(t.form->engineState.fastPolling);
    QTest::mouseClick(t.form->UProtocol, Qt::LeftButton);
    EXPECT_FALSE(box->isChecked());
    QTest::mouseClick(dialog->Button2, Qt::LeftButton);
}

TEST(WalkProgress, AWalkWhoseTimeOutCannotHoldARowAsksBeforeItStarts)
{
    ParamWindowOnLine t(LongTable(), 100);
    ASSERT_TRUE(t.started && t.exposed);
    t.form->ProtocolSet->UserBaud->setCurrentIndex(1); // 2400 baud
    t.form->ApplyProtocolSettings();
    ASSERT_TRUE(t.form->Comm1->PortOpen());

    t.seam->answers = {QMessageBox::Cancel};
    QTest::mouseClick(t.page->ReadAll, Qt::LeftButton);
    EXPECT_EQ(t.seam->texts(),
              QStringList{"At 2400 baud in ASCII a parameter read needs about 140 ms; the reply time-out is 100 ms. "
                          "Raise it under Timeout (on the User's Define page): with this time-out every row ends as "
                          "a bad reply.\nStart read all all the same?"});
    EXPECT_EQ(t.page->ReadAll->text(), "Read all functions_ok");
    EXPECT_FALSE(t.form->parameterWalk->running());

    t.seam->shown.clear();
    t.seam->answers = {QMessageBox::Cancel};
    QTest::mouseClick(t.page->WriteAll, Qt::LeftButton);
    EXPECT_EQ(t.seam->texts(),
              QStringList{"At 2400 baud in ASCII a parameter write needs about 150 ms; the reply time-out is 100 ms. "
                          "Raise it under Timeout (on the User's Define page): with this time-out every row ends as "
                          "a bad reply.\nStart write all all the same?"});
    EXPECT_FALSE(t.form->parameterWalk->running());
    QTest::qWait(100);
    EXPECT_TRUE(t.line.drive.requests.isEmpty());

    // Going on all the same starts the walk.
    t.seam->shown.clear();
    t.seam->answers = {QMessageBox::Ok};
    QTest::mouseClick(t.page->ReadAll, Qt::LeftButton);
    EXPECT_EQ(t.page->ReadAll->text(), "Read all functions_cancel");
    ASSERT_WAIT_FOR(!t.line.drive.requests.isEmpty(), 5000);
    QTest::mouseClick(t.page->ReadAll, Qt::LeftButton);
    ASSERT_TRUE(t.WalkEnded());
}
