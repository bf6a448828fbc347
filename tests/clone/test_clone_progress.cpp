// The clone transfers as the user meets them on the page: the packets done of the packets
// due while a transfer runs, a message at its end that says what it moved or why it
// stopped, and a warning before it starts when the reply time-out cannot hold a packet.
#include "CloneLine.h"

#include "ui/window/StringGrid.h"
#include "clone/window/CloneModule.h"
#include "clone/window/ClonePage.h"
#include "support/WaitFor.h"
#include "support/WindowOnLine.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>

using namespace simdrive;

namespace {
class CloneProgressTest : public CloneLineTest
{
protected:
    ClonePage &page() { return *form->TabSheet4; }

    // The page shown, as the user has it in front of them.
    void showPage() { ASSERT_TRUE(ShowActive(*form, 3)); }

    void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Every text the transfer note showed until `done`, in order, each once.
    QStringList notesUntil(const std::function<bool()> &done, int ms = 15000)
    {
        QStringList notes;
        waitFor([&] {
            const QString note = page().TransferNote->text();
            if (notes.isEmpty() || notes.last() != note)
                notes.append(note);
            return done();
        }, ms);
        return notes;
    }

    void useLine(int baudIndex, int replyTimeoutMs)
    {
        form->ProtocolSet->UserBaud->setCurrentIndex(baudIndex);
        form->ApplyProtocolSettings();
        form->engineState.replyTimeoutMs = replyTimeoutMs;
    }
};
} // namespace

TEST_F(CloneProgressTest, UploadAndDownloadCountTheirPacketsAndSayWhatTheyMoved)
{
    ASSERT_NO_FATAL_FAILURE(startDrive(numberedDriveParameters(120)));
    ASSERT_NO_FATAL_FAILURE(showPage());
    click(page().Button3);
    ASSERT_TRUE(waitFor([&] { return page().Button1->isEnabled(); }));

    click(page().Button1);
    const QString uploaded = QStringLiteral("Upload finished: 120 parameters in 3 packets.");
    QStringList notes = notesUntil([&] { return seam->texts().contains(uploaded); });
    EXPECT_EQ(seam->texts(), QStringList{uploaded});
    EXPECT_EQ(notes.first(), "Uploading: reading the header");
    EXPECT_EQ(notes.last(), uploaded);
    // Packets are counted as they come; the note may skip one between two looks.
    EXPECT_TRUE(notes.contains("Uploading: 0 of 3 packets") || notes.contains("Uploading: 1 of 3 packets"))
        << notes.join('|').toStdString();
    for (const QString &note : notes)
        EXPECT_TRUE(note == notes.first() || note == uploaded || note.endsWith(" of 3 packets")) << note.toStdString();
    EXPECT_EQ(page().StringGrid2->RowCount(), 122);

    seam->shown.clear();
    ASSERT_TRUE(waitFor([&] { return !form->cloneModule->TransferRunning() && !form->engineState.awaitingReply; }));
    click(page().Button2);
    const QString downloaded = QStringLiteral("Download finished: 120 parameters in 3 packets.");
    notes = notesUntil([&] { return seam->texts().contains(downloaded); });
    EXPECT_EQ(seam->texts(), QStringList{downloaded});
    EXPECT_EQ(notes.first(), "Downloading: sending the header");
    EXPECT_EQ(notes.last(), downloaded);
    EXPECT_TRUE(driveDownload().complete());
}

// The drive leaves the fourth request unanswered: enable, header, packet 1, then packet 2.
TEST_F(CloneProgressTest, AnUploadThatLosesAPacketSaysWhereAndWhyItStopped)
{
    dropEvery = 4;
    ASSERT_NO_FATAL_FAILURE(startDrive(numberedDriveParameters(120)));
    ASSERT_NO_FATAL_FAILURE(showPage());
    click(page().Button3);
    ASSERT_TRUE(waitFor([&] { return page().Button1->isEnabled(); }));
    click(page().Button1);
    const QString stopped = QStringLiteral("The upload stopped after 1 of 3 packets: the drive did not answer within "
                                           "the reply time-out of 60 ms.");
    ASSERT_TRUE(waitFor([&] { return !seam->shown.isEmpty(); })) << page().TransferNote->text().toStdString();
    EXPECT_EQ(seam->texts(), QStringList{stopped});
    EXPECT_EQ(page().TransferNote->text(), stopped);
    EXPECT_FALSE(page().Button2->isEnabled());
}

TEST_F(CloneProgressTest, ATransferNobodyAnswersStopsAtItsHeader)
{
    ASSERT_NO_FATAL_FAILURE(startDrive(numberedDriveParameters(10), 0, {2}));
    ASSERT_NO_FATAL_FAILURE(showPage());
    page().Button1->setEnabled(true);
    click(page().Button1);
    ASSERT_TRUE(waitFor([&] { return !seam->shown.isEmpty(); }));
    EXPECT_EQ(seam->texts(), QStringList{"The upload stopped at its header: the drive did not answer within the reply "
                                         "time-out of 60 ms."});

    StringGrid &list = *page().StringGrid2;
    list.setRowCount(3);
    list.setCells(0, 1, QStringLiteral("F104"));
    list.setCells(1, 1, QStringLiteral("380"));
    page().Edit2->setText(QStringLiteral("0"));
    page().Edit4->setText(QStringLiteral("0"));
    page().Button2->setEnabled(true); // as an imported list leaves it
    ASSERT_TRUE(waitFor([&] { return !form->cloneModule->TransferRunning() && !form->engineState.awaitingReply; }));
    seam->shown.clear();
    click(page().Button2);
    ASSERT_TRUE(waitFor([&] { return !seam->shown.isEmpty(); }));
    EXPECT_EQ(seam->texts(), QStringList{"The download stopped at its header: the drive did not answer within the "
                                         "reply time-out of 60 ms. Nothing was written."});
}

TEST_F(CloneProgressTest, ATimeOutTooShortForAPacketIsToldBeforeTheTransferStarts)
{
    ASSERT_NO_FATAL_FAILURE(startDrive(numberedDriveParameters(73)));
    ASSERT_NO_FATAL_FAILURE(useLine(3, 300)); // 9600 baud
    ASSERT_NO_FATAL_FAILURE(showPage());
    page().Button1->setEnabled(true);
    const QString warning = QStringLiteral(
        "At 9600 baud in ASCII a clone packet needs about 460 ms; the reply time-out is 300 ms. Raise it under "
        "Timeout (on the User's Define page): with this time-out every packet ends as a bad reply.\n"
        "Start the upload all the same?");

    seam->answers = {QMessageBox::Cancel};
    click(page().Button1);
    ASSERT_EQ(seam->texts(), QStringList{warning});
    EXPECT_EQ(seam->shown.first().buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(form->engineState.cloneQueued, 0);
    EXPECT_TRUE(page().TransferNote->text().isEmpty());

    // Going on all the same starts it.
    seam->shown.clear();
    seam->answers = {QMessageBox::Ok};
    click(page().Button1);
    EXPECT_EQ(seam->texts(), QStringList{warning});
    EXPECT_EQ(page().TransferNote->text(), "Uploading: reading the header");
    ASSERT_TRUE(waitFor([&] { return sawRequestStarting("01522300000A"); }));
    ASSERT_TRUE(waitFor([&] { return page().Button2->isEnabled(); }));

    // A download of a short list is one short packet, which 300 ms holds; a full one is not.
    seam->shown.clear();
    ASSERT_TRUE(waitFor([&] { return !form->cloneModule->TransferRunning() && !form->engineState.awaitingReply; }));
    seam->answers = {QMessageBox::Cancel};
    click(page().Button2);
    EXPECT_EQ(seam->texts(), QStringList{QString(warning).replace("upload", "download")});
    EXPECT_EQ(form->engineState.cloneQueued2, 0);

    StringGrid &list = *page().StringGrid2;
    list.setRowCount(3);
    list.setCells(0, 1, QStringLiteral("F104"));
    list.setCells(1, 1, QStringLiteral("380"));
    list.setCells(0, 2, QString());
    list.setCells(1, 2, QString());
    seam->shown.clear();
    click(page().Button2);
    EXPECT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();
    EXPECT_EQ(form->engineState.cloneQueued2, 1);

    // Raised to what it needs, the time-out holds the full packet.
    ASSERT_TRUE(waitFor([&] { return !form->cloneModule->TransferRunning() && !form->engineState.awaitingReply; }));
    form->engineState.replyTimeoutMs = 460;
    seam->shown.clear();
    click(page().Button1);
    EXPECT_FALSE(seam->texts().contains(warning));
    EXPECT_EQ(form->engineState.cloneQueued, 1);
}
