#include "CloneLine.h"

#include "ui/window/StringGrid.h"
#include "clone/window/CloneModule.h"
#include "clone/window/ClonePage.h"
#include "support/WindowOnPtyTest.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace simdrive;

namespace {
// The clone page on a pseudo-terminal whose far end is a simulated drive served from the
// test's own thread, so that a test can change a reply before it goes out.
class CloneUploadReplies : public WindowOnPtyTest
{
protected:
    void SetUp() override
    {
        WindowOnPtyTest::SetUp();
        if (HasFatalFailure())
            return;
        form->PageControl1->setCurrentIndex(3);
        form->show();
    }

    // Answers the requests that arrive, each reply first handed to `alter`, until `done`
    // holds or `ms` have passed.
    bool Serve(const std::function<bool()> &done, int ms = 5000)
    {
        return kvtest::WaitUntil(
            [&] {
                if (done())
                    return true;
                AnswerArrivedRequests();
                return false;
            },
            ms);
    }

    void AnswerArrivedRequests()
    {
        received += pty.receive(4096, 5);
        for (qsizetype end = received.indexOf('\n'); end >= 0; end = received.indexOf('\n')) {
            const QByteArray frame = received.left(end + 1);
            received.remove(0, end + 1);
            const QString body = QString::fromLatin1(frame.mid(1, frame.size() - 5));
            requests.append(body);
            std::optional<QByteArray> reply = bus.handleRequest(QByteArray::fromHex(body.toLatin1()));
            if (!reply)
                continue;
            if (alter)
                alter(*reply);
            pty.send(FrameCodec::AsciiFrame(QString::fromLatin1(reply->toHex().toUpper())));
        }
    }

    bool Requested(const QString &body) const { return requests.contains(body); }
    ClonePage &page() { return *form->TabSheet4; }
    StringGrid &list() { return *form->TabSheet4->StringGrid2; }

    void EnableAndUpload()
    {
        QTest::mouseClick(page().Button3, Qt::LeftButton);
        ASSERT_TRUE(Serve([&] { return page().Button1->isEnabled(); }));
        QTest::mouseClick(page().Button1, Qt::LeftButton);
    }

    SimDriveBus bus{{1}, numberedDriveParameters(120)};
    std::function<void(QByteArray &)> alter;
    QStringList requests;
    QByteArray received;
};
} // namespace

// A packet reply whose packet number (byte 5) is not the one asked for ends the upload
// with a message; the rows of the packets before it stay, and a new upload may start.
TEST_F(CloneUploadReplies, APacketWithAnotherNumberEndsTheUploadSayingWhatWasExpected)
{
    alter = [](QByteArray &reply) {
        if (reply.size() > 5 && uint8_t(reply[1]) == 0x62 && reply[5] == 2)
            reply[5] = 3;
    };
    EnableAndUpload();
    ASSERT_TRUE(Serve([&] { return !seam->shown.isEmpty(); }))
        << "the upload stalled after: " << requests.join(' ').toStdString();
    EXPECT_EQ(seam->texts(), QStringList{"The drive answered the request for packet 2 with packet 3. "
                                         "The upload stopped after row 50."});
    EXPECT_TRUE(Requested(QStringLiteral("016223100002")));
    EXPECT_FALSE(Requested(QStringLiteral("016223100003")));
    EXPECT_FALSE(Requested(QStringLiteral("017223500001")));
    EXPECT_FALSE(page().Button2->isEnabled());
    EXPECT_EQ(list().Cells(0, 50), "F149");
    EXPECT_TRUE(list().Cells(0, 51).isEmpty());

    // The transfer is over: Upload starts a new one without the busy message.
    alter = nullptr;
    seam->shown.clear();
    QTest::mouseClick(page().Button1, Qt::LeftButton);
    ASSERT_TRUE(Serve([&] { return Requested(QStringLiteral("017223500001")); }));
    EXPECT_EQ(seam->texts(), QStringList{"Upload finished: 120 parameters in 3 packets."});
    EXPECT_TRUE(page().Button2->isEnabled());
    EXPECT_EQ(list().RowCount(), 122);
}

// A drive that announces no packets is still asked for packet 01; what it sends is not
// stored, the upload is not closed and "Download" stays disabled.
TEST_F(CloneUploadReplies, PackageNumberZeroStillAsksForPacketOneAndStoresNothing)
{
    bus = SimDriveBus({1}, {});
    page().Button2->setEnabled(true);
    EnableAndUpload();
    ASSERT_TRUE(Serve([&] { return !seam->shown.isEmpty(); }));
    Serve([] { return false; }, 300);
    EXPECT_EQ(seam->texts(),
              QStringList{"The drive reports no parameters to upload (package number 0). Nothing was read."});
    EXPECT_EQ(page().Edit1->text(), "0");
    EXPECT_TRUE(Requested(QStringLiteral("016223100001")));
    EXPECT_FALSE(Requested(QStringLiteral("017223500001")));
    EXPECT_FALSE(page().Button2->isEnabled());
    EXPECT_EQ(list().RowCount(), 2);
    EXPECT_FALSE(form->cloneModule->TransferRunning());
}
