/*
 * Checks the clone protocol helpers without a drive, then calls CloneModule's reply handlers
 * directly. CloneRepliesTest builds a page and an EngineState around a module. reply() loads the
 * engine's reply fields the way the dispatch would after its checks. A test then calls a handler
 * and reads the page, the queued counters and the messages the scripted seam recorded.
 */
#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "clone/window/CloneModule.h"
#include "clone/window/ClonePage.h"
#include "clone/CloneProtocol.h"
#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace CloneProtocol;

TEST(CloneProtocol, ValuesAreCutToTheirDecimalPlacesAndMustFitAWord)
{
    // Values are scaled by ten to the number of decimals and the rest is cut off, not rounded:
    // 1.567 at 2 places gives 156, 5 at 3 places gives 5000, and 655.35 at 2 places is the largest
    // value a word holds.
    struct Case { const char *text; int decimals; const char *separator; int raw; };
    const Case good[] = {
        {"1.567", 2, ".", 156}, {"7.5", 2, ".", 750}, {"12.9", 0, ".", 12}, {"5", 3, ".", 5000},
        {",5", 1, ",", 5},      {".5", 0, ".", 0},    {"655.35", 2, ".", 65535}, {" 42 ", 0, ".", 42},
        {"0000000000000012", 0, ".", 12},
    };
    for (const Case &c : good) {
        QString problem;
        EXPECT_EQ(ValueToRaw(c.text, c.decimals, c.separator, &problem), std::optional<uint16_t>(uint16_t(c.raw)))
            << c.text << " " << problem.toStdString();
    }
    // Every refused text must also leave a reason in problem; 65536 is one past a word, and the
    // twenty-digit text exceeds even 64 bits.
    for (const char *bad : {"", "abc", "1.2.3", "-5", "1e3", ".", "65536", "99999999999999999999"}) {
        QString problem;
        EXPECT_FALSE(ValueToRaw(bad, 0, ".", &problem)) << bad;
        EXPECT_FALSE(problem.isEmpty()) << bad;
    }
    EXPECT_FALSE(ValueToRaw("0.5", 1, ",", nullptr)) << "a point is no separator under a comma locale";
}

TEST(CloneProtocol, CodesAndRequests)
{
    // FA05 gives 1005, so its group letter counts as ten hundreds; lower-case input comes back in
    // upper case.
    ASSERT_TRUE(ParseCode("F639"));
    EXPECT_EQ(ParseCode("F639")->codeNumber(), 639);
    EXPECT_EQ(ParseCode("fa05")->text(), "FA05");
    EXPECT_EQ(ParseCode("FA05")->codeNumber(), 1005);
    // Refused here are a wrong length, a first letter other than F, a group character that is not
    // hex, and a letter among the last two digits.
    for (const char *bad : {"", "F10", "F1000", "G103", "FG03", "F1A3", "103F"})
        EXPECT_FALSE(ParseCode(bad)) << bad;
    EXPECT_EQ((ParamCode{0x0F, 9}).text(), "FF09");

    // In the header request, 12, 380 and 750 appear as 000C, 017C and 02EE after the package count
    // 0002.
    EXPECT_EQ(UploadPacketRequest(2), "016223100002");
    EXPECT_EQ(DownloadHeaderRequest(2, 12, 380, 750), "01542400140002000C017C02EE000000000000000000000000");
    // The count byte is four times the number of entries plus one: no entries give 01 and fifty
    // give C9; the packet number follows it.
    EXPECT_EQ(DownloadPacketRequest(1, 0, QString()), "016424100101");
    EXPECT_EQ(DownloadPacketRequest(3, 50, QString()), "01642410C903");
    // Read as list row counts that include the header and the closing row, 52 rows hold exactly
    // fifty parameters and still need an empty second packet.
    EXPECT_EQ(DownloadPackageCount(75), 2);
    EXPECT_EQ(DownloadPackageCount(52), 2);
    EXPECT_EQ(DownloadPackageCount(51), 1);
    EXPECT_EQ(DownloadPackageCount(1), 0);
}

// Replies handed to the module directly, as the dispatch would after its checks.
class CloneRepliesTest : public ::testing::Test
{
protected:
    // The seam records messages instead of showing them, and the fixed separator keeps the value
    // texts independent of the machine's locale.
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
        DecimalSeparator::OverrideForTests(QStringLiteral("."));
        module = std::make_unique<CloneModule>(page, engine, CloneModule::Context{[] { return 0; }});
    }
    void TearDown() override { UiSeam::setInstance(nullptr); }

    // An ASCII reply: the bytes, then the LRC the dispatch has checked.
    void reply(const QString &hex)
    {
        // Zeroing first keeps the bytes of a longer earlier reply from lingering behind a shorter
        // one.
        engine.replyBytes.fill(0);
        const QByteArray bytes = FrameCodec::HexPairsToBytes(hex);
        std::copy(bytes.begin(), bytes.end(), engine.replyBytes.begin());
        engine.replyBody = hex + FrameCodec::LrcOfHexText(hex);
        engine.replyPdu = bytes;
        // Cleared counters let each check see only what the handler called after this reply
        // queued.
        engine.cloneQueued = 0;
        engine.cloneQueued2 = 0;
    }

    ClonePage page;
    EngineState engine;
    ScriptedUiSeam *seam = nullptr;
    std::unique_ptr<CloneModule> module;
};

TEST_F(CloneRepliesTest, RepliesThatDoNotAnswerTheStepInHandAreLeftAlone)
{
    module->Button1Click();
    reply("0162231009010103001E"); // a packet while the header is awaited
    module->Reply62();
    // Two rows, the header and the empty closing row, show that the packet was ignored.
    EXPECT_EQ(page.StringGrid2->RowCount(), 2);
    EXPECT_EQ(engine.cloneQueued, 0);

    reply("0152230014" "0002" "000C" "017C" "02EE" "000000000000000000000000");
    module->Reply52();
    EXPECT_EQ(page.Edit1->text(), "2");
    EXPECT_EQ(page.Edit4->text(), "750");
    // Once the header is in, packet 1 is what the module asks for next.
    EXPECT_EQ(engine.cloneRequest, "016223100001");

    // With no download running, these replies queue nothing and show nothing.
    module->Reply54(); // no download runs
    module->Reply64();
    EXPECT_EQ(engine.cloneQueued2, 0);
    EXPECT_TRUE(seam->shown.isEmpty());
}

TEST_F(CloneRepliesTest, APacketWithAnotherNumberStopsTheUploadInsteadOfFillingItsRows)
{
    module->Button1Click();
    reply("0152230014" "0002" "0000" "0000" "0000" "000000000000000000000000");
    module->Reply52();
    reply("016223100502" "0103001E"); // packet 2 while packet 1 is awaited
    module->Reply62();
    EXPECT_EQ(seam->texts(), QStringList{"The drive answered the request for packet 1 with packet 2. "
                                         "The upload stopped after row 0."});
    EXPECT_EQ(page.StringGrid2->RowCount(), 2);
    EXPECT_EQ(engine.cloneQueued, 0);
    module->Reply62(); // the upload is over: a further packet changes nothing
    EXPECT_EQ(seam->shown.size(), 1);
    EXPECT_EQ(page.StringGrid2->RowCount(), 2);
}

TEST_F(CloneRepliesTest, APacketShorterThanItsEntriesStopsTheUpload)
{
    module->Button1Click();
    reply("0152230014" "0002" "0000" "0000" "0000" "000000000000000000000000");
    module->Reply52();
    reply("01622310C901" "0103001E"); // one entry where 50 must follow
    module->Reply62();
    EXPECT_EQ(seam->texts(), QStringList{"The drive's reply to packet 1 holds fewer entries than it should. "
                                         "The upload stopped after row 0."});
    EXPECT_EQ(engine.cloneQueued, 0);
    // Download stays off because the upload never completed.
    EXPECT_FALSE(page.Button2->isEnabled());
}

TEST_F(CloneRepliesTest, TheListAndHeaderFieldsTakeOnlyDigitsAndTheSeparator)
{
    StringGrid &list = *page.StringGrid2;
    list.setCurrentCell(1, 1);
    QTest::keyClick(&list, Qt::Key_1, {}, 0);
    EXPECT_FALSE(list.findChild<QLineEdit *>()) << "the list is not editable before a click on it";

    page.StringGrid2Click();
    QTest::keyClicks(&list, QStringLiteral("x"));
    EXPECT_FALSE(list.findChild<QLineEdit *>()) << "a refused key starts no editing";
    QTest::keyClicks(&list, QStringLiteral("1"));
    auto *editor = list.findChild<QLineEdit *>();
    ASSERT_TRUE(editor);
    // Letters are dropped inside the editor while the point stays, leaving 1.5.
    QTest::keyClicks(editor, QStringLiteral("x.5F"));
    EXPECT_EQ(editor->text(), "1.5");

    // With a point as the separator, the comma, the letters and the minus are refused.
    QTest::keyClicks(page.Edit3, QStringLiteral("3a8,0-"));
    EXPECT_EQ(page.Edit3->text(), "380");
}
